/*
 * Checks how calls to the target's own intrinsics are lowered: each becomes an instruction that
 * carries the index of its record in the target's table, and its arguments arrive as loaded
 * values. The fixture installs a target before any source is analysed, so that names such as __min
 * resolve. Most tests then compile a small shader and either search the entry function for the
 * instruction or compare the messages given for immediate arguments. The last one builds
 * declaration, call and function by hand and invokes the lowering directly.
 */
#include "IrGenFixture.h"

#include "ast/ExprNode.h"
#include "ir/Constant.h"
#include "ir/Instruction.h"
#include "target/TargetDescription.h"

namespace shadelint::irgentest {
namespace {

// The shipped checker never shows the target's intrinsics to shader source;
// a target that does reaches the same lowering.
class TargetIntrinsicTest : public IrGenFixture {
protected:
  // The target must be in place before a test analyses source, because the intrinsic names are
  // resolved during the analysis.
  void SetUp() override {
    IrGenFixture::SetUp();
    target_ = ownedTarget_.get();
  }

  // Searches every block, since calls in the body of main need not stand in the first one.
  std::vector<IntrinsicInstruction *> intrinsicsIn(const Function *function) {
    std::vector<IntrinsicInstruction *> found;
    for (BasicBlock *block : function->blocks())
      for (Instruction *instruction : block->instructions())
        if (auto *intrinsic = dynCast<IntrinsicInstruction>(instruction))
          found.push_back(intrinsic);
    return found;
  }

  // This member owns the target and target_ merely points to it.
  std::unique_ptr<TargetDescription> ownedTarget_ = createTarget(1);
};

TEST_F(TargetIntrinsicTest, ACallBecomesAnIntrinsicOfTheRecordsIndex) {
  Module *module = generate(R"(
    uniform unsigned char a; uniform unsigned char b;
    float4 main() : COLOR { unsigned char m = __min(a, b); return m; })");
  ASSERT_NE(module, nullptr) << testing::PrintToString(messages());
  std::vector<IntrinsicInstruction *> intrinsics = intrinsicsIn(module->entryFunction());
  ASSERT_EQ(intrinsics.size(), 1u);
  // The instruction holds only a number, so the name has to be looked up in the table of the same
  // target.
  const IntrinsicRecord &record = target_->intrinsics()[intrinsics[0]->intrinsicIndex()];
  EXPECT_STREQ(record.name(), "__min");
  // Pins the position of __min in the table; a record inserted before it changes this number.
  EXPECT_EQ(intrinsics[0]->intrinsicIndex(), 16u);
  EXPECT_EQ(intrinsics[0]->type(), getVectorType(ElementUint8, 1));
  ASSERT_EQ(intrinsics[0]->operandCount(), 2u);
  EXPECT_TRUE(dynCast<LoadInstruction>(intrinsics[0]->operand(0)));
}

TEST_F(TargetIntrinsicTest, ImmediateParametersTakeConstants) {
  // The last argument is an expression on purpose: 2 + 4 has to be folded to a constant to be
  // accepted as an immediate.
  Module *module = generate(R"(
    uniform unsigned char a; uniform unsigned char b;
    float4 main() : COLOR { return __fastblend(a, b, 1, 2, 3, 4, 5, 2 + 4); })");
  ASSERT_NE(module, nullptr) << testing::PrintToString(messages());
  std::vector<IntrinsicInstruction *> intrinsics = intrinsicsIn(module->entryFunction());
  ASSERT_EQ(intrinsics.size(), 1u);
  ASSERT_EQ(intrinsics[0]->operandCount(), 8u);
  // Each immediate is stored into a temporary of its own, then loaded.
  auto *load = dynCast<LoadInstruction>(intrinsics[0]->operand(7));
  ASSERT_NE(load, nullptr);
  bool storedSix = false;
  // Walks back from the load to the store into the same slot, recognised by its pointer being the
  // load's operand 0. Finding the constant 6 there proves that the sum was folded before it was
  // stored.
  for (Instruction *i = load->previous(); i; i = i->previous())
    if (auto *store = dynCast<StoreInstruction>(i); store && store->pointer() == load->operand(0))
      if (auto *constant = dynCast<IntConstant>(store->storedValue()))
        storedSix = constant->component(0)->value() == 6;
  EXPECT_TRUE(storedSix);
}

TEST_F(TargetIntrinsicTest, ImmediatesMustBeConstantAndFit) {
  struct Case {
    const char *arguments;
    uint32_t number;
    const char *text;
  };
  // The immediates here are unsigned char, so values wrap modulo 256: 300 becomes 300 - 256 = 44
  // and -1 becomes 255. The first row passes the variable a, which has no constant value.
  const Case cases[] = {
      {"a, b, a, 1, 1, 1, 1, 1", 6436,
       "the argument must be an immediate. Please reduce the complexity of the value"},
      {"a, b, 300, 1, 1, 1, 1, 1", 6437,
       "the immediate value caused an overflow and will be interpreted as '44'"},
      {"a, b, -1, 1, 1, 1, 1, 1", 6437,
       "the immediate value caused an overflow and will be interpreted as '255'"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.arguments);
    clearMessages();
    analyse(std::string("uniform unsigned char a; uniform unsigned char b;"
                        "float4 main() : COLOR { return __fastblend(") +
            c.arguments + "); }");
    // The analysis accepts all these calls; the messages come from the lowering that follows.
    ASSERT_TRUE(numbers().empty()) << testing::PrintToString(messages());
    Module *module = runDriver();
    ASSERT_EQ(consumer_.messages.size(), 1u) << testing::PrintToString(messages());
    EXPECT_EQ(consumer_.messages[0].number, c.number);
    EXPECT_EQ(consumer_.messages[0].text, c.text);
    // The refused argument fails the call; the wrapped one is still used.
    EXPECT_EQ(module != nullptr, c.number == 6437);
  }
}

// An unsigned immediate that fits is not an overflow, though its top bit is
// set.
TEST_F(TargetIntrinsicTest, UnsignedImmediatesWithTheTopBitSetFit) {
  // 200 lies between 128 and 255: it fits eight unsigned bits but would read as -56 if the check
  // treated it as signed.
  analyse("uniform unsigned char a; uniform unsigned char b;"
          "float4 main() : COLOR { return __fastblend(a, b, 200, 1, 1, 1, 1, 1); }");
  ASSERT_TRUE(numbers().empty()) << testing::PrintToString(messages());
  EXPECT_NE(runDriver(), nullptr);
  EXPECT_TRUE(numbers().empty()) << testing::PrintToString(messages());
}

// No source-visible intrinsic returns nothing: the call is built by hand.
TEST_F(TargetIntrinsicTest, AVoidIntrinsicHasNoResultTemporary) {
  ASSERT_NE(generate("float4 main() : COLOR { return 0; }"), nullptr);
  TypeContext &types = ast_->types();
  DeclContext *builtins = &ast_->builtinContext();
  const AstType *address = types.getScalar(ScalarUnsignedInt);
  const AstType *byte = types.getScalar(ScalarUnsignedChar);
  // The parameter list is built from the back: the value comes first and the address is then put
  // in front of it.
  ParmDecl *value = createUnnamedParmDecl(*ast_, byte, builtins, false);
  ParmDecl *first = prependUnnamedParmDecl(*ast_, address, value, builtins);
  const uint32_t storeIndex = 66;
  const IntrinsicRecord &record = target_->intrinsics()[storeIndex];
  // Guards the hard-coded index: if the table shifts, the test stops here instead of lowering a
  // different intrinsic.
  ASSERT_STREQ(record.name(), "__mem_store");
  TargetIntrinsicDecl *decl = createTargetIntrinsicDecl(
      *ast_, nullptr, record, types.getScalar(ScalarVoid), first, builtins);
  FixedInt at, byteValue;
  // The widths of the literals, 32 and 8 bits, match the two parameter types.
  at.setUnsigned(32, 64);
  byteValue.setUnsigned(8, 7);
  SourceLocation here = place("__mem_store(64, 7)");
  ExprNode *arguments[] = {createIntLiteralExpr(*ast_, address, here, 0, at),
                           createIntLiteralExpr(*ast_, byte, here, 0, byteValue)};
  SourceLocation separators[] = {here, here};
  CallExpr *call = createCallExpr(*ast_, types.getScalar(ScalarVoid), decl, here, here, arguments,
                                  separators, 2, here, nullptr, nullptr);

  // The lowering appends to the driver's current block, so a function has to be pushed before the
  // call.
  Function *function =
      Function::create(driver_->module(), "probe", FunctionCalled, {}, SourceLocation{});
  driver_->pushFunction(function, SourceLocation{});
  AccessPathRef result = driver_->lowerTargetIntrinsicCall(*call);
  ASSERT_TRUE(result);
  // The path's base is the intrinsic instruction itself and not a slot that holds its result.
  auto *intrinsic = dynCast<IntrinsicInstruction>(result->base());
  ASSERT_NE(intrinsic, nullptr);
  EXPECT_EQ(intrinsic->intrinsicIndex(), storeIndex);
  EXPECT_TRUE(intrinsic->type()->isVoid());
  EXPECT_EQ(intrinsic->operandCount(), 2u);
  // Nothing stores the placeholder anywhere.
  for (Instruction *i = intrinsic->next(); i; i = i->next())
    EXPECT_FALSE(dynCast<StoreInstruction>(i)) << "a void intrinsic's result was stored";
  // Balances the push above.
  driver_->popFunction();
}

} // namespace
} // namespace shadelint::irgentest
