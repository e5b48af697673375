#pragma once

// A file stream is the C runtime's FILE on both systems.
#include "platform/FileAccess.h"

#include <cstdio>

namespace platform {

inline FILE *fileOf(FileStream *stream) { return reinterpret_cast<FILE *>(stream); }

} // namespace platform
