// The registry's exposition text, read back by the strict reader; and the reader itself
// refusing each kind of fault, so that a pass over the live bot's /metrics means something.
#include <gtest/gtest.h>

#include <cmath>

#include "status/exposition.h"
#include "status/metrics.h"

namespace {

using status::MetricType;

// Builds a registry with a labelled counter, a computed gauge, special float values and an empty
// family, renders it, and checks that the strict reader gets back each value and label exactly.
TEST(Exposition, RegistryTextReadsBackWithEscapesAndSpecialValues) {
  status::Registry r;
  status::LabelledCounter byCode({"code"});
  // Two adds on the same label value build up one series, so the reader must see a single line
  // with 2, not two lines.
  byCode.Add({"-2010"});
  byCode.Add({"-2010"});
  // A quote, a backslash and a newline in one label value cover every escape that label values
  // need.
  byCode.Add({"quote\" back\\slash\nline"});
  r.Add({"demo_refused_total", "Refused, by code.\nSecond line with a \\ backslash.", MetricType::kCounter,
         [&](std::vector<status::Sample>& out) { byCode.Collect(out); }});
  // In doubles, 0.1 + 0.2 is not 0.3, so the exact check below passes only if enough digits are
  // written for the value to read back unchanged.
  r.AddValue("demo_ratio", "A gauge.", MetricType::kGauge, [] { return 0.1 + 0.2; });
  // NaN, both infinities and a very large value check how the registry spells them and that the
  // reader accepts those spellings.
  r.Add({"demo_special", "Special values.", MetricType::kGauge, [](std::vector<status::Sample>& out) {
           out.push_back({{{"v", "nan"}}, std::nan("")});
           out.push_back({{{"v", "inf"}}, INFINITY});
           out.push_back({{{"v", "-inf"}}, -INFINITY});
           out.push_back({{{"v", "big"}}, 1e300});
         }});
  // A family whose collector adds nothing must still be declared with its type, though no sample
  // line follows.
  r.Add({"demo_empty_total", "No samples yet.", MetricType::kCounter, [](std::vector<status::Sample>&) {}});

  const std::string text = r.Exposition();
  exposition::Text parsed;
  // Parse returns an empty string on success and a message otherwise; the text is printed on
  // failure.
  ASSERT_EQ(exposition::Parse(text, parsed), "") << text;
  EXPECT_EQ(parsed.Value("demo_refused_total", {{"code", "-2010"}}), 2);
  EXPECT_EQ(parsed.Value("demo_refused_total", {{"code", "quote\" back\\slash\nline"}}), 1);
  EXPECT_EQ(parsed.Value("demo_ratio"), 0.1 + 0.2);  // shortest text that reads back exactly
  // NaN never compares equal to itself, hence isnan.
  EXPECT_TRUE(std::isnan(parsed.Value("demo_special", {{"v", "nan"}})));
  EXPECT_EQ(parsed.Value("demo_special", {{"v", "inf"}}), INFINITY);
  EXPECT_EQ(parsed.Value("demo_special", {{"v", "-inf"}}), -INFINITY);
  EXPECT_EQ(parsed.Value("demo_special", {{"v", "big"}}), 1e300);
  EXPECT_EQ(parsed.families.at("demo_empty_total").type, "counter");
  EXPECT_NE(text.find("# HELP demo_refused_total Refused, by code.\\nSecond line with a \\\\ backslash.\n"),
            std::string::npos)
      << text;
}

TEST(Exposition, StrictReaderRefusesEachFault) {
  // Each fault below stands alone or adds one bad line to this valid text, so a refusal can only
  // come from that fault.
  const std::string ok = "# HELP a_total Help.\n# TYPE a_total counter\na_total{x=\"1\"} 1\n";
  exposition::Text t;
  ASSERT_EQ(exposition::Parse(ok, t), "");
  struct Case {
    const char* what;
    std::string text;
  };
  const Case cases[] = {
      {"no newline at the end", "# HELP a_total Help.\n# TYPE a_total counter\na_total 1"},
      {"sample without a family", "b 1\n"},
      {"sample of another family", ok + "b_total 1\n"},
      {"duplicate series", ok + "a_total{x=\"1\"} 2\n"},
      {"invalid metric name", "# HELP 1a Help.\n# TYPE 1a gauge\n1a 1\n"},
      {"invalid label name", "# HELP a Help.\n# TYPE a gauge\na{1x=\"1\"} 1\n"},
      {"reserved label name", "# HELP a Help.\n# TYPE a gauge\na{__x=\"1\"} 1\n"},
      {"bad escape", "# HELP a Help.\n# TYPE a gauge\na{x=\"\\t\"} 1\n"},
      {"unquoted label", "# HELP a Help.\n# TYPE a gauge\na{x=1} 1\n"},
      {"bad value", "# HELP a Help.\n# TYPE a gauge\na 1,5\n"},
      {"counter without _total", "# HELP a Help.\n# TYPE a counter\na 1\n"},
      {"type twice", "# HELP a Help.\n# TYPE a gauge\n# TYPE a gauge\na 1\n"},
      {"family declared again", ok + "# HELP a_total Again.\n"},
      {"no help", "# TYPE a gauge\na 1\n"},
      {"empty line", "# HELP a Help.\n# TYPE a gauge\n\na 1\n"},
      {"stray comment", "# hello\n"},
      {"bad escape in help", "# HELP a Help \\t.\n# TYPE a gauge\na 1\n"},
  };
  // Only that some message comes back is checked, not its wording; c.what names any case that was
  // wrongly accepted.
  for (const auto& c : cases) {
    exposition::Text parsed;
    EXPECT_NE(exposition::Parse(c.text, parsed), "") << c.what;
  }
}

}  // namespace
