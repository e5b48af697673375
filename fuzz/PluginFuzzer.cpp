// The plug-in's compile road on generated shaders (PluginFuzzCase.h), for
// libFuzzer: a delivered text that is not the program that was checked, or a
// compile that waited for the packing preprocessor's whole time, is a
// finding. The plug-in's children (the checker, the packing preprocessor and
// the watcher) are the fuzz build's own, beside this program; each input's
// files are in plugin-work/ of the current folder. The figures are printed
// when the run ends.
#include "PluginFuzzCase.h"

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <unistd.h>

namespace {

FILE *gReport = nullptr;

pluginfuzz::Road &road() {
  static pluginfuzz::Road road(std::filesystem::read_symlink("/proc/self/exe").parent_path(),
                               (std::filesystem::current_path() / "plugin-work").string());
  return road;
}

void printFigures() {
  std::fprintf(gReport, "plugin fuzzer: %s\n", pluginfuzz::figuresText(road().figures()).c_str());
  std::fflush(gReport);
}

// The shader with its bytes beyond printable ASCII escaped, for the report.
std::string escaped(const std::string &text) {
  std::string out;
  for (unsigned char c : text) {
    if (c == '\n' || (c >= 0x20 && c < 0x7f && c != '\\')) {
      out += char(c);
    } else {
      char code[8];
      std::snprintf(code, sizeof code, "\\x%02X", c);
      out += code;
    }
  }
  return out;
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
  gReport = fdopen(dup(2), "w");
  road();
  std::atexit(printFigures);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  pluginfuzz::GeneratedShader shader = pluginfuzz::generateShader(data, size);
  std::string finding;
  if (!road().run(shader, finding)) {
    std::fprintf(gReport, "plugin fuzzer: %s\n-- shader --\n%s\n", finding.c_str(),
                 escaped(shader.source).c_str());
    for (const auto &[name, text] : shader.headers)
      std::fprintf(gReport, "-- %s --\n%s\n", name.c_str(), escaped(text).c_str());
    printFigures();
    std::abort();
  }
  return 0;
}
