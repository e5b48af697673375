#include "passes/PassControl.h"
#include "passes/FeatureControl.h"

#include "support/Allocator.h"

namespace shadelint {

void *PassControl::operator new(size_t size) { return allocate(size); }
void PassControl::operator delete(void *block) { release(block); }

void *TransformControl::operator new(size_t size) { return allocate(size); }
void TransformControl::operator delete(void *block) { release(block); }

void *FeatureControl::operator new(size_t size) { return allocate(size); }
void FeatureControl::operator delete(void *block) { release(block); }

} // namespace shadelint
