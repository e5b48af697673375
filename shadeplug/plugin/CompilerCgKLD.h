#pragma once

#include "plugin/EngineRecords.h"

#include <optional>
#include <string>
#include <vector>

// The compile road: the check, then the packed, compressed source for the
// device.
namespace kld {

// The platform number of the plug-in's own diagnostics.
inline constexpr int32_t kShaderDiagnosticPlatform = 17;

void compileShader(ShaderCompileRequest &request);
// The request's source without a leading UTF-8 byte-order mark, which would
// stand in the middle of the text once the prelude is put in front of it.
std::string shaderSource(const ShaderCompileRequest &request);
std::string preprocessForPacking(ShaderCompileRequest &request);

// A macro for the packing preprocessor: name and, when it has one, its text.
struct PackingMacro {
  std::string name;
  std::optional<std::string> definition;
};
// What the packing preprocessor gave back.
struct PackingOutput {
  enum Kind { NoResult, NoOutput, Text } kind;
  std::string text;
};
// Runs the packing preprocessor over `source`. Includes are looked up with
// findAndReadInclude.
PackingOutput runPackingPreprocessor(const std::string &source,
                                     const std::vector<PackingMacro> &macros,
                                     ShaderCompileRequest &request);

bool findAndReadInclude(const std::string &name,
                        const EngineVector<EngineString> &includeDirectories,
                        ShaderDiagnosticSet &errors, int32_t platform, std::string &text);
void addDiagnostic(ShaderDiagnosticSet &errors, const std::string &message, int32_t line,
                   bool isWarning, int32_t platform);

// Compresses, encodes and delivers a prepared text; an encoder failure is
// reported in the request's errors instead.
void packAndDeliver(ShaderCompileRequest &request, const std::string &prepared);

// The packed text of a compressed blob (the lines up to and with the MD5
// section).
std::string buildPackedText(const ShaderCompileRequest &request, size_t preparedLength,
                            const std::string &base64);

bool computeHash(const uint8_t *bytes, size_t length, uint8_t *out, bool isMD5);
bool computeMD5(const uint8_t *bytes, size_t length, uint8_t out[16]);
bool computeSHA1(const uint8_t *bytes, size_t length, uint8_t out[20]);

} // namespace kld
