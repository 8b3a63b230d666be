/*
 * Turns a FlightRecord into a fixed-size text note and back, and keeps that note at the start of
 * one file. EncodeFlight writes a header line, then either the idle line or one name=value line
 * per kFields entry, then a checksum line over everything before it, padded with newlines to
 * kFlightBytes. DecodeFlight checks the header and checksum before it reads any field. FlightFile
 * opens its descriptor once, rewrites the whole note in place with pwrite and reads it back with
 * pread. TakeUpFlight turns a decoded note into recovery legs.
 */
#include "arbitrage/flight.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <utility>

#include "arbitrage/orderbook.h"
#include "arbitrage/recovery.h"
#include "logger/logger.h"

namespace arbitrage {

namespace {

constexpr std::string_view kHeader = "velmora triangle flight 1\n";
constexpr std::string_view kIdle = "idle\n";
constexpr std::string_view kChecksum = "checksum=";
constexpr size_t kLongestField = 200;

// Each byte is xored into the hash, which is then multiplied; the checksum covers the header and
// field lines but not the padding after the checksum line.
uint64_t fnv1a(std::string_view text) {
  uint64_t h = 1469598103934665603ull;
  for (unsigned char c : text) {
    h ^= c;
    h *= 1099511628211ull;
  }
  return h;
}

std::string hex(uint64_t v) {
  char buf[17];
  std::snprintf(buf, sizeof buf, "%016llx", static_cast<unsigned long long>(v));
  return buf;
}

// member points into FlightRecord, so encoding and decoding share this one table; kFields order is
// the order fields are written.
struct Field {
  std::string_view name;
  std::string FlightRecord::*member;
  bool required;
};
constexpr Field kFields[] = {
    {"triangle", &FlightRecord::triangle, true},
    {"symbol", &FlightRecord::symbol, true},
    {"side", &FlightRecord::side, true},
    {"client_order_id", &FlightRecord::clientOrderId, true},
    {"quantity", &FlightRecord::quantity, true},
    {"held", &FlightRecord::held, false},
    {"prev_symbol", &FlightRecord::prevSymbol, false},
    {"prev_side", &FlightRecord::prevSide, false},
};

utils::Error sysError(std::string_view what, const std::string& path) {
  return utils::Error(std::string(what) + " " + path + ": " + std::strerror(errno));
}

}  // namespace

utils::Result<std::string> EncodeFlight(const std::optional<FlightRecord>& record) {
  std::string body(kHeader);
  if (!record) {
    body += kIdle;
  } else {
    for (const Field& f : kFields) {
      // A line break would split a value into a line read back as another field. Eight fields of
      // 200 bytes can still exceed kFlightBytes, so the total is checked again below.
      const std::string& value = (*record).*f.member;
      if (value.size() > kLongestField || value.find_first_of("\r\n") != std::string::npos)
        return {{}, utils::Error("flight note: field " + std::string(f.name) + " cannot be written")};
      body += f.name;
      body += '=';
      body += value;
      body += '\n';
    }
  }
  // The checksum is 16 lowercase hex digits of the hash of body.
  std::string text = body + std::string(kChecksum) + hex(fnv1a(body)) + "\n";
  if (text.size() > kFlightBytes) return {{}, utils::Error("flight note: too long")};
  // Padding makes every write cover the whole earlier note, so a shorter note never leaves the
  // tail of a longer one behind; the decoder ignores what follows the checksum line.
  text.resize(kFlightBytes, '\n');
  return {std::move(text), {}};
}

utils::Result<std::optional<FlightRecord>> DecodeFlight(std::string_view text) {
  // An empty text (a freshly created file reads 0 bytes) or one of only newlines and NULs counts
  // as idle.
  if (text.find_first_not_of(std::string_view("\n\0", 2)) == std::string_view::npos) return {std::nullopt, {}};
  const size_t sumAt = text.find(kChecksum);
  if (text.substr(0, kHeader.size()) != kHeader || sumAt == std::string_view::npos)
    return {{}, utils::Error("not a flight note")};
  const std::string_view body = text.substr(0, sumAt);
  const size_t sumEnd = text.find('\n', sumAt);
  // The checksum is compared as text up to its newline; a note torn mid-write or edited fails
  // here.
  if (sumEnd == std::string_view::npos ||
      text.substr(sumAt + kChecksum.size(), sumEnd - sumAt - kChecksum.size()) != hex(fnv1a(body)))
    return {{}, utils::Error("the flight note's checksum does not match (a torn or damaged note)")};
  std::string_view rest = body.substr(kHeader.size());
  // Idle only when the lines are exactly the idle line.
  if (rest == kIdle) return {std::nullopt, {}};
  FlightRecord r;
  bool seen[std::size(kFields)] = {};
  while (!rest.empty()) {
    const size_t eol = rest.find('\n');
    const std::string_view line = rest.substr(0, eol);
    // The last line may lack its newline; then the rest is consumed whole.
    rest.remove_prefix(eol == std::string_view::npos ? rest.size() : eol + 1);
    const size_t eq = line.find('=');
    if (eq == std::string_view::npos) return {{}, utils::Error("flight note: a line without '='")};
    bool known = false;
    for (size_t i = 0; i < std::size(kFields); ++i) {
      if (kFields[i].name != line.substr(0, eq)) continue;
      // The value is everything after the first '='; a name given twice keeps the later value.
      r.*kFields[i].member = std::string(line.substr(eq + 1));
      seen[i] = known = true;
    }
    if (!known) return {{}, utils::Error("flight note: unknown field " + std::string(line.substr(0, eq)))};
  }
  // Optional fields may be absent or empty; required ones must be present and non-empty.
  for (size_t i = 0; i < std::size(kFields); ++i)
    if (kFields[i].required && (!seen[i] || (r.*kFields[i].member).empty()))
      return {{}, utils::Error("flight note: field " + std::string(kFields[i].name) + " missing")};
  return {std::optional<FlightRecord>(std::move(r)), {}};
}

FlightFile::FlightFile(std::string path) : path_(std::move(path)) {
  // The descriptor stays open for the object's life; a failure is kept and returned by every later
  // call.
  fd_ = ::open(path_.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  if (fd_ < 0) openErr_ = sysError("cannot open the flight note", path_);
}

FlightFile::~FlightFile() {
  if (fd_ >= 0) ::close(fd_);
}

utils::Error FlightFile::write(const std::optional<FlightRecord>& record) {
  if (fd_ < 0) return openErr_;
  auto [text, err] = EncodeFlight(record);
  if (err) return err;
  // One pwrite at offset 0 replaces the note; no fsync follows.
  const ssize_t n = ::pwrite(fd_, text.data(), text.size(), 0);
  if (n < 0) return sysError("cannot write the flight note", path_);
  if (static_cast<size_t>(n) != text.size()) return utils::Error("cannot write the flight note " + path_ + ": short write");
  return {};
}

utils::Error FlightFile::Note(const FlightRecord& record) { return write(record); }
utils::Error FlightFile::Clear() { return write(std::nullopt); }

utils::Result<std::optional<FlightRecord>> FlightFile::Read() const {
  if (fd_ < 0) return {{}, openErr_};
  // A file shorter than kFlightBytes yields a shorter text, which DecodeFlight handles.
  std::string text(kFlightBytes, '\0');
  const ssize_t n = ::pread(fd_, text.data(), text.size(), 0);
  if (n < 0) return {{}, sysError("cannot read the flight note", path_)};
  text.resize(static_cast<size_t>(n));
  return DecodeFlight(text);
}

bool TakeUpFlight(const FlightRecord& record, Recovery& recovery, Orderbook& book) {
  Symbol* sym = book.Lookup(record.symbol);
  Symbol* prev = record.prevSymbol.empty() ? nullptr : book.Lookup(record.prevSymbol);
  // The previous symbol is required only when the note names one.
  if (!sym || (!record.prevSymbol.empty() && !prev)) {
    logger::ErrorFmt("The earlier run was sending order %s on %s (triangle %s) when it stopped, and the symbol is not "
                     "traded now; check the account",
                     record.clientOrderId, record.symbol, record.triangle);
    return false;
  }
  logger::WarningFmt("The earlier run stopped while sending order %s on %s (triangle %s); it is looked up%s",
                     record.clientOrderId, record.symbol, record.triangle,
                     record.held.empty() ? std::string()
                                         : ", and the " + record.held + " it was spending wait for its outcome");
  // Any side text other than exactly "BUY" is taken as a sale.
  const RecoveryLeg leg{sym, sym->Pair, record.side == "BUY"};
  std::optional<RecoveryLeg> before;
  // before stays empty for a first leg, which spent USDC.
  if (prev) before = RecoveryLeg{prev, prev->Pair, record.prevSide == "BUY"};
  recovery.AddUnknownOrder(leg, record.side, record.clientOrderId, record.quantity, before, record.held,
                           record.triangle);
  return true;
}

}  // namespace arbitrage
