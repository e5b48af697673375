/*
 * Tests the reader that turns a printed IR dump back into a module, with one reference text as the
 * shared input. Round trips read the text, print the module and compare the strings, while other
 * tests look inside the module for what the dump does not state, such as address spaces and
 * binding kinds. The two table-driven suites damage the text or append a bad fact line, then check
 * the reported line, column and message. A thread holds one module at a time, so a test drops its
 * module before it reads another. Expected ids and columns are tied to the shared text and change
 * with it.
 */
#include "ir/IrReader.h"
#include "ir/Annotation.h"
#include "ir/GraphCheck.h"
#include "ir/Storage.h"

#include "IrTestSupport.h"

#include <gtest/gtest.h>

#include <string>

using namespace shadelint;
using shadelint::irtest::printed;

namespace {

const std::string kHeader = "\n" + std::string(80, '=') +
                            "\n"
                            "Platform agnostic CFG (SSA form)\n"
                            "Target: SGX - 543 (rev 100), ISA: USSEv2\n"
                            "Profile: orv_fp_hxt4\n" +
                            std::string(80, '-') + "\n";
// Stands both before and after the functions in a module text. The header ends with its own ruler
// of the same width.
const std::string kPrintedRuler = std::string(80, '-') + "\n";

// A module with every kind of storage, a loop with PHIs, a call and most
// instruction forms, exactly as the printer writes it.
const std::string kStorage = "  %1 constant buffer: default\n"
                             "    %5 const: *4/fp32 - 'tint'\n"
                             "    %6 const: *struct {1/fp32, 2/fp32} - 's'\n"
                             "    %7 const: *sampler2D - 'tex'\n"
                             "      'tex' - texUnit:implicit\n"
                             "    %11 const: *1/fp32[3] - 'k'\n"
                             "\n"
                             "  %2 constant buffer: literal\n"
                             "\n"
                             "  %8 temp: *1/fp32 - 'n'\n"
                             "\n";
// The text refers ahead of itself in several ways: the PHIs in block:29 use %60 and %66 from
// block:30, branches name later blocks, and %138 calls a function that comes after this one.
// Trailing spaces, as after 'BR', 'RET' and an empty '<--', are part of the printed form, and the
// round trip fails without them.
const std::string kMain = "  func:main\n"
                          "    arguments:\n"
                          "      %9 in    arg: *4/fp32 - 'v'\n"
                          "        'v' - texcoord0_centroid\n"
                          "      %10 in    arg: *2/fp32 - 'uv'\n"
                          "        'uv' - texcoord1\n"
                          "      %12 out   arg: *4/fp32 - 'main'\n"
                          "        'main' - color0\n"
                          "\n"
                          "    body:\n"
                          "      block:4 - entry\n"
                          "        <-- \n"
                          "        --> block:13\n"
                          "\n"
                          "      block:13\n"
                          "        <-- block:4\n"
                          "        %14 *1/fp32 'r': INSTA \n"
                          "        %20 1/fp32 CONV int32{0}\n"
                          "        %21 1/int32 CONV_reinterp %20\n"
                          "        %32 void BR \n"
                          "        --> block:29\n"
                          "\n"
                          "      block:29 - loop-condition unroll:never\n"
                          "        <-- block:13, block:30\n"
                          "        %177 1/fp32 'r': PHI %20, %60\n"
                          "        %179 1/int32 'i': PHI int32{0}, %66\n"
                          "        %39 1/bool CMOV.lt (%179, int32{3}) bool{1}, bool{0}\n"
                          "        %43 pred CMP.gt %177, fp32{0.5}\n"
                          "        %44 pred CMP.ne %39, bool{0} AND %43\n"
                          "        %45 void BRC %44\n"
                          "        --> block:30, block:31\n"
                          "\n"
                          "      block:30 - loop-body\n"
                          "        <-- block:29\n"
                          "        %48 4/fp32 LD %9\n"
                          "        %49 1/fp32 SHUF %48.x\n"
                          "        %52 *1/fp32 GETELEMPTR %11, int32{0}, %179\n"
                          "        %53 1/fp32 LD %52\n"
                          "        %55 1/fp32 MUL %53, %49\n"
                          "        %60 1/fp32 ADD %177, %55\n"
                          "        %66 1/int32 ADD %179, int32{1}\n"
                          "        %74 void BR \n"
                          "        --> block:29\n"
                          "\n"
                          "      block:31 - loop-exit\n"
                          "        <-- block:29\n"
                          "        %138 void CALL 'helper', %14\n"
                          "        %144 void ST %177, %8\n"
                          "        %146 sampler2D LD %7\n"
                          "        %147 2/fp32 LD %10\n"
                          "        %148 4/fp16 TEXLD %146, %147\n"
                          "        %152 4/fp32 CONV %148\n"
                          "        %161 *1/fp32 GETELEMPTR %6, int32{0}, int32{0}\n"
                          "        %162 1/fp32 LD %161\n"
                          "        %165 4/fp32 SHUF %177.x---,  %162.-x--,  %152.--zw\n"
                          "        %166 4/fp32 NEG %165\n"
                          "        %167 4/fp32 INSCOEFF %166, fp32{-1.5e+07}, int32{2}\n"
                          "        %173 void ST %167, %12\n"
                          "        %174 void RET \n"
                          "        --> block:3\n"
                          "\n"
                          "      block:3 - exit\n"
                          "        <-- block:31\n"
                          "        --> \n"
                          "\n"
                          "\n";
// Its ids go on above those of main, because ids are shared by the whole module. %187 is the
// highest id in the text, and the test of newly made ids relies on that number.
const std::string kHelper = "  func:helper\n"
                            "    arguments:\n"
                            "      %181 inout arg: *1/fp32 - 'x'\n"
                            "\n"
                            "    body:\n"
                            "      block:183 - entry\n"
                            "        <-- \n"
                            "        --> block:184\n"
                            "\n"
                            "      block:184\n"
                            "        <-- block:183\n"
                            "        %185 1/fp32 LD %181\n"
                            "        %186 void ST fp32{2.0}, %181\n"
                            "        %187 void RET \n"
                            "        --> block:182\n"
                            "\n"
                            "      block:182 - exit\n"
                            "        <-- block:184\n"
                            "        --> \n"
                            "\n"
                            "\n";

// Puts the parts in the printer's order. The result ends with a ruler line and one empty line, and
// the truncation test depends on that ending.
std::string moduleText(const std::string &storage, const std::string &functions) {
  return kHeader + storage + kPrintedRuler + functions + kPrintedRuler + "\n";
}

// Owns the target and the last error, while each test body owns its module. The module is a local
// of the test, so it is released before the target it was read for.
class IrReaderTest : public ::testing::Test {
protected:
  // A new target for each test, made before any read because the reader is handed its raw pointer.
  void SetUp() override { target = createTarget(0); }

  // Clears the error first, so that what a test sees afterwards belongs to this read and not to an
  // earlier one. A failed read gives an empty reference, which tests as false.
  ModuleRef read(const std::string &text, const ProfileDescriptor *profile = fragmentProfile()) {
    error = IrReadError();
    return readModuleText(text, {target.get(), profile, 0, nullptr, nullptr}, error);
  }

  // Walks the module in search of an id and returns the first match. Buffers themselves,
  // temporaries and samplers are not searched, so %1, %2 and %8 of the shared text give null
  // although they exist.
  Value *findValue(Module &module, uint32_t id) {
    for (ConstantBuffer *buffer : module.constantBuffers())
      for (ConstantVariable *member : buffer->members())
        if (member->id() == id)
          return member;
    // Arguments, blocks and instructions draw from the same id sequence, so one number is enough
    // to find any of the three.
    for (Function *function : module.functions()) {
      for (Argument *argument : function->arguments())
        if (argument->id() == id)
          return argument;
      for (BasicBlock *block : function->blocks()) {
        // A block is a value too: asking for 13 returns block:13.
        if (block->id() == id)
          return block;
        for (Instruction *instruction : block->instructions())
          if (instruction->id() == id)
            return instruction;
      }
    }
    // Callers use the result directly in many places, so an id that is missing from the text has
    // to be ruled out when a test is written.
    return nullptr;
  }

  // The module keeps this pointer without owning the target, so the target has to live longer than
  // any module read with it.
  std::unique_ptr<TargetDescription> target;
  // Lines and columns count from 1, and indentation counts towards the column.
  IrReadError error;
};

// Equal strings show that the text survived, but not that the links between values and blocks are
// sound, so the graph check runs on each function as well. It returns null when no rule is broken,
// and the text of the rule otherwise.
TEST_F(IrReaderTest, PrintsBackTheTextItRead) {
  std::string text = moduleText(kStorage, kMain + kHelper);
  ModuleRef module = read(text);
  ASSERT_TRUE(module) << error.line << ":" << error.column << ": " << error.message;
  EXPECT_EQ(printed(module.get()), text);
  for (Function *function : module->functions())
    EXPECT_EQ(checkFunctionGraph(function), nullptr) << function->name();
}

TEST_F(IrReaderTest, RebuildsWhatThePassesRead) {
  ModuleRef module = read(moduleText(kStorage, kMain + kHelper));
  ASSERT_TRUE(module) << error.line << ":" << error.column << ": " << error.message;

  // Values keep their ids; the next one made takes an id above them all.
  EXPECT_EQ(module->constantBuffers().first()->id(), 1u);
  EXPECT_EQ(module->constantBuffers().last()->index(), BufferLiteral);
  Value *r = findValue(*module, 177);
  ASSERT_TRUE(r && r->isPhi());
  // The text holds no two-component int32 constant of value 9, so this one has to be created. Its
  // id must lie above 187, the last one read, or two values would share a number.
  EXPECT_GT(getSplatConstantFromInt(module.get(), getVectorType(ElementInt32, 2), 9)->id(), 187u);

  // A PHI's inputs follow its block's predecessors, in their order.
  auto *phi = static_cast<Instruction *>(r);
  BasicBlock *loop = phi->parent();
  ASSERT_EQ(loop->predecessorCount(), 2u);
  EXPECT_EQ(loop->predecessor(0)->id(), 13u);
  EXPECT_EQ(loop->predecessor(1)->id(), 30u);
  // The block line reads '<-- block:13, block:30' and the PHI reads '%20, %60', so %20 is the
  // value on entry to the loop and %60 the one that comes back from its body.
  EXPECT_EQ(phi->operand(0)->id(), 20u);
  EXPECT_EQ(phi->operand(1)->id(), 60u);
  // The 'unroll:never' at the end of the block's line is not part of its name; it comes back as an
  // annotation on the block.
  auto *hint = static_cast<UnrollHintAnnotation *>(loop->findAnnotation(AnnotationUnrollHint));
  ASSERT_TRUE(hint);
  EXPECT_EQ(hint->hint(), UnrollNever);

  // Address spaces: constants and what is indexed from them are in the
  // constant space, arguments and temporaries in the local one.
  auto spaceOf = [&](uint32_t id) {
    // The dump prints '*4/fp32' whatever the space is, so the reader has to work it out from where
    // the value comes from. The lambda needs an id that findValue can reach and whose type is a
    // pointer.
    return Type::asPointer(findValue(*module, id)->type())->addressSpace();
  };
  EXPECT_EQ(spaceOf(11), AddressSpaceConstant);
  // %52 indexes %11, and %161 below indexes %6. Both bases are members of the default constant
  // buffer, and the space of the base passes on to the result.
  EXPECT_EQ(spaceOf(52), AddressSpaceConstant);
  EXPECT_EQ(spaceOf(161), AddressSpaceConstant);
  EXPECT_EQ(spaceOf(9), AddressSpaceLocal);
  EXPECT_EQ(spaceOf(14), AddressSpaceLocal);
  // The temporary %8 is taken from the module's list because findValue does not look there.
  // Comparing the two pointers works because equal types are one object.
  EXPECT_EQ(module->temps().first()->type(),
            getPointerType(getVectorType(ElementFp32, 1), AddressSpaceLocal));

  // A fragment program's inputs are varyings, its outputs fragment outputs.
  BindingAnnotation *input = bindingListOf(findValue(*module, 9));
  // 'texcoord0_centroid' is taken apart into a semantic and a centroid flag, so the suffix must
  // not end up as part of the semantic's name.
  ASSERT_TRUE(input);
  EXPECT_EQ(input->bindingKind(), BindingVarying);
  auto *varying = static_cast<VaryingBinding *>(input->first());
  EXPECT_EQ(varying->semantic(), VaryingSemanticTexcoord);
  EXPECT_TRUE(varying->isCentroid());
  EXPECT_EQ(bindingListOf(findValue(*module, 12))->bindingKind(), BindingFragmentOutput);
  BindingAnnotation *unit = bindingListOf(findValue(*module, 7));
  ASSERT_TRUE(unit);
  EXPECT_EQ(static_cast<TextureUnitBinding *>(unit->first())->unit(),
            TextureUnitBinding::kImplicit);

  // The combined predicate and the call's callee.
  auto *compare = static_cast<CompareInstruction *>(findValue(*module, 44));
  // '%39, bool{0} AND %43' gives three operands: the two that are compared, then the predicate
  // that is combined with the result.
  ASSERT_EQ(compare->operandCount(), 3u);
  EXPECT_EQ(compare->combineOperator(), CombineAnd);
  auto *call = static_cast<CallInstruction *>(findValue(*module, 138));
  // The call names 'helper' before the text defines it, so the name can be resolved only once the
  // later function is known.
  EXPECT_EQ(call->getCalledFunction(), module->functions().last());
  EXPECT_EQ(module->entryFunction()->functionKind(), FunctionEntry);
  EXPECT_EQ(module->functions().last()->functionKind(), FunctionCalled);
}

// Both arguments are bound to 'position0', so the text alone does not tell their kinds apart.
// Direction and profile decide: here the input becomes an attribute and the output a varying,
// where a fragment program has a varying and a fragment output.
TEST_F(IrReaderTest, AVertexProgramsInputsAreAttributes) {
  std::string text =
      moduleText("  %1 constant buffer: default\n\n", "  func:main\n"
                                                      "    arguments:\n"
                                                      "      %5 in    arg: *4/fp32 - 'p'\n"
                                                      "        'p' - position0\n"
                                                      "      %6 out   arg: *4/fp32 - 'o'\n"
                                                      "        'o' - position0\n"
                                                      "\n"
                                                      "    body:\n"
                                                      "      block:4 - entry\n"
                                                      "        <-- \n"
                                                      "        --> block:7\n"
                                                      "\n"
                                                      "      block:7\n"
                                                      "        <-- block:4\n"
                                                      "        %8 4/fp32 LD %5\n"
                                                      "        %9 void ST %8, %6\n"
                                                      "        %10 void RET \n"
                                                      "        --> block:3\n"
                                                      "\n"
                                                      "      block:3 - exit\n"
                                                      "        <-- block:7\n"
                                                      "        --> \n"
                                                      "\n"
                                                      "\n");
  std::string vertex = text;
  // The shared header names the fragment profile. Both names are 11 characters long, so the swap
  // moves nothing else in the text.
  vertex.replace(vertex.find("orv_fp_hxt4"), 11, "orv_vp_hxt4");
  ModuleRef module = read(vertex, vertexProfile());
  ASSERT_TRUE(module) << error.line << ":" << error.column << ": " << error.message;
  EXPECT_EQ(bindingListOf(findValue(*module, 5))->bindingKind(), BindingAttribute);
  EXPECT_EQ(bindingListOf(findValue(*module, 6))->bindingKind(), BindingVarying);
  EXPECT_EQ(printed(module.get()), vertex);
  module.reset();
  // The profile on the command line must be the one the text was made for.
  EXPECT_FALSE(read(vertex, fragmentProfile()));
  EXPECT_EQ(error.line, 5u);
  EXPECT_NE(error.message.find("orv_vp_hxt4"), std::string::npos) << error.message;
}

TEST_F(IrReaderTest, CommentsAndIndentationAreFree) {
  std::string text = moduleText(kStorage, kMain + kHelper);
  // The first comment holds a single unpaired quote, so the reader must skip a comment whole
  // instead of looking for quoted names in it. Both comment markers are covered.
  std::string loose = "// RUN: a test's lines\n; IR after 'something'\n";
  size_t start = 0;
  // Copies the text line by line without its leading spaces. The text ends in a newline, so find
  // succeeds on each pass and start finally reaches the size; without that newline, end + 1 would
  // wrap to 0 and the loop would start over.
  while (start < text.size()) {
    size_t end = text.find('\n', start);
    std::string line = text.substr(start, end - start);
    size_t first = line.find_first_not_of(' ');
    // A line that is empty or all spaces has no first character to cut from, and becomes an empty
    // line. Trailing spaces stay as they are.
    loose += (first == std::string::npos ? "" : line.substr(first)) + "\n";
    start = end + 1;
  }
  ModuleRef module = read(loose);
  ASSERT_TRUE(module) << error.line << ":" << error.column << ": " << error.message;
  EXPECT_EQ(printed(module.get()), text);
}

// Each case replaces one line of the valid module; the error names the
// line and column where the text goes wrong.
struct BadLine {
  // Searched for from the top, and the first match is the one replaced. It has to begin at the
  // start of a line, or the column would be off. Where a line occurs more than once, the entry
  // goes on into the next line to pick the right one, as the '<-- block:29' entry with '%138'
  // does.
  const char *line;
  const char *replacement;
  // Counted from 1 in the replacement, with its indentation.
  uint32_t column;
  // A part of the expected message is enough, since the test searches for it.
  const char *message;
};

class IrReaderErrorTest : public IrReaderTest, public ::testing::WithParamInterface<BadLine> {};

TEST_P(IrReaderErrorTest, NamesWhereTheTextGoesWrong) {
  const BadLine &bad = GetParam();
  std::string text = moduleText(kStorage, kMain + kHelper);
  size_t at = text.find(bad.line);
  // Stops here when the shared text has changed and the entry no longer matches, because the
  // replace below needs a valid position.
  ASSERT_NE(at, std::string::npos) << bad.line;
  uint32_t line = 1;
  for (size_t i = 0; i < at; ++i)
    line += text[i] == '\n';
  text.replace(at, std::strlen(bad.line), bad.replacement);
  EXPECT_FALSE(read(text));
  EXPECT_EQ(error.line, line);
  EXPECT_EQ(error.column, bad.column);
  EXPECT_NE(error.message.find(bad.message), std::string::npos) << error.message;
}

// An error points at the piece that is wrong. In '%55 1/fp32 MUL %53, %999' eight spaces put %55
// at column 9, the type at 13, MUL at 20 and %999 at 29, so the undefined operand is reported at
// 29 but a wrong operand count at 20, the opcode. An unclosed 'fp32{1.0' fills columns 29 to 36
// and is reported at 37, just past the end of the line.
INSTANTIATE_TEST_SUITE_P(
    Cases, IrReaderErrorTest,
    ::testing::Values(
        BadLine{"        %55 1/fp32 MUL %53, %49", "        %55 1/fp32 MUL %53, %999", 29,
                "%999 is not defined"},
        BadLine{"        %55 1/fp32 MUL %53, %49", "        %55 1/fp32 MUL %53", 20,
                "MUL takes 2 operands, not 1"},
        BadLine{"        %55 1/fp32 MUL %53, %49", "        %53 1/fp32 MUL %53, %49", 9,
                "%53 is defined twice"},
        BadLine{"        %55 1/fp32 MUL %53, %49", "        %55 1/fp32 FROB %53, %49", 20,
                "unknown opcode 'FROB'"},
        BadLine{"        %55 1/fp32 MUL %53, %49", "        %55 5/fp32 MUL %53, %49", 13,
                "a vector has 1 to 4 components"},
        BadLine{"        %55 1/fp32 MUL %53, %49", "        %55 1/fp33 MUL %53, %49", 15,
                "unknown element type 'fp33'"},
        BadLine{"        %55 1/fp32 MUL %53, %49", "        %55 1/fp32 MUL %53, fp32{1.0", 37,
                "no closing '}'"},
        BadLine{"        %55 1/fp32 MUL %53, %49", "        %55 1/fp32 MUL %53, int8{300}", 34,
                "does not fit"},
        BadLine{"        %49 1/fp32 SHUF %48.x", "        %49 1/fp32 SHUF %48.q", 29,
                "expected one of 'xyzw-'"},
        BadLine{"        %179 1/int32 'i': PHI int32{0}, %66", "        %179 1/int32 'i': PHI %66",
                27, "the PHI has 1 inputs for 2 predecessors"},
        BadLine{"        %138 void CALL 'helper', %14", "        %138 void CALL 'nobody', %14", 24,
                "no function is named 'nobody'"},
        BadLine{"        %144 void ST %177, %8", "        %144 void ST %177, %5 junk", 30,
                "unexpected text"},
        BadLine{"        --> block:30, block:31", "        --> block:30, block:182", 23,
                "block:182 is not a block of this function"},
        BadLine{"    %7 const: *sampler2D - 'tex'", "    %7 const: sampler2D - 'tex'", 15,
                "a constant has a pointer type"},
        BadLine{"    %7 const: *sampler2D - 'tex'", "    %7 const: *sampler2D - 'tex", 29,
                "no closing quote"},
        BadLine{"        'uv' - texcoord1", "        'uv' - wobble1", 16,
                "unknown semantic 'wobble'"},
        BadLine{"        %174 void RET ", "        %174 void RET %9", 19, "a RET carries no value"},
        BadLine{"Platform agnostic CFG (SSA form)", "Platform-agnostic CFG", 1,
                "expected 'Platform agnostic CFG (SSA form)'"},
        // Each edge is counted at both of its ends, and refused at the name
        // that the other end does not match.
        BadLine{"        <-- block:29", "        <-- block:29, block:29", 23,
                "block:30 names block:29 as a predecessor more often than block:29 names it "
                "among its successors (1)"},
        BadLine{"        --> block:29", "        --> block:29, block:29", 23,
                "block:13 names block:29 as a successor more often than block:29 names it "
                "among its predecessors (1)"},
        BadLine{"        <-- block:29\n        %138", "        <-- block:13\n        %138", 13,
                "block:13 does not name block:31 among its successors"},
        BadLine{"        --> block:182", "        --> block:182, block:183", 24,
                "block:183 does not name block:184 among its predecessors"},
        // An operand names a value of its own function or of the module.
        BadLine{"        %144 void ST %177, %8", "        %144 void ST %177, %181", 28,
                "%181 is an argument of function 'helper', not of 'main'"},
        BadLine{"        %186 void ST fp32{2.0}, %181", "        %186 void ST %177, %181", 22,
                "%177 is defined in function 'main', not in 'helper'"},
        // The front end refuses recursion, and inlining a cycle never ends.
        BadLine{"        %186 void ST fp32{2.0}, %181",
                "        %186 void CALL 'main', %181, %181, %181", 24,
                "a recursive call: 'main' -> 'helper' -> 'main'"},
        BadLine{"        %186 void ST fp32{2.0}, %181", "        %186 void CALL 'helper', %181", 24,
                "a recursive call: 'helper' -> 'helper'"}));

TEST_F(IrReaderTest, ATruncatedTextEndsInAnErrorNotACrash) {
  std::string text = moduleText(kStorage, kMain + kHelper);
  // Every prefix that ends a line: none may crash, and only the whole text
  // reads.
  for (size_t end = text.find('\n'); end != std::string::npos; end = text.find('\n', end + 1)) {
    // The prefix keeps its last newline, so each one ends in a complete line. The module lives for
    // one pass only, which leaves room for the next read.
    ModuleRef module = read(text.substr(0, end + 1));
    // One prefix is left open: the text without its final empty line. With N characters it has N -
    // 1 of them, so end + 2 equals N and neither branch applies; reading it may succeed or fail.
    if (end + 1 == text.size()) {
      EXPECT_TRUE(module) << error.message;
    } else if (end + 2 < text.size()) {
      EXPECT_FALSE(module) << "read a module from the first " << end + 1 << " characters";
    }
  }
}

// The graph check reports an instruction's own broken rule with the
// instruction, instead of ending the run, so that its caller can say which
// pass broke it.
TEST_F(IrReaderTest, TheGraphCheckReportsAnInstructionsBrokenRule) {
  std::string text = moduleText(kStorage, kMain + kHelper);
  ModuleRef module = read(text);
  ASSERT_TRUE(module);
  // %60 is 'ADD %177, %55' in the loop body, and all its types are 1/fp32. Operand 1 is %55, which
  // the next line swaps for the 1/int32 counter %179.
  auto *add = static_cast<Instruction *>(findValue(*module, 60));
  add->setOperandValue(1, findValue(*module, 179)); // an int32 into an fp32 ADD
  // Starts as null, so the comparison at the end holds only if the check has filled it in.
  const Value *culprit = nullptr;
  const char *rule = checkFunctionGraph(module->entryFunction(), &culprit);
  ASSERT_NE(rule, nullptr);
  EXPECT_STREQ(rule, "a binary instruction breaks its operand or type rules");
  EXPECT_EQ(culprit, add);
}

// What the dump leaves out comes back from the fact lines after it: member
// names (which the aggregate splitting names its parts by) and a buffer's
// flags (its strip flag decides whether it is split at all).
TEST_F(IrReaderTest, FactLinesGiveWhatTheDumpLeavesOut) {
  // A fact line begins with ';' as a comment does, yet it is read and checked. The struct keeps
  // the member types of the dump and adds the names 'a' and 'b'.
  const std::string facts = "; fact %6 type: *struct {a: 1/fp32, b: 2/fp32}\n"
                            "; fact %2 buffer: register class 0, readwrite 0, strip 0, symbols 1\n";
  std::string text = moduleText(kStorage, kMain + kHelper);
  ModuleRef plain = read(text);
  ASSERT_TRUE(plain) << error.message;
  // Facts are written only for what differs from the values a plain read assumes, so a module read
  // without any gives an empty string.
  EXPECT_EQ(writeModuleFacts(*plain), "");
  plain = ModuleRef();

  ModuleRef module = read(text + facts);
  ASSERT_TRUE(module) << error.line << ":" << error.column << ": " << error.message;
  // The facts change the module but not its dump, and they are written back in the same form and
  // order as they were read.
  EXPECT_EQ(printed(module.get()), text);
  EXPECT_EQ(writeModuleFacts(*module), facts);
  const PointerType *pointer = Type::asPointer(findValue(*module, 6)->type());
  ASSERT_NE(pointer, nullptr);
  // The type in the fact spells no address space, so replacing the type of %6 must not lose the
  // constant space it had.
  EXPECT_EQ(pointer->addressSpace(), AddressSpaceConstant);
  const StructType *record = Type::asStruct(pointer->pointee());
  ASSERT_NE(record, nullptr);
  EXPECT_STREQ(record->memberName(0), "a");
  EXPECT_STREQ(record->memberName(1), "b");
  const ConstantBuffer *literal = nullptr;
  // Looks the buffer up by its index, since findValue returns the members of buffers but not the
  // buffers.
  for (const ConstantBuffer *buffer : module->constantBuffers())
    if (buffer->index() == BufferLiteral)
      literal = buffer;
  ASSERT_NE(literal, nullptr);
  EXPECT_FALSE(literal->strip());
  EXPECT_TRUE(literal->symbols());
}

// One fact line to append to the valid module, the column within that line where the error is
// expected, and a part of its message.
struct BadFact {
  const char *line;
  uint32_t column;
  const char *message;
};

class IrReaderFactTest : public IrReaderTest, public ::testing::WithParamInterface<BadFact> {};

TEST_P(IrReaderFactTest, RefusesAFactThatDoesNotFit) {
  const BadFact &bad = GetParam();
  std::string text = moduleText(kStorage, kMain + kHelper);
  // The module text ends in a newline, so the appended fact stands on the line whose number is 1
  // plus all the newlines in the text.
  uint32_t line = 1;
  for (char c : text)
    line += c == '\n';
  EXPECT_FALSE(read(text + bad.line + "\n"));
  EXPECT_EQ(error.line, line);
  EXPECT_EQ(error.column, bad.column);
  EXPECT_NE(error.message.find(bad.message), std::string::npos) << error.message;
}

// A fact that is well formed but contradicts the module is refused as a whole, at column 1. One
// that is malformed is refused where reading stopped: in the 'strip 2' entry the 2 stands at
// column 56, and in the 'colour' entry column 10 is the position right after %6.
INSTANTIATE_TEST_SUITE_P(
    Cases, IrReaderFactTest,
    ::testing::Values(BadFact{"; fact %6 type: *struct {a: 1/fp32, b: 3/fp32}", 1,
                              "the fact gives %6 the type '*struct {1/fp32, 3/fp32}', the dump "
                              "'*struct {1/fp32, 2/fp32}'"},
                      BadFact{"; fact %999 type: *struct {a: 1/fp32}", 1, "about %999"},
                      BadFact{"; fact %1 buffer: register class 0, readwrite 1, strip 1, symbols 1",
                              1, "the default buffer has register class 0"},
                      BadFact{"; fact %2 buffer: register class 0, readwrite 0, strip 2, symbols 0",
                              56, "strip is 0 or 1"},
                      BadFact{"; fact %6 colour: red", 10, "expected 'type:' or 'buffer:'"}));

} // namespace
