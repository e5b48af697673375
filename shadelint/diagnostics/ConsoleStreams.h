#pragma once

#include "support/OutputStream.h"

namespace shadelint {

// Streams that print to standard output and standard error through the
// console writer; one process-wide lock keeps their writes from interleaving.
OutputStream &stdoutStream();
OutputStream &stderrStream();

} // namespace shadelint
