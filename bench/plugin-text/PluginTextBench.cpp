// Times the plug-in's steps over the checker's preprocessed text, which grows
// with the shader (up to the 64 MiB a child may answer): line ends made LF,
// the token comparison with the packing preprocessor's text, and the removal
// of blank lines. Each must take time in proportion to the text: four times
// the lines, about four times the time.
//
// usage: plugin-text-bench STEP LINES [RUNS]
//   STEP: line-ends, compare, blank-lines or all (the three as the plug-in
//   runs them). Prints the best of RUNS (3) in seconds, and the text's size,
//   on its last line (the plug-in's library prints its folder first).
#include "packing/SourceTokens.h"
#include "plugin/CompilerCgKLD.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

using Clock = std::chrono::steady_clock;

// The Windows checker's text of a long shader: CR LF line ends, blank lines,
// continued lines, a directive now and then.
std::string checkerText(unsigned lines) {
  std::string text;
  text.reserve(size_t(lines) * 28);
  for (unsigned i = 0; i < lines; ++i) {
    char line[64];
    switch (i % 8) {
    case 3:
      std::snprintf(line, sizeof line, "    \t\r\n");
      break;
    case 5:
      std::snprintf(line, sizeof line, "float w%u = v%u +\\\r\n", i, i - 1);
      break;
    case 7:
      std::snprintf(line, sizeof line, "#pragma message(\"line %u\")\r\n", i);
      break;
    default:
      std::snprintf(line, sizeof line, "float v%u = %u.0 * (v0 + 1.5e+2);\r\n", i, i);
    }
    text += line;
  }
  return text;
}

// The same program as the packing preprocessor lays it out: a blank between
// tokens, continued lines joined.
std::string kitText(unsigned lines) {
  std::string text;
  text.reserve(size_t(lines) * 32);
  for (unsigned i = 0; i < lines; ++i) {
    char line[64];
    switch (i % 8) {
    case 3:
      continue;
    case 5:
      std::snprintf(line, sizeof line, "float w%u = v%u + ", i, i - 1);
      break;
    case 7:
      std::snprintf(line, sizeof line, "#pragma message ( \"line %u\" )\n", i);
      break;
    default:
      std::snprintf(line, sizeof line, "float v%u = %u.0 * ( v0 + 1.5e+2 ) ;\n", i, i);
    }
    text += line;
  }
  return text;
}

double secondsOf(void (*step)(std::string &, const std::string &), const std::string &input,
                 const std::string &kit, size_t &check) {
  std::string text = input;
  auto start = Clock::now();
  step(text, kit);
  double seconds = std::chrono::duration<double>(Clock::now() - start).count();
  check += text.size();
  return seconds;
}

void lineEnds(std::string &text, const std::string &) { kld::normaliseLineEnds(text); }

void blankLines(std::string &text, const std::string &) { text = kld::dropBlankLines(text); }

void compare(std::string &text, const std::string &kit) {
  if (!kld::sameTokens(text, kit)) {
    std::fprintf(stderr, "plugin-text-bench: the two texts differ\n");
    std::exit(1);
  }
}

void all(std::string &text, const std::string &kit) {
  kld::normaliseLineEnds(text);
  text = kld::dropBlankLines(text);
  compare(text, kit);
}

} // namespace

int main(int argc, char **argv) {
  if (argc < 3) {
    std::fprintf(stderr,
                 "usage: plugin-text-bench line-ends|compare|blank-lines|all LINES [RUNS]\n");
    return 2;
  }
  struct Step {
    const char *name;
    void (*run)(std::string &, const std::string &);
  } steps[] = {
      {"line-ends", lineEnds}, {"compare", compare}, {"blank-lines", blankLines}, {"all", all}};
  unsigned lines = unsigned(std::strtoul(argv[2], nullptr, 10));
  int runs = argc > 3 ? std::max(1, std::atoi(argv[3])) : 3;
  for (const Step &step : steps) {
    if (std::strcmp(argv[1], step.name) != 0)
      continue;
    std::string input = checkerText(lines);
    std::string kit = kitText(lines);
    // The comparison reads the text after the plug-in's first two steps.
    if (step.run == compare) {
      kld::normaliseLineEnds(input);
      input = kld::dropBlankLines(input);
    }
    size_t check = 0;
    double best = secondsOf(step.run, input, kit, check);
    for (int i = 1; i < runs; ++i)
      best = std::min(best, secondsOf(step.run, input, kit, check));
    std::printf("%-12s %7u lines %6.1f MB %9.4f s\n", step.name, lines, input.size() / 1e6, best);
    return check ? 0 : 1;
  }
  std::fprintf(stderr, "plugin-text-bench: no step %s\n", argv[1]);
  return 2;
}
