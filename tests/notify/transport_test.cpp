// Delivery over the network: a POST of the body to a local receiver, the receiver's answer,
// a receiver that never answers (the deadline, and an abort from another thread), HTTPS
// verified against the trust store (SSL_CERT_FILE), and error texts that never show the
// address's path (which may hold a token).
#include <gtest/gtest.h>

#include <cstdlib>
#include <future>

#include "notify/transport.h"
#include "support/harness.h"
#include "support/receiver.h"

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

std::unique_ptr<notify::HttpTransport> Transport(const std::string& url) {
  auto [t, err] = notify::HttpTransport::New(url);
  EXPECT_FALSE(err) << err.Text();
  return std::move(t);
}

TEST(Transport, PostsTheBodyAsJSON) {
  receiver::Receiver r;
  auto t = Transport(r.Url("/hook/TOKEN123?x=1"));
  const auto result = t->Post(R"({"text":"hello"})", Clock::now() + 30s);
  EXPECT_EQ(result.status, 200);
  EXPECT_FALSE(result.err) << result.err.Text();
  const auto requests = r.Requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].method, "POST");
  EXPECT_EQ(requests[0].target, "/hook/TOKEN123?x=1");
  EXPECT_EQ(requests[0].body, R"({"text":"hello"})");
  EXPECT_NE(requests[0].headers.find("Content-Type: application/json"), std::string::npos) << requests[0].headers;
  EXPECT_NE(requests[0].headers.find("Host: 127.0.0.1:" + std::to_string(r.Port())), std::string::npos);
}

TEST(Transport, TheAnswerDecidesWhetherToTryAgain) {
  const std::pair<int, bool> cases[] = {{503, true}, {500, true}, {429, true}, {404, false}, {400, false}};
  for (const auto& [status, retry] : cases) {
    receiver::Receiver r(status);
    auto t = Transport(r.Url("/hook/TOKEN123"));
    const auto result = t->Post("{}", Clock::now() + 30s);
    EXPECT_EQ(result.status, status);
    ASSERT_TRUE(result.err) << status;
    EXPECT_EQ(result.Retryable(), retry) << status;
    EXPECT_EQ(result.err.Text().find("TOKEN123"), std::string::npos) << result.err.Text();
  }
}

TEST(Transport, AReceiverThatNeverAnswersMeetsTheDeadlineOrAnAbort) {
  receiver::Receiver r(0);
  auto t = Transport(r.Url("/hook/TOKEN123"));
  auto result = t->Post("{}", Clock::now() + 300ms);
  EXPECT_EQ(result.status, 0);
  ASSERT_TRUE(result.err);
  EXPECT_TRUE(result.Retryable());
  EXPECT_EQ(result.err.Text().find("TOKEN123"), std::string::npos) << result.err.Text();

  // An abort from another thread ends a POST whose own deadline is far away, and every later one.
  auto posting = std::async(std::launch::async, [&] { return t->Post("{}", Clock::now() + 10min); });
  ASSERT_TRUE(e2e::WaitUntil([&] { return r.Connections() >= 2; }, e2e::Deadline(30s)));
  t->Abort();
  ASSERT_EQ(posting.wait_for(60s), std::future_status::ready);
  EXPECT_TRUE(posting.get().err);
  EXPECT_TRUE(t->Post("{}", Clock::now() + 10min).err);
  EXPECT_EQ(r.Connections(), 2);
}

TEST(Transport, NothingListeningIsAnError) {
  int port = 0;
  {
    receiver::Receiver gone;
    port = gone.Port();
  }
  auto t = Transport("http://127.0.0.1:" + std::to_string(port) + "/hook/TOKEN123");
  const auto result = t->Post("{}", Clock::now() + 30s);
  EXPECT_EQ(result.status, 0);
  EXPECT_NE(result.err.Text().find("connect"), std::string::npos) << result.err.Text();
}

// The local exchange serves TLS with a certificate made here; the transport trusts it only
// through SSL_CERT_FILE, and refuses one that does not name the host.
class HttpsTransport : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const auto& [name, alt] : {std::pair<std::string, std::string>{"localhost", "DNS:localhost,IP:127.0.0.1"},
                                    {"other", "DNS:other.example"}}) {
      const std::string cmd = "openssl req -x509 -newkey rsa:2048 -nodes -days 1 -subj /CN=" + name +
                              " -addext subjectAltName=" + alt + " -keyout '" + (dir_ / (name + ".key")) + "' -out '" +
                              (dir_ / (name + ".pem")) + "' >/dev/null 2>&1";
      ASSERT_EQ(std::system(cmd.c_str()), 0) << cmd;
    }
    if (const char* old = std::getenv("SSL_CERT_FILE")) old_ = old;
  }
  void TearDown() override {
    if (old_.empty())
      ::unsetenv("SSL_CERT_FILE");
    else
      ::setenv("SSL_CERT_FILE", old_.c_str(), 1);
  }
  std::unique_ptr<e2e::LocalExchange> Serve(const std::string& cert) {
    return std::make_unique<e2e::LocalExchange>(std::vector<std::string>{
        "--cert", dir_ / (cert + ".pem"), "--key", dir_ / (cert + ".key"), "--exchange-info",
        e2e::DataFile("exchangeinfo.json"), "--book-ticker", e2e::DataFile("bookticker.json")});
  }
  e2e::TempDir dir_;
  std::string old_;
};

TEST_F(HttpsTransport, VerifiesThePeerAgainstTheTrustStore) {
  auto trusted = Serve("localhost");
  const std::string port = trusted->url().substr(trusted->url().rfind(':'));
  ::setenv("SSL_CERT_FILE", (dir_ / "localhost.pem").c_str(), 1);
  auto result = Transport("https://localhost" + port + "/api/v3/ping?TOKEN123")->Post("{}", Clock::now() + 30s);
  EXPECT_GT(result.status, 0) << "an answer over a verified connection: " << result.err.Text();

  // Trusting another certificate only: the handshake fails, nothing is sent.
  ::setenv("SSL_CERT_FILE", (dir_ / "other.pem").c_str(), 1);
  result = Transport("https://localhost" + port + "/api/v3/ping?TOKEN123")->Post("{}", Clock::now() + 30s);
  EXPECT_EQ(result.status, 0);
  EXPECT_NE(result.err.Text().find("TLS handshake"), std::string::npos) << result.err.Text();
  EXPECT_EQ(result.err.Text().find("TOKEN123"), std::string::npos) << result.err.Text();

  // A certificate for another name, trusted: the host name check refuses it.
  auto other = Serve("other");
  const std::string otherPort = other->url().substr(other->url().rfind(':'));
  result = Transport("https://localhost" + otherPort + "/api/v3/ping")->Post("{}", Clock::now() + 30s);
  EXPECT_EQ(result.status, 0);
  EXPECT_NE(result.err.Text().find("TLS handshake"), std::string::npos) << result.err.Text();
}

}  // namespace
