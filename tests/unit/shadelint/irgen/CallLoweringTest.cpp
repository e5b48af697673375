/*
 * Checks how calls are lowered to IR: which function instances get generated, how arguments and
 * results are passed, and how intrinsics and texture lookups become single instructions. Tests
 * compile a small shader through the fixture, then search the module with the helpers below, or
 * compare the diagnostics when the run is meant to fail. Where a test is about the driver's own
 * messages, it analyses first, clears or checks what that reported, and then runs the driver.
 */
#include "IrGenFixture.h"

#include "ir/Constant.h"
#include "ir/Instruction.h"
#include "target/TargetDescription.h"

#include <algorithm>

namespace shadelint::irgentest {
namespace {

// Flattens the blocks into one list, in block order and then instruction order, so that tests can
// use standard algorithms on a whole function.
std::vector<Instruction *> instructionsOf(const Function *function) {
  std::vector<Instruction *> result;
  for (BasicBlock *block : function->blocks())
    for (Instruction *instruction : block->instructions())
      result.push_back(instruction);
  return result;
}

// Returns the first match or null. Names need not be unique in a module, since two instances of
// one callee can share a name, so a test that expects several must collect them itself.
Function *functionNamed(Module *module, const char *name) {
  for (Function *function : module->functions())
    if (std::strcmp(function->name(), name) == 0)
      return function;
  return nullptr;
}

// Keeps module order and repeated names, which lets a test check both the number of instances and
// the order in which they were added.
std::vector<std::string> functionNames(Module *module) {
  std::vector<std::string> names;
  for (Function *function : module->functions())
    names.push_back(function->name());
  return names;
}

// The calls come out in instruction order. For the straight-line shaders here that is source
// order, which the tests rely on when they index the result.
std::vector<CallInstruction *> callsIn(const Function *function) {
  std::vector<CallInstruction *> calls;
  for (Instruction *instruction : instructionsOf(function))
    if (auto *call = dynCast<CallInstruction>(instruction))
      calls.push_back(call);
  return calls;
}

// With the GPU target, as the shipped checker analyses: texture lookups on
// float samplers give half4.
class CallLoweringTest : public IrGenFixture {
protected:
  void SetUp() override {
    IrGenFixture::SetUp();
    // Set after the base SetUp and before a test body makes a driver. The pointer only borrows, as
    // ownedTarget_ keeps the object.
    target_ = ownedTarget_.get();
  }
  std::unique_ptr<TargetDescription> ownedTarget_ = createTarget(0);
};

// --- Called function instances -------------------------------------------

TEST_F(CallLoweringTest, PlainCalleesAreSharedAndCallSiteShapedOnesAreNot) {
  Module *module = generate(R"(
    float g() { return 1; }
    float4 f(float2 a, float3x4 m) { return float4(a, a); }
    float sum(float v[]) { return v[0]; }
    float4 look(sampler2D s) { return tex2D(s, float2(0, 0)); }
    uniform sampler2D t1; uniform sampler2D t2;
    float4 main(float2 uv : TEXCOORD0) : COLOR {
      float3x4 m = 0;
      float three[3] = {1, 2, 3}; float two[2] = {1, 2};
      return f(uv, m) + f(uv, m) + g() + g() + sum(three) + sum(two) + look(t1) + look(t2);
    })");
  ASSERT_NE(module, nullptr) << testing::PrintToString(messages());
  // The entry comes first, then the callees in the order of their first call. f and g are called
  // twice but appear once. sum appears twice because its arguments have 3 and 2 elements, and look
  // appears twice because it is given two different samplers.
  EXPECT_EQ(
      functionNames(module),
      (std::vector<std::string>{"_F_f4_main_f2", "_F_f4_f_f2_f34", "_F_f_g_", "_F_f_sum_[?]f",
                                "_F_f_sum_[?]f", "_F_f4_look_sampler2D", "_F_f4_look_sampler2D"}));
  // Each unsized-array instance takes its argument's size.
  std::vector<Function *> sums;
  // Both instances carry the same name, since the mangling writes [?] for the parameter and leaves
  // the size out. They can be told apart only by their argument types.
  for (Function *function : module->functions())
    if (std::strcmp(function->name(), "_F_f_sum_[?]f") == 0)
      sums.push_back(function);
  ASSERT_EQ(sums.size(), 2u);
  // The parameter is a pointer to the array, so the pointee has to be taken first. Zero stands for
  // a parameter that is no array, which fails the comparisons below.
  auto arraySize = [](Function *function) {
    const ArrayType *array =
        Type::asArray(Type::asPointer(function->argument(0)->type())->pointee());
    return array ? array->elementCount() : 0u;
  };
  EXPECT_EQ(arraySize(sums[0]), 3u);
  EXPECT_EQ(arraySize(sums[1]), 2u);
  // Sharing an instance does not merge calls: f, g, sum and look are each called twice, which
  // makes eight.
  EXPECT_EQ(callsIn(module->entryFunction()).size(), 8u);
}

TEST_F(CallLoweringTest, ArgumentsCarryDirectionFlagsAndTheReturnValueIsOut) {
  Module *module = generate(R"(
    float f(float a, in float b, out float c, inout float d) { return a + b; }
    float4 main() : COLOR { float c, d = 1; return f(1, 2, c, d); })");
  ASSERT_NE(module, nullptr) << testing::PrintToString(messages());
  Function *f = functionNamed(module, "_F_f_f_f_f_f_f");
  ASSERT_NE(f, nullptr) << testing::PrintToString(functionNames(module));
  // Four parameters plus the return value, which is passed as a trailing argument.
  ASSERT_EQ(f->argumentCount(), 5u);
  EXPECT_EQ(f->functionKind(), FunctionCalled);
  std::vector<uint32_t> flags;
  std::vector<std::string> names;
  for (Argument *argument : f->arguments()) {
    flags.push_back(argument->flags());
    names.push_back(argument->name());
  }
  // The flags are bits: 1 for in, 2 for out, and 3 for inout, which is both. A parameter without a
  // qualifier counts as in, so a and b agree. The last entry is the return value, flagged as out
  // and named after the function.
  EXPECT_EQ(flags, (std::vector<uint32_t>{1, 1, 2, 3, 2}));
  EXPECT_EQ(names, (std::vector<std::string>{"a", "b", "c", "d", "f"}));
}

TEST_F(CallLoweringTest, RecursionIsRefusedWithTheChainInnermostFirst) {
  // The cycle is main to a, a to b, and b back to a. It closes while b is being generated, so the
  // notes run from b through a to main. The prototype of b is needed because a calls it before its
  // definition.
  analyse(R"(
    float b(float x);
    float a(float x) { return b(x); }
    float b(float x) { return a(x); }
    float4 main() : COLOR { return a(1); })");
  ASSERT_EQ(engine_->errorCount(), 0u) << testing::PrintToString(messages());
  clearMessages();
  EXPECT_EQ(runDriver(), nullptr);
  // One error and three notes, one for each function on the chain. The messages of the analysis
  // were cleared above, so this counts those of the run alone.
  ASSERT_EQ(consumer_.messages.size(), 4u) << testing::PrintToString(messages());
  EXPECT_EQ(consumer_.messages[0].number, 6443u);
  EXPECT_EQ(consumer_.messages[0].text, "profile 'orv_fp_hxt4' does not support recursion");
  EXPECT_EQ(consumer_.messages[1].text, "via function call from '_F_f_b_f'");
  EXPECT_EQ(consumer_.messages[2].text, "via function call from '_F_f_a_f'");
  EXPECT_EQ(consumer_.messages[3].text, "via function call from '_F_f4_main_'");
  EXPECT_EQ(consumer_.messages[3].number, 6003u);
}

TEST_F(CallLoweringTest, CallingAPrototypeIsRefused) {
  analyse("float f(float x); float4 main() : COLOR { return f(1); }");
  clearMessages();
  EXPECT_EQ(runDriver(), nullptr);
  // Exactly one message is expected, and it uses the source name 'f' rather than the mangled one
  // that the recursion notes print.
  ASSERT_EQ(consumer_.messages.size(), 1u) << testing::PrintToString(messages());
  EXPECT_EQ(consumer_.messages[0].number, 6435u);
  EXPECT_EQ(consumer_.messages[0].text,
            "'f' may not be called as it is only a prototype and has no body");
}

// A callee that fails inside a static initializer is skipped, and the entry's
// body must still go into the entry function rather than the dead callee.
TEST_F(CallLoweringTest, AFailedCalleeLeavesNoFrameBehind) {
  analyse(R"(
    float bad(float x) { float e; return frexp(x, e); }
    static float g = bad(2);
    float4 main() : COLOR { return 3; })");
  ASSERT_EQ(engine_->errorCount(), 0u) << testing::PrintToString(messages());
  clearMessages();
  Module *module = runDriver();
  // The refusal of frexp is reported, but the run still returns a module because the failing call
  // sits in the initializer of g. The same number raised from the entry's own body makes the run
  // return null, as FrexpIsRefused shows.
  ASSERT_EQ(numbers(), (std::vector<uint32_t>{6426})) << testing::PrintToString(messages());
  ASSERT_NE(module, nullptr);
  std::vector<Instruction *> body = instructionsOf(module->entryFunction());
  // Looks for the entry's return where it belongs. The loop further down checks the opposite, that
  // the half-built callee did not receive it.
  EXPECT_TRUE(
      std::any_of(body.begin(), body.end(), [](Instruction *i) { return i->opcode() == OpRet; }));
  Function *bad = functionNamed(module, "_F_f_bad_f");
  ASSERT_NE(bad, nullptr);
  for (Instruction *instruction : instructionsOf(bad))
    EXPECT_NE(instruction->opcode(), OpRet) << "the entry's return went into the failed callee";
}

// `a[i++] += f(x)` generates f in the middle of the statement: i must still
// be incremented once.
TEST_F(CallLoweringTest, GeneratingACalleeKeepsTheCallersIndices) {
  Module *module = generate(R"(
    float f(float x) { float y = x; y = y * 2; return y; }
    float4 main(float x : TEXCOORD0) : COLOR {
      float a[4] = {1, 2, 3, 4}; int i = 1;
      a[i++] += f(x);
      return a[1];
    })");
  ASSERT_NE(module, nullptr) << testing::PrintToString(messages());
  int integerAdds = 0;
  for (Instruction *instruction : instructionsOf(module->entryFunction())) {
    const VectorType *type = Type::asVector(instruction->type());
    // The addition made by += is on floats and the multiplication belongs to f, so the increment
    // of i is the one integer add expected in the entry. A second would mean that the index
    // expression had been lowered again after f was generated.
    if (instruction->opcode() == OpAdd && type && type->element() == ElementInt32)
      ++integerAdds;
  }
  EXPECT_EQ(integerAdds, 1) << dump();
}

// --- Calls ---------------------------------------------------------------

TEST_F(CallLoweringTest, OperandsAreParametersThenReturnThenObject) {
  Module *module = generate(R"(
    struct Light {
      float3 colour;
      float3 scaled(float k, float bias = 0.5) { return colour * k + bias; }
    };
    uniform Light light;
    float4 main(float k : TEXCOORD0) : COLOR { return float4(light.scaled(k), 1); })");
  ASSERT_NE(module, nullptr) << testing::PrintToString(messages());
  std::vector<CallInstruction *> calls = callsIn(module->entryFunction());
  ASSERT_EQ(calls.size(), 1u);
  Function *callee = calls[0]->getCalledFunction();
  ASSERT_NE(callee, nullptr);
  EXPECT_STREQ(callee->name(), "_F_f3_scaled@Light_f_f");
  // Argument 0 is k, 1 is bias, 2 is the return value and 3 is the object. The object therefore
  // comes after the return value, and code that looks for the return value in last place has to
  // allow for member functions.
  ASSERT_EQ(callee->argumentCount(), 4u);
  EXPECT_TRUE(callee->hasThisArgument());
  EXPECT_TRUE(callee->argument(3)->isThis());
  EXPECT_EQ(callee->argument(2)->flags(), uint32_t(ArgumentOut));
  ASSERT_EQ(calls[0]->operandCount(), 4u);
  // The object is the variable's own storage; the default went into a slot.
  ASSERT_NE(calls[0]->operand(3)->name(), nullptr);
  EXPECT_STREQ(calls[0]->operand(3)->name(), "light");
  // The omitted bias arrives as a pointer to a one-element float vector, so the default 0.5 is
  // passed through memory.
  EXPECT_EQ(Type::asPointer(calls[0]->operand(1)->type())->pointee(),
            getVectorType(ElementFp32, 1));
}

TEST_F(CallLoweringTest, OutArgumentsThroughSwizzlesAreWrittenBackAndInoutCopiedIn) {
  Module *module = generate(R"(
    void put(out float2 r) { r = float2(1, 2); }
    void bump(inout float2 r) { r += 1; }
    float4 main() : COLOR {
      float4 v = 0; float2 plain;
      put(v.xz); bump(v.yw); put(plain);
      return v + plain.xyxy;
    })");
  ASSERT_NE(module, nullptr) << testing::PrintToString(messages());
  // In source order: put(v.xz) is call 0, bump(v.yw) is call 1 and put(plain) is call 2.
  std::vector<CallInstruction *> calls = callsIn(module->entryFunction());
  ASSERT_EQ(calls.size(), 3u);
  // A swizzle such as v.xz is not contiguous storage and cannot be passed by address. The operand
  // must therefore be a temporary and not v itself.
  auto *putSlot = dynCast<InstaInstruction>(calls[0]->operand(0));
  ASSERT_NE(putSlot, nullptr);
  EXPECT_STRNE(putSlot->name(), "v");
  // Out only: nothing is stored into the slot before the call.
  for (Instruction *i = calls[0]->previous(); i; i = i->previous()) {
    if (auto *store = dynCast<StoreInstruction>(i)) {
      EXPECT_NE(store->pointer(), putSlot);
    }
  }
  // After it, the slot is read and v is stored through a shuffle.
  bool readsSlot = false, storesV = false;
  // Stops at the next call, so that loads and stores made for bump's argument are not credited to
  // the write-back of put.
  for (Instruction *i = calls[0]->next(); i && i != calls[1]; i = i->next()) {
    if (auto *load = dynCast<LoadInstruction>(i); load && load->operand(0) == putSlot)
      readsSlot = true;
    if (auto *store = dynCast<StoreInstruction>(i))
      if (auto *base = dynCast<InstaInstruction>(store->pointer());
          base && base->name() && std::strcmp(base->name(), "v") == 0)
        storesV = true;
  }
  EXPECT_TRUE(readsSlot);
  EXPECT_TRUE(storesV);
  // Inout: the slot is filled before the call.
  auto *bumpSlot = dynCast<InstaInstruction>(calls[1]->operand(0));
  ASSERT_NE(bumpSlot, nullptr);
  bool filled = false;
  // Bounded by the first call for the same reason: a store that fills bump's slot has to lie
  // between the two calls.
  for (Instruction *i = calls[1]->previous(); i && i != calls[0]; i = i->previous())
    if (auto *store = dynCast<StoreInstruction>(i); store && store->pointer() == bumpSlot)
      filled = true;
  EXPECT_TRUE(filled);
  // A plain variable is passed as itself.
  auto *plain = dynCast<InstaInstruction>(calls[2]->operand(0));
  ASSERT_NE(plain, nullptr);
  EXPECT_STREQ(plain->name(), "plain");
}

TEST_F(CallLoweringTest, InstrumentedCallsMarkTheSiteAndProbeOutArguments) {
  analyse("void put(out float r) { r = 1; }"
          "float4 main() : COLOR { float x; put(x); return x; }");
  // The driver is created directly, because the one the fixture makes leaves probes off. It has to
  // be kept in driver_, and the module in module_, since the checks below read the module after
  // the run.
  driver_ = CompileDriver::create(*engine_, 1, *sm_, *ast_, true, target_, *fragmentProfile(), 0,
                                  "main", {});
  module_ = driver_->run();
  ASSERT_NE(module_.get(), nullptr) << testing::PrintToString(messages());
  std::vector<CallInstruction *> calls = callsIn(module_->entryFunction());
  ASSERT_EQ(calls.size(), 1u);
  bool marked = false;
  // The call marker has to stand before the call. The search goes backwards from the call
  // instruction.
  for (Instruction *i = calls[0]->previous(); i; i = i->previous())
    if (auto *probe = dynCast<InstrumentInstruction>(i);
        probe && probe->instrumentKind() == InstrumentCall)
      marked = true;
  EXPECT_TRUE(marked);
  bool probed = false;
  // The probe of the out argument has to follow the call, because the value exists only then.
  // Comparing operands ties it to the very pointer that was passed.
  for (Instruction *i = calls[0]->next(); i; i = i->next())
    if (auto *probe = dynCast<InstrumentInstruction>(i);
        probe && probe->instrumentKind() == InstrumentValue &&
        probe->operand(0) == calls[0]->operand(0))
      probed = true;
  EXPECT_TRUE(probed) << dump();
}

// --- Intrinsics ----------------------------------------------------------

struct IntrinsicCase {
  const char *expression;
  Opcode opcode;
  ElementType element;
  uint32_t count;
};

// A dot of two scalars has no dot opcode to use and becomes a plain multiplication, while wider
// ones pick the opcode by width. The two bit casts share the conversion opcode and are told apart
// from a numeric conversion by the reinterpret flag.
TEST_F(CallLoweringTest, MathIntrinsicsLowerToTheirOpcodes) {
  const IntrinsicCase cases[] = {
      {"abs(v3)", OpAbs, ElementFp32, 3},
      {"cos(f)", OpCos, ElementFp32, 1},
      {"ddx(v3)", OpDdx, ElementFp32, 3},
      {"ddy(f)", OpDdy, ElementFp32, 1},
      {"exp2(f)", OpExp2, ElementFp32, 1},
      {"floor(v3)", OpFlr, ElementFp32, 3},
      {"frac(v3)", OpFrc, ElementFp32, 3},
      {"log2(f)", OpLog2, ElementFp32, 1},
      {"normalize(v3)", OpNrm, ElementFp32, 3},
      {"sin(f)", OpSin, ElementFp32, 1},
      {"rsqrt(f)", OpRsq, ElementFp32, 1},
      {"min(v3, v3)", OpMin, ElementFp32, 3},
      {"max(f, f)", OpMax, ElementFp32, 1},
      {"dot(f, f)", OpMul, ElementFp32, 1},
      {"dot(v2, v2)", OpDot2, ElementFp32, 1},
      {"dot(v3, v3)", OpDot3, ElementFp32, 1},
      {"dot(v4, v4)", OpDot4, ElementFp32, 1},
      {"floatToIntBits(f)", OpConv, ElementInt32, 1},
      {"intBitsToFloat(i)", OpConv, ElementFp32, 1},
  };
  for (const IntrinsicCase &c : cases) {
    SCOPED_TRACE(c.expression);
    // The expression stands alone as a statement, so its result is unused. It still has to appear
    // in the IR, as lowering itself is not expected to drop it.
    Module *module = generate(std::string("float f; float2 v2; float3 v3; float4 v4; int i;"
                                          "float4 main() : COLOR { ") +
                              c.expression + "; return 0; }");
    ASSERT_NE(module, nullptr) << testing::PrintToString(messages());
    std::vector<Instruction *> body = instructionsOf(module->entryFunction());
    auto found = std::find_if(body.begin(), body.end(),
                              [&](Instruction *i) { return i->opcode() == c.opcode; });
    ASSERT_NE(found, body.end()) << dump();
    // Types are compared by pointer, which works because the getter returns the same object for
    // the same element and width.
    EXPECT_EQ((*found)->type(), getVectorType(c.element, c.count));
    if (auto *conv = dynCast<ConvertInstruction>(*found)) {
      EXPECT_TRUE(conv->isReinterpret());
    }
    // An intrinsic must be expanded in place and leave no call instruction behind.
    EXPECT_EQ(callsIn(module->entryFunction()).size(), 0u);
  }
}

TEST_F(CallLoweringTest, FrexpIsRefused) {
  analyse("float4 main(float x : TEXCOORD0) : COLOR { float e; return frexp(x, e); }");
  clearMessages();
  // Uses the vertex profile, so the message names that profile where the other tests here see the
  // fragment one.
  EXPECT_EQ(runDriver("main", vertexProfile()), nullptr);
  ASSERT_EQ(consumer_.messages.size(), 1u) << testing::PrintToString(messages());
  EXPECT_EQ(consumer_.messages[0].number, 6426u);
  EXPECT_EQ(consumer_.messages[0].text, "profile 'orv_vp_hxt4' does not support 'frexp()'");
}

// One row of the texture table. operands counts the sampler and the coordinate, plus two gradients
// where the call has them. pcf tells whether the load compares against a reference value.
struct TextureCase {
  const char *expression;
  Opcode opcode;
  bool pcf;
  uint32_t operands;
};

TEST_F(CallLoweringTest, TextureCallsLowerToTextureLoads) {
  // A coordinate with one component more than the lookup needs turns on the comparison. tex2D with
  // a float3 does so, but texCUBE needs all three. For tex2Dproj the divisor already takes one, so
  // float3 is plain and float4 compares. The bias and lod forms keep their extra value inside the
  // coordinate, which leaves two operands.
  const TextureCase cases[] = {
      {"tex2D(s, uv)", OpTexld, false, 2},          {"tex2D(s, uvz)", OpTexld, true, 2},
      {"tex2D(s, uv, uv, uv)", OpTexldg, false, 4}, {"tex2Dproj(s, uvz)", OpTexldp, false, 2},
      {"tex2Dproj(s, uvzw)", OpTexldp, true, 2},    {"tex2Dbias(s, uvzw)", OpTexldb, false, 2},
      {"tex2Dlod(s, uvzw)", OpTexldr, false, 2},    {"texCUBE(c, uvz)", OpTexld, false, 2},
  };
  for (const TextureCase &c : cases) {
    SCOPED_TRACE(c.expression);
    Module *module = generate(std::string("uniform sampler2D s; uniform samplerCUBE c;"
                                          "float4 main(float2 uv : TEXCOORD0, float3 uvz : "
                                          "TEXCOORD1, float4 uvzw : TEXCOORD2) : COLOR { ") +
                              c.expression + "; return 0; }");
    ASSERT_NE(module, nullptr) << testing::PrintToString(messages());
    std::vector<Instruction *> body = instructionsOf(module->entryFunction());
    auto found = std::find_if(body.begin(), body.end(),
                              [](Instruction *i) { return dynCast<TextureLoadInstruction>(i); });
    ASSERT_NE(found, body.end()) << dump();
    auto *load = dynCast<TextureLoadInstruction>(*found);
    EXPECT_EQ(load->opcode(), c.opcode);
    EXPECT_EQ(load->isPcf(), c.pcf);
    // No result format is written in these calls, so the load stays implicit. The next test covers
    // the other case.
    EXPECT_FALSE(load->isExplicit());
    EXPECT_EQ(load->operandCount(), c.operands);
    // The first operand is the sampler value itself and not a pointer to the uniform.
    EXPECT_TRUE(Type::asSampler(load->operand(0)->type()));
  }
}

TEST_F(CallLoweringTest, AResultFormatMakesTheLoadExplicit) {
  // The analyser reports the template syntax but keeps the call.
  analyse(
      "uniform sampler2D s;"
      "float4 main(float2 uv : TEXCOORD0) : COLOR { half4 r = tex2D<half4>(s, uv); return r; }");
  // Exactly this one diagnostic is expected from the analysis. The driver is then run separately,
  // to show that the call is still lowered.
  ASSERT_EQ(numbers(), (std::vector<uint32_t>{4104})) << testing::PrintToString(messages());
  Module *module = runDriver();
  ASSERT_NE(module, nullptr) << testing::PrintToString(messages());
  bool explicitLoad = false;
  for (Instruction *instruction : instructionsOf(module->entryFunction()))
    if (auto *load = dynCast<TextureLoadInstruction>(instruction))
      explicitLoad = load->isExplicit();
  EXPECT_TRUE(explicitLoad);
}

TEST_F(CallLoweringTest, UnsupportedTextureFormsAreRefusedWithTheSignature) {
  // The signature is built from the argument types of the call: the literal 1 shows up as int, and
  // the result type is included. The half4 results come from the GPU target set in SetUp.
  const std::pair<const char *, const char *> cases[] = {
      {"tex2D(s, uv, 1)", "half4 tex2D(sampler2D, float2, int)"},
      {"tex2Dfetch(s, int4(0, 0, 0, 0))", "half4 tex2Dfetch(sampler2D, int4)"},
      {"texCUBEsize(c, 0)", "int3 texCUBEsize(samplerCUBE, int)"},
      {"tex2Dcmplod(s, uvzw)", "half4 tex2Dcmplod(sampler2D, float4)"},
  };
  for (auto [expression, signature] : cases) {
    SCOPED_TRACE(expression);
    // The row before leaves its 6444 in the consumer, which would otherwise fail the check for an
    // empty list after the analysis.
    clearMessages();
    analyse(std::string("uniform sampler2D s; uniform samplerCUBE c;"
                        "float4 main(float2 uv : TEXCOORD0, float4 uvzw : TEXCOORD2) : COLOR { ") +
            expression + "; return 0; }");
    ASSERT_TRUE(numbers().empty()) << testing::PrintToString(messages());
    EXPECT_EQ(runDriver(), nullptr);
    ASSERT_EQ(consumer_.messages.size(), 1u) << testing::PrintToString(messages());
    EXPECT_EQ(consumer_.messages[0].number, 6444u);
    EXPECT_EQ(consumer_.messages[0].text,
              std::string("profile 'orv_fp_hxt4' does not support '") + signature + "'");
  }
}

} // namespace
} // namespace shadelint::irgentest
