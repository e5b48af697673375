#pragma once

#include "ast/AstType.h"
#include "ir/Type.h"

namespace shadelint {

// IR vector element of a front-end scalar kind; void and invalid kinds are
// internal error 1.
ElementType irElementCode(ScalarKind kind);
// IR sampler dimension of a front-end sampler kind; integer and unsigned
// samplers map like their float kind.
SamplerDimension irSamplerDimension(SamplerKind kind);

} // namespace shadelint
