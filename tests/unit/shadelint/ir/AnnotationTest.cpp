/*
 * Checks the annotations that hang off IR values: how their entries print, which ones may be
 * created, how they are found, cloned and unlinked, and which type leaf an entry stands for. Each
 * test creates an owner, either an Argument or a Temp, and passes it to an annotation's create
 * call, which also attaches the annotation. Entries are then created against a list annotation in
 * the same way. Misuse is expected to end in a fatal error, which fatalCodeOf turns into a code
 * the test can compare.
 */
#include "ir/Annotation.h"

#include "IrTestSupport.h"
#include "TestSupport.h"
#include "support/StringOutputStream.h"

#include <gtest/gtest.h>

#include <string>

using namespace shadelint;
using shadelint::irtest::IrFixture;
using shadelint::irtest::printed;
using shadelint::testutil::fatalCodeOf;

namespace {

// Passes the length along with the text, so the comparison covers exactly what the entry printed
// and does not depend on a terminator.
std::string entryText(const AnnotationEntry *entry) {
  StringOutputStream stream;
  entry->print(stream);
  return std::string(stream.text(), stream.length());
}

// Each test starts from a fresh fixture, so annotations made in one test cannot reach another.
class AnnotationTest : public IrFixture {
protected:
  const SourceLocation none{};
};

TEST_F(AnnotationTest, EntriesPrintTheirBindings) {
  Argument *arg = Argument::create(function, ptr(fp32(4)), "uv", ArgumentIn, none);
  BindingAnnotation *varyings = BindingAnnotation::create(arg, BindingVarying);
  // One Temp carries three binding lists of different kinds, since a list takes its kind from its
  // own create call and not from its owner.
  Temp *holder = Temp::create(module.get(), ptr(fp32(4)), nullptr, none);
  BindingAnnotation *attributes = BindingAnnotation::create(holder, BindingAttribute);
  BindingAnnotation *outputs = BindingAnnotation::create(holder, BindingFragmentOutput);
  BindingAnnotation *units = BindingAnnotation::create(holder, BindingTextureUnit);

  // The printed form is the quoted name, then the semantic name joined to its index, then the
  // suffixes in a fixed order: lowprec, centroid, dead. For example, varying semantic 7 with index
  // 1 and only the centroid flag set gives texcoord1_centroid.
  struct Case {
    AnnotationEntry *entry;
    bool dead;
    const char *text;
  } cases[] = {
      {AttributeBinding::create(attributes, 11, 0, 0, none, "IN.pos", none), false,
       "'IN.pos' - position0"},
      {VaryingBinding::create(varyings, 7, 1, 0, none, false, true, "uv", none), false,
       "'uv' - texcoord1_centroid"},
      {VaryingBinding::create(varyings, 3, 0, 0, none, true, true, "c", none), true,
       "'c' - color0_lowprec_centroid_dead"},
      {FragmentOutputBinding::create(outputs, 1, 0, 0, none, "color", none), true,
       "'color' - color0_dead"},
      {FragmentOutputBinding::create(outputs, 0, 2, 0, none, "o", none), false, "'o' - implciit2"},
      {TextureUnitBinding::create(units, TextureUnitBinding::kImplicit, "tex", none), false,
       "'tex' - texUnit:implicit"},
      {TextureUnitBinding::create(units, 5, "t5", none), false, "'t5' - texUnit:5"},
  };
  for (const Case &c : cases) {
    // The cast holds only while every row's entry derives from BindingEntry. A row of another
    // entry kind would need its own table.
    static_cast<BindingEntry *>(c.entry)->setDead(c.dead);
    EXPECT_EQ(entryText(c.entry), c.text);
  }
  // Checks both sides of each table's end: 17 is the last attribute semantic and 18 is fatal, 11
  // is the last varying semantic and 12 is fatal. Adding a semantic moves these limits.
  EXPECT_STREQ(attributeSemanticName(17), "instance");
  EXPECT_STREQ(varyingSemanticName(11), "fragcolor");
  EXPECT_EQ(fatalCodeOf([] { attributeSemanticName(18); }), FatalInternal);
  EXPECT_EQ(fatalCodeOf([] { varyingSemanticName(12); }), FatalInternal);
  EXPECT_EQ(fatalCodeOf([] { fragmentOutputSemanticName(3); }), FatalInternal);
}

TEST_F(AnnotationTest, EntriesMustMatchTheirListsBindingKind) {
  Temp *holder = Temp::create(module.get(), ptr(fp32(4)), nullptr, none);
  BindingAnnotation *varyings = BindingAnnotation::create(holder, BindingVarying);
  ConstantArrayAnnotation *rows = ConstantArrayAnnotation::create(holder);
  EXPECT_EQ(fatalCodeOf([&] { AttributeBinding::create(varyings, 1, 0, 0, none, "a", none); }),
            FatalInternal);
  EXPECT_EQ(fatalCodeOf([&] { TextureUnitBinding::create(rows, 0, "t", none); }), FatalInternal);
  // The refused attribute entry must not have been attached before the kind check failed.
  EXPECT_EQ(varyings->count(), 0u);
  EXPECT_EQ(fatalCodeOf([&] { varyings->entry(0); }), FatalInternal);
  EXPECT_EQ(fatalCodeOf([] { UnrollHintAnnotation::create(nullptr); }), FatalInternal);
}

TEST_F(AnnotationTest, FoundInCreationOrderAndClonedWithoutTheDeadFlag) {
  Temp *source = Temp::create(module.get(), ptr(fp32(4)), nullptr, none);
  UnrollHintAnnotation *hint = UnrollHintAnnotation::create(source);
  EXPECT_EQ(hint->hint(), UnrollDefault);
  hint->setHint(UnrollNever);
  BindingAnnotation *list = BindingAnnotation::create(source, BindingVarying);
  VaryingBinding::create(list, 7, 0, 1, none, true, false, "a", none);
  auto *dead = VaryingBinding::create(list, 7, 1, 0, none, false, false, "b", none);
  dead->setDead(true);
  // A second hint on the same owner is allowed. It makes the lookup below meaningful, because
  // findAnnotation has to return the earlier one.
  UnrollHintAnnotation::create(source);
  NoStripAnnotation::create(source, SourceLocation{3, 14});
  MarkerAnnotation::create(source, AnnotationPhaseSplit);
  BranchHintAnnotation *branch = BranchHintAnnotation::create(source);
  branch->setHint(BranchAlways);

  EXPECT_EQ(source->findAnnotation(AnnotationUnrollHint), hint);
  EXPECT_EQ(source->findAnnotation(AnnotationBindingList), list);
  EXPECT_EQ(source->findAnnotation(AnnotationConstantArray), nullptr);

  Temp *copy = Temp::create(module.get(), ptr(fp32(4)), nullptr, none);
  copy->copyAnnotationsFrom(source);
  // Holds two more than the six kinds expected. The loop below does not check the bound, so
  // enlarge this array when giving the source more annotations.
  int32_t kinds[8];
  int n = 0;
  for (Annotation *a = copy->firstAnnotation(); a; a = a->next())
    kinds[n++] = a->kind();
  ASSERT_EQ(n, 6);
  // Hint, list, second hint, no-strip, marker, branch hint: duplicates survive and the order is
  // kept. The kinds are compared as raw numbers, so renumbering the enum breaks this line.
  EXPECT_EQ(std::vector<int32_t>(kinds, kinds + n), (std::vector<int32_t>{1, 0, 1, 4, 5, 2}));
  auto *clonedHint = static_cast<UnrollHintAnnotation *>(copy->firstAnnotation());
  EXPECT_EQ(clonedHint->hint(), UnrollNever);
  auto *clonedList = static_cast<BindingAnnotation *>(copy->findAnnotation(AnnotationBindingList));
  EXPECT_EQ(clonedList->bindingKind(), BindingVarying);
  ASSERT_EQ(clonedList->count(), 2u);
  auto *first = static_cast<VaryingBinding *>(clonedList->entry(0));
  auto *second = static_cast<VaryingBinding *>(clonedList->entry(1));
  EXPECT_TRUE(first->isLowPrecision());
  EXPECT_EQ(first->flag(), 1);
  EXPECT_STREQ(second->name(), "b");
  EXPECT_EQ(second->index(), 1);
  // The source entry was marked dead, yet its clone starts out live, while name, index, flag and
  // precision carry over.
  EXPECT_FALSE(second->isDead());
  auto *noStrip = static_cast<NoStripAnnotation *>(copy->findAnnotation(AnnotationNoStrip));
  EXPECT_EQ(noStrip->position(), (SourceLocation{3, 14}));
  EXPECT_TRUE(copy->findAnnotation(AnnotationPhaseSplit)->isPhaseSplitMarker());
  EXPECT_EQ(static_cast<BranchHintAnnotation *>(copy->findAnnotation(AnnotationBranchHint))->hint(),
            BranchAlways);

  // Copying from itself duplicates each annotation once.
  copy->copyAnnotationsFrom(copy);
  n = 0;
  for (Annotation *a = copy->firstAnnotation(); a; a = a->next())
    ++n;
  // Six annotations plus six clones. The copy has to stop at the original last one, as following
  // its own additions would never end.
  EXPECT_EQ(n, 12);
  EXPECT_EQ(fatalCodeOf([&] { branch->setHint(BranchDefault); }), FatalInternal);
  // A marker accepts AnnotationPhaseSplit above but refuses AnnotationNoStrip, which has a class
  // of its own.
  EXPECT_EQ(fatalCodeOf([&] { MarkerAnnotation::create(copy, AnnotationNoStrip); }), FatalInternal);
}

TEST_F(AnnotationTest, UnlinkingHandsTheAnnotationToTheCaller) {
  Temp *owner = Temp::create(module.get(), ptr(fp32(4)), nullptr, none);
  UnrollHintAnnotation *first = UnrollHintAnnotation::create(owner);
  NoStripAnnotation *second = NoStripAnnotation::create(owner, none);
  // Unlinking gives up the list's ownership, so the unique_ptr becomes responsible for deleting
  // the annotation.
  std::unique_ptr<Annotation> taken(unlinkAnnotation(owner, first));
  EXPECT_EQ(owner->firstAnnotation(), second);
  EXPECT_EQ(second->next(), nullptr);
  // The annotation is still alive in `taken`, so this tests an annotation that is off the list,
  // not a dangling pointer.
  EXPECT_EQ(fatalCodeOf([&] { unlinkAnnotation(owner, first); }), FatalInternal);
}

TEST_F(AnnotationTest, ConstantArrayRowsCloneWithTheirComponents) {
  Temp *owner = Temp::create(module.get(), ptr(fp32(4)), nullptr, none);
  ConstantArrayAnnotation *rows = ConstantArrayAnnotation::create(owner);
  // Both values are exact in binary floating point, so the clone can be compared with plain
  // equality.
  ConstantValue reals[2] = {ConstantValue::fromDouble(FloatKindFloat, 0.5),
                            ConstantValue::fromDouble(FloatKindFloat, -2.0)};
  FixedInt integers[3];
  integers[0].setSigned(32, 7);
  integers[1].setSigned(32, 8);
  integers[2].setSigned(32, 9);
  FloatArrayEntry::create(reals, 2, rows);
  IntArrayEntry::create(integers, 3, rows);
  // Five components are refused. The array holds only two, so the count has to be rejected before
  // any component is read.
  EXPECT_EQ(fatalCodeOf([&] { FloatArrayEntry::create(reals, 5, rows); }), FatalInternal);

  Temp *copy = Temp::create(module.get(), ptr(fp32(4)), nullptr, none);
  // Clones a single annotation with its rows, without copying the rest of the owner's list. The
  // count of two also shows that the refused row was never added.
  auto *cloned = static_cast<ConstantArrayAnnotation *>(rows->cloneOnto(copy));
  ASSERT_EQ(cloned->count(), 2u);
  auto *realRow = static_cast<FloatArrayEntry *>(cloned->entry(0));
  auto *intRow = static_cast<IntArrayEntry *>(cloned->entry(1));
  EXPECT_EQ(realRow->count(), 2u);
  EXPECT_EQ(realRow->component(1).toDouble(), -2.0);
  EXPECT_EQ(intRow->count(), 3u);
  EXPECT_EQ(intRow->component(2).value(), 9u);
}

TEST_F(AnnotationTest, EachEntryStandsForOneLeafOfItsOwnersType) {
  const char *names[] = {"p", "q"};
  const Type *members[] = {fp32(4), fp32(2)};
  const StructType *s = getStructType(2, members, names);
  Argument *arg = Argument::create(function, ptr(s), "IN", ArgumentIn, none);
  BindingAnnotation *list = BindingAnnotation::create(arg, BindingVarying);
  auto *first = VaryingBinding::create(list, 7, 0, 0, none, false, false, "IN.p", none);
  auto *second = VaryingBinding::create(list, 7, 1, 0, none, false, false, "IN.q", none);
  // Creating more entries than the type has leaves succeeds. Only asking for the leaf type fails,
  // since the struct has just p and q.
  auto *third = VaryingBinding::create(list, 7, 2, 0, none, false, false, "extra", none);
  EXPECT_EQ(first->leafType(), fp32(4));
  EXPECT_EQ(second->leafType(), fp32(2));
  EXPECT_EQ(fatalCodeOf([&] { third->leafType(); }), FatalInternal);

  Temp *grid = Temp::create(module.get(), ptr(getArrayType(2, s)), nullptr, none);
  BindingAnnotation *gridList = BindingAnnotation::create(grid, BindingAttribute);
  AttributeBinding *last = nullptr;
  // Two elements of a two-member struct flatten to p, q, p, q, so the fourth entry lands on the
  // second q, which is fp32(2).
  for (int i = 0; i < 4; ++i)
    last = AttributeBinding::create(gridList, 15, i, 0, none, "g", none);
  EXPECT_EQ(last->leafType(), fp32(2));
  EXPECT_TRUE(last->isAttribute());
}

} // namespace
