// The client over HTTPS and secure WebSocket, against the local exchange serving a
// certificate made for the test and trusted only through SSL_CERT_FILE.
#include <gtest/gtest.h>

#include <cstdlib>
#include <thread>

#include "client/client.h"
#include "client/stream.h"
#include "stand_ins.h"
#include "support/harness.h"

namespace {

using namespace std::chrono_literals;

const std::string kKey = "tls-key-0123";
const std::string kSecret = "tls-secret-4567";

// A self-signed certificate for the given subjectAltName, written into dir.
void MakeCertificate(const e2e::TempDir& dir, const std::string& name, const std::string& altNames) {
  std::string cmd = "openssl req -x509 -newkey rsa:2048 -nodes -days 1 -subj /CN=" + name + " -addext subjectAltName=" +
                    altNames + " -keyout '" + (dir / (name + ".key")) + "' -out '" + (dir / (name + ".pem")) +
                    "' >/dev/null 2>&1";
  ASSERT_EQ(std::system(cmd.c_str()), 0) << cmd;
}

// SSL_CERT_FILE for the duration of a scope.
class TrustOnly {
 public:
  explicit TrustOnly(const std::string& file) {
    if (const char* old = std::getenv("SSL_CERT_FILE")) old_ = old;
    ::setenv("SSL_CERT_FILE", file.c_str(), 1);
  }
  ~TrustOnly() {
    if (old_.empty()) ::unsetenv("SSL_CERT_FILE");
    else ::setenv("SSL_CERT_FILE", old_.c_str(), 1);
  }

 private:
  std::string old_;
};

std::string WithHost(const std::string& url, const std::string& host) {
  return url.substr(0, url.find("://") + 3) + host + url.substr(url.rfind(':'));
}

class Tls : public ::testing::Test {
 protected:
  void SetUp() override {
    MakeCertificate(dir_, "localhost", "DNS:localhost,IP:127.0.0.1");
    MakeCertificate(dir_, "other", "DNS:other.example");
  }
  std::unique_ptr<e2e::LocalExchange> Start(const std::string& cert) {
    return std::make_unique<e2e::LocalExchange>(std::vector<std::string>{
        "--serve-zero-prices", "--cert", dir_ / (cert + ".pem"), "--key", dir_ / (cert + ".key"), "--api-key", kKey,
        "--api-secret", kSecret,
        "--exchange-info", e2e::DataFile("exchangeinfo.json"), "--book-ticker", e2e::DataFile("bookticker.json")});
  }
  e2e::TempDir dir_;
};

TEST_F(Tls, TrustedCertificateCarriesRestAndStreams) {
  auto lx = Start("localhost");
  ASSERT_EQ(lx->url().rfind("https://", 0), 0u) << lx->url();
  TrustOnly trust(dir_ / "localhost.pem");

  client::Client c(kKey, kSecret, WithHost(lx->url(), "localhost"));
  auto [info, err] = c.GetExchangeInfo();
  ASSERT_FALSE(err) << err.Text();
  EXPECT_EQ(info.Symbols.size(), 2292u);
  auto account = c.GetAccount();
  EXPECT_FALSE(account.err) << account.err.Text();
  // The order connection opened ahead stays usable although the server's session tickets
  // (TLS 1.3) wait unread on it: an order is written at once on it, on the first connection,
  // and its answer read on another thread; then one the usual way, on the same connection.
  c.StartOrderConnection();
  ASSERT_TRUE(standin::WaitFor([&] { return c.OrderConnectionsOpened() == 1; }, std::chrono::seconds(10)));
  std::this_thread::sleep_for(std::chrono::milliseconds(300));  // the tickets have come
  client::OrderReply ahead;
  ASSERT_TRUE(standin::WaitFor(
      [&] {
        // Not tried only while the watch looks at the connection.
        client::PendingOrder p = c.TrySendOrder("BTCUSDC", "BUY", "0.001", "vm1-1");
        if (!p.Tried()) return false;
        std::thread([&] { ahead = p.Receive(); }).join();
        return true;
      },
      std::chrono::seconds(10)));
  EXPECT_FALSE(ahead.err) << ahead.err.Text();
  EXPECT_EQ(ahead.value.ClientOrderID, "vm1-1");
  auto usual = c.CreateMarketOrder("BTCUSDC", "BUY", "0.001", "vm1-2");
  EXPECT_FALSE(usual.err) << usual.err.Text();
  EXPECT_EQ(usual.value.ExecutedQty(), ahead.value.ExecutedQty());
  EXPECT_EQ(c.OrderConnectionsOpened(), 1);

  std::vector<std::string> errors;
  auto [stream, serr] = client::OpenCombinedBookTickerStream(
      WithHost(lx->ws_url(), "localhost") + "/stream?streams=", {"BTCUSDC", "ETHBTC"},
      [](const client::BookTickerEvent&) {}, [&](const utils::Error& e) { errors.push_back(e.Text()); });
  ASSERT_FALSE(serr) << serr.Text();
  stream->Stop();
  stream->WaitDone();
  EXPECT_TRUE(errors.empty());
}

TEST_F(Tls, UntrustedOrMisnamedCertificatesAreRefused) {
  {
    // Not in the trust store at all.
    auto lx = Start("localhost");
    TrustOnly trust(dir_ / "other.pem");
    auto [info, err] = client::Client(kKey, kSecret, WithHost(lx->url(), "localhost")).GetExchangeInfo();
    ASSERT_TRUE(err);
    EXPECT_NE(err.Text().find("certificate"), std::string::npos) << err.Text();
    auto [stream, serr] = client::OpenBookTickerStream(WithHost(lx->ws_url(), "localhost") + "/ws", "BTCUSDC",
                                                       nullptr, nullptr);
    EXPECT_TRUE(serr);
  }
  {
    // Trusted, but made out to another host name.
    auto lx = Start("other");
    TrustOnly trust(dir_ / "other.pem");
    auto [info, err] = client::Client(kKey, kSecret, WithHost(lx->url(), "localhost")).GetExchangeInfo();
    ASSERT_TRUE(err);
    EXPECT_EQ(err.Text().find(kSecret), std::string::npos);
  }
}

}  // namespace
