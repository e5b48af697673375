// checker-standin: takes the checker's place where a test needs a check that
// passes or a checker that crashes, which the real checker cannot do yet.
// With STANDIN_PRINT_ARGS=1 it prints each argument on a line of its own as
// "arg[N]=<TEXT>". It prints the text of STANDIN_TEXT on its standard error stream (every "@INPUT@"
// replaced by its last argument, every "@FOLDER@" by that argument's folder, every backslash-n by
// a line feed), and ends with the exit code
// STANDIN_EXIT (0); STANDIN_CRASH=1 makes it crash instead, and STANDIN_SLEEP=1 sleep until it
// is killed (STANDIN_SLEEP=preprocessing only when it is asked to preprocess, -E). With
// STANDIN_PRINT_INPUT=1 it also prints its input file as "input=<TEXT>". With
// STANDIN_PREPROCESSOR set it hands a preprocessing run (-E) to that program, and writes why it
// could not to the file that STANDIN_LOG names.
#include "runtime/TextUtilities.h"

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>

#ifdef _WIN32
#include <fcntl.h>
#include <io.h>
#include <windows.h>
#else
#include <dirent.h>
#include <unistd.h>
#endif

namespace {

bool asksForPreprocessing(int argc, char **argv) {
  for (int i = 1; i < argc; ++i)
    if (std::string(argv[i]) == "-E")
      return true;
  return false;
}

// Appends a line to the file named by STANDIN_LOG, where there is one.
template <typename... Values> void logFailure(const char *format, Values... values) {
  const char *log = std::getenv("STANDIN_LOG");
  if (FILE *out = log && *log ? std::fopen(log, "a") : nullptr) {
    std::fprintf(out, format, values...);
    std::fclose(out);
  }
}

// Runs `program` with this run's arguments and ends with its exit code.
int handOver(const char *program, int argc, char **argv) {
#ifdef _WIN32
  std::string line = mirel::quoteCommandLineArgument(program);
  for (int i = 1; i < argc; ++i)
    line += " " + mirel::quoteCommandLineArgument(argv[i]);
  // Starting a process under wine fails now and then on a loaded machine: a
  // failure of this hand-over, not of the plug-in, so it is tried again, and
  // each failure says why in STANDIN_LOG. A program that cannot run at all
  // fails at once.
  PROCESS_INFORMATION information{};
  for (int attempt = 1;; ++attempt) {
    STARTUPINFOA startup{};
    startup.cb = sizeof startup;
    if (CreateProcessA(nullptr, line.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr, &startup,
                       &information))
      break;
    DWORD error = GetLastError();
    logFailure("attempt %d: CreateProcessA of %s failed: error %lu\n", attempt, program,
               static_cast<unsigned long>(error));
    bool cannotRun = error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND ||
                     error == ERROR_BAD_EXE_FORMAT;
    if (cannotRun || attempt == 5)
      return 127;
    Sleep(200 * attempt);
  }
  CloseHandle(information.hThread);
  WaitForSingleObject(information.hProcess, INFINITE);
  DWORD code = 1;
  GetExitCodeProcess(information.hProcess, &code);
  CloseHandle(information.hProcess);
  return int(code);
#else
  (void)argc;
  argv[0] = const_cast<char *>(program);
  execv(program, argv);
  logFailure("execv of %s failed: %s\n", program, std::strerror(errno));
  return 127;
#endif
}

} // namespace

int main(int argc, char **argv) {
  const char *preprocessor = std::getenv("STANDIN_PREPROCESSOR");
  if (preprocessor && *preprocessor && asksForPreprocessing(argc, argv))
    return handOver(preprocessor, argc, argv);
#ifdef _WIN32
  // Line feeds as they are, on both systems.
  _setmode(_fileno(stdout), _O_BINARY);
  _setmode(_fileno(stderr), _O_BINARY);
#endif
#ifndef _WIN32
  const char *printDescriptors = std::getenv("STANDIN_PRINT_DESCRIPTORS");
  if (printDescriptors && *printDescriptors == '1') {
    if (DIR *directory = opendir("/proc/self/fd")) {
      while (dirent *entry = readdir(directory)) {
        int fd = std::atoi(entry->d_name);
        if (entry->d_name[0] != '.' && fd > 2 && fd != dirfd(directory))
          std::printf("fd=%d\n", fd);
      }
      closedir(directory);
    }
  }
#endif
  const char *printArgs = std::getenv("STANDIN_PRINT_ARGS");
  for (int i = 1; printArgs && *printArgs == '1' && i < argc; ++i)
    std::printf("arg[%d]=<%s>\n", i, argv[i]);
  const char *printInput = std::getenv("STANDIN_PRINT_INPUT");
  if (printInput && *printInput == '1' && argc > 1) {
    std::ifstream in(argv[argc - 1], std::ios::binary);
    std::stringstream content;
    content << in.rdbuf();
    std::printf("input=<%s>\n", content.str().c_str());
  }
  std::fflush(stdout);
  if (const char *text = std::getenv("STANDIN_TEXT")) {
    std::string output = text;
    std::string input = argc > 1 ? argv[argc - 1] : "";
    for (size_t at = output.find("@INPUT@"); at != std::string::npos;
         at = output.find("@INPUT@", at + input.size()))
      output.replace(at, 7, input);
    std::string folder = input.substr(0, input.find_last_of("/\\") + 1);
    for (size_t at = output.find("@FOLDER@"); at != std::string::npos;
         at = output.find("@FOLDER@", at + folder.size()))
      output.replace(at, 8, folder);
    for (size_t at = output.find("\\n"); at != std::string::npos; at = output.find("\\n", at + 1))
      output.replace(at, 2, "\n");
    std::fputs(output.c_str(), stderr);
  }
  std::fflush(stdout);
  std::fflush(stderr);
  const char *sleepText = std::getenv("STANDIN_SLEEP");
  bool sleepForEver =
      sleepText && (std::string(sleepText) == "1" || (std::string(sleepText) == "preprocessing" &&
                                                      asksForPreprocessing(argc, argv)));
  while (sleepForEver) {
#ifdef _WIN32
    Sleep(INFINITE);
#else
    sleep(1000);
#endif
  }
  const char *crash = std::getenv("STANDIN_CRASH");
  if (crash && *crash == '1') {
#ifdef _WIN32
    // An access violation, as a crashing checker ends; no error box.
    SetErrorMode(SEM_FAILCRITICALERRORS | SEM_NOGPFAULTERRORBOX);
    RaiseException(EXCEPTION_ACCESS_VIOLATION, EXCEPTION_NONCONTINUABLE, 0, nullptr);
#endif
    std::abort();
  }
  const char *code = std::getenv("STANDIN_EXIT");
  return code ? std::atoi(code) : 0;
}
