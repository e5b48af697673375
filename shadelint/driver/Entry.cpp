#include "driver/Entry.h"

#include "diagnostics/Console.h"
#include "diagnostics/MiscTexts.h"
#include "platform/Console.h"
#include "platform/Process.h"
#include "support/Allocator.h"
#include "support/FatalError.h"
#include "support/TextConversion.h"
#include "support/ThreadSlots.h"

#include <cstddef>
#include <string>
#include <vector>

namespace shadelint {

unsigned char gFatalColour = 0;

namespace {

constexpr const char *kCrashDumpName = "shadelint.dmp";

// IR generation lowers a callee inside its caller's statement, so a chain of
// calls nests as deep as it is long: the checker runs on a stack with room
// for the deepest chain it accepts several times over. Only address space is
// reserved. AddressSanitizer warns on a larger stack when a function that
// never returns is called. The Windows builds, without sanitizers, need far
// less, and a full crash dump carries the whole stack.
#ifdef _WIN32
constexpr size_t kCheckerStackBytes = size_t(32) << 20;
#else
constexpr size_t kCheckerStackBytes = size_t(64) << 20;
#endif

void printErrorWord() {
  if (gFatalColour)
    setConsoleColour(ColourRed, true);
  printStderr("error");
  if (gFatalColour)
    setConsoleColour(ColourDefault, true);
}

void onSignal(platform::Signal signal) {
  platform::consoleFlush();
  printErrorWord();
  printStderr(" D403");
  printStderr(signal == platform::Signal::Abort ? "A" : "S");
  printStderr(" : %s\n", miscText(misc::FatalInternalError));
  platform::consoleFlush();
  platform::exitNow(1);
}

// Exit codes above 255 would wrap to 0 on POSIX.
int clampExitCode(int code) {
#ifdef _WIN32
  return code;
#else
  return code > 255 ? 255 : code;
#endif
}

int runGuarded(UiLanguage &language, int argc, char **argv, DriverFunction driver) {
  platform::armCrashDump(kCrashDumpName);
  return driver(language, argc, argv);
}

template <typename ArgumentText>
int runEntryWith(int argc, DriverFunction driver, ArgumentText argumentText) {
  UiLanguage language;
  language.select(LanguageEnglish);
  platform::installSignalHandlers(onSignal);
  AllocatorContext context;
  AllocatorContextScope scope(context);
  try {
    // UTF-8 copies of the arguments, alive for the whole run.
    std::vector<std::string> texts;
    for (int i = 0; i < argc; ++i)
      texts.push_back(argumentText(i));
    std::vector<char *> arguments;
    for (std::string &text : texts)
      arguments.push_back(text.data());
    arguments.push_back(nullptr);
    int result = runGuarded(language, argc, arguments.data(), driver);
    platform::consoleFlush();
    return clampExitCode(result);
  } catch (const FatalError &error) {
    printFatalLine(error.code());
    platform::consoleFlush();
    return 1;
  }
}

} // namespace

void printFatalLine(int code) {
  printErrorWord();
  if (code == FatalOutOfMemory)
    printStderr(" D402: out of memory\n");
  else
    printStderr(" D403I: fatal internal compiler error\n");
}

// The whole sequence runs on the large stack: the signal stack, the allocator
// context and the fatal-error return point are the working thread's own.
int runEntry(int argc, char **argv, DriverFunction driver) {
  return platform::runOnLargeStack(kCheckerStackBytes, [argc, argv, driver] {
    return runEntryWith(argc, driver, [argv](int i) { return std::string(argv[i]); });
  });
}

#ifdef _WIN32
int runEntryWide(int argc, wchar_t **argv, DriverFunction driver) {
  return platform::runOnLargeStack(kCheckerStackBytes, [argc, argv, driver] {
    return runEntryWith(argc, driver, [argv](int i) {
      return utf16ToUtf8(reinterpret_cast<const char16_t *>(argv[i]));
    });
  });
}
#endif

} // namespace shadelint
