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
  uint32_t sizeOf(const Type *, uint32_t *, uint32_t *) const override {
    internalError(FatalInternal);
  }
  uint32_t alignOf(const Type *) const override { internalError(FatalInternal); }
};

enum : int32_t {
  Bool = 0,
  Fp64 = 1,
  Fp32 = 2,
  Fp16 = 3,
  Fx10 = 4,
  Int64 = 5,
  Int32 = 6,
  Int16 = 7,
  Int8 = 8,
  Uint64 = 9,
  Uint32 = 10,
  Uint16 = 11,
  Uint8 = 12,
  Invalid = 13,
};

TEST(DataLayout, SizesAndAlignmentsOfEveryScalarAndVector) {
  struct Case {
    int32_t element;
    uint32_t size[4];  // for 1-4 components
    uint32_t align[4]; // for 1-4 components
  } cases[] = {
      {Bool, {1, 2, 3, 4}, {4, 4, 4, 4}},    {Fp32, {4, 8, 12, 16}, {4, 8, 8, 8}},
      {Fp16, {2, 4, 6, 8}, {4, 8, 8, 8}},    {Fx10, {4, 4, 4, 8}, {4, 4, 4, 4}},
      {Int32, {4, 8, 12, 16}, {4, 4, 4, 4}}, {Int16, {2, 4, 6, 8}, {4, 4, 4, 4}},
      {Int8, {1, 2, 3, 4}, {4, 4, 4, 4}},    {Uint32, {4, 8, 12, 16}, {4, 4, 4, 4}},
      {Uint16, {2, 4, 6, 8}, {4, 4, 4, 4}},  {Uint8, {1, 2, 3, 4}, {4, 4, 4, 4}},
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
  for (int32_t element :
       {int32_t(Fp64), int32_t(Int64), int32_t(Uint64), int32_t(Invalid), 14, -1}) {
    EXPECT_EQ(fatalCodeOf([&] { layout.scalarSize(element, 1); }), FatalInternal) << element;
    EXPECT_EQ(fatalCodeOf([&] { layout.scalarAlign(element, 1); }), FatalInternal) << element;
  }
}

} // namespace
