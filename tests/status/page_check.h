#pragma once
// The status page of a running bot in headless Chromium, at a phone's width (412 px) and a
// desktop's: the mode's own section shown (the others hidden), the expected texts in their
// tables, no fetch failure, every time labelled UTC, no secret anywhere on the page, and on
// both widths no sideways scrolling, with the profit and the streams' state in the first
// screen.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "status/cdp.h"

namespace page_check {

using namespace std::chrono_literals;

struct Expect {
  std::string mode;  // triangle, grid or normal
  // (element id, text its textContent must hold), waited for.
  std::vector<std::pair<std::string, std::string>> texts;
  // Texts that must appear nowhere on the page (secrets).
  std::vector<std::string> never;
};

// Returns false (and why) when Chromium is not there or cannot run here; the caller skips.
inline bool Check(int port, const std::string& dir, const Expect& want, std::string* why) {
  const std::string chromium = cdp::Chromium();
  if (chromium.empty()) {
    *why = "Chromium is not installed (scripts/install-deps --test installs it)";
    return false;
  }
  const std::string url = "http://127.0.0.1:" + std::to_string(port) + "/";
  for (const auto& [width, height] : {std::pair{412, 915}, std::pair{1280, 900}}) {
    SCOPED_TRACE(want.mode + " at " + std::to_string(width) + " px");
    const std::string where = dir + "/chromium-" + want.mode + "-" + std::to_string(width);
    std::filesystem::create_directories(where);
    auto page = cdp::Page::Open(chromium, url, width, height, where, why);
    if (!page) return false;
    auto byId = [](const std::string& id) { return "document.getElementById('" + id + "')"; };
    EXPECT_TRUE(page->WaitTrue(byId("profit") + ".textContent !== '-' && " + byId("updated") + ".textContent !== ''",
                               e2e::Deadline(60s)))
        << page->Eval("document.body.innerText");
    for (const auto& [id, text] : want.texts) {
      EXPECT_TRUE(page->WaitTrue(byId(id) + ".textContent.includes(" + cdp::Page::Quote(text) + ")", e2e::Deadline(30s)))
          << id << " lacks \"" << text << "\": " << page->Eval(byId(id) + ".textContent");
    }
    EXPECT_EQ(page->Eval(byId("err") + ".textContent"), "") << "a fetch failed";
    EXPECT_EQ(page->Eval(byId("updated") + ".textContent.endsWith(' UTC.')"), "true") << page->Eval(byId("updated") + ".textContent");
    // The mode's section and no other.
    for (const std::string kind : {"executions", "positions"}) {
      const bool shown = (kind == "executions") == (want.mode == "triangle");
      EXPECT_EQ(page->Eval("document.querySelector('section[data-kind=\"" + kind + "\"]').hidden"),
                shown ? "false" : "true")
          << kind;
    }
    for (const auto& secret : want.never)
      EXPECT_EQ(page->Eval("document.documentElement.outerHTML.includes(" + cdp::Page::Quote(secret) + ")"), "false")
          << secret;
    // No sideways scrolling; the profit and the streams' state in the first screen.
    EXPECT_EQ(page->Eval("document.documentElement.scrollWidth <= window.innerWidth"), "true")
        << page->Eval("document.documentElement.scrollWidth + ' > ' + window.innerWidth");
    for (const char* card : {"profit-card", "streams-card"}) {
      EXPECT_EQ(page->Eval("(() => { const r = " + byId(card) + ".getBoundingClientRect(); return r.left >= 0 && "
                           "r.right <= window.innerWidth && r.bottom <= window.innerHeight; })()"),
                "true")
          << card << " " << page->Eval("JSON.stringify(" + byId(card) + ".getBoundingClientRect())");
    }
    // Kept for a person to look at when asked (VELMORA_KEEP_SCREENSHOT=<directory>).
    const std::string png = page->Screenshot();
    EXPECT_EQ(png.substr(1, 3), "PNG");
    if (const char* keep = std::getenv("VELMORA_KEEP_SCREENSHOT"))
      e2e::WriteFile(std::string(keep) + "/status-" + want.mode + "-" + std::to_string(width) + ".png", png);
  }
  return true;
}

}  // namespace page_check
