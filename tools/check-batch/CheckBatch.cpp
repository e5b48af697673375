// Runs the checker many times in one process, through the same entry as the
// program's, so that a suite of thousands of checks under the sanitizers pays
// their start-up once per batch instead of once per check.
//
// usage: check-batch [-split] RESULTS < RUNS
// Each line of RUNS is one check, its fields separated by tabs: the folder to
// run in, the file that takes the run's standard output and error, then the
// checker's arguments. With -split the standard error goes to a file of its
// own, the output file's name followed by ".err", so that the output is the
// product of -E alone. After each run its exit code goes on a line of its own
// to RESULTS, so that whoever reads it knows which run was in progress should
// the process end early.
#include "driver/Driver.h"
#include "driver/Entry.h"
#include "StreamRedirection.h"

#include <cstdio>
#include <fcntl.h>
#include <string>
#include <vector>

#ifdef _WIN32
#include "support/TextConversion.h"

#include <direct.h>
#include <io.h>
#include <sys/stat.h>
#define open _open
#define chdir _chdir
#else
#include <unistd.h>
#endif

namespace {

std::vector<std::string> splitFields(const std::string &line) {
  std::vector<std::string> fields;
  size_t start = 0;
  for (;;) {
    size_t tab = line.find('\t', start);
    fields.push_back(line.substr(start, tab == std::string::npos ? tab : tab - start));
    if (tab == std::string::npos)
      return fields;
    start = tab + 1;
  }
}

int openForWriting(const std::string &path) {
#ifdef _WIN32
  return open(path.c_str(), _O_WRONLY | _O_CREAT | _O_TRUNC, _S_IREAD | _S_IWRITE);
#else
  return open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
#endif
}

// The checker's own entry on this system: on Windows the wide one, which also
// runs the checker on the thread that reports its crashes.
int runChecker(std::vector<char *> &arguments) {
  int count = static_cast<int>(arguments.size() - 1);
#ifdef _WIN32
  std::vector<std::wstring> texts;
  for (int i = 0; i < count; ++i) {
    std::u16string text = shadelint::utf8ToUtf16(arguments[i]);
    texts.emplace_back(text.begin(), text.end());
  }
  std::vector<wchar_t *> wide;
  for (std::wstring &text : texts)
    wide.push_back(text.data());
  wide.push_back(nullptr);
  return shadelint::runEntryWide(count, wide.data(), shadelint::runDriver);
#else
  return shadelint::runEntry(count, arguments.data(), shadelint::runDriver);
#endif
}

} // namespace

int main(int argc, char **argv) {
  bool split = argc == 3 && std::string(argv[1]) == "-split";
  if (argc != 2 && !split) {
    std::fprintf(stderr, "usage: check-batch [-split] RESULTS < RUNS\n");
    return 2;
  }
  const char *resultsPath = argv[argc - 1];
  FILE *results = std::fopen(resultsPath, "w");
  if (!results) {
    std::fprintf(stderr, "check-batch: cannot write %s\n", resultsPath);
    return 2;
  }
  std::string line;
  for (int c; (c = std::getchar()) != EOF;) {
    if (c != '\n') {
      line.push_back(static_cast<char>(c));
      continue;
    }
    std::vector<std::string> fields = splitFields(line);
    line.clear();
    if (fields.size() < 3 || chdir(fields[0].c_str()) != 0) {
      std::fprintf(stderr, "check-batch: bad run line or folder\n");
      return 2;
    }
    // The checker sees "shadelint" as its name, then the arguments.
    std::vector<char *> arguments;
    std::string name = "shadelint";
    arguments.push_back(name.data());
    for (size_t i = 2; i < fields.size(); ++i)
      arguments.push_back(fields[i].data());
    arguments.push_back(nullptr);
    int code;
    {
      int out = openForWriting(fields[1]);
      shadelint::testsupport::StreamRedirection redirection(
          out, split ? openForWriting(fields[1] + ".err") : out);
      if (!redirection.ok()) {
        std::fprintf(stderr, "check-batch: cannot write %s\n", fields[1].c_str());
        return 2;
      }
      code = runChecker(arguments);
    }
    std::fprintf(results, "%d\n", code);
    std::fflush(results);
  }
  std::fclose(results);
  return 0;
}
