// The status server: only GET (and HEAD) of known paths, bounded requests, deadlines, a cap
// on connections; a slow or vanished client holds only its own connection. And the listening
// address: loopback or refused.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "status/address.h"
#include "status/http.h"
#include "status/server.h"

namespace {

using namespace std::chrono_literals;

std::unique_ptr<status::Server> StartServer(status::ServerLimits limits = {}, std::atomic<int>* calls = nullptr) {
  auto [addr, err] = status::ParseListenAddress("127.0.0.1:0");
  EXPECT_FALSE(err) << err.Text();
  std::map<std::string, status::Route> routes;
  routes["/"] = [] { return status::Reply{"text/html; charset=utf-8", "<p>page</p>"}; };
  routes["/big"] = [calls] {
    if (calls) ++*calls;
    return status::Reply{"text/plain", std::string(8 << 20, 'x')};
  };
  auto [server, startErr] = status::Server::Start(addr, std::move(routes), limits);
  EXPECT_FALSE(startErr) << startErr.Text();
  return std::move(server);
}

TEST(StatusServer, AnswersOnlyReadsOfKnownPaths) {
  auto server = StartServer();
  const int port = http_test::PortOf(server->Address());
  ASSERT_GT(port, 0) << server->Address();
  struct Case {
    std::string request;
    int status;
    bool body;
  };
  const Case cases[] = {
      {"GET / HTTP/1.1\r\nHost: x\r\n\r\n", 200, true},
      {"GET /?refresh=1 HTTP/1.1\r\nHost: x\r\n\r\n", 200, true},
      {"HEAD / HTTP/1.1\r\nHost: x\r\n\r\n", 200, false},
      {"GET /nothing HTTP/1.1\r\nHost: x\r\n\r\n", 404, true},
      {"POST / HTTP/1.1\r\nHost: x\r\nContent-Length: 0\r\n\r\n", 405, true},
      {"PUT / HTTP/1.1\r\nHost: x\r\nContent-Length: 0\r\n\r\n", 405, true},
      {"DELETE / HTTP/1.1\r\nHost: x\r\n\r\n", 405, true},
      {"OPTIONS / HTTP/1.1\r\nHost: x\r\n\r\n", 405, true},
      {"GET / HTTP/1.1\r\nHost: x\r\nContent-Length: 5\r\n\r\nhello", 413, true},
      {"GET / HTTP/1.1\r\nHost: x\r\nX-Big: " + std::string(20000, 'a') + "\r\n\r\n", 0, false},
      {"NONSENSE\r\n\r\n", 0, false},
  };
  for (const auto& c : cases) {
    auto a = http_test::Request(port, c.request);
    EXPECT_EQ(a.status, c.status) << c.request.substr(0, 40);
    if (c.status == 0) continue;
    EXPECT_EQ(!a.body.empty(), c.body) << c.request.substr(0, 40);
    if (c.status == 405) {
      EXPECT_NE(a.headers.find("Allow: GET, HEAD"), std::string::npos) << a.headers;
    }
    if (c.status == 200) {
      EXPECT_NE(a.headers.find("Cache-Control: no-store"), std::string::npos) << a.headers;
      EXPECT_NE(a.headers.find("Content-Security-Policy: default-src 'none'"), std::string::npos) << a.headers;
    }
  }
}

TEST(StatusServer, SlowAndVanishedClientsHoldOnlyTheirOwnConnection) {
  status::ServerLimits limits;
  limits.requestDeadline = 1s;
  limits.writeDeadline = 1s;
  std::atomic<int> calls{0};
  auto server = StartServer(limits, &calls);
  const int port = http_test::PortOf(server->Address());

  // A client that sends half a request and waits; one that asks for a large answer and never
  // reads it; one that asks and goes away at once. The slow one waits on its own side longer
  // than any deadline of the server.
  const auto slowSince = std::chrono::steady_clock::now();
  int slow = http_test::Connect(port, 30000);
  ASSERT_GE(slow, 0);
  ASSERT_TRUE(http_test::SendAll(slow, "GET / HTTP/1.1\r\nHo"));
  int stuck = http_test::Connect(port);
  ASSERT_GE(stuck, 0);
  int rcv = 4096;
  ::setsockopt(stuck, SOL_SOCKET, SO_RCVBUF, &rcv, sizeof rcv);
  ASSERT_TRUE(http_test::SendAll(stuck, "GET /big HTTP/1.1\r\nHost: x\r\n\r\n"));
  int gone = http_test::Connect(port);
  ASSERT_GE(gone, 0);
  ASSERT_TRUE(http_test::SendAll(gone, "GET /big HTTP/1.1\r\nHost: x\r\n\r\n"));
  ::close(gone);

  // Meanwhile others are served at once.
  for (int i = 0; i < 5; ++i) EXPECT_EQ(http_test::Get(port, "/", 2000).status, 200);

  // The slow request is dropped at its deadline (the server closes: recv sees the end), the
  // one set here, not the longer default.
  char buf[64];
  EXPECT_LE(::recv(slow, buf, sizeof buf, 0), 0);
  EXPECT_LT(std::chrono::steady_clock::now() - slowSince, status::ServerLimits{}.requestDeadline);
  ::close(slow);
  ::close(stuck);
  EXPECT_TRUE(calls >= 1);
  EXPECT_EQ(http_test::Get(port, "/", 2000).status, 200);
}

// Clients that send a request line and nothing more, as many as fifty: each holds one slot
// until its head deadline (long here, so that they all still hold theirs), and the page is
// still answered meanwhile.
TEST(StatusServer, HalfOpenConnectionsDoNotDenyThePage) {
  status::ServerLimits limits;
  limits.requestDeadline = 60s;
  auto server = StartServer(limits);
  const int port = http_test::PortOf(server->Address());
  std::vector<int> halfOpen;
  for (int i = 0; i < 50; ++i) {
    int fd = http_test::Connect(port);
    ASSERT_GE(fd, 0) << i;
    ASSERT_TRUE(http_test::SendAll(fd, "GET / HTTP/1.1\r\n"));
    halfOpen.push_back(fd);
  }
  for (int i = 0; i < 3; ++i) EXPECT_EQ(http_test::Get(port, "/", 20000).status, 200);
  // The half-open ones are still waiting (not closed to make room).
  char buf[8];
  for (int fd : halfOpen) {
    EXPECT_EQ(::recv(fd, buf, sizeof buf, MSG_DONTWAIT), -1);
    ::close(fd);
  }
}

// Over the cap, a new connection waits for a slot instead of being closed: it is answered once
// the slow clients holding every slot reach their head deadline.
TEST(StatusServer, ConnectionsOverTheCapWaitForASlot) {
  status::ServerLimits limits;
  limits.maxConnections = 3;
  limits.requestDeadline = 1s;
  auto server = StartServer(limits);
  const int port = http_test::PortOf(server->Address());
  std::vector<int> slow;
  for (int i = 0; i < 3; ++i) {
    slow.push_back(http_test::Connect(port));
    ASSERT_TRUE(http_test::SendAll(slow.back(), "GET / HTTP/1.1\r\n"));
  }
  EXPECT_EQ(http_test::Get(port, "/", 30000).status, 200) << "queued, then served";
  for (int fd : slow) ::close(fd);
}

TEST(StatusAddress, ParsesLoopbackAndRefusesNonsense) {
  struct Case {
    const char* text;
    bool ok;
    const char* host;
    int port;
    bool loopback;
  };
  const Case cases[] = {
      {"127.0.0.1:0", true, "127.0.0.1", 0, true},
      {"127.0.0.1:9100", true, "127.0.0.1", 9100, true},
      {"localhost:8080", true, "127.0.0.1", 8080, true},
      {"[::1]:9100", true, "::1", 9100, true},
      {"127.1.2.3:1", true, "127.1.2.3", 1, true},
      {"0.0.0.0:9100", true, "0.0.0.0", 9100, false},
      {"192.168.1.10:9100", true, "192.168.1.10", 9100, false},
      {"127.0.0.1", false, "", 0, false},
      {"127.0.0.1:", false, "", 0, false},
      {"127.0.0.1:65536", false, "", 0, false},
      {"127.0.0.1:-1", false, "", 0, false},
      {"127.0.0.1:80x", false, "", 0, false},
      {"example.com:80", false, "", 0, false},
      {":9100", false, "", 0, false},
  };
  for (const auto& c : cases) {
    auto [addr, err] = status::ParseListenAddress(c.text);
    EXPECT_EQ(!err, c.ok) << c.text << " " << err.Text();
    if (!c.ok) continue;
    EXPECT_EQ(addr.host, c.host) << c.text;
    EXPECT_EQ(addr.port, c.port) << c.text;
    EXPECT_EQ(addr.loopback, c.loopback) << c.text;
  }
}

}  // namespace
