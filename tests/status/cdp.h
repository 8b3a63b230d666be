#pragma once
// Headless Chromium driven over its DevTools protocol, for the status page's tests: the page
// opened at a given window size, scripts evaluated in it (layout, text), and a screenshot.
//
//   auto page = cdp::Page::Open(chromium, "http://127.0.0.1:PORT/", 412, 915, dir, &why);
//   if (!page) GTEST_SKIP() << why;           // Chromium cannot run here
//   page->WaitTrue("document.getElementById('profit').textContent !== '-'", deadline);
//   std::string text = page->Eval("document.title");   // a string value, unquoted
//
// The browser runs with a profile of its own in dir and remote debugging on a free loopback
// port (read from DevToolsActivePort); one WebSocket to the page's target, used from the
// test's thread only. Destroying the Page ends the browser (SIGTERM, then SIGKILL).
#include <openssl/evp.h>
#include <signal.h>
#include <simdjson.h>

#include <boost/asio/connect.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/websocket.hpp>
#include <memory>
#include <string>

#include "status/http.h"
#include "support/harness.h"

namespace cdp {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace websocket = beast::websocket;

// The Chromium of this machine, or "" when none is installed.
inline std::string Chromium() {
  for (const char* p : {"/usr/bin/chromium", "/usr/bin/chromium-browser"})
    if (::access(p, X_OK) == 0) return p;
  return "";
}

class Page {
 public:
  // nullptr (and why) when the browser cannot start here or its page cannot be reached.
  static std::unique_ptr<Page> Open(const std::string& chromium, const std::string& url, int width, int height,
                                    const std::string& dir, std::string* why) {
    std::unique_ptr<Page> p(new Page);
    const std::string profile = dir + "/profile";
    p->browser_ = std::make_unique<e2e::Process>(
        chromium,
        std::vector<std::string>{"--headless", "--no-sandbox", "--disable-gpu", "--disable-quic", "--no-first-run",
                                 "--disable-background-networking", "--disable-component-update", "--disable-sync",
                                 "--hide-scrollbars", "--remote-debugging-port=0", "--user-data-dir=" + profile,
                                 "--window-size=" + std::to_string(width) + "," + std::to_string(height), url},
        dir, std::map<std::string, std::string>{}, dir + "/chromium.out", dir + "/chromium.err");
    // The debugging port, once the browser has written it.
    std::string active;
    const bool written = e2e::WaitUntil(
        [&] {
          active = e2e::ReadFile(profile + "/DevToolsActivePort");
          return active.find('\n') != std::string::npos || !p->browser_->Running();
        },
        e2e::Deadline(std::chrono::seconds(60)));
    if (!written || active.find('\n') == std::string::npos) {
      *why = "Chromium did not start: " + e2e::ReadFile(dir + "/chromium.err").substr(0, 2000);
      return nullptr;
    }
    const int port = std::atoi(active.c_str());
    std::string target;
    e2e::WaitUntil([&] { return !(target = pageTarget(port)).empty(); }, e2e::Deadline(std::chrono::seconds(30)));
    if (target.empty()) {
      *why = "no page target in /json/list";
      return nullptr;
    }
    try {
      asio::ip::tcp::resolver resolver(p->ioc_);
      asio::connect(p->ws_.next_layer(), resolver.resolve("127.0.0.1", std::to_string(port)));
      p->ws_.handshake("127.0.0.1:" + std::to_string(port), target);
    } catch (const std::exception& e) {
      *why = std::string("DevTools connection: ") + e.what();
      return nullptr;
    }
    return p;
  }

  ~Page() {
    beast::error_code ec;
    ws_.next_layer().close(ec);
    if (browser_) {
      browser_->Signal(SIGTERM);
      browser_->Wait(e2e::Deadline(std::chrono::seconds(20)));
    }
  }

  // The value of expression (returnByValue; a promise is awaited): a string as it is, anything
  // else as JSON text; "<error: ...>" when it threw or the protocol failed.
  std::string Eval(const std::string& expression) {
    std::string params = R"({"expression":)" + Quote(expression) + R"(,"returnByValue":true,"awaitPromise":true})";
    simdjson::dom::element result;
    if (!call("Runtime.evaluate", params, result)) return "<error: " + last_ + ">";
    simdjson::dom::element value;
    if (result["exceptionDetails"].get(value) == simdjson::SUCCESS) return "<error: " + simdjson::to_string(value) + ">";
    if (result["result"]["value"].get(value) != simdjson::SUCCESS) return "undefined";
    std::string_view s;
    if (value.get_string().get(s) == simdjson::SUCCESS) return std::string(s);
    return std::string(simdjson::to_string(value));
  }

  // Polls expression until it is true (or the deadline).
  bool WaitTrue(const std::string& expression, e2e::Clock::time_point deadline) {
    return e2e::WaitUntil([&] { return Eval(expression) == "true"; }, deadline);
  }

  // The page as PNG bytes ("" when it fails).
  std::string Screenshot() {
    simdjson::dom::element result;
    if (!call("Page.captureScreenshot", R"({"format":"png"})", result)) return "";
    std::string_view data;
    if (result["data"].get_string().get(data) != simdjson::SUCCESS) return "";
    std::string out(3 * data.size() / 4 + 3, '\0');
    const int n = EVP_DecodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                                  reinterpret_cast<const unsigned char*>(data.data()), static_cast<int>(data.size()));
    if (n < 0) return "";
    size_t size = static_cast<size_t>(n);
    for (size_t i = data.size(); i > 0 && data[i - 1] == '='; --i) --size;  // the padding decoded as zeros
    out.resize(size);
    return out;
  }

  // text as a JSON (and JavaScript) string literal.
  static std::string Quote(const std::string& text) {
    std::string out = "\"";
    for (char c : text) {
      if (c == '"' || c == '\\') out.push_back('\\');
      if (c == '\n') {
        out += "\\n";
        continue;
      }
      out.push_back(c);
    }
    return out + "\"";
  }

 private:
  Page() : ws_(ioc_) {}

  // The WebSocket path of the first page target ("" when none yet).
  static std::string pageTarget(int port) {
    const http_test::Answer a = http_test::Get(port, "/json/list");
    if (a.status != 200) return "";
    simdjson::dom::parser parser;
    simdjson::dom::array targets;
    if (parser.parse(a.body).get(targets) != simdjson::SUCCESS) return "";
    for (auto t : targets) {
      std::string_view type, ws;
      if (t["type"].get(type) || type != "page" || t["webSocketDebuggerUrl"].get(ws)) continue;
      const size_t path = ws.find("/devtools/");
      if (path != std::string_view::npos) return std::string(ws.substr(path));
    }
    return "";
  }

  // Sends one command and reads messages until its answer; result is its "result".
  bool call(const std::string& method, const std::string& params, simdjson::dom::element& result) {
    const int id = ++lastId_;
    try {
      ws_.write(asio::buffer(R"({"id":)" + std::to_string(id) + R"(,"method":")" + method + R"(","params":)" + params +
                             "}"));
      for (;;) {
        beast::flat_buffer buffer;
        ws_.read(buffer);
        answer_ = beast::buffers_to_string(buffer.data());
        simdjson::dom::element doc;
        if (parser_.parse(answer_).get(doc) != simdjson::SUCCESS) continue;
        int64_t got = 0;
        if (doc["id"].get(got) != simdjson::SUCCESS || got != id) continue;  // an event
        if (doc["result"].get(result) != simdjson::SUCCESS) {
          last_ = answer_.substr(0, 500);
          return false;
        }
        return true;
      }
    } catch (const std::exception& e) {
      last_ = e.what();
      return false;
    }
  }

  std::unique_ptr<e2e::Process> browser_;
  asio::io_context ioc_;
  websocket::stream<asio::ip::tcp::socket> ws_;
  simdjson::dom::parser parser_;
  std::string answer_;
  std::string last_;
  int lastId_ = 0;
};

}  // namespace cdp
