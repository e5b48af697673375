#pragma once

#include "diagnostics/SourceLocation.h"

#include <cstdint>
#include <unordered_map>
#include <vector>

namespace shadelint {

class Argument;
class BasicBlock;
class BindingEntry;
class Function;
class InstaInstruction;
class Instruction;
class Module;
class Type;
class Value;

// The form of the program that "find undefined variable usage" checks, made
// the same way whatever the optimisation level: a copy of an entry function
// (its arguments, their bindings, an output struct as one output per leaf
// as "legalize entry args" makes it) with every call inlined, the calls of
// the inlined bodies too, then taken through the first steps of the levels'
// pipelines (load-store removal, SSA construction of its own slots,
// control-flow clean-up, the removal of dead code, the split of its local
// aggregates). The module's own functions are left as they are; the copy is
// erased with the form, so the module is as it was.
//
// Inlining stops once the copy would pass kInlineBudget instructions: the
// calls left are checked as calls.
class CheckedForm {
public:
  static constexpr uint32_t kInlineBudget = 1u << 19;

  CheckedForm(Module &module, Function &entry);
  ~CheckedForm();
  CheckedForm(const CheckedForm &) = delete;
  CheckedForm &operator=(const CheckedForm &) = delete;

  Function &function() const { return *copy_; }
  Function &entry() const { return entry_; }
  // Whether every call was inlined.
  bool complete() const { return complete_; }

  // Where a message about the value `source` (a load, or a PHI that SSA
  // construction made) read by `reader` is shown, and the function whose
  // code holds that place (whose diagnostic pragmas apply): where the user
  // can see the variable. A helper's body, inlined, reads the caller's
  // variables through its parameters. A load inside it of a variable the
  // helper does not name is shown where the value is read, when that is in
  // the function that names the variable, else at the call, in that
  // function, that passed the variable down (its outermost call below it).
  // A PHI, which stands for the variable where paths meet, is shown at the
  // read, or at such a call when the read lies in a helper. The module's
  // statics are seen everywhere.
  struct Place {
    SourceLocation position;
    const Function *function = nullptr;
  };
  Place place(const Value *source, const Instruction *reader) const;

private:
  // The values one inlining made, by value id: [first, end), with the site
  // of the call it inlined and the call's position. Site 0 is the entry's
  // own body.
  struct Site {
    uint32_t first = 0;
    uint32_t end = 0;
    uint32_t parent = kNoSite;
    SourceLocation call;
    // The function whose body the site copied.
    const Function *callee = nullptr;
  };
  static constexpr uint32_t kNoSite = ~0u;

  // A leaf of an output struct or array, one output of its own.
  struct OutputLeaf {
    Argument *argument;
    InstaInstruction *local;
    std::vector<uint32_t> path;
    const Type *type;
  };

  Value *splitOutput(Argument *argument, BasicBlock *body);
  void splitLeaves(Argument *argument, InstaInstruction *local, const Type *type,
                   BindingEntry *&cursor, std::vector<uint32_t> &path);
  bool isLeafStored(const OutputLeaf &leaf);
  void copyOutputsOut(BasicBlock *after);
  void inlineCalls();
  void prepare();
  uint32_t siteOf(const Value *value) const;
  uint32_t homeOf(const Value *variable) const;
  bool descends(uint32_t site, uint32_t home) const;
  // The outermost call below `home` on the way up from `site`.
  Place callBelow(uint32_t home, uint32_t site) const;
  Place at(const Value *value) const;

  Module &module_;
  Function &entry_;
  Function *copy_ = nullptr;
  bool complete_ = true;
  std::vector<Site> sites_;
  std::vector<OutputLeaf> leaves_;
  // The home of the variable each PHI of SSA construction stands for, by
  // the PHI's id.
  std::unordered_map<uint32_t, uint32_t> phiHomes_;
  // The home of each part the split of the copy's locals made, by its id.
  std::unordered_map<uint32_t, uint32_t> partHomes_;
};

} // namespace shadelint
