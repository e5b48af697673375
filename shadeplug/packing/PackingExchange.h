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

// One source to preprocess. The file name is the one __FILE__ gives; the
// checked file is the copy the checker read, beside which it looked first for
// the shader's quoted includes.
struct PackingJob {
  std::string fileName;
  std::string checkedFile;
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

// Reads an include where the checker finds it, so that what is packed is what
// was checked: a name from the root or a drive as it stands; a quoted name
// first in `includerDirectory`, then in each include directory in order; an
// angled name in the include directories alone. `path` is the file read.
// When none can be read, adds "Can't find include file NAME" to `errors`.
bool findIncludeAsChecked(const std::string &name, bool quoted,
                          const std::string &includerDirectory,
                          const EngineVector<EngineString> &includeDirectories,
                          ShaderDiagnosticSet &errors, std::string &path, std::string &text);
// The folder the checker looks in first for the quoted includes of the file
// at `path`: its directory with the separator, or the current directory's
// prefix for a name without one.
std::string includerDirectoryOf(const std::string &path);
// The file name as the kit reads it inside a string literal, the one
// __FILE__ stands for: '/' separators, and quotes and control characters
// escaped. The kit loops for ever on a backslash that starts no escape or on
// an unescaped quote.
std::string kitFileName(const std::string &path);
void addDiagnostic(ShaderDiagnosticSet &errors, const std::string &message, int32_t line,
                   bool isWarning, int32_t platform);

} // namespace kld
