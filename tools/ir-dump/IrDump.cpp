// Runs the checker's front end and IR generation on a shader, with the
// checker's own options, then the passes named by "-passes=a,b,..." and prints
// the module, for FileCheck. The checker itself never prints IR.
//
//   ir-dump [-passes=NAMES] CHECKER-OPTIONS... FILE
//
// Exit code: the checker's (the number of errors), or 2 for a pass name it
// does not know.

#include "diagnostics/Console.h"
#include "driver/Driver.h"
#include "driver/Entry.h"
#include "driver/ModuleObserver.h"
#include "ir/Module.h"
#include "support/StringOutputStream.h"

#include <cstring>
#include <string>
#include <vector>

using namespace shadelint;

namespace {

constexpr const char kPassesOption[] = "-passes=";

class DumpObserver final : public ModuleObserver {
public:
  bool moduleGenerated(Module &module) override {
    StringOutputStream text;
    module.print(text, 0, false);
    writeConsoleText(ConsoleTarget::Stdout, text.text(), text.length());
    return true;
  }
};

std::vector<std::string> gPasses;

// No pass exists yet that a name could select.
const char *unknownPass() { return gPasses.empty() ? nullptr : gPasses.front().c_str(); }

int dumpDriver(UiLanguage &language, int argc, char **argv) {
  std::vector<char *> checkerArguments;
  for (int i = 0; i < argc; ++i) {
    if (i > 0 && std::strncmp(argv[i], kPassesOption, sizeof kPassesOption - 1) == 0) {
      std::string list = argv[i] + sizeof kPassesOption - 1;
      for (size_t start = 0; start < list.size();) {
        size_t comma = list.find(',', start);
        if (comma == std::string::npos)
          comma = list.size();
        if (comma > start)
          gPasses.push_back(list.substr(start, comma - start));
        start = comma + 1;
      }
      continue;
    }
    checkerArguments.push_back(argv[i]);
  }
  if (const char *name = unknownPass()) {
    printStderr("ir-dump: unknown pass '%s'\n", name);
    return 2;
  }
  checkerArguments.push_back(nullptr);
  DumpObserver observer;
  return runDriverObserved(language, int(checkerArguments.size() - 1), checkerArguments.data(),
                           &observer);
}

} // namespace

#ifdef _WIN32
int wmain(int argc, wchar_t **argv) { return runEntryWide(argc, argv, dumpDriver); }
#else
int main(int argc, char **argv) { return runEntry(argc, argv, dumpDriver); }
#endif
