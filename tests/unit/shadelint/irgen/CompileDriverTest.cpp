#include "IrGenFixture.h"

#include "irgen/NameMangling.h"
#include "irgen/TypeLowering.h"

namespace shadelint::irgentest {
namespace {

// The first declaration of that name and kind (a struct's name also names
// its implicit typedef).
template <typename T = DeclNode> T *declNamed(DeclContext &context, const char *name) {
  // Returns the first match in declaration order, or null. Passing a narrower T skips declarations
  // of other kinds that share the name.
  for (DeclNode *node = context.firstDecl(true); node; node = node->nextDecl(true))
    if (std::strcmp(node->nameText(), name) == 0 && nodeIs<T>(node) && node->kind() != DeclTypedef)
      return static_cast<T *>(node);
  return nullptr;
}

// The struct itself, not the typedef the declaration checks give it.
StructDecl *structNamed(DeclContext &context, const char *name) {
  // Selects by node kind first, so a typedef of the same name is passed over.
  for (DeclNode *node = context.firstDecl(true); node; node = node->nextDecl(true))
    if (auto *decl = nodeAs<StructDecl>(node); decl && std::strcmp(node->nameText(), name) == 0)
      return decl;
  return nullptr;
}

// --- Type lowering -----------------------------------------------------------

class TypeLoweringTest : public IrGenFixture {
protected:
  // Lowers the declared type of a top-level name again, after the run. It needs a source that was
  // already generated, since it uses both the analyser's tree and the live driver. A name that is
  // not found fails the test and gives null instead of a crash.
  const Type *lowered(const char *name) {
    DeclNode *decl = declNamed(sema_->translationUnit()->context(), name);
    EXPECT_NE(decl, nullptr) << name;
    return decl ? driver_->lowerTypeToIR(decl->type(), decl->location()) : nullptr;
  }
};

TEST_F(TypeLoweringTest, ValueTypesLowerThroughTheUniquingGetters) {
  // column_major is an extension the driver reports as an error.
  engine_->overrides()->suppress(5100);
  // Generating fills both the tree and the driver that lowered() reads from. The comparisons below
  // are by pointer, so each holds only if lowering goes through the same getters and gets the same
  // object.
  ASSERT_NE(generate("static float s; static bool b; static float3x4 m;"
                     "static float1x1 one;"
                     "static float d[2][3]; static half2 h; static unsigned int u; static int4 i;"
                     "void main() {}"),
            nullptr);
  const VectorType *fp32x4 = getVectorType(ElementFp32, 4);
  EXPECT_EQ(lowered("s"), getVectorType(ElementFp32, 1));
  EXPECT_EQ(lowered("b"), getVectorType(ElementBool, 1));
  // Row-major float3x4 is stored as three vectors of four. The column-major form further down is
  // four vectors of three, and the layout tag differs as well.
  EXPECT_EQ(lowered("m"), getArrayType(3, fp32x4, ArrayLayoutRowMajor));
  // Column-major storage is an extension the checker refuses in source.
  const AstType *columns = ast_->types().getMatrix(ScalarFloat, 3, 4, MatrixColumnMajor);
  EXPECT_EQ(driver_->lowerTypeToIR(columns, {}),
            getArrayType(4, getVectorType(ElementFp32, 3), ArrayLayoutColumnMajor));
  // A 1x1 matrix stays an array of one vector and does not collapse to a scalar, so matrix code
  // needs no special case for it.
  EXPECT_EQ(lowered("one"), getArrayType(1, getVectorType(ElementFp32, 1), ArrayLayoutRowMajor));
  // The first dimension is the outer one: d[2][3] is two arrays of three. The plain layout keeps
  // it distinct from a matrix of the same shape.
  EXPECT_EQ(lowered("d"),
            getArrayType(2, getArrayType(3, getVectorType(ElementFp32, 1), ArrayLayoutPlain),
                         ArrayLayoutPlain));
  EXPECT_EQ(lowered("h"), getVectorType(ElementFp16, 2));
  EXPECT_EQ(lowered("u"), getVectorType(ElementUint32, 1));
  EXPECT_EQ(lowered("i"), getVectorType(ElementInt32, 4));
}

TEST_F(TypeLoweringTest, StructsAndSamplers) {
  ASSERT_NE(generate("struct S { float4 a; half b; };"
                     "static S one; static S two;"
                     "uniform sampler2D t; uniform samplerCUBE c; void main() {}"),
            nullptr);
  const Type *one = lowered("one");
  // Two variables of one struct must get the same IR type object, or later comparisons by pointer
  // would treat them as different types.
  EXPECT_EQ(one, lowered("two"));
  const StructType *s = Type::asStruct(one);
  ASSERT_NE(s, nullptr);
  ASSERT_EQ(s->elementCount(), 2u);
  EXPECT_EQ(s->elementType(0), getVectorType(ElementFp32, 4));
  EXPECT_EQ(s->elementType(1), getVectorType(ElementFp16, 1));
  EXPECT_STREQ(s->memberName(1), "b");
  // The parser refuses an empty struct; one built bare lowers to void.
  StructDecl *bare = createStructDecl(*ast_, {}, nullptr, {}, nullptr);
  EXPECT_EQ(driver_->lowerTypeToIR(ast_->types().getStruct(bare), {}), getVoidType());
  EXPECT_EQ(lowered("t"), getSamplerType(SamplerDim2D));
  EXPECT_EQ(lowered("c"), getSamplerType(SamplerDimCube));
}

TEST_F(TypeLoweringTest, IntegerSamplersTakeTheirFloatKindsDimension) {
  for (SamplerKind kind : {Sampler2D, SamplerRect, SamplerBuffer, Sampler1DArray})
    EXPECT_EQ(irSamplerDimension(integerSamplerKind(kind)), irSamplerDimension(kind));
  EXPECT_EQ(irSamplerDimension(unsignedSamplerKind(Sampler3D)), SamplerDim3D);
  EXPECT_EQ(irElementCode(ScalarDword), ElementUint32);
  EXPECT_EQ(irElementCode(ScalarCfloat), ElementFp32);
  // void has no element code. Asking for one is an internal error and not a diagnostic for the
  // user.
  EXPECT_EQ(testutil::fatalCodeOf([] { irElementCode(ScalarVoid); }), FatalInternal);
}

TEST_F(TypeLoweringTest, UnsizedArraysAreRefused) {
  // The run succeeds because f is never called and so its parameter is never lowered. Lowering
  // that type directly, with no argument to supply a size, gives null and the diagnostic.
  ASSERT_NE(generate("void f(float a[]) {} void main() {}"), nullptr);
  auto *f = nodeCast<FunctionDecl>(declNamed(sema_->translationUnit()->context(), "f"));
  ParmDecl *a = f->parameterAt(0);
  EXPECT_EQ(driver_->lowerTypeToIR(a->type(), a->location()), nullptr);
  EXPECT_EQ(numbers(), (std::vector<uint32_t>{6405}));
  EXPECT_EQ(messages()[0].text, "can't instantiate unsized arrays");
}

TEST_F(TypeLoweringTest, AnUnsizedEntryParameterFailsTheRun) {
  // The entry has no caller whose argument could give the size, so here the same diagnostic makes
  // the whole run fail.
  EXPECT_EQ(generate("float4 main(float a[]) : COLOR { return 0; }"), nullptr);
  EXPECT_EQ(numbers(), (std::vector<uint32_t>{6405}));
}

// --- Name mangling -----------------------------------------------------------

class ManglingTest : public IrGenFixture {
protected:
  // Mangles the named function into a fresh buffer. The buffer's length includes the terminator,
  // which is checked here because code that appends has to step back over it.
  std::string mangled(const char *name) {
    DeclNode *decl = declNamed(sema_->translationUnit()->context(), name);
    EXPECT_NE(decl, nullptr) << name;
    CharBuffer buffer;
    mangleFunctionName(*nodeCast<FunctionLikeDecl>(decl), buffer);
    EXPECT_EQ(buffer.data()[buffer.length() - 1], '\0');
    return buffer.data();
  }
};

TEST_F(ManglingTest, ReturnTypeNameAndParameterCodes) {
  analyse("float4 f(float2 a, float3x4 b) { return 0; }"
          "float g() { return 0; }"
          "void h(float a[], float b[3], sampler2D s, int2x3 m, dword d, half h) {}"
          "struct { float x; } anon;"
          "void k(bool4 b, unsigned int u, fixed3 x, double d) {}");
  ASSERT_TRUE(messages().empty()) << testing::PrintToString(messages());
  // The result type comes first, then the name, then one code for each parameter. A matrix puts
  // both dimensions after the element, so float3x4 is f34 and int2x3 is i23. An array puts its
  // size in brackets before the element, with [?] when unsized. A function without parameters ends
  // in the bare separator, as g shows.
  EXPECT_EQ(mangled("f"), "_F_f4_f_f2_f34");
  EXPECT_EQ(mangled("g"), "_F_f_g_");
  EXPECT_EQ(mangled("h"), "_F_v_h_[?]f_[3]f_sampler2D_i23_dw_h");
  EXPECT_EQ(mangled("k"), "_F_v_k_b4_ui_x3_d");
}

TEST_F(ManglingTest, StructsAndTheirMembers) {
  analyse("struct S { float a; }; S f(S s) { return s; }");
  EXPECT_EQ(mangled("f"), "_F_$S_f_$S");

  // A member function of a nested struct names each enclosing struct.
  ASSERT_NE(ast_, nullptr);
  TranslationUnitDecl *unit = sema_->translationUnit();
  // Both structs are created without a name. Creating one with a parent context does not list it
  // there, so each is appended as well.
  StructDecl *outer = createStructDecl(*ast_, {}, nullptr, {}, &unit->context());
  unit->context().append(outer);
  StructDecl *inner = createStructDecl(*ast_, {}, nullptr, {}, &outer->context());
  outer->context().append(inner);
  auto *s = structNamed(unit->context(), "S");
  // The identifier is borrowed from the function f, which is why the mangled name reads f although
  // the location is that of m. The result type is S, written as $S.
  FunctionDecl *m = createFunctionDecl(
      *ast_, nodeCast<FunctionDecl>(declNamed(unit->context(), "f"))->name(), place("m"),
      ast_->types().getStruct(s), makeStorageClass(StorageNone), nullptr, false, false, {}, {}, {},
      &inner->context(), createDiagnosticOverrides());
  inner->context().append(m);
  CharBuffer buffer;
  mangleFunctionName(*m, buffer);
  // Each unnamed enclosing struct contributes its own @?struct. As a type, checked next, the same
  // kind of struct is written $anon instead.
  EXPECT_STREQ(buffer.data(), "_F_$S_f@?struct@?struct_");

  buffer.clear();
  mangleType(ast_->types().getStruct(inner), buffer);
  EXPECT_STREQ(buffer.data(), "$anon");
  // Appending steps back over the terminator.
  buffer.resize(buffer.length() - 1);
  mangleType(ast_->types().getArray(ast_->types().getScalar(ScalarHalf), false, false, 0), buffer);
  EXPECT_STREQ(buffer.data(), "$anon[?]h");
}

// --- Entry lookup ------------------------------------------------------------

TEST_F(IrGenFixture, TwoCandidatesAreAmbiguous) {
  analyse("float4 main(float4 c) : COLOR { return c; }\n"
          "float4 main(float2 c) : COLOR { return 0; }\n");
  EXPECT_EQ(runDriver(), nullptr);
  // The error comes first and has no location, as it belongs to no single declaration. The first
  // candidate's note has its own number, and the following ones share another.
  ASSERT_EQ(numbers(), (std::vector<uint32_t>{6400, 5000, 5001}));
  const auto &m = consumer_.messages;
  EXPECT_EQ(m[0].text, "ambiguous entry function 'main'");
  EXPECT_FALSE(m[0].location.isValid());
  EXPECT_EQ(m[1].text, "could be: float4 main(float4)");
  EXPECT_EQ(m[1].line, 1u);
  EXPECT_TRUE(m[1].noSourceLine);
  EXPECT_EQ(m[2].text, "or      : float4 main(float2)");
  EXPECT_EQ(m[2].line, 2u);
  EXPECT_TRUE(m[2].noSourceLine);
}

TEST_F(IrGenFixture, EveryFurtherCandidateAddsOneNote) {
  analyse("void main(float a) {}\nvoid main(float2 a) {}\nvoid main(out float3 a) {}\n");
  EXPECT_EQ(runDriver(), nullptr);
  // Three candidates give one error and three notes, with 5001 repeated from the second candidate
  // on. The last note also shows that out is part of the printed signature.
  EXPECT_EQ(numbers(), (std::vector<uint32_t>{6400, 5000, 5001, 5001}));
  EXPECT_EQ(consumer_.messages[3].text, "or      : void main(out float3)");
}

TEST_F(IrGenFixture, OnlyTopLevelFunctionsWithTheExactNameCount) {
  const struct {
    const char *source;
    const char *entry;
  } cases[] = {
      {"void main() {}", "Main"},
      {"void main() {}", "mai"},
      {"float main; void f() {}", "main"},
      {"void main() {}", "abs"},
  };
  for (const auto &c : cases) {
    clearMessages();
    analyse(c.source);
    ASSERT_TRUE(messages().empty()) << c.source << testing::PrintToString(messages());
    EXPECT_EQ(runDriver(c.entry), nullptr) << c.source;
    ASSERT_EQ(numbers(), (std::vector<uint32_t>{6401})) << c.source;
    EXPECT_EQ(consumer_.messages[0].text,
              "invalid entry function '" + std::string(c.entry) +
                  "'. Could not find a user declared function with this name");
  }
}

// A member function of a struct, hung into the struct by hand as the
// analyser files it.
FunctionDecl *addMemberFunction(ASTContext &ast, StructDecl &owner, const IdentifierInfo *name,
                                SourceLocation location) {
  FunctionDecl *member = createFunctionDecl(
      ast, name, location, ast.types().getScalar(ScalarFloat), makeStorageClass(StorageNone),
      nullptr, false, false, {}, {}, {}, &owner.context(), createDiagnosticOverrides());
  // Creation records the parent, but the member is found by a walk over the struct only once it
  // has been appended.
  owner.context().append(member);
  return member;
}

TEST_F(IrGenFixture, StructMemberFunctionsAreNoEntryCandidates) {
  analyse("struct S { float v; }; float fetch; void main() {}");
  TranslationUnitDecl *unit = sema_->translationUnit();
  auto *s = structNamed(unit->context(), "S");
  // The global float fetch is there to supply the identifier. Being a variable it is no candidate
  // either, so finding an entry would mean that the search had gone into the struct.
  addMemberFunction(*ast_, *s, declNamed(unit->context(), "fetch")->name(), place("fetch"));
  EXPECT_EQ(runDriver("fetch"), nullptr);
  EXPECT_EQ(numbers(), (std::vector<uint32_t>{6401}));
}

TEST_F(IrGenFixture, APrototypeAloneIsDeclaredButNotImplemented) {
  analyse("float4 main(float4 c : TEXCOORD0) : COLOR;");
  EXPECT_EQ(runDriver(), nullptr);
  // The name was found, so the error differs from the one for an unknown entry. The column points
  // at the name: "float4 " takes seven characters, so main starts at 8.
  ASSERT_EQ(numbers(), (std::vector<uint32_t>{6408}));
  EXPECT_EQ(consumer_.messages[0].text,
            "reachable function 'float4 main(float4)' is declared, but not implemented");
  EXPECT_EQ(consumer_.messages[0].column, 8u);
}

TEST_F(IrGenFixture, TheEntryFunctionGetsItsMangledNameAndABodyBlock) {
  Module *module = generate("float4 main(float4 c) : COLOR { return c; }");
  ASSERT_NE(module, nullptr);
  Function *entry = module->entryFunction();
  EXPECT_STREQ(entry->name(), "_F_f4_main_f4");
  EXPECT_EQ(entry->functionKind(), FunctionEntry);
  EXPECT_EQ(module->functions().count(), 1u);
  // The entry block leads to the body's first block, which returns.
  BasicBlock *body = entry->entryBlock()->next();
  EXPECT_EQ(entry->entryBlock()->successorCount(), 1u);
  EXPECT_EQ(entry->entryBlock()->successor(0), body);
  EXPECT_EQ(body->predecessorCount(), 1u);
  ASSERT_NE(body->terminator(), nullptr);
  EXPECT_EQ(body->terminator()->opcode(), OpRet);
  // A return leads to the function's exit block and so still counts as an edge in the flow graph.
  EXPECT_EQ(body->successor(0), entry->exitBlock());
  // The plain name is the public symbol of the return value; the mangled one
  // is taken.
  bool isNew = true;
  module->registerSymbolName("_F_f4_main_f4", &isNew);
  EXPECT_FALSE(isNew);
  // The driver keeps a way back from a generated function to the declaration it came from.
  EXPECT_EQ(driver_->instanceDecl(entry)->kind(), DeclFunction);
}

TEST_F(IrGenFixture, SlotsLiveOnlyWhileTheirContextIsLowered) {
  analyse("float g; struct S { float m; }; float4 main(float4 c) : COLOR "
          "{ float local = 1; return c; }");
  TranslationUnitDecl *unit = sema_->translationUnit();
  auto *s = structNamed(unit->context(), "S");
  // A nested struct with a member function, used to show that the table descends through more than
  // one level of structs.
  StructDecl *inner = createStructDecl(*ast_, {}, nullptr, {}, &s->context());
  s->context().append(inner);
  FunctionDecl *method =
      addMemberFunction(*ast_, *inner, declNamed(s->context(), "m")->name(), place("m"));
  // The table gives slots to the declarations and takes them back when it is destroyed, so slots
  // are usable only while the table object lives.
  auto slots = DeclSlotTable::forTranslationUnit(*unit);
  // g and main; the member function through its structs; not the field.
  EXPECT_EQ(slots->size(), 3u);
  DeclNode *g = declNamed(unit->context(), "g");
  ASSERT_NE(g->irSlot(), nullptr);
  EXPECT_NE(method->irSlot(), nullptr);
  EXPECT_EQ(declNamed(s->context(), "m")->irSlot(), nullptr);
  auto *main = nodeCast<FunctionDecl>(declNamed(unit->context(), "main"));
  auto local = DeclSlotTable::forFunction(*main);
  // The parameter c and the variable local.
  EXPECT_EQ(local->size(), 2u);
  EXPECT_NE(main->parameterAt(0)->irSlot(), nullptr);
  // The function's table is released before the unit's, in the reverse order of creation.
  local.reset();
  slots.reset();
  EXPECT_EQ(g->irSlot(), nullptr);
  EXPECT_EQ(main->parameterAt(0)->irSlot(), nullptr);

  ASSERT_NE(runDriver(), nullptr);
  // A complete run has to leave the tree without slots as well, so that the same tree can be
  // lowered again.
  EXPECT_EQ(g->irSlot(), nullptr);
}

TEST_F(IrGenFixture, FrameAndSlotContractsAreInternalErrors) {
  ASSERT_NE(generate("void main() {}"), nullptr);
  CompileDriver &driver = *driver_;
  // After a finished run no frame is left, so both popping one and asking for the current function
  // break the driver's contract. A null declaration or function does so too.
  EXPECT_EQ(testutil::fatalCodeOf([&] { driver.popFunction(); }), FatalInternal);
  EXPECT_EQ(testutil::fatalCodeOf([&] { driver.currentFunction(); }), FatalInternal);
  EXPECT_EQ(testutil::fatalCodeOf([&] { driver.declSlot(nullptr); }), FatalInternal);
  EXPECT_EQ(testutil::fatalCodeOf([&] { driver.setDeclSlot(nullptr, module_.get()); }),
            FatalInternal);
  EXPECT_EQ(testutil::fatalCodeOf([&] { driver.instanceDecl(nullptr); }), FatalInternal);

  Function *f = module_->entryFunction();
  // Pushing also provides a current block that belongs to the function. Each push needs its own
  // pop, and afterwards the driver is back to having no current function.
  driver.pushFunction(f, {});
  EXPECT_EQ(driver.currentFunction(), f);
  EXPECT_EQ(driver.currentBlock()->parent(), f);
  driver.popFunction();
  EXPECT_EQ(testutil::fatalCodeOf([&] { driver.currentFunction(); }), FatalInternal);
}

TEST_F(IrGenFixture, BufferPragmaQueriesAndTheirDefaults) {
  analyse("void main() {}");
  CompileDriver &driver = makeDriver(fragmentProfile(), "main");
  EXPECT_EQ(driver.bufferRegisterMode(3), 0u);
  EXPECT_FALSE(driver.isBufferStripped(3));
  EXPECT_TRUE(driver.bufferSymbolsEnabled(3));
  EXPECT_FALSE(driver.isBufferReadWrite(3));

  std::map<int32_t, BufferPragma> pragmas;
  // The last field controls symbols: 1 turns them on, 2 turns them off and 0 leaves them unset.
  // Buffer 1 is unset and takes the 2 of the default record, so it has none. Buffer 7 has no
  // record at all and keeps its symbols, so the default record fills gaps in a record but does not
  // replace a missing one.
  pragmas[BufferDefault] = BufferPragma{0, 0, 0, 2};
  pragmas[1] = BufferPragma{1, 2, 1, 0};
  pragmas[2] = BufferPragma{2, 0, 0, 1};
  driver.setBufferPragmas(pragmas);
  EXPECT_EQ(driver.bufferRegisterMode(1), 1u);
  EXPECT_TRUE(driver.isBufferReadWrite(1));
  EXPECT_TRUE(driver.isBufferStripped(1));
  // Unset symbols follow the default record; set ones their own.
  EXPECT_FALSE(driver.bufferSymbolsEnabled(1));
  EXPECT_TRUE(driver.bufferSymbolsEnabled(2));
  EXPECT_TRUE(driver.bufferSymbolsEnabled(7));
}

TEST_F(IrGenFixture, ProbesStayOffWithoutInstrumentation) {
  ASSERT_NE(generate("void main() {}"), nullptr);
  SourceLocation location = sm_->makeLocation(addRootText("x"), 0);
  EXPECT_FALSE(driver_->probesEnabledAt(location));
  // Ids start at 1 and belong to locations: asking again for the same place returns the same id,
  // and a new place gets the next one. This works even while probes are off.
  EXPECT_EQ(driver_->probeId(location), 1u);
  EXPECT_EQ(driver_->probeId(location.offsetBy(0)), 1u);
  EXPECT_EQ(driver_->probeId(sm_->makeLocation(addRootText("y"), 0)), 2u);
  EXPECT_FALSE(CompileDriver::canProbeType(getVoidType()));
  const Type *samplers[] = {getSamplerType(SamplerDim2D)};
  const char *names[] = {module_->intern("s")};
  // A struct is refused as soon as it holds a sampler, so the check has to look at its members.
  EXPECT_FALSE(CompileDriver::canProbeType(getStructType(1, samplers, names)));
  EXPECT_TRUE(CompileDriver::canProbeType(getVectorType(ElementFp32, 4)));
}

TEST_F(IrGenFixture, ProbesAreEmittedOnlyOutsideBuiltInTexts) {
  analyse("void main() {}");
  driver_ = CompileDriver::create(*engine_, 1, *sm_, *ast_, true, nullptr, *fragmentProfile(), 0,
                                  "main", {});
  module_ = driver_->run();
  ASSERT_NE(module_.get(), nullptr);
  SourceLocation user = sm_->makeLocation(addRootText("user"), 0);
  // Marked as a built-in text when it is added. Code from such texts must not be probed, and
  // neither must an invalid location.
  SourceLocation builtin = sm_->makeLocation(addRootText("lib", "<internal>", false, true), 0);
  EXPECT_TRUE(driver_->probesEnabledAt(user));
  EXPECT_FALSE(driver_->probesEnabledAt(builtin));
  EXPECT_FALSE(driver_->probesEnabledAt({}));

  Function *f = module_->entryFunction();
  // The module is already finished, so a frame is pushed again to get a block that the probes
  // below can be written into.
  driver_->pushFunction(f, user);
  BasicBlock *block = driver_->currentBlock();
  Argument *pointer = Argument::create(
      f, getPointerType(getVectorType(ElementFp32, 4), AddressSpaceLocal), "p", 1, user);
  // With the last argument true the probe is of the local kind. The call for the built-in location
  // returns false and must add nothing, so the block ends up with one instruction.
  EXPECT_TRUE(driver_->emitProbe(pointer, user, block, true));
  EXPECT_FALSE(driver_->emitProbe(pointer, builtin, block, false));
  ASSERT_EQ(block->instructionCount(), 1u);
  auto *probe = dynCast<InstrumentInstruction>(block->firstInstruction());
  ASSERT_NE(probe, nullptr);
  EXPECT_EQ(probe->instrumentKind(), InstrumentLocal);
  // Id 1 went to the entry marker at main's declaration.
  EXPECT_EQ(probe->probeId(), 2u);
  EXPECT_EQ(probe->operand(0), pointer);
  // A module has no type that could be probed, and passing one is an internal error instead of a
  // quiet false.
  EXPECT_EQ(testutil::fatalCodeOf([&] { driver_->emitProbe(module_.get(), user, block, false); }),
            FatalInternal);
  driver_->popFunction();
}

} // namespace
} // namespace shadelint::irgentest
