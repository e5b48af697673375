// shadeprep: the plug-in's packing preprocessor, in a process of its own.
//
//   shadeprep JOB
//
// Reads the job that the plug-in wrote to the file JOB, runs the kit's
// preprocessor on it and writes what came back on the standard output. The
// exit code is 0 when all of it was written, 2 when the job cannot be read.
#include "packing/PackingPreprocessor.h"

#include <cstdio>
#include <fstream>
#include <sstream>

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

bool readJob(const char *path, std::string &text) {
  std::ifstream in(path, std::ios::binary);
  if (!in)
    return false;
  std::stringstream content;
  content << in.rdbuf();
  text = content.str();
  return !in.bad();
}

} // namespace

int main(int argc, char **argv) {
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
