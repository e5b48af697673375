// The packing preprocessor: MojoShader's, on both systems (the same kit,
// built from one tarball).
#include "packing/PackingPreprocessor.h"

#include "mojoshader.h"
#include "packing/MacroCycles.h"

#include <cstring>
#include <map>

namespace kld {

namespace {

// The include lookup's state: where to look, which file each text the kit
// holds came from, and what went wrong.
struct IncludeContext {
  const EngineVector<EngineString> &includeDirectories;
  // The kit names the including file by its text: the shader's own, or one
  // handed out by openInclude.
  std::map<const char *, std::string> fileOfText;
  ShaderDiagnosticSet errors;
  MacroCycles macros;
};

// The kit would expand `macro` for ever: it is not given the text.
void refuseRecursion(ShaderDiagnosticSet &errors, const std::string &macro) {
  addDiagnostic(errors,
                "the packing preprocessor cannot expand the macro " + macro +
                    ", whose expansion may come back to itself",
                0, false, kShaderDiagnosticPlatform);
}

int MOJOSHADERCALL openInclude(MOJOSHADER_includeType type, const char *fileName,
                               const char *parent, const char **outData, unsigned int *outBytes,
                               MOJOSHADER_malloc allocate, MOJOSHADER_free, void *userData) {
  auto *context = static_cast<IncludeContext *>(userData);
  auto includer = context->fileOfText.find(parent);
  std::string includerDirectory =
      includer == context->fileOfText.end() ? std::string() : includerDirectoryOf(includer->second);
  std::string path;
  std::string text;
  if (!findIncludeAsChecked(fileName, type == MOJOSHADER_INCLUDETYPE_LOCAL, includerDirectory,
                            context->includeDirectories, context->errors, path, text))
    return 0;
  context->macros.addDefinitions(text);
  std::string recursive = context->macros.recursiveMacro();
  if (!recursive.empty()) {
    refuseRecursion(context->errors, recursive);
    return 0;
  }
  text += '\n';
  char *data = static_cast<char *>(allocate(int(text.size() + 1), nullptr));
  if (!data)
    return 0;
  std::memcpy(data, text.c_str(), text.size() + 1);
  context->fileOfText[data] = path;
  *outData = data;
  *outBytes = unsigned(text.size());
  return 1;
}

void MOJOSHADERCALL closeInclude(const char *data, MOJOSHADER_malloc, MOJOSHADER_free release,
                                 void *userData) {
  static_cast<IncludeContext *>(userData)->fileOfText.erase(data);
  release(const_cast<char *>(data), nullptr);
}

} // namespace

PackingOutput runPackingPreprocessor(const PackingJob &job) {
  // The kit has no use for a null file name.
  std::string fileName = kitFileName(job.fileName);
  // __FILE__ names the shader wherever it stands. Left to itself the kit
  // spells it from the name of a #line or an #include as written, and loops
  // for ever on a name it cannot read back (after a #line always: it keeps the
  // name's closing quote). Where the checker names another file, the checker's
  // text is packed. The kit objects to the redefinition and goes on.
  std::string fileLiteral = '"' + fileName + '"';
  std::vector<MOJOSHADER_preprocessorDefine> defines = {{"__FILE__", fileLiteral.c_str()}};
  for (const PackingMacro &macro : job.macros)
    defines.push_back({macro.name.c_str(), macro.definition.c_str()});
  IncludeContext context{job.includeDirectories, {}, {}, {}};
  context.fileOfText[job.source.data()] = job.checkedFile;
  for (const PackingMacro &macro : job.macros)
    context.macros.addDefinition(macro.name, macro.definition);
  context.macros.addDefinitions(job.source);
  std::string recursive = context.macros.recursiveMacro();
  if (!recursive.empty()) {
    PackingOutput refused;
    refuseRecursion(context.errors, recursive);
    refused.diagnostics = context.errors.GetErrors();
    return refused;
  }
  const MOJOSHADER_preprocessData *data = MOJOSHADER_preprocess(
      fileName.c_str(), job.source.data(), unsigned(job.source.size()), defines.data(),
      unsigned(defines.size()), openInclude, closeInclude, nullptr, nullptr, &context);
  PackingOutput output;
  output.diagnostics = context.errors.GetErrors();
  if (!data)
    return output;
  output.kind = PackingOutput::NoOutput;
  if (data->output) {
    output.kind = PackingOutput::Text;
    output.text.assign(data->output, size_t(data->output_len));
    // After its objection the kit puts a blank in front of the next token,
    // the shader's first: the text starts as it would without one.
    if (!output.text.empty() && output.text[0] == ' ')
      output.text.erase(0, 1);
  }
  MOJOSHADER_freePreprocessData(data);
  return output;
}

} // namespace kld
