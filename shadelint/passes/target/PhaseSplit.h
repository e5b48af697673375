#pragma once

namespace shadelint {

class Argument;
class BasicBlock;
class Function;
class Module;
class Value;

// What the three phase-split passes share: whether the module runs in two
// phases at all, the input that reads the frame buffer's colour, and the
// block that ends the first phase.

// A fragment program with a multisample count above 1.
bool runsInPhases(const Module &module);
// The first argument of the entry function bound to exactly one live
// varying of semantic "fragcolor", or null.
Argument *findFragColorInput(const Function &function);
// The first block carrying the phase-split marker, or null.
BasicBlock *findPhaseSplitBlock(const Function &function);
// The value is bound first to the FRAGCOLOR varying.
bool isFragColorBinding(const Value *value);

} // namespace shadelint
