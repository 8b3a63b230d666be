// The recording's frames files: written by the recorder's writer, read by the replay's reader.
#include <gtest/gtest.h>

#include <filesystem>
#include <utility>
#include <vector>

#include "frame_writer.h"
#include "recorder.h"
#include "recording.h"
#include "support/harness.h"

namespace {

namespace fs = std::filesystem;

std::vector<std::pair<int64_t, std::string>> readAll(const std::string& path, uint64_t* damaged = nullptr,
                                                     bool allowDamaged = false, std::string* err = nullptr) {
  auto [files, findErr] = replay::FindRecording(path);
  EXPECT_FALSE(findErr) << findErr.Text();
  replay::RecordingReader reader(files.frames, allowDamaged);
  std::vector<std::pair<int64_t, std::string>> out;
  replay::Frame f;
  while (reader.Next(f)) out.emplace_back(f.recvNs, f.text);
  if (err) {
    *err = reader.Err().Text();
  } else {
    EXPECT_FALSE(reader.Err()) << reader.Err().Text();
  }
  if (damaged) *damaged = reader.Damaged();
  return out;
}

TEST(Frames, WrittenRotatedAndReadBackExactlyPlainAndCompressed) {
  const std::vector<std::string> frames = {
      R"({"stream":"btcusdc@bookTicker","data":{"u":1,"s":"BTCUSDC","b":"1","B":"2","a":"3","A":"4"}})",
      "quote \" backslash \\ newline \n tab \t escape \x1b end",
      std::string("nul \0 byte", 10),
      "last",
  };
  for (bool gzip : {false, true}) {
    e2e::TempDir dir;
    {
      record::FrameWriter w({dir.path(), 150, gzip});
      EXPECT_FALSE(w.Write(300, frames[0]));
      EXPECT_FALSE(w.Write(100, frames[1]));  // earlier than the last: raised to it
      EXPECT_FALSE(w.Write(400, frames[2]));
      EXPECT_FALSE(w.Write(500, frames[3]));
      EXPECT_FALSE(w.Close());
      EXPECT_EQ(w.Frames(), 4u);
      EXPECT_GE(w.Files(), 2) << "rotated by size";
      EXPECT_TRUE(w.Write(600, "after close"));
    }
    const std::string ext = gzip ? ".jsonl.gz" : ".jsonl";
    EXPECT_TRUE(fs::exists(dir / ("frames-000001" + ext)));
    EXPECT_TRUE(fs::exists(dir / ("frames-000002" + ext)));
    if (!gzip) {
      for (const auto& e : fs::directory_iterator(dir.path())) EXPECT_EQ(e2e::ReadFile(e.path()).back(), '\n');
      EXPECT_EQ(e2e::ReadFile(dir / "frames-000001.jsonl").substr(0, 33), R"({"recv_ns":300,"frame":"{\"stream)");
    }
    auto got = readAll(dir.path());
    ASSERT_EQ(got.size(), 4u) << gzip;
    EXPECT_EQ(got[0], std::make_pair(int64_t{300}, frames[0]));
    EXPECT_EQ(got[1], std::make_pair(int64_t{300}, frames[1]));
    EXPECT_EQ(got[2], std::make_pair(int64_t{400}, frames[2]));
    EXPECT_EQ(got[3], std::make_pair(int64_t{500}, frames[3]));
  }
}

TEST(Frames, ExistingFramesAreNeverOverwritten) {
  e2e::TempDir dir;
  e2e::WriteFile(dir / "frames-000001.jsonl", "{\"recv_ns\":1,\"frame\":\"kept\"}\n");
  record::FrameWriter w({dir.path()});
  EXPECT_TRUE(w.Write(2, "new"));
  EXPECT_EQ(e2e::ReadFile(dir / "frames-000001.jsonl"), "{\"recv_ns\":1,\"frame\":\"kept\"}\n");
}

// Each file keeps the form of its first line: the recorder's, receive times and a tab (a column
// header first is skipped), or bare frames 10 ms apart. A line not of the form is damage.
TEST(Frames, ReaderTakesEachFormAndStopsAtDamageUnlessAllowed) {
  const std::string a = R"({"stream":"a@bookTicker","data":{"s":"A"}})", b = R"({"u":1,"s":"B"})";
  struct Case {
    const char* name;
    std::string text;
    std::vector<std::pair<int64_t, std::string>> want;  // read whole
    uint64_t damaged = 0;                               // and damaged lines, read with them allowed
    std::string error;                                  // where reading stops when they are not
  } cases[] = {
      {"recorder", "{\"recv_ns\":1,\"frame\":\"a\"}\n\n{\"recv_ns\":2,\"frame\":\"not json is kept\"}\n",
       {{1, "a"}, {2, "not json is kept"}}, 0, ""},
      {"recorder, damaged",
       "{\"recv_ns\":1,\"frame\":\"a\"}\nnot json\n{\"frame\":\"no time\"}\n{\"recv_ns\":2,\"frame\":\"b\"}\n"
       "{\"recv_ns\":3,\"fra",  // cut by a killed writer
       {{1, "a"}, {2, "b"}}, 3, ":2: not a recorder line"},
      {"tsv with header", "recv_epoch_s\tframe\n1617647603.424945\t" + a + "\n1617647604\t" + b + "\n",
       {{1617647603'424'945'000, a}, {1617647604'000'000'000, b}}, 0, ""},
      {"tsv, damaged", "1.5\t" + a + "\n2.5\t{\"cut\":\n3.5 " + b + "\n4.5\t" + b + "\n",
       {{1'500'000'000, a}, {4'500'000'000, b}}, 2, ":2: not a receive time, a tab and a whole JSON frame"},
      {"bare", a + "\n" + b + "\n" + a + "\n", {{0, a}, {10'000'000, b}, {20'000'000, a}}, 0, ""},
      {"bare, damaged", a + "\n{\"stream\":\"a@bookTicker\",\"data\":{\"s\"\n" + b + "\n", {{0, a}, {10'000'000, b}}, 1,
       ":2: not a whole JSON frame"},
  };
  for (const auto& c : cases) {
    e2e::TempDir dir;
    const std::string path = dir / "one.jsonl";
    e2e::WriteFile(path, c.text);
    uint64_t damaged = 0;
    std::string err;
    EXPECT_EQ(readAll(path, &damaged, true, &err), c.want) << c.name;
    EXPECT_EQ(damaged, c.damaged) << c.name;
    EXPECT_EQ(err, "") << c.name;
    auto strict = readAll(path, &damaged, false, &err);
    if (c.damaged == 0) {
      EXPECT_EQ(strict, c.want) << c.name;
      EXPECT_EQ(err, "") << c.name;
    } else {
      EXPECT_EQ(strict, (std::vector<std::pair<int64_t, std::string>>{c.want.front()})) << c.name;
      EXPECT_EQ(err.substr(0, path.size()), path) << c.name;
      EXPECT_EQ(err.substr(path.size(), c.error.size()), c.error) << c.name << ": " << err;
    }
  }
}

TEST(Frames, ReceiveTimesInSecondsAreReadExactly) {
  struct Case {
    const char* text;
    bool ok;
    int64_t ns;
  } cases[] = {
      {"1617647603.424945", true, 1617647603'424'945'000}, {"0", true, 0}, {"1.123456789", true, 1'123'456'789},
      {"1.1234567899", true, 1'123'456'789},  // below a nanosecond: cut
      {"", false, 0}, {"1.", false, 0}, {".5", false, 0}, {"-1", false, 0}, {"1e9", false, 0},
      {"recv_epoch_s", false, 0}, {"99999999999999999999", false, 0},
  };
  for (const auto& c : cases) {
    int64_t ns = 0;
    EXPECT_EQ(replay::ParseSeconds(c.text, ns), c.ok) << c.text;
    if (c.ok) {
      EXPECT_EQ(ns, c.ns) << c.text;
    }
  }
}

TEST(Frames, RecordingFoundAsDirectoryOrSingleFile) {
  e2e::TempDir dir;
  EXPECT_TRUE(replay::FindRecording(dir.path()).err) << "no frames";
  EXPECT_TRUE(replay::FindRecording(dir / "missing").err);
  e2e::WriteFile(dir / "frames-000002.jsonl.gz", "");
  e2e::WriteFile(dir / "frames-000001.jsonl", "");
  e2e::WriteFile(dir / "recording.json", "{}");
  auto [files, err] = replay::FindRecording(dir.path());
  ASSERT_FALSE(err);
  EXPECT_EQ(files.frames, (std::vector<std::string>{dir / "frames-000001.jsonl", dir / "frames-000002.jsonl.gz"}));
  EXPECT_EQ(files.exchangeInfo, dir / "exchangeinfo.json");
  // Without the recorder's files: captures with receive times first, then bare frames.
  e2e::TempDir capture;
  e2e::WriteFile(capture / "bookticker-stream.jsonl", "");
  EXPECT_EQ(replay::FindRecording(capture.path()).value.frames,
            (std::vector<std::string>{capture / "bookticker-stream.jsonl"}));
  e2e::WriteFile(capture / "bookticker-stream.recv.tsv", "");
  EXPECT_EQ(replay::FindRecording(capture.path()).value.frames,
            (std::vector<std::string>{capture / "bookticker-stream.recv.tsv"}));
  auto [one, oneErr] = replay::FindRecording(dir / "frames-000001.jsonl");
  ASSERT_FALSE(oneErr);
  EXPECT_EQ(one.frames.size(), 1u);
  EXPECT_EQ(one.bookTicker, dir / "bookticker.json");
}

TEST(Frames, StreamAddressKeptWithoutCredentials) {
  struct Case {
    const char* in;
    const char* want;
  } cases[] = {
      {"wss://stream.binance.com:9443", "wss://stream.binance.com:9443"},
      {"wss://user:secret@host:9443/ws?key=abc#x", "wss://host:9443/ws"},
      {"ws://127.0.0.1:8080", "ws://127.0.0.1:8080"},
      {"ws://token@127.0.0.1:8080/a@b", "ws://127.0.0.1:8080/a@b"},
  };
  for (const auto& c : cases) EXPECT_EQ(record::WithoutCredentials(c.in), c.want) << c.in;
}

}  // namespace
