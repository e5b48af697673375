/*
 * Checks how swizzle names such as 'zyx', '_m00' or '_11' are turned into component indices, and
 * which message a malformed name gives. Two tables of cases run through SwizzleTest::check, which
 * places each name in a source buffer, builds a Swizzle over that text and compares the result
 * with the messages the fixture recorded. A case that expects messages is an invalid one, so its
 * components are not compared. The last test covers calls that break the constructor's own
 * preconditions, which end in a fatal error instead of a message.
 */
#include "preprocessor/Swizzle.h"

#include "MessageRecorder.h"
#include "PreprocessorTestSupport.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace shadelint;
using namespace shadelint::testsupport;

namespace {

// One name and its expected outcome. The kinds field is a mask of what the source may be;
// rowsOrCount is the size of a vector or the number of rows of a matrix, and columns is 0 in the
// cases without a matrix shape.
struct SwizzleCase {
  const char *name;
  unsigned kinds;
  unsigned rowsOrCount;
  unsigned columns;
  std::vector<uint8_t> components; // empty when invalid
  // Compared only for valid names, so its value in an invalid case has no effect.
  bool oneBased;
  // Empty for a valid name. An entry holds the number, the column counted from 1, the text and the
  // marked ranges, whose end is one past the last character: {3, 5} covers columns 3 and 4.
  std::vector<Recorded> messages;
};

class SwizzleTest : public MessageFixture {
protected:
  void check(const SwizzleCase &c) {
    SCOPED_TRACE(c.name);
    // Messages of the previous case would otherwise be counted against this one.
    clearMessages();
    std::string name = c.name;
    SourceLocation location = place(name);
    // The pointers have to lead into the placed text, so that they and location name the same
    // characters and the NUL stands right at text + name.size().
    const char *text = textAt(location);
    Swizzle swizzle(text, text + name.size(), c.kinds, location, *engine_, c.rowsOrCount,
                    c.columns);
    EXPECT_EQ(swizzle.invalid, !c.messages.empty());
    if (c.messages.empty()) {
      EXPECT_EQ(std::vector<uint8_t>(swizzle.components, swizzle.components + swizzle.count),
                c.components);
      EXPECT_EQ(swizzle.oneBased, c.oneBased);
    }
    EXPECT_EQ(messages(), c.messages);
  }
};

// A leading '_' decides how a name is read, so 'zyx' is a vector swizzle even where a matrix is
// allowed too. If that reading is not among the allowed kinds, the whole name is marked, with 2419
// or 2420.
TEST_F(SwizzleTest, VectorSwizzles) {
  // The letters x y z w and r g b a both stand for 0 to 3 and may be mixed, as in 'xgbw'. Names
  // are checked from left to right and the first error ends the check. On a 3 component vector
  // 'xyzwx' fails at column 4, on the w. On a 4 component vector the first four letters pass, and
  // the fifth gives 2416 whatever it is, as 'xyzwq' shows.
  const SwizzleCase cases[] = {
      {"zyx", SwizzleOnVector, 3, 0, {2, 1, 0}, false, {}},
      {"xyzw", SwizzleOnVector, 4, 0, {0, 1, 2, 3}, false, {}},
      {"rgba", SwizzleOnVector, 4, 0, {0, 1, 2, 3}, false, {}},
      {"xgbw", SwizzleOnVector, 4, 0, {0, 1, 2, 3}, false, {}},
      {"wwxx", SwizzleOnVector, 4, 0, {3, 3, 0, 0}, false, {}},
      {"yx", SwizzleOnVector, 2, 0, {1, 0}, false, {}},
      {"x", SwizzleOnScalar, 1, 0, {0}, false, {}},
      {"rrrr", SwizzleOnScalar, 1, 0, {0, 0, 0, 0}, false, {}},
      {"zyx", SwizzleOnVector | SwizzleOnMatrix, 3, 0, {2, 1, 0}, false, {}},
      {"w",
       SwizzleOnVector,
       3,
       0,
       {},
       false,
       {{2418, 1, "'w' is not a valid coefficient of a 3 component vector", {{1, 2}}}}},
      {"xb",
       SwizzleOnVector,
       2,
       0,
       {},
       false,
       {{2418, 2, "'b' is not a valid coefficient of a 2 component vector", {{2, 3}}}}},
      {"xyzwx",
       SwizzleOnVector,
       3,
       0,
       {},
       false,
       {{2418, 4, "'w' is not a valid coefficient of a 3 component vector", {{4, 5}}}}},
      {"y",
       SwizzleOnScalar,
       1,
       0,
       {},
       false,
       {{2417, 1, "'y' is not a valid coefficient of a scalar. Only 'x' is valid", {{1, 2}}}}},
      {"xxa",
       SwizzleOnScalar,
       1,
       0,
       {},
       false,
       {{2417, 3, "'a' is not a valid coefficient of a scalar. Only 'x' is valid", {{3, 4}}}}},
      {"xyzwx",
       SwizzleOnVector,
       4,
       0,
       {},
       false,
       {{2416, 1, "swizzle 'xyzwx' contains too many target coefficients", {{1, 6}}}}},
      {"xyzwq",
       SwizzleOnVector,
       4,
       0,
       {},
       false,
       {{2416, 1, "swizzle 'xyzwq' contains too many target coefficients", {{1, 6}}}}},
      {"xq",
       SwizzleOnVector,
       4,
       0,
       {},
       false,
       {{2427, 2, "'q' is not a valid swizzle component", {{2, 3}}}}},
      {"X",
       SwizzleOnVector,
       4,
       0,
       {},
       false,
       {{2427, 1, "'X' is not a valid swizzle component", {{1, 2}}}}},
      {"_m00",
       SwizzleOnVector | SwizzleOnScalar,
       4,
       0,
       {},
       false,
       {{2419, 1, "expected vector swizzle, found matrix swizzle prefix '_' in '_m00'", {{1, 5}}}}},
      {"xy",
       SwizzleOnMatrix,
       4,
       4,
       {},
       false,
       {{2420, 1, "expected a '_' prefixed matrix swizzle, found 'xy' instead", {{1, 3}}}}},
  };
  for (const SwizzleCase &c : cases)
    check(c);
}

// The first element fixes the notation for the whole name: '_m' counts from 0, a plain '_' from 1.
// That is why '_m00_11' lacks an 'm' and '_11_m00' lacks a digit. The index is row times columns
// plus column, both from 0: '_21' on a 2x3 matrix is row 1, column 0, so 1 * 3 + 0 = 3.
TEST_F(SwizzleTest, MatrixSwizzles) {
  const char *cg = "Cg style matrix swizzle";
  // Builds the expected 2423 text. The found part is empty when the name stops too early: '_m0' is
  // reported at column 4, just past its end, with no range to mark.
  auto cgStyle = [&](const char *wanted, const char *found, const char *name) {
    return std::string("expected '") + wanted + "', found '" + found + "' in " + cg + " '" + name +
           "'";
  };
  auto plain = [&](const char *wanted, const char *found, const char *name) {
    return std::string("expected '") + wanted + "', found '" + found + "' in matrix swizzle '" +
           name + "'";
  };
  // An element outside the shape is quoted with the digits as written, so '_44' on a 3x3 matrix
  // reports 4,4 and marks only those digits. '_01' is a different error: 0 is not accepted as a
  // digit when counting from 1. The limit of four counts elements, not characters.
  const SwizzleCase cases[] = {
      {"_m22", SwizzleOnMatrix, 3, 3, {8}, false, {}},
      {"_33", SwizzleOnMatrix, 3, 3, {8}, true, {}},
      {"_m00_m11_m22_m01", SwizzleOnMatrix, 3, 3, {0, 4, 8, 1}, false, {}},
      {"_11_12_21", SwizzleOnMatrix, 2, 3, {0, 1, 3}, true, {}},
      // Rows first: on a 2x3 matrix row 1, column 2 is element 5.
      {"_m12", SwizzleOnMatrix, 2, 3, {5}, false, {}},
      {"_m03", SwizzleOnMatrix, 1, 4, {3}, false, {}},
      {"_m00", SwizzleOnMatrix | SwizzleOnVector, 1, 1, {0}, false, {}},
      {"_m33",
       SwizzleOnMatrix,
       3,
       3,
       {},
       false,
       {{2425, 3, "element 3,3 exceeds the dimensions of the source matrix", {{3, 5}}}}},
      {"_44",
       SwizzleOnMatrix,
       3,
       3,
       {},
       true,
       {{2425, 2, "element 4,4 exceeds the dimensions of the source matrix", {{2, 4}}}}},
      {"_m20",
       SwizzleOnMatrix,
       2,
       3,
       {},
       false,
       {{2425, 3, "element 2,0 exceeds the dimensions of the source matrix", {{3, 5}}}}},
      {"_m11_m03",
       SwizzleOnMatrix,
       2,
       3,
       {},
       false,
       {{2425, 7, "element 0,3 exceeds the dimensions of the source matrix", {{7, 9}}}}},
      {"_m0", SwizzleOnMatrix, 3, 3, {}, false, {{2423, 4, cgStyle("digit", "", "_m0"), {}}}},
      {"_m0a",
       SwizzleOnMatrix,
       3,
       3,
       {},
       false,
       {{2423, 4, cgStyle("digit", "a", "_m0a"), {{4, 5}}}}},
      {"_m00_11",
       SwizzleOnMatrix,
       3,
       3,
       {},
       false,
       {{2423, 6, cgStyle("m", "1", "_m00_11"), {{6, 7}}}}},
      {"_m00m01",
       SwizzleOnMatrix,
       3,
       3,
       {},
       false,
       {{2423, 5, cgStyle("_", "m", "_m00m01"), {{5, 6}}}}},
      {"_01", SwizzleOnMatrix, 3, 3, {}, true, {{2424, 2, plain("digit", "0", "_01"), {{2, 3}}}}},
      {"_11x", SwizzleOnMatrix, 3, 3, {}, true, {{2424, 4, plain("_", "x", "_11x"), {{4, 5}}}}},
      {"_", SwizzleOnMatrix, 3, 3, {}, true, {{2424, 2, plain("digit", "", "_"), {}}}},
      {"_11_m00",
       SwizzleOnMatrix,
       3,
       3,
       {},
       true,
       {{2424, 5, plain("digit", "m", "_11_m00"), {{5, 6}}}}},
      {"_m00_m01_m02_m10_m11",
       SwizzleOnMatrix,
       3,
       3,
       {},
       false,
       {{2416,
         1,
         "swizzle '_m00_m01_m02_m10_m11' contains too many target coefficients",
         {{1, 21}}}}},
      {"_11_11_11_11_11",
       SwizzleOnMatrix,
       1,
       1,
       {},
       true,
       {{2416, 1, "swizzle '_11_11_11_11_11' contains too many target coefficients", {{1, 16}}}}},
  };
  for (const SwizzleCase &c : cases)
    check(c);
}

TEST_F(SwizzleTest, BrokenCallsAreInternalErrors) {
  // '_m00' is valid on a 2x2 matrix, so the failure can only come from the 'x' standing where the
  // NUL is required.
  SourceLocation location = place("_m00x");
  const char *text = textAt(location);
  // The name must end at its NUL.
  EXPECT_EQ(
      fatalCodeOf([&] { Swizzle(text, text + 4, SwizzleOnMatrix, location, *engine_, 2, 2); }),
      FatalInternal);
  SourceLocation name = place("_m00");
  const char *matrix = textAt(name);
  // Rows and columns must each lie between 1 and 4. Each pair breaks one bound and keeps the other
  // value at 2, so every check is reached by itself.
  for (std::pair<unsigned, unsigned> shape : {std::pair{0u, 2u}, {5u, 2u}, {2u, 0u}, {2u, 5u}}) {
    EXPECT_EQ(fatalCodeOf([&] {
                Swizzle(matrix, matrix + 4, SwizzleOnMatrix, name, *engine_, shape.first,
                        shape.second);
              }),
              FatalInternal)
        << shape.first << "x" << shape.second;
  }
}

} // namespace
