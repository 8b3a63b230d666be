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

std::vector<std::pair<int64_t, std::string>> readAll(const std::string& path, uint64_t* bad = nullptr) {
  auto [files, err] = replay::FindRecording(path);
  EXPECT_FALSE(err) << err.Text();
  replay::RecordingReader reader(files.frames);
  std::vector<std::pair<int64_t, std::string>> out;
  replay::Frame f;
  while (reader.Next(f)) out.emplace_back(f.recvNs, f.text);
  EXPECT_FALSE(reader.Err()) << reader.Err().Text();
  if (bad) *bad = reader.BadLines();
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

TEST(Frames, ReaderSkipsAndCountsLinesThatAreNotFrames) {
  e2e::TempDir dir;
  e2e::WriteFile(dir / "one.jsonl",
                 "{\"recv_ns\":1,\"frame\":\"a\"}\n\nnot json\n{\"frame\":\"no time\"}\n{\"recv_ns\":2,\"frame\":\"b\"}\n"
                 "{\"recv_ns\":3,\"fra");  // cut by a killed writer
  uint64_t bad = 0;
  auto got = readAll(dir / "one.jsonl", &bad);
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(got[1].second, "b");
  EXPECT_EQ(bad, 3u);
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
