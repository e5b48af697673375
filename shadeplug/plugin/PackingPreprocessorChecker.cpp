// The packing preprocessor of the Windows build, where MojoShader is not
// available: the checker's own preprocessor, run as the checker is run.
#ifdef _WIN32

#include "plugin/CompilerCgKLD.h"
#include "plugin/CompilerTools.h"

namespace kld {

namespace {

// The checker's standard output is in text mode: every line feed arrives as
// CR-LF. The packed text ends its lines as the POSIX build's does.
std::string withLineFeeds(const std::string &text) {
  std::string plain;
  plain.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i)
    if (!(text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n'))
      plain += text[i];
  return plain;
}

} // namespace

PackingOutput runPackingPreprocessor(const std::string &source,
                                     const std::vector<PackingMacro> &macros,
                                     ShaderCompileRequest &request) {
  std::unique_ptr<TempFile> input = writeTempFile(source);
  std::unique_ptr<TempFile> output = makeTempFileName();
  if (!input || !output)
    return {PackingOutput::NoOutput, {}};
  std::vector<std::string> arguments = {"-E", "-P"};
  for (const EngineString &directory : request.global->includeDirectories)
    arguments.push_back("-I" + directory.str());
  for (const PackingMacro &macro : macros)
    arguments.push_back("-D" + macro.name + (macro.definition ? "=" + *macro.definition : ""));
  arguments.push_back(input->name());
  // Its messages are not read, as the kit's are not: only the text counts.
  spawnCapturedStreams(checkerPath(), ".", arguments, *output, false);
  std::optional<std::string> text = readWholeFile(*output);
  if (!text || text->empty())
    return {PackingOutput::NoOutput, {}};
  return {PackingOutput::Text, withLineFeeds(*text)};
}

} // namespace kld

#endif
