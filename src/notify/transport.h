#pragma once
// Delivery of one notification body: an HTTP(S) POST of application/json to NOTIFY_URL.
//
// HTTPS verifies the peer's certificate and host name against the system trust store
// (SSL_CERT_FILE and SSL_CERT_DIR apply) and sends SNI; http:// is only ever given a loopback
// address (utils::CheckNotifySettings). The environment's HTTPS proxy applies as for the
// exchange. Error texts name the step that failed and never the address's path or query
// (which may hold a token).
//
// Threads and locks: Post runs on one thread at a time (the notifier's); Abort may be called
// from any thread, and makes the Post in progress, and every later one, return at once. mu_
// guards only the pointer to the running Post's io_context.
#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <string>

#include "base/result.h"
#include "client/url.h"

namespace boost::asio {
class io_context;
namespace ssl {
class context;
}
}  // namespace boost::asio

namespace notify {

struct PostResult {
  int status = 0;  // the HTTP status; 0: no answer
  utils::Error err;  // no answer (connect, TLS, send, receive, deadline), or a status of 300 and above
  // Worth another attempt: no answer, 429 or a 5xx. Any other 3xx or 4xx will not change.
  bool Retryable() const { return status == 0 || status == 429 || status >= 500; }
};

class Transport {
 public:
  virtual ~Transport() = default;
  // One POST, given up at deadline.
  virtual PostResult Post(const std::string& body, std::chrono::steady_clock::time_point deadline) = 0;
  virtual void Abort() = 0;
};

class HttpTransport : public Transport {
 public:
  // REQUIRES: url parses (client::ParseURL). Errors: the trust store cannot be loaded.
  static utils::Result<std::unique_ptr<HttpTransport>> New(const std::string& url);
  ~HttpTransport() override;

  PostResult Post(const std::string& body, std::chrono::steady_clock::time_point deadline) override;
  void Abort() override;

 private:
  HttpTransport() = default;

  client::URL url_;
  std::shared_ptr<boost::asio::ssl::context> tls_;  // null for http://
  std::atomic<bool> aborted_{false};
  std::mutex mu_;
  std::shared_ptr<boost::asio::io_context> running_;  // guarded by mu_: the Post in progress
};

}  // namespace notify
