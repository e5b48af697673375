#pragma once

#include "plugin/EngineRecords.h"

#include <memory>
#include <optional>
#include <string>
#include <vector>

// The check step: the shader goes to the checker in a temporary file, the
// checker runs as a child process with its output captured into a second
// temporary file, and its messages go to the engine's diagnostic set.
namespace kld {

// A temporary file in the TEMP directory, created exclusively and readable by
// its owner only. It stays open while it lives, so that it is never opened
// again by name, and it is deleted when it dies.
class TempFile {
public:
  ~TempFile();
  TempFile(const TempFile &) = delete;
  TempFile &operator=(const TempFile &) = delete;

  const std::string &name() const { return m_Name; }
  // Writes all of it; the system's reason when that fails, with `written`
  // the bytes that made it.
  std::string write(const char *bytes, size_t length, size_t &written);
  bool truncate();
  // Closes the handle; the file stays until the object dies.
  void close();
  std::optional<std::string> readAll();
  // The native handle for a child's output; see spawnCaptured.
  intptr_t handle() const { return m_Handle; }

private:
  friend std::unique_ptr<TempFile> makeTempFileName(const std::string &directory,
                                                    std::string *reason);
  TempFile(std::string name, intptr_t handle) : m_Name(std::move(name)), m_Handle(handle) {}
  std::string m_Name;
  intptr_t m_Handle;
};

// A folder of the plug-in's own in the TEMP directory, created new and
// readable by its owner only, for the temporary files of one compile: the
// checker looks for the shader's quoted includes beside its copy first, and
// there finds nothing but the plug-in's files. It goes, with anything left in
// it, when it dies.
class TempFolder {
public:
  ~TempFolder();
  TempFolder(const TempFolder &) = delete;
  TempFolder &operator=(const TempFolder &) = delete;

  const std::string &path() const { return m_Path; }

private:
  friend std::unique_ptr<TempFolder> makeTempFolder(std::string *reason);
  explicit TempFolder(std::string path) : m_Path(std::move(path)) {}
  std::string m_Path;
};

// The TEMP directory (on POSIX TEMP, else TMPDIR, else /tmp), however long.
std::string temporaryDirectory();
// The system's text for one of its error numbers (errno, GetLastError).
std::string systemErrorText(int code);
// The checker's console text as the engine's text, UTF-8: the Windows checker
// writes it in the ANSI code page. Unchanged on other systems.
std::string checkerTextAsUtf8(const std::string &text);
// How UTF-8 text that the checker wrote on its console reads after
// checkerTextAsUtf8: on Windows a character outside the ANSI code page comes
// back as '?' or a near one. Unchanged on other systems.
std::string asCheckerTextReadsBack(const std::string &text);

// A new empty temporary file in `directory`; null, and the system's reason
// in `reason`, when none can be created.
std::unique_ptr<TempFile> makeTempFileName(const std::string &directory = temporaryDirectory(),
                                           std::string *reason = nullptr);
// A new temporary file holding `text`; null when it cannot be made or written.
std::unique_ptr<TempFile> writeTempFile(const std::string &text,
                                        const std::string &directory = temporaryDirectory(),
                                        std::string *reason = nullptr);
// A new folder in the TEMP directory; null when none can be created.
std::unique_ptr<TempFolder> makeTempFolder(std::string *reason = nullptr);
// The file's bytes, or nothing when it cannot be read.
std::optional<std::string> readWholeFile(TempFile &file);

// The shader as the checker reads it, the prelude in front, in a folder of
// the compile's own; `name` is the path the checker is given.
struct CheckedSource {
  std::unique_ptr<TempFolder> folder;
  std::unique_ptr<TempFile> file;
  std::string name;
};
// Reports that `what` ("cannot write ...") cannot be done in TEMP, and the
// system's reason.
void reportTempFailure(ShaderDiagnosticSet &errors, const std::string &what,
                       const std::string &reason);
// Writes the request's shader for the checker; nothing, and the reason in
// the request's errors, when that cannot be done.
std::optional<CheckedSource> writeCheckedSource(ShaderCompileRequest &request);

// How a child process ended, beyond its exit code: whether it ran at all,
// whether it ended on its own, whether it was stopped for taking too long,
// for answering too much, or because its answer could not be written, and
// whether its end could not be learnt.
struct ChildEnd {
  enum How { Exited, NotStarted, Crashed, TimedOut, TooLarge, Unwritten, Unknown } how = Exited;
  // NotStarted: the system's reason; Crashed: the signal or exception;
  // TimedOut: the time it was given; TooLarge: the size it was allowed;
  // Unwritten: the system's reason the write failed; Unknown: why.
  std::string reason;
};

// How much a child may answer (64 MiB) before it is stopped. Tests lower it
// for a while.
class AnswerLimitOverride {
public:
  explicit AnswerLimitOverride(uint64_t bytes);
  ~AnswerLimitOverride();
  AnswerLimitOverride(const AnswerLimitOverride &) = delete;
  AnswerLimitOverride &operator=(const AnswerLimitOverride &) = delete;

private:
  uint64_t m_Saved;
};

#ifdef _WIN32
// Where a child of the plug-in runs: in a job of the plug-in's own that ends
// it with the engine's process and holds its processor time, entered the
// first way the system allows: born in it (Windows 10 and later), put in it
// once started (an engine in a job of its own needs Windows 8 for that), or,
// from an engine's job that allows it, broken away and then put in it. Where
// the engine's job allows none of these, the child runs in no job of the
// plug-in's: the time limit then still holds while the engine runs, but
// should the engine be killed, only the engine's own job can end the child.
enum class ChildJobPlacement { BornInJob, PutInJob, BrokeAwayIntoJob, WithoutJob };

// Tests have the system refuse the first `refusedWays` of those ways for a
// while, and read where the last child went.
class ChildJobRefusalOverride {
public:
  explicit ChildJobRefusalOverride(int refusedWays);
  ~ChildJobRefusalOverride();
  ChildJobRefusalOverride(const ChildJobRefusalOverride &) = delete;
  ChildJobRefusalOverride &operator=(const ChildJobRefusalOverride &) = delete;
  ChildJobPlacement lastPlacement() const;

private:
  int m_Saved;
};
#endif

bool checkWithShadelint(ShaderCompileRequest &request);
bool checkWithShadelint(ShaderCompileRequest &request, const CheckedSource &source);
// The shader as the checker preprocesses it (-E -P), from the same copy with
// the same include folders and macros: the text that was checked, as the
// checker writes it. Nothing, and the reason in the request's errors, when
// the checker gives none. `headers` receives the headers it read, by the
// names it opened them by.
std::optional<std::string> preprocessWithShadelint(ShaderCompileRequest &request,
                                                   const CheckedSource &source,
                                                   std::vector<std::string> *headers = nullptr);
// The headers of the checker's make rule with a target for each (-MP).
std::vector<std::string> dependencyRuleHeaders(const std::string &rules);
void buildCheckerArguments(const ShaderCompileRequest &request, const std::string &inputPath,
                           std::vector<std::string> &arguments);
int32_t runChecker(const std::vector<std::string> &arguments, TempFile &output,
                   ChildEnd *end = nullptr);
// The checker's path, from the plug-in's own directory.
std::string checkerPath();
// The packing preprocessor's program, in the plug-in's own directory.
std::string packingPreprocessorPath();

// Starts `exePath` with `argv` (no shell, each entry one argument) and its
// standard output and error captured into `output`; returns the exit code,
// or -1 when the program cannot be started.
int32_t spawnCaptured(const std::string &exePath, const std::string &workingDirectory,
                      const std::vector<std::string> &argv, TempFile &output);
// The same with a choice: the standard error stream goes with the output or
// nowhere. A child still running after `timeLimitMilliseconds` (when not 0)
// is ended, as is one whose answer is too large or cannot be written; `end`
// then says why. Every child ends with the plug-in's process and inherits
// nothing of it but its streams; one with a time limit also has processor
// time of its own to match.
int32_t spawnCapturedStreams(const std::string &exePath, const std::string &workingDirectory,
                             const std::vector<std::string> &argv, TempFile &output,
                             bool withErrors, ChildEnd *end = nullptr,
                             unsigned timeLimitMilliseconds = 0);
// The same without capture.
int32_t spawnProcess(const std::string &exePath, const std::string &workingDirectory,
                     const std::vector<std::string> &argv);

bool hasErrors(const ShaderDiagnosticSet &set);
// Every occurrence of `from` in `text` becomes `to`; the text put in is not
// searched again.
void replaceAll(std::string &text, const std::string &from, const std::string &to);
// The checker's lines that no marker places: messages without a location
// (those of the command line, the fatal ones), which the engine would drop.
std::vector<std::string> unplacedMessages(const std::string &output);
// Turns every '/' into '\' in the file names the checker's lines place their
// messages in (the text before "(LINE,COLUMN)"), so that a header is named
// with the separator the shader's own path has on Windows.
void placesToBackslashes(std::string &text);
std::string joinPlatformNames();
bool findPlatformName(const std::string &name);

} // namespace kld
