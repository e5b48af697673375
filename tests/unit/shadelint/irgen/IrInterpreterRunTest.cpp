#include "IrGenFixture.h"
#include "IrInterpreter.h"

#include "ir/Function.h"
#include "ir/IRBuilder.h"
#include "ir/Module.h"

#include <map>
#include <string>
#include <vector>

namespace shadelint::irgentest {
namespace {

using Outcome = irtest::IrInterpreter::Outcome;
using Ending = irtest::IrInterpreter::Ending;
using Inputs = std::map<std::string, std::vector<double>>;

// The interpreter on what IR generation makes of small shaders, before any
// pass: calls still in place, kills, values held in half.
class IrInterpreterRunTest : public IrGenFixture {
protected:
  Outcome execute(const Inputs &inputs) {
    return irtest::IrInterpreter().execute(*module_->entryFunction(), [&](const Value *variable,
                                                                          uint32_t component) {
      auto found = inputs.find(variable->name() ? variable->name() : "");
      return found != inputs.end() && component < found->second.size() ? found->second[component]
                                                                       : 0.0;
    });
  }
};

TEST_F(IrInterpreterRunTest, RunsShadersAsTheLanguageDefinesThem) {
  struct Case {
    const char *name;
    const char *text;
    std::vector<double> v;
    std::vector<double> expected;
  };
  const Case cases[] = {
      // A signed constant of -1 is -1, not its 32-bit pattern read unsigned.
      {"signed constant",
       "float4 main(float4 v : TEXCOORD0) : COLOR { int k = -1; return v + k; }",
       {1, 2, 3, 4},
       {0, 1, 2, 3}},
      // The callee's copy of an in parameter changes, the caller's not; out
      // and inout parameters write the caller's variables.
      {"parameters",
       "float twice(float a) { a = a * 2; return a; }\n"
       "void step2(inout float a, out float b) { a = a + 1; b = a * 3; }\n"
       "float4 main(float4 v : TEXCOORD0) : COLOR {\n"
       "  float x = v.x; float y = twice(x); float b; step2(x, b);\n"
       "  return float4(x, y, b, 0); }",
       {5, 0, 0, 0},
       {6, 10, 18, 0}},
      // A half holds 1/3 to 11 bits; the float result keeps what the half held.
      {"half rounding",
       "float4 main(float4 v : TEXCOORD0) : COLOR { half h = v.x; return float4(h, v.x, 0, 0); }",
       {1.0 / 3, 1.0 / 3, 0, 0},
       {0.333251953125, double(float(1.0 / 3)), 0, 0}},
      {"integer wrap",
       "float4 main(float4 v : TEXCOORD0) : COLOR { int i = (int)v.x; i = i * 65536 * 65536;"
       " return float4(i, 0, 0, 0); }",
       {3, 0, 0, 0},
       {0, 0, 0, 0}},
      {"loop",
       "float4 main(float4 v : TEXCOORD0) : COLOR { float s = 0;"
       " for (int i = 0; i < 4; i++) s += v[i]; return float4(s, 0, 0, 0); }",
       {1, 2, 3, 4},
       {10, 0, 0, 0}},
      // Out and inout arguments are private copies written back in argument
      // order, a plain variable as a swizzle: y = q.y = 3 * 2, z = p.x = 2.
      {"one variable given twice",
       "void ii(inout float a, inout float b) { a += 1.0; b *= 3.0; }\n"
       "void oo(out float a, out float b) { a = 1.0; b = 2.0; }\n"
       "float4 main(float4 v : TEXCOORD0) : COLOR {\n"
       "  float y = v.y; ii(y, y); float4 q = v; ii(q.y, q.y);\n"
       "  float z; oo(z, z); float4 p = v; oo(p.x, p.x);\n"
       "  return float4(y, q.y, z, p.x); }",
       {0, 2, 0, 0},
       {6, 6, 2, 2}},
      // A helper reads the static it is given as the call found it: 5 + 2.
      {"a static given to a helper that reads it",
       "static float g;\n"
       "void f(inout float a) { a = 5; a += g; }\n"
       "float4 main(float4 v : TEXCOORD0) : COLOR {\n"
       "  float arr[8]; for (int i = 0; i < 8; i++) arr[i] = v.x * i;\n"
       "  g = 2.0; f(g); return float4(arr[(int)g], g, 0, 1); }",
       {1, 0, 0, 0},
       {7, 7, 0, 1}},
  };
  for (const Case &test : cases) {
    SCOPED_TRACE(test.name);
    ASSERT_NE(generate(test.text), nullptr) << testing::PrintToString(messages());
    Outcome outcome = execute({{"v", test.v}});
    ASSERT_EQ(outcome.ending, Ending::Returned) << outcome.reason;
    ASSERT_EQ(outcome.outputs.size(), 1u);
    EXPECT_EQ(outcome.outputs.begin()->second, test.expected);
  }
}

TEST_F(IrInterpreterRunTest, AKillDiscardsTheResult) {
  ASSERT_NE(generate("float4 main(float4 v : TEXCOORD0) : COLOR {"
                     " if (v.x < 0) discard; return v; }"),
            nullptr);
  EXPECT_EQ(execute({{"v", {-1, 0, 0, 0}}}).ending, Ending::Discarded);
  Outcome kept = execute({{"v", {1, 0, 0, 0}}});
  EXPECT_EQ(kept.ending, Ending::Returned);
  EXPECT_FALSE(kept.lowPrecision);
}

// What it cannot run is reported, not failed: here a derivative.
TEST_F(IrInterpreterRunTest, AnInstructionItCannotRunMakesTheRunUnsupported) {
  ASSERT_NE(generate("float4 main(float4 v : TEXCOORD0) : COLOR { return v; }"), nullptr);
  for (BasicBlock *block : module_->entryFunction()->blocks())
    for (Instruction *instruction : block->instructions())
      if (instruction->opcode() == OpLd) {
        UnaryInstruction *derivative =
            IRBuilder::before(instruction->next())
                .unary(OpDdx, instruction->type(), nullptr, instruction->position());
        instruction->replaceAllUsesWith(derivative);
        derivative->setOperandValue(0, instruction);
        Outcome outcome = execute({{"v", {1, 2, 3, 4}}});
        EXPECT_EQ(outcome.ending, Ending::Unsupported);
        EXPECT_NE(outcome.reason.find("DDX"), std::string::npos) << outcome.reason;
        return;
      }
  FAIL() << "no load";
}

} // namespace
} // namespace shadelint::irgentest
