/*
 * Runs the external shader checker as a child process, once to judge a shader and once to get its
 * preprocessed text, and holds the temporary-file and text helpers this needs. writeCheckedSource
 * comes first: it puts the prelude and the shader into a file in a folder of their own.
 * checkWithShadelint and preprocessWithShadelint then build their arguments from that same copy,
 * capture the child's output in a further temporary file and read it back. What goes wrong on the
 * way is added to the request's errors. pluginDirectory and pluginRecord are read throughout
 * without a check, so both must be set before the first call.
 */
#include "plugin/CompilerTools.h"

#include "plugin/CheckerOutput.h"
#include "plugin/CompilerCgKLD.h"
#include "plugin/CompilerToolsSystem.h"
#include "plugin/PluginState.h"
#include "runtime/PathNameUtility.h"
#include "runtime/TextUtilities.h"
#include "runtime/Word.h"

#include <chrono>

namespace kld {

namespace {

#ifdef _WIN32
const char kSeparator = '\\';
// Both program paths begin with a slash because they are appended directly to pluginDirectory,
// which therefore needs no separator at its end.
const char *const kCheckerPath = "/../Tools/Cg/shadelint.exe";
const char *const kPackingPreprocessorPath = "/shadeprep.exe";
#else
const char kSeparator = '/';
const char *const kCheckerPath = "/../Tools/Cg/shadelint";
const char *const kPackingPreprocessorPath = "/shadeprep";
#endif

// The prelude is not the user's: the checker counts the shader's own lines.
const char *const kSourceLineReset = "#line 1\n";

// Where a search for a free unique number starts: it changes with the time,
// as the system's own temporary names do.
unsigned firstUniqueNumber() {
  auto ticks = std::chrono::steady_clock::now().time_since_epoch().count();
  // Only the low 16 bits are kept and 0 becomes 1, so the start lies in 1 to 0xFFFF, the range
  // createUniquely cycles through.
  unsigned unique = unsigned(ticks) & 0xFFFF;
  return unique ? unique : 1;
}

} // namespace

// Offers `create` one name after another until it answers Created or Failed; any other answer
// moves on to the next name. Nothing is returned, so the caller learns of success from what its
// callback kept, and `reason` is written only on failure.
void createUniquely(const std::string &directory,
                    const std::function<Creation(const std::string &)> &create,
                    std::string *reason) {
  // Only the low 12 bits of the process id go into the name, at most three hex digits: process
  // 0x12345 gives "345". Two processes can share a prefix, so uniqueness rests on `create`
  // refusing a name that is taken.
  std::string prefix = mirel::formatString("%x", unsigned(currentProcessId() & 0xfff));
  unsigned unique = firstUniqueNumber();
  for (unsigned attempt = 0; attempt < 0xFFFF; ++attempt) {
    std::string name = directory + kSeparator + prefix + mirel::formatString("%X", unique) + ".TMP";
    Creation creation = create(name);
    if (creation == Creation::Created)
      return;
    if (creation == Creation::Failed) {
      // The system's error is read straight after the callback, which must not disturb it between
      // its own failure and its return.
      if (reason)
        *reason = systemErrorText(lastSystemError());
      return;
    }
    // Steps through 1 to 0xFFFF and wraps without touching 0: 0xFFFE gives 0xFFFF, and 0xFFFF
    // gives 1. The loop's 0xFFFF attempts thus try each number once, wherever they start.
    unique = unique % 0xFFFF + 1;
  }
  if (reason)
    *reason = "every name is taken";
}

// Removes the folder with its contents. CheckedSource declares its folder before its file, so the
// file's object is destroyed first and the tree goes last.
TempFolder::~TempFolder() { removeTree(m_Path); }

std::unique_ptr<TempFile> writeTempFile(const std::string &text, const std::string &directory,
                                        std::string *reason) {
  std::unique_ptr<TempFile> file = makeTempFileName(directory, reason);
  if (!file)
    return nullptr;
  size_t written = 0;
  // write answers with an empty string on success. On failure the early return destroys `file`,
  // which deletes the partly written file too.
  std::string failure = file->write(text.data(), text.size(), written);
  if (!failure.empty()) {
    if (reason)
      *reason = failure;
    return nullptr;
  }
  // The checker opens it by name; nothing of ours holds it meanwhile.
  file->close();
  return file;
}

std::optional<std::string> readWholeFile(TempFile &file) { return file.readAll(); }

// Fills in the limits only; the caller still has to set the program, the arguments and the output
// before running the child.
ChildOptions CompileLimits::childOptions(unsigned milliseconds) const {
  ChildOptions options;
  options.timeLimitMilliseconds = milliseconds;
  options.answerLimitBytes = answerBytes;
#ifdef _WIN32
  options.refusedJobWays = refusedJobWays;
#endif
  return options;
}

std::string checkerPath() { return pluginDirectory + kCheckerPath; }

std::string packingPreprocessorPath() { return pluginDirectory + kPackingPreprocessorPath; }

// The input path must stay the last argument: preprocessWithShadelint inserts its own switches
// just before it. `programType` also indexes `entryNames`, so it has to be a valid index there.
void buildCheckerArguments(const ShaderCompileRequest &request, const std::string &inputPath,
                           std::vector<std::string> &arguments) {
  const SharedShaderInput &input = *request.global;
  arguments.push_back("-profile");
  arguments.push_back(input.programType == kProgramVertex ? "orv_vp_hxt4" : "orv_fp_hxt4");
  for (const EngineString &directory : input.includeDirectories)
    arguments.push_back("-I" + directory.str());
  // The '=' is written even when the value is empty, so such a macro is passed as "-DNAME=".
  for (const ShaderDefine &define : request.defines)
    arguments.push_back("-D" + define.first.str() + "=" + define.second.str());
  arguments.push_back("-DSHADER_API_KLD");
  arguments.push_back("-DSHADER_API_MOBILE");
  arguments.push_back(std::string("-D") + pluginRecord->platformDefine);
  arguments.push_back("-entry");
  arguments.push_back(input.entryNames[input.programType].str());
  arguments.push_back(inputPath);
}

ChildResult runChecker(const std::vector<std::string> &arguments, TempFile &output,
                       const CompileLimits &limits) {
  ChildOptions options = limits.childOptions(limits.checkMilliseconds);
  options.program = checkerPath();
  options.arguments = arguments;
  options.output = &output;
  return runChild(options);
}

void replaceAll(std::string &text, const std::string &from, const std::string &to) {
  // An empty `from` would be found at every position without moving `done` forward, and the loop
  // would never end.
  if (from.empty())
    return;
  size_t at = text.find(from);
  if (at == std::string::npos)
    return;
  // One pass into a new text: replacing in place moves the rest at every match.
  std::string replaced;
  replaced.reserve(text.size());
  size_t done = 0;
  for (; at != std::string::npos; at = text.find(from, done)) {
    replaced.append(text, done, at - done);
    replaced += to;
    // The search resumes in the old text, behind the match, so `to` may contain `from`: replacing
    // "a" by "aa" in "aba" gives "aabaa" and stops.
    done = at + from.size();
  }
  replaced.append(text, done, std::string::npos);
  text.swap(replaced);
}

// An empty set, or one with nothing but warnings, counts as having no errors.
bool hasErrors(const ShaderDiagnosticSet &set) {
  for (const ShaderDiagnostic &diagnostic : set)
    if (!diagnostic.isWarning)
      return true;
  return false;
}

void reportTempFailure(ShaderDiagnosticSet &errors, const std::string &what,
                       const std::string &reason) {
  addDiagnostic(errors,
                std::string(pluginRecord->platformName) + ": " + what + " in TEMP (" +
                    temporaryDirectory() + "): " + reason,
                0, false, kShaderDiagnosticPlatform);
}

namespace {

void reportCheckerEnd(ShaderCompileRequest &request, const ChildEnd &end) {
  // Output that could not be written is a matter of TEMP and not of the checker, so it gets the
  // message that names that directory.
  if (end.how == ChildEnd::Unwritten) {
    reportTempFailure(request.errors, "cannot write the shader checker's output", end.reason);
    return;
  }
  // For the other ends the reason itself continues the sentence that starts with the checker's
  // path.
  const char *what = end.how == ChildEnd::NotStarted ? "cannot be started: " : "";
  addDiagnostic(request.errors,
                std::string(pluginRecord->platformName) + ": the shader checker " + checkerPath() +
                    " " + what + end.reason,
                0, false, kShaderDiagnosticPlatform);
}

// A checker that failed without a word would leave the engine with no result
// and no reason.
void reportSilentFailure(ShaderCompileRequest &request, int32_t exitCode) {
  addDiagnostic(request.errors,
                mirel::formatString("%s: the shader checker %s exited with code %d and printed "
                                    "nothing",
                                    pluginRecord->platformName, checkerPath().c_str(), exitCode),
                0, false, kShaderDiagnosticPlatform);
}

// Empty text counts as blank too, which is how a checker that printed nothing at all is
// recognised.
bool isBlank(const std::string &text) {
  for (char c : text)
    if (!mirel::isWhiteSpaceChar(c))
      return false;
  return true;
}

// Messages the engine cannot place go to the shader's first line, so that a
// failed check never ends without a word.
void reportUnplacedMessages(ShaderCompileRequest &request, const std::string &output,
                            const std::string &sourcePath) {
  for (const std::string &line : unplacedMessages(output)) {
    // rfind with position 0 can match only at the start of the line, so this is a prefix test. A
    // line without that prefix is entered as an error.
    bool isWarning = line.rfind("warning ", 0) == 0;
    request.errors.insert(ShaderDiagnostic(line, sourcePath, 1, isWarning, request.api));
  }
}

// Hands the engine the checker's messages of one kind, and only those.
void handOver(ShaderCompileRequest &request, const std::string &output, bool isWarning,
              const char *marker) {
  const SharedShaderInput &input = *request.global;
  EngineString markerText(marker);
  EngineString messages(messagesMarked(output, markerText.str()));
  EngineString entryName = input.entryNames[input.programType];
  pluginRecord->parseOutput(messages, isWarning, markerText, entryName, input.parseArgument,
                            request.api, &request.errors, 0);
}

// The checker's text as the engine reads text, UTF-8, naming files as the
// engine does where a code page made something else of a name: its copy's
// as the shader's path, an include folder's as the folder, a header's as
// the file that is there.
std::string checkerTextAsTheEngineNamesFiles(const std::string &output,
                                             const ShaderCompileRequest &request,
                                             const std::string &inputName,
                                             const std::string &sourcePath) {
  // The conversion to UTF-8 has to come first, because the names searched for below are in the
  // form they have after it.
  std::string text = checkerTextAsUtf8(output);
  replaceAll(text, asCheckerTextReadsBack(inputName), sourcePath);
  for (const EngineString &directory : request.global->includeDirectories) {
    std::string seen = asCheckerTextReadsBack(directory.str());
    // A directory name that survives the code page unchanged already stands correctly in the text
    // and needs no pass over it.
    if (seen != directory.str())
      replaceAll(text, seen, directory.str());
  }
#ifdef _WIN32
  for (const std::string &seen : placedFiles(text)) {
    // The shader's own path was put in by the replacement above and is already the name the engine
    // uses, so it is not looked up on disk.
    std::string actual = seen == sourcePath ? seen : fileTheCheckerNamed(seen);
    if (actual != seen)
      replaceAll(text, seen, actual);
  }
  // The checker joins an include directory and a header's name with '/'.
  placesToBackslashes(text);
#endif
  return text;
}

} // namespace

std::optional<CheckedSource> writeCheckedSource(ShaderCompileRequest &request) {
#ifndef _WIN32
  // The checker takes both '/' and '\' for a separator, so its copy would
  // be looked for somewhere else.
  if (temporaryDirectory().find('\\') != std::string::npos) {
    addDiagnostic(request.errors,
                  std::string(pluginRecord->platformName) + ": TEMP (" + temporaryDirectory() +
                      ") holds a '\\', which the shader checker reads as a folder separator: "
                      "name a folder without one",
                  0, false, kShaderDiagnosticPlatform);
    return std::nullopt;
  }
#endif
  CheckedSource source;
  std::string reason;
  source.folder = makeTempFolder(&reason);
  if (!source.folder) {
    reportTempFailure(request.errors, "cannot create a folder for the shader checker", reason);
    return std::nullopt;
  }
  source.file = writeTempFile(ShaderPrelude + kSourceLineReset + shaderSource(request),
                              source.folder->path(), &reason);
  if (!source.file) {
    reportTempFailure(request.errors, "cannot write the shader for the checker", reason);
    return std::nullopt;
  }
  // The checker names its input as it was given: on Windows with '\'.
  source.name = source.file->name();
#ifdef _WIN32
  mirel::toBackslashes(source.name);
#endif
  return source;
}

// The copy lives only for this call. A caller that also wants the preprocessed text uses the
// overload below with a CheckedSource it keeps.
bool checkWithShadelint(ShaderCompileRequest &request, const CompileLimits &limits) {
  std::optional<CheckedSource> source = writeCheckedSource(request);
  return source && checkWithShadelint(request, *source, limits);
}

bool checkWithShadelint(ShaderCompileRequest &request, const CheckedSource &source,
                        const CompileLimits &limits) {
  std::string reason;
  std::unique_ptr<TempFile> checkerOutput = makeTempFileName(source.folder->path(), &reason);
  if (!checkerOutput) {
    reportTempFailure(request.errors, "cannot write the shader checker's output", reason);
    return false;
  }
  std::vector<std::string> arguments;
  buildCheckerArguments(request, source.name, arguments);
  ChildResult run = runChecker(arguments, *checkerOutput, limits);
  std::optional<std::string> output = readWholeFile(*checkerOutput);
  // The output is in memory by now, so the temporary file can be deleted before the messages are
  // worked through.
  checkerOutput.reset();
  const ChildEnd &end = run.end;
  if (end.how != ChildEnd::Exited)
    reportCheckerEnd(request, end);
  // A run stopped half-way judged nothing.
  if (end.how == ChildEnd::Unwritten || end.how == ChildEnd::TooLarge ||
      end.how == ChildEnd::TimedOut)
    return false;
  // Without output to read there are no messages to hand over, and the exit code alone decides. A
  // checker that was not started never passes.
  if (end.how == ChildEnd::NotStarted || !output)
    return end.how == ChildEnd::Exited && run.exitCode == 0;

  // Names are compared in the form the checker prints: on Windows with '\'.
  std::string sourcePath = request.global->sourcePath.str();
#ifdef _WIN32
  mirel::toBackslashes(sourcePath);
#endif
  std::string text = checkerTextAsTheEngineNamesFiles(*output, request, source.name, sourcePath);
  handOver(request, text, false, ") : fatal error ");
  handOver(request, text, false, ") : error ");
  // The errors must be handed over before this line, since hasErrors looks at the request's whole
  // set, including entries made earlier. An exit code of 0 with one error line still fails, and so
  // does exit code 1 without any. Warnings are handed over only after a failure.
  bool passed = end.how == ChildEnd::Exited && run.exitCode == 0 && !hasErrors(request.errors);
  if (!passed) {
    handOver(request, text, true, ") : warning ");
    reportUnplacedMessages(request, text, sourcePath);
    if (end.how == ChildEnd::Exited && run.exitCode != 0 && isBlank(text))
      reportSilentFailure(request, run.exitCode);
  }
  return passed;
}

// For "x: a b.h\n\nb.h:\n" the search starts at the first line break, skips the empty line and
// yields "b.h". Only the final colon is cut, so "C:/b.h:" gives "C:/b.h". Text without a line
// break gives no headers.
std::vector<std::string> dependencyRuleHeaders(const std::string &rules) {
  std::vector<std::string> headers;
  // The first line is the rule; each header then has a line "NAME:" of its
  // own, after an empty one.
  size_t start = rules.find('\n');
  while (start != std::string::npos && start < rules.size()) {
    size_t end = rules.find('\n', start + 1);
    std::string line = rules.substr(start + 1, end == std::string::npos ? end : end - start - 1);
    if (!line.empty() && line.back() == '\r')
      line.pop_back();
    if (line.size() > 1 && line.back() == ':')
      headers.push_back(line.substr(0, line.size() - 1));
    start = end;
  }
  return headers;
}

std::optional<std::string> preprocessWithShadelint(ShaderCompileRequest &request,
                                                   const CheckedSource &source,
                                                   std::vector<std::string> *headers,
                                                   const CompileLimits &limits) {
  // Returns the empty result, so that a failing step can report and leave in one statement.
  // `reason` continues the sentence after the checker's path.
  auto fail = [&](const std::string &reason) -> std::optional<std::string> {
    addDiagnostic(request.errors,
                  std::string(pluginRecord->platformName) +
                      ": preprocessing the shader source for the device failed: the shader "
                      "checker " +
                      checkerPath() + " " + reason,
                  0, false, kShaderDiagnosticPlatform);
    return std::nullopt;
  };
  std::string reason;
  std::unique_ptr<TempFile> text = makeTempFileName(source.folder->path(), &reason);
  if (!text) {
    reportTempFailure(request.errors, "cannot write the preprocessed shader", reason);
    return std::nullopt;
  }
  // The headers it reads, by the names it opens them by, in a make rule.
  std::unique_ptr<TempFile> rules = makeTempFileName(source.folder->path(), &reason);
  if (!rules) {
    reportTempFailure(request.errors, "cannot write the preprocessed shader", reason);
    return std::nullopt;
  }
  ChildOptions options = limits.childOptions(limits.preprocessMilliseconds);
  options.program = checkerPath();
  buildCheckerArguments(request, source.name, options.arguments);
  // Inserted before the last element, so the input path stays at the end: "... -E -P -MD -MP -MF
  // RULES INPUT".
  options.arguments.insert(options.arguments.end() - 1,
                           {"-E", "-P", "-MD", "-MP", "-MF", rules->name()});
  // Its messages were the check's; the text alone is wanted here.
  options.output = text.get();
  options.withErrors = false;
  ChildResult run = runChild(options);
  std::optional<std::string> output = readWholeFile(*text);
  // Filled before the run is judged, so the list is replaced even when the call then fails. A rule
  // file that cannot be read gives an empty list, not a failure.
  if (headers)
    *headers = dependencyRuleHeaders(readWholeFile(*rules).value_or(std::string()));
  if (run.end.how == ChildEnd::NotStarted)
    return fail("cannot be started: " + run.end.reason);
  if (run.end.how == ChildEnd::Unwritten) {
    reportTempFailure(request.errors, "cannot write the preprocessed shader", run.end.reason);
    return std::nullopt;
  }
  // Catches the remaining ways to end early, such as the time limit; the two above come first
  // because they need wording of their own.
  if (run.end.how != ChildEnd::Exited)
    return fail(run.end.reason);
  // A non-zero exit code discards the text even if some was written, as it may be incomplete.
  if (run.exitCode != 0)
    return fail(mirel::formatString("exited with code %d", run.exitCode));
  if (!output)
    return fail("gave no answer");
  return output;
}

// The names are lower-cased and separated by ", ", so "One" and "Two" give "one, two"; a count of
// 0 gives an empty string.
std::string joinPlatformNames() {
  std::string joined;
  for (int32_t i = 0; i < pluginRecord->platformNameCount; ++i) {
    if (i)
      joined += ", ";
    joined += mirel::toLowerString(pluginRecord->platformNames[i]);
  }
  return joined;
}

// Compares whole names without regard to case, so the lower-case names joinPlatformNames gives are
// found here as well.
bool findPlatformName(const std::string &name) {
  for (int32_t i = 0; i < pluginRecord->platformNameCount; ++i)
    if (mirel::compareIgnoreCase(pluginRecord->platformNames[i], name.c_str()) == 0)
      return true;
  return false;
}

} // namespace kld
