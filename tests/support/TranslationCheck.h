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
#include <map>
#include <set>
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

// The element types of the inputs' leaves as IR generation declared them,
// by leaf name: "legalize entry args" reads an int varying as a float one,
// which must still be given an integer.
using DeclaredInputs = std::map<std::string, ElementType>;

inline std::string inputLeafName(const Value *variable, size_t &within) {
  const PointerType *pointer = Type::asPointer(variable->type());
  return std::string(variable->name() ? variable->name() : "") +
         (pointer ? leafName(pointer->pointee(), within) : "");
}

// The value of component `within` of the input leaf `name` in input set
// `set`, for a leaf of the element type (ElementInvalid when unknown): the
// rule above, by name alone, so that an evaluation outside the checker
// gives its inputs the same values.
inline uint64_t inputHash(uint32_t set, const std::string &name, size_t within) {
  uint64_t h = 1469598103934665603ULL;
  for (char c : name)
    h = (h ^ uint8_t(c)) * 1099511628211ULL;
  return mix(h ^ (uint64_t(within) << 32) ^ set);
}

inline double inputByName(uint32_t set, const std::string &name, size_t within,
                          ElementType element) {
  uint64_t h = inputHash(set, name, within);
  if (element == ElementBool)
    return double(h & 1);
  if (element != ElementInvalid && !isFloatElement(element))
    return double(h % 2);
  double unit = double(h % 256) / 256;
  return set % 2 ? unit * 4 - 2 : unit;
}

// Inputs a case fixes ("// INPUT: v = 0.5 1 0 0"), by leaf name, the same in
// every input set.
using FixedInputs = std::map<std::string, std::vector<double>>;

inline double inputValue(uint32_t set, const Value *variable, uint32_t component,
                         const DeclaredInputs *declared = nullptr,
                         const FixedInputs *fixed = nullptr) {
  const PointerType *pointer = Type::asPointer(variable->type());
  size_t within = component;
  std::string name = inputLeafName(variable, within);
  if (fixed)
    if (auto found = fixed->find(name); found != fixed->end() && within < found->second.size())
      return found->second[within];
  uint64_t h = inputHash(set, name, within);
  const Type *leaf = pointer ? leafType(pointer->pointee(), component) : nullptr;
  if (leaf && leaf->isSampler())
    return double(1 + h % 7);
  if (isFace(variable))
    return (h & 1) ? 1.0 : -1.0;
  const VectorType *vector = Type::asVector(leaf);
  ElementType element = vector ? vector->element() : ElementInvalid;
  if (declared)
    if (auto found = declared->find(name); found != declared->end())
      element = found->second;
  return inputByName(set, name, within, element);
}

// The element types of the entry's inputs and the uniforms, by leaf name.
inline DeclaredInputs declaredInputs(const Module &module) {
  DeclaredInputs declared;
  auto add = [&](const Value *variable) {
    const PointerType *pointer = Type::asPointer(variable->type());
    if (!pointer)
      return;
    size_t size = IrInterpreter::flatSize(pointer->pointee());
    for (size_t k = 0; k < size; ++k) {
      const VectorType *vector = Type::asVector(leafType(pointer->pointee(), k));
      size_t within = k;
      std::string name = inputLeafName(variable, within);
      if (vector)
        declared.emplace(name, vector->element());
    }
  };
  if (const Function *entry = module.entryFunction())
    for (const Argument *argument : entry->arguments())
      if (argument->isIn())
        add(argument);
  for (const ConstantBuffer *buffer : module.constantBuffers())
    for (const ConstantVariable *member : buffer->members())
      add(member);
  return declared;
}

struct Run {
  bool ran = false; // the pipeline ran without errors
  // Whether no pass of the pipeline may change a floating-point result:
  // -O0 (where fast math gates nothing), or a level without fast math, and
  // never with fast precision.
  bool exact = false;
  // Whether -fastprecision let the pipeline compute floats in half.
  bool fastPrecision = false;
  std::vector<IrInterpreter::Outcome> outcomes;
  // The oracle, when the observer was asked to take it: the entry as IR
  // generation gave it, before any pass, on the same input sets. No pass
  // computes it, so a fault every level shares still shows against it.
  std::vector<IrInterpreter::Outcome> oracle;
  // With the oracle: the inputs' element types as IR generation declared
  // them, which every level's inputs follow.
  DeclaredInputs declared;
};

// How the output components are compared. The exact ones must equal the
// oracle's exactly in a run without fast math, where a difference in the
// last bit is a fault; with fast math they are compared within the
// tolerance, or not at all when they are magnified (frac(x * 4e6), which
// fast math may move anywhere). The precise ones are not compared where
// -fastprecision computes in half (frac(x * 2048) of a texel, say). The
// others are compared within the tolerance.
struct ExactOutputs {
  bool all = false;
  std::set<std::pair<std::string, size_t>> components;
  bool magnified = false;
  std::set<std::pair<std::string, size_t>> precise;
  bool covers(const std::string &name, size_t component) const {
    return all || components.count({name, component}) != 0;
  }
};

// One comparison of a level's outcome with a reference.
struct Comparison {
  double tolerance = 1e-3;
  const ExactOutputs *outputs = nullptr;
  bool exactRun = false;      // the level's pipeline may change no float
  bool fastPrecision = false; // the level computes floats in half
  // Which components: all, only the exact ones, or only the others.
  enum class Part { All, Exact, Others } part = Part::All;
};

// Takes over the back-end step: the checker's own pipeline, then the
// interpreter on the module it leaves. With a probe set, the interpreter
// also runs after every pass on one input set, to find where the result
// departs from the reference.
class ValidationObserver final : public ModuleObserver {
public:
  Run run;
  // The run that took the oracle (or, without one, the -O0 run), when this
  // is another level: an input set the oracle (or -O0) could not run is not
  // run again.
  const Run *reference = nullptr;
  const IrInterpreter::Outcome *probeReference = nullptr;
  uint32_t probeSet = 0;
  // With the probe: how the outcome after each pass is compared with it
  // (the run's own settings are filled in).
  Comparison probeComparison;
  std::string culprit;
  // Whether to take the oracle (Run::oracle) before the first pass runs.
  bool takeOracle = false;
  // Inputs the case fixes, or null.
  const FixedInputs *fixed = nullptr;

  void schedulePasses(PassManager &manager, const PipelineSettings &settings,
                      const DataLayout &layout, bool phaseSplit) override {
    buildPipeline(manager, layout, settings, phaseSplit);
    run.exact = (settings.level == 0 || !settings.fastMath) && !settings.fastPrecision;
    run.fastPrecision = settings.fastPrecision;
    if (takeOracle)
      manager.setBeforePassHook([this](const Pass &, Module &module) {
        if (oracleTaken_ || !module.entryFunction())
          return;
        oracleTaken_ = true;
        run.declared = declaredInputs(module);
        for (uint32_t set = 0; set < kInputSets; ++set)
          run.oracle.push_back(interpret(module, set, false, &run.declared, fixed));
      });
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
      IrInterpreter::Outcome outcome =
          interpret(module, probeSet, probeKillsLegalized_, declared(), fixed);
      if (outcome.ending == IrInterpreter::Ending::Unsupported)
        return;
      if (outcome.ending == IrInterpreter::Ending::Returned &&
          probeReference->ending == IrInterpreter::Ending::Returned) {
        for (const auto &output : probeReference->outputs)
          if (!outcome.outputs.count(output.first))
            return;
      }
      Comparison comparison = probeComparison;
      comparison.exactRun = run.exact;
      comparison.fastPrecision = run.fastPrecision;
      if (agree(*probeReference, outcome, comparison).empty())
        culprit.clear();
      else if (culprit.empty())
        culprit = pass.name();
    });
  }

  bool passesRan(Module &module, bool result) override {
    run.ran = result && module.entryFunction();
    if (run.ran && !probeReference)
      for (uint32_t set = 0; set < kInputSets; ++set) {
        if (const IrInterpreter::Outcome *skipped = unrunReference(set))
          run.outcomes.push_back(*skipped);
        else
          run.outcomes.push_back(interpret(module, set, killsLegalized_, declared(), fixed));
      }
    return result;
  }

  // After "legalize killc" the kills are in the target's form.
  static IrInterpreter::Outcome interpret(Module &module, uint32_t set, bool killsLegalized,
                                          const DeclaredInputs *declared = nullptr,
                                          const FixedInputs *fixed = nullptr) {
    IrInterpreter interpreter;
    interpreter.setKillsLegalized(killsLegalized);
    return interpreter.execute(*module.entryFunction(),
                               [set, declared, fixed](const Value *variable, uint32_t component) {
                                 return inputValue(set, variable, component, declared, fixed);
                               });
  }

  static bool near(double a, double b, double tolerance) {
    if (std::isnan(a) || std::isnan(b))
      return std::isnan(a) && std::isnan(b);
    if (std::isinf(a) || std::isinf(b))
      return a == b;
    return std::fabs(a - b) <= tolerance * std::max({1.0, std::fabs(a), std::fabs(b)});
  }

  // Empty when the two agree, else the first difference: within the
  // tolerance, and exactly for the components named exact. Outputs are
  // matched by leaf, and where the pipeline gave a leaf a narrower format
  // (a colour output held in half), the reference's value is rounded to it.
  static std::string agree(const IrInterpreter::Outcome &reference,
                           const IrInterpreter::Outcome &other, double tolerance) {
    Comparison comparison;
    comparison.tolerance = tolerance;
    return agree(reference, other, comparison);
  }
  static std::string agree(const IrInterpreter::Outcome &reference,
                           const IrInterpreter::Outcome &other, const Comparison &comparison) {
    using Ending = IrInterpreter::Ending;
    using Part = Comparison::Part;
    const ExactOutputs none;
    const ExactOutputs &exact = comparison.outputs ? *comparison.outputs : none;
    if (reference.ending != other.ending && comparison.part != Part::Exact)
      return reference.ending == Ending::Discarded ? "discarded only by the reference"
                                                   : "discarded only at this level";
    if (reference.ending != Ending::Returned || other.ending != Ending::Returned)
      return "";
    std::map<std::pair<std::string, uint32_t>, Flat> expected = flatten(reference);
    std::map<std::pair<std::string, uint32_t>, Flat> actual = flatten(other);
    for (const auto &[place, value] : expected)
      if (!actual.count(place))
        return "no output '" + place.first + "'[" + std::to_string(place.second) +
               "] at this level";
    for (const auto &[place, value] : actual)
      if (!expected.count(place))
        return "an output '" + place.first + "'[" + std::to_string(place.second) +
               "] only at this level";
    for (const auto &[place, want] : expected) {
      const Flat &got = actual[place];
      double value = want.value;
      if (got.element != want.element && isFloatElement(got.element) && !std::isnan(value) &&
          !std::isinf(value))
        value = ConstantValue::fromDouble(floatFormatOfElement(got.element), value).toDouble();
      bool covered = exact.covers(place.first, place.second);
      if ((comparison.part == Part::Exact && !covered) ||
          (comparison.part == Part::Others && covered) ||
          (covered && exact.magnified && !comparison.exactRun) ||
          (comparison.fastPrecision && exact.precise.count(place)))
        continue;
      bool exactly = covered && comparison.exactRun;
      if (!near(value, got.value, exactly ? 0.0 : comparison.tolerance)) {
        std::ostringstream text;
        text.precision(9);
        text << "'" << place.first << "'[" << place.second << "] " << value << " by the reference, "
             << got.value << (exactly ? " (compared exactly)" : "");
        return text.str();
      }
    }
    return "";
  }

private:
  struct Flat {
    double value = 0;
    ElementType element = ElementInvalid;
  };
  // Each output component by its leaf and its component within the leaf.
  static std::map<std::pair<std::string, uint32_t>, Flat>
  flatten(const IrInterpreter::Outcome &outcome) {
    std::map<std::pair<std::string, uint32_t>, Flat> flat;
    for (const auto &[name, components] : outcome.outputs) {
      auto places = outcome.places.find(name);
      for (size_t j = 0; j < components.size(); ++j) {
        if (places != outcome.places.end() && j < places->second.size()) {
          const IrInterpreter::Place &place = places->second[j];
          flat[{place.leaf, place.component}] = {components[j], place.element};
        } else {
          flat[{name, uint32_t(j)}] = {components[j], ElementInvalid};
        }
      }
    }
    return flat;
  }

  const DeclaredInputs *declared() const {
    if (takeOracle)
      return &run.declared;
    return reference ? &reference->declared : nullptr;
  }

  const IrInterpreter::Outcome *unrunReference(uint32_t set) const {
    if (!reference)
      return nullptr;
    const std::vector<IrInterpreter::Outcome> &outcomes =
        reference->oracle.size() == kInputSets ? reference->oracle : reference->outcomes;
    if (outcomes.size() != kInputSets || outcomes[set].ending != IrInterpreter::Ending::Unsupported)
      return nullptr;
    return &outcomes[set];
  }

  bool oracleTaken_ = false;
  bool killsLegalized_ = false;
  bool probeKillsLegalized_ = false;
};

struct SetVerdict {
  std::string difference; // empty when the level agrees
  const IrInterpreter::Outcome *reference = nullptr;
  Comparison comparison;
  bool againstZero = false;
};

// Compares a level's outcome on one input set with the oracle's. Where the
// oracle computed in fixed point, the target's rules decide what an
// operation computed in half gives (docs/checker.md, "How fixed values
// compute"), so there every component but the exact ones (which never take
// fixed point in) is compared with -O0's instead (`zero`: null for -O0
// itself, which then is not compared there).
inline SetVerdict compareWithOracle(const IrInterpreter::Outcome &oracle,
                                    const IrInterpreter::Outcome *zero,
                                    const IrInterpreter::Outcome &level, const Run &run,
                                    const ExactOutputs &outputs, bool halfLevel) {
  SetVerdict verdict;
  if (zero && zero->ending == IrInterpreter::Ending::Unsupported)
    zero = nullptr;
  Comparison comparison;
  comparison.outputs = &outputs;
  comparison.exactRun = run.exact;
  comparison.fastPrecision = run.fastPrecision;
  auto tolerance = [&](const IrInterpreter::Outcome &reference) {
    return halfLevel || reference.lowPrecision || level.lowPrecision ? 1e-2 : 1e-3;
  };
  comparison.tolerance = tolerance(oracle);
  if (!oracle.fixedPoint) {
    verdict.difference = ValidationObserver::agree(oracle, level, comparison);
    verdict.reference = &oracle;
    verdict.comparison = comparison;
    return verdict;
  }
  comparison.part = Comparison::Part::Exact;
  verdict.difference = ValidationObserver::agree(oracle, level, comparison);
  verdict.reference = &oracle;
  verdict.comparison = comparison;
  if (!verdict.difference.empty() || !zero)
    return verdict;
  comparison.part = Comparison::Part::Others;
  comparison.tolerance = tolerance(*zero);
  verdict.difference = ValidationObserver::agree(*zero, level, comparison);
  verdict.reference = zero;
  verdict.comparison = comparison;
  verdict.againstZero = true;
  return verdict;
}

// Values a case or a second evaluation states for output components, by
// output name and component.
using StatedValues = std::map<std::pair<std::string, size_t>, double>;

// Component `component` of output `name` of a run that returned, or null.
inline const double *outputComponent(const IrInterpreter::Outcome &outcome, const std::string &name,
                                     size_t component) {
  auto found = outcome.outputs.find(name);
  if (outcome.ending != IrInterpreter::Ending::Returned || found == outcome.outputs.end() ||
      component >= found->second.size())
    return nullptr;
  return &found->second[component];
}

// The value as the output component holds it: a colour held in half, say,
// rounds it.
inline double asHeld(const IrInterpreter::Outcome &outcome, const std::string &name,
                     size_t component, double value) {
  auto places = outcome.places.find(name);
  if (places == outcome.places.end() || component >= places->second.size() || std::isnan(value) ||
      std::isinf(value))
    return value;
  ElementType element = places->second[component].element;
  if (!isFloatElement(element))
    return value;
  return ConstantValue::fromDouble(floatFormatOfElement(element), value).toDouble();
}

// Empty when every stated component is what the run gave, within the
// relative tolerance (0 for exactly), else the first difference. A stated
// value is taken as the output holds it (a colour held in half rounds it).
// A run that was discarded or not run gives no value to compare.
inline std::string checkStated(const IrInterpreter::Outcome &outcome, const StatedValues &stated,
                               double tolerance) {
  if (outcome.ending != IrInterpreter::Ending::Returned)
    return "";
  for (const auto &[place, statedValue] : stated) {
    double want = asHeld(outcome, place.first, place.second, statedValue);
    const double *got = outputComponent(outcome, place.first, place.second);
    std::ostringstream text;
    text.precision(9);
    if (!got) {
      text << "no output '" << place.first << "'[" << place.second << "]";
      return text.str();
    }
    if (!ValidationObserver::near(want, *got, tolerance)) {
      text << "'" << place.first << "'[" << place.second << "] is " << *got << ", stated " << want
           << (tolerance == 0 ? " (compared exactly)" : "");
      return text.str();
    }
  }
  return "";
}

} // namespace shadelint::irtest
