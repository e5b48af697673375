#include "driver/Entry.h"

#include "diagnostics/Console.h"
#include "diagnostics/MiscTexts.h"
#include "platform/Console.h"
#include "platform/Process.h"
#include "support/Allocator.h"
#include "support/FatalError.h"
#include "support/TextConversion.h"
#include "support/ThreadSlots.h"

#include <cstdint>

namespace shadelint {

unsigned char gFatalColour = 0;

namespace {

constexpr const char *kCrashDumpName = "shadelint.dmp";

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

template <typename ConvertArguments>
int runEntryWith(int argc, DriverFunction driver, ConvertArguments convert) {
  UiLanguage language;
  language.select(LanguageEnglish);
  platform::installSignalHandlers(onSignal);
  AllocatorContext context;
  AllocatorContextScope scope(context);
  char **arguments = nullptr;
  try {
    // A count whose byte size overflows asks for the largest size, which fails.
    size_t bytes = static_cast<size_t>(argc) * sizeof(char *);
    if (argc > 0 && bytes / sizeof(char *) != static_cast<size_t>(argc))
      bytes = SIZE_MAX;
    arguments = static_cast<char **>(allocate(bytes));
    for (int i = 0; i < argc; ++i)
      arguments[i] = nullptr;
    for (int i = 0; i < argc; ++i)
      arguments[i] = convert(i);
    int result = runGuarded(language, argc, arguments, driver);
    for (int i = 0; i < argc; ++i)
      release(arguments[i]);
    release(arguments);
    platform::consoleFlush();
    return clampExitCode(result);
  } catch (const FatalError &error) {
    // Unwinding has already freed the run's own objects; only the
    // argument copies remain.
    if (arguments) {
      for (int i = 0; i < argc; ++i)
        releaseIfNotNull(arguments[i]);
      release(arguments);
    }
    printFatalLine(error.code());
    platform::consoleFlush();
    return 1;
  }
}

char *copyArgument(const char *text) {
  size_t length = 0;
  while (text[length])
    ++length;
  char *copy = static_cast<char *>(allocate(length + 1));
  for (size_t i = 0; i <= length; ++i)
    copy[i] = text[i];
  return copy;
}

} // namespace

void printFatalLine(int code) {
  printErrorWord();
  if (code == FatalOutOfMemory)
    printStderr(" D402: out of memory\n");
  else
    printStderr(" D403I: fatal internal compiler error\n");
}

int runEntry(int argc, char **argv, DriverFunction driver) {
  return runEntryWith(argc, driver, [argv](int i) { return copyArgument(argv[i]); });
}

#ifdef _WIN32
int runEntryWide(int argc, wchar_t **argv, DriverFunction driver) {
  return runEntryWith(argc, driver, [argv](int i) {
    return utf16ToUtf8(reinterpret_cast<const char16_t *>(argv[i]));
  });
}
#endif

} // namespace shadelint
