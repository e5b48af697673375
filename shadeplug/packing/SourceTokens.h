#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

// The tokens of a preprocessed shader, as the checker reads them: two texts
// with the same tokens are the same program, however they are laid out.
namespace kld {

// The length of the line continuation (a backslash, blanks, a line break)
// that starts at `at`, or 0 when none does. The checker joins such lines
// before it splits tokens; a line break is LF, CR, CR LF or LF CR.
size_t continuationLength(std::string_view text, size_t at);

// White space and comments separate tokens and are not kept, but for the line
// structure of directives: a '#' that begins a line is the token "\n#", and
// the end of its line the token "\n". Continued lines are one line, and a
// token continued across lines is one token.
std::vector<std::string> sourceTokens(std::string_view text);

// Compares token by token as it reads, keeping one token of each text at a
// time.
bool sameTokens(std::string_view first, std::string_view second);

} // namespace kld
