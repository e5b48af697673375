// plugin-fuzz-run: the plug-in fuzzer's cases without libFuzzer, for the
// systems that have none (the Windows build, under wine) and short runs:
//
//   plugin-fuzz-run WORK COUNT [SEED]
//
// Runs COUNT inputs of random bytes (from SEED, 1 by default) through the
// plug-in's compile road (PluginFuzzCase.h) with its children beside this
// program, its files in WORK. Prints each finding, what the engine was told
// of each shader that was refused, then the figures; the exit code is 1 when
// there was a finding.
#include "HostEntry.h"
#include "PluginFuzzCase.h"

#include "plugin/PluginState.h"

#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

int hostMain(int argc, char **argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: plugin-fuzz-run WORK COUNT [SEED]\n");
    return 2;
  }
  static int marker;
  pluginfuzz::Road road(kld::moduleDirectory(&marker), argv[1]);
  unsigned long count = std::strtoul(argv[2], nullptr, 10);
  std::mt19937 random(argc > 3 ? unsigned(std::strtoul(argv[3], nullptr, 10)) : 1u);
  bool found = false;
  for (unsigned long i = 0; i < count; ++i) {
    std::vector<uint8_t> input(1024);
    for (uint8_t &byte : input)
      byte = uint8_t(random());
    pluginfuzz::GeneratedShader shader = pluginfuzz::generateShader(input.data(), input.size());
    std::string finding;
    size_t refusedBefore = road.figures().refused;
    if (!road.run(shader, finding)) {
      found = true;
      std::printf("FINDING (input %lu): %s\n-- shader --\n%s\n", i, finding.c_str(),
                  shader.source.c_str());
      for (const auto &[name, text] : shader.headers)
        std::printf("-- %s --\n%s\n", name.c_str(), text.c_str());
    } else if (road.figures().refused != refusedBefore) {
      std::printf("refused (input %lu):\n%s", i, road.lastRefusal().c_str());
    }
  }
  std::printf("%s\n", pluginfuzz::figuresText(road.figures()).c_str());
  return found ? 1 : 0;
}
