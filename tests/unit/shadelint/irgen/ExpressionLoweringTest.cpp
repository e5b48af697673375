/*
 * Checks how shader expressions become IR: access paths and leaf cursors over storage, subscripts,
 * members, lengths and aggregate copies, instrumentation probes, and the bindings a profile may
 * read. The first fixture makes slots by hand in a pushed function and drives the path objects
 * directly. The later ones compile source text, then compare instructions, operands or messages
 * with exact expectations. Types and IR values are compared by pointer throughout, so the tests
 * also rely on equal types being one object.
 */
#include "IrGenFixture.h"
#include "TestSupport.h"

#include "ast/ExprNode.h"
#include "ir/AddressUtils.h"
#include "ir/BasicBlock.h"
#include "ir/Constant.h"
#include "ir/IRBuilder.h"
#include "ir/Instruction.h"

#include <stdexcept>

namespace shadelint::irgentest {
namespace {

using testutil::fatalCodeOf;

// The value as the instruction class it must be; the test fails (through
// the exception) otherwise.
template <typename T> T *cast(Value *value) {
  // Throwing lets callers use the result within the same expression, as in
  // cast<LoadInstruction>(x)->pointer(), where a merely recorded failure would go on to
  // dereference null.
  T *result = dynCast<T>(value);
  if (!result)
    throw std::runtime_error("value of another class");
  return result;
}

// The start value of -1 equals none of the indices expected in these tests, so a value that is no
// constant index also fails the comparison made with the result.
int64_t constantOf(const Value *value) {
  int64_t result = -1;
  EXPECT_TRUE(constantIndexValue(value, &result));
  return result;
}

// Paths and cursors on storage made by hand, in the body block of a driver
// that has just generated an empty entry.
class AccessPathTest : public IrGenFixture {
protected:
  // The push comes last because it needs the module that generate has made; it gives
  // currentBlock() a block to append to. A fatal assertion here keeps GoogleTest from running the
  // test body.
  void SetUp() override {
    IrGenFixture::SetUp();
    ASSERT_NE(generate("void main() {}"), nullptr);
    driver_->pushFunction(module_->entryFunction(), {});
  }

  // Asked of the driver on each call, so the answer follows whatever function is pushed at that
  // moment.
  BasicBlock *block() { return driver_->currentBlock(); }
  // The instruction's own type is the pointer to the given type, so the returned value is the
  // address of the storage and can serve directly as the base of a path.
  Value *slot(const Type *type) {
    return IRBuilder::atEnd(block()).insta(getPointerType(type, AddressSpaceLocal), {});
  }
  // A scalar is a vector of one component in this IR, so an index is a splat of width 1.
  Value *int32(uint32_t value) {
    return getSplatConstantFromInt(module_.get(), getVectorType(ElementInt32, 1), int32_t(value));
  }
  // struct { float3 a; float2 b[2]; }
  const Type *mixedStruct() {
    // Tests call this repeatedly and compare the results by pointer, so equal member types and
    // names must lead to the same struct type. The names are interned in the module first.
    const Type *members[] = {getVectorType(ElementFp32, 3),
                             getArrayType(2, getVectorType(ElementFp32, 2))};
    const char *names[] = {module_->intern("a"), module_->intern("b")};
    return getStructType(2, members, names);
  }

  // Each leaf of the path as its type and constant indices.
  std::vector<std::pair<const Type *, std::vector<int64_t>>> leaves(const AccessPathRef &path,
                                                                    size_t skip = 0) {
    // Every index from skip onwards must be a constant, because constantOf fails the test on
    // anything else. A path with a dynamic index passes a skip that reaches beyond it.
    std::vector<std::pair<const Type *, std::vector<int64_t>>> result;
    for (LeafCursor cursor(path, *driver_); !cursor.done(); cursor.advance()) {
      std::vector<int64_t> indices;
      for (size_t i = skip; i < cursor.path().indices().size(); ++i)
        indices.push_back(constantOf(cursor.path().indices()[i]));
      result.emplace_back(cursor.leafType(), indices);
    }
    return result;
  }
};

TEST_F(AccessPathTest, CursorVisitsLeavesDepthFirst) {
  AccessPathRef path = makeAccessPath(slot(mixedStruct()), {});
  const Type *float3 = getVectorType(ElementFp32, 3);
  const Type *float2 = getVectorType(ElementFp32, 2);
  using Leaves = std::vector<std::pair<const Type *, std::vector<int64_t>>>;
  // The leading 0 steps through the slot's pointer, the second index picks the member and the
  // third the element of b, so {0, 1, 1} is b[1]. The walk stops at a vector and does not split it
  // into components, which leaves a with two indices.
  EXPECT_EQ(leaves(path), (Leaves{{float3, {0, 0}}, {float2, {0, 1, 0}}, {float2, {0, 1, 1}}}));
  // The walk works on a copy: the path keeps no index.
  EXPECT_TRUE(path->indices().empty());

  // A cursor below a dynamic element never steps the element's own index.
  AccessPathRef element = makeAccessPath(slot(getArrayType(3, mixedStruct())), {});
  // The load serves only as an index that is not a constant; its pointer operand is filled in
  // afterwards.
  auto *counter = IRBuilder::atEnd(block()).load(getVectorType(ElementInt32, 1), nullptr, {});
  counter->setOperandValue(0, slot(getVectorType(ElementInt32, 1)));
  element->pushIndex(int32(0));
  element->pushIndex(counter);
  size_t count = 0;
  for (LeafCursor cursor(element, *driver_); !cursor.done(); cursor.advance(), ++count)
    EXPECT_EQ(cursor.path().indices()[1], counter);
  EXPECT_EQ(count, 3u);
  // Skipping two indices drops the pointer's 0 and the counter. What remains is relative to the
  // struct: {0} for a, {1, 0} and {1, 1} for the elements of b.
  EXPECT_EQ(leaves(element, 2), (Leaves{{float3, {0}}, {float2, {1, 0}}, {float2, {1, 1}}}));
}

TEST_F(AccessPathTest, APathAtALeafIsDoneAfterOneAdvance) {
  Value *vector = slot(getVectorType(ElementFp32, 4));
  // The float4 slot is itself a single leaf, so the cursor starts on it and has nowhere further to
  // go.
  LeafCursor cursor(makeAccessPath(vector, {}), *driver_);
  ASSERT_FALSE(cursor.done());
  // One index (the pointer's own 0) needs no address computation.
  auto *load = cast<LoadInstruction>(cursor.load());
  EXPECT_EQ(load->pointer(), vector);
  EXPECT_EQ(load->type(), getVectorType(ElementFp32, 4));
  cursor.advance();
  EXPECT_TRUE(cursor.done());

  AccessPathRef member = makeAccessPath(slot(mixedStruct()), {});
  member->pushIndex(int32(0));
  member->pushIndex(int32(0));
  // The path stands on a, and b follows it in the same struct. The advance must not move on to
  // that sibling, because a cursor covers only what lies at or below the path it was given.
  LeafCursor leaf(member, *driver_);
  leaf.advance();
  EXPECT_TRUE(leaf.done());
}

TEST_F(AccessPathTest, LoadsAndStoresGoThroughANewAddressEachTime) {
  Value *base = slot(mixedStruct());
  AccessPathRef path = makeAccessPath(base, {});
  LeafCursor cursor(path, *driver_);
  // One step moves from a to b[0], whose indices are {0, 1, 0}. With the base in front, that makes
  // the four address operands checked below.
  cursor.advance();
  Value *loaded = cursor.load();
  cursor.store(loaded);
  auto *load = cast<LoadInstruction>(loaded);
  // The cursor emits the address first and the store after it, so the store is the last
  // instruction of the block.
  auto *store = cast<StoreInstruction>(block()->lastInstruction());
  EXPECT_EQ(store->storedValue(), load);
  ASSERT_TRUE(load->pointer()->isGetElemPtr());
  ASSERT_TRUE(store->pointer()->isGetElemPtr());
  EXPECT_NE(load->pointer(), store->pointer());
  auto *address = cast<GetElemPtrInstruction>(load->pointer());
  EXPECT_EQ(address->type(), getPointerType(getVectorType(ElementFp32, 2), AddressSpaceLocal));
  ASSERT_EQ(address->operandCount(), 4u);
  EXPECT_EQ(address->operand(0), base);
  EXPECT_EQ(constantOf(address->operand(1)), 0);
  EXPECT_EQ(constantOf(address->operand(2)), 1);
  EXPECT_EQ(constantOf(address->operand(3)), 0);
}

TEST_F(AccessPathTest, TypesAlongThePath) {
  Value *base = slot(getArrayType(3, mixedStruct()));
  AccessPathRef path = makeAccessPath(base, {});
  // Without an index the path still stands at the pointer itself, so the reached type and the
  // address type are both the type of the base.
  EXPECT_EQ(path->reachedType(), base->type());
  EXPECT_EQ(path->addressType(), base->type());
  // Index 0 goes from the pointer to the array, 2 from the array to one struct, and 1 from the
  // struct to its member b. typeAt(n) is the type after the first n of these steps, and the
  // address type is a pointer to the last one.
  path->pushIndex(int32(0));
  path->pushIndex(int32(2));
  path->pushIndex(int32(1));
  EXPECT_EQ(path->typeAt(0), base->type());
  EXPECT_EQ(path->typeAt(1), getArrayType(3, mixedStruct()));
  EXPECT_EQ(path->typeAt(2), mixedStruct());
  EXPECT_EQ(path->reachedType(), getArrayType(2, getVectorType(ElementFp32, 2)));
  EXPECT_EQ(path->addressType(),
            getPointerType(getArrayType(2, getVectorType(ElementFp32, 2)), AddressSpaceLocal));

  AccessPathRef copy = path->clone();
  // The clone has an index list of its own: shortening it must leave the three indices of the
  // original in place.
  copy->popIndex();
  EXPECT_EQ(copy->reachedType(), mixedStruct());
  EXPECT_EQ(path->indices().size(), 3u);
  copy->popIndex();
  copy->popIndex();
  // Three indices were copied and one was popped above, so the path is already empty here. Popping
  // an empty path has no effect and leaves it at its base.
  copy->popIndex();
  EXPECT_EQ(copy->reachedType(), base->type());

  // Below two indices the base itself is the address.
  copy->pushIndex(int32(0));
  EXPECT_EQ(copy->materialize(block()), base);
  // With three indices a real address instruction is needed, and each call to materialize makes
  // another one. Callers that want to share an address have to keep the value.
  Value *first = path->materialize(block());
  EXPECT_NE(first, path->materialize(block()));
  EXPECT_EQ(first->type(), path->addressType());
}

TEST_F(AccessPathTest, BrokenAssumptionsAreInternalErrors) {
  Value *vector = slot(getVectorType(ElementFp32, 4));
  Value *real = getSplatConstantFromDouble(module_.get(), getVectorType(ElementFp32, 1), 1.0);
  // A path needs a base from the start; a null one is refused at creation instead of at the first
  // use.
  EXPECT_EQ(fatalCodeOf([] { makeAccessPath(nullptr, {}); }), FatalInternal);
  // The index is a float constant, and a path accepts integers only.
  EXPECT_EQ(fatalCodeOf([&] { makeAccessPath(vector, {})->pushIndex(real); }), FatalInternal);
  EXPECT_EQ(fatalCodeOf([&] {
              // The first index goes through the pointer to the float4, where storage paths end.
              // Single components are selected with SHUF or EXTRCOEFF, as the subscript tests
              // below show.
              AccessPathRef path = makeAccessPath(vector, {});
              path->pushIndex(int32(0));
              path->pushIndex(int32(0)); // below a vector
            }),
            FatalInternal);
  // A struct member is selected by a constant only.
  EXPECT_EQ(fatalCodeOf([&] {
              // Members differ in type, so with an index known only at run time the type reached
              // by the path could not be told.
              auto *counter =
                  IRBuilder::atEnd(block()).load(getVectorType(ElementInt32, 1), nullptr, {});
              AccessPathRef path = makeAccessPath(slot(mixedStruct()), {});
              path->pushIndex(int32(0));
              path->pushIndex(counter);
            }),
            FatalInternal);
  // A cursor walks storage, never a value.
  auto *value = IRBuilder::atEnd(block()).load(getVectorType(ElementFp32, 4), nullptr, {});
  // The load's type is float4 and not a pointer, so the cursor would have no address to load from
  // or store to.
  EXPECT_EQ(fatalCodeOf([&] { LeafCursor(makeAccessPath(value, {}), *driver_); }), FatalInternal);
}

TEST_F(AccessPathTest, ZeroConstantsTakeTheVectorsElement) {
  // The rows mix floating, integer and bool elements with one to four components. The zero must
  // have exactly the requested type, so a scalar zero handed out for a vector would fail.
  for (auto [element, count] : {std::pair{ElementFp32, 3u},
                                {ElementFp16, 1u},
                                {ElementFx10, 4u},
                                {ElementInt32, 2u},
                                {ElementUint16, 1u},
                                {ElementBool, 4u}}) {
    const Type *type = getVectorType(element, count);
    auto *zero = dynCast<Constant>(driver_->zeroConstant(type));
    ASSERT_NE(zero, nullptr) << elementTypeName(element);
    EXPECT_EQ(zero->type(), type) << elementTypeName(element);
    EXPECT_TRUE(zero->allComponentsAre(SpecialZero)) << elementTypeName(element);
  }
  // A struct has no single element type to build a zero from, so callers must not ask for one.
  EXPECT_EQ(fatalCodeOf([&] { driver_->zeroConstant(mixedStruct()); }), FatalInternal);
}

TEST_F(AccessPathTest, TemporariesAreLocalSlotsInTheCurrentBlock) {
  TypeContext &types = ast_->types();
  // A matrix is stored as an array of its rows: half2x3 becomes two vectors of three half
  // components, tagged with the row-major layout. The tag is part of the type and so takes part in
  // the comparison.
  AccessPathRef temporary = driver_->createTemporary(types.getMatrix(ScalarHalf, 2, 3), {});
  ASSERT_TRUE(temporary);
  EXPECT_EQ(temporary->base(), block()->lastInstruction());
  EXPECT_TRUE(temporary->base()->isInsta());
  EXPECT_EQ(temporary->base()->type(),
            getPointerType(getArrayType(2, getVectorType(ElementFp16, 3), ArrayLayoutRowMajor),
                           AddressSpaceLocal));
  EXPECT_TRUE(temporary->indices().empty());

  // A type that cannot be lowered has been reported; no slot is made.
  uint32_t count = block()->instructionCount();
  // Failure shows as an empty path and not as a fatal error, so a caller has to test the result
  // before using it. The count taken above proves that no INSTA was left in the block.
  EXPECT_FALSE(driver_->createTemporary(
      types.getArray(types.getVector(ScalarFloat, 4), false, false, 0), {}));
  EXPECT_EQ(block()->instructionCount(), count);
  EXPECT_EQ(engine_->errorCount(), 1u);
}

TEST_F(AccessPathTest, AFieldInsideAMemberFunctionIsReachedThroughThis) {
  // A method between the fields: only fields count for the member number.
  ASSERT_NE(generate("struct S { float4 a; float4 first() { return a; } float2 b; };"
                     "void main() {}"),
            nullptr);
  // The source is compiled only to get the declarations of S and b; the function that refers to
  // them is built by hand further down.
  StructDecl *decl = nullptr;
  for (DeclNode *node = ast_->translationUnit()->context().firstDecl(true); node;
       node = node->nextDecl(true))
    if (nodeIs<StructDecl>(node) && std::strcmp(node->nameText(), "S") == 0)
      decl = nodeAs<StructDecl>(node);
  ASSERT_NE(decl, nullptr);
  FieldDecl *b = nullptr;
  for (DeclNode *node = decl->context().firstDecl(true); node; node = node->nextDecl(true))
    if (std::strcmp(node->nameText(), "b") == 0)
      b = nodeAs<FieldDecl>(node);
  ASSERT_NE(b, nullptr);

  // This mirrors S with its fields alone. In the source b is the third declaration, but here it is
  // the second member, so its index has to be 1.
  const Type *members[] = {getVectorType(ElementFp32, 4), getVectorType(ElementFp32, 2)};
  const char *names[] = {module_->intern("a"), module_->intern("b")};
  const Type *self = getPointerType(getStructType(2, members, names), AddressSpaceLocal);
  Function *method =
      Function::create(module_.get(), "method", FunctionCalled, createDiagnosticOverrides(), {});
  // An ordinary pointer argument is created ahead of the this argument, so a lowering that simply
  // took the first argument would pick the wrong base.
  Argument *other =
      Argument::create(method, getPointerType(members[0], AddressSpaceLocal), "k", ArgumentIn, {});
  Argument *thisArgument = Argument::createThis(method, self, {});
  driver_->pushFunction(method, {});
  uint32_t count = driver_->currentBlock()->instructionCount();
  // Starts as true so that the check below proves that the lowering itself wrote false.
  bool sideEffects = true;
  AccessPathRef path =
      driver_->lowerExpression(createDeclRefExpr(*ast_, b, {}), nullptr, sideEffects);
  ASSERT_TRUE(path);
  EXPECT_FALSE(sideEffects);
  EXPECT_EQ(path->base(), thisArgument);
  EXPECT_NE(path->base(), other);
  ASSERT_EQ(path->indices().size(), 2u);
  // Index 0 goes through the this pointer to the struct, and index 1 selects b.
  EXPECT_EQ(constantOf(path->indices()[0]), 0);
  EXPECT_EQ(constantOf(path->indices()[1]), 1);
  EXPECT_EQ(path->reachedType(), members[1]);
  // A name is a location: nothing is loaded.
  EXPECT_EQ(driver_->currentBlock()->instructionCount(), count);
  // Balances the push of the hand-made method above.
  driver_->popFunction();
}

// --- Lowering through static initialisers -----------------------------------

// Static initialisers are lowered into the entry's first block before its
// body, which is what these tests read.
class ExpressionLoweringTest : public IrGenFixture {
protected:
  // The entry block itself holds none of the initialisers; they stand in its first successor. A
  // test must have compiled a module before it calls this or the helpers built on it.
  std::vector<Instruction *> body() const {
    std::vector<Instruction *> result;
    BasicBlock *first = module_->entryFunction()->entryBlock()->successor(0);
    // The body's own return is not what these tests look at.
    for (Instruction *instruction : first->instructions())
      if (!instruction->isTerminator())
        result.push_back(instruction);
    return result;
  }
  // Gives the opcode names in block order with one space between them, so that a test can pin the
  // whole sequence and notice an instruction too many as well as one missing.
  std::string opcodes() const {
    std::string text;
    for (Instruction *instruction : body())
      text += std::string(text.empty() ? "" : " ") + opcodeName(instruction->opcode());
    return text;
  }
  // Matches keep their block order, which lets tests address them by position.
  template <typename T> std::vector<T *> all() const {
    std::vector<T *> result;
    for (Instruction *instruction : body())
      if (auto *match = dynCast<T>(instruction))
        result.push_back(match);
    return result;
  }
  // An unknown name is recorded as a failure and gives null, so the test goes on running.
  Temp *temp(const char *name) const {
    for (Temp *temp : module_->temps())
      if (std::strcmp(temp->name(), name) == 0)
        return temp;
    ADD_FAILURE() << name;
    return nullptr;
  }
  // Column-major storage is an extension the checker refuses in source (the
  // compile path's pragma turns it on): the named static's matrix type is
  // switched after the analysis.
  Module *generateColumnMajor(const std::string &text, const char *name) {
    // Analysis and lowering run as separate steps here, because the type has to be changed after
    // the first and before the second.
    analyse(text);
    EXPECT_TRUE(messages().empty()) << testing::PrintToString(messages());
    for (DeclNode *node = ast_->translationUnit()->context().firstDecl(true); node;
         node = node->nextDecl(true)) {
      if (std::strcmp(node->nameText(), name) != 0 || node->kind() != DeclVar)
        continue;
      const auto *matrix = nodeCast<AstMatrixType>(node->type()->stripTypedefs());
      // Scalar kind, rows and columns stay as they were; the storage order is the only difference.
      // The declaration must therefore have a matrix type, possibly behind typedefs.
      node->setType(ast_->types().getMatrix(matrix->scalarKind(), matrix->rows(), matrix->columns(),
                                            MatrixColumnMajor));
    }
    return runDriver();
  }
  // The last store into the named static.
  StoreInstruction *storeInto(const char *name) const {
    // Stores are matched by the base of their pointer, so writing a single leaf of the static
    // through a GETELEMPTR counts too. The result is null if nothing is stored into it.
    StoreInstruction *found = nullptr;
    for (StoreInstruction *store : all<StoreInstruction>())
      if (getPointerBase(store->pointer()) == temp(name))
        found = store;
    return found;
  }
};

TEST_F(ExpressionLoweringTest, ConstantVectorSubscriptSelectsWithAShuffle) {
  ASSERT_NE(generate("static float4 v; static float x = v[2]; void main() {}"), nullptr);
  // The first INSTA ST puts the literal 2 into a slot that is not read again. Then v is loaded,
  // the second INSTA makes the component's temporary, and the final LD ST copies that temporary
  // into x.
  EXPECT_EQ(opcodes(), "INSTA ST LD INSTA SHUF ST LD ST");
  auto shuffles = all<ShuffleInstruction>();
  ASSERT_EQ(shuffles.size(), 1u);
  ShuffleInstruction *shuffle = shuffles[0];
  EXPECT_EQ(shuffle->type(), getVectorType(ElementFp32, 1));
  ASSERT_EQ(shuffle->operandCount(), 1u);
  EXPECT_EQ(cast<LoadInstruction>(shuffle->operand(0))->pointer(), temp("v"));
  // A selection is a pair of operand number and component number: component 2 of operand 0.
  EXPECT_EQ(shuffle->selection(0), (ShuffleSelection{0, 2}));
  // The component's temporary is what the initialiser copies.
  StoreInstruction *store = storeInto("x");
  ASSERT_NE(store, nullptr);
  EXPECT_TRUE(store->storedValue()->isLoad());
}

TEST_F(ExpressionLoweringTest, DynamicVectorSubscriptExtractsTheComponent) {
  ASSERT_NE(generate("static float4 v; static int i; static float x = v[i]; void main() {}"),
            nullptr);
  // A shuffle's selection is fixed in the instruction, so an index known only at run time goes to
  // EXTRCOEFF as an operand instead.
  EXPECT_EQ(opcodes(), "LD INSTA LD EXTRCOEFF ST LD ST");
  auto extracts = all<ExtractCoeffInstruction>();
  ASSERT_EQ(extracts.size(), 1u);
  EXPECT_EQ(cast<LoadInstruction>(extracts[0]->operand(0))->pointer(), temp("v"));
  EXPECT_EQ(cast<LoadInstruction>(extracts[0]->operand(1))->pointer(), temp("i"));
  EXPECT_TRUE(all<ShuffleInstruction>().empty());
}

TEST_F(ExpressionLoweringTest, ArrayAndMemberPathsLoadOnlyTheLeafRead) {
  ASSERT_NE(generate("struct S { float3 a; float2 b[2]; };"
                     "static S arr[3]; static int i; static int j;"
                     "static float2 x = arr[i].b[j]; void main() {}"),
            nullptr);
  // The two indices, then the leaf itself.
  EXPECT_EQ(opcodes(), "LD LD GETELEMPTR LD ST");
  auto *address = cast<GetElemPtrInstruction>(all<GetElemPtrInstruction>().at(0));
  // The five operands are the base, the pointer's own 0, i, the 1 for member b, and j. The whole
  // chain becomes one address, so neither the array nor the struct is loaded.
  ASSERT_EQ(address->operandCount(), 5u);
  EXPECT_EQ(address->operand(0), temp("arr"));
  EXPECT_EQ(constantOf(address->operand(1)), 0);
  EXPECT_EQ(cast<LoadInstruction>(address->operand(2))->pointer(), temp("i"));
  EXPECT_EQ(constantOf(address->operand(3)), 1);
  EXPECT_EQ(cast<LoadInstruction>(address->operand(4))->pointer(), temp("j"));
  EXPECT_EQ(address->type(), getPointerType(getVectorType(ElementFp32, 2), AddressSpaceLocal));
}

TEST_F(ExpressionLoweringTest, AggregatesCopyLeafByLeafInDeclarationOrder) {
  // S has the leaves a, b[0] and b[1], and each takes an address and a load on the source side,
  // then an address and a store on the target side: 3 * 4 = 12 instructions. The vector copy adds
  // only LD ST, because a static that is itself a leaf is its own address.
  ASSERT_NE(generate("struct S { float3 a; float2 b[2]; };"
                     "static S one; static S two = one; static float4 v; static float4 w = v;"
                     "float4 u = 1; void main() {}"),
            nullptr);
  // Three leaves of the struct, then the vector; the uniform's default is
  // never lowered.
  EXPECT_EQ(opcodes(), "GETELEMPTR LD GETELEMPTR ST GETELEMPTR LD GETELEMPTR ST "
                       "GETELEMPTR LD GETELEMPTR ST LD ST");
  EXPECT_EQ(storeInto("w")->pointer(), temp("w"));
  EXPECT_EQ(cast<LoadInstruction>(storeInto("w")->storedValue())->pointer(), temp("v"));
}

TEST_F(ExpressionLoweringTest, LengthCountsComponentsElementsOrStoredVectors) {
  // For a matrix the length depends on the storage order: float2x3 is held as two rows by default,
  // giving 2, but as three columns when column-major, giving 3.
  const struct {
    const char *declaration;
    bool columnMajor;
    uint32_t length;
  } cases[] = {
      {"static float3 o;", false, 3},
      {"static float o[5];", false, 5},
      {"static float2x3 o;", false, 2},
      {"static float2x3 o;", true, 3},
  };
  for (const auto &c : cases) {
    std::string text =
        std::string(c.declaration) + " static unsigned int n = o.length; void main() {}";
    if (c.columnMajor)
      ASSERT_NE(generateColumnMajor(text, "o"), nullptr) << c.declaration;
    else
      ASSERT_NE(generate(text), nullptr) << c.declaration;
    auto stores = all<StoreInstruction>();
    ASSERT_FALSE(stores.empty()) << c.declaration;
    // The first store puts the constant into a temporary. The second one, into n, stores a loaded
    // value and would not show the number.
    auto *count = dynCast<IntConstant>(stores[0]->storedValue());
    ASSERT_NE(count, nullptr) << c.declaration;
    EXPECT_EQ(count->type(), getVectorType(ElementUint32, 1));
    EXPECT_EQ(count->component(0)->value(), c.length) << c.declaration;
    // The object itself is never read.
    EXPECT_EQ(opcodes(), "INSTA ST LD ST") << c.declaration;
  }
}

TEST_F(ExpressionLoweringTest, ColumnMajorRowGathersOneComponentOfEachColumn) {
  // Stored by column, float3x4 is four vectors of three components, so row i is not contiguous: it
  // has one component in each column. The result is put together in a temporary, which the last LD
  // ST copies into r.
  ASSERT_NE(generateColumnMajor(
                "static float3x4 m; static int i; static float4 r = m[i]; void main() {}", "m"),
            nullptr);
  EXPECT_EQ(opcodes(), "LD INSTA GETELEMPTR LD GETELEMPTR LD GETELEMPTR LD GETELEMPTR LD "
                       "EXTRCOEFF EXTRCOEFF EXTRCOEFF EXTRCOEFF SHUF ST LD ST");
  auto extracts = all<ExtractCoeffInstruction>();
  ASSERT_EQ(extracts.size(), 4u);
  // The index is loaded once and all four extractions share the value, so the index expression is
  // not evaluated again for each column.
  Value *row = extracts[0]->operand(1);
  EXPECT_EQ(cast<LoadInstruction>(row)->pointer(), temp("i"));
  auto *shuffle = all<ShuffleInstruction>().at(0);
  EXPECT_EQ(shuffle->type(), getVectorType(ElementFp32, 4));
  ASSERT_EQ(shuffle->operandCount(), 4u);
  for (uint32_t j = 0; j < 4; ++j) {
    EXPECT_EQ(extracts[j]->operand(1), row);
    EXPECT_EQ(extracts[j]->type(), getVectorType(ElementFp32, 1));
    auto *column =
        cast<GetElemPtrInstruction>(cast<LoadInstruction>(extracts[j]->operand(0))->pointer());
    EXPECT_EQ(column->type(), getPointerType(getVectorType(ElementFp32, 3), AddressSpaceLocal));
    // Operand 0 is the matrix and operand 1 the pointer's own 0, so operand 2 is the column
    // number.
    EXPECT_EQ(constantOf(column->operand(2)), j);
    EXPECT_EQ(shuffle->operand(j), extracts[j]);
    // Each extracted value has a single component, so result component j takes component 0 of
    // operand j.
    EXPECT_EQ(shuffle->selection(j), (ShuffleSelection{j, 0}));
  }
}

TEST_F(ExpressionLoweringTest, RowMajorRowIsAPathIntoTheMatrix) {
  ASSERT_NE(generate("static float3x4 m; static int i; static float4 r = m[i]; void main() {}"),
            nullptr);
  // With rows stored as vectors, m[i] is just another index on the path: load i, form one address,
  // load the row and store it. No temporary is needed, unlike in the column-major case.
  EXPECT_EQ(opcodes(), "LD GETELEMPTR LD ST");
}

// --- Instrumentation ---------------------------------------------------------

class ProbeTest : public ExpressionLoweringTest {
protected:
  Module *instrumented(const std::string &text) {
    // Earlier messages are dropped so that the check after the analysis sees only those of this
    // text.
    clearMessages();
    analyse(text);
    EXPECT_TRUE(messages().empty()) << testing::PrintToString(messages());
    driver_ = CompileDriver::create(*engine_, 1, *sm_, *ast_, true, nullptr, *fragmentProfile(), 0,
                                    "main", {});
    // Both driver_ and module_ now belong to this compilation, so body() and temp() read the new
    // module. Instructions taken from the previous one must not be used any more.
    module_ = driver_->run();
    return module_.get();
  }
  // Looks up the declaration in the syntax tree, where temp() looks up the storage in the IR.
  // Tests use it for source locations and initialisers.
  VarDecl *global(const char *name) {
    for (DeclNode *node = ast_->translationUnit()->context().firstDecl(true); node;
         node = node->nextDecl(true))
      if (std::strcmp(node->nameText(), name) == 0 && node->kind() == DeclVar)
        return nodeCast<VarDecl>(node);
    ADD_FAILURE() << name;
    return nullptr;
  }
};

TEST_F(ProbeTest, AnIndexIsProbedAsACondition) {
  ASSERT_NE(instrumented("static float4 v; static int i; static float x = v[i]; void main() {}"),
            nullptr);
  std::vector<InstrumentInstruction *> conditions;
  // Probes of other kinds may stand in the same block, so only the condition probes are counted.
  for (InstrumentInstruction *probe : all<InstrumentInstruction>())
    if (probe->instrumentKind() == InstrumentCondition)
      conditions.push_back(probe);
  ASSERT_EQ(conditions.size(), 1u);
  // The probe's operand is the address of i and not the value loaded from it.
  EXPECT_EQ(conditions[0]->operand(0), temp("i"));
  // At the index expression itself.
  EXPECT_EQ(conditions[0]->position(),
            nodeCast<SubscriptExpr>(global("x")->initializer())->index()->location());
  // Without instrumentation nothing is probed.
  ASSERT_NE(generate("static float4 v; static int i; static float x = v[i]; void main() {}"),
            nullptr);
  EXPECT_TRUE(all<InstrumentInstruction>().empty());
}

TEST_F(ProbeTest, WritesAndCallSitesAreMarkedWhereTheSourceIs) {
  // The default of the uniform u is not lowered, so its call to abs leaves no instructions behind.
  // It is there to supply a call expression with a location.
  ASSERT_NE(instrumented("struct S { float4 a; float2 b; }; static S s; float4 u = abs(1.0);"
                         "void main() {}"),
            nullptr);
  // The pushed body block starts out empty, so the list of shapes below holds exactly what the
  // three marks emit.
  driver_->pushFunction(module_->entryFunction(), {});
  BasicBlock *block = driver_->currentBlock();
  VarDecl *decl = global("s");
  AccessPathRef whole = makeAccessPath(temp("s"), {});
  AccessPathRef member = makeAccessPath(temp("s"), {});
  member->pushIndex(getSplatConstantFromInt(module_.get(), getVectorType(ElementInt32, 1), 0));
  member->pushIndex(getSplatConstantFromInt(module_.get(), getVectorType(ElementInt32, 1), 1));

  // The whole static is its own address and is probed directly. The member path {0, 1} has to be
  // turned into an address first, which accounts for the one GETELEMPTR, and the call probe takes
  // no address at all.
  driver_->markWriteAt(*whole, *decl, block);
  driver_->markWrite(*member, *global("u")->initializer(), block);
  driver_->markCallSite(*nodeCast<CallExpr>(global("u")->initializer()));
  std::vector<std::string> shapes;
  for (Instruction *instruction : block->instructions())
    shapes.push_back(opcodeName(instruction->opcode()));
  EXPECT_EQ(shapes, (std::vector<std::string>{"INSTRM", "GETELEMPTR", "INSTRM", "INSTRM"}));
  auto *first = cast<InstrumentInstruction>(block->firstInstruction());
  EXPECT_EQ(first->instrumentKind(), InstrumentValue);
  EXPECT_EQ(first->operand(0), temp("s"));
  EXPECT_EQ(first->position(), decl->location());
  // Steps over the GETELEMPTR that stands between the first two probes.
  auto *second = cast<InstrumentInstruction>(first->next()->next());
  EXPECT_EQ(second->instrumentKind(), InstrumentValue);
  EXPECT_EQ(second->operand(0), first->next());
  auto *call = cast<InstrumentInstruction>(second->next());
  EXPECT_EQ(call->instrumentKind(), InstrumentCall);
  EXPECT_EQ(call->operandCount(), 0u);
  // The initializer and the call are one location: one id.
  EXPECT_EQ(call->probeId(), second->probeId());
  EXPECT_NE(first->probeId(), second->probeId());

  // A value has no address to probe.
  auto *loaded = IRBuilder::atEnd(block).load(getVectorType(ElementFp32, 4), nullptr, {});
  EXPECT_EQ(fatalCodeOf([&] { driver_->markWriteAt(*makeAccessPath(loaded, {}), *decl, block); }),
            FatalInternal);
  driver_->popFunction();
}

// --- Binding visibility ------------------------------------------------------

class BindingVisibilityTest : public IrGenFixture {
protected:
  // A global bound as given, read by a static initialiser.
  std::vector<std::string> read(const char *binding, const ProfileDescriptor *profile) {
    // The read stands on the second line of the text, where g is at column 19 of "static float4 s
    // = g;". That is the column the expected messages carry, whatever the length of the binding.
    std::string text =
        std::string("float4 g : ") + binding + ";\nstatic float4 s = g;\nvoid main() {}";
    // A test calls this several times, so messages of the previous round have to go first.
    clearMessages();
    analyse(text);
    EXPECT_TRUE(messages().empty()) << testing::PrintToString(messages());
    // The returned module is ignored because only the messages matter here.
    runDriver("main", profile);
    return lines();
  }
  // Number, column and text of each message.
  std::vector<std::string> lines() const {
    std::vector<std::string> result;
    for (const auto &message : messages())
      result.push_back(std::to_string(message.number) + " " + std::to_string(message.column) + " " +
                       message.text);
    return result;
  }
};

TEST_F(BindingVisibilityTest, VaryingsTheProfileCannotSeeAreRefused) {
  EXPECT_EQ(read("POSITION0", fragmentProfile()),
            std::vector<std::string>{
                "6420 19 'g' may not be accessed because it has binding 'POSITION0', which "
                "is not visible in profile 'orv_fp_hxt4'"});
  EXPECT_EQ(read("POSITION0", vertexProfile()), std::vector<std::string>{});
  EXPECT_EQ(read("WPOS0", vertexProfile()),
            std::vector<std::string>{
                "6420 19 'g' may not be accessed because it has binding 'WPOS0', which is "
                "not visible in profile 'orv_vp_hxt4'"});
  EXPECT_EQ(read("WPOS0", fragmentProfile()), std::vector<std::string>{});
  // A semantic of the user's own names no row: never refused.
  EXPECT_EQ(read("MYPOSITION", fragmentProfile()), std::vector<std::string>{});
  EXPECT_EQ(read("MYPOSITION", vertexProfile()), std::vector<std::string>{});
}

TEST_F(BindingVisibilityTest, AStructFieldIsCheckedAtItsName) {
  // Both fields are read, but only p has a binding that the fragment profile cannot see. In
  // "static float4 b = g.p;" g is at column 19 and p at column 21, so the message points to the
  // field and not to the variable.
  analyse("struct V { float4 p : POSITION; float4 t : TEXCOORD1; };\n"
          "V g;\nstatic float4 a = g.t;\nstatic float4 b = g.p;\n"
          "void main() {}");
  runDriver("main", fragmentProfile());
  EXPECT_EQ(lines(), std::vector<std::string>{
                         "6420 21 'p' may not be accessed because it has binding 'POSITION', which "
                         "is not visible in profile 'orv_fp_hxt4'"});
}

TEST_F(BindingVisibilityTest, EachProfileSeesItsOwnRows) {
  analyse("void main() {}");
  auto rows = [&](const ProfileDescriptor *profile) {
    CompileDriver &driver = makeDriver(profile, "main");
    std::string text;
    DeclBinding binding;
    // The codes run from 0 to 33, one character for each; the first code beyond them is tried at
    // the end of the test.
    for (binding.code = 0; binding.code < 34; ++binding.code)
      text += driver.isBindingVisible(binding) ? '1' : '0';
    return text;
  };
  // By row: ATTR, BCOL, ..., POSITION (21), ..., WPOS (32), WPOS_CENTROID.
  EXPECT_EQ(rows(fragmentProfile()), "0000011011101101000100010011111111");
  // Character n, counted from 0, belongs to code n. Character 21 is 0 for the fragment profile and
  // 1 here, and character 32 is the other way round, which agrees with the POSITION0 and WPOS0
  // results above.
  EXPECT_EQ(rows(vertexProfile()), "1111111111011111111011101111011101");
  DeclBinding userText;
  // A binding of this kind is not looked up by its code, so it is visible in every profile.
  userText.kind = DeclBinding::Semantic;
  EXPECT_TRUE(driver_->isBindingVisible(userText));
  DeclBinding beyond;
  // Just past the last row: a code without a row is an internal error and not simply invisible.
  beyond.code = 34;
  EXPECT_EQ(fatalCodeOf([&] { driver_->isBindingVisible(beyond); }), FatalInternal);
}

} // namespace
} // namespace shadelint::irgentest
