/*
 * Answers the questions the phase passes ask of a module: whether it runs in phases, where the
 * first phase ends, and which input or value carries the frame-buffer colour. The lookups only
 * read annotations and change nothing.
 */
#include "passes/target/PhaseSplit.h"

#include "ir/Annotation.h"
#include "ir/Function.h"
#include "ir/Module.h"
#include "target/Profile.h"

#include <cstring>

namespace shadelint {

// The entry function is part of the test, so a caller may dereference it after a true answer.
bool runsInPhases(const Module &module) {
  return module.profile() && module.profile()->kind == ProfileFragment &&
         module.multisampleCount() > 1 && module.entryFunction();
}

bool isFragColorBinding(const Value *value) {
  auto *bindings = static_cast<BindingAnnotation *>(value->findAnnotation(AnnotationBindingList));
  // The count is checked before entry 0 is read. Further entries are ignored here, whereas
  // findFragColorInput insists on exactly one.
  if (!bindings || bindings->bindingKind() != BindingVarying || bindings->count() == 0)
    return false;
  auto *entry = static_cast<const BindingEntry *>(bindings->entry(0));
  return !entry->isDead() && std::strcmp(varyingSemanticName(entry->semantic()), "fragcolor") == 0;
}

Argument *findFragColorInput(const Function &function) {
  for (Argument *argument : function.arguments()) {
    auto *bindings =
        static_cast<BindingAnnotation *>(argument->findAnnotation(AnnotationBindingList));
    if (bindings && bindings->count() == 1 && isFragColorBinding(argument))
      return argument;
  }
  return nullptr;
}

BasicBlock *findPhaseSplitBlock(const Function &function) {
  for (BasicBlock *block : function.blocks())
    for (Annotation *annotation = block->firstAnnotation(); annotation;
         annotation = annotation->next())
      if (annotation->isPhaseSplitMarker())
        return block;
  return nullptr;
}

} // namespace shadelint
