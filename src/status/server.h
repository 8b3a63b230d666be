#pragma once
// A small read-only HTTP/1.1 server (Boost.Beast) for the status page.
//
// GET (and HEAD) of a known path is answered by its route; any other method gets 405, an
// unknown path 404. Requests are bounded (8 KiB of header, no body); every connection has a
// short deadline for its whole request head, counted from its acceptance (a client that
// sends a request line and then nothing holds its slot that long at most), and one for
// writing its answer; each connection answers one request and closes. At most maxConnections
// are served at once; further connections are not refused but wait in the listening queue
// until a slot frees. The server runs on a thread of its own: slow, idle or vanished clients
// hold nothing but their own connections, and the bot's threads never wait for the server.
//
// Threads and locks: routes are called on the server's thread, one at a time; they must not
// take a lock that the hot path takes. Start, Address and the destructor are for the owner's
// thread.
#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <string>

#include "base/result.h"
#include "status/address.h"

namespace status {

struct Reply {
  std::string contentType;
  std::string body;
};

using Route = std::function<Reply()>;

struct ServerLimits {
  std::chrono::milliseconds requestDeadline{std::chrono::seconds(3)};  // the whole request head
  std::chrono::milliseconds writeDeadline{std::chrono::seconds(10)};
  size_t maxConnections = 256;
};

class Server {
 public:
  // Binds the address and starts serving. Errors: the address cannot be bound.
  static utils::Result<std::unique_ptr<Server>> Start(const ListenAddress& address, std::map<std::string, Route> routes,
                                                      ServerLimits limits = {});
  // Stops listening, closes every connection and joins the thread.
  ~Server();
  Server(const Server&) = delete;
  Server& operator=(const Server&) = delete;

  // "http://127.0.0.1:PORT" (the port actually bound).
  std::string Address() const;

  struct Impl;

 private:
  explicit Server(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

}  // namespace status
