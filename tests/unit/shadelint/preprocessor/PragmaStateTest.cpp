#include "PreprocessorFixture.h"

#include "preprocessor/PragmaSettingsSink.h"
#include "preprocessor/PragmaState.h"

#include <string>
#include <vector>

namespace shadelint::testsupport {
namespace {

// Logs each setting as a word and the number of its value, then passes it on to the base class so
// that the setting still takes effect.
class RecordingSink : public PragmaSettingsSink {
public:
  void setUnrollHint(UnrollHint value) override {
    calls.push_back("unroll " + std::to_string(value));
    PragmaSettingsSink::setUnrollHint(value);
  }
  void setBranchHint(BranchHint value) override {
    calls.push_back("flatten " + std::to_string(value));
    PragmaSettingsSink::setBranchHint(value);
  }
  void setPackMatrix(uint8_t value) override {
    calls.push_back("pack " + std::to_string(value));
    PragmaSettingsSink::setPackMatrix(value);
  }
  std::vector<std::string> calls;
};

class PragmaStateTest : public PreprocessorFixture {
protected:
  // Reads the whole text through a pragma state with the given delay.
  PragmaState &run(const std::string &text, int delay = 0) {
    // The state holds on to the preprocessor it was built on and still carries out queued lines
    // when destroyed, so it has to go first. This also ends the life of the reference returned by
    // an earlier run.
    state_.reset();
    pp_.reset();
    pp_ = nullptr;
    preprocess(text.c_str());
    state_ = std::make_unique<PragmaState>(*pp_, sink_, *engine_, mode_);
    state_->setOption(delay);
    Token token;
    do
      state_->lex(token);
    while (token.kind != TokenEndOfFile);
    return *state_;
  }
  void TearDown() override {
    // The base class releases the preprocessor and then the engine, both of which the state was
    // built on; leaving the state to the fixture's destructor would be too late.
    state_.reset();
    PreprocessorFixture::TearDown();
  }

  RecordingSink sink_;
  std::unique_ptr<PragmaState> state_;
};

TEST_F(PragmaStateTest, LinesRunTheGivenNumberOfTokensLater) {
  preprocess("a\n#pragma loop(unroll: never)\nb c d\n");
  // Built here instead of through run, which reads to the end of input and would hide the moment
  // at which the line takes effect.
  PragmaState state(*pp_, sink_, *engine_, mode_);
  state.setOption(1);
  Token token;
  state.lex(token); // a
  EXPECT_TRUE(sink_.calls.empty());
  state.lex(token); // b: the line is queued
  EXPECT_STREQ(token.identifier()->name(), "b");
  EXPECT_TRUE(sink_.calls.empty());
  state.lex(token); // c: one token later it runs
  EXPECT_STREQ(token.identifier()->name(), "c");
  EXPECT_EQ(sink_.calls, (std::vector<std::string>{"unroll 1"}));
  EXPECT_TRUE(consumer_.messages.empty());
}

TEST_F(PragmaStateTest, ArgumentsSetTheOptionsAndReportClashes) {
  PragmaState &state = run("#pragma argument(O1)\n#pragma argument(O2)\n#pragma argument(O2)\n");
  EXPECT_EQ(state.optimizationLevel, 2u);
  EXPECT_EQ(consumer_.numbers(), (std::vector<uint32_t>{3208, 1001}));
  ASSERT_EQ(consumer_.messages.size(), 2u);
  EXPECT_EQ(consumer_.messages[0].line, 2u);
  EXPECT_EQ(consumer_.messages[1].line, 1u);

  consumer_.clear();
  // The empty entry between the two semicolons is accepted without a message.
  PragmaState &math = run("#pragma argument(fastmath; nofastmath;; fastint; posinv)\n");
  EXPECT_EQ(consumer_.numbers(), (std::vector<uint32_t>{3208, 1001}));
  EXPECT_EQ(math.fastMath, 0);
  EXPECT_EQ(math.fastInt, 1);
  EXPECT_EQ(math.positionInvariant, 1);

  consumer_.clear();
  PragmaState &best = run("#pragma argument(bestprecision)\n#pragma argument(O7)\n");
  EXPECT_EQ(best.fastMath, 0);
  EXPECT_EQ(best.fastPrecision, 0);
  EXPECT_EQ(consumer_.numbers(), (std::vector<uint32_t>{3509}));
}

TEST_F(PragmaStateTest, MalformedLinesReportTheirMessage) {
  struct Case {
    const char *line;
    std::vector<uint32_t> numbers;
  } cases[] = {
      {"#pragma loop(unroll: sometimes)", {3508}},
      {"#pragma LOOP(unroll:never)", {}},
      {"#pragma loop(UNROLL:never)", {3507}},
      {"#pragma branch(flatten: maybe)", {3514}},
      {"#pragma branch(split: always)", {3513}},
      {"#pragma loop unroll", {4446}},
      {"#pragma warning(pop)", {3505}},
      {"#pragma warning(whatever)", {3503}},
      {"#pragma warning(disable: 1.5)", {3504}},
      {"#pragma diag suppress=3205", {4446}},
      {"#pragma diag -forget", {3512}},
      {"#pragma register_buffer BUFFER2[1]", {5486}},
      {"#pragma register_buffer TEXCOORD0", {3501}},
      {"#pragma register_buffer 3", {3500}},
      {"#pragma strip_buffer BUFFER extra", {3502}},
      {"#pragma foo", {3207}},
      {"#pragma 12", {3206}},
      {"#pragma pack_matrix(sideways)", {4447}},
      {"#pragma disable_feature(\"a\" \"b\")", {4446}},
      {"#pragma argument(O1 O2)", {4446}},
  };
  for (const Case &c : cases) {
    consumer_.clear();
    sink_.calls.clear();
    run(std::string(c.line) + "\n");
    EXPECT_EQ(consumer_.numbers(), c.numbers) << c.line;
  }
  consumer_.clear();
  sink_.calls.clear();
  run("#pragma loop(unroll: sometimes)\n");
  // A line with a bad value is dropped whole, so no setting reaches the sink.
  EXPECT_TRUE(sink_.calls.empty());
}

TEST_F(PragmaStateTest, WarningStatesEditTheEnginesOverrides) {
  run("#pragma warning(disable: 3205 3206; error: 3203)\n");
  EXPECT_TRUE(engine_->overrides()->isSuppressed(3205));
  EXPECT_TRUE(engine_->overrides()->isSuppressed(3206));
  EXPECT_TRUE(engine_->overrides()->isForcedError(3203));
  EXPECT_TRUE(consumer_.messages.empty());

  run("#pragma warning(push; default: 3205)\n#pragma diag -suppress=3210,3211\n"
      "#pragma diag -pop\n");
  // The push saved the overrides with 3205 suppressed, and -pop brings that state back, undoing
  // both the default and the two new suppressions. The warning and diag forms therefore share one
  // stack.
  EXPECT_TRUE(engine_->overrides()->isSuppressed(3205));
  EXPECT_FALSE(engine_->overrides()->isSuppressed(3210));
  run("#pragma diag -push\n#pragma diag -suppress=3210,3211\n");
  EXPECT_TRUE(engine_->overrides()->isSuppressed(3211));
  EXPECT_TRUE(consumer_.messages.empty());
}

TEST_F(PragmaStateTest, BuffersFeaturesNamesAndMatrices) {
  PragmaState &state = run("#pragma register_buffer BUFFER[2]\n#pragma strip_buffer BUFFER2\n"
                           "#pragma memory_buffer BUFFER\n#pragma disable_buffer_symbols BUFFER\n"
                           "#pragma position_invariant main\n#pragma pack_matrix(column_major)\n"
                           "#pragma disable_feature(\"sgx.fast\", \"1.2\")\n");
  EXPECT_TRUE(consumer_.messages.empty());
  const auto &buffers = state.bufferPragmas();
  // BUFFER[2] and BUFFER2 name the same buffer, and a bare BUFFER is number 0, so four lines fill
  // just two entries, each collecting the settings of two lines.
  ASSERT_EQ(buffers.size(), 2u);
  EXPECT_EQ(buffers.at(2).registerMode, 1u);
  EXPECT_EQ(buffers.at(2).strip, 1u);
  EXPECT_EQ(buffers.at(0).registerMode, 2u);
  EXPECT_EQ(buffers.at(0).symbols, 2u);
  EXPECT_EQ(state.positionInvariantNames().count("main"), 1u);
  EXPECT_EQ(sink_.calls, (std::vector<std::string>{"pack 1"}));
  ASSERT_EQ(state.disabledFeatures().size(), 1u);
  EXPECT_EQ(state.disabledFeatures()[0].id, "sgx.fast");
  EXPECT_EQ(state.disabledFeatures()[0].version, "1.2");
}

TEST_F(PragmaStateTest, QueuedLinesRunAtDestruction) {
  preprocess("a\n#pragma loop(unroll: always)\n");
  {
    // The inner scope makes the destructor run before the last check. With a delay of 5 the input
    // ends too early for the line to come due, and reaching the end of the file does not flush the
    // queue.
    PragmaState state(*pp_, sink_, *engine_, mode_);
    state.setOption(5);
    Token token;
    do
      state.lex(token);
    while (token.kind != TokenEndOfFile);
    EXPECT_TRUE(sink_.calls.empty());
  }
  EXPECT_EQ(sink_.calls, (std::vector<std::string>{"unroll 0"}));
}

} // namespace
} // namespace shadelint::testsupport
