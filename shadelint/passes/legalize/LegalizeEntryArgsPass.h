#pragma once

#include "diagnostics/MessageCatalogue.h"
#include "diagnostics/SourceLocation.h"
#include "ir/AddressUtils.h"
#include "passes/Pass.h"
#include "support/CharBuffer.h"
#include "target/ElementType.h"

#include <cstdint>
#include <optional>
#include <vector>

namespace shadelint {

class Argument;
class BindingEntry;
class DiagnosticEngine;
class Function;
class InstaInstruction;
class VectorType;
struct ProfileDescriptor;

// Turns the entry function's parameters into what the GPU interface
// carries: one scalar or vector per argument, in a register format the
// hardware accepts, on a resource slot no other argument claims and within
// the profile's limits. Aggregates are split into one argument per leaf and
// copied through a local of the old type.
class LegalizeEntryArgsPass final : public ModulePass {
public:
  explicit LegalizeEntryArgsPass(DiagnosticEngine *engine)
      : ModulePass("legalize entry args"), engine_(engine) {}
  void getAnalysisNeeds(AnalysisNeeds &) const override {}
  PassResult runOnModule(Module &module) override;

  // Whether `__regformat` may name the leaf type, and whether it is 64 bits
  // wide.
  static bool isRegisterFormat(const VectorType *type, bool *wide);

private:
  using IndexPath = ValueVector;

  void flattenAggregateArgument(Function *function, Argument *argument);
  void flattenLeaves(const Type *type, BindingEntry *&cursor, IndexPath &path);
  void privatizeWrittenInput(Argument *argument);
  void retypeArgument(Argument *argument, ElementType element, uint32_t count);
  bool isLeafStored(Argument *argument, const IndexPath &path);

  bool legalizeAttribute(Argument *argument, BindingEntry *&cursor, IndexPath &path,
                         const Type *type);
  bool legalizeFragmentInput(Argument *argument);
  bool legalizeVertexOutput(Argument *argument);
  bool legalizeFragmentOutput(Argument *argument);
  bool checkRegisterFormat(const Type *type, BindingEntry *entry, bool *wide);
  void clampPointSize(Argument *argument, double low, double high);

  void dropNoStrip(Argument *argument);
  // Records the argument in the slot, or reports the clash and its note.
  bool claimSlot(std::vector<Argument *> &slots, uint32_t slot, Argument *argument,
                 BindingEntry *entry, MessageId clash);
  const char *semanticText(SourceLocation location, const char *fallback);
  bool indexWithinLimit(BindingEntry *entry, uint32_t limit, SourceLocation at);

  // The body's first block, null for a function whose entry leads straight
  // to its exit.
  BasicBlock *bodyBlock() const;

  // The state of one flattening: the local aggregate, the old argument and
  // the one the new arguments go before.
  struct Flattening {
    Argument *old = nullptr;
    Argument *following = nullptr;
    InstaInstruction *local = nullptr;
    Instruction *copyPoint = nullptr;
  };

  DiagnosticEngine *engine_;
  const ProfileDescriptor *profile_ = nullptr;
  Module *module_ = nullptr;
  Function *function_ = nullptr;
  Flattening flattening_;
  bool positionWritten_ = false;
  bool fragColorLive_ = false;
  bool fragColorWide_ = false;
  std::vector<Argument *> attributeSlots_;
  std::vector<Argument *> vertexOutputSlots_;
  std::vector<Argument *> fragmentOutputSlots_;
  uint32_t attributeCount_ = 0;
  std::optional<SourceLocation> fragColorLocation_;
  CharBuffer text_;
};

} // namespace shadelint
