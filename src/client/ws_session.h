#pragma once
// The reading side of one stream connection once it is open: a loop on the
// stream's own thread that waits for the socket, reads everything it holds
// into one large buffer, and hands every complete message to the handler
// before it waits again. Nothing is allocated per message (a fragmented
// message is put together in a buffer kept for the next one), and no timer
// is armed per read: silence is found by comparing the last read's time with
// the keep-alive deadline whenever the loop wakes (and the wait ends at that
// deadline). The WebSocket opening handshake is done here too (Upgrade), so
// that frames the server sends right after its answer land in the same buffer.
//
// Threads: Upgrade runs on the opening caller's thread, Run on the reading
// thread; Stream::Stop reaches Run only through the State's stop flag and its
// eventfd. No locks of its own (the State's mu for the end error).
#include <simdjson.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <string>

#include "client/stream.h"
#include "client/stream_state.h"
#include "client/url.h"
#include "client/wire.h"
#include "client/ws_frame.h"

namespace client::detail {

struct SessionHandlers {
  bool combined = false;
  EventHandler onEvent;
  FrameHandler onFrame;  // when set, messages are handed on undecoded
  ErrorHandler onError;
};

class Session {
 public:
  using Clock = std::chrono::steady_clock;
  Session(Stream::State& state, std::unique_ptr<Wire> wire, SessionHandlers handlers, const StreamOptions& options);
  ~Session();
  Session(const Session&) = delete;
  Session& operator=(const Session&) = delete;

  Wire& wire() { return *wire_; }
  // Sends the upgrade request for target on host and checks the answer, until the deadline.
  utils::Error Upgrade(const URL& url, Clock::time_point deadline, const std::atomic<bool>* cancelled);
  // Reads until the connection ends or a stop is requested (then closes it politely).
  void Run();

 private:
  using IO = Wire::IO;
  bool readOnce(bool& more);
  void parseFrames();
  bool handleFrame(const ws::FrameHeader& h, char* payload);
  void handleControl(uint8_t opcode, std::string_view payload);
  void deliver(const char* data, std::size_t len, std::size_t capacity);
  void deliverFrame(std::string_view frame);
  bool keepAlive();
  int waitMillis() const;
  void queue(ws::Opcode opcode, std::string_view payload);
  bool flush();
  void closeOnStop();
  bool closeAnswered();
  void fail(std::string text, uint16_t closeCode = 0);
  void report(const utils::Error& err);

  Stream::State& state_;
  std::unique_ptr<Wire> wire_;
  SessionHandlers h_;
  const bool reportEnd_;
  const int64_t pingNs_;  // 0: no keep-alive
  const std::chrono::milliseconds pingTimeout_;

  char* buf_;                  // kBufferBytes; [start_, end_) read and not consumed yet
  std::size_t start_ = 0, end_ = 0;
  std::string fragments_;      // a fragmented message so far
  bool fragmenting_ = false;
  uint8_t fragmentOpcode_ = 0;
  std::string out_;            // control frames not written yet
  bool wantWrite_ = false;     // TLS needs the socket writable to go on reading
  bool ended_ = false;
  bool closeReceived_ = false;
  bool received_ = false;
  int64_t now_ = 0;            // steady ns, as of the last read or wake-up
  int64_t readAt_ = 0;         // when data last arrived
  int64_t pingAt_ = 0;         // when our unanswered ping went out; 0: none
  simdjson::ondemand::parser parser_;
};

}  // namespace client::detail
