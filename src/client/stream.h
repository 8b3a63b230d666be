#pragma once
// Book-ticker streams over WebSocket (ws:// or wss://).
//
// Each stream owns one reading thread. After the opening, that thread waits
// on the socket itself (poll), reads everything the socket holds into one
// large buffer (kMaxMessageBytes and more) and hands every complete message
// to the handler before it waits again: no timer is armed and nothing is
// allocated per read or per message (see client/ws_session.h). Every message
// is decoded on that thread (simdjson On Demand, parser reused, in place in
// the read buffer) and handed to the event handler, one at a time in arrival
// order. A message that cannot be decoded goes to the error handler and the
// stream goes on. When reading fails (the connection dropped, a message
// larger than kMaxMessageBytes, a close from the exchange, silence, a
// protocol error) the stream ends: the error is kept (EndError) and, unless
// Stop was requested or the options say otherwise, given to the error
// handler; done then fires. Handlers must not block for long: they run on the
// reading thread.
//
// Opening (resolve, TCP, proxy CONNECT, TLS and the WebSocket handshake) is
// limited to the open timeout (45 s) and happens on the caller's thread; an
// OpenCancel given in the options ends it at once from another thread. The
// HTTPS_PROXY setting of the environment applies as for the REST client.
// Server pings are answered. With a ping timeout the stream also sends
// keep-alive pings of its own when the connection has been quiet for that
// long, and ends a connection that stays silent; without one it sends no
// pings and has no idle limit. Silence is checked whenever the reading thread
// wakes, and its wait never outlasts the next keep-alive step. Stream names
// are lower case. An ended stream is never reopened (see StreamKeeper for one
// that is).
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "base/result.h"
#include "base/tally.h"

namespace client {

inline constexpr std::chrono::seconds kStreamHandshakeTimeout{45};
inline constexpr std::size_t kMaxMessageBytes = 655350;

// Views are valid during the handler call only.
struct BookTickerEvent {
  int64_t UpdateID = 0;
  std::string_view Symbol, BidPrice, BidQty, AskPrice, AskQty;
  // Steady-clock nanoseconds when the whole message had been read, while arrival
  // stamps are on (StampArrivals); 0 otherwise.
  int64_t ReceivedNs = 0;
};

// Messages of every stream of the process that could not be decoded (per-thread cells).
inline utils::ThreadCounter DecodeErrors;

// Turns arrival stamps of every stream's events on or off (off at start). Off, reading
// costs one relaxed load per message.
void StampArrivals(bool on);
// The steady clock in nanoseconds, as ReceivedNs counts it.
int64_t SteadyNowNs();
using EventHandler = std::function<void(const BookTickerEvent&)>;
using ErrorHandler = std::function<void(const utils::Error&)>;
// One message exactly as received, undecoded; the view is valid during the call only.
using FrameHandler = std::function<void(std::string_view frame)>;

// Cancels connection attempts from another thread: a pending resolve, connect,
// TLS or WebSocket handshake ends at once with an error, and every later
// attempt fails before it starts. Cancelling cannot be undone. Thread-safe.
class OpenCancel {
 public:
  void Cancel();
  bool Cancelled() const { return cancelled_.load(); }

  // For the opening code: while attached, Cancel calls abort (under the lock,
  // so abort never runs after Detach has returned). Attach fails when
  // already cancelled.
  bool Attach(std::function<void()> abort);
  void Detach();
  const std::atomic<bool>* Flag() const { return &cancelled_; }

 private:
  std::atomic<bool> cancelled_{false};
  std::mutex mu_;
  std::function<void()> abort_;
};

// How one connection is opened and watched.
struct StreamOptions {
  // The whole opening (resolve, connect, proxy, TLS, WebSocket handshake).
  std::chrono::milliseconds openTimeout = kStreamHandshakeTimeout;
  // Zero: no pings of our own and no limit on silence. Otherwise the stream sends
  // a keep-alive ping every pingTimeout and ends a connection that then receives
  // nothing, not even the pong, for pingTimeout: a silent connection ends within
  // twice this.
  std::chrono::milliseconds pingTimeout{0};
  // Whether the error that ends the stream also goes to the error handler.
  bool reportEnd = true;
  // Lets another thread cancel the opening; may be null.
  std::shared_ptr<OpenCancel> cancel;
};

class Stream {
 public:
  struct State;  // shared with the reading thread
  explicit Stream(std::shared_ptr<State> state, std::thread thread);
  // Stops the stream and waits for its thread (unless called on that thread).
  ~Stream();
  Stream(const Stream&) = delete;
  Stream& operator=(const Stream&) = delete;

  // Asks the stream to end; never blocks, idempotent, safe after the end.
  // The error handler is not called for the read that the stop ends.
  void Stop();
  bool Done() const;
  // Returns once the reading thread has finished (done has fired).
  void WaitDone();
  // f is called once when the stream ends (at once if it has already ended),
  // on the reading thread or on the caller's.
  void OnDone(std::function<void()> f);
  // Why the stream ended by itself (read error, close from the exchange,
  // silence); no error while it runs or when Stop ended it.
  utils::Error EndError() const;
  // Whether at least one message arrived.
  bool Received() const;

 private:
  std::shared_ptr<State> state_;
  std::thread thread_;
};

// The exchange carries at most this many symbols on one combined stream.
inline constexpr size_t kSymbolsPerCombinedStream = 150;
// Where the single and the combined book-ticker streams are opened under the exchange's
// stream URL (the bases of the functions below).
std::string SingleStreamBase(std::string_view streamURL);    // streamURL + "/ws"
std::string CombinedStreamBase(std::string_view streamURL);  // streamURL + "/stream?streams="

// base ends with "/ws": the address is base + "/" + lower(symbol) + "@bookTicker".
utils::Result<std::shared_ptr<Stream>> OpenBookTickerStream(const std::string& base, const std::string& symbol,
                                                            EventHandler onEvent, ErrorHandler onError,
                                                            const StreamOptions& options = {});
// base ends with "/stream?streams=": the address is base followed by
// lower(symbol) + "@bookTicker" for each symbol, joined with "/". Messages are
// {"stream":...,"data":{event}}.
utils::Result<std::shared_ptr<Stream>> OpenCombinedBookTickerStream(const std::string& base,
                                                                    const std::vector<std::string>& symbols,
                                                                    EventHandler onEvent, ErrorHandler onError,
                                                                    const StreamOptions& options = {});

// The same combined stream, handing every message undecoded to onFrame instead (the
// recorder). Reading, errors and ending are as above.
utils::Result<std::shared_ptr<Stream>> OpenCombinedFrameStream(const std::string& base,
                                                               const std::vector<std::string>& symbols,
                                                               FrameHandler onFrame, ErrorHandler onError,
                                                               const StreamOptions& options = {});

// The address of a combined stream: base followed by the symbols' stream names joined with "/".
std::string CombinedStreamAddress(const std::string& base, const std::vector<std::string>& symbols);

// The stream name of a symbol: lower(symbol) + "@bookTicker".
std::string StreamName(std::string_view symbol);

}  // namespace client
