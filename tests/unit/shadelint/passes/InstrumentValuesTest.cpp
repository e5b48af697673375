/*
 * Runs the "instrument values" pass over a small hand-built graph and checks what it leaves
 * behind. build() lays out the blocks and probes, instrument() runs the pass in a given mode, and
 * traceOf() turns the trace stores of named blocks into a flat list of words to compare. Mode 2 is
 * expected to write the records themselves, mode 1 only a header that carries the size. build()
 * has to come before instrument(), and traceOf() reads the graph as the pass left it.
 */
#include "ManagedCfgFixture.h"

#include "ir/AddressUtils.h"
#include "ir/TargetDataLayout.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

using namespace shadelint;
using namespace shadelint::passtest;

namespace {

// In a recorded trace kStart is expected as the first word and kEnd as the last; word() turns them
// into the decimal text that Trace::items holds.
constexpr uint32_t kStart = 0x494E5354;
constexpr uint32_t kEnd = 0x49454E44;

// entry -> body -> exit: an entry probe, then a float4 written to a local
// slot and its probe. With `kills`, body ends in a KILLC to exit or rest.
class InstrumentValuesTest : public ManagedCfgFixture {
protected:
  void build(bool probes = true, bool kills = false) {
    edges({{"entry", "body"}, {"body", "exit"}});
    // Body then has two ways out, so exit has two predecessors, body and rest, before the pass
    // runs.
    if (kills)
      edges({{"body", "rest"}, {"rest", "exit"}});
    BasicBlock *body = block("body");
    IRBuilder at = IRBuilder::atEnd(body);
    if (probes)
      at.instrument(InstrumentEntry, 7, nullptr, {});
    InstaInstruction *slot = at.insta(ptr(fp32(4)), {});
    Value *v = load(body, boundVarying(fp32(4), kTexcoord, "v"));
    IRBuilder::atEnd(body).store(v, slot, {});
    if (probes)
      IRBuilder::atEnd(body).instrument(InstrumentValue, 9, slot, {});
    if (kills) {
      IRBuilder::atEnd(body).condKill(compare(body, CondLt, v, floats({0, 0, 0, 0})), {});
      IRBuilder::atEnd(block("rest")).ret(nullptr, {});
    } else {
      IRBuilder::atEnd(body).ret(nullptr, {});
    }
  }
  bool instrument(int32_t mode) {
    // The mode travels as the single integer argument of the pass.
    return runPasses({"instrument values"}, PassArguments{nullptr, &layout, {mode}});
  }

  // Recognises the running address by the name of the variable it is loaded from. The name is
  // tested for null first, because building a std::string from null is undefined.
  static bool isTraceAddress(const Value *value) {
    const auto *load = dynCast<LoadInstruction>(value);
    return load && load->pointer()->name() && std::string(load->pointer()->name()) == "instrm_addr";
  }
  // What a block writes into the trace, in order: each word a constant
  // stores, "bytes" for a value copied in, "count" for the SUB of the
  // header; and how far the running address advances.
  struct Trace {
    std::vector<std::string> items;
    uint32_t advanced = 0;
  };
  static void read(const BasicBlock *block, Trace &trace) {
    for (const Instruction *instruction : block->instructions()) {
      if (const auto *store = dynCast<StoreInstruction>(instruction)) {
        // A copied value is stored through GETELEMPTRs into its leaves.
        const auto *slot = dynCast<ConvertInstruction>(getPointerBase(store->pointer()));
        // The program's own store to its slot, and stores that update instrm_addr itself, have no
        // converted trace address at their base and so are skipped.
        if (!slot || !isTraceAddress(slot->operand(0)))
          continue;
        Value *stored = store->storedValue();
        if (const auto *word = dynCast<IntConstant>(stored))
          trace.items.push_back(std::to_string(word->component(0)->value()));
        else if (stored->isBinary())
          trace.items.push_back("count");
        else
          trace.items.push_back("bytes");
      } else if (instruction->opcode() == OpAdd && isTraceAddress(instruction->operand(0))) {
        // The cast is unchecked: it relies on the right operand of such an ADD being an integer
        // constant.
        trace.advanced +=
            static_cast<const IntConstant *>(instruction->operand(1))->component(0)->value();
      }
    }
  }
  // Items follow the order of the names given, not the order of the blocks in the function. A name
  // that matches no block adds nothing, so a misspelt one looks like an empty trace.
  Trace traceOf(std::initializer_list<const char *> names) {
    Trace trace;
    for (const char *name : names)
      for (BasicBlock *each : function->blocks())
        if (each->name() && std::string(each->name()) == name)
          read(each, trace);
    return trace;
  }
  static std::string word(uint32_t value) { return std::to_string(value); }

  TargetDataLayout layout;
};

TEST_F(InstrumentValuesTest, RecordingWritesEveryProbeAndClosesAtTheExit) {
  build();
  ASSERT_TRUE(instrument(2));
  Trace trace = traceOf({"body", "preexit"});
  // The 7 and 9 are the numbers build() gave its two probes, and 16 is the size in bytes of the
  // float4 that follows as "bytes".
  EXPECT_EQ(trace.items, (std::vector<std::string>{word(kStart), "5", "7", "2", "9", "16", "bytes",
                                                   "1", word(kEnd)}));
  // Eight words of 4 bytes and one float4 of 16: 8 * 4 + 16 = 48.
  EXPECT_EQ(trace.advanced, 48u);
  for (BasicBlock *each : function->blocks())
    for (Instruction *instruction : each->instructions())
      EXPECT_FALSE(instruction->isInstrument());
}

TEST_F(InstrumentValuesTest, MeasuringWritesOnlyTheHeaderWithTheTraceSize) {
  build();
  ASSERT_TRUE(instrument(1));
  Trace body = traceOf({"body"});
  // The body stores nothing in this mode, yet its address still advances, which is how the size
  // gets counted.
  EXPECT_TRUE(body.items.empty());
  Trace exit = traceOf({"preexit"});
  EXPECT_EQ(exit.items, (std::vector<std::string>{word(kStart), "16", "count", "1", word(kEnd)}));
  // 48 bytes counted before the header rewinds; the header's 20 after.
  EXPECT_EQ(body.advanced + exit.advanced, 48u + 20u);
}

TEST_F(InstrumentValuesTest, KillPathGetsItsOwnPreExitBlockAndEndWords) {
  build(true, true);
  ASSERT_TRUE(instrument(2));
  std::vector<std::string> ending{"1", word(kEnd)};
  // Whichever way the program leaves, the trace must be closed, so both blocks carry the same end
  // words.
  EXPECT_EQ(traceOf({"preexit"}).items, ending);
  EXPECT_EQ(traceOf({"preexit-kill"}).items, ending);
  EXPECT_EQ(opcodes(function->exitBlock()), "");
  // The two pre-exit blocks are now the predecessors, and exit itself stays empty.
  EXPECT_EQ(function->exitBlock()->predecessorCount(), 2u);
}

TEST_F(InstrumentValuesTest, WithoutProbesOnlyTheTwoSymbolsAreAdded) {
  build(false);
  // Printed before the pass runs, since the pass changes the function in place.
  std::string body = irtest::printed(block("body"));
  ASSERT_TRUE(instrument(2));
  EXPECT_EQ(irtest::printed(block("body")), body);
  EXPECT_EQ(function->blockCount(), 3u);
  ASSERT_EQ(module->temps().count(), 1u);
  EXPECT_STREQ(module->temps().first()->name(), "instrm_addr");
  ConstantBuffer *buffer = module->findConstantBuffer(BufferDefault);
  ASSERT_NE(buffer, nullptr);
  ASSERT_EQ(buffer->members().count(), 1u);
  EXPECT_STREQ(buffer->members().first()->name(), "instrm_start_addr");
}

} // namespace
