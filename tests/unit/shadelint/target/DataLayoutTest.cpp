/*
 * Checks the size and alignment of scalars and short vectors for each element type that has a
 * layout, and the internal error for those that have none. A small concrete class supplies the
 * type queries, so the scalar half runs without any IR types.
 */
#include "target/DataLayout.h"

#include "support/FatalError.h"

#include <gtest/gtest.h>

#include "TestSupport.h"
#include <functional>

using namespace shadelint;

namespace {

using shadelint::testutil::fatalCodeOf;

// The IR supplies the type half of the layout; the scalar half is tested alone.
class ScalarOnlyLayout final : public ScalarDataLayout {
public:
  // Raises an error instead of returning a made-up size, so a scalar query that strayed into the
  // type half would show up.
  uint32_t sizeOf(const Type *, uint32_t *, uint32_t *) const override {
    internalError(FatalInternal);
  }
  uint32_t alignOf(const Type *) const override { internalError(FatalInternal); }
};

TEST(DataLayout, SizesAndAlignmentsOfEveryScalarAndVector) {
  struct Case {
    ElementType element;
    uint32_t size[4];  // for 1-4 components
    // Alignment does not follow from size: three ElementFp32 components take 12 bytes aligned to
    // 8, three ElementInt32 components 12 bytes aligned to 4.
    uint32_t align[4]; // for 1-4 components
  } cases[] = {
      {ElementBool, {1, 2, 3, 4}, {4, 4, 4, 4}},    {ElementFp32, {4, 8, 12, 16}, {4, 8, 8, 8}},
      {ElementFp16, {2, 4, 6, 8}, {4, 8, 8, 8}},    {ElementFx10, {4, 4, 4, 8}, {4, 4, 4, 4}},
      {ElementInt32, {4, 8, 12, 16}, {4, 4, 4, 4}}, {ElementInt16, {2, 4, 6, 8}, {4, 4, 4, 4}},
      {ElementInt8, {1, 2, 3, 4}, {4, 4, 4, 4}},    {ElementUint32, {4, 8, 12, 16}, {4, 4, 4, 4}},
      {ElementUint16, {2, 4, 6, 8}, {4, 4, 4, 4}},  {ElementUint8, {1, 2, 3, 4}, {4, 4, 4, 4}},
  };
  ScalarOnlyLayout layout;
  const DataLayout &asBase = layout;
  for (const Case &c : cases) {
    for (uint32_t n = 1; n <= 4; ++n) {
      EXPECT_EQ(asBase.scalarSize(c.element, n), c.size[n - 1]) << c.element << " x" << n;
      EXPECT_EQ(asBase.scalarAlign(c.element, n), c.align[n - 1]) << c.element << " x" << n;
    }
  }
}

TEST(DataLayout, ElementsWithoutALayoutAreInternalErrors) {
  ScalarOnlyLayout layout;
  for (ElementType element : {ElementFp64, ElementInt64, ElementUint64, ElementInvalid,
                              ElementType(14), ElementType(-1)}) {
    // The two cast values are raw numbers, one of them negative, so the lookup has to reject
    // values below zero too.
    EXPECT_EQ(fatalCodeOf([&] { layout.scalarSize(element, 1); }), FatalInternal) << element;
    EXPECT_EQ(fatalCodeOf([&] { layout.scalarAlign(element, 1); }), FatalInternal) << element;
  }
}

} // namespace
