/*
 * These GoogleTest cases check how an entry function's parameters and return value, together with
 * the globals around it, turn into arguments, uniforms, temporaries and diagnostics of an IR
 * module. A test declares an AST by hand through the fixture's helpers, calls `bind` with a
 * profile, and then reads the module through `argument`, `uniform` and `bindingEntry`.
 * Declarations stay in the unit between runs, so one test can bind the same AST for a vertex and
 * then a fragment profile. Before such a second run `module_` is reset, and `clearMessages` is
 * called where messages from the first run would spoil the next comparison. `numbers()` is
 * compared as a whole ordered list, so these tests fix the reporting order as well as the set of
 * diagnostics.
 */
#include "IrGenFixture.h"

#include "ast/ExprNode.h"

namespace shadelint::irgentest {
namespace {

using EntryInterfaceTest = HandBuiltFixture;

const ProfileDescriptor *vertex() { return vertexProfile(); }
const ProfileDescriptor *fragment() { return fragmentProfile(); }

// Semantic codes depend on the kind of binding, not on the semantic's name alone. TEXCOORD is 15
// as a vertex attribute but 7 as a varying, and COLOR is 3 as a vertex output but 1 as a fragment
// output.
TEST_F(EntryInterfaceTest, ParametersBindByProfile) {
  FunctionDecl *vmain = function("vmain", float4(), "COLOR0");
  parameter(vmain, "p", float4(), "POSITION");
  parameter(vmain, "t", float4(), "TEXCOORD2_CENTROID");
  parameter(vmain, "o", float4(), "TEXCOORD3", DirectionOut);
  ASSERT_NE(bind(vertex(), "vmain"), nullptr) << testing::PrintToString(messages());
  // Three parameters plus the return value make four; the return value comes last, so it is
  // argument 3.
  ASSERT_EQ(entryFunction()->argumentCount(), 4u);
  const BindingEntry *p = bindingEntry(argument(0), 0);
  EXPECT_TRUE(p->isAttribute());
  EXPECT_EQ(p->semantic(), 11);
  EXPECT_EQ(p->index(), 0);
  EXPECT_EQ(argument(0)->flags(), uint32_t(ArgumentIn));
  // A vertex input with a varying's semantic is still an attribute.
  EXPECT_EQ(bindingEntry(argument(1), 0)->semantic(), 15);
  EXPECT_EQ(bindingEntry(argument(1), 0)->index(), 2);
  // The static_cast checks nothing at run time, so the semantic on the parameter must really yield
  // a varying here; an `out` parameter of a vertex entry does.
  const auto *o = static_cast<const VaryingBinding *>(bindingEntry(argument(2), 0));
  EXPECT_TRUE(o->isVarying());
  EXPECT_EQ(o->semantic(), 7);
  EXPECT_EQ(o->index(), 3);
  EXPECT_EQ(argument(2)->flags(), uint32_t(ArgumentOut));
  // The return value is bound under the function's plain name.
  EXPECT_STREQ(argument(3)->name(), "vmain");
  EXPECT_TRUE(bindingEntry(argument(3), 0)->isVarying());
  EXPECT_EQ(bindingEntry(argument(3), 0)->semantic(), 3);

  FunctionDecl *fmain = function("fmain", float4(), "COLOR0");
  parameter(fmain, "p", float4(), "POSITION");
  parameter(fmain, "t", float4(), "TEXCOORD2_CENTROID");
  parameter(fmain, "d", types().getScalar(ScalarFloat), "DEPTH", DirectionOut);
  // Drops the vertex module before the same unit is bound again, so the accessors below read the
  // fragment result.
  module_ = ModuleRef();
  ASSERT_NE(bind(fragment(), "fmain"), nullptr) << testing::PrintToString(messages());
  // POSITION was an attribute with code 11 on the vertex side; as a fragment input it is a varying
  // with code 1.
  EXPECT_TRUE(bindingEntry(argument(0), 0)->isVarying());
  EXPECT_EQ(bindingEntry(argument(0), 0)->semantic(), 1);
  const auto *t = static_cast<const VaryingBinding *>(bindingEntry(argument(1), 0));
  EXPECT_EQ(t->semantic(), 7);
  // The digit before the suffix is the index: TEXCOORD2_CENTROID gives index 2, and the suffix
  // only sets the centroid flag.
  EXPECT_EQ(t->index(), 2);
  EXPECT_TRUE(t->isCentroid());
  EXPECT_FALSE(t->isLowPrecision());
  EXPECT_TRUE(bindingEntry(argument(2), 0)->isFragmentOutput());
  EXPECT_EQ(bindingEntry(argument(2), 0)->semantic(), 2);
  EXPECT_EQ(bindingEntry(argument(3), 0)->semantic(), 1);
}

// Each row is declared once as a vertex output and once as a fragment input, then checked against
// the column for the profile being bound. Code 1 is expected for several unrelated semantics, such
// as POINTCOORD, FACE and WPOS in the vertex column, so it does not identify a semantic by itself.
TEST_F(EntryInterfaceTest, VaryingCodesFollowTheProfile) {
  const struct {
    const char *semantic;
    int32_t vertex;
    int32_t fragment;
    bool centroid;
    bool lowPrecision;
    bool scalar;
  } rows[] = {
      {"CLP0", 2, 1, false, false, true},
      {"COLOR1", 3, 3, false, false, false},
      {"COLOR0_CENTROID", 3, 3, true, false, false},
      {"PSIZE", 6, 1, false, false, true},
      {"POSITION", 5, 1, false, false, false},
      {"POINTCOORD", 1, 10, false, false, false},
      {"TEXCOORD1_HALF", 7, 7, false, true, false},
      {"TEXCOORD2_CENTROID_HALF", 7, 7, true, true, false},
      {"FACE", 1, 9, false, false, true},
      {"WPOS", 1, 8, false, false, false},
      {"WPOS_CENTROID", 1, 8, true, false, false},
  };
  // Vertex outputs and fragment inputs are the varyings.
  FunctionDecl *vmain = function("vmain", types().getScalar(ScalarVoid));
  // Both entries return void, so no return value is added and argument i belongs to row i.
  FunctionDecl *fmain = function("fmain", types().getScalar(ScalarVoid));
  for (const auto &row : rows) {
    // The scalar column is needed because some semantics take only scalar values; a float4 would
    // bring a type diagnostic instead of a binding.
    const AstType *type = row.scalar ? types().getScalar(ScalarFloat) : float4();
    // Prefixing the semantic with "v" gives each parameter a distinct name, which matters because
    // duplicate names are rejected.
    std::string name = std::string("v") + row.semantic;
    parameter(vmain, name.c_str(), type, row.semantic, DirectionOut);
    parameter(fmain, name.c_str(), type, row.semantic);
  }
  // One unit holds both entry functions, so the profile and the entry name have to be switched
  // together.
  for (const ProfileDescriptor *profile : {vertex(), fragment()}) {
    module_ = ModuleRef();
    ASSERT_NE(bind(profile, profile == vertex() ? "vmain" : "fmain"), nullptr)
        << testing::PrintToString(messages());
    for (uint32_t i = 0; i < std::size(rows); ++i) {
      const auto *entry = static_cast<const VaryingBinding *>(bindingEntry(argument(i), 0));
      EXPECT_EQ(entry->semantic(), profile == vertex() ? rows[i].vertex : rows[i].fragment)
          << rows[i].semantic;
      EXPECT_EQ(entry->isCentroid(), rows[i].centroid) << rows[i].semantic;
      EXPECT_EQ(entry->isLowPrecision(), rows[i].lowPrecision) << rows[i].semantic;
    }
  }
}

// A matrix is split into one binding per row. The 3x4 matrix at TEXCOORD1 gives m[0], m[1] and
// m[2] with indices 1, 2 and 3, so it also takes up the two indices after the one written.
TEST_F(EntryInterfaceTest, MatricesBindOneLeafPerRowWithRisingIndices) {
  FunctionDecl *main = function("main", types().getScalar(ScalarVoid));
  parameter(main, "m", types().getMatrix(ScalarFloat, 3, 4), "TEXCOORD1");
  parameter(main, "n", float4());
  ASSERT_NE(bind(fragment()), nullptr);
  EXPECT_EQ(bindings(argument(0)).size(), 3u);
  for (uint32_t row = 0; row < 3; ++row) {
    const BindingEntry *entry = bindingEntry(argument(0), row);
    EXPECT_STREQ(entry->name(), ("m[" + std::to_string(row) + "]").c_str());
    EXPECT_EQ(entry->index(), int32_t(1 + row));
  }
  // No semantic: the implicit code and index 0.
  EXPECT_EQ(bindingEntry(argument(1), 0)->semantic(), 0);
  EXPECT_EQ(bindingEntry(argument(1), 0)->index(), 0);
}

// Binding carries on after a bad parameter and returns null only at the end. Eight parameters give
// seven numbers because the first `b` is valid; the second one causes 6427.
TEST_F(EntryInterfaceTest, ParameterErrorsAreAllReportedInOneRun) {
  FunctionDecl *main = function("main", types().getScalar(ScalarVoid));
  parameter(main, "a", float4(), nullptr, DirectionInout);
  parameter(main, nullptr, float4());
  parameter(main, "b", float4());
  parameter(main, "b", float4());
  parameter(main, "s", types().getSampler(Sampler2D, nullptr));
  parameter(main, "f", float4(), "FOG");
  parameter(main, "u", float4(), "MYSEMANTIC");
  parameter(main, "k", types().getScalar(ScalarFloat), "TEXUNIT0");
  EXPECT_EQ(bind(fragment()), nullptr);
  // The numbers follow parameter order: `inout` 6430, missing name 6434, repeated `b` 6427,
  // sampler parameter 6428, float4 on FOG 6423, unknown semantic 6413, float on TEXUNIT 6409.
  EXPECT_EQ(numbers(), (std::vector<uint32_t>{6430, 6434, 6427, 6428, 6423, 6413, 6409}));
  const auto &m = consumer_.messages;
  EXPECT_EQ(m[2].text, "public symbol name 'b' is not unique as it shadows a previous declaration");
  EXPECT_EQ(m[4].text, "semantic class 'FOG#' requires scalar values to be bound");
  EXPECT_EQ(m[6].text,
            "'k': incompatible type for 'TEXUNIT#'. Expected sampler type, found 'float'");
}

// The same declarations are judged under two profiles. The unknown MYSEM is 6414 as a vertex
// attribute but 6413 as a fragment varying, while the TEXCOORD0 return value is accepted from a
// vertex entry and rejected with 6415 from a fragment entry.
TEST_F(EntryInterfaceTest, SemanticsThatDoNotFitTheirRole) {
  FunctionDecl *main = function("main", float4(), "TEXCOORD0");
  parameter(main, "u", float4(), "MYSEM");
  parameter(main, "i", types().getScalar(ScalarFloat), "INDEX");
  parameter(main, "d", float4(), "DEPTH", DirectionOut);
  EXPECT_EQ(bind(vertex()), nullptr);
  EXPECT_EQ(numbers(), (std::vector<uint32_t>{6414, 6409, 6423}));
  EXPECT_EQ(consumer_.messages[1].text,
            "'i': incompatible type for 'INDEX'. Expected integral type, found 'float'");

  // Without this the three vertex diagnostics would still stand in front of the fragment ones in
  // `numbers()`.
  clearMessages();
  module_ = ModuleRef();
  EXPECT_EQ(bind(fragment()), nullptr);
  // MYSEM as a varying, INDEX's value class, DEPTH's scalar class, and the
  // TEXCOORD return value of a fragment shader.
  EXPECT_EQ(numbers(), (std::vector<uint32_t>{6413, 6409, 6423, 6415}));
  EXPECT_EQ(consumer_.messages[3].text,
            "'TEXCOORD#' is not a valid semantic for pixel shader output 'main'");
}

// Each extension semantic is reported once with 6100, yet the run still returns a module, so the
// codes can be checked too. SPRITECOORD gets 10, the code the fragment column above expects for
// POINTCOORD.
TEST_F(EntryInterfaceTest, ExtensionSemanticsAreErrorsUnlessSuppressed) {
  FunctionDecl *main = function("main", types().getScalar(ScalarVoid));
  parameter(main, "c", float4(), "FRAGCOLOR");
  parameter(main, "s", float4(), "SPRITECOORD");
  EXPECT_NE(bind(fragment()), nullptr);
  EXPECT_EQ(numbers(), (std::vector<uint32_t>{6100, 6100}));
  EXPECT_EQ(consumer_.messages[0].text, "semantic 'FRAGCOLOR' is an extension");
  EXPECT_EQ(bindingEntry(argument(0), 0)->semantic(), 11);
  EXPECT_EQ(bindingEntry(argument(1), 0)->semantic(), 10);
}

// A default value on an input is reported under a number that depends on the profile: 6432 for
// vertex, 6433 for fragment. The vertex run still returns a module.
TEST_F(EntryInterfaceTest, DefaultValuesOnInputs) {
  FunctionDecl *main = function("main", types().getScalar(ScalarVoid));
  ParmDecl *p = parameter(main, "p", float4(), "POSITION");
  SourceLocation at = place("true");
  p->setInitializer(createBoolLiteralExpr(*ast_, at, true), at);
  EXPECT_NE(bind(vertex()), nullptr);
  ASSERT_EQ(numbers(), (std::vector<uint32_t>{6432}));
  // The highlight covers the initializer's text with an exclusive end: "true" has four characters,
  // so it runs from 1 to 5.
  EXPECT_EQ(consumer_.messages[0].highlights, (std::vector<std::pair<uint32_t, uint32_t>>{{1, 5}}));
  clearMessages();
  module_ = ModuleRef();
  bind(fragment());
  EXPECT_EQ(numbers(), (std::vector<uint32_t>{6433}));
}

// Storage and direction decide where a global goes. `static` makes a temporary in the local
// address space, a plain or `uniform` global becomes a uniform in constant space, and an `out`
// global becomes an entry argument, which only the vertex run accepts.
TEST_F(EntryInterfaceTest, GlobalsBecomeTempsUniformsOrOutputs) {
  global("s", float4(), StorageStatic);
  global("u", float4());
  global("k", types().getScalar(ScalarFloat), StorageUniform);
  global("v", float4(), StorageNone, "TEXCOORD4", DirectionOut);
  function("main", types().getScalar(ScalarVoid));
  ASSERT_NE(bind(vertex()), nullptr) << testing::PrintToString(messages());
  ASSERT_EQ(module_->temps().count(), 1u);
  EXPECT_STREQ(module_->temps().first()->name(), "s");
  EXPECT_EQ(Type::asPointer(module_->temps().first()->type())->addressSpace(), AddressSpaceLocal);
  ASSERT_NE(uniform("u"), nullptr);
  EXPECT_EQ(uniform("u")->buffer()->index(), BufferDefault);
  EXPECT_EQ(Type::asPointer(uniform("u")->type())->addressSpace(), AddressSpaceConstant);
  EXPECT_NE(uniform("k"), nullptr);
  // Uniforms without samplers carry no binding list.
  EXPECT_EQ(uniform("u")->findAnnotation(AnnotationBindingList), nullptr);
  // An out global of a vertex shader is a varying output argument.
  ASSERT_EQ(entryFunction()->argumentCount(), 1u);
  EXPECT_STREQ(argument(0)->name(), "v");
  EXPECT_EQ(bindingEntry(argument(0), 0)->index(), 4);

  clearMessages();
  module_ = ModuleRef();
  // The unit is unchanged, but under the fragment profile the `out` global `v` is an error and the
  // run returns null.
  EXPECT_EQ(bind(fragment()), nullptr);
  ASSERT_EQ(numbers(), (std::vector<uint32_t>{5424}));
  EXPECT_EQ(consumer_.messages[0].text,
            "'out' can only be used on varyings or function parameters");
}

// Globals and entry parameters share one set of public names. The first 6427 is the second global
// `a`, 6412 is `w`, and the last 6427 is the parameter `a`, which shows that globals are handled
// before parameters.
TEST_F(EntryInterfaceTest, GlobalNameClashesAndUniformOutputs) {
  global("a", float4());
  global("a", float4());
  global("w", float4(), StorageUniform, nullptr, DirectionOut);
  FunctionDecl *main = function("main", types().getScalar(ScalarVoid));
  parameter(main, "a", float4());
  EXPECT_EQ(bind(vertex()), nullptr);
  EXPECT_EQ(numbers(), (std::vector<uint32_t>{6427, 6412, 6427}));
  EXPECT_EQ(consumer_.messages[1].text, "uniform 'w' cannot be declared an output");
}

// A default value on an ordinary uniform is only a warning (6204), while one on a uniform with a
// BUFFER semantic is an error (6440). The second is what makes `bind` return null.
TEST_F(EntryInterfaceTest, UniformDefaultValues) {
  SourceLocation at = place("1");
  VarDecl *plain = global("plain", float4());
  plain->setInitializer(createBoolLiteralExpr(*ast_, at, true), at);
  VarDecl *buffered = global("buffered", float4(), StorageNone, "BUFFER1");
  buffered->setInitializer(createBoolLiteralExpr(*ast_, at, true), at);
  function("main", types().getScalar(ScalarVoid));
  EXPECT_EQ(bind(fragment()), nullptr);
  EXPECT_EQ(numbers(), (std::vector<uint32_t>{6204, 6440}));
  const auto &m = consumer_.messages;
  EXPECT_EQ(m[0].severity, SeverityWarning);
  EXPECT_EQ(m[0].text, "profile 'orv_fp_hxt4' does not support uniform default values. Did you "
                       "mean to declare the variable as 'static'?");
  EXPECT_EQ(m[1].text, "profile 'orv_fp_hxt4' does not permit specifying a default value for "
                       "uniforms using the BUFFER semantic");
  // The plain uniform still has its variable; the buffered one its buffer.
  EXPECT_EQ(uniform("plain")->buffer()->index(), BufferDefault);
}

TEST_F(EntryInterfaceTest, BufferSemanticsAndPragmasChooseTheConstantBuffer) {
  global("a", float4(), StorageNone, "BUFFER2");
  global("b", float4(), StorageNone, "BUFFER2");
  global("c", float4(), StorageNone, "BUFFER3");
  global("d", float4(), StorageNone, "BUFFER4");
  function("main", types().getScalar(ScalarVoid));
  std::map<int32_t, BufferPragma> pragmas;
  // The third and fourth values, 1 and 2, together make the buffer report strip on and symbols
  // off. The second value is 0, which leaves its members in constant address space.
  pragmas[2] = BufferPragma{1, 0, 1, 2};
  // A second value of 2 makes `readwrite()` return 1 and moves the buffer's members to the
  // writable address space.
  pragmas[3] = BufferPragma{2, 2, 0, 0};
  // A first value of 3 reads back as register class 0, whereas 1 and 2 read back unchanged.
  pragmas[4] = BufferPragma{3, 0, 0, 0};
  makeDriver(fragment(), "main").setBufferPragmas(pragmas);
  module_ = driver_->run();
  ASSERT_NE(module_.get(), nullptr) << testing::PrintToString(messages());
  ConstantBuffer *two = module_->findConstantBuffer(2);
  ASSERT_NE(two, nullptr);
  // `a` and `b` both name BUFFER2, so they become two members of one buffer rather than two
  // buffers.
  EXPECT_EQ(two->members().count(), 2u);
  EXPECT_EQ(two->registerClass(), 1);
  EXPECT_TRUE(two->strip());
  EXPECT_FALSE(two->symbols());
  EXPECT_EQ(Type::asPointer(uniform("a")->type())->addressSpace(), AddressSpaceConstant);
  ConstantBuffer *three = module_->findConstantBuffer(3);
  EXPECT_EQ(three->registerClass(), 2);
  EXPECT_EQ(three->readwrite(), 1);
  EXPECT_EQ(Type::asPointer(uniform("c")->type())->addressSpace(), AddressSpaceWritable);
  EXPECT_EQ(module_->findConstantBuffer(4)->registerClass(), 0);
}

// A sampler takes its unit from TEXUNIT, or `kImplicit` when it has no semantic. `wrong` makes the
// run return null, but the bindings of the other samplers can still be read afterwards.
TEST_F(EntryInterfaceTest, SamplersTakeTextureUnits) {
  const AstType *sampler = types().getSampler(Sampler2D, nullptr);
  global("explicitUnit", sampler, StorageUniform, "TEXUNIT3");
  global("implicitUnit", sampler, StorageUniform);
  global("units", types().getDeclaredArray(sampler, false, nullptr, 3), StorageUniform, "TEXUNIT5");
  global("wrong", sampler, StorageUniform, "TEXCOORD1");
  function("main", types().getScalar(ScalarVoid));
  EXPECT_EQ(bind(fragment()), nullptr);
  ASSERT_EQ(numbers(), (std::vector<uint32_t>{6417}));
  EXPECT_EQ(consumer_.messages[0].text,
            "'TEXCOORD#' is not a valid semantic for texture sampler 'wrong'");
  const auto *unit =
      static_cast<const TextureUnitBinding *>(bindingEntry(uniform("explicitUnit"), 0));
  EXPECT_EQ(unit->unit(), 3);
  EXPECT_EQ(
      static_cast<const TextureUnitBinding *>(bindingEntry(uniform("implicitUnit"), 0))->unit(),
      TextureUnitBinding::kImplicit);
  // An array takes consecutive units from the written one: TEXUNIT5 with three elements gives 5, 6
  // and 7.
  for (int32_t i = 0; i < 3; ++i) {
    const auto *entry = static_cast<const TextureUnitBinding *>(bindingEntry(uniform("units"), i));
    EXPECT_EQ(entry->unit(), 5 + i);
    EXPECT_STREQ(entry->name(), ("units[" + std::to_string(i) + "]").c_str());
  }
}

// A member's own semantic overrides the one on the variable, and a member without one falls back
// to the variable's number.
TEST_F(EntryInterfaceTest, StructMembersNumberFromTheirOwnSemantics) {
  const AstType *sampler = types().getSampler(Sampler2D, nullptr);
  const AstType *s = structType("Maps", {{"color", sampler, "TEXUNIT4"},
                                         {"detail", sampler, nullptr},
                                         {"normal", sampler, "TEXUNIT1"}});
  global("maps", s, StorageUniform, "TEXUNIT7");
  function("main", types().getScalar(ScalarVoid));
  ASSERT_NE(bind(fragment()), nullptr) << testing::PrintToString(messages());
  std::vector<int32_t> units;
  std::vector<std::string> names;
  for (uint32_t i = 0; i < 3; ++i) {
    const auto *entry = static_cast<const TextureUnitBinding *>(bindingEntry(uniform("maps"), i));
    units.push_back(entry->unit());
    names.push_back(entry->name());
  }
  // `color` and `normal` use their own 4 and 1. `detail` gets 7 from the variable, not 8, because
  // a member with its own semantic does not advance the outer number.
  EXPECT_EQ(units, (std::vector<int32_t>{4, 7, 1}));
  EXPECT_EQ(names, (std::vector<std::string>{"maps.color", "maps.detail", "maps.normal"}));
  EXPECT_EQ(bindings(uniform("maps")).size(), 3u);

  // Without a semantic, numbers take no entry and samplers an implicit one.
  global("mixed", structType("Mixed", {{"scale", float4(), nullptr}, {"map", sampler, nullptr}}),
         StorageUniform);
  module_ = ModuleRef();
  ASSERT_NE(bind(fragment()), nullptr) << testing::PrintToString(messages());
  // `scale` yields no entry, so entry 0 is `mixed.map` although `map` is the second member.
  ASSERT_EQ(bindings(uniform("mixed")).size(), 1u);
  EXPECT_STREQ(bindingEntry(uniform("mixed"), 0)->name(), "mixed.map");
}

// Each struct holds a sampler and one member semantic that does not fit, and gives one message in
// declaration order: `a.v` 6001, `b.v` 6446, `c.v` 6416, `d.s` 6419.
TEST_F(EntryInterfaceTest, MemberSemanticsInsideSamplerUniforms) {
  const AstType *sampler = types().getSampler(Sampler2D, nullptr);
  global("a", structType("A", {{"s", sampler, nullptr}, {"v", float4(), "BUFFER1"}}),
         StorageUniform);
  global("b", structType("B", {{"s", sampler, nullptr}, {"v", float4(), "C4"}}), StorageUniform);
  global("c", structType("C", {{"s", sampler, nullptr}, {"v", float4(), "TEXCOORD0"}}),
         StorageUniform);
  global("d", structType("D", {{"s", sampler, "BUFFER2"}}), StorageUniform);
  function("main", types().getScalar(ScalarVoid));
  EXPECT_EQ(bind(fragment()), nullptr);
  // The note does not fail the binding; the others do.
  EXPECT_EQ(numbers(), (std::vector<uint32_t>{6001, 6446, 6416, 6419}));
  const auto &m = consumer_.messages;
  EXPECT_EQ(m[0].severity, SeverityNote);
  EXPECT_EQ(m[1].text, "profile 'orv_fp_hxt4' does not support explicit register index for 'b.v'");
  EXPECT_EQ(m[2].text, "'TEXCOORD#' is not a valid semantic for uniform 'c.v'");
  EXPECT_EQ(m[3].text, "sampler 'd.s' may not be declared as part of a constant buffer");
  EXPECT_NE(uniform("a"), nullptr);
}

// The second argument of `countResources` restricts the count to samplers. The checks on globals
// then show which of the two counts the limit applies to.
TEST_F(EntryInterfaceTest, ResourceCounts) {
  const AstType *sampler = types().getSampler(Sampler2D, nullptr);
  const AstType *many = types().getDeclaredArray(float4(), false, nullptr, 600);
  // An array of 600 float4 holds no samplers, so it counts 0 with the flag set and 600 without it.
  EXPECT_EQ(CompileDriver::countResources(many, true), 0u);
  EXPECT_EQ(CompileDriver::countResources(many, false), 600u);
  EXPECT_EQ(CompileDriver::countResources(types().getMatrix(ScalarFloat, 3, 4), false), 3u);
  const AstType *s = structType(
      "R", {{"m", types().getMatrix(ScalarHalf, 2, 2), nullptr}, {"t", sampler, nullptr}});
  // The 2x2 matrix counts two rows and the sampler one, which makes 3; with samplers only, 1
  // remains.
  EXPECT_EQ(CompileDriver::countResources(s, false), 3u);
  EXPECT_EQ(CompileDriver::countResources(s, true), 1u);
  // Nested sizes whose product leaves 32 bits still count as too many.
  const AstType *huge = types().getDeclaredArray(
      types().getDeclaredArray(sampler, false, nullptr, 65536), false, nullptr, 65536);
  // 65536 times 65536 is 2^32, which a plain 32-bit product would wrap to 0 and so let through.
  // Only a lower bound is checked, so a count that stops early also passes.
  EXPECT_GE(CompileDriver::countResources(huge, true), 512u);

  // 600 float4 values draw no diagnostic while 600 samplers do, so the limit is applied to the
  // sampler count. The two 6445 messages belong to `samplers` and `wrapped`.
  global("fine", many, StorageUniform);
  global("samplers", types().getDeclaredArray(sampler, false, nullptr, 600), StorageUniform);
  global("wrapped", huge, StorageUniform);
  function("main", types().getScalar(ScalarVoid));
  EXPECT_EQ(bind(fragment()), nullptr);
  EXPECT_EQ(numbers(), (std::vector<uint32_t>{6445, 6445}));
  EXPECT_EQ(consumer_.messages[0].text,
            "variable 'samplers' reserves too many resources. Is it declared in the correct "
            "context?");
}

// `__regformat` is tried in three places: on a plain uniform (5514), on a sampler field inside a
// struct (6439), and on a vertex input, where it is accepted.
TEST_F(EntryInterfaceTest, ExtensionSpecifiers) {
  const AstType *sampler = types().getSampler(Sampler2D, nullptr);
  global("g", float4())->setRegFormat(here_);
  // The struct is put together by hand because the specifier has to be set on the field
  // declaration itself, and the `structType` helper is given only names, types and semantics.
  StructDecl *holder = createStructDecl(*ast_, here_, id("H"), here_, &unit_->context());
  unit_->context().append(holder);
  FieldDecl *field = createFieldDecl(*ast_, id("s"), here_, sampler, nullptr, &holder->context());
  field->setRegFormat(here_);
  holder->context().append(field);
  global("h", types().getStruct(holder), StorageUniform);
  FunctionDecl *main = function("main", types().getScalar(ScalarVoid));
  ParmDecl *p = parameter(main, "p", float4(), "POSITION");
  p->setRegFormat(here_);
  p->setNoStrip(here_);
  EXPECT_EQ(bind(vertex()), nullptr);
  EXPECT_EQ(numbers(), (std::vector<uint32_t>{5514, 6439}));
  EXPECT_EQ(consumer_.messages[0].text,
            "declaration specifier '__regformat' may only be used when declaring pixel shader "
            "outputs or vertex shader inputs");
  EXPECT_EQ(consumer_.messages[1].text,
            "declaration specifier '__regformat' does not make sense on Sampler types");
  // The input keeps its mark on the binding and its no-strip annotation.
  EXPECT_EQ(bindingEntry(argument(0), 0)->flag(), 1u);
  EXPECT_NE(argument(0)->findAnnotation(AnnotationNoStrip), nullptr);
}

// Native color and the sample count belong to pixel shader entries. The vertex run rejects the
// first with 5516, and the fragment run copies both to the module.
TEST_F(EntryInterfaceTest, PixelOnlyEntryQualifiers) {
  // The count of 4 comes with an empty source location, and the vertex run reports only
  // `__nativecolor`.
  function("main", types().getScalar(ScalarVoid), nullptr, true, LocatedSampleCount{4, {}});
  EXPECT_EQ(bind(vertex()), nullptr);
  ASSERT_EQ(numbers(), (std::vector<uint32_t>{5516}));
  EXPECT_EQ(consumer_.messages[0].text, "declaration specifier '__nativecolor' may only be used "
                                        "with pixel shader entry functions");

  clearMessages();
  module_ = ModuleRef();
  ASSERT_NE(bind(fragment()), nullptr);
  EXPECT_TRUE(module_->nativeColor());
  EXPECT_EQ(module_->multisampleCount(), 4u);
}

// Here the count has a real location and native color is off, so the single 5516 is about the
// sample count. The message builds the specifier's name from the count: 2 gives `__msaa2x`.
TEST_F(EntryInterfaceTest, SampleCountOnAVertexEntry) {
  function("main", types().getScalar(ScalarVoid), nullptr, false, LocatedSampleCount{2, here_});
  EXPECT_EQ(bind(vertex()), nullptr);
  ASSERT_EQ(numbers(), (std::vector<uint32_t>{5516}));
  EXPECT_EQ(consumer_.messages[0].text, "declaration specifier '__msaa2x' may only be used with "
                                        "pixel shader entry functions");
}

} // namespace
} // namespace shadelint::irgentest
