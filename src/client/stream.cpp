/*
 * Opens WebSocket book-ticker streams and manages their lifetime. open parses the address and
 * attaches the optional cancel. connect then makes the TCP connection, hands its socket to a Wire
 * (adding TLS when the URL asks), upgrades it through a Session, and starts a thread that runs the
 * session and then calls State::finish. The Stream handle and that thread share one State: its
 * eventfd wakes the reader, and its mutex guards the done flag, the end error and the done
 * callbacks.
 */
#include "client/stream.h"

#include <sys/eventfd.h>
#include <unistd.h>

#include "base/text.h"
#include "client/stream_state.h"
#include "client/transport.h"
#include "client/ws_session.h"

namespace client {

using namespace detail;

// The eventfd is non-blocking and closed on exec. When creating it fails, wakeFd is negative and
// connect refuses to open.
Stream::State::State() : wakeFd(eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC)) {}

Stream::State::~State() {
  if (wakeFd >= 0) ::close(wakeFd);
}

// Runs the callbacks outside the lock, and loops because a callback may register another through
// OnDone. done is set under the lock only once the list is empty, so OnDone either queues f before
// that point or runs f itself. No callback is lost or run twice. An exception from one callback is
// swallowed so that the rest still run.
void Stream::State::finish() {
  for (;;) {
    std::vector<std::function<void()>> callbacks;
    {
      std::lock_guard lock(mu);
      if (onDone.empty()) {
        done = true;
        break;
      }
      callbacks.swap(onDone);
    }
    for (auto& f : callbacks) {
      try {
        f();
      } catch (...) {
      }
    }
  }
  cv.notify_all();
}

namespace {

const std::atomic<bool>* cancelFlag(const StreamOptions& options) {
  return options.cancel ? options.cancel->Flag() : nullptr;
}

// The connected socket of s, taken out of it (-1 when that fails).
int releaseSocket(beast::tcp_stream& s) {
  // Both releases detach the descriptor from Asio, so the Wire owns it and the tcp_stream's
  // destructor leaves it open.
  tcp::socket socket = s.release_socket();
  beast::error_code ec;
  const int fd = socket.release(ec);
  return ec ? -1 : fd;
}

utils::Result<std::shared_ptr<Stream>> connect(const std::shared_ptr<Stream::State>& state, const URL& url,
                                               SessionHandlers handlers, const StreamOptions& options) {
  using R = utils::Result<std::shared_ptr<Stream>>;
  if (state->wakeFd < 0) return R{nullptr, utils::Error("stream: no eventfd")};
  // One deadline covers the TCP connect, the TLS handshake and the WebSocket upgrade together.
  const auto deadline = Clock::now() + options.openTimeout;
  const std::atomic<bool>* cancelled = cancelFlag(options);
  beast::tcp_stream tcp(state->ioc);
  if (auto err = ConnectTCP(state->ioc, tcp, url, deadline, cancelled)) return R{nullptr, utils::Error("stream " + err.Text())};
  auto wire = std::make_unique<Wire>(releaseSocket(tcp), state->wakeFd);
  if (!wire->Ok()) return R{nullptr, utils::Error("stream connect: the socket could not be taken over")};
  if (url.TLS) {
    auto [ctx, ctxErr] = NewTLSContext();
    if (ctxErr) return R{nullptr, ctxErr};
    // The connection holds its own reference to the context.
    if (auto err = wire->StartTLS(ctx->native_handle(), url.Host, deadline, cancelled))
      return R{nullptr, utils::Error("stream " + err.Text())};
  }
  auto session = std::make_unique<Session>(*state, std::move(wire), std::move(handlers), options);
  if (auto err = session->Upgrade(url, deadline, cancelled)) return R{nullptr, utils::Error("stream " + err.Text())};
  // The thread owns the session and shares the state. finish runs after Run returns, however Run
  // ended.
  std::thread thread([state, session = std::move(session)] {
    session->Run();
    state->finish();
  });
  return utils::Ok(std::make_shared<Stream>(state, std::move(thread)));
}

utils::Result<std::shared_ptr<Stream>> open(const std::string& address, bool combined, EventHandler onEvent,
                                            ErrorHandler onError, const StreamOptions& options,
                                            FrameHandler onFrame = {}) {
  using R = utils::Result<std::shared_ptr<Stream>>;
  auto [url, urlErr] = ParseURL(address);
  if (urlErr) return R{nullptr, urlErr};
  auto state = std::make_shared<Stream::State>();
  // While attached, a cancel stops the io_context that the opening's connect runs on and
  // wakes the waits of its TLS and WebSocket handshakes; the opening then gives up.
  if (options.cancel && !options.cancel->Attach([s = state.get()] {
        s->ioc.stop();
        WakeUp(s->wakeFd);
      }))
    return R{nullptr, utils::Error("stream open cancelled")};
  SessionHandlers handlers{combined, std::move(onEvent), std::move(onFrame), std::move(onError)};
  R result = connect(state, url, std::move(handlers), options);
  // After Detach, a later Cancel no longer reaches this state. A failure while the cancel is set
  // is reported as a cancellation, because stopping the io_context or waking a handshake surfaces
  // as some other error.
  if (options.cancel) {
    options.cancel->Detach();
    if (result.err && options.cancel->Cancelled()) result.err = utils::Error("stream open cancelled");
  }
  return result;
}

}  // namespace

Stream::Stream(std::shared_ptr<State> state, std::thread thread) : state_(std::move(state)), thread_(std::move(thread)) {}

Stream::~Stream() {
  Stop();
  if (thread_.joinable()) {
    // The last handle can be dropped on the stream's own thread, for example from a done callback.
    // A thread cannot join itself, so it is detached there instead.
    if (thread_.get_id() == std::this_thread::get_id()) {
      thread_.detach();
    } else {
      thread_.join();
    }
  }
}

void Stream::Stop() {
  // exchange makes repeated calls do nothing; only the first one wakes the reader.
  if (state_->stopRequested.exchange(true)) return;
  WakeUp(state_->wakeFd);  // the reading thread sees the request when its wait ends
}

utils::Error Stream::EndError() const {
  std::lock_guard lock(state_->mu);
  return state_->endError;
}

bool Stream::Received() const { return state_->received.load(std::memory_order_relaxed); }

// Cancel holds the same mutex as Attach and Detach. A cancel therefore either runs the attached
// abort or is seen by a later Attach, and is never lost between them.
void OpenCancel::Cancel() {
  std::lock_guard lock(mu_);
  cancelled_.store(true);
  if (abort_) abort_();
}

bool OpenCancel::Attach(std::function<void()> abort) {
  std::lock_guard lock(mu_);
  if (cancelled_.load()) return false;
  abort_ = std::move(abort);
  return true;
}

void OpenCancel::Detach() {
  std::lock_guard lock(mu_);
  abort_ = nullptr;
}

bool Stream::Done() const {
  std::lock_guard lock(state_->mu);
  return state_->done;
}

void Stream::WaitDone() {
  std::unique_lock lock(state_->mu);
  state_->cv.wait(lock, [&] { return state_->done; });
}

// When done is already set, f runs at once on the caller's thread, outside the lock. Otherwise
// finish runs it on the stream thread.
void Stream::OnDone(std::function<void()> f) {
  {
    std::lock_guard lock(state_->mu);
    if (!state_->done) {
      state_->onDone.push_back(std::move(f));
      return;
    }
  }
  f();
}

void StampArrivals(bool on) { detail::stampArrivals.store(on, std::memory_order_relaxed); }

int64_t SteadyNowNs() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

std::string SingleStreamBase(std::string_view streamURL) { return std::string(streamURL) + "/ws"; }
std::string CombinedStreamBase(std::string_view streamURL) { return std::string(streamURL) + "/stream?streams="; }

// The symbol is lower-cased and suffixed: "BTCUSDT" gives "btcusdt@bookTicker".
std::string StreamName(std::string_view symbol) { return utils::Lower(symbol) + "@bookTicker"; }

utils::Result<std::shared_ptr<Stream>> OpenBookTickerStream(const std::string& base, const std::string& symbol,
                                                            EventHandler onEvent, ErrorHandler onError,
                                                            const StreamOptions& options) {
  return open(base + "/" + StreamName(symbol), false, std::move(onEvent), std::move(onError), options);
}

// Names are joined by '/' after the base: symbols A and B give base + "a@bookTicker/b@bookTicker".
// No symbols give the base alone.
std::string CombinedStreamAddress(const std::string& base, const std::vector<std::string>& symbols) {
  std::string address = base;
  for (std::size_t i = 0; i < symbols.size(); ++i) {
    if (i) address += '/';
    address += StreamName(symbols[i]);
  }
  return address;
}

utils::Result<std::shared_ptr<Stream>> OpenCombinedBookTickerStream(const std::string& base,
                                                                    const std::vector<std::string>& symbols,
                                                                    EventHandler onEvent, ErrorHandler onError,
                                                                    const StreamOptions& options) {
  return open(CombinedStreamAddress(base, symbols), true, std::move(onEvent), std::move(onError), options);
}

utils::Result<std::shared_ptr<Stream>> OpenCombinedFrameStream(const std::string& base,
                                                               const std::vector<std::string>& symbols,
                                                               FrameHandler onFrame, ErrorHandler onError,
                                                               const StreamOptions& options) {
  // This form passes no event handler, so a frame handler is required.
  if (!onFrame) return {nullptr, utils::Error("stream: no frame handler")};
  return open(CombinedStreamAddress(base, symbols), true, {}, std::move(onError), options, std::move(onFrame));
}

}  // namespace client
