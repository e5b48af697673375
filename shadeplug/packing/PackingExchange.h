#pragma once

#include "plugin/EngineRecords.h"

#include <optional>
#include <string>
#include <vector>

// The packing preprocessor (MojoShader's) runs in a program of its own,
// shadeprep, beside the plug-in: the kit traps, asserts or loops on some
// sources the checker accepts, and in a process of its own that ends the
// process, not the engine. This is what the plug-in and that program say to
// each other.
namespace kld {

// The platform number of the plug-in's own diagnostics.
inline constexpr int32_t kShaderDiagnosticPlatform = 17;

// A macro for the packing preprocessor: its name and definition text.
struct PackingMacro {
  std::string name;
  std::string definition;
};

// One source to preprocess. The file name is the one __FILE__ gives.
struct PackingJob {
  std::string fileName;
  EngineVector<EngineString> includeDirectories;
  std::vector<PackingMacro> macros;
  std::string source;
};

// What the preprocessor gave back, and what the include lookups reported.
struct PackingOutput {
  enum Kind { NoResult, NoOutput, Text } kind = NoResult;
  std::string text;
  std::vector<ShaderDiagnostic> diagnostics;
};

// The job as the program reads it from a file: byte for byte, whatever the
// code page of a command line would make of the text.
std::string encodePackingJob(const PackingJob &job);
std::optional<PackingJob> decodePackingJob(const std::string &text);

// The program's standard output. Both texts end in a closing line, so that a
// process that ended half-way is never read as one that finished.
std::string encodePackingOutput(const PackingOutput &output);
std::optional<PackingOutput> decodePackingOutput(const std::string &text);

// Looks `name` up in each directory in order; when no directory has it, adds
// "Can't find include file NAME" to `errors`.
bool findAndReadInclude(const std::string &name,
                        const EngineVector<EngineString> &includeDirectories,
                        ShaderDiagnosticSet &errors, int32_t platform, std::string &text);
void addDiagnostic(ShaderDiagnosticSet &errors, const std::string &message, int32_t line,
                   bool isWarning, int32_t platform);

} // namespace kld
