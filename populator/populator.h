#pragma once
// The pair-list populator: writes pairs_<asset>.txt files into the working directory,
// one trading symbol per line, from the exchange's symbol list. The files are replaced only
// when the whole list has been read and written (lists.h).
#include <string>
#include <vector>

#include "client/records.h"
#include "base/result.h"

namespace populator {

// Asks the exchange for its symbol list (unsigned). On error also prints the error
// text as one line on standard output.
utils::Result<client::ExchangeInfo> GetTickers(const std::string& apiKey, const std::string& apiSecret);

// Splits at every "," with no trimming; an empty text gives one empty item.
std::vector<std::string> SplitAssets(const std::string& text);

// The whole program; returns the process exit status: 0 when every list was replaced; 1 when
// the run stopped early (a list that cannot be created, no .env, the symbol list not fetched,
// a list that cannot be written), in which case every list keeps its old content.
int Run();

}  // namespace populator
