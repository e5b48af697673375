#include "IrGenFixture.h"

#include "ir/GraphCheck.h"
#include "ir/Instruction.h"

#include <algorithm>

namespace shadelint::irgentest {
namespace {

class StatementLoweringTest : public IrGenFixture {
protected:
  // Every generated function passes the graph check (edges, one terminator
  // per block, dominance); the text says which function failed and why.
  std::string graphProblems() const {
    std::string problems;
    for (Function *function = module_->entryFunction(); function; function = function->next())
      if (const char *problem = checkFunctionGraph(function))
        problems += std::string(function->name()) + ": " + problem + "\n";
    return problems;
  }

  static BasicBlock *blockNamed(const Function *function, const char *name) {
    for (BasicBlock *block : function->blocks())
      if (block->name() && std::strcmp(block->name(), name) == 0)
        return block;
    return nullptr;
  }

  static std::vector<Instruction *> instructionsOf(const Function *function, Opcode opcode) {
    std::vector<Instruction *> found;
    for (BasicBlock *block : function->blocks())
      for (Instruction *instruction : block->instructions())
        if (instruction->opcode() == opcode)
          found.push_back(instruction);
    return found;
  }

  bool reported(uint32_t number) const {
    std::vector<uint32_t> all = numbers();
    return std::find(all.begin(), all.end(), number) != all.end();
  }
};

// The shaders below keep to plain assignments and boolean tests, so what
// they show is the control flow around them.
constexpr const char kHead[] = "float4 main(float4 v : TEXCOORD0, bool c : TEXCOORD1, "
                               "bool d : TEXCOORD2, bool4 b : TEXCOORD3) : COLOR {\n";

// Shapes whose graphs must come out sound: each exercises a way control
// leaves or re-enters a statement.
TEST_F(StatementLoweringTest, ControlFlowShapesGiveSoundGraphs) {
  const char *const bodies[] = {
      // A ?: in a loop condition makes blocks of its own; the back edge and
      // a continue must re-enter before them.
      "while (c ? d : c) { float4 w = v; } return v;",
      "for (bool e = d; c ? e : c; !e) { if (d) continue; { float4 w = v; } } return v;",
      "do { if (d) continue; { float4 w = v; } } while (c ? d : c); return v;",
      "while (c ? d : c) { if (d) continue; { float4 w = v; } } return v;",
      // A body that ends in a terminator of its own.
      "while (c) return v; return v;",
      "for (; c; !d) return v; return v;",
      "do return v; while (c);",
      "for (;;) { if (c) break; { float4 w = v; } } return v;",
      "for (; c; !c) { for (; d; !d) { if (c) break; if (d) continue; { float4 w = v; } }"
      "  if (c) continue; { float4 w = v; } } return v;",
      "if (c) { discard; } else if (d) return v; discard(b); return v;",
      "if (c) return v; else return v;",
  };
  for (const char *body : bodies) {
    SCOPED_TRACE(body);
    ASSERT_NE(generate(std::string(kHead) + body + " }"), nullptr)
        << testing::PrintToString(messages());
    EXPECT_EQ(graphProblems(), "");
  }
}

// A condition that makes blocks of its own (a ?:) is evaluated again on
// every iteration: the back edge and a continue enter at loop-condition, and
// only the two arms of the ?: lead to the block holding the branch.
TEST_F(StatementLoweringTest, LoopsReenterAtTheStartOfTheirCondition) {
  for (const char *loop : {"while (c ? d : c)", "for (; c ? d : c;)"}) {
    SCOPED_TRACE(loop);
    ASSERT_NE(
        generate(std::string(kHead) + loop + " { if (d) continue; { float4 w = v; } } return v; }"),
        nullptr);
    Function *function = module_->entryFunction();
    BasicBlock *start = blockNamed(function, "loop-condition");
    BasicBlock *body = blockNamed(function, "loop-body");
    ASSERT_NE(start, nullptr);
    ASSERT_EQ(body->predecessorCount(), 1u);
    BasicBlock *test = body->predecessor(0);
    EXPECT_NE(test, start);
    EXPECT_EQ(test->predecessorCount(), 2u);
    // Entered from before the loop, from the continue and from the body's end.
    EXPECT_EQ(start->predecessorCount(), 3u);
  }
}

// Whether all paths return: a flag set by a return or discard is never
// cleared, and a loop sets it only when its body surely runs and cannot be
// left another way first.
TEST_F(StatementLoweringTest, MissingReturnsAreFoundOnEveryPath) {
  struct Case {
    const char *body;
    bool missing;
  };
  const Case cases[] = {
      {"if (c) return v; else return v;", false},
      {"if (c) return v;", true},
      {"if (c) return v; else return v; while (c) { float4 w = v; }", false},
      {"if (c) return v; else return v; if (c) { float4 w = v; }", false},
      {"if (c) return v; else return v; discard(b);", false},
      {"while (c) return v;", true},
      {"for (;;) return v;", true},
      {"do { return v; } while (c);", false},
      {"do { { float4 w = v; } if (c) break; return v; } while (c);", true},
      {"do { { float4 w = v; } if (c) continue; return v; } while (c);", true},
      {"do { while (c) { if (d) break; } return v; } while (c);", false},
      {"if (c) return v; discard;", false},
      {"if (c) return v; discard(b);", true},
      {"{ { return v; } }", false},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.body);
    clearMessages();
    analyse(std::string(kHead) + c.body + " }");
    ASSERT_TRUE(messages().empty()) << testing::PrintToString(messages());
    bool built = runDriver() != nullptr;
    EXPECT_EQ(built, !c.missing);
    EXPECT_EQ(reported(6407), c.missing) << testing::PrintToString(messages());
  }
}

TEST_F(StatementLoweringTest, MissingReturnNamesTheFunctionAndItsUnqualifiedType) {
  analyse("const float2 main(float2 v : TEXCOORD0, bool c : TEXCOORD1) : COLOR {"
          "  if (c) return v; }");
  EXPECT_EQ(runDriver(), nullptr);
  auto all = messages();
  ASSERT_FALSE(all.empty());
  EXPECT_EQ(all.back().number, 6407u);
  EXPECT_EQ(all.back().text,
            "function 'main' has a 'float2' return type, but not all control paths return");
}

// With an increment, a continue and the end of the body meet in one block
// that runs the increment and goes back to the condition.
TEST_F(StatementLoweringTest, ContinueInAForRunsTheIncrementFirst) {
  ASSERT_NE(generate(std::string(kHead) +
                     "for (bool e = d; e; !e) { if (d) continue; { float4 w = v; } } return v; }"),
            nullptr);
  Function *function = module_->entryFunction();
  BasicBlock *test = blockNamed(function, "loop-condition");
  ASSERT_NE(test, nullptr);
  ASSERT_EQ(test->predecessorCount(), 2u);
  BasicBlock *increment = test->predecessor(1);
  EXPECT_EQ(increment->predecessorCount(), 2u);
  EXPECT_EQ(increment->terminator()->opcode(), OpBr);
  bool stores = false;
  for (Instruction *instruction : increment->instructions())
    stores = stores || instruction->opcode() == OpSt;
  EXPECT_TRUE(stores);
}

// The parser records a pending #pragma branch in the if statement it makes;
// here the statement is remade with each hint.
TEST_F(StatementLoweringTest, BranchHintAnnotatesTheConditionalBranch) {
  for (BranchHint hint : {BranchAlways, BranchNever, BranchDefault}) {
    SCOPED_TRACE(hint);
    TranslationUnitDecl *unit =
        analyse(std::string(kHead) + "if (c) { float4 w = v; } return v; }");
    auto *main = nodeAs<FunctionDecl>(unit->context().firstDecl(true));
    ASSERT_NE(main, nullptr);
    CompoundStmt *body = main->body();
    auto *written = nodeCast<IfStmt>(static_cast<StmtNode *>(body->children()[0]));
    IfStmt *hinted = createIfStmt(*ast_, written->ifLocation(), written->condition(), hint);
    hinted->complete(written->thenStmt(), {}, nullptr);
    StmtNode *statements[] = {hinted, static_cast<StmtNode *>(body->children()[1])};
    main->setBody(createCompoundStmt(*ast_, body->openLocation(), statements, 2,
                                     body->closeLocation(), false));
    ASSERT_NE(runDriver(), nullptr) << testing::PrintToString(messages());
    std::vector<Instruction *> branches = instructionsOf(module_->entryFunction(), OpBrc);
    ASSERT_EQ(branches.size(), 1u);
    auto *annotation =
        static_cast<BranchHintAnnotation *>(branches[0]->findAnnotation(AnnotationBranchHint));
    if (hint == BranchDefault) {
      EXPECT_EQ(annotation, nullptr);
    } else {
      ASSERT_NE(annotation, nullptr);
      EXPECT_EQ(annotation->hint(), hint);
    }
  }
}

TEST_F(StatementLoweringTest, ExpressionWithoutEffectHighlightsTheWholeExpression) {
  analyse(std::string(kHead) + "  c == d;\n  { float4 w = v; }\n  return v;\n}");
  ASSERT_NE(runDriver(), nullptr);
  auto all = messages();
  ASSERT_EQ(all.size(), 1u) << testing::PrintToString(all);
  EXPECT_EQ(all[0].number, 6201u);
  EXPECT_EQ(all[0].column, 3u);
  ASSERT_EQ(all[0].highlights.size(), 1u);
  EXPECT_EQ(all[0].highlights[0], std::make_pair(3u, 9u));
}

// With instrumentation on: the entry marker and the in arguments, each
// condition after its load, and the value a return writes.
TEST_F(StatementLoweringTest, ProbesMarkEntryConditionsAndReturns) {
  analyse(std::string(kHead) + "if (c) discard(b); return v; }");
  driver_ = CompileDriver::create(*engine_, 1, *sm_, *ast_, true, nullptr, *fragmentProfile(), 0,
                                  "main", {});
  module_ = driver_->run();
  ASSERT_NE(module_.get(), nullptr) << testing::PrintToString(messages());
  std::vector<InstrumentKind> kinds;
  for (Instruction *probe : instructionsOf(module_->entryFunction(), OpInstrm))
    kinds.push_back(static_cast<InstrumentInstruction *>(probe)->instrumentKind());
  // In block order: the entry's block, the then block, the join.
  const std::vector<InstrumentKind> expected{
      InstrumentEntry, InstrumentValue,     InstrumentValue,     InstrumentValue,
      InstrumentValue, InstrumentCondition, InstrumentCondition, InstrumentValue};
  EXPECT_EQ(kinds, expected);
  EXPECT_EQ(graphProblems(), "");
}

// Without instrumentation nothing is probed.
TEST_F(StatementLoweringTest, NoProbesWhenInstrumentationIsOff) {
  ASSERT_NE(generate(std::string(kHead) + "if (c) discard(b); return v; }"), nullptr);
  EXPECT_TRUE(instructionsOf(module_->entryFunction(), OpInstrm).empty());
}

// A conditional discard of a bool4 kills when any component holds: the
// four components are combined with OR before the test.
TEST_F(StatementLoweringTest, VectorDiscardConditionCombinesComponents) {
  ASSERT_NE(generate(std::string(kHead) + "discard(b); return v; }"), nullptr);
  Function *function = module_->entryFunction();
  EXPECT_EQ(instructionsOf(function, OpOr).size(), 3u);
  std::vector<Instruction *> kills = instructionsOf(function, OpKill);
  ASSERT_EQ(kills.size(), 1u);
  BasicBlock *kill = kills[0]->parent();
  EXPECT_EQ(kill->successorCount(), 1u);
  EXPECT_EQ(kill->successor(0), function->exitBlock());
  ASSERT_EQ(kill->predecessorCount(), 1u);
  EXPECT_EQ(kill->predecessor(0)->successor(0), kill);
}

// Local declarations built by hand, for the extension specifier the parser
// never records.
class LocalDeclarationTest : public HandBuiltFixture {};

TEST_F(LocalDeclarationTest, RegisterFormatIsRefused) {
  FunctionDecl *main = function("main", types().getScalar(ScalarVoid));
  VarDecl *local = createVarDecl(*ast_, id("x"), here_, float4(), makeStorageClass(StorageNone),
                                 makeDirection(DirectionNone), nullptr, &main->context());
  local->setRegFormat(here_);
  main->context().append(local);
  StmtNode *declaration = createDeclStmt(*ast_, local);
  main->setBody(createCompoundStmt(*ast_, here_, &declaration, 1, here_, false));
  EXPECT_EQ(bind(fragmentProfile()), nullptr);
  ASSERT_EQ(numbers(), std::vector<uint32_t>{5514});
  EXPECT_EQ(messages()[0].text, "declaration specifier '__regformat' may only be used when "
                                "declaring pixel shader outputs or vertex shader inputs");
}

} // namespace
} // namespace shadelint::irgentest
