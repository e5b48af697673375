#pragma once

#include "packing/PackingExchange.h"

namespace kld {

// Runs the kit's preprocessor over the job's source; includes are looked up
// where the checker looks them up (findIncludeAsChecked).
PackingOutput runPackingPreprocessor(const PackingJob &job);

} // namespace kld
