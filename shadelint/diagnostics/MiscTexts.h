#pragma once

namespace shadelint {

// Texts that are not messages of their own: file-error explanations and the
// words the console printer puts around messages.
namespace misc {
enum : int {
#define SL_MISC_TEXT(Name, Index, English, Japanese) Name = Index,
#include "diagnostics/MiscTexts.def"
#undef SL_MISC_TEXT
};
} // namespace misc

// Text `index` in the calling thread's user-interface language; an index
// outside the table is internal error 1.
const char *miscText(int index);

} // namespace shadelint
