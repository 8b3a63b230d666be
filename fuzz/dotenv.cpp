// .env text: parses or fails with "line N: <problem>", never echoing the line.
#include <string>

#include "check.h"
#include "dotenv/dotenv.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  auto [entries, err] = dotenv::Parse(fuzz::Text(data, size));
  if (err) {
    FUZZ_CHECK(entries.empty());
    FUZZ_CHECK(err.Text().rfind("line ", 0) == 0);
    return 0;
  }
  for (const auto& [key, value] : entries) {
    FUZZ_CHECK(!key.empty());
    FUZZ_CHECK(key.find_first_of("=: \t\n\r#") == std::string::npos);
  }
  return 0;
}
