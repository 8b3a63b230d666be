// velmora-record: records the exchange's book-ticker frames for a later replay.
#include <CLI/CLI.hpp>
#include <cstdio>
#include <ctime>
#include <string>

#include "logger/logger.h"
#include "recorder.h"
#include "program/cli.h"

namespace {
std::string defaultDir() {
  char name[64];
  // UTC time, so the default name does not depend on the local time zone.
  std::time_t now = std::time(nullptr);
  std::tm tm{};
  gmtime_r(&now, &tm);
  // The name has the form recording-YYYYMMDD-HHMMSS.
  std::strftime(name, sizeof name, "recording-%Y%m%d-%H%M%S", &tm);
  return name;
}
}  // namespace

int main(int argc, char** argv) {
  CLI::App app{
      "Records the book-ticker frames triangle mode receives (same .env, pair lists, symbols and\n"
      "streams as the bot) with their receive times, until Ctrl-C (SIGINT) or SIGTERM.\n"
      "Needs no API key. Replay the result with velmora-replay."};
  program::AddVersionFlag(app, "velmora-record");
  record::RecordOptions options;
  options.dir = defaultDir();
  double maxFileMB = 256;
  bool noPopulator = false;
  app.add_option("-o,--out", options.dir, "recording directory (created; must not hold a recording)")
      ->capture_default_str();
  app.add_option("--max-file-mb", maxFileMB, "start a new frames file past this size (MiB, before compression)")
      ->capture_default_str()
      ->check(CLI::Range(0.001, 1e6));
  app.add_flag("--gzip", options.gzip, "compress the frames files (.jsonl.gz)");
  app.add_flag("--no-populator", noPopulator, "use the pair lists as they are instead of refreshing them first");
  if (auto status = program::Parse(app, argc, argv)) return *status;
  // MiB are converted to bytes and truncated, so 0.5 gives 524288.
  options.maxFileBytes = static_cast<int64_t>(maxFileMB * 1024 * 1024);
  options.runPopulator = !noPopulator;

  // The summary is printed even when the run failed, with the counts reached before the failure.
  auto [summary, err] = record::RunRecorder(options);
  std::fprintf(stderr, "velmora-record: %llu frames in %d file%s in %s\n",
               static_cast<unsigned long long>(summary.frames), summary.files, summary.files == 1 ? "" : "s",
               options.dir.c_str());
  if (err) {
    std::fprintf(stderr, "velmora-record: %s\n", err.Text().c_str());
    return 1;
  }
  return 0;
}
