#pragma once

#include "plugin/ChildProcess.h"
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
  // The native handle.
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
// The checker's standard output as it wrote it: on Windows its runtime
// writes each LF as CR LF, which is undone (a CR the checker wrote before a
// LF of its own stays). Unchanged on other systems.
void undoConsoleLineEnds(std::string &text);
#ifdef _WIN32
// The file that the checker names `seen` in its console text, where a
// character outside the ANSI code page made it name none that exists: each
// missing part of the path is the one entry of its folder that reads back as
// it. `seen` itself when it exists or no single file fits.
std::string fileTheCheckerNamed(const std::string &seen);
#endif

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

// How long each child of a compile may run and how much it may answer.
// Tests shorten them, and have the system refuse ways into a job.
struct CompileLimits {
  // The checker's check and its preprocessing, each: a 200,000-line shader
  // takes it about two seconds.
  unsigned checkMilliseconds = 120000;
  unsigned preprocessMilliseconds = 120000;
  // The packing preprocessor: the kit loops for ever on some sources.
  unsigned packingMilliseconds = 20000;
  uint64_t answerBytes = kAnswerLimitBytes;
#ifdef _WIN32
  int refusedJobWays = 0;
#endif

  // A child's options with these limits and `milliseconds` of time.
  ChildOptions childOptions(unsigned milliseconds) const;
};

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

bool checkWithShadelint(ShaderCompileRequest &request, const CompileLimits &limits = {});
bool checkWithShadelint(ShaderCompileRequest &request, const CheckedSource &source,
                        const CompileLimits &limits = {});
// The shader as the checker preprocesses it (-E -P), from the same copy with
// the same include folders and macros: the text that was checked, as the
// checker writes it. Nothing, and the reason in the request's errors, when
// the checker gives none. `headers` receives the headers it read, by the
// names it opened them by.
std::optional<std::string> preprocessWithShadelint(ShaderCompileRequest &request,
                                                   const CheckedSource &source,
                                                   std::vector<std::string> *headers = nullptr,
                                                   const CompileLimits &limits = {});
// The headers of the checker's make rule with a target for each (-MP).
std::vector<std::string> dependencyRuleHeaders(const std::string &rules);
void buildCheckerArguments(const ShaderCompileRequest &request, const std::string &inputPath,
                           std::vector<std::string> &arguments);
ChildResult runChecker(const std::vector<std::string> &arguments, TempFile &output,
                       const CompileLimits &limits = {});
// The checker's path, from the plug-in's own directory.
std::string checkerPath();
// The packing preprocessor's program, in the plug-in's own directory.
std::string packingPreprocessorPath();

bool hasErrors(const ShaderDiagnosticSet &set);
// Every occurrence of `from` in `text` becomes `to`; the text put in is not
// searched again.
void replaceAll(std::string &text, const std::string &from, const std::string &to);
std::string joinPlatformNames();
bool findPlatformName(const std::string &name);

} // namespace kld
