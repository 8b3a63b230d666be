#pragma once
// The one string escaper of the program, with a policy for each kind of output. Text from files
// and the network passes through here before it reaches a JSON line or a terminal, so that a
// byte it carries can never end a string early, break a line or act on the terminal.
//
// Policies:
//   JSON         the body of a JSON string: \" \\ \b \f \n \r \t, every other byte below 0x20
//                as \u00xx (lower-case hex), each byte that is not part of valid UTF-8 as
//                \ufffd; valid UTF-8 (DEL included) is kept.
//   JSONForHTML  JSON, and < > & as \u003c \u003e \u0026 (for JSON shown in pages or logs).
//   Quoted       the body of a double-quoted log value: \" \\ \a \b \f \n \r \t \v, other bytes
//                below 0x20, DEL and bytes that are not valid UTF-8 as \xNN, the control
//                characters U+0080..U+009F as \u00NN; printable text and valid UTF-8 are kept.
//   Terminal     text printed as it is (not quoted): like Quoted, except that quote and
//                backslash stay as they are and newline and tab are kept; so printable text
//                reads unchanged and nothing else reaches the terminal as a control character.
// No policy allocates beyond the output it appends to; no state, safe from any thread.
#include <cstddef>
#include <string>
#include <string_view>

namespace utils {

enum class Escaping { JSON, JSONForHTML, Quoted, Terminal };

// Appends text to out, escaped by the policy (without surrounding quotes).
void AppendEscaped(std::string& out, std::string_view text, Escaping policy);
// The text escaped by the policy.
std::string Escaped(std::string_view text, Escaping policy);
// The text in double quotes with the Quoted policy: "a\tb".
std::string Quoted(std::string_view text);

// Length of the valid UTF-8 sequence of 2 to 4 bytes starting at text[i] (shortest form, no
// surrogates, at most U+10FFFF), or 0 when text[i] does not start one.
size_t UTF8SequenceLength(std::string_view text, size_t i);

}  // namespace utils
