#pragma once

#include "diagnostics/DiagnosticEngine.h"
#include "ir/Module.h"

#include <cstdint>
#include <string>
#include <string_view>

namespace shadelint {

class SourceManager;
class TargetDescription;
struct ProfileDescriptor;

// Where a text stops being a module dump, 1-based.
struct IrReadError {
  uint32_t line = 0;
  uint32_t column = 0;
  std::string message;
};

// What a module needs that its dump does not say.
struct IrReadSettings {
  const TargetDescription *target = nullptr;
  // The dump's "Profile:" line must name this one.
  const ProfileDescriptor *profile = nullptr;
  int32_t languageMode = 0;
  SourceManager *sources = nullptr;
  // Copied into every function; fresh ones when null.
  DiagnosticOverridesRef overrides;
};

// Reads a module dump (Module::print) back into a module on the calling
// thread, which must have none: the printed one or one written by hand in
// the same form, with free indentation and comment lines that start with
// "//" or ";". Values keep their printed ids; values the dump shows no id
// of (functions, constants) get ids above them all.
//
// Lines "; fact %ID ..." (writeModuleFacts) give what the dump leaves out
// for one value, and a struct type may name its members ("struct {x:
// 4/fp32}"). What neither shows takes the value IR generation gives it most
// often: pointers are in address space 1 for constants and samplers, 4 for
// CONV results, the base's for GETELEMPTR results, else 0; struct members
// are unnamed; a numbered buffer has register class 0, is not writable and
// is stripped; an INSTRM with an operand records a value, one without marks
// the entry; binding entries carry no flag and no location; functions after
// the first are called ones.
//
// Null, with the first error in `error`, when the text is not a dump or
// breaks a rule that building the module relies on: among them, each edge
// is named as often by both of its blocks, an operand names no value of
// another function (but the entry function's arguments, as IR generation
// leaves them), and no function calls itself, directly or not. The IR's
// other rules are left to the graph check.
ModuleRef readModuleText(std::string_view text, const IrReadSettings &settings, IrReadError &error);

// The "; fact" lines of what the module's dump leaves out and differs from
// what the reader would take: the flags of a buffer (register class,
// readwrite, strip, symbols) and the types of values whose structs name
// their members. Empty when there is none; printed after the dump, they
// make the text read back into the same module.
std::string writeModuleFacts(const Module &module);

} // namespace shadelint
