/*
 * Tests the check step and the tools under it: building the checker's arguments, running it as a
 * child process, reading its answer and cleaning up. Most tests install checker-standin, whose
 * text, exit code, delay or crash is set through STANDIN_ environment variables, and then call
 * checkWithShadelint. That call hands the output to the engine's parse function, once for each
 * kind of message, and the tests read calls() and request.errors afterwards. Tests with the real
 * shadelint, and of temporary files, platform names and the module directory, complete the set.
 * Environment and request carry over between runs inside one test, so repeated runs clear the
 * errors first.
 */
#include "PluginTestSupport.h"

#include "../runtime/LogCapture.h"

#include "plugin/CompilerCgKLD.h"
#include "plugin/CompilerTools.h"
#include "plugin/PluginState.h"

#include <cstring>
#include <fstream>

#ifdef _WIN32
#include <windows.h>
#else
#include <atomic>
#include <chrono>
#include <csignal>
#include <dirent.h>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#endif

using namespace kld;
using namespace shadeplugtest;

namespace {

TEST(CompilerToolsTest, PreludeIsTheTenLerpOverloads) {
  // Size, line count and first overload together pin the text: a changed character count or a lost
  // line end shows here.
  EXPECT_EQ(ShaderPrelude.size(), 746u);
  EXPECT_EQ(std::count(ShaderPrelude.begin(), ShaderPrelude.end(), '\n'), 10);
  EXPECT_EQ(ShaderPrelude.rfind(
                "half  lerp(half  a, half  b, float t) { return lerp(a,b,(half)t); }\n", 0),
            0u);
}

class CheckStepTest : public PluginFixture {};

TEST_F(CheckStepTest, ArgumentsAreTheProfileIncludesDefinesAndEntry) {
  input.includeDirectories.push_back(EngineString("inc/one"));
  // The blank and the trailing backslash come out below exactly as they went in. The argument list
  // holds plain values; quoting for a command line is left to the step that starts the child.
  input.includeDirectories.push_back(EngineString("C:\\with blank\\"));
  request.defines.push_back({EngineString("QUALITY"), EngineString("2")});
  request.defines.push_back({EngineString("NAME"), EngineString("a \"b\"")});
  std::vector<std::string> arguments;
  buildCheckerArguments(request, "/tmp/abc.TMP", arguments);
  // The request's own defines stand before the three fixed ones, and the input file comes last.
  // The check uses the hxt4 profile, while the packed text names the kld one.
  EXPECT_EQ(arguments,
            (std::vector<std::string>{"-profile", "orv_fp_hxt4", "-Iinc/one", "-IC:\\with blank\\",
                                      "-DQUALITY=2", "-DNAME=a \"b\"", "-DSHADER_API_KLD",
                                      "-DSHADER_API_MOBILE", "-DSHADER_API_HXT4", "-entry",
                                      "entry1", "/tmp/abc.TMP"}));
  input.programType = kProgramVertex;
  // Emptied so that the fixed index below reads this call's arguments and not those of the
  // previous one.
  arguments.clear();
  buildCheckerArguments(request, "x", arguments);
  EXPECT_EQ(arguments[1], "orv_vp_hxt4");
  // Counted from the end, because the number of includes and defines in front varies: the last
  // argument is the input file and the one before it the entry name.
  EXPECT_EQ(arguments[arguments.size() - 2], "entry0");
  input.programType = 3;
  arguments.clear();
  buildCheckerArguments(request, "x", arguments);
  EXPECT_EQ(arguments[1], "orv_fp_hxt4");
}

// What the checker run of a check gets, as the stand-in prints it: its
// arguments, each whole, and its input file.
std::string checkerRunOf(ShaderCompileRequest &request) {
  // source owns the folder that holds both the input and the output file, so it has to live until
  // the output has been read. The checks here are EXPECT_ ones because ASSERT_ cannot be used in a
  // function that returns a value.
  std::optional<CheckedSource> source = writeCheckedSource(request);
  EXPECT_TRUE(source);
  std::unique_ptr<TempFile> output = makeTempFileName(source->folder->path());
  std::vector<std::string> arguments;
  buildCheckerArguments(request, source->name, arguments);
  ChildResult run = runChecker(arguments, *output);
  EXPECT_EQ(run.end.how, ChildEnd::Exited);
  EXPECT_EQ(run.exitCode, 0);
  // An output that cannot be read becomes an empty text, and the caller's search then fails with a
  // plain message.
  std::string printed = readWholeFile(*output).value_or("");
  // The copy's name as the stand-in printed it.
  return printed + "name=<" + source->name + ">\n";
}

TEST_F(CheckStepTest, TheCheckerGetsEachArgumentWhole) {
  installChecker("checker-standin");
  // A quote, a blank and a trailing backslash in one argument: each needs care when a command line
  // is put together from separate arguments.
  input.includeDirectories.push_back(EngineString("dir with \"quote\" and blank\\"));
  request.defines.push_back({EngineString("TEXT"), EngineString("two words")});
  setSource("float4 main() : COLOR { return 0; }\n");
  setEnvironment("STANDIN_PRINT_ARGS", "1");
  std::string output = checkerRunOf(request);
  // The indexes are one higher than in the argument list, since arg[0] is the program: the profile
  // pair takes 1 and 2, the include 3, TEXT 4, the three fixed defines 5 to 7, the entry pair 8
  // and 9, the input file 10.
  EXPECT_NE(output.find("arg[3]=<-Idir with \"quote\" and blank\\>\n"), std::string::npos)
      << output;
  EXPECT_NE(output.find("arg[4]=<-DTEXT=two words>\n"), std::string::npos) << output;
  // checkerRunOf adds the "name=<" line last. The 6 skips that opening, and the resize cuts the
  // closing ">" and line end, which leaves the bare path.
  std::string name = output.substr(output.find("name=<") + 6);
  name.resize(name.size() - 2);
  EXPECT_NE(output.find("arg[10]=<" + name + ">\n"), std::string::npos) << output;
  EXPECT_EQ(temporaryFiles(), std::vector<std::string>{});
}

TEST_F(CheckStepTest, CheckerInputIsThePreludeAndTheSourceWithoutItsByteOrderMark) {
  // The stand-in prints its input file: the prelude, then the source, whose
  // lines count from 1 again. After the prelude a byte-order mark would be a
  // stray character in the middle of the checker's input.
  installChecker("checker-standin");
  setEnvironment("STANDIN_PRINT_INPUT", "1");
  // Both sources must give the same input, so the expected text below does not depend on the mark.
  for (const char *mark : {"", "\xEF\xBB\xBF"}) {
    setSource(std::string(mark) + "float4 main() : COLOR { return 0; }\n");
    std::string output = checkerRunOf(request);
    EXPECT_NE(
        output.find("input=<" + ShaderPrelude + "#line 1\nfloat4 main() : COLOR { return 0; }\n>"),
        std::string::npos)
        << output;
  }
}

TEST_F(CheckStepTest, FailedCheckHandsTheOutputOverThreeTimes) {
  installChecker("checker-standin");
  setEnvironment("STANDIN_TEXT", "@INPUT@(11,2) : error D3400: stop\n   #error stop\n"
                                 "@INPUT@(12,2) : warning D3401: again (@INPUT@)\n");
  setEnvironment("STANDIN_EXIT", "1");
  setSource("#error stop\n#warning again\n");
  EXPECT_FALSE(checkWithShadelint(request));
  ASSERT_EQ(calls().size(), 3u);
  // The order of the calls matters: fatal errors, errors, then warnings. The third call alone is
  // marked as warnings.
  const char *markers[] = {") : fatal error ", ") : error ", ") : warning "};
  for (size_t i = 0; i < 3; ++i) {
    EXPECT_EQ(calls()[i].marker, markers[i]);
    EXPECT_EQ(calls()[i].isWarning, i == 2);
    EXPECT_EQ(calls()[i].entryName, "entry1");
    EXPECT_EQ(calls()[i].parseArgument, 5);
    EXPECT_EQ(calls()[i].api, kShaderCompPlatformKLD);
    EXPECT_EQ(calls()[i].reserved, 0);
  }
  std::string shaderPath = input.sourcePath.str();
#ifdef _WIN32
  std::replace(shaderPath.begin(), shaderPath.end(), '/', '\\');
#endif
  // Each call has the messages of its kind alone, every occurrence of the
  // temporary name the shader's path.
  EXPECT_EQ(calls()[0].output, "");
  // The quoted "#error stop" line is not passed on, and the temporary name has been replaced by
  // the shader's path.
  EXPECT_EQ(calls()[1].output, shaderPath + "(11,2) : error D3400: stop\n");
  EXPECT_EQ(calls()[2].output, shaderPath + "(12,2) : warning D3401: again (" + shaderPath + ")\n");
  std::vector<ShaderDiagnostic> entries = request.errors.GetErrors();
  ASSERT_EQ(entries.size(), 2u);
  EXPECT_FALSE(entries[0].isWarning);
  EXPECT_TRUE(entries[1].isWarning);
  EXPECT_EQ(temporaryFiles(), std::vector<std::string>{});
}

TEST(DependencyRuleTest, TheHeadersAreTheTargetsOfTheirOwn) {
  // The first rule cannot be split at blanks, since "inc dir/x.h" holds one. The header's own rule
  // has nothing but the name before its last colon, so it is read whole there, and the colon in
  // "C:/y.h" does no harm.
  EXPECT_EQ(dependencyRuleHeaders("shader.hbn: C:\\t\\a.TMP inc dir/x.h C:/y.h \r\n\r\n"
                                  "inc dir/x.h:\r\n\r\nC:/y.h:\r\n"),
            (std::vector<std::string>{"inc dir/x.h", "C:/y.h"}));
  // A rule that names just the source file has no header rules behind it, so the result is empty.
  EXPECT_EQ(dependencyRuleHeaders("a.hbn: a.cg \n"), std::vector<std::string>{});
  EXPECT_EQ(dependencyRuleHeaders(""), std::vector<std::string>{});
}

TEST_F(CheckStepTest, UnplacedMessagesOfAFailedCheckGoToTheFirstLine) {
  installChecker("checker-standin");
  setEnvironment("STANDIN_TEXT", "error D5416: unplaced\nwarning D5417: also unplaced\n");
  setEnvironment("STANDIN_EXIT", "1");
  setSource("x\n");
  EXPECT_FALSE(checkWithShadelint(request));
  std::vector<ShaderDiagnostic> entries = request.errors.GetErrors();
  ASSERT_EQ(entries.size(), 2u);
  std::string shaderPath = input.sourcePath.str();
#ifdef _WIN32
  std::replace(shaderPath.begin(), shaderPath.end(), '/', '\\');
#endif
  for (const ShaderDiagnostic &entry : entries) {
    EXPECT_EQ(entry.file.str(), shaderPath);
    EXPECT_EQ(entry.line, 1);
  }
  EXPECT_EQ(entries[0].message.str(), "error D5416: unplaced");
  EXPECT_FALSE(entries[0].isWarning);
  EXPECT_TRUE(entries[1].isWarning);
}

TEST_F(CheckStepTest, ErrorOfTheRealCheckerFailsTheCheck) {
  // The real checker: the shader lacks the requested entry function.
  installChecker("shadelint");
  // The request asks for entry1 and the source defines main, which is the error looked for below.
  setSource("float4 main() : COLOR { return 0; }\n");
  EXPECT_FALSE(checkWithShadelint(request));
  ASSERT_EQ(calls().size(), 3u);
  std::vector<ShaderDiagnostic> errors = request.errors.GetErrors();
  ASSERT_FALSE(errors.empty());
  EXPECT_NE(errors[0].message.str().find("error D6401: invalid entry function 'entry1'"),
            std::string::npos)
      << errors[0].message.str();
  EXPECT_EQ(temporaryFiles(), std::vector<std::string>{});
}

// The engine is handed the checker's messages alone: a source line or a
// warning's text that holds the error marker is no error, and a valid shader
// passes.
TEST_F(CheckStepTest, OnlyTheCheckersMessageLinesAreReadAsMessages) {
  installChecker("checker-standin");
  setEnvironment("STANDIN_TEXT", "@INPUT@(12,2) : warning D3401: x(1,1) : error D9999: t\n"
                                 "   #warning x(1,1) : error D9999: t\n"
                                 "    ^\n"
                                 "@INPUT@(13,1) : warning D3402: a comment\n"
                                 "   // see x(1,1) : error D9999: t\n");
  setSource("x\n");
  EXPECT_TRUE(checkWithShadelint(request));
  // Two calls, for fatal errors and errors. Both get an empty text, which shows that the marker
  // inside the warning and the quoted lines was not taken for an error.
  ASSERT_EQ(calls().size(), 2u);
  EXPECT_EQ(calls()[0].output, "");
  EXPECT_EQ(calls()[1].output, "");
  EXPECT_TRUE(request.errors.GetErrors().empty());
}

// A checker that never ends is ended past its time, in the check and in the
// preprocessing alike, and the compile is refused with a message that says
// so.
TEST_F(CheckStepTest, ACheckerPastItsTimeIsEndedAndTheCompileRefused) {
  installChecker("checker-standin");
  setSource("x\n");
  // The value chooses the run that sleeps: "1" the check, "preprocessing" the later run for the
  // packed text. In the second case the check has to pass first, so the two messages show which
  // step ran out of time.
  for (const char *sleeping : {"1", "preprocessing"}) {
    SCOPED_TRACE(sleeping);
    // The timeout error of the first round would otherwise fail the check in the second, before
    // preprocessing is reached.
    request.errors.clear();
    deliveries().clear();
    setEnvironment("STANDIN_SLEEP", sleeping);
    // The run that does not sleep has the whole of its time.
    CompileLimits limits;
    (std::string(sleeping) == "1" ? limits.checkMilliseconds : limits.preprocessMilliseconds) = 300;
    compileShader(request, limits);
    EXPECT_TRUE(deliveries().empty());
    std::vector<ShaderDiagnostic> errors = request.errors.GetErrors();
    ASSERT_EQ(errors.size(), 1u);
    std::string what = std::string(sleeping) == "1"
                           ? "kld: the shader checker "
                           : "kld: preprocessing the shader source for the device failed: the "
                             "shader checker ";
    EXPECT_EQ(errors[0].message.str(),
              what + checkerPath() + " did not finish within 300 milliseconds");
    EXPECT_EQ(temporaryFiles(), std::vector<std::string>{});
  }
}

#ifndef _WIN32
// The checker reads a '\\' in a path as a separator: a TEMP that holds one is
// named as what is wrong, not as a shader that cannot be found.
TEST_F(CheckStepTest, ATempWithABackslashIsNamedAsTheFault) {
  installChecker("checker-standin");
  // Outside Windows a backslash is an ordinary character in a file name, so this makes one folder
  // named "a\b" under root and not two nested ones.
  fs::path odd = root / "a\\b";
  fs::create_directories(odd);
  setEnvironment("TEMP", odd.c_str());
  setSource("x\n");
  EXPECT_FALSE(checkWithShadelint(request));
  std::vector<ShaderDiagnostic> errors = request.errors.GetErrors();
  ASSERT_EQ(errors.size(), 1u);
  EXPECT_EQ(errors[0].message.str(),
            "kld: TEMP (" + odd.string() +
                ") holds a '\\', which the shader checker reads as a folder separator: name a "
                "folder without one");
  // The compile is refused without leaving a file or folder in the odd directory.
  EXPECT_TRUE(fs::is_empty(odd));
}
#endif

TEST_F(CheckStepTest, WarningsOfAPassingCheckAreNotHandedOver) {
  installChecker("checker-standin");
  setEnvironment("STANDIN_TEXT", "@INPUT@(11,1) : warning D7001: careful\n");
  setSource("x\n");
  EXPECT_TRUE(checkWithShadelint(request));
  // The third call, for warnings, is left out when the check passes, so the warning reaches
  // neither the engine nor the error set.
  ASSERT_EQ(calls().size(), 2u);
  EXPECT_FALSE(hasErrors(request.errors));
}

TEST_F(CheckStepTest, AnErrorAlreadyInTheSetFailsTheCheck) {
  installChecker("checker-standin");
  request.errors.insert(ShaderDiagnostic("earlier", "", 0, false, 13));
  setSource("x\n");
  EXPECT_FALSE(checkWithShadelint(request));
  EXPECT_EQ(calls().size(), 3u);
  // The fourth argument is the warning flag: a set that holds nothing but warnings does not count
  // as having errors.
  ShaderDiagnosticSet warningsOnly;
  warningsOnly.insert(ShaderDiagnostic("w", "", 0, true, 13));
  EXPECT_FALSE(hasErrors(warningsOnly));
}

TEST_F(CheckStepTest, ExitCodeAloneFailsTheCheckAndIsReported) {
  installChecker("checker-standin");
  // With no output there is nothing for the engine to parse, so the plugin adds a message of its
  // own; otherwise the compile would fail without a reason.
  setEnvironment("STANDIN_EXIT", "3");
  setSource("x\n");
  EXPECT_FALSE(checkWithShadelint(request));
  EXPECT_EQ(calls().size(), 3u);
  std::vector<ShaderDiagnostic> entries = request.errors.GetErrors();
  ASSERT_EQ(entries.size(), 1u);
  EXPECT_EQ(entries[0].message.str(),
            "kld: the shader checker " + checkerPath() + " exited with code 3 and printed nothing");
  EXPECT_FALSE(entries[0].isWarning);
  EXPECT_EQ(entries[0].line, 0);
  EXPECT_EQ(entries[0].platform, 17);

  // Output that names nothing still fails the check without that report.
  setEnvironment("STANDIN_TEXT", "unplaced words\n");
  request.errors.clear();
  EXPECT_FALSE(checkWithShadelint(request));
  entries = request.errors.GetErrors();
  ASSERT_EQ(entries.size(), 1u);
  EXPECT_EQ(entries[0].message.str(), "unplaced words");
}

TEST_F(CheckStepTest, MissingCheckerFailsTheCheck) {
  // No checker is installed here, so there is no program to start. The files already written for
  // it must go all the same.
  setSource("x\n");
  EXPECT_FALSE(checkWithShadelint(request));
  EXPECT_EQ(temporaryFiles(), std::vector<std::string>{});
}

TEST_F(CheckStepTest, CrashingCheckerFailsAndLeavesNoTemporaryFile) {
  installChecker("checker-standin");
  setEnvironment("STANDIN_CRASH", "1");
  setSource("x\n");
  EXPECT_FALSE(checkWithShadelint(request));
  EXPECT_EQ(temporaryFiles(), std::vector<std::string>{});
}

// An answer past the limit stops the child, as the time limit does, and the
// check fails with the reason.
TEST_F(CheckStepTest, AnAnswerPastTheLimitIsReported) {
  installChecker("checker-standin");
  CompileLimits limits;
  // The 300 characters set below are well past this limit of 100, and the message repeats the
  // limit, not the size of the answer.
  limits.answerBytes = 100;
  setEnvironment("STANDIN_TEXT", std::string(300, 'x').c_str());
  setSource("x\n");
  EXPECT_FALSE(checkWithShadelint(request, limits));
  std::vector<ShaderDiagnostic> errors = request.errors.GetErrors();
  ASSERT_EQ(errors.size(), 1u);
  EXPECT_EQ(errors[0].message.str(),
            "kld: the shader checker " + checkerPath() + " gave an answer of more than 100 bytes");
  // An answer that was cut off is not handed to the engine; the reason above is the one entry.
  EXPECT_TRUE(calls().empty());
  EXPECT_EQ(temporaryFiles(), std::vector<std::string>{});
}

TEST_F(CheckStepTest, UnusableTempDirectoryIsReported) {
  installChecker("checker-standin");
  setEnvironment("TEMP", (root / "no-such-directory").string().c_str());
  setSource("x\n");
  EXPECT_FALSE(checkWithShadelint(request));
  ASSERT_EQ(request.errors.size(), 1u);
  std::string message = request.errors.GetErrors()[0].message.str();
  // Checks the fixed part from the start of the message. What follows is the system's own wording,
  // which differs between systems.
  EXPECT_EQ(message.rfind("kld: cannot create a folder for the shader checker in TEMP (" +
                              (root / "no-such-directory").string() + "): ",
                          0),
            0u)
      << message;
  // rfind gives the position of the last "): " and + 3 the position just behind it, so a longer
  // message has at least one character of reason there.
  EXPECT_GT(message.size(), message.rfind("): ") + 3) << "the system's reason: " << message;
  EXPECT_TRUE(calls().empty());
}

TEST_F(CheckStepTest, TemporaryFilesAreNewAndTheirOwnersAlone) {
  auto first = makeTempFileName();
  auto second = makeTempFileName();
  ASSERT_TRUE(first && second);
  // Both files are held at the same time, so a name given out twice would show.
  EXPECT_NE(first->name(), second->name());
  EXPECT_EQ(fs::path(first->name()).parent_path(), temp);
  EXPECT_EQ(fs::path(first->name()).extension(), ".TMP");
#ifndef _WIN32
  struct stat status;
  ASSERT_EQ(stat(first->name().c_str(), &status), 0);
  // The mask drops the file type bits. 0600 is read and write for the owner and nothing for
  // others, so other users cannot read a shader's source there.
  EXPECT_EQ(status.st_mode & 0777, 0600u);
#endif
  // Holds a CR LF and has no final line end, so a write in text mode or an added line end would
  // change it.
  auto written = writeTempFile("text\r\nkept as it is");
  ASSERT_TRUE(written);
  std::ifstream in(written->name(), std::ios::binary);
  std::string content((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_EQ(content, "text\r\nkept as it is");
  // Windows does not delete a file that a stream like this still holds open, so it is closed
  // before the resets, which remove the files.
  in.close();
  first.reset();
  second.reset();
  written.reset();
  EXPECT_EQ(temporaryFiles(), std::vector<std::string>{});
}

TEST_F(CheckStepTest, TheCompilesFolderIsItsOwnersAloneAndGoesWithWhatItHolds) {
  std::unique_ptr<TempFolder> folder = makeTempFolder();
  ASSERT_TRUE(folder);
  EXPECT_EQ(fs::path(folder->path()).parent_path(), temp);
#ifndef _WIN32
  struct stat status;
  ASSERT_EQ(stat(folder->path().c_str(), &status), 0);
  // A folder needs the execute bit to be entered, hence 0700 where the files have 0600.
  EXPECT_EQ(status.st_mode & 0777, 0700u);
#endif
  std::unique_ptr<TempFile> kept = writeTempFile("left behind", folder->path());
  ASSERT_TRUE(kept);
  EXPECT_EQ(fs::path(kept->name()).parent_path(), fs::path(folder->path()));
  // Closes the handle but keeps the object, so the file stays on disk and the folder can be
  // removed with it inside, on Windows too.
  kept->close();
  // A file that no TempFile knows of: the folder has to remove whatever it holds, not just what
  // the plugin wrote. The unnamed stream closes at the end of the statement.
  std::ofstream(fs::path(folder->path()) / "stray.h") << "x";
  // The folder counts as one entry; the two files inside it are not counted.
  EXPECT_EQ(temporaryFiles().size(), 1u);
  // The folder goes while kept still exists, so the destructor of kept later meets a file that is
  // already gone.
  folder.reset();
  EXPECT_EQ(temporaryFiles(), std::vector<std::string>{});
}

TEST(PlatformNamesTest, JoinedLowerCaseAndFoundIgnoringCase) {
  ShaderPluginRecord record{};
  const char *const names[] = {"KLD", "Standalone"};
  record.platformNames = names;
  record.platformNameCount = 2;
  // pluginRecord is a global, and record lives on this test's stack. The old pointer is put back
  // at the end, and the checks between are EXPECT_ ones, which do not return early and so cannot
  // skip that.
  ShaderPluginRecord *saved = pluginRecord;
  pluginRecord = &record;
  EXPECT_EQ(joinPlatformNames(), "kld, standalone");
  EXPECT_TRUE(findPlatformName("kld"));
  EXPECT_TRUE(findPlatformName("STANDALONE"));
  EXPECT_FALSE(findPlatformName("metal"));
  pluginRecord = saved;
}

TEST(ModuleDirectoryTest, NamesTheProgramsDirectoryAndPrintsIt) {
  // Static, so its address lies inside the program's own image, by which the module is found. A
  // local variable would lie on the stack, which belongs to no module.
  static int marker;
  std::string directory;
  std::string printed = standardOutputOf([&] { directory = moduleDirectory(&marker); });
  EXPECT_EQ(printed, "dllpath = " + directory + "\n");
  EXPECT_TRUE(fs::exists(fs::path(directory) / (std::string("checker-standin") + kExe)));
  // Callers add their own separator, as the expectation above does through fs::path.
  EXPECT_NE(directory.back(), '/');
}

} // namespace
