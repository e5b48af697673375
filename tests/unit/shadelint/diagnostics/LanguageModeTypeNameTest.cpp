/*
 * Checks how LanguageMode turns a scalar type code and a component count into a name in a
 * CharBuffer. scalarTypeName counts the terminating NUL into the buffer's length, so the tests
 * compare data and length together rather than C strings.
 */
#include "diagnostics/LanguageMode.h"

#include "support/CharBuffer.h"
#include "support/FatalError.h"

#include <gtest/gtest.h>

#include <string>

using namespace shadelint;

namespace {

std::string contents(const CharBuffer &buffer) {
  return std::string(buffer.data(), buffer.length());
}

// A count of 1 is left out of the name but 0 is written: code 2 gives "float4" for 4 and "float0"
// for 0.
TEST(LanguageModeTypeName, NamesEveryScalarTypeWithItsCount) {
  const struct {
    int code, count;
    std::string expected; // NUL included
  } cases[] = {
      {0, 1, std::string("bool\0", 5)},
      {1, 2, std::string("double2\0", 8)},
      {2, 4, std::string("float4\0", 7)},
      {3, 3, std::string("half3\0", 6)},
      {4, 1, std::string("fixed\0", 6)},
      {5, 1, std::string("long\0", 5)},
      {6, 16, std::string("int16\0", 6)},
      {7, 1, std::string("short\0", 6)},
      {8, 1, std::string("char\0", 5)},
      {9, 1, std::string("unsigned long\0", 14)},
      {10, 2, std::string("unsigned int2\0", 14)},
      {11, 1, std::string("unsigned short\0", 15)},
      {12, 4, std::string("unsigned char4\0", 15)},
      {2, 0, std::string("float0\0", 7)},
  };
  LanguageMode mode(ModeCg);
  for (const auto &c : cases) {
    CharBuffer out;
    // With true as the last argument this text must be gone from the result.
    out.appendString("stale");
    mode.scalarTypeName(out, c.code, c.count, true);
    EXPECT_EQ(contents(out), c.expected) << c.code << " " << c.count;
  }
}

TEST(LanguageModeTypeName, AppendsUnlessAskedToClear) {
  LanguageMode mode(ModeCgFx);
  CharBuffer out;
  out.appendString("x ");
  mode.scalarTypeName(out, 2, 3, false);
  // Two bytes of prefix, six of name and one NUL make 9.
  EXPECT_EQ(contents(out), std::string("x float3\0", 9));
}

TEST(LanguageModeTypeName, UnknownCodeIsInternalError) {
  LanguageMode mode(ModeCg);
  // The codes -1 and 13 lie just outside the valid range of 0 to 12.
  for (int code : {-1, 13, 100}) {
    CharBuffer out;
    try {
      mode.scalarTypeName(out, code, 1, true);
      ADD_FAILURE() << code;
    } catch (const FatalError &error) {
      EXPECT_EQ(error.code(), FatalInternal);
    }
  }
}

} // namespace
