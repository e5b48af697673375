#pragma once

namespace shadelint {

class ModuleObserver;
class UiLanguage;

// The body of shadelint, run once the per-thread context is in place: reads
// the command line, answers -help and -version, checks the input and returns
// the process exit code (0 success, help or version; 1 a bad command line or
// an unwritable dependency file; otherwise the number of errors reported).
int runDriver(UiLanguage &language, int argc, char **argv);
// The same with `observer` choosing the passes run over the generated module
// in place of the pipeline (test-only tools).
int runDriverObserved(UiLanguage &language, int argc, char **argv, ModuleObserver *observer);

} // namespace shadelint
