#pragma once

#include "IrInterpreter.h"

#include "driver/ModuleObserver.h"
#include "ir/Annotation.h"
#include "ir/Function.h"
#include "ir/Module.h"
#include "passes/Pass.h"
#include "passes/PassManager.h"
#include "passes/PipelineBuilder.h"

#include <algorithm>
#include <cmath>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

namespace shadelint::irtest {

// What translation validation shares between its test and the generating
// fuzzer: the fixed input sets, the comparison of two runs' outcomes, and the
// observer that runs the checker's pipeline and then the interpreter.
inline constexpr uint32_t kInputSets = 20;

// The deterministic inputs: a hash of the variable's name, the component and
// the set. Reals are multiples of 1/256, exact in every real format; odd sets
// lie in [-2, 2), even ones in [0, 1). Integers are 0 or 1, so that they
// index arrays within bounds; samplers get a number, FACE a sign.
inline uint64_t mix(uint64_t h) {
  h ^= h >> 33;
  h *= 0xff51afd7ed558ccdULL;
  h ^= h >> 33;
  h *= 0xc4ceb9fe1a85ec53ULL;
  return h ^ (h >> 33);
}

// The scalar, vector or sampler type that holds flat component `index`.
inline const Type *leafType(const Type *type, size_t index) {
  const CompositeType *composite = Type::asComposite(type);
  if (!composite)
    return type;
  for (uint32_t i = 0; i < composite->elementCount(); ++i) {
    const Type *element = composite->elementType(i);
    size_t size = IrInterpreter::flatSize(element);
    if (index < size)
      return leafType(element, index);
    index -= size;
  }
  return nullptr;
}

inline bool isFace(const Value *variable) {
  BindingAnnotation *bindings = bindingListOf(variable);
  auto *first = bindings ? static_cast<const BindingEntry *>(bindings->first()) : nullptr;
  return first && first->isVarying() && first->semantic() == VaryingSemanticFace;
}

// The name of the leaf that holds flat component `index` of the type, as
// the variable's name followed by its accessors ("light.colour", "bones[3]"),
// and the component within that leaf: a variable split into its members or
// elements reads the same inputs as the whole did.
inline std::string leafName(const Type *type, size_t &index) {
  const CompositeType *composite = Type::asComposite(type);
  if (!composite)
    return "";
  for (uint32_t i = 0; i < composite->elementCount(); ++i) {
    const Type *element = composite->elementType(i);
    size_t size = IrInterpreter::flatSize(element);
    if (index < size) {
      const StructType *record = Type::asStruct(type);
      std::string accessor =
          record ? std::string(".") + record->memberName(i) : "[" + std::to_string(i) + "]";
      return accessor + leafName(element, index);
    }
    index -= size;
  }
  return "";
}

inline double inputValue(uint32_t set, const Value *variable, uint32_t component) {
  const PointerType *pointer = Type::asPointer(variable->type());
  size_t within = component;
  std::string name = std::string(variable->name() ? variable->name() : "") +
                     (pointer ? leafName(pointer->pointee(), within) : "");
  uint64_t h = 1469598103934665603ULL;
  for (char c : name)
    h = (h ^ uint8_t(c)) * 1099511628211ULL;
  h = mix(h ^ (uint64_t(within) << 32) ^ set);
  const Type *leaf = pointer ? leafType(pointer->pointee(), component) : nullptr;
  if (leaf && leaf->isSampler())
    return double(1 + h % 7);
  if (isFace(variable))
    return (h & 1) ? 1.0 : -1.0;
  const VectorType *vector = Type::asVector(leaf);
  if (vector && vector->element() == ElementBool)
    return double(h & 1);
  if (vector && !isFloatElement(vector->element()))
    return double(h % 2);
  double unit = double(h % 256) / 256;
  return set % 2 ? unit * 4 - 2 : unit;
}

struct Run {
  bool ran = false; // the pipeline ran without errors
  std::vector<IrInterpreter::Outcome> outcomes;
};

// Takes over the back-end step: the checker's own pipeline, then the
// interpreter on the module it leaves. With a probe set, the interpreter
// also runs after every pass on one input set, to find where the result
// departs from the reference.
class ValidationObserver final : public ModuleObserver {
public:
  Run run;
  // The -O0 run, when this is another level: an input set it could not run
  // is not run again.
  const Run *reference = nullptr;
  const IrInterpreter::Outcome *probeReference = nullptr;
  uint32_t probeSet = 0;
  double probeTolerance = 0;
  std::string culprit;

  void schedulePasses(PassManager &manager, const PipelineSettings &settings,
                      const DataLayout &layout, bool phaseSplit) override {
    buildPipeline(manager, layout, settings, phaseSplit);
    killsLegalized_ = false;
    for (const PassRef &pass : manager.passes())
      killsLegalized_ = killsLegalized_ || pass->name() == std::string_view("legalize killc");
    if (!probeReference)
      return;
    // The first pass after which the result departs from the reference and
    // never comes back; where the outputs are not yet the reference's (entry
    // arguments not yet legalized) or the interpreter cannot run the IR,
    // nothing is learned.
    probeKillsLegalized_ = false;
    manager.setAfterPassHook([this](const Pass &pass, Module &module) {
      probeKillsLegalized_ =
          probeKillsLegalized_ || pass.name() == std::string_view("legalize killc");
      if (!module.entryFunction())
        return;
      IrInterpreter::Outcome outcome = interpret(module, probeSet, probeKillsLegalized_);
      if (outcome.ending == IrInterpreter::Ending::Unsupported)
        return;
      if (outcome.ending == IrInterpreter::Ending::Returned &&
          probeReference->ending == IrInterpreter::Ending::Returned) {
        for (const auto &output : probeReference->outputs)
          if (!outcome.outputs.count(output.first))
            return;
      }
      if (agree(*probeReference, outcome, probeTolerance).empty())
        culprit.clear();
      else if (culprit.empty())
        culprit = pass.name();
    });
  }

  bool passesRan(Module &module, bool result) override {
    run.ran = result && module.entryFunction();
    if (run.ran && !probeReference)
      for (uint32_t set = 0; set < kInputSets; ++set) {
        if (reference && reference->outcomes.size() == kInputSets &&
            reference->outcomes[set].ending == IrInterpreter::Ending::Unsupported)
          run.outcomes.push_back(reference->outcomes[set]);
        else
          run.outcomes.push_back(interpret(module, set, killsLegalized_));
      }
    return result;
  }

  // After "legalize killc" the kills are in the target's form.
  static IrInterpreter::Outcome interpret(Module &module, uint32_t set, bool killsLegalized) {
    IrInterpreter interpreter;
    interpreter.setKillsLegalized(killsLegalized);
    return interpreter.execute(*module.entryFunction(),
                               [set](const Value *variable, uint32_t component) {
                                 return inputValue(set, variable, component);
                               });
  }

  static bool near(double a, double b, double tolerance) {
    if (std::isnan(a) || std::isnan(b))
      return std::isnan(a) && std::isnan(b);
    if (std::isinf(a) || std::isinf(b))
      return a == b;
    return std::fabs(a - b) <= tolerance * std::max({1.0, std::fabs(a), std::fabs(b)});
  }

  // Empty when the two agree, else the first difference.
  static std::string agree(const IrInterpreter::Outcome &reference,
                           const IrInterpreter::Outcome &other, double tolerance) {
    using Ending = IrInterpreter::Ending;
    if (reference.ending != other.ending)
      return reference.ending == Ending::Discarded ? "discarded only at -O0"
                                                   : "discarded only at this level";
    if (reference.ending == Ending::Discarded)
      return "";
    if (reference.outputs.size() != other.outputs.size())
      return "other outputs";
    for (const auto &[name, expected] : reference.outputs) {
      auto found = other.outputs.find(name);
      if (found == other.outputs.end())
        return "no output '" + name + "'";
      const IrInterpreter::Components &actual = found->second;
      for (size_t j = 0; j < expected.size(); ++j)
        if (j >= actual.size() || !near(expected[j], actual[j], tolerance)) {
          std::ostringstream text;
          text << "'" << name << "'[" << j << "] " << expected[j] << " at -O0, "
               << (j < actual.size() ? actual[j] : NAN);
          return text.str();
        }
    }
    return "";
  }

private:
  bool killsLegalized_ = false;
  bool probeKillsLegalized_ = false;
};

} // namespace shadelint::irtest
