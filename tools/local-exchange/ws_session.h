#pragma once
// One book-ticker stream connection (WebSocket over TCP or TLS): takes the
// frames the exchange queues in its ConnectionSink and writes them in order,
// answers pings while it reads, and plays the stream fault switches (close
// after N events or at once with a chosen code, silence, malformed and
// oversized frames). Every member runs on the connection's strand; the sink
// reaches it only by posting there.
#include <boost/asio.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>
#include <memory>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <string>
#include <vector>

#include "exchange.h"
#include "stream_sink.h"

namespace localx {

namespace ws_detail {
namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
}  // namespace ws_detail

inline constexpr size_t kOversizeBytes = 700000;

template <class Stream>
class WsSession : public std::enable_shared_from_this<WsSession<Stream>> {
 public:
  WsSession(Stream&& stream, Exchange& ex, std::vector<std::string> names, bool combined, size_t backlog_bytes)
      : ws_(std::move(stream)), ex_(ex), names_(std::move(names)), combined_(combined), backlog_(backlog_bytes) {}

  ~WsSession() { Unsubscribe(); }

  void Start(ws_detail::http::request<ws_detail::http::string_body> req) {
    namespace websocket = ws_detail::websocket;
    namespace beast = ws_detail::beast;
    beast::get_lowest_layer(ws_).expires_never();
    ws_.set_option(websocket::stream_base::timeout::suggested(beast::role_type::server));
    ws_.set_option(websocket::stream_base::decorator([](websocket::response_type& res) {
      res.set(ws_detail::http::field::server, "local-exchange");
    }));
    ws_.async_accept(req, [self = this->shared_from_this()](beast::error_code ec) {
      if (!ec) self->Open();
    });
  }

 private:
  using Self = WsSession<Stream>;

  void Open() {
    faults_ = ex_.GetFaults();
    if (faults_.close_streams) {
      closing_ = true;
      return Close();
    }
    std::weak_ptr<Self> weak = this->shared_from_this();
    auto executor = ws_.get_executor();
    sink_ = std::make_shared<ConnectionSink>(backlog_, [weak, executor](SinkEvent e) {
      ws_detail::asio::post(executor, [weak, e] {
        if (auto self = weak.lock()) self->OnSinkEvent(e);
      });
    });
    sub_id_ = ex_.Subscribe(names_, combined_, sink_);
    Read();
    if (faults_.silent_streams) GoSilent();
  }

  void OnSinkEvent(SinkEvent e) {
    if (ended_ || silent_) return;
    switch (e) {
      case SinkEvent::kWake:
        if (!writing_) WriteNext();
        break;
      case SinkEvent::kOverflow:
        Drop();
        break;
      case SinkEvent::kFaults:
        faults_ = ex_.GetFaults();
        if (faults_.silent_streams) GoSilent();
        else if (faults_.close_streams) RequestClose();
        break;
    }
  }

  // Reading keeps control frames flowing: pings are answered while a read is pending.
  void Read() {
    ws_.async_read(rbuf_, ws_detail::asio::bind_cancellation_slot(
                              stop_reading_.slot(), [self = this->shared_from_this()](ws_detail::beast::error_code ec, size_t) {
                                if (ec) return self->silent_ ? self->Drain() : self->End();
                                self->rbuf_.consume(self->rbuf_.size());
                                self->Read();
                              }));
  }

  void WriteNext() {
    std::shared_ptr<const std::string> frame = std::move(extra_);
    bool counted = !frame;
    if (counted) frame = sink_->Next();
    if (!frame) return Cork(false);
    // Frames queued behind this one: let the kernel pack them into full segments, as a
    // busy exchange's stream arrives, instead of one segment per frame; the last frame
    // of a burst goes out at once (uncorked when the backlog is empty).
    if (counted) Cork(sink_->BacklogBytes() > frame->size());
    // Silent from the Nth event on: it is the last frame, and no ping is
    // answered once the client can have seen it.
    if (counted && faults_.silent_after > 0 && written_ + 1 >= faults_.silent_after) GoSilent();
    writing_ = true;
    ws_.text(true);
    ws_.async_write(ws_detail::asio::buffer(*frame),
                    [self = this->shared_from_this(), frame, counted](ws_detail::beast::error_code ec, size_t) {
                      self->OnWrite(ec, counted);
                    });
  }

  void OnWrite(ws_detail::beast::error_code ec, bool counted) {
    writing_ = false;
    if (silent_) return;
    if (ec || ended_) return End();
    if (counted) {
      if (sink_->Written()) ex_.RoomMade();
      AfterEvent(++written_);
    }
    if (closing_) return Close();
    WriteNext();
  }

  // The switches that act after a connection's Nth event.
  void AfterEvent(int64_t n) {
    if (faults_.malformed_after > 0 && n == faults_.malformed_after) extra_ = Malformed();
    if (faults_.oversize_after > 0 && n == faults_.oversize_after) extra_ = Oversize();
    if (faults_.drop_streams_after > 0 && n >= faults_.drop_streams_after) closing_ = true;
  }

  void Cork(bool on) {
    if (on == corked_) return;
    corked_ = on;
    int value = on ? 1 : 0;
    auto& socket = ws_detail::beast::get_lowest_layer(ws_).socket();
    ::setsockopt(socket.native_handle(), IPPROTO_TCP, TCP_CORK, &value, sizeof value);
  }

  std::string FirstName() const { return names_.empty() ? std::string("unknown@bookTicker") : names_.front(); }

  std::shared_ptr<const std::string> Malformed() const {
    return std::make_shared<const std::string>(combined_ ? "{\"stream\":\"" + FirstName() + "\",\"data\":{\"u\":"
                                                         : std::string("{\"u\":"));
  }

  std::shared_ptr<const std::string> Oversize() const {
    std::string head = "{\"stream\":\"" + FirstName() + "\",\"data\":{\"pad\":\"";
    std::string tail = "\"}}";
    return std::make_shared<const std::string>(head + std::string(kOversizeBytes - head.size() - tail.size(), 'x') +
                                               tail);
  }

  // Closes with the switches' code and reason once no write is under way.
  void RequestClose() {
    closing_ = true;
    if (!writing_) Close();
  }

  void Close() {
    if (ended_) return;
    ended_ = true;
    Cork(false);
    if (sink_) sink_->Stop();
    Unsubscribe();
    ws_detail::websocket::close_reason reason(static_cast<ws_detail::websocket::close_code>(faults_.close_code),
                                              ws_detail::beast::string_view(faults_.close_reason));
    ws_.async_close(reason, [self = this->shared_from_this()](ws_detail::beast::error_code) {});
  }

  // A consumer too far behind: the connection goes at once, without a close frame.
  void Drop() {
    End();
    ws_detail::beast::error_code ec;
    ws_detail::beast::get_lowest_layer(ws_).socket().close(ec);
  }

  // Stops reading (so pings go unanswered) and writes nothing after the
  // frame under way, but keeps the connection open until the client gives up on it.
  void GoSilent() {
    if (silent_ || ended_) return;
    silent_ = true;
    Cork(false);  // the frame under way goes out now
    sink_->Stop();
    ex_.MarkSilent(sub_id_);
    // Only the read is cancelled; its handler then drains.
    stop_reading_.emit(ws_detail::asio::cancellation_type::terminal);
  }

  // Reads and discards raw bytes (the client's pings and close) until the client hangs up.
  void Drain() {
    auto& socket = ws_detail::beast::get_lowest_layer(ws_).socket();
    socket.async_read_some(ws_detail::asio::buffer(drain_),
                           [self = this->shared_from_this()](ws_detail::beast::error_code ec, size_t) {
                             if (!ec) return self->Drain();
                             self->End();
                             ws_detail::beast::error_code ignored;
                             ws_detail::beast::get_lowest_layer(self->ws_).socket().close(ignored);
                           });
  }

  void End() {
    ended_ = true;
    if (sink_) sink_->Stop();
    Unsubscribe();
  }

  void Unsubscribe() {
    if (sub_id_) ex_.Unsubscribe(sub_id_);
    sub_id_ = 0;
  }

  ws_detail::websocket::stream<Stream> ws_;
  Exchange& ex_;
  std::vector<std::string> names_;
  bool combined_;
  size_t backlog_;
  Faults faults_;
  std::shared_ptr<ConnectionSink> sink_;
  int64_t sub_id_ = 0;
  ws_detail::beast::flat_buffer rbuf_;
  ws_detail::asio::cancellation_signal stop_reading_;
  std::shared_ptr<const std::string> extra_;  // a fault frame written before the next event
  char drain_[4096];
  bool writing_ = false;
  bool closing_ = false;  // close once the write under way is done
  bool ended_ = false;    // closed or dropped: nothing more is written
  bool silent_ = false;
  bool corked_ = false;  // TCP_CORK set while a burst is written
  int64_t written_ = 0;
};

}  // namespace localx
