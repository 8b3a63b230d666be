#pragma once
// The local exchange's network side: one loopback port serving REST (and the
// admin API) over HTTP and book-ticker streams over WebSocket, both under TLS
// when a certificate and key are given.
#include <cstdint>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "exchange.h"

namespace localx {

struct ServerOptions {
  uint16_t port = 0;  // 0 picks a free port
  std::string cert_file;  // PEM; TLS when both files are given
  std::string key_file;
  int threads = 2;
  // Bytes a stream connection may have queued and not yet sent; one that
  // falls further behind is dropped.
  size_t stream_backlog_bytes = 4 << 20;
};

class Server {
 public:
  Server(Exchange& exchange, ServerOptions options);
  ~Server();
  Server(const Server&) = delete;
  Server& operator=(const Server&) = delete;

  // Binds 127.0.0.1 and starts serving on background threads. Returns an
  // error text, empty on success.
  std::string Start();
  // Stops accepting, ends every connection and joins the threads. Idempotent.
  void Stop();

  uint16_t port() const { return port_; }
  bool tls() const { return !options_.cert_file.empty(); }
  // "http://127.0.0.1:PORT" (https under TLS).
  std::string url() const;
  // "ws://127.0.0.1:PORT" (wss under TLS).
  std::string ws_url() const;

  struct Impl;

 private:
  Exchange& exchange_;
  ServerOptions options_;
  uint16_t port_ = 0;
  std::unique_ptr<Impl> impl_;
  std::vector<std::thread> threads_;
};

}  // namespace localx
