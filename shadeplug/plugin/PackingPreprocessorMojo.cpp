// The packing preprocessor of the Linux build: MojoShader's.
#ifndef _WIN32

#include "plugin/CompilerCgKLD.h"

#include "mojoshader.h"

#include <cstring>

namespace kld {

namespace {

// Runs MojoShader over the source with the given macros and returns the packed text. MojoShader
// calls openInclude and closeInclude for each include, and the request travels through its user
// data pointer, so that openInclude can reach the search directories and the error set.
int MOJOSHADERCALL openInclude(MOJOSHADER_includeType, const char *fileName, const char *,
                               const char **outData, unsigned int *outBytes,
                               MOJOSHADER_malloc allocate, MOJOSHADER_free, void *userData) {
  auto *request = static_cast<ShaderCompileRequest *>(userData);
  std::string text;
  if (!findAndReadInclude(fileName, request->global->includeDirectories, request->errors,
                          kShaderDiagnosticPlatform, text))
    return 0;
  // Ends the last line, so that it cannot run into the text after the include. One byte "x"
  // becomes two reported bytes in a buffer of three, the last being the terminator.
  text += '\n';
  char *data = static_cast<char *>(allocate(int(text.size() + 1), nullptr));
  if (!data)
    return 0;
  std::memcpy(data, text.c_str(), text.size() + 1);
  *outData = data;
  *outBytes = unsigned(text.size());
  return 1;
}

// Releases with the partner of the allocator that openInclude used.
void MOJOSHADERCALL closeInclude(const char *data, MOJOSHADER_malloc, MOJOSHADER_free release,
                                 void *) {
  release(const_cast<char *>(data), nullptr);
}

} // namespace

PackingOutput runPackingPreprocessor(const std::string &source,
                                     const std::vector<PackingMacro> &macros,
                                     ShaderCompileRequest &request) {
  std::vector<MOJOSHADER_preprocessorDefine> defines;
  // The entries only point into `macros`, which must stay unchanged until the preprocessing is
  // done.
  for (const PackingMacro &macro : macros)
    // A macro without text is defined as 1, as the checker's -D does it.
    defines.push_back({macro.name.c_str(), macro.definition ? macro.definition->c_str() : "1"});
  const MOJOSHADER_preprocessData *data = MOJOSHADER_preprocess(
      nullptr, source.data(), unsigned(source.size()), defines.data(), unsigned(defines.size()),
      openInclude, closeInclude, nullptr, nullptr, &request);
  if (!data)
    return {PackingOutput::NoResult, {}};
  PackingOutput output{PackingOutput::NoOutput, {}};
  if (data->output)
    output = {PackingOutput::Text, std::string(data->output, size_t(data->output_len))};
  // Frees the output too, so the text has been copied before this.
  MOJOSHADER_freePreprocessData(data);
  return output;
}

} // namespace kld

#endif
