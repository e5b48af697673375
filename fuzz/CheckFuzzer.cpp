// libFuzzer target over the whole check: the compile path that the checker
// runs (preprocessor, parser, semantic analysis, IR generation and the pass
// manager), set up from a command line as the driver sets it up.
//
// The first two input bytes pick the options, the rest is the text of
// "main.cg". The first byte:
//   bit 0      the vertex profile, else the fragment one
//   bits 1-3   -O0 to -O4; 5 to 7 give no -O (the default level)
//   bit 4      -fx
//   bit 5      -nostdlib
//   bits 6-7   nothing, -nofastmath, -fastprecision or -bestprecision
// The second byte:
//   bits 0-2   the -entry name, from kEntryNames
//   bit 3      -invpos
// The allocator's ceiling is lowered to kAllocationCeiling, so an input that
// unrolls without end ends with the checker's out-of-memory line; that line
// is the checker's own answer, not a finding.
// Files live in memory (see CheckRun.h). At the end of the run it prints how
// many inputs got through the front end to the pipeline.
//
// Mutations: a byte mutation almost always breaks a shader in the front end,
// so most mutations work on the text's tokens and statements (CgMutator.h)
// and keep it a program; one in kByteMutationShare is libFuzzer's own over the
// bytes, for the front end's error paths, and one in kOptionMutationShare
// changes only the level or the precision flag. An input that stopped in the
// front end (the corpus keeps those that found new error paths) gets a byte
// mutation half the time; the other half, since no token mutation gets it
// past its first error, a program that reached the pipeline is mutated in
// its place.
#include "CgMutator.h"
#include "CheckRun.h"
#include "ReachCounter.h"

#include "support/Allocator.h"
#include "support/AllocatorCeiling.h"

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <ctime>
#include <random>
#include <string>
#include <unordered_map>
#include <vector>

using namespace shadelint;

namespace {

// Names an input can define; "saturate" is also a built-in function and the
// last one is not ASCII.
constexpr const char *kEntryNames[] = {"main",   "f",        "m",        "g",
                                       "vertex", "fragment", "saturate", "m\xc3\xa4in"};
// Larger inputs find nothing new and only slow the run down, whatever
// -max_len the fuzzer was given.
constexpr size_t kMaxInputSize = 16384;
// Well below the fuzzer's own memory limits.
constexpr uint64_t kAllocationCeiling = uint64_t(256) << 20;
constexpr const char *kPrecisionOptions[] = {nullptr, "-nofastmath", "-fastprecision",
                                             "-bestprecision"};

constexpr unsigned kByteMutationShare = 5;
constexpr unsigned kOptionMutationShare = 12;

// Whether each input that ran reached the pipeline, and a sample of those
// that did.
class ReachHistory {
public:
  void record(const uint8_t *data, size_t size, bool reached) {
    reached_[hash(data, size)] = reached;
    if (!reached)
      return;
    ++programs_;
    // Reservoir sampling: every program has the same chance to be kept.
    size_t slot = pool_.size() < kPoolSize ? pool_.size() : random_() % programs_;
    if (slot >= kPoolSize)
      return;
    std::string program(reinterpret_cast<const char *>(data), size);
    if (slot == pool_.size())
      pool_.push_back(std::move(program));
    else
      pool_[slot] = std::move(program);
  }
  bool stoppedInFrontEnd(const uint8_t *data, size_t size) const {
    auto found = reached_.find(hash(data, size));
    return found != reached_.end() && !found->second;
  }
  const std::string *program(unsigned choice) const {
    return pool_.empty() ? nullptr : &pool_[choice % pool_.size()];
  }

private:
  static constexpr size_t kPoolSize = 128;
  static uint64_t hash(const uint8_t *data, size_t size) {
    uint64_t value = 0xcbf29ce484222325u; // FNV-1a
    for (size_t i = 0; i < size; ++i)
      value = (value ^ data[i]) * 0x100000001b3u;
    return value;
  }
  std::unordered_map<uint64_t, bool> reached_;
  std::vector<std::string> pool_;
  unsigned long long programs_ = 0;
  std::minstd_rand random_;
};

ReachHistory gHistory;

// The command line the two selector bytes stand for.
std::vector<std::string> commandLineFor(uint8_t first, uint8_t second) {
  std::vector<std::string> arguments{"shadelint", "-profile",
                                     (first & 1) ? "orv_vp_hxt4" : "orv_fp_hxt4"};
  unsigned level = (first >> 1) & 7;
  if (level <= 4)
    arguments.push_back("-O" + std::to_string(level));
  if (first & 16)
    arguments.push_back("-fx");
  if (first & 32)
    arguments.push_back("-nostdlib");
  if (const char *precision = kPrecisionOptions[first >> 6])
    arguments.push_back(precision);
  arguments.push_back("-entry");
  arguments.push_back(kEntryNames[second & 7]);
  if (second & 8)
    arguments.push_back("-invpos");
  arguments.push_back("-Iinc");
  arguments.push_back(fuzz::kMainName);
  return arguments;
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
  fuzz::fixClockForReplay();
  fuzz::ReachCounter::install("whole-check");
  setAllocationCeiling(kAllocationCeiling);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size < 2 || size > kMaxInputSize)
    return 0;
  bool reached;
  {
    AllocatorContext context;
    AllocatorContextScope scope(context);
    reached = fuzz::runCheck(commandLineFor(data[0], data[1]),
                             std::string(reinterpret_cast<const char *>(data + 2), size - 2));
  }
  fuzz::ReachCounter::count(reached);
  gHistory.record(data, size, reached);
  return 0;
}

extern "C" size_t LLVMFuzzerMutate(uint8_t *data, size_t size, size_t maxSize);

extern "C" size_t LLVMFuzzerCustomMutator(uint8_t *data, size_t size, size_t maxSize,
                                          unsigned seed) {
  std::minstd_rand random(seed);
  if (gHistory.stoppedInFrontEnd(data, size)) {
    const std::string *program = random() % 2 ? gHistory.program(random()) : nullptr;
    if (!program || program->size() > maxSize)
      return LLVMFuzzerMutate(data, size, maxSize);
    std::memcpy(data, program->data(), program->size());
    size = program->size();
  } else if (size < 2 || maxSize < 2 || random() % kByteMutationShare == 0) {
    return LLVMFuzzerMutate(data, size, maxSize);
  }
  if (random() % kOptionMutationShare == 0) {
    // The level's bits 1-2 and the precision flag's bits 6-7 suit every
    // shader; the profile and the entry name would not.
    unsigned bit = random() % 2 ? 2u : 64u;
    data[0] ^= uint8_t(bit << (random() % 2));
    return size;
  }
  std::string text(reinterpret_cast<const char *>(data + 2), size - 2);
  fuzz::CgMutator mutator(static_cast<unsigned>(random()));
  if (!mutator.mutate(text, maxSize - 2))
    return LLVMFuzzerMutate(data, size, maxSize);
  std::memcpy(data + 2, text.data(), text.size());
  return text.size() + 2;
}
