// same-program: holds every text delivered in the compiles plughost recorded
// to the program that was checked (SameProgram.h).
//
//   same-program WORK RECORD...
//
// Prints "same program: N of M delivered texts" and, for each text that is
// another program, "FAILED: SHADER: what differs"; the exit code is 1 when
// any is, or when no compile delivered a text. The checker runs in the
// current folder, where the engine compiled (relative include folders are
// read from there); each compile's runs go to a folder of its own in WORK.
#include "HostEntry.h"
#include "SameProgram.h"

#include <cstdio>
#include <filesystem>
#include <string>

int hostMain(int argc, char **argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: same-program WORK RECORD...\n");
    return 2;
  }
  std::string work = argv[1];
  std::filesystem::remove_all(hostPath(work));
  size_t delivered = 0;
  size_t same = 0;
  std::string failures;
  for (int i = 2; i < argc; ++i) {
    for (const sameprogram::DeliveredCompile &compile : sameprogram::readRecords(argv[i])) {
      std::string difference =
          sameprogram::difference(compile, work + "/" + std::to_string(delivered++));
      if (difference.empty())
        ++same;
      else
        failures += "FAILED: " + compile.shaderFile + ": " + difference + "\n";
    }
  }
  std::printf("same program: %zu of %zu delivered texts\n%s", same, delivered, failures.c_str());
  return same == delivered && delivered > 0 ? 0 : 1;
}
