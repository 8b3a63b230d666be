#pragma once
// Helpers for end-to-end tests: temporary directories, the local exchange as
// a child process, other programs as child processes, and file polling.
//
//   e2e::TempDir dir;
//   e2e::LocalExchange ex({"--api-key", "k", "--api-secret", "s"});
//   ex.PushTickers(R"([{"symbol":"BTCUSDC","bidPrice":"1","bidQty":"1","askPrice":"2","askQty":"1"}])");
//   e2e::Process bot(VELMORA_BIN, {}, dir.path(), {{"VELMORA_ROOT", dir.path()}});
//   e2e::WaitForFileContains(dir.path() + "/log/velmora.log", "Starting", e2e::Deadline(10s));
//   bot.Signal(SIGINT);
//   EXPECT_EQ(bot.Wait(e2e::Deadline(10s)), 0);
//
// Everything here is blocking and polls with deadlines; nothing sleeps a fixed time.
// Paths come from the compile definitions LOCAL_EXCHANGE_BIN and VELMORA_DATA_DIR.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <regex>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>
#include <vector>

extern char** environ;

namespace e2e {

using Clock = std::chrono::steady_clock;
inline Clock::time_point Deadline(Clock::duration d) { return Clock::now() + d; }

// The shipped exchange data (data/ of the source tree).
inline std::string DataFile(const std::string& name) {
#ifdef VELMORA_DATA_DIR
  return std::string(VELMORA_DATA_DIR) + "/" + name;
#else
  return "data/" + name;
#endif
}

// A fresh directory under $TMPDIR (or /tmp), removed with its contents at destruction.
class TempDir {
 public:
  TempDir() {
    const char* base = std::getenv("TMPDIR");
    std::string tmpl = std::string(base && *base ? base : "/tmp") + "/velmora-e2e-XXXXXX";
    std::vector<char> buf(tmpl.begin(), tmpl.end());
    buf.push_back('\0');
    if (!mkdtemp(buf.data())) throw std::runtime_error("mkdtemp failed");
    path_ = buf.data();
  }
  ~TempDir() {
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
  }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::string& path() const { return path_; }
  std::string operator/(const std::string& name) const { return path_ + "/" + name; }

 private:
  std::string path_;
};

// The whole file, or "" when it cannot be read.
inline std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

inline void WriteFile(const std::string& path, const std::string& text) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << text;
}

// The lines of a text, without their newlines.
inline std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> out;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) out.push_back(line);
  return out;
}

// How often needle occurs in text.
inline int Count(const std::string& text, const std::string& needle) {
  int n = 0;
  for (size_t at = text.find(needle); at != std::string::npos; at = text.find(needle, at + 1)) ++n;
  return n;
}

// One book-ticker entry as the exchange writes it (quantities 5).
inline std::string Ticker(const std::string& symbol, const std::string& bid, const std::string& ask) {
  return R"({"symbol":")" + symbol + R"(","bidPrice":")" + bid + R"(","bidQty":"5","askPrice":")" + ask +
         R"(","askQty":"5"})";
}

// A scripts/populator in dir that does nothing, so that the pair lists written by a test stay.
inline void StandInPopulator(const std::string& dir) {
  std::filesystem::create_directories(dir + "/scripts");
  WriteFile(dir + "/scripts/populator", "#!/bin/sh\nexit 0\n");
  ::chmod((dir + "/scripts/populator").c_str(), 0755);
}

// Polls until the file contains text; false at the deadline.
inline bool WaitForFileContains(const std::string& path, const std::string& text, Clock::time_point deadline) {
  for (;;) {
    if (ReadFile(path).find(text) != std::string::npos) return true;
    if (Clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}

// Polls pred() until it is true; false at the deadline.
template <class Pred>
bool WaitUntil(Pred pred, Clock::time_point deadline) {
  for (;;) {
    if (pred()) return true;
    if (Clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}

// A child process with its own working directory and extra environment;
// stdout and stderr go to files. Killed (SIGKILL) at destruction if still running.
class Process {
 public:
  // As stdout_path: standard output is a pipe whose reading end is closed once the program
  // has started (the console of `velmora | head` after head has ended): every write to it
  // fails with EPIPE, or ends a program that does not ignore SIGPIPE.
  static constexpr const char* kClosedPipe = "<closed pipe>";

  // stdout/stderr files default to <workdir>/<program name>.stdout / .stderr.
  Process(const std::string& program, const std::vector<std::string>& args, const std::string& workdir,
          const std::map<std::string, std::string>& env = {}, std::string stdout_path = "",
          std::string stderr_path = "") {
    std::string name = std::filesystem::path(program).filename().string();
    stdout_path_ = stdout_path.empty() ? workdir + "/" + name + ".stdout" : stdout_path;
    stderr_path_ = stderr_path.empty() ? workdir + "/" + name + ".stderr" : stderr_path;

    std::vector<std::string> argv_s{program};
    argv_s.insert(argv_s.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (auto& a : argv_s) argv.push_back(a.data());
    argv.push_back(nullptr);

    std::map<std::string, std::string> merged;
    for (char** e = environ; *e; ++e) {
      std::string kv = *e;
      size_t eq = kv.find('=');
      if (eq != std::string::npos) merged[kv.substr(0, eq)] = kv.substr(eq + 1);
    }
    for (const auto& [k, v] : env) merged[k] = v;
    std::vector<std::string> env_s;
    for (const auto& [k, v] : merged) env_s.push_back(k + "=" + v);
    std::vector<char*> envp;
    for (auto& e : env_s) envp.push_back(e.data());
    envp.push_back(nullptr);

    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
    int pipeFds[2] = {-1, -1};
    if (stdout_path_ == kClosedPipe) {
      if (::pipe2(pipeFds, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
      posix_spawn_file_actions_adddup2(&fa, pipeFds[1], 1);
    } else {
      posix_spawn_file_actions_addopen(&fa, 1, stdout_path_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    }
    posix_spawn_file_actions_addopen(&fa, 2, stderr_path_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (!workdir.empty()) posix_spawn_file_actions_addchdir_np(&fa, workdir.c_str());
    int rc = posix_spawn(&pid_, program.c_str(), &fa, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&fa);
    for (int fd : pipeFds)
      if (fd >= 0) ::close(fd);  // nobody reads the pipe any more
    if (rc != 0) throw std::runtime_error("cannot start " + program + ": " + std::strerror(rc));
  }
  ~Process() {
    if (pid_ > 0 && !status_) {
      ::kill(pid_, SIGKILL);
      int st = 0;
      ::waitpid(pid_, &st, 0);
    }
  }
  Process(const Process&) = delete;
  Process& operator=(const Process&) = delete;

  pid_t pid() const { return pid_; }
  void Signal(int sig) {
    if (!status_) ::kill(pid_, sig);
  }
  // Exit status (0..255), 128+signal when killed by a signal, or -1 when the
  // process is still running at the deadline.
  int Wait(Clock::time_point deadline) {
    while (!status_) {
      int st = 0;
      pid_t r = ::waitpid(pid_, &st, WNOHANG);
      if (r == pid_) {
        status_ = WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
        break;
      }
      if (r < 0) {
        status_ = -2;
        break;
      }
      if (Clock::now() >= deadline) return -1;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return *status_;
  }
  bool Running() {
    return Wait(Clock::now()) == -1;
  }
  const std::string& stdout_path() const { return stdout_path_; }
  const std::string& stderr_path() const { return stderr_path_; }
  std::string Stdout() const { return ReadFile(stdout_path_); }
  std::string Stderr() const { return ReadFile(stderr_path_); }

 private:
  pid_t pid_ = -1;
  std::optional<int> status_;
  std::string stdout_path_, stderr_path_;
};

struct HttpResponse {
  int status = 0;  // 0 when the request failed
  std::string body;
  std::map<std::string, std::string> headers;  // names as sent
};

// One blocking HTTP/1.1 request to 127.0.0.1:port ("Connection: close").
inline HttpResponse HttpRequest(int port, const std::string& method, const std::string& target,
                                const std::string& body = "",
                                const std::vector<std::pair<std::string, std::string>>& headers = {}) {
  HttpResponse res;
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  if (fd < 0) return res;
  timeval tv{30, 0};
  setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(static_cast<uint16_t>(port));
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    ::close(fd);
    return res;
  }
  std::string req = method + " " + target + " HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n";
  for (const auto& [k, v] : headers) req += k + ": " + v + "\r\n";
  if (!body.empty() || method == "POST")
    req += "Content-Length: " + std::to_string(body.size()) + "\r\n";
  req += "\r\n" + body;
  size_t sent = 0;
  while (sent < req.size()) {
    ssize_t n = ::send(fd, req.data() + sent, req.size() - sent, MSG_NOSIGNAL);
    if (n <= 0) {
      ::close(fd);
      return res;
    }
    sent += static_cast<size_t>(n);
  }
  std::string raw;
  char buf[65536];
  for (;;) {
    ssize_t n = ::recv(fd, buf, sizeof buf, 0);
    if (n <= 0) break;
    raw.append(buf, static_cast<size_t>(n));
  }
  ::close(fd);
  size_t header_end = raw.find("\r\n\r\n");
  if (raw.rfind("HTTP/1.", 0) != 0 || header_end == std::string::npos) return res;
  res.status = std::atoi(raw.c_str() + 9);
  res.body = raw.substr(header_end + 4);
  std::istringstream head(raw.substr(0, header_end));
  std::string line;
  std::getline(head, line);  // the status line
  while (std::getline(head, line)) {
    size_t colon = line.find(':');
    if (colon == std::string::npos) continue;
    size_t value = line.find_first_not_of(' ', colon + 1);
    std::string v = value == std::string::npos ? "" : line.substr(value);
    if (!v.empty() && v.back() == '\r') v.pop_back();
    res.headers[line.substr(0, colon)] = v;
  }
  return res;
}

// The local exchange (LOCAL_EXCHANGE_BIN) on a free loopback port, stopped
// with SIGTERM at destruction. Its stdout/stderr go to files of its own temp dir.
class LocalExchange {
 public:
  explicit LocalExchange(const std::vector<std::string>& args = {},
                         Clock::duration startup = std::chrono::seconds(30)) {
    std::vector<std::string> all{"--port", "0"};
    all.insert(all.end(), args.begin(), args.end());
    process_.emplace(LocalExchangeBin(), all, dir_.path());
    auto deadline = Deadline(startup);
    const std::string marker = "listening on ";
    for (;;) {
      std::string out = process_->Stdout();
      size_t at = out.find(marker);
      size_t eol = at == std::string::npos ? at : out.find('\n', at);
      if (eol != std::string::npos) {
        url_ = out.substr(at + marker.size(), eol - at - marker.size());
        break;
      }
      if (!process_->Running() || Clock::now() >= deadline)
        throw std::runtime_error("local exchange did not start: " + process_->Stderr());
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    port_ = std::atoi(url_.c_str() + url_.rfind(':') + 1);
  }
  ~LocalExchange() {
    if (process_) {
      process_->Signal(SIGTERM);
      process_->Wait(Deadline(std::chrono::seconds(10)));
    }
  }
  LocalExchange(const LocalExchange&) = delete;
  LocalExchange& operator=(const LocalExchange&) = delete;

  static std::string LocalExchangeBin() {
#ifdef LOCAL_EXCHANGE_BIN
    return LOCAL_EXCHANGE_BIN;
#else
    return "build/local-exchange";
#endif
  }

  // "http://127.0.0.1:PORT" (https when started with --cert/--key).
  const std::string& url() const { return url_; }
  // "ws://127.0.0.1:PORT" (wss under TLS).
  std::string ws_url() const {
    return (url_.rfind("https", 0) == 0 ? "wss" : "ws") + url_.substr(url_.find(':'));
  }
  int port() const { return port_; }
  Process& process() { return *process_; }

  // Plain-HTTP requests (the admin API; not for a TLS-started exchange).
  HttpResponse Get(const std::string& path) { return HttpRequest(port_, "GET", path); }
  HttpResponse Post(const std::string& path, const std::string& body) {
    return HttpRequest(port_, "POST", path, body, {{"Content-Type", "application/json"}});
  }

  // Sets prices and pushes one stream event per entry, in order:
  // [{"symbol":"BTCUSDC","bidPrice":"..","bidQty":"..","askPrice":"..","askQty":".."}, ...]
  bool PushTickers(const std::string& json_array) { return Post("/admin/tickers", json_array).status == 200; }
  // The recorded orders as a JSON array of {"symbol","side","type","quantity",
  // "status":"FILLED"|"-1013"|"HTTP 500","code":N,"clientOrderId","orderId":N,"fault","params":{...}}.
  std::string Orders() { return Get("/admin/orders").body; }
  // {"USDC":"10000.00000000",...}
  std::string Balances() { return Get("/admin/balances").body; }
  bool SetBalances(const std::string& json_object) { return Post("/admin/balances", json_object).status == 200; }
  // Fault switches, any subset: {"drop-streams-after":N,"fail-path":"PATH=STATUS",...}; every
  // switch and its values are listed by `local-exchange --help` (the same names as its options).
  bool SetFaults(const std::string& json_object) { return Post("/admin/faults", json_object).status == 200; }
  // One switch; the value as JSON: SetFault("order-fault", "\"503\""), SetFault("silent-after", "3").
  bool SetFault(const std::string& name, const std::string& json_value) {
    return SetFaults("{\"" + name + "\":" + json_value + "}");
  }
  // Every switch back to off.
  bool ClearFaults() { return Post("/admin/faults/clear", "").status == 200; }
  // The current switches as a JSON object.
  std::string Faults() { return Get("/admin/faults").body; }

  // One recorded order request. status: "FILLED", a refusal code ("-2010"), or "HTTP 503" when
  // a switch answered before the order reached the book; fault: "503", "reset" or "truncate" when
  // a switch spoiled the answer of an applied order, else "none". orderId is 0 when the order
  // never met the book; clientOrderId is the one sent (or the exchange's own for a filled order
  // sent without one).
  struct RecordedOrder {
    std::string symbol, side, type, quantity, status;
    int code = 0;
    std::string clientOrderId;
    long long orderId = 0;
    std::string fault;
  };
  std::vector<RecordedOrder> OrderRecords() {
    static const std::regex record(
        R"re("symbol":"([^"]*)","side":"([^"]*)","type":"([^"]*)","quantity":"([^"]*)","status":"([^"]*)",)re"
        R"re("code":(-?\d+),"clientOrderId":"([^"]*)","orderId":(\d+),"fault":"([^"]*)")re");
    std::string json = Orders();
    std::vector<RecordedOrder> out;
    for (auto it = std::sregex_iterator(json.begin(), json.end(), record); it != std::sregex_iterator(); ++it) {
      const std::smatch& m = *it;
      out.push_back({m[1], m[2], m[3], m[4], m[5], std::stoi(m[6]), m[7], std::stoll(m[8]), m[9]});
    }
    return out;
  }
  // Client order ids sent in more than one order request (an order sent twice), in first-seen order.
  std::vector<std::string> ClientOrderIdsSentTwice() {
    std::map<std::string, int> seen;
    std::vector<std::string> twice;
    for (const RecordedOrder& o : OrderRecords()) {
      if (o.clientOrderId.empty()) continue;
      if (++seen[o.clientOrderId] == 2) twice.push_back(o.clientOrderId);
    }
    return twice;
  }
  // Request weight used in the current minute (as X-MBX-USED-WEIGHT-1M reports it), -1 on failure.
  int UsedWeight() { return LimitField("used-weight-1m"); }
  // Orders in the current ten seconds (as X-MBX-ORDER-COUNT-10S reports it), -1 on failure.
  int OrderCount10s() { return LimitField("order-count-10s"); }
  // The open stream connections: [{"id":N,"combined":bool,"silent":bool,"streams":["btcusdc@bookTicker",...]}].
  std::string Streams() { return Get("/admin/streams").body; }
  // Polls until some open stream connection subscribes to the stream name.
  bool WaitForStream(const std::string& stream_name, Clock::time_point deadline) {
    return WaitUntil([&] { return Streams().find("\"" + stream_name + "\"") != std::string::npos; }, deadline);
  }

 private:
  int LimitField(const std::string& name) {
    std::string body = Get("/admin/limits").body;
    size_t at = body.find("\"" + name + "\":");
    return at == std::string::npos ? -1 : std::atoi(body.c_str() + at + name.size() + 3);
  }

  TempDir dir_;
  std::optional<Process> process_;
  std::string url_;
  int port_ = 0;
};

}  // namespace e2e
