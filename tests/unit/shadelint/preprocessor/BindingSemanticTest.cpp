/*
 * Checks how semantic and register names are turned into a table row and an index, how they are
 * formatted back, and what the row lookups return. Names are parsed from a placed source location,
 * so the recorded messages can be compared by text and column. An unknown semantic is merely
 * unrecognized and stays silent, whereas a bad register name is invalid and reports a message.
 */
#include "MessageRecorder.h"

#include "TestSupport.h"
#include "diagnostics/LanguageMode.h"
#include "preprocessor/BindingSemantic.h"
#include "support/CharBuffer.h"

#include <cstring>

namespace shadelint::testsupport {
namespace {

class BindingSemanticTest : public MessageFixture {
protected:
  // The restricted rows match only with the extension keywords on, so clearing them here decides
  // what the tests below see as unrecognized.
  BindingSemantic parse(const char *name, bool isRegister = false) {
    LanguageMode mode(ModeCg);
    mode.extensionKeywords = 0; // as the driver runs
    SourceLocation location = place(name);
    return BindingSemantic(name, name + std::strlen(name), isRegister, location, *engine_, mode);
  }
};

TEST_F(BindingSemanticTest, NamesGiveTheirRowAndIndex) {
  // Kind is the table row. The index is 0 when the name has no digits, so hasIndex is what
  // separates COLOR0_CENTROID from COLOR_CENTROID.
  struct Case {
    const char *name;
    uint32_t kind;
    bool hasIndex;
    uint32_t index;
  } cases[] = {
      {"position2", 21, true, 2},
      {"Position2", 21, true, 2},
      {"POSITION", 21, false, 0},
      {"HPOS", 21, false, 0},
      {"TEX7", 26, true, 7},
      {"VFACE", 31, false, 0},
      {"COLOR0_CENTROID", 9, true, 0},
      {"COLOR_CENTROID", 9, false, 0},
      {"C12", 6, true, 12},
      {"CLP0", 7, true, 0},
      {"TEXCOORD3_CENTROID", 28, true, 3},
      {"BUFFER4", 5, true, 4},
  };
  for (const Case &c : cases) {
    BindingSemantic semantic = parse(c.name);
    EXPECT_TRUE(semantic.recognized) << c.name;
    EXPECT_FALSE(semantic.invalid) << c.name;
    EXPECT_EQ(semantic.kind, c.kind) << c.name;
    EXPECT_EQ(semantic.hasIndex, c.hasIndex) << c.name;
    EXPECT_EQ(semantic.index, c.index) << c.name;
  }
  EXPECT_TRUE(messages().empty());
}

TEST_F(BindingSemanticTest, RestrictedAndUnknownNamesAreUnrecognizedWithoutAMessage) {
  for (const char *name : {"TEXCOORD2_CENTROID_HALF", "TEXCOORD1_HALF", "FRAGCOLOR", "INDEX",
                           "INSTANCE", "SPRITECOORD", "MYSEMANTIC", "POSITIONX"}) {
    BindingSemantic semantic = parse(name);
    EXPECT_FALSE(semantic.recognized) << name;
    EXPECT_FALSE(semantic.invalid) << name;
  }
  EXPECT_TRUE(messages().empty());

  // With the extension keywords the restricted rows match.
  LanguageMode extended(ModeCg);
  // Built directly because parse() clears the extension keywords. The end pointer is the start
  // plus 9, the length of the name.
  const char *name = "FRAGCOLOR";
  BindingSemantic semantic(name, name + 9, false, place(name), *engine_, extended);
  EXPECT_TRUE(semantic.recognized);
  EXPECT_EQ(semantic.kind, 15u);
}

// Register names use the same rows as semantics, so c12 gives row 6 just as C12 does.
TEST_F(BindingSemanticTest, RegisterNames) {
  BindingSemantic constant = parse("c12", true);
  EXPECT_EQ(constant.kind, 6u);
  EXPECT_EQ(constant.index, 12u);
  EXPECT_TRUE(constant.isRegister);
  BindingSemantic sampler = parse("s0", true);
  EXPECT_EQ(sampler.kind, 30u);
  EXPECT_EQ(sampler.index, 0u);
  EXPECT_TRUE(messages().empty());
  // These fail in turn on an unmatched letter, on missing digits and on a character after the
  // digits.
  for (const char *bad : {"t0", "c", "c1x"}) {
    clearMessages();
    BindingSemantic semantic = parse(bad, true);
    EXPECT_TRUE(semantic.invalid) << bad;
    ASSERT_EQ(messages().size(), 1u) << bad;
    EXPECT_EQ(messages()[0].number, 2426u);
    EXPECT_EQ(messages()[0].text,
              std::string("'") + bad + "' is not a recognized binding semantic");
    // Highlights are column pairs whose end is exclusive: c1x at column 1 gives 1 to 4.
    EXPECT_EQ(messages()[0].highlights,
              (std::vector<std::pair<uint32_t, uint32_t>>{{1, 1 + uint32_t(std::strlen(bad))}}));
  }
}

TEST_F(BindingSemanticTest, FormattingAndTableColumns) {
  // The buffer is reused, and each call replaces the text of the one before.
  CharBuffer out;
  formatBindingSemantic(out, 28, 3, false, true);
  EXPECT_STREQ(out.data(), "TEXCOORD3_CENTROID");
  formatBindingSemantic(out, 28, 3, true, true);
  EXPECT_STREQ(out.data(), "TEXCOORD[3]_CENTROID");
  // An index of -1 leaves the number out.
  formatBindingSemantic(out, 28, -1, false, true);
  EXPECT_STREQ(out.data(), "TEXCOORD_CENTROID");

  EXPECT_STREQ(bindingSemanticDisplayName(9), "COLOR_CENTROID");
  EXPECT_STREQ(bindingSemanticName(30), "TEXUNIT#");
  EXPECT_EQ(semanticScalarClass(10), 0u);
  EXPECT_EQ(semanticScalarClass(5), 2u);
  EXPECT_EQ(semanticScalarClass(21), 1u);
  EXPECT_EQ(semanticValueClass(16), SemanticValueIntegral);
  EXPECT_STREQ(valueClassName(semanticValueClass(30)), "sampler");
  EXPECT_TRUE(isRestrictedSemantic(29));
  // Row 34 is outside the table, which is a fatal internal error.
  EXPECT_EQ(testutil::fatalCodeOf([] { (void)bindingSemanticName(34); }), FatalInternal);

  const char *digits = nullptr;
  EXPECT_TRUE(matchSemanticPattern("C#", "C12", &digits));
  EXPECT_STREQ(digits, "12");
  EXPECT_FALSE(matchSemanticPattern("CLP#", "C12", &digits));
  // The # also matches no digits at all; the pointer is then reset to null, although the first
  // call had set it.
  EXPECT_TRUE(matchSemanticPattern("COLOR#_CENTROID", "COLOR_CENTROID", &digits));
  EXPECT_EQ(digits, nullptr);
}

} // namespace
} // namespace shadelint::testsupport
