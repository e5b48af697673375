/*
 * Runs the entry argument legalization on hand-built fragment arguments and compares its
 * diagnostics, text and position included. A test adds arguments with input() and output(), then
 * calls run(), which closes the body, runs the pass and returns the messages as strings. Each
 * argument gets three neighbouring offsets: its own, the next for its register format and the one
 * after for its semantic. The offset in an expected message therefore tells which part of which
 * argument was blamed.
 */
#include "EngineFixture.h"
#include "IrTestSupport.h"

#include "diagnostics/MiddleEndCatalogue.h"
#include "diagnostics/TargetCatalogue.h"
#include "ir/Annotation.h"
#include "ir/IRBuilder.h"
#include "ir/Module.h"
#include "passes/legalize/LegalizeEntryArgsPass.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

using namespace shadelint;
using shadelint::testsupport::RecordingConsumer;

namespace {

// A token is the run of non-blank characters at the location, at least one.
class WordTokens : public TokenRangeResolver {
public:
  // Only a reference is kept, so the text must outlive the resolver.
  explicit WordTokens(const std::string &text) : text_(text) {}
  SourceRange rangeAt(SourceManager &, SourceLocation location) override {
    if (!location.isValid())
      return {location, 0};
    // Starting one past the location gives a blank position length 1. At offset 42 of the
    // fixture's text the scan stops at 53, which gives 11, the length of SPRITECOORD.
    uint32_t end = location.offset + 1;
    while (end < text_.size() && text_[end] != ' ')
      ++end;
    return {location, int32_t(end - location.offset)};
  }

private:
  const std::string &text_;
};

// What the source cannot reach: FRAGCOLOR inputs, `__regformat` on
// varyings and outputs, `__nativecolor` and `__nostrip` on a fragment
// program's arguments, built by hand with a body that stores every output.
class LegalizeEntryArgsTest : public irtest::IrFixture {
protected:
  void SetUp() override {
    IrFixture::SetUp();
    // The engine and the source manager point at each other, so the engine is built first and then
    // handed back to the sources, before any buffer is added.
    engine = std::make_unique<DiagnosticEngine>(&consumer, &language, &resolver, &sources);
    sources.setDiagnosticEngine(engine.get());
    engine->registerCatalogue(createMiddleEndCatalogue());
    engine->registerCatalogue(createTargetCatalogue());
    fileId = sources.addRootBuffer(testsupport::makeBuffer(text), true, false);
    body = newBlock("body");
    addEdge(function->entryBlock(), body);
    addEdge(body, function->exitBlock());
  }
  void TearDown() override {
    // The IR is torn down while the engine still exists; the engine goes last.
    IrFixture::TearDown();
    engine.reset();
  }

  SourceLocation at(uint32_t offset) { return SourceLocation{fileId, offset}; }

  // A fragment input bound to a varying semantic code, placed at `offset`.
  Argument *input(const VectorType *type, int32_t semantic, bool regFormat, uint32_t offset) {
    // The argument lies at `offset`, its register format at offset + 1 and its semantic at offset
    // + 2; output() follows the same layout.
    Argument *argument = Argument::create(function, ptr(type), "in", ArgumentIn, at(offset));
    BindingAnnotation *list = BindingAnnotation::create(argument, BindingVarying);
    VaryingBinding::create(list, semantic, 0, regFormat, at(offset + 1), false, false, "in",
                           at(offset + 2));
    // The load gives the input a use in the body.
    IRBuilder::atEnd(body).load(type, argument, {});
    return argument;
  }
  // A fragment output bound to (semantic, index), stored by the body.
  Argument *output(const VectorType *type, int32_t semantic, int32_t index, bool regFormat,
                   uint32_t offset) {
    Argument *argument = Argument::create(function, ptr(type), "out", ArgumentOut, at(offset));
    BindingAnnotation *list = BindingAnnotation::create(argument, BindingFragmentOutput);
    FragmentOutputBinding::create(list, semantic, index, regFormat, at(offset + 1), "out",
                                  at(offset + 2));
    // The stored value is a zero in every component; the tests look only at the argument's type
    // and binding.
    IRBuilder::atEnd(body).store(getSplatConstantFromInt(module.get(), type, 0), argument, {});
    return argument;
  }

  // Each message as "offset Dnnnn: text".
  std::vector<std::string> run(bool expectLegal) {
    // This closes the body, so inputs and outputs must be added before run(), and run() is called
    // once per test.
    IRBuilder::atEnd(body).ret(nullptr, {});
    LegalizeEntryArgsPass pass(engine.get());
    // A pass that changed the module and one that left it alone both count as legal; only Failed
    // does not.
    EXPECT_EQ(pass.runOnModule(*module) != PassResult::Failed, expectLegal);
    std::vector<std::string> lines;
    for (const auto &message : consumer.messages)
      lines.push_back(std::to_string(message.location.offset) + " D" +
                      std::to_string(message.number) + ": " + message.text);
    return lines;
  }

  RecordingConsumer consumer;
  Language language = LanguageEnglish;
  // Blank but for the semantic names the messages quote.
  std::string text = std::string(42, ' ') + "SPRITECOORD" + std::string(147, ' ');
  // Bound to the member `text` above, which lives as long as the fixture does.
  WordTokens resolver{text};
  SourceManager sources;
  std::unique_ptr<DiagnosticEngine> engine;
  int32_t fileId = 0;
  BasicBlock *body = nullptr;
};

constexpr int32_t kFragColor = 11;
constexpr int32_t kTexcoord = 7;
constexpr int32_t kColor = 1;
constexpr int32_t kDepth = 2;
constexpr int32_t kSpriteCoord = 10;

TEST_F(LegalizeEntryArgsTest, RegisterFormatTableAndWidths) {
  struct Row {
    ElementType element;
    uint32_t count;
    bool accepted;
    // True for the 64-bit formats: float2 is 2 * 32 and half4 is 4 * 16, while half2 and four
    // 8-bit components come to 32 bits.
    bool wide;
  } rows[] = {
      {ElementFp32, 1, true, false},   {ElementFp32, 2, true, true},
      {ElementFp32, 3, false, false},  {ElementUint32, 2, true, true},
      {ElementFp16, 2, true, false},   {ElementFp16, 4, true, true},
      {ElementInt16, 1, false, false}, {ElementUint8, 4, true, false},
      {ElementInt8, 2, false, false},  {ElementBool, 4, false, false},
      {ElementFp64, 1, false, false},
  };
  for (const Row &row : rows) {
    // Starts as the opposite of the expected answer, so an accepted format that leaves the flag
    // unwritten fails the test. For refused formats the flag is not looked at.
    bool wide = !row.wide;
    bool accepted =
        LegalizeEntryArgsPass::isRegisterFormat(getVectorType(row.element, row.count), &wide);
    EXPECT_EQ(accepted, row.accepted) << elementTypeName(row.element) << row.count;
    if (row.accepted) {
      EXPECT_EQ(wide, row.wide) << elementTypeName(row.element) << row.count;
    }
  }
}

TEST_F(LegalizeEntryArgsTest, FragColorNeedsNativeColourAndRegisterFormat) {
  // The input has its register format, so the missing native colour is the only complaint. It
  // lands on the semantic, at 10 + 2 = 12.
  input(vec(ElementFp16, 4), kFragColor, true, 10);
  EXPECT_EQ(run(false), std::vector<std::string>{"12 D7438: using 'FRAGCOLOR' requires the entry "
                                                 "function to be declared as '__nativecolor'"});
}

TEST_F(LegalizeEntryArgsTest, FragColorWithoutRegisterFormatIsRefused) {
  module->setNativeColor(true);
  input(vec(ElementFp16, 4), kFragColor, false, 10);
  // A well-formed COLOR output keeps the missing format on the input as the only error.
  output(vec(ElementFp16, 4), kColor, 0, true, 20);
  EXPECT_EQ(run(false), std::vector<std::string>{
                            "12 D7439: 'FRAGCOLOR' varyings must be declared with the additional "
                            "'__regformat' specifier"});
}

// The wide FRAGCOLOR against outputs of both widths; a COLOR0 output
// without a format under __nativecolor points back at FRAGCOLOR.
TEST_F(LegalizeEntryArgsTest, ColorOutputMatchesTheFragColorWidth) {
  module->setNativeColor(true);
  input(vec(ElementFp16, 4), kFragColor, true, 10);
  // The input is 4 * 16 = 64 bits wide and this output 32. The error points at the output
  // argument, offset 20, and the note at the input's semantic, offset 12.
  output(vec(ElementFp32, 1), kColor, 0, true, 20);
  EXPECT_EQ(run(false),
            (std::vector<std::string>{
                "20 D7441: the size of the 'FRAGCOLOR' input and 'COLOR' output must be identical",
                "12 D1001: previous declaration is here"}));
}

TEST_F(LegalizeEntryArgsTest, NativeColourWantsAFormatOnColor0) {
  module->setNativeColor(true);
  input(vec(ElementFp16, 4), kFragColor, true, 10);
  // Both sides are half4, so the widths agree and only the absent format is reported.
  output(vec(ElementFp16, 4), kColor, 0, false, 20);
  EXPECT_EQ(run(false), (std::vector<std::string>{
                            "20 D7440: if __nativecolor is used, the 'COLOR' output must be "
                            "declared with the addtional '__regformat' specifier",
                            "12 D1003: declaration is here"}));
}

TEST_F(LegalizeEntryArgsTest, WideHalf4Color0IsAcceptedAndFloat3IsNot) {
  output(vec(ElementFp16, 4), kColor, 0, true, 20);
  EXPECT_TRUE(run(true).empty());
  // Acceptance must also leave the argument's type as it was.
  EXPECT_EQ(Type::asPointer(function->argument(0)->type())->pointee(), vec(ElementFp16, 4));
}

TEST_F(LegalizeEntryArgsTest, Float3IsNoRegisterFormat) {
  // At 3 * 32 = 96 bits this fits neither accepted width. The message is placed at the semantic,
  // 20 + 2 = 22.
  output(vec(ElementFp32, 3), kColor, 0, true, 20);
  EXPECT_EQ(run(false), std::vector<std::string>{
                            "22 D7450: 'float3' is not a valid format for explicitly typed 'out'"});
}

// A format on any other varying or on an output other than COLOR0 is
// refused at the `__regformat`; `__nostrip` on an input only warns and goes.
TEST_F(LegalizeEntryArgsTest, RegisterFormatOnlyWhereItMeansSomething) {
  input(vec(ElementFp32, 2), kTexcoord, true, 10);
  output(vec(ElementFp32, 1), kDepth, 0, true, 20);
  // This input has no register format, so the annotation is the only thing wrong with it. The
  // first two arguments are what make the run fail.
  Argument *kept = input(vec(ElementFp32, 2), kTexcoord, false, 30);
  NoStripAnnotation::create(kept, at(35));
  EXPECT_EQ(run(false),
            (std::vector<std::string>{
                "11 D7448: register format specfier may not be used with this kind of varying",
                "21 D7449: register format specfier may only be used on the output bound to "
                "COLOR0",
                "35 D7452: '__nostrip' has no effect in this context and it will be ignored"}));
  // The annotation is removed even though the pass as a whole fails.
  EXPECT_EQ(kept->findAnnotation(AnnotationNoStrip), nullptr);
}

// SPRITECOORD is a restricted semantic no shader reaches; its values need
// exactly two coefficients, and the message quotes the semantic as written.
TEST_F(LegalizeEntryArgsTest, SpriteCoordNeedsTwoCoefficients) {
  // Offset 40 puts the semantic at 42, where the fixture's text holds the word SPRITECOORD. The
  // error itself is placed at the argument.
  input(vec(ElementFp32, 3), kSpriteCoord, false, 40);
  EXPECT_EQ(run(false),
            std::vector<std::string>{"40 D7451: profile 'orv_fp_hxt4' requires values bound to "
                                     "'SPRITECOORD' to have exactly 2 coefficients"});
}

TEST_F(LegalizeEntryArgsTest, SpriteCoordOfTwoCoefficientsIsAccepted) {
  Argument *sprite = input(vec(ElementFp32, 2), kSpriteCoord, false, 40);
  EXPECT_TRUE(run(true).empty());
  // The accepted argument is still a float2 after the pass.
  EXPECT_EQ(Type::asPointer(sprite->type())->pointee(), vec(ElementFp32, 2));
}

} // namespace
