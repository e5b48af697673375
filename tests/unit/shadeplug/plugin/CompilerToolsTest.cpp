#include "PluginTestSupport.h"

#include "../runtime/LogCapture.h"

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
  EXPECT_EQ(ShaderPrelude.size(), 746u);
  EXPECT_EQ(std::count(ShaderPrelude.begin(), ShaderPrelude.end(), '\n'), 10);
  EXPECT_EQ(ShaderPrelude.rfind(
                "half  lerp(half  a, half  b, float t) { return lerp(a,b,(half)t); }\n", 0),
            0u);
}

class CheckStepTest : public PluginFixture {};

TEST_F(CheckStepTest, ArgumentsAreTheProfileIncludesDefinesAndEntry) {
  input.includeDirectories.push_back(EngineString("inc/one"));
  input.includeDirectories.push_back(EngineString("C:\\with blank\\"));
  request.defines.push_back({EngineString("QUALITY"), EngineString("2")});
  request.defines.push_back({EngineString("NAME"), EngineString("a \"b\"")});
  std::vector<std::string> arguments;
  buildCheckerArguments(request, "/tmp/abc.TMP", arguments);
  EXPECT_EQ(arguments,
            (std::vector<std::string>{"-profile", "orv_fp_hxt4", "-Iinc/one", "-IC:\\with blank\\",
                                      "-DQUALITY=2", "-DNAME=a \"b\"", "-DSHADER_API_KLD",
                                      "-DSHADER_API_MOBILE", "-DSHADER_API_HXT4", "-entry",
                                      "entry1", "/tmp/abc.TMP"}));
  input.programType = kProgramVertex;
  arguments.clear();
  buildCheckerArguments(request, "x", arguments);
  EXPECT_EQ(arguments[1], "orv_vp_hxt4");
  EXPECT_EQ(arguments[arguments.size() - 2], "entry0");
  input.programType = 3;
  arguments.clear();
  buildCheckerArguments(request, "x", arguments);
  EXPECT_EQ(arguments[1], "orv_fp_hxt4");
}

TEST_F(CheckStepTest, TheCheckerGetsEachArgumentWholeAndThePreludedSource) {
  installChecker("checker-standin");
  input.includeDirectories.push_back(EngineString("dir with \"quote\" and blank\\"));
  request.defines.push_back({EngineString("TEXT"), EngineString("two words")});
  setSource("float4 main() : COLOR { return 0; }\n");
  setEnvironment("STANDIN_TEXT", "");
  setEnvironment("STANDIN_PRINT_ARGS", "1");
  EXPECT_TRUE(checkWithShadelint(request));
  ASSERT_EQ(calls().size(), 2u);
  const std::string &output = calls()[0].output;
  EXPECT_NE(output.find("arg[3]=<-Idir with \"quote\" and blank\\>\n"), std::string::npos)
      << output;
  EXPECT_NE(output.find("arg[4]=<-DTEXT=two words>\n"), std::string::npos) << output;
  // The input path was replaced by the shader's own in the output.
  std::string shaderPath = input.sourcePath.str();
#ifdef _WIN32
  std::replace(shaderPath.begin(), shaderPath.end(), '/', '\\');
#endif
  EXPECT_NE(output.find("arg[10]=<" + shaderPath + ">\n"), std::string::npos) << output;
  EXPECT_EQ(temporaryFiles(), std::vector<std::string>{});
}

TEST_F(CheckStepTest, CheckerInputIsThePreludeAndTheSource) {
  // The stand-in prints its input file: the prelude, then the source, whose
  // lines count from 1 again.
  installChecker("checker-standin");
  setEnvironment("STANDIN_PRINT_INPUT", "1");
  setSource("float4 main() : COLOR { return 0; }\n");
  EXPECT_TRUE(checkWithShadelint(request));
  ASSERT_EQ(calls().size(), 2u);
  EXPECT_NE(
      calls()[0].output.find("input=<" + ShaderPrelude + "#line 1\n" + input.source.str() + ">"),
      std::string::npos)
      << calls()[0].output;
}

TEST_F(CheckStepTest, ByteOrderMarkOfTheSourceIsLeftOut) {
  // After the prelude a mark would be a stray character in the middle of the
  // checker's input.
  installChecker("checker-standin");
  setEnvironment("STANDIN_PRINT_INPUT", "1");
  setSource("\xEF\xBB\xBF"
            "float4 main() : COLOR { return 0; }\n");
  EXPECT_TRUE(checkWithShadelint(request));
  ASSERT_EQ(calls().size(), 2u);
  EXPECT_NE(calls()[0].output.find("input=<" + ShaderPrelude +
                                   "#line 1\nfloat4 main() : COLOR { return 0; }\n>"),
            std::string::npos)
      << calls()[0].output;
}

TEST_F(CheckStepTest, FailedCheckHandsTheOutputOverThreeTimes) {
  installChecker("checker-standin");
  setEnvironment("STANDIN_TEXT", "@INPUT@(11,2) : error D3400: stop\n   #error stop\n"
                                 "@INPUT@(12,2) : warning D3401: again\n");
  setEnvironment("STANDIN_EXIT", "1");
  setSource("#error stop\n#warning again\n");
  EXPECT_FALSE(checkWithShadelint(request));
  ASSERT_EQ(calls().size(), 3u);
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
  // Every occurrence of the temporary name became the shader's path.
  const std::string &output = calls()[0].output;
  EXPECT_NE(output.find(shaderPath + "(11,2) : error D3400: stop\n"), std::string::npos) << output;
  EXPECT_NE(output.find("\n" + shaderPath + "(12,2) : warning D3401: again\n"), std::string::npos)
      << output;
  EXPECT_EQ(output.find(".TMP"), std::string::npos) << output;
  std::vector<ShaderDiagnostic> entries = request.errors.GetErrors();
  ASSERT_EQ(entries.size(), 2u);
  EXPECT_FALSE(entries[0].isWarning);
  EXPECT_TRUE(entries[1].isWarning);
  EXPECT_EQ(temporaryFiles(), std::vector<std::string>{});
}

TEST(UnplacedMessagesTest, OnlyLinesThatNameNoPlaceAreLeft) {
  const std::string output = "s.cg(3,1) : error D1: placed\n"
                             "   source line\n"
                             "   ^\n"
                             "In macro instantiation at s.cg(2,5)\n"
                             "s.cg(2,5) : a note\n"
                             "error D5416: from the command line\r\n"
                             "\n"
                             "warning D2: no place (1,2) either\n"
                             "D403I: fatal internal compiler error";
  EXPECT_EQ(unplacedMessages(output),
            (std::vector<std::string>{"error D5416: from the command line",
                                      "warning D2: no place (1,2) either",
                                      "D403I: fatal internal compiler error"}));
}

TEST(DependencyRuleTest, TheHeadersAreTheTargetsOfTheirOwn) {
  EXPECT_EQ(dependencyRuleHeaders("shader.hbn: C:\\t\\a.TMP inc dir/x.h C:/y.h \r\n\r\n"
                                  "inc dir/x.h:\r\n\r\nC:/y.h:\r\n"),
            (std::vector<std::string>{"inc dir/x.h", "C:/y.h"}));
  EXPECT_EQ(dependencyRuleHeaders("a.hbn: a.cg \n"), std::vector<std::string>{});
  EXPECT_EQ(dependencyRuleHeaders(""), std::vector<std::string>{});
}

TEST(PlacesToBackslashesTest, OnlyTheFileNamesOfPlacedLinesChange) {
  struct Case {
    const char *output;
    const char *expected;
  } cases[] = {
      {"C:\\t\\s.cg(3,1) : error D1: a/b\n", "C:\\t\\s.cg(3,1) : error D1: a/b\n"},
      {"C:/inc/sub/h.cgh(2,5) : warning D2: x/y\r\n",
       "C:\\inc\\sub\\h.cgh(2,5) : warning D2: x/y\r\n"},
      {"In file included at ./inc/h.cgh(4,10)\n", "In file included at .\\inc\\h.cgh(4,10)\n"},
      // Source and marker lines are the shader's own text.
      {"   float a = 1 / 2; // (1,2)\n", "   float a = 1 / 2; // (1,2)\n"},
      {"error D5416: -I/x/y(1,2) no place\n", "error D5416: -I/x/y(1,2) no place\n"},
      {"a/b.cg(1,2)", "a\\b.cg(1,2)"},
  };
  for (const Case &c : cases) {
    std::string text = c.output;
    placesToBackslashes(text);
    EXPECT_EQ(text, c.expected) << c.output;
  }
  std::string all;
  std::string expected;
  for (const Case &c : cases) {
    all += c.output;
    expected += c.expected;
  }
  // The last case has no line feed: it ends the text.
  placesToBackslashes(all);
  EXPECT_EQ(all, expected);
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
  setSource("float4 main() : COLOR { return 0; }\n");
  EXPECT_FALSE(checkWithShadelint(request));
  ASSERT_EQ(calls().size(), 3u);
  EXPECT_NE(calls()[0].output.find("error D6401: invalid entry function 'entry1'"),
            std::string::npos)
      << calls()[0].output;
  EXPECT_EQ(temporaryFiles(), std::vector<std::string>{});
}

TEST_F(CheckStepTest, WarningsOfAPassingCheckAreNotHandedOver) {
  installChecker("checker-standin");
  setEnvironment("STANDIN_TEXT", "@INPUT@(11,1) : warning D7001: careful\n");
  setSource("x\n");
  EXPECT_TRUE(checkWithShadelint(request));
  ASSERT_EQ(calls().size(), 2u);
  EXPECT_FALSE(hasErrors(request.errors));
}

TEST_F(CheckStepTest, AnErrorAlreadyInTheSetFailsTheCheck) {
  installChecker("checker-standin");
  request.errors.insert(ShaderDiagnostic("earlier", "", 0, false, 13));
  setSource("x\n");
  EXPECT_FALSE(checkWithShadelint(request));
  EXPECT_EQ(calls().size(), 3u);
  ShaderDiagnosticSet warningsOnly;
  warningsOnly.insert(ShaderDiagnostic("w", "", 0, true, 13));
  EXPECT_FALSE(hasErrors(warningsOnly));
}

TEST_F(CheckStepTest, ExitCodeAloneFailsTheCheckAndIsReported) {
  installChecker("checker-standin");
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
  AnswerLimitOverride limit(100);
  setEnvironment("STANDIN_TEXT", std::string(300, 'x').c_str());
  setSource("x\n");
  EXPECT_FALSE(checkWithShadelint(request));
  std::vector<ShaderDiagnostic> errors = request.errors.GetErrors();
  ASSERT_EQ(errors.size(), 1u);
  EXPECT_EQ(errors[0].message.str(),
            "kld: the shader checker " + checkerPath() + " gave an answer of more than 100 bytes");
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
  EXPECT_EQ(message.rfind("kld: cannot create a folder for the shader checker in TEMP (" +
                              (root / "no-such-directory").string() + "): ",
                          0),
            0u)
      << message;
  EXPECT_GT(message.size(), message.rfind("): ") + 3) << "the system's reason: " << message;
  EXPECT_TRUE(calls().empty());
}

TEST_F(CheckStepTest, TemporaryFilesAreNewAndTheirOwnersAlone) {
  auto first = makeTempFileName();
  auto second = makeTempFileName();
  ASSERT_TRUE(first && second);
  EXPECT_NE(first->name(), second->name());
  EXPECT_EQ(fs::path(first->name()).parent_path(), temp);
  EXPECT_EQ(fs::path(first->name()).extension(), ".TMP");
#ifndef _WIN32
  struct stat status;
  ASSERT_EQ(stat(first->name().c_str(), &status), 0);
  EXPECT_EQ(status.st_mode & 0777, 0600u);
#endif
  auto written = writeTempFile("text\r\nkept as it is");
  ASSERT_TRUE(written);
  std::ifstream in(written->name(), std::ios::binary);
  std::string content((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_EQ(content, "text\r\nkept as it is");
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
  EXPECT_EQ(status.st_mode & 0777, 0700u);
#endif
  std::unique_ptr<TempFile> kept = writeTempFile("left behind", folder->path());
  ASSERT_TRUE(kept);
  EXPECT_EQ(fs::path(kept->name()).parent_path(), fs::path(folder->path()));
  kept->close();
  std::ofstream(fs::path(folder->path()) / "stray.h") << "x";
  EXPECT_EQ(temporaryFiles().size(), 1u);
  folder.reset();
  EXPECT_EQ(temporaryFiles(), std::vector<std::string>{});
}

TEST_F(CheckStepTest, CapturedOutputHoldsBothStreamsAndTheExitCode) {
  auto output = makeTempFileName();
  ASSERT_TRUE(output);
  setEnvironment("STANDIN_TEXT", "on the error stream\n");
  setEnvironment("STANDIN_EXIT", "259");
  setEnvironment("STANDIN_PRINT_ARGS", "1");
  std::string standin =
      (fs::path(buildBinDirectory()) / (std::string("checker-standin") + kExe)).string();
  int32_t code = spawnCaptured(standin, ".", {"one", "two words"}, *output);
#ifdef _WIN32
  EXPECT_EQ(code, 259);
#else
  EXPECT_EQ(code, 259 & 0xFF);
#endif
  std::optional<std::string> text = readWholeFile(*output);
  ASSERT_TRUE(text);
  EXPECT_NE(text->find("arg[1]=<one>\narg[2]=<two words>\n"), std::string::npos) << *text;
  EXPECT_NE(text->find("on the error stream\n"), std::string::npos) << *text;
  EXPECT_EQ(spawnProcess(standin, ".", {}), code);
  EXPECT_LT(spawnCaptured(standin + ".missing", ".", {}, *output), 0);
}

#ifndef _WIN32
// The engine's descriptors without close-on-exec stay with the engine.
TEST_F(CheckStepTest, TheChildIsHandedItsStreamsAlone) {
  auto output = makeTempFileName();
  ASSERT_TRUE(output);
  int inheritable = open((root / "engine-file").c_str(), O_CREAT | O_WRONLY, 0600);
  ASSERT_GE(inheritable, 0);
  setEnvironment("STANDIN_PRINT_DESCRIPTORS", "1");
  std::string standin = (fs::path(buildBinDirectory()) / "checker-standin").string();
  EXPECT_EQ(spawnCaptured(standin, ".", {}, *output), 0);
  close(inheritable);
  EXPECT_EQ(readWholeFile(*output), "");
}

// Whatever the engine does with its children's ends (SIGCHLD ignored, which
// has the system discard them, or waitpid(-1) on a thread of its own), a
// child's exit code is its own, a capture ends with the child's output, and a
// time limit still holds.
TEST_F(CheckStepTest, TheChildsEndIsItsOwnWhateverTheEngineDoesWithItsChildren) {
  std::string standin = (fs::path(buildBinDirectory()) / "checker-standin").string();
  auto output = makeTempFileName();
  ASSERT_TRUE(output);
  for (bool reaping : {false, true}) {
    SCOPED_TRACE(reaping ? "children reaped by an engine thread" : "SIGCHLD ignored");
    void (*previous)(int) = std::signal(SIGCHLD, reaping ? SIG_DFL : SIG_IGN);
    std::atomic<bool> running{reaping};
    std::thread reaper([&] {
      while (running)
        if (waitpid(-1, nullptr, WNOHANG) <= 0)
          std::this_thread::sleep_for(std::chrono::milliseconds(1));
    });
    setEnvironment("STANDIN_TEXT", "said");
    setEnvironment("STANDIN_EXIT", "3");
    EXPECT_EQ(spawnCaptured(standin, ".", {}, *output), 3);
    EXPECT_EQ(readWholeFile(*output), "said");
    setEnvironment("STANDIN_TEXT", "");
    setEnvironment("STANDIN_EXIT", "1");
    EXPECT_EQ(spawnProcess(standin, ".", {}), 1);
    setEnvironment("STANDIN_EXIT", "0");
    EXPECT_EQ(spawnProcess(standin, ".", {}), 0);
    setEnvironment("STANDIN_SLEEP", "1");
    ChildEnd end;
    spawnCapturedStreams(standin, ".", {}, *output, true, &end, 100);
    EXPECT_EQ(end.how, ChildEnd::TimedOut);
    setEnvironment("STANDIN_SLEEP", "0");
    running = false;
    reaper.join();
    std::signal(SIGCHLD, previous);
  }
}

// The one child of this process, once there is one; 0 before.
pid_t onlyChild() {
  DIR *processes = opendir("/proc");
  pid_t found = 0;
  while (dirent *entry = processes ? readdir(processes) : nullptr) {
    if (entry->d_name[0] < '0' || entry->d_name[0] > '9')
      continue;
    char text[1024] = {};
    FILE *stat = std::fopen((std::string("/proc/") + entry->d_name + "/stat").c_str(), "r");
    if (!stat)
      continue;
    size_t length = std::fread(text, 1, sizeof text - 1, stat);
    std::fclose(stat);
    text[length] = '\0';
    // "PID (NAME) STATE PARENT ...": the name may hold blanks and parentheses.
    const char *close = std::strrchr(text, ')');
    int parent = 0;
    if (close && std::sscanf(close + 1, " %*c %d", &parent) == 1 && parent == getpid())
      found = pid_t(std::atoi(entry->d_name));
  }
  if (processes)
    closedir(processes);
  return found;
}

// The program's status comes from the process that watches it: when that is
// ended from outside, the end cannot be known, and that is a failure, never
// an exit code of 0. The program goes with its watcher.
TEST_F(CheckStepTest, AnEndThatCannotBeKnownIsAFailure) {
  std::string standin = (fs::path(buildBinDirectory()) / "checker-standin").string();
  auto output = makeTempFileName();
  ASSERT_TRUE(output);
  setEnvironment("STANDIN_SLEEP", "1");
  ChildEnd end;
  int32_t code = 0;
  std::thread compile([&] { code = spawnCapturedStreams(standin, ".", {}, *output, true, &end); });
  pid_t watcher;
  while ((watcher = onlyChild()) == 0)
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  kill(watcher, SIGKILL);
  compile.join();
  EXPECT_EQ(end.how, ChildEnd::Unknown);
  EXPECT_EQ(end.reason, "ended, but how is not known: the process that watched it was ended");
  EXPECT_NE(code, 0);
}

// A file that cannot take the output stops the capture with the write's own
// reason, and nothing asserts: the failure is the report. The child goes.
TEST_F(CheckStepTest, ShortWriteOfTheCapturedOutputIsReported) {
  // A file-size limit cuts the write into the capture file short.
  auto output = makeTempFileName();
  ASSERT_TRUE(output);
  std::string standin = (fs::path(buildBinDirectory()) / "checker-standin").string();
  setEnvironment("STANDIN_TEXT", std::string(300, 'x').c_str());
  void (*previous)(int) = std::signal(SIGXFSZ, SIG_IGN);
  rlimit saved;
  getrlimit(RLIMIT_FSIZE, &saved);
  rlimit limited = saved;
  limited.rlim_cur = 100;
  ChildEnd end;
  std::string printed = standardOutputOf([&] {
    setrlimit(RLIMIT_FSIZE, &limited);
    spawnCapturedStreams(standin, ".", {}, *output, true, &end);
    setrlimit(RLIMIT_FSIZE, &saved);
  });
  std::signal(SIGXFSZ, previous);
  EXPECT_EQ(printed, "");
  EXPECT_EQ(readWholeFile(*output)->size(), 100u);
  EXPECT_EQ(end.how, ChildEnd::Unwritten);
  EXPECT_EQ(end.reason, std::strerror(EFBIG));
}
#endif

#ifdef _WIN32
// A child runs whichever way into its job the system allows, and in no job of
// the plug-in's where the engine's job allows none: its exit code and output
// are its own either way, and a time limit still ends it.
TEST_F(CheckStepTest, AChildRunsHoweverTheSystemLetsItIntoAJob) {
  std::string standin =
      (fs::path(buildBinDirectory()) / (std::string("checker-standin") + kExe)).string();
  auto output = makeTempFileName();
  ASSERT_TRUE(output);
  BOOL inJob = FALSE;
  ASSERT_TRUE(IsProcessInJob(GetCurrentProcess(), nullptr, &inJob));
  const ChildJobPlacement expected[] = {ChildJobPlacement::BornInJob, ChildJobPlacement::PutInJob,
                                        // Breaking away needs an engine's job that allows it.
                                        inJob ? ChildJobPlacement::WithoutJob
                                              : ChildJobPlacement::BrokeAwayIntoJob,
                                        ChildJobPlacement::WithoutJob};
  for (int refused = 0; refused < 4; ++refused) {
    SCOPED_TRACE(refused);
    ChildJobRefusalOverride refusal(refused);
    setEnvironment("STANDIN_TEXT", "said");
    setEnvironment("STANDIN_EXIT", "3");
    EXPECT_EQ(spawnCaptured(standin, ".", {}, *output), 3);
    EXPECT_EQ(refusal.lastPlacement(), expected[refused]);
    EXPECT_EQ(readWholeFile(*output), "said");
    setEnvironment("STANDIN_SLEEP", "1");
    ChildEnd end;
    spawnCapturedStreams(standin, ".", {}, *output, true, &end, 100);
    EXPECT_EQ(end.how, ChildEnd::TimedOut);
    EXPECT_EQ(refusal.lastPlacement(), expected[refused]);
    setEnvironment("STANDIN_SLEEP", "0");
  }
}

// An engine in a job that allows no breaking away: the system itself refuses
// that way, and where it also refuses the others (as before Windows 8) the
// child runs in no job of the plug-in's. The test's process stays in that job.
TEST_F(CheckStepTest, AChildRunsWhereTheEnginesJobAllowsNoJobOfItsOwn) {
  std::string standin =
      (fs::path(buildBinDirectory()) / (std::string("checker-standin") + kExe)).string();
  auto output = makeTempFileName();
  ASSERT_TRUE(output);
  HANDLE engineJob = CreateJobObjectW(nullptr, nullptr);
  ASSERT_TRUE(engineJob);
  ASSERT_TRUE(AssignProcessToJobObject(engineJob, GetCurrentProcess()));
  CloseHandle(engineJob);
  ChildJobRefusalOverride refusal(2);
  setEnvironment("STANDIN_TEXT", "said");
  setEnvironment("STANDIN_EXIT", "3");
  EXPECT_EQ(spawnCaptured(standin, ".", {}, *output), 3);
  EXPECT_EQ(refusal.lastPlacement(), ChildJobPlacement::WithoutJob);
  EXPECT_EQ(readWholeFile(*output), "said");
}
#endif

TEST(PlatformNamesTest, JoinedLowerCaseAndFoundIgnoringCase) {
  ShaderPluginRecord record{};
  const char *const names[] = {"KLD", "Standalone"};
  record.platformNames = names;
  record.platformNameCount = 2;
  ShaderPluginRecord *saved = pluginRecord;
  pluginRecord = &record;
  EXPECT_EQ(joinPlatformNames(), "kld, standalone");
  EXPECT_TRUE(findPlatformName("kld"));
  EXPECT_TRUE(findPlatformName("STANDALONE"));
  EXPECT_FALSE(findPlatformName("metal"));
  pluginRecord = saved;
}

TEST(ModuleDirectoryTest, NamesTheProgramsDirectoryAndPrintsIt) {
  static int marker;
  std::string directory;
  std::string printed = standardOutputOf([&] { directory = moduleDirectory(&marker); });
  EXPECT_EQ(printed, "dllpath = " + directory + "\n");
  EXPECT_TRUE(fs::exists(fs::path(directory) / (std::string("checker-standin") + kExe)));
  EXPECT_NE(directory.back(), '/');
}

} // namespace
