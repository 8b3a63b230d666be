// velmora: the trading bot, driven by .env in its data directory (the working directory, or
// VELMORA_HOME). Its command line (app/cli.h): no argument runs the bot; `check` reports what a
// run would do without trading; --help, --version and any other argument never start it.
#include <cstdlib>

#if defined(__GLIBC__)
#include <malloc.h>
#endif

#include <cstdio>

#include "app/check.h"
#include "app/cli.h"
#include "app/startup.h"
#include "base/escape.h"
#include "base/home.h"
#include "logger/logger.h"

namespace {

// The bot runs for days. Off the hot path it allocates in bursts: a price snapshot of a
// few hundred kB on every stream reopen, the exchange information at start-up. glibc's
// allocator raises its mmap threshold each time such a block is freed, after which blocks
// of that size come from the thread arenas and stay resident, fragmented over up to eight
// arenas per core: a run that reopened its streams every 30 s grew by a fifth in ten
// minutes. A fixed threshold hands large blocks back to the system when freed, and two
// arenas are plenty for threads that rarely allocate. Values set through the environment
// (MALLOC_MMAP_THRESHOLD_, MALLOC_ARENA_MAX) still decide.
void KeepTheHeapSteady() {
#if defined(__GLIBC__)
  if (!std::getenv("MALLOC_MMAP_THRESHOLD_")) mallopt(M_MMAP_THRESHOLD, 128 * 1024);
  if (!std::getenv("MALLOC_ARENA_MAX")) mallopt(M_ARENA_MAX, 2);
#endif
}

}  // namespace

int main(int argc, char** argv) {
  cli::Command command = cli::Command::kRun;
  if (int status = cli::Dispatch(argc, argv, &command); status >= 0) return status;
  if (auto err = utils::EnterDataDirectory()) {
    if (command == cli::Command::kCheck) {
      std::printf("velmora check: %s\n", utils::Escaped(err.Text(), utils::Escaping::Terminal).c_str());
    } else {
      logger::Error(err);  // the start-up form, on standard error
    }
    return 1;
  }
  if (command == cli::Command::kCheck) return RunCheck();
  KeepTheHeapSteady();
  return RunBot();
}
