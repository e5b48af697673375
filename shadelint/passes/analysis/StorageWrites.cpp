/*
 * Sums up which storage a function and its callees may write or read, leaving out each function's
 * own slots and arguments. The queries go through summaryOf, which walks the calls on first
 * request, keeps one summary per function id and returns a finished one without looking at the
 * function again. A summary is either a pair of sets or the flag that anything may be touched, and
 * the flag overrides the sets. combine lets summaries share sets, so a set must not change once a
 * summary points to it.
 */
#include "passes/analysis/StorageWrites.h"

#include "ir/AddressUtils.h"
#include "ir/BasicBlock.h"
#include "ir/Function.h"
#include "ir/Instruction.h"

#include <algorithm>
#include <vector>

namespace shadelint {

namespace {

// Storage that the function itself does not own: neither its own slots nor
// its arguments.
bool isOutside(const Value *base) { return !base->isInsta() && !base->isArgument(); }

} // namespace

// False for the function's own slots and arguments unless the flag is set, since neither enters
// the sets.
bool StorageWrites::mayWrite(const Function *function, const Value *storage) {
  const Summary &summary = summaryOf(function);
  return summary.anything || summary.written->count(const_cast<Value *>(storage));
}

// Null means any storage may be written; an empty set means none is.
const StorageWrites::StorageSet *StorageWrites::writtenStorage(const Function *function) {
  const Summary &summary = summaryOf(function);
  return summary.anything ? nullptr : summary.written;
}

const StorageWrites::StorageSet *StorageWrites::readStorage(const Function *function) {
  const Summary &summary = summaryOf(function);
  return summary.anything ? nullptr : summary.read;
}

bool StorageWrites::writesOutside(const Function *function) {
  const Summary &summary = summaryOf(function);
  return summary.anything || !summary.written->empty();
}

// Callee sets are told apart by address, so one callee called five times counts once. With own {a}
// and a single callee set {a, b}, that set is returned itself and nothing is copied.
const StorageWrites::StorageSet *StorageWrites::combine(StorageSet &own,
                                                        std::vector<const StorageSet *> &callees) {
  std::erase_if(callees, [](const StorageSet *set) { return set->empty(); });
  std::sort(callees.begin(), callees.end());
  callees.erase(std::unique(callees.begin(), callees.end()), callees.end());
  if (callees.size() == 1 && std::all_of(own.begin(), own.end(), [&](Value *storage) {
        return callees.front()->count(storage) != 0;
      }))
    return callees.front();
  if (callees.empty() && own.empty())
    return &empty_;
  for (const StorageSet *set : callees)
    own.insert(set->begin(), set->end());
  sets_.push_back(std::make_unique<StorageSet>(std::move(own)));
  return sets_.back().get();
}

// Callees first, with a stack of their own: call chains may nest deeper than
// the thread's stack allows.
const StorageWrites::Summary &StorageWrites::summaryOf(const Function *root) {
  struct Frame {
    const Function *function;
    bool calleesDone;
  };
  std::vector<Frame> stack{{root, false}};
  while (!stack.empty()) {
    Frame &frame = stack.back();
    // This lookup creates the entry, which marks the function as begun and keeps it from being
    // pushed again.
    Summary &summary = summaries_[frame.function->id()];
    // Two call sites can push the same callee before it is visited; the lower frame finds it done
    // here.
    if (summary.done) {
      stack.pop_back();
      continue;
    }
    if (!frame.calleesDone) {
      frame.calleesDone = true;
      // Copied out because push_back may move the frames and leave the reference dangling.
      const Function *function = frame.function;
      for (BasicBlock *block : function->blocks())
        for (Instruction *instruction : block->instructions())
          if (CallInstruction *call = dynCast<CallInstruction>(instruction))
            if (Function *callee = call->getCalledFunction();
                callee && !summaries_.count(callee->id()))
              stack.push_back({callee, false});
      continue;
    }
    StorageSet written;
    StorageSet read;
    std::vector<const StorageSet *> calleesWritten;
    std::vector<const StorageSet *> calleesRead;
    for (BasicBlock *block : frame.function->blocks()) {
      for (Instruction *instruction : block->instructions()) {
        CallInstruction *call = dynCast<CallInstruction>(instruction);
        Function *callee = call ? call->getCalledFunction() : nullptr;
        if (call && !callee) {
          summary.anything = true;
          continue;
        }
        if (callee) {
          // If A calls B and B calls A, a query for A finds A unfinished while summing up B, so B
          // gets the flag and A inherits it.
          const Summary &inner = summaries_[callee->id()];
          // Unfinished: a call back into a function still being summed up.
          summary.anything |= inner.anything || !inner.done;
          if (inner.done) {
            calleesWritten.push_back(inner.written);
            calleesRead.push_back(inner.read);
          }
        }
        // A load reads its address; a call may read what it is given.
        if (LoadInstruction *load = dynCast<LoadInstruction>(instruction)) {
          if (Value *base = getPointerBase(load->pointer()); isOutside(base))
            read.insert(base);
        } else if (call) {
          // The callee's own summary omits reads through its arguments, so the caller accounts for
          // them here, where the base is known.
          for (uint32_t i = 0; i < call->operandCount(); ++i)
            if (Value *operand = call->operand(i); operand && operand->type()->isPointer())
              if (Value *base = getPointerBase(operand); isOutside(base))
                read.insert(base);
        }
        ValueVector pointers;
        collectWrittenPointers(instruction, pointers);
        for (Value *pointer : pointers)
          if (Value *base = getPointerBase(pointer); isOutside(base))
            written.insert(base);
      }
    }
    summary.written = combine(written, calleesWritten);
    summary.read = combine(read, calleesRead);
    summary.done = true;
    stack.pop_back();
  }
  return summaries_[root->id()];
}

} // namespace shadelint
