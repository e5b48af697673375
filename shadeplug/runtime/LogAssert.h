#pragma once

#include <cstdarg>
#include <cstdio>
#include <string>

// The engine's log and assert unit. Every failed assertion of the plug-in
// ends in reportDebugMessage, which prints one entry on the log stream (the
// standard output unless redirected) and on the debugger output. An assertion
// never stops anything: the caller goes on.
namespace mirel {

enum LogType {
  LogType_Error = 0,
  LogType_Assert = 1,
  LogType_Warning = 2,
  LogType_Log = 3,
  LogType_Exception = 4,
  LogType_Debug = 5,
};

// Mode bits of an entry; assertions use kAssert.
enum LogMode : int {
  kError = 1,
  kAssert = 2,
};

// The engine's object an entry is about; the log unit only passes it on.
struct LogContext;

using LogInterceptor = bool (*)(LogType type, const char *format, va_list arguments);
using CleanLogHandler = bool (*)(LogType type, const char *format, va_list arguments);
using LogEntryCallback = void (*)(const char *text, int errorNumber, const char *file, int line,
                                  int mode, int instanceId, int identifier, LogContext *context);
using PreLogCallback = void (*)(const char *message, std::string &strippedStack, std::string &stack,
                                int errorNumber, std::string &file, int line, int mode,
                                int instanceId);
using LogHook = void (*)(int value);

// Where the debugger output goes besides the system's debugger channel (on
// POSIX there is no such channel: the text is dropped unless a hook is set).
using DebuggerOutputHook = void (*)(const char16_t *text, size_t length);
void setDebuggerOutputHook(DebuggerOutputHook hook);
// Sends UTF-8 text to the debugger output, at most `maxUnits` UTF-16 units.
void sendDebuggerOutput(const char *text, size_t maxUnits);

void reportDebugMessage(const char *message, int errorNumber, const char *file, int line, int mode,
                        int instanceId, int identifier, LogContext *context);
void reportDebugMessage(const std::string &message, int errorNumber, const char *file, int line,
                        int mode, int instanceId, int identifier, LogContext *context);

// A failed assertion: the condition text, the unit's source path and line.
void assertionFailed(const char *condition, const char *file, int line);

int entryTypeFromMode(int mode);
int printerTypeFromMode(int mode);

void printLogText(LogType type, const char *format, va_list arguments);
void printLogTextF(LogType type, const char *format, ...);
void logDebugPrintf(const char *format, ...);
void printLogTextAsLog(const char *format, va_list arguments);
void printLongText(const char *text, int maxLength = -1);

void setLogInterceptor(LogInterceptor interceptor);

// Configuration of the unit; nothing in the plug-in's own road calls these.
void addCleanLogHandler(CleanLogHandler handler);
void initCleanedLogFile(FILE *stream);
bool DefaultCleanLogHandlerv(LogType type, const char *format, va_list arguments);
void clearCleanLogHandlers();
void openLogFile(const char *path);
std::string logFilePathFromEnvironment();
std::string cleanedLogFilePathFromEnvironment();
std::string setConsolePath(const std::string &path);
std::string getConsolePath();
void redirectConsoleToFile();
void restoreConsole();
void setLogEntryCallback(LogEntryCallback callback);
void clearLogEntryCallback(LogEntryCallback callback);
void setPreLogCallback(PreLogCallback callback);
void setHookA(LogHook hook);
void setHookB(LogHook hook);
void callHookA(int value);
void callHookB(int value);
void setLogContext(LogContext *context, bool flag);
void assertReport(const char *message, const char *file, int line);

} // namespace mirel

// An engine assertion: reports the condition text when it does not hold and
// goes on.
#define MIREL_ASSERT_TEXT(condition, text, unit)                                                   \
  do {                                                                                             \
    if (!(condition))                                                                              \
      ::mirel::assertionFailed(text, unit, __LINE__);                                              \
  } while (0)
