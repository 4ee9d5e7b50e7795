#pragma once

#include <string>
#include <string_view>

namespace tsmerge {

// A file name or path as the command line may print it: a name that is valid UTF-8 without
// control characters comes back as it is; in any other, control characters (C0, DEL, C1) and
// bytes that are not UTF-8 become C escapes (\n, \t, \r, \xHH) and a backslash becomes \\, so
// that no name can move the terminal's cursor or forge a line of output, and distinct names print
// differently.
std::string printableName(std::string_view name);

}  // namespace tsmerge
