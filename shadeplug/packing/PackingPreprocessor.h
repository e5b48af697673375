#pragma once

#include "packing/PackingExchange.h"

namespace kld {

// Runs the kit's preprocessor over the job's source; includes are looked up
// with findAndReadInclude in the job's directories.
PackingOutput runPackingPreprocessor(const PackingJob &job);

} // namespace kld
