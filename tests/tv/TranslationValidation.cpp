// Checks that every level computes what the shader says. Every lit shader
// and example (and the shaders of tests/tv/cases, written for this) that
// gets through the front end is run through the checker's whole pipeline at
// -O0 and at each compared level, all in this process; the IR interpreter
// runs the entry on fixed input sets, once as IR generation gave it, before
// any pass (the oracle, which no pass computes), and once after each level's
// pipeline. Each level, -O0 included, must match the oracle: equal, within
// 1e-3 of it (relative to the larger, or absolutely below 1), or within 1e-2
// where half or fixed values took part; a discarded result must be
// discarded at both. A shader of tests/tv/cases may name output components that equal the
// oracle's exactly where the level runs without fast math (-O0, a level
// with -nofastmath or -bestprecision): a line "// EXACT: all" or
// "// EXACT: main[3] main[2]", each an output's leaf and a component, and
// "magnified" among them when they are not to be compared at all with fast
// math; and components that -fastprecision leaves meaningless, which it does
// not compare: "// PRECISE: main[2]". A case may also state the values it
// must give, worked by hand: "// VALUE: main = 5 1 2 1" names an output and
// its components in order; the oracle and every level must give them on
// every input set, within 1e-6 of them (1e-2 with -fastprecision). Inputs
// take values from the input set unless a line such as "// INPUT: uv = 0.25
// 0.75" fixes an input leaf (an entry parameter or uniform, named as
// "light.colour" or "bones[3]" for a part) in every set. A case
// the interpreter cannot run is unsupported and only counted, except for the
// shaders of tests/tv/cases, written to be run: each must get through the
// pipeline without errors and run on every input set at every level.
//
// A difference is looked for in the expected-differences file, which names
// the pass that made it; a difference that is not listed fails the test, and
// so does a listed one that is gone. For each new difference the level is run
// again with the interpreter after every pass, to name the first pass after
// which the result departs from the oracle's for good.
//
// usage: translation-validation ROOT EXPECTED-DIFFERENCES [SHADER...]
#include "RunTimeBound.h"
#include "StreamRedirection.h"
#include "TranslationCheck.h"

#include "driver/Driver.h"
#include "driver/Entry.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <unistd.h>
#include <vector>

using namespace shadelint;
using irtest::IrInterpreter;
using irtest::kInputSets;
using irtest::ValidationObserver;
namespace fs = std::filesystem;

namespace {

const char *const kLevels[][2] = {{"-O0", nullptr},          {"-O1", nullptr},
                                  {"-O2", nullptr},          {"-O3", nullptr},
                                  {"-O3", "-fastprecision"}, {"-O3", "-bestprecision"}};
// Processor time a run may take (a sanitizer build's), front end to the
// interpreter's last input set.
constexpr unsigned kRunTimeBound = 120;
// Written to run until memory runs out.
const char *const kSkipped[] = {"tests/lit/fatal/runaway-unrolling.cg"};

ValidationObserver *gObserver = nullptr;

int observedDriver(UiLanguage &language, int argc, char **argv) {
  return runDriverObserved(language, argc, argv, gObserver);
}

// The shader's own options from its first RUN line that names a profile:
// profile, entry, -fx, -nostdlib, -I and -D.
std::vector<std::string> shaderOptions(const fs::path &path) {
  std::ifstream text(path);
  std::string line;
  std::vector<std::string> words;
  while (std::getline(text, line)) {
    size_t run = line.find("RUN:");
    if (run != std::string::npos && line.find("-profile") != std::string::npos) {
      std::istringstream split(line.substr(run + 4));
      for (std::string word; split >> word;) {
        if (word.size() >= 2 && (word.front() == '"' || word.front() == '\'') &&
            word.back() == word.front())
          word = word.substr(1, word.size() - 2);
        words.push_back(word);
      }
      break;
    }
  }
  std::vector<std::string> options;
  bool profile = false;
  for (size_t i = 0; i < words.size(); ++i) {
    const std::string &word = words[i];
    if ((word == "-profile" || word == "-entry") && i + 1 < words.size()) {
      profile = profile || word == "-profile";
      options.push_back(word);
      options.push_back(words[++i]);
    } else if (word == "-fx" || word == "-nostdlib" ||
               (word.size() > 2 && (word.rfind("-I", 0) == 0 || word.rfind("-D", 0) == 0))) {
      options.push_back(word);
    }
  }
  for (std::string &option : options) {
    size_t at;
    while ((at = option.find("%S")) != std::string::npos)
      option.replace(at, 2, path.parent_path().string());
  }
  if (!profile) {
    options.push_back("-profile");
    std::string stem = path.stem().string();
    bool vertex = stem.size() >= 3 && stem.compare(stem.size() - 3, 3, "_vp") == 0;
    options.push_back(vertex ? "orv_vp_hxt4" : "orv_fp_hxt4");
  }
  if (path.extension() == ".cgfx" &&
      std::find(options.begin(), options.end(), "-fx") == options.end())
    options.push_back("-fx");
  return options;
}

std::string joined(const std::vector<std::string> &words) {
  std::string text;
  for (const std::string &word : words)
    text += " " + word;
  return text;
}

void check(const fs::path &path, std::vector<std::string> arguments, ValidationObserver &observer) {
  arguments.insert(arguments.begin(), "shadelint");
  arguments.push_back(path.filename().string());
  std::vector<char *> argv;
  for (std::string &argument : arguments)
    argv.push_back(argument.data());
  argv.push_back(nullptr);
  fs::path here = fs::current_path();
  fs::current_path(path.parent_path());
  gObserver = &observer;
  // A run that does not end in time fails the test where it hangs.
  int report = dup(2);
  {
    testsupport::RunTimeBound bound(
        kRunTimeBound, "translation validation: " + path.string() + " with" + joined(arguments),
        report);
    // What the checker prints is not the test's.
    int null = testsupport::StreamRedirection::openNull();
    testsupport::StreamRedirection silence(null, null);
    runEntry(int(argv.size() - 1), argv.data(), observedDriver);
  }
  close(report);
  gObserver = nullptr;
  fs::current_path(here);
}

std::string levelName(const char *const *level) {
  return std::string(level[0]) + (level[1] ? std::string(" ") + level[1] : "");
}

std::vector<std::string> levelOptions(const std::vector<std::string> &own,
                                      const char *const *level) {
  std::vector<std::string> options = own;
  for (int i = 0; i < 2; ++i)
    if (level[i])
      options.push_back(level[i]);
  return options;
}

// "SHADER<TAB>LEVEL<TAB>PASS<TAB>REASON" lines; '#' starts a comment line.
std::map<std::string, std::string> readExpected(const std::string &file) {
  std::map<std::string, std::string> expected;
  std::ifstream text(file);
  for (std::string line; std::getline(text, line);) {
    if (line.empty() || line[0] == '#')
      continue;
    size_t first = line.find('\t');
    size_t second = first == std::string::npos ? first : line.find('\t', first + 1);
    size_t third = second == std::string::npos ? second : line.find('\t', second + 1);
    if (third == std::string::npos) {
      std::printf("bad line in %s: %s\n", file.c_str(), line.c_str());
      continue;
    }
    expected[line.substr(0, second)] = line.substr(second + 1, third - second - 1);
  }
  return expected;
}

// The components a shader names exact ("// EXACT: all", or names with a
// component in brackets), from its comment lines.
irtest::ExactOutputs exactOutputs(const fs::path &path) {
  irtest::ExactOutputs exact;
  std::ifstream text(path);
  for (std::string line; std::getline(text, line);) {
    size_t at = line.rfind("// EXACT:", 0) == 0 ? 0 : std::string::npos;
    size_t precise = line.rfind("// PRECISE:", 0) == 0 ? 0 : std::string::npos;
    if (at == std::string::npos && precise == std::string::npos)
      continue;
    std::istringstream words(at != std::string::npos ? line.substr(at + 9)
                                                     : line.substr(precise + 11));
    for (std::string word; words >> word;) {
      size_t open = word.find('[');
      if (word == "all" && at != std::string::npos) {
        exact.all = true;
      } else if (word == "magnified" && at != std::string::npos) {
        exact.magnified = true;
      } else if (open != std::string::npos && word.back() == ']') {
        std::pair<std::string, size_t> component{
            word.substr(0, open), std::stoul(word.substr(open + 1, word.size() - open - 2))};
        (at != std::string::npos ? exact.components : exact.precise).insert(component);
      } else {
        std::printf("bad EXACT or PRECISE word in %s: %s\n", path.string().c_str(), word.c_str());
      }
    }
  }
  return exact;
}

// A "NAME = V0 V1 ..." line's name and numbers; false when it is not one.
bool nameAndNumbers(const std::string &text, std::string &name, std::vector<double> &numbers) {
  size_t equals = text.find('=');
  if (equals == std::string::npos)
    return false;
  std::istringstream left(text.substr(0, equals));
  std::string rest;
  if (!(left >> name) || (left >> rest))
    return false;
  std::istringstream right(text.substr(equals + 1));
  numbers.clear();
  for (std::string word; right >> word;) {
    char *end = nullptr;
    double value = std::strtod(word.c_str(), &end);
    if (end == word.c_str() || *end)
      return false;
    numbers.push_back(value);
  }
  return !numbers.empty();
}

// The values a case states ("// VALUE:") and the inputs it fixes ("//
// INPUT:"); a line neither reads is reported and fails the case.
bool statedValues(const fs::path &path, irtest::StatedValues &values, irtest::FixedInputs &inputs) {
  std::ifstream text(path);
  bool good = true;
  for (std::string line; std::getline(text, line);) {
    bool value = line.rfind("// VALUE:", 0) == 0;
    bool input = line.rfind("// INPUT:", 0) == 0;
    if (!value && !input)
      continue;
    std::string name;
    std::vector<double> numbers;
    if (!nameAndNumbers(line.substr(9), name, numbers)) {
      std::printf("bad VALUE or INPUT line in %s: %s\n", path.string().c_str(), line.c_str());
      good = false;
      continue;
    }
    if (input)
      inputs[name] = numbers;
    else
      for (size_t i = 0; i < numbers.size(); ++i)
        values[{name, i}] = numbers[i];
  }
  return good;
}

// The first input set on which the outcomes differ from the stated values.
std::string checkStatedValues(const std::vector<IrInterpreter::Outcome> &outcomes,
                              const irtest::StatedValues &stated, bool half) {
  for (uint32_t set = 0; set < outcomes.size(); ++set) {
    std::string difference = irtest::checkStated(outcomes[set], stated, half ? 1e-2 : 1e-6);
    if (!difference.empty())
      return "input set " + std::to_string(set) + ": " + difference;
  }
  return "";
}

std::vector<fs::path> findShaders(const fs::path &root) {
  std::vector<fs::path> found;
  for (const char *folder : {"tests/lit", "examples", "tests/tv/cases"})
    for (const auto &entry : fs::recursive_directory_iterator(root / folder)) {
      fs::path path = entry.path();
      std::string relative = fs::relative(path, root).generic_string();
      if (entry.is_regular_file() && (path.extension() == ".cg" || path.extension() == ".cgfx") &&
          std::find(std::begin(kSkipped), std::end(kSkipped), relative) == std::end(kSkipped))
        found.push_back(path);
    }
  std::sort(found.begin(), found.end());
  return found;
}

} // namespace

int main(int argc, char **argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: translation-validation ROOT EXPECTED-DIFFERENCES [SHADER...]\n");
    return 2;
  }
  fs::path root = fs::absolute(argv[1]);
  // Each unsupported case on a line of its own.
  bool verbose = std::getenv("TV_VERBOSE") != nullptr;
  std::map<std::string, std::string> expected = readExpected(argv[2]);
  std::vector<fs::path> shaders;
  for (int i = 3; i < argc; ++i)
    shaders.push_back(fs::absolute(argv[i]));
  if (shaders.empty())
    shaders = findShaders(root);

  unsigned validated = 0, compared = 0, agreed = 0, failures = 0;
  std::map<std::string, unsigned> unsupported;
  std::set<std::string> seen;
  for (const fs::path &path : shaders) {
    std::string relative = fs::relative(path, root).generic_string();
    std::vector<std::string> own = shaderOptions(path);
    const bool mustRun = relative.rfind("tests/tv/cases/", 0) == 0;
    // Only the cases say which components are exact: a lit test's own
    // FileCheck prefixes may read the same.
    const irtest::ExactOutputs exact = mustRun ? exactOutputs(path) : irtest::ExactOutputs();
    irtest::StatedValues stated;
    irtest::FixedInputs fixedInputs;
    if (mustRun && !statedValues(path, stated, fixedInputs))
      ++failures;
    // -O0 first, which takes the oracle too.
    ValidationObserver reference;
    reference.takeOracle = true;
    reference.fixed = &fixedInputs;
    std::vector<std::string> zero = own;
    zero.push_back("-O0");
    check(path, zero, reference);
    const std::vector<IrInterpreter::Outcome> &oracle = reference.run.oracle;
    if (!reference.run.ran || oracle.size() != kInputSets) {
      if (mustRun) {
        std::printf("REFUSED: %s -O0: the pipeline reported errors\n", relative.c_str());
        ++failures;
      }
      continue;
    }
    ++validated;
    if (std::string wrong = checkStatedValues(oracle, stated, false); !wrong.empty()) {
      std::printf("VALUE: %s, the oracle: %s\n", relative.c_str(), wrong.c_str());
      ++failures;
    }
    for (const auto &level : kLevels) {
      ValidationObserver observer;
      observer.fixed = &fixedInputs;
      const bool isZero = std::strcmp(level[0], "-O0") == 0 && !level[1];
      if (!isZero) {
        observer.reference = &reference.run;
        check(path, levelOptions(own, level), observer);
      }
      const irtest::Run &run = isZero ? reference.run : observer.run;
      if (!run.ran) {
        ++unsupported["the pipeline reported errors at this level only"];
        if (mustRun) {
          std::printf("REFUSED: %s %s: the pipeline reported errors\n", relative.c_str(),
                      levelName(level).c_str());
          ++failures;
        }
        continue;
      }
      bool half = level[1] && std::strcmp(level[1], "-fastprecision") == 0;
      if (std::string wrong = checkStatedValues(run.outcomes, stated, half); !wrong.empty()) {
        std::printf("VALUE: %s %s: %s\n", relative.c_str(), levelName(level).c_str(),
                    wrong.c_str());
        ++failures;
      }
      std::string difference;
      uint32_t differingSet = 0;
      irtest::SetVerdict differing;
      for (uint32_t set = 0; set < kInputSets; ++set) {
        const IrInterpreter::Outcome &before = oracle[set];
        const IrInterpreter::Outcome &after = run.outcomes[set];
        if (before.ending == IrInterpreter::Ending::Unsupported ||
            after.ending == IrInterpreter::Ending::Unsupported) {
          const std::string &reason = before.ending == IrInterpreter::Ending::Unsupported
                                          ? "oracle: " + before.reason
                                          : after.reason;
          ++unsupported[reason];
          if (mustRun) {
            std::printf("NOT RUN: %s %s set %u: %s\n", relative.c_str(), levelName(level).c_str(),
                        set, reason.c_str());
            ++failures;
          }
          if (verbose)
            std::printf("unsupported: %s %s set %u: %s\n", relative.c_str(),
                        levelName(level).c_str(), set, reason.c_str());
          continue;
        }
        ++compared;
        if (before.fixedPoint && isZero)
          ++unsupported["fixed point: -O0 compared with the oracle in its exact outputs only"];
        irtest::SetVerdict verdict = irtest::compareWithOracle(
            before, isZero ? nullptr : &reference.run.outcomes[set], after, run, exact, half);
        if (verdict.difference.empty()) {
          ++agreed;
        } else if (difference.empty()) {
          difference = "input set " + std::to_string(set) + ": " + verdict.difference +
                       (verdict.againstZero ? " (against -O0: fixed point)" : "");
          differingSet = set;
          differing = verdict;
        }
      }
      if (difference.empty())
        continue;
      std::string key = relative + "\t" + levelName(level);
      seen.insert(key);
      if (expected.count(key)) {
        std::printf("expected difference: %s (%s): %s\n", key.c_str(), expected[key].c_str(),
                    difference.c_str());
        continue;
      }
      ValidationObserver probe;
      probe.reference = &reference.run;
      probe.fixed = &fixedInputs;
      probe.probeReference = differing.reference;
      probe.probeSet = differingSet;
      probe.probeComparison = differing.comparison;
      check(path, levelOptions(own, level), probe);
      std::printf("DIFFERENCE: %s: %s; first after the pass '%s'\n", key.c_str(),
                  difference.c_str(),
                  probe.culprit.empty() ? "(none found)" : probe.culprit.c_str());
      ++failures;
    }
  }
  for (const auto &[key, pass] : expected)
    if (!seen.count(key)) {
      std::printf("GONE: %s, listed as made by '%s', no longer differs\n", key.c_str(),
                  pass.c_str());
      ++failures;
    }
  std::printf("%u shaders through the front end, %u cases compared, %u agreed\n", validated,
              compared, agreed);
  for (const auto &[reason, count] : unsupported)
    std::printf("unsupported: %u x %s\n", count, reason.c_str());
  std::printf("%s\n", failures ? "FAILED" : "PASSED");
  return failures ? 1 : 0;
}
