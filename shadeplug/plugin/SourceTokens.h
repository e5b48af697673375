#pragma once

#include <string_view>
#include <vector>

// The tokens of a preprocessed shader, as the device's compiler reads them:
// two texts with the same tokens are the same program, however they are laid
// out.
namespace kld {

// White space and comments separate tokens and are not kept, but for the line
// structure of directives: a '#' that begins a line is the token "\n#", and
// the end of its line the token "\n".
std::vector<std::string_view> sourceTokens(std::string_view text);

bool sameTokens(std::string_view first, std::string_view second);

} // namespace kld
