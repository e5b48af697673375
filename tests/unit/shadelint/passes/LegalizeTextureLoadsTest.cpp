/*
 * Checks which result type a texture read has after its legalization pass, and which reads the
 * pass refuses. A test builds a read through a sampler handle, gives it users, hands the final
 * value to output() and runs the pass over the block; it then looks at the read's type, at the
 * operands of its users or at the messages. A half read that is converted to float becomes a float
 * read, with a conversion back to half for users that need the old type, unless the source fixed
 * the type explicitly.
 */
#include "TargetFixture.h"

#include <gtest/gtest.h>

namespace shadelint::passtest {
namespace {

class LegalizeTextureLoadsTest : public TargetFixture {
protected:
  // A read of `type` through a fresh 2D sampler uniform at (u, v).
  TextureLoadInstruction *read(const Type *type, bool pcf = false, bool explicitType = false) {
    // The unit stays implicit, since this pass does not need a bound one. The coordinate below has
    // three components for a pcf read and two otherwise.
    Sampler *storage = sampler("s", {TextureUnitBinding::kImplicit});
    Value *handle = at().load(getSamplerType(SamplerDim2D), storage, {});
    return at().textureLoad(OpTexld, type, pcf, explicitType,
                            {handle, input("uv", fp32(pcf ? 3 : 2))}, {});
  }
  // True means that no error was found, not that something changed: a read that is left alone also
  // gives true.
  bool legalize() { return runBlockPass(createLegalizeTextureLoadsPass); }
};

TEST_F(LegalizeTextureLoadsTest, AReadWidenedToFloatIsReadAsFloat) {
  TextureLoadInstruction *load = read(vec(ElementFp16, 4));
  ConvertInstruction *widened = at().convert(fp32(4), load, {});
  output(widened);
  ASSERT_TRUE(legalize());
  EXPECT_EQ(load->type(), fp32(4));
  // The old conversion is gone; the back conversion nobody reads is left to
  // dead-code removal.
  EXPECT_EQ(result->operand(0), load);
  // The two leading loads fetch the sampler handle and uv. The CONV is the unread one back to
  // half, placed after the read it converts.
  EXPECT_EQ(opcodes(), "LD LD TEXLD CONV ST RET");
}

TEST_F(LegalizeTextureLoadsTest, EachUserKeepsTheTypeItRead) {
  const Type *half4 = vec(ElementFp16, 4);
  TextureLoadInstruction *load = read(half4);
  ConvertInstruction *narrowing = at().convert(fp32(2), load, {});
  ConvertInstruction *toInt = at().convert(vec(ElementInt32, 4), load, {});
  // Same bits, other type: it must keep reading half bits.
  ConvertInstruction *bits = at().reinterpret(vec(ElementInt16, 4), load, {});
  // Reads the half value twice, so the checks on both operands show that a single back conversion
  // is shared.
  Instruction *sum = at().binary(OpAdd, half4, load, load, {});
  Instruction *packed = at().shuffle(fp32(4), {narrowing, at().convert(fp32(4), sum, {})}, {});
  output(packed);
  ASSERT_TRUE(legalize());
  EXPECT_EQ(load->type(), fp32(4));
  // A conversion to fewer float components still converts, from the float;
  // one to an integer converts the half value, as it would were nothing
  // widened.
  EXPECT_EQ(narrowing->operand(0), load);
  // The reinterpretation is sure to need half bits, so its operand leads to the back conversion
  // the other users are compared with.
  auto *back = asConvertInstruction(bits->operand(0));
  ASSERT_NE(back, nullptr);
  EXPECT_EQ(toInt->operand(0), back);
  EXPECT_EQ(back->type(), half4);
  EXPECT_EQ(back->operand(0), load);
  EXPECT_EQ(sum->operand(0), back);
  EXPECT_EQ(sum->operand(1), back);
}

TEST_F(LegalizeTextureLoadsTest, AShadowReadIsOneFloatBroadcast) {
  TextureLoadInstruction *load = read(fp32(4), true);
  output(load);
  ASSERT_TRUE(legalize());
  EXPECT_EQ(load->type(), fp32(1));
  // The read yields one component, and the shuffle repeats its x four times so that the user still
  // gets four.
  EXPECT_EQ(resultShape(), "CONV(SHUF(TEXLD(LD(?), uv)).xxxx)");
}

TEST_F(LegalizeTextureLoadsTest, ReadsThatAreNotWidenedStay) {
  struct Case {
    const char *name;
    ElementType element;
    bool convertToFloat;
  };
  // Widening needs a half read and a conversion to float together. The first case lacks the
  // conversion, the other two lack the half type.
  for (const Case &c :
       {Case{"half kept half", ElementFp16, false}, Case{"integer widened", ElementInt16, true},
        Case{"float already", ElementFp32, true}}) {
    SCOPED_TRACE(c.name);
    TearDown();
    SetUp();
    TextureLoadInstruction *load = read(vec(c.element, 4));
    output(c.convertToFloat ? static_cast<Value *>(at().convert(fp32(4), load, {})) : load);
    ASSERT_TRUE(legalize());
    EXPECT_EQ(load->type(), vec(c.element, 4));
  }
}

TEST_F(LegalizeTextureLoadsTest, AnExplicitResultTypeIsKeptAndAShadowOneMustBeOneFloat) {
  struct Case {
    const char *name;
    ElementType element;
    uint32_t count;
    bool pcf;
    Lines expected;
  };
  const Case cases[] = {
      {"half shadow",
       ElementFp16,
       4,
       true,
       {"D7435: 'half4' is not a valid result format for a shadow map query. Must be 'float'"}},
      {"float4 shadow",
       ElementFp32,
       4,
       true,
       {"D7435: 'float4' is not a valid result format for a shadow map query. Must be "
        "'float'"}},
      {"float shadow", ElementFp32, 1, true, {}},
      // Widened by its user, but the source asked for half.
      {"half plain", ElementFp16, 4, false, {}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    TearDown();
    SetUp();
    // Types live with the module: made after it.
    const Type *type = vec(c.element, c.count);
    // The last argument marks the result type as written in the source, which is what stops the
    // pass from changing it.
    TextureLoadInstruction *load = read(type, c.pcf, true);
    output(at().convert(fp32(c.count), load, {}));
    EXPECT_EQ(legalize(), c.expected.empty());
    EXPECT_EQ(messages(), c.expected);
    EXPECT_EQ(load->type(), type);
  }
}

TEST_F(LegalizeTextureLoadsTest, SamplersMadeByIntrinsicsNeedNoUniform) {
  Value *word = input("w", vec(ElementUint32, 1));
  Value *handle = at().intrinsic(147, getSamplerType(SamplerDim2D), {word, word, word, word}, {});
  output(at().textureLoad(OpTexld, fp32(4), false, false, {handle, input("uv", fp32(2))}, {}));
  EXPECT_TRUE(legalize());
  EXPECT_TRUE(messages().empty());
}

TEST_F(LegalizeTextureLoadsTest, ASamplerFromAnArgumentIsNotResolved) {
  // Unlike a handle made by an intrinsic, this one is a plain input with no sampler uniform to
  // trace it to, so the pass fails.
  Value *handle = input("s", getSamplerType(SamplerDim2D));
  output(at().textureLoad(OpTexld, fp32(4), false, false, {handle, input("uv", fp32(2))}, {}));
  EXPECT_FALSE(legalize());
  EXPECT_EQ(messages(), (Lines{"D8400: sampler could not be resolved to a uniform"}));
}

} // namespace
} // namespace shadelint::passtest
