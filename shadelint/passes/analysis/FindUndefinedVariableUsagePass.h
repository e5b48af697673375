#pragma once

#include "ir/AddressUtils.h"
#include "ir/ValueUtils.h"
#include "passes/Pass.h"
#include "passes/analysis/Loop.h"
#include "passes/analysis/StorageWrites.h"

#include <array>
#include <map>
#include <span>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

namespace shadelint {

class Argument;
class CallInstruction;
class CheckedForm;
class DiagnosticEngine;
class LoadInstruction;
class PhiInstruction;
class StoreInstruction;

// Warns where a shader reads a variable, or components of one, that no path
// has written or that some paths leave unwritten, and where an output
// parameter is never written, wholly or in some components. A forward
// data-flow over the blocks of each entry function's checked form (see
// CheckedForm: every call inlined, its slots in SSA form, the same form
// at every level); values in SSA form are judged through their PHIs, where a
// missing input stands for a path that did not write the variable. Changes
// no IR: the form is a copy, erased once checked.
class FindUndefinedVariableUsagePass final : public HookedModulePass {
public:
  explicit FindUndefinedVariableUsagePass(DiagnosticEngine *engine)
      : HookedModulePass("find undefined variable usage"), engine_(engine) {}
  void getAnalysisNeeds(AnalysisNeeds &needs) const override { needs.keepAll = true; }
  PassResult hook(Module &module) override;
  // The data flow alone on each function as it stands, with no checked
  // form: for tests of it on hand-built IR.
  void checkAsItStands(Module &module);

  enum ComponentState : int32_t { Written = 0, MaybeWritten = 1, NotWritten = 2 };

private:
  // A piece of `paths_`: the flattened constant indices from a variable to
  // the part accessed; a null index (a non-constant one) matches any index.
  struct PathSpan {
    uint32_t begin = 0;
    uint32_t size = 0;
  };
  struct AccessRecord {
    PathSpan path;
    std::array<int32_t, 4> states{NotWritten, NotWritten, NotWritten, NotWritten};
  };
  // Most variables are accessed whole: one record, kept inline.
  using RecordList = InlineVector<AccessRecord, 1>;
  struct Slot {
    RecordList records;
    // The call count when a temporary's records were last set; a call in
    // the entry since then that writes it has written it whole.
    uint32_t writtenAt = 0;
  };
  // The variables' records at a block's end, by location number; a
  // variable without records is unknown there.
  struct BlockState {
    std::vector<Slot> slots;
    // By group of temporaries that calls write together: the call count of
    // the last such call, or 0 (or absent). Only while the block is walked:
    // a block's state at its end has the groups written into its slots.
    std::vector<uint32_t> clobberedAt;
    std::vector<uint32_t> clobberedGroups;
    bool visited = false;
  };
  // What the current function's check knows of a value.
  struct ValueNote {
    uint32_t function = 0;
    uint32_t slot = kNone;
    uint32_t block = kNone;
    uint32_t path = kNone;
    uint32_t query = 0;
    // A load's component states as the walk last passed it.
    std::array<int8_t, 4> loaded{};
    bool loadSeen = false;
    // A module temporary the function's own accesses or calls reach.
    bool touched = false;
  };
  struct PointerPath {
    Value *base = nullptr;
    PathSpan path;
    bool anyIndex = false;
  };
  static constexpr uint32_t kNone = ~0u;

  // One component of a read, traced to where it comes from.
  struct Trace {
    Value *source = nullptr;
    // The component of the source: a splatted scalar gives component 0 to
    // every component that reads it.
    uint32_t component = 0;
    int32_t state = Written;
    // The variable's name, and the value that gave it, when not written.
    const char *name = nullptr;
    Value *namer = nullptr;
  };
  struct TraceFrame {
    PhiInstruction *phi;
    uint32_t component;
    // Only the inputs that come around the PHI's loop count: the value is
    // read past the loop's only exit, which the first arrival never takes.
    bool aroundOnly = false;
    uint32_t next = 0;
    int32_t first = Written;
    bool any = false;
    bool agree = true;
  };
  enum class PathRelation { Disjoint, Covers, Overlaps };

  // With `reportReads` off, only the output parameters are reported.
  void checkFunction(Function &function, bool reportReads);
  void orderBlocks(Function &function);
  void findBackOnlyExits();
  void findLoops(Function &function);
  bool readPastLoop(const PhiInstruction *phi, const BasicBlock *point);
  bool transferBlock(uint32_t position, bool report);
  bool makeExitState(uint32_t position);
  void meetPredecessors(BasicBlock *block, uint32_t position, BlockState &state, bool backOnly);
  void widen(const BlockState &before, BlockState &state);
  const BlockState *leavingState(uint32_t from, BasicBlock *to) const;
  void transferInstruction(Instruction *instruction, BlockState &state, bool report);
  void recordCallOutputs(CallInstruction *call, BlockState &state);
  void writeClobbers(BlockState &state);
  bool isPreset(const Value *base) const;
  void reportRead(Instruction *instruction, uint32_t operandIndex, const std::vector<Trace> &reads);
  void checkOutputParameters(Function &function);
  // `point`: the block where the value is read.
  Trace traceComponentState(Value *value, uint32_t component, const BlockState &state,
                            BasicBlock *point);
  int32_t loadComponentState(LoadInstruction *load, uint32_t component, const BlockState &state);
  int32_t pathComponentState(const PointerPath &path, uint32_t component, const BlockState &state);
  void noteLoadedStates(LoadInstruction *load, const BlockState &state);
  void recordStore(StoreInstruction *store, const std::vector<Trace> &stored, BlockState &state);
  void recordLoad(LoadInstruction *load, BlockState &state);
  void recordCallOutput(Value *pointer, BlockState &state);
  void writeRecord(BlockState &state, uint32_t slot, const AccessRecord &written, size_t n);
  uint32_t writtenGroup(Function *callee);
  void findTouchedTemps(Function &function);
  void touch(Value *pointer);
  uint32_t addGroup(const std::vector<Value *> &temps);
  bool clobbered(const BlockState &state, uint32_t slot, uint32_t writtenAt) const;
  void reportUninitialized(SourceLocation position, const char *name, const std::string &letters,
                           bool maybe, bool componentForm);

  ValueNote &note(const Value *value);
  uint32_t slotFor(Value *base);
  PointerPath pathOf(Value *pointer);
  std::span<const AccessRecord> recordsOf(const BlockState &state, uint32_t slot) const;
  RecordList &recordsToChange(BlockState &state, uint32_t slot);
  bool sameState(const BlockState &a, const BlockState &b) const;
  bool sameRecords(std::span<const AccessRecord> a, std::span<const AccessRecord> b) const;
  PathRelation comparePaths(PathSpan r, PathSpan q) const;
  void mergeRecordLists(std::span<const AccessRecord> incoming, RecordList &list) const;
  // Records are kept in the order of their paths, so that equal states
  // compare equal however they were reached.
  bool pathBefore(PathSpan a, PathSpan b) const;
  void insertRecord(RecordList &list, const AccessRecord &record) const;
  bool isLoadFrom(Value *source, Value *pointer);

  DiagnosticEngine *engine_;
  Module *module_ = nullptr;
  StorageWrites *storageWrites_ = nullptr;
  const CheckedForm *form_ = nullptr;
  std::unordered_set<std::string> reportedNames_;

  // Per function; the containers keep their room from one function to the
  // next.
  uint32_t functionStamp_ = 0;
  // The notes by value, open addressing on the value id; an entry of an
  // earlier function counts as free.
  struct NoteEntry {
    const Value *value = nullptr;
    ValueNote note;
  };
  std::vector<NoteEntry> notes_;
  uint32_t noteCount_ = 0;
  std::vector<BasicBlock *> order_;
  std::vector<BlockState> states_;
  // A loop test that sends the first arrival into the loop: its exit is
  // reached only around the loop, so the state the exit takes is the one
  // made from the back edges alone. By position, the exit (or null) and that
  // state.
  std::vector<BasicBlock *> backOnlyExit_;
  std::vector<BlockState> exitStates_;
  // By position: the loop a back-only exit leaves, where that exit is the
  // loop's only one (else null).
  std::vector<const Loop *> exitedLoop_;
  std::vector<Ref<Loop>> loops_;
  BlockState current_;
  bool widening_ = false;
  // Off while a loop test's back-only exit state is made.
  bool noteLoads_ = true;
  // Only the output parameters are followed (a helper's own check of them).
  bool outputsOnly_ = false;
  uint32_t slotCount_ = 0;
  // A call writes the module temporaries its function may write, every one
  // when it cannot be seen through: the state records when, for the group
  // of temporaries the call writes, in place of rewriting each, until the
  // block's end. The groups by the set of storage the called functions
  // write (the one for every temporary under null), and the groups each
  // slot belongs to; the temporaries take slots when their group is made.
  std::unordered_map<const StorageWrites::StorageSet *, uint32_t> groupOf_;
  // Only these can be read: the groups hold none of the others.
  std::vector<Value *> touchedTemps_;
  // Groups by their slots, sorted: functions that write the same
  // temporaries share one.
  std::map<std::vector<uint32_t>, uint32_t> groupBySlots_;
  std::vector<std::vector<uint32_t>> slotGroups_;
  std::vector<std::vector<uint32_t>> groupSlots_;
  uint32_t groupCount_ = 0;
  uint32_t clock_ = 0;
  const AccessRecord writtenWhole_{{}, {Written, Written, Written, Written}};
  std::vector<Value *> paths_;
  std::vector<PointerPath> pointerPaths_;
  ValueVector indices_;
  std::vector<uint8_t> untouched_;
  std::vector<BasicBlock *> blockStack_;
  std::vector<Trace> reads_;
  std::vector<TraceFrame> frames_;
  uint32_t query_ = 0;
};

} // namespace shadelint
