// shadeprep: the plug-in's packing preprocessor, in a process of its own.
//
//   shadeprep JOB
//
// Reads the job that the plug-in wrote to the file JOB, runs the kit's
// preprocessor on it and writes what came back on the standard output. The
// exit code is 0 when all of it was written, 2 when the job cannot be read.
#include "packing/PackingPreprocessor.h"
#include "runtime/FileUtilities.h"
#include "runtime/UTF8.h"

#include <cstdio>
#include <cwchar>
#include <vector>

#ifdef _WIN32
#include <fcntl.h>
#include <io.h>
#include <windows.h>
#endif

namespace {

#ifdef _WIN32
// A fault of the kit ends the process at once with the exception's code, with
// no error dialog or debugger to wait for.
LONG WINAPI endOnException(EXCEPTION_POINTERS *exception) {
  TerminateProcess(GetCurrentProcess(), exception->ExceptionRecord->ExceptionCode);
  return EXCEPTION_EXECUTE_HANDLER;
}
#endif

// The job's path is UTF-8, opened through the system's wide calls on
// Windows: any character of the user's folder names arrives whole.
bool readJob(const char *path, std::string &text) {
  FILE *file = mirel::openFileUtf8(path, "rb");
  if (!file)
    return false;
  char buffer[65536];
  size_t read;
  while ((read = std::fread(buffer, 1, sizeof buffer, file)) > 0)
    text.append(buffer, read);
  bool failed = std::ferror(file) != 0;
  std::fclose(file);
  return !failed;
}

int run(int argc, char **argv) {
#ifdef _WIN32
  SetErrorMode(SEM_FAILCRITICALERRORS | SEM_NOGPFAULTERRORBOX);
  SetUnhandledExceptionFilter(endOnException);
  // The text goes out byte for byte.
  _setmode(_fileno(stdout), _O_BINARY);
#endif
  std::string text;
  if (argc != 2 || !readJob(argv[1], text)) {
    std::fprintf(stderr, "usage: shadeprep JOB (a job file the plug-in wrote)\n");
    return 2;
  }
  std::optional<kld::PackingJob> job = kld::decodePackingJob(text);
  if (!job) {
    std::fprintf(stderr, "shadeprep: %s is not a packing job\n", argv[1]);
    return 2;
  }
  std::string output = kld::encodePackingOutput(kld::runPackingPreprocessor(*job));
  if (std::fwrite(output.data(), 1, output.size(), stdout) != output.size() ||
      std::fflush(stdout) != 0)
    return 1;
  return 0;
}

} // namespace

#ifdef _WIN32
int wmain(int argc, wchar_t **argv) {
  std::vector<std::string> texts;
  for (int i = 0; i < argc; ++i) {
    std::string text;
    mirel::utf16ToUtf8String(reinterpret_cast<const uint16_t *>(argv[i]), int(wcslen(argv[i])),
                             text);
    texts.push_back(text);
  }
  std::vector<char *> arguments;
  for (std::string &text : texts)
    arguments.push_back(text.data());
  arguments.push_back(nullptr);
  return run(argc, arguments.data());
}
#else
int main(int argc, char **argv) { return run(argc, argv); }
#endif
