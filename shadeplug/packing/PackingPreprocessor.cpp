// The packing preprocessor: MojoShader's, on both systems (Debian's library on
// Linux, the same kit cross-built for Windows).
#include "packing/PackingPreprocessor.h"

#include "mojoshader.h"

#include <cstring>

namespace kld {

namespace {

// The include lookup's state: where to look and what went wrong.
struct IncludeContext {
  const EngineVector<EngineString> &includeDirectories;
  ShaderDiagnosticSet errors;
};

int MOJOSHADERCALL openInclude(MOJOSHADER_includeType, const char *fileName, const char *,
                               const char **outData, unsigned int *outBytes,
                               MOJOSHADER_malloc allocate, MOJOSHADER_free, void *userData) {
  auto *context = static_cast<IncludeContext *>(userData);
  std::string text;
  if (!findAndReadInclude(fileName, context->includeDirectories, context->errors,
                          kShaderDiagnosticPlatform, text))
    return 0;
  text += '\n';
  char *data = static_cast<char *>(allocate(int(text.size() + 1), nullptr));
  if (!data)
    return 0;
  std::memcpy(data, text.c_str(), text.size() + 1);
  *outData = data;
  *outBytes = unsigned(text.size());
  return 1;
}

void MOJOSHADERCALL closeInclude(const char *data, MOJOSHADER_malloc, MOJOSHADER_free release,
                                 void *) {
  release(const_cast<char *>(data), nullptr);
}

} // namespace

PackingOutput runPackingPreprocessor(const PackingJob &job) {
  std::vector<MOJOSHADER_preprocessorDefine> defines;
  for (const PackingMacro &macro : job.macros)
    defines.push_back({macro.name.c_str(), macro.definition.c_str()});
  IncludeContext context{job.includeDirectories, {}};
  // The kit reads the file name for __FILE__ and has no use for a null one.
  const MOJOSHADER_preprocessData *data = MOJOSHADER_preprocess(
      job.fileName.c_str(), job.source.data(), unsigned(job.source.size()), defines.data(),
      unsigned(defines.size()), openInclude, closeInclude, nullptr, nullptr, &context);
  PackingOutput output;
  output.diagnostics = context.errors.GetErrors();
  if (!data)
    return output;
  output.kind = PackingOutput::NoOutput;
  if (data->output) {
    output.kind = PackingOutput::Text;
    output.text.assign(data->output, size_t(data->output_len));
  }
  MOJOSHADER_freePreprocessData(data);
  return output;
}

} // namespace kld
