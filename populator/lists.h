#pragma once
// The pair-list files of one populator run, replaced all together or not at all.
//
// Each list is written to a temporary file beside it (".pairs_usdc.txt.XXXXXX" in the same
// directory; for a list that is a symbolic link, beside the file the link leads to, which is
// replaced while the link stays) and renamed into place by Commit, after the whole symbol list has been read and
// every list written and flushed to disk. Until then the old lists stay as they are: a failed
// request, a full disk or an interrupted run never leaves a list empty or cut short. Whatever
// is not committed is removed by the destructor; on SIGINT or SIGTERM (see
// RemoveTemporariesOnSignal) the temporary files are removed before the program ends by the
// signal.
//
// Threads: one thread uses a PairLists. The signal handler only reads the temporary names and
// unlinks them; the names change only while both signals are blocked.
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"

namespace populator {

class PairLists {
 public:
  PairLists() = default;
  ~PairLists();
  PairLists(const PairLists&) = delete;
  PairLists& operator=(const PairLists&) = delete;

  // The list that will replace the file `name`, made on the first call for that name (a later
  // call with the same name gives the same list). The temporary file is created at once, with
  // the permissions of the file it replaces, or rw-r--r-- less the umask for a new one. Returns
  // the list's number, or the error of the creation ("open pairs_eth.txt: ...").
  utils::Result<int> Open(const std::string& name);

  // Adds a line (a newline is appended) to a list, in memory.
  void Add(int list, std::string_view line);

  // Writes every list to its temporary file, flushes it to disk, then renames each over its
  // file. On an error the lists not renamed yet keep their old files.
  utils::Error Commit();

  // Unlinks every temporary file not yet renamed; only async-signal-safe calls.
  void RemoveTemporaries() const noexcept;

 private:
  struct List {
    std::string name;    // the pair-list file
    std::string target;  // the file written: name, or the file its links lead to
    std::string temp;    // its temporary file, beside target
    int fd = -1;
    std::string text;
    bool committed = false;
  };
  std::vector<List> lists_;
};

// While `lists` lives, SIGINT and SIGTERM remove its temporary files and then end the program
// by the same signal. Call once, before Open.
void RemoveTemporariesOnSignal(PairLists* lists);

}  // namespace populator
