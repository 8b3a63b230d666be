#pragma once
// Reader of .env files: KEY=VALUE lines loaded into the process environment.
//
// Syntax, one entry per line:
//   - KEY=VALUE or KEY: VALUE; spaces and tabs around the key and the separator are allowed.
//   - Blank lines and lines whose first non-blank character is '#' are ignored.
//   - An optional leading "export " before the key is ignored.
//   - Keys: a letter or '_' followed by letters, digits, '_' or '.'.
//   - Unquoted value: runs to the end of the line, surrounding blanks removed; a '#' that
//     follows a space or tab starts a comment, which is cut. ${NAME} is expanded.
//   - 'single quoted': taken literally, no escapes and no expansion.
//   - "double quoted": backslash escapes \n \t \r \\ \" \' \$ \a \b \f \v are expanded
//     (any other backslash pair is kept as written), and ${NAME} is expanded.
//     After the closing quote only blanks and a '#' comment may follow.
//   - A quoted value ends on its own line; use \n for a newline inside double quotes.
//   - ${NAME} is the value of NAME defined earlier in the same file (the latest one);
//     a name not defined earlier falls back to the process environment, else empty text.
//     A '$' not followed by '{' is kept as it is. References may add at most kMaxExpansion
//     bytes to the file's values in all; more fails the file ("too much ${...} expansion"), so
//     that a few lines that each double the one before cannot exhaust memory.
//   - Windows line ends (CRLF) and a leading UTF-8 byte-order mark are accepted.
// Any other line (unterminated quote or reference, stray character in a key, missing
// separator, ...) makes the whole file fail. Error texts name the line number and the
// kind of problem but never repeat the line's contents, which may hold a secret.
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/result.h"

namespace dotenv {

using Entries = std::vector<std::pair<std::string, std::string>>;

// Bytes that ${NAME} references may add to one file's values, in all (1 MiB).
inline constexpr size_t kMaxExpansion = size_t{1} << 20;

// Parses .env text into its entries in file order (a key repeated later appears again).
// On error the entries are empty and the error reads "line N: <problem>".
utils::Result<Entries> Parse(std::string_view text);

// Reads the file and sets its entries into the process environment. Variables that
// were already set before the call keep their values; among repeated keys of the file
// the last one wins. Nothing is set when the file cannot be read or does not parse.
// entries, when given, receives the file's entries as Parse gives them (empty on an error).
utils::Error Load(const std::string& path = ".env", Entries* entries = nullptr);

}  // namespace dotenv
