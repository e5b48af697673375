#pragma once

#include <cstdio>
#include <cstdlib>
#include <unistd.h>

namespace shadelint::fuzz {

// Counts the inputs a target ran and those that got through the front end
// to the pipeline, and prints both when the process ends:
//   "<name>: <reached> of <inputs> inputs reached the pipeline (<percent>%)"
// It writes to a copy of standard error taken at start-up, so the line shows
// even when -close_fd_mask has closed the target's own output.
class ReachCounter {
public:
  static void install(const char *name) {
    name_ = name;
    report_ = fdopen(dup(2), "w");
    std::atexit(print);
  }
  static void count(bool reached) {
    ++inputs_;
    reached_ += reached ? 1 : 0;
  }
  // The saved standard error, for a target's own findings.
  static FILE *report() { return report_ ? report_ : stderr; }

private:
  static void print() {
    std::fprintf(report(), "%s: %llu of %llu inputs reached the pipeline (%.1f%%)\n", name_,
                 reached_, inputs_, inputs_ ? 100.0 * double(reached_) / double(inputs_) : 0.0);
    std::fflush(report());
  }
  static inline const char *name_ = "";
  static inline FILE *report_ = nullptr;
  static inline unsigned long long inputs_ = 0;
  static inline unsigned long long reached_ = 0;
};

} // namespace shadelint::fuzz
