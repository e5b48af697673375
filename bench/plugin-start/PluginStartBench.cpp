// Times starting a child as the plug-in does, in an engine of a given size:
// the plug-in's own launcher (the watcher started with posix_spawn, the
// program forked from it), beside a fork of the engine itself followed by an
// exec, which copies the engine's page tables and costs more the larger the
// engine is. The engine's size is memory it has allocated and written.
//
// usage: plugin-start-bench MEBIBYTES [RUNS]
// Prints, for each way, the median milliseconds per child over RUNS (50)
// children, each /bin/true with its output captured, on its own line.
#include "plugin/ChildProcess.h"
#include "plugin/CompilerTools.h"
#include "plugin/PluginState.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

double medianMilliseconds(unsigned runs, const std::function<void()> &start) {
  std::vector<double> times;
  for (unsigned i = 0; i < runs; ++i) {
    auto begin = Clock::now();
    start();
    times.push_back(std::chrono::duration<double, std::milli>(Clock::now() - begin).count());
  }
  std::sort(times.begin(), times.end());
  return times[times.size() / 2];
}

} // namespace

int main(int argc, char **argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: plugin-start-bench MEBIBYTES [RUNS]\n");
    return 2;
  }
  size_t bytes = size_t(std::strtoul(argv[1], nullptr, 10)) << 20;
  unsigned runs = argc > 2 ? unsigned(std::strtoul(argv[2], nullptr, 10)) : 50;
  // The engine's memory, every page of it present.
  std::vector<char> engine(bytes);
  for (size_t at = 0; at < engine.size(); at += 4096)
    engine[at] = char(at);

  // The watcher is beside this program, as it is beside the plug-in.
  static int marker;
  kld::pluginDirectory = kld::moduleDirectory(&marker);
  std::unique_ptr<kld::TempFile> output = kld::makeTempFileName();
  kld::ChildOptions options;
  options.program = "/bin/true";
  options.output = output.get();
  double launcher = medianMilliseconds(runs, [&] {
    if (kld::runChild(options).exitCode != 0)
      std::abort();
  });
  double forked = medianMilliseconds(runs, [] {
    pid_t child = fork();
    if (child == 0) {
      execl("/bin/true", "true", static_cast<char *>(nullptr));
      _exit(127);
    }
    int status = 0;
    waitpid(child, &status, 0);
  });
  std::printf("%zu MiB: the plug-in's launcher %.2f ms a child\n", bytes >> 20, launcher);
  std::printf("%zu MiB: a fork of the engine and an exec %.2f ms a child\n", bytes >> 20, forked);
  // The engine's memory stays in use to the end.
  volatile char last = engine.empty() ? 0 : engine.back();
  (void)last;
  return 0;
}
