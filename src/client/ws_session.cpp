#include "client/ws_session.h"

#include <openssl/evp.h>
#include <openssl/rand.h>
#include <openssl/sha.h>

#include <boost/beast/http.hpp>
#include <cstring>

#include "client/event.h"

namespace client::detail {

namespace http = boost::beast::http;

namespace {

// Room for one whole message of the largest size with its header, the reads around it,
// and the decoder's padding after the last byte read.
constexpr std::size_t kReadRoom = 256 * 1024;
constexpr std::size_t kBufferBytes = kMaxMessageBytes + 16 + kReadRoom + simdjson::SIMDJSON_PADDING;
constexpr std::size_t kReadLimit = kBufferBytes - simdjson::SIMDJSON_PADDING;
constexpr std::size_t kMaxAnswerBytes = 16 * 1024;
// How long a polite close may take (our close frame out, the exchange's answer in).
constexpr std::chrono::seconds kCloseTimeout{5};

std::string base64(const unsigned char* data, std::size_t n) {
  std::string out(4 * ((n + 2) / 3), '\0');
  const int len = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()), data, static_cast<int>(n));
  out.resize(static_cast<std::size_t>(len));
  return out;
}

// The Sec-WebSocket-Accept the server must answer to key.
std::string acceptFor(const std::string& key) {
  const std::string text = key + "258EAFA5-E914-47DA-95CA-C5AB0DC85B11";
  unsigned char digest[SHA_DIGEST_LENGTH];
  SHA1(reinterpret_cast<const unsigned char*>(text.data()), text.size(), digest);
  return base64(digest, sizeof digest);
}

uint32_t randomMask() {
  uint32_t mask = 0;
  RAND_bytes(reinterpret_cast<unsigned char*>(&mask), sizeof mask);
  return mask;
}

// A close reason as the exchange sent it, with control bytes shown as '?' (it ends up
// in log lines and on the console).
std::string Printable(std::string_view text) {
  std::string out(text);
  for (char& c : out)
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) c = '?';
  return out;
}

// "30 s", or "250 ms" below a whole second.
std::string DurationText(std::chrono::milliseconds d) {
  if (d.count() % 1000 == 0) return std::to_string(d.count() / 1000) + " s";
  return std::to_string(d.count()) + " ms";
}

std::string hostField(const URL& url) {
  const bool defaultPort = (url.TLS && url.Port == "443") || (!url.TLS && url.Port == "80");
  std::string host = url.Host.find(':') != std::string::npos ? "[" + url.Host + "]" : url.Host;
  if (!defaultPort) host += ":" + url.Port;
  return host;
}

}  // namespace

Session::Session(Stream::State& state, std::unique_ptr<Wire> wire, SessionHandlers handlers,
                 const StreamOptions& options)
    : state_(state),
      wire_(std::move(wire)),
      h_(std::move(handlers)),
      reportEnd_(options.reportEnd),
      pingNs_(std::chrono::duration_cast<std::chrono::nanoseconds>(options.pingTimeout).count()),
      pingTimeout_(options.pingTimeout),
      buf_(new char[kBufferBytes]) {
  fragments_.reserve(4096);
  out_.reserve(256);
}

Session::~Session() { delete[] buf_; }

utils::Error Session::Upgrade(const URL& url, Clock::time_point deadline, const std::atomic<bool>* cancelled) {
  unsigned char nonce[16];
  RAND_bytes(nonce, sizeof nonce);
  const std::string key = base64(nonce, sizeof nonce);
  const std::string request = "GET " + url.Target + " HTTP/1.1\r\nHost: " + hostField(url) +
                              "\r\nUpgrade: websocket\r\nConnection: Upgrade\r\nSec-WebSocket-Key: " + key +
                              "\r\nSec-WebSocket-Version: 13\r\nUser-Agent: velmora\r\n\r\n";
  if (!wire_->WriteAll(request.data(), request.size(), deadline, cancelled))
    return utils::Error("websocket handshake: " +
                        (wire_->ErrorText().empty() ? std::string("the request could not be sent") : wire_->ErrorText()));
  // The answer's header, read as it comes; what follows it is already the stream's.
  std::size_t headerEnd = std::string::npos;
  while (headerEnd == std::string::npos) {
    if (end_ >= kMaxAnswerBytes) return utils::Error("websocket handshake: the answer's header is too long");
    std::size_t got = 0;
    IO io = wire_->Read(buf_ + end_, kMaxAnswerBytes - end_, got);
    if (io == IO::kDone) {
      end_ += got;
      std::string_view seen(buf_, end_);
      headerEnd = seen.find("\r\n\r\n");
      continue;
    }
    if (io == IO::kClosed) return utils::Error("websocket handshake: the connection was closed");
    if (io == IO::kError) return utils::Error("websocket handshake: " + wire_->ErrorText());
    if (!wire_->WaitFor(io, deadline, cancelled))
      return utils::Error(cancelled && cancelled->load() ? "websocket handshake: cancelled"
                                                         : "websocket handshake: timed out");
  }
  headerEnd += 4;
  http::response_parser<http::empty_body> parser;
  parser.skip(true);  // a 101 answer has no body
  boost::beast::error_code ec;
  parser.put(boost::asio::buffer(buf_, headerEnd), ec);
  if (ec && ec != http::error::need_more) return utils::Error("websocket handshake: " + ec.message());
  const auto& res = parser.get();
  if (res.result_int() != 101)
    return utils::Error("websocket handshake: declined with status " + std::to_string(res.result_int()));
  if (!boost::beast::iequals(res[http::field::upgrade], "websocket") ||
      res[http::field::sec_websocket_accept] != acceptFor(key))
    return utils::Error("websocket handshake: not a WebSocket answer");
  start_ = headerEnd;
  now_ = readAt_ = SteadyNowNs();
  return {};
}

void Session::Run() {
  parseFrames();  // messages that came with the handshake's answer
  while (!ended_) {
    if (state_.stopRequested.load(std::memory_order_relaxed)) return closeOnStop();
    bool more = false;
    if (!readOnce(more)) return;
    parseFrames();
    if (more || ended_) continue;
    if (!flush() || !keepAlive()) return;
    // The read took all there was: wait for the next bytes (or the next keep-alive step).
    if (wire_->Wait(true, wantWrite_ || !out_.empty(), waitMillis())) continue;
    now_ = SteadyNowNs();  // a time-out or a wake-up: the clock moved without a read
    if (!keepAlive()) return;
  }
}

// One read into the buffer. more: the read filled what it was offered, or TLS holds more,
// so read again before waiting. false: the connection ended.
bool Session::readOnce(bool& more) {
  const std::size_t room = kReadLimit - end_;
  std::size_t got = 0;
  wantWrite_ = false;
  const IO io = wire_->Read(buf_ + end_, room, got);
  if (io == IO::kDone) {
    end_ += got;
    now_ = readAt_ = SteadyNowNs();
    more = got == room || wire_->Buffered();
    return true;
  }
  if (io == IO::kWantRead) return true;
  if (io == IO::kWantWrite) {
    wantWrite_ = true;
    return true;
  }
  fail(io == IO::kClosed ? "stream read: End of file" : "stream read: " + wire_->ErrorText());
  return false;
}

// Hands on every whole frame in the buffer, then moves what is left of a partial one to the front.
void Session::parseFrames() {
  const auto* bytes = reinterpret_cast<const unsigned char*>(buf_);
  while (start_ < end_ && !ended_) {
    ws::FrameHeader h;
    const char* why = "";
    const ws::HeaderStatus st = ws::ParseHeader(bytes + start_, end_ - start_, h, why);
    if (st == ws::HeaderStatus::kIncomplete) break;
    if (st == ws::HeaderStatus::kProtocolError) return fail(std::string("stream read: protocol error: ") + why, ws::kCloseProtocolError);
    if (h.payloadBytes > kMaxMessageBytes) return fail("stream read: message too big", ws::kCloseTooBig);
    const std::size_t total = h.headerBytes + static_cast<std::size_t>(h.payloadBytes);
    if (end_ - start_ < total) break;
    char* payload = buf_ + start_ + h.headerBytes;
    start_ += total;
    if (!handleFrame(h, payload)) return;
    if (state_.stopRequested.load(std::memory_order_relaxed)) return;
  }
  if (start_ == end_) {
    start_ = end_ = 0;
  } else if (start_ > 0) {
    std::memmove(buf_, buf_ + start_, end_ - start_);
    end_ -= start_;
    start_ = 0;
  }
}

// false: the connection ended.
bool Session::handleFrame(const ws::FrameHeader& h, char* payload) {
  const std::size_t len = static_cast<std::size_t>(h.payloadBytes);
  if (h.opcode >= ws::kClose) {
    handleControl(h.opcode, std::string_view(payload, len));
    return !ended_;
  }
  if (h.opcode == ws::kContinuation) {
    if (!fragmenting_) return fail("stream read: protocol error: continuation without a message", ws::kCloseProtocolError), false;
    if (fragments_.size() + len > kMaxMessageBytes) return fail("stream read: message too big", ws::kCloseTooBig), false;
    fragments_.append(payload, len);
    if (!h.fin) return true;
    fragmenting_ = false;
    fragments_.reserve(fragments_.size() + simdjson::SIMDJSON_PADDING);
    deliver(fragments_.data(), fragments_.size(), fragments_.capacity());
    fragments_.clear();
    return true;
  }
  if (fragmenting_) return fail("stream read: protocol error: a new message inside a fragmented one", ws::kCloseProtocolError), false;
  if (!h.fin) {
    fragmenting_ = true;
    fragmentOpcode_ = h.opcode;
    fragments_.assign(payload, len);
    return true;
  }
  // The bytes after the payload (the next frame, or unused buffer) serve as the decoder's padding.
  deliver(payload, len, kBufferBytes - static_cast<std::size_t>(payload - buf_));
  return true;
}

void Session::handleControl(uint8_t opcode, std::string_view payload) {
  if (opcode == ws::kPing) {
    queue(ws::kPong, payload);
    return;
  }
  if (opcode == ws::kPong) return;  // any read counts as an answer
  closeReceived_ = true;
  uint16_t code = 0;
  std::string_view reason;
  ws::ReadClosePayload(payload, code, reason);
  std::string text = "stream closed by the exchange: " + std::to_string(code);
  if (!reason.empty()) text += " " + Printable(reason);
  // Our answer echoes the code; the connection ends once it is out (or could not be sent).
  queue(ws::kClose, payload.size() >= 2 ? payload.substr(0, 2) : std::string_view());
  wire_->WriteAll(out_.data(), out_.size(), Clock::now() + kCloseTimeout, &state_.stopRequested);
  out_.clear();
  fail(text);
}

void Session::deliver(const char* data, std::size_t len, std::size_t capacity) {
  if (!received_) {
    received_ = true;
    state_.received.store(true, std::memory_order_relaxed);
  }
  if (h_.onFrame) return deliverFrame(std::string_view(data, len));
  BookTickerEvent event;
  if (stampArrivals.load(std::memory_order_relaxed)) event.ReceivedNs = readAt_;
  auto err = DecodeBookTickerEvent(parser_, data, len, capacity, h_.combined, event);
  if (err) {
    DecodeErrors.Add();
    report(utils::Error(std::string("stream decode: ") + simdjson::error_message(err)));
    return;
  }
  if (!h_.onEvent) return;
  try {
    h_.onEvent(event);
  } catch (const std::exception& e) {
    report(utils::Error(std::string("stream event handler: ") + e.what()));
  } catch (...) {
    report(utils::Error("stream event handler failed"));
  }
}

void Session::deliverFrame(std::string_view frame) {
  try {
    h_.onFrame(frame);
  } catch (...) {
    report(utils::Error("stream frame handler failed"));
  }
}

// Pings a connection quiet for a whole period; ends one that stayed quiet for a period
// after the ping. false: ended.
bool Session::keepAlive() {
  if (pingNs_ == 0) return true;
  if (pingAt_ != 0 && readAt_ >= pingAt_) pingAt_ = 0;  // answered (or anything else came)
  if (pingAt_ != 0) {
    if (now_ - pingAt_ < pingNs_) return true;
    fail("stream silent: no answer to a keep-alive ping within " + DurationText(pingTimeout_));
    return false;
  }
  if (now_ - readAt_ < pingNs_) return true;
  queue(ws::kPing, {});
  pingAt_ = now_;
  return flush();
}

// How long the loop may wait for the socket: until the next keep-alive step (-1: no limit).
int Session::waitMillis() const {
  if (pingNs_ == 0) return -1;
  const int64_t due = (pingAt_ != 0 ? pingAt_ : readAt_) + pingNs_;
  const int64_t left = due - now_;
  if (left <= 0) return 0;
  return static_cast<int>((left + 999999) / 1000000);
}

void Session::queue(ws::Opcode opcode, std::string_view payload) { ws::AppendFrame(out_, opcode, payload, randomMask()); }

// Writes what the socket takes of the queued control frames. false: the connection ended.
bool Session::flush() {
  while (!out_.empty()) {
    std::size_t put = 0;
    const IO io = wire_->Write(out_.data(), out_.size(), put);
    if (io == IO::kDone) {
      out_.erase(0, put);
      continue;
    }
    if (io == IO::kWantRead || io == IO::kWantWrite) return true;  // the wait asks for writable
    fail(io == IO::kClosed ? "stream write: End of file" : "stream write: " + wire_->ErrorText());
    return false;
  }
  return true;
}

// Our close frame, then whatever comes until the exchange's answer (handed to no one), the end
// of the connection or the close time-out.
void Session::closeOnStop() {
  const auto deadline = Clock::now() + kCloseTimeout;
  ended_ = true;
  queue(ws::kClose, ws::ClosePayload(ws::kCloseNormal));
  if (wire_->WriteAll(out_.data(), out_.size(), deadline, nullptr)) {
    out_.clear();
    while (!closeAnswered()) {
      std::size_t got = 0;
      const IO io = wire_->Read(buf_ + end_, kReadLimit - end_, got);
      if (io == IO::kDone) {
        end_ += got;
        continue;
      }
      if (io != IO::kWantRead && io != IO::kWantWrite) break;
      if (!wire_->WaitFor(io, deadline, nullptr)) break;
    }
  }
  wire_->ShutdownSend();
}

// Skips the whole frames in the buffer up to a close frame. true: one came (or the bytes
// make no sense any more, so nothing better will come).
bool Session::closeAnswered() {
  const auto* bytes = reinterpret_cast<const unsigned char*>(buf_);
  for (;;) {
    ws::FrameHeader h;
    const char* why = "";
    const ws::HeaderStatus st = ws::ParseHeader(bytes + start_, end_ - start_, h, why);
    if (st == ws::HeaderStatus::kProtocolError) return true;
    if (st == ws::HeaderStatus::kIncomplete || end_ - start_ < h.headerBytes + h.payloadBytes) break;
    if (h.opcode == ws::kClose) return true;
    start_ += h.headerBytes + static_cast<std::size_t>(h.payloadBytes);
  }
  // Keep only the partial frame, at the front.
  if (start_ > 0) {
    std::memmove(buf_, buf_ + start_, end_ - start_);
    end_ -= start_;
    start_ = 0;
  }
  return end_ >= kReadLimit;  // a frame larger than the buffer: give up waiting
}

// Ends the connection with this error (kept, and reported unless a stop was asked for or
// the options say otherwise); closeCode: a close frame sent first (best effort).
void Session::fail(std::string text, uint16_t closeCode) {
  if (ended_) return;  // a second failure while ending (the close frame could not go out)
  ended_ = true;
  if (closeCode != 0) {
    queue(ws::kClose, ws::ClosePayload(closeCode));
    flush();
  }
  wire_->ShutdownSend();
  if (state_.stopRequested.load()) return;
  utils::Error err(std::move(text));
  {
    std::lock_guard lock(state_.mu);
    state_.endError = err;
  }
  if (reportEnd_) report(err);
}

void Session::report(const utils::Error& err) {
  if (!h_.onError) return;
  try {
    h_.onError(err);
  } catch (...) {
  }
}

}  // namespace client::detail
