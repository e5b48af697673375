/*
 * Tests the module and the storage it owns: constant buffers with their variables, samplers and
 * temporaries. Most tests build on a fixture module that already has one function, add values
 * through the create functions and compare the printed text or the ids. Others check that a wrong
 * type or a second module on the same thread ends in a fatal error, and that releasing the last
 * reference removes the thread's type and id contexts. Ids are handed out in order of creation, so
 * moving a create call changes the numbers in the expected dumps.
 */
#include "ir/Module.h"
#include "ir/Annotation.h"
#include "ir/GraphCheck.h"

#include "IrTestSupport.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <string>

using namespace shadelint;
using shadelint::irtest::IrFixture;
using shadelint::irtest::printed;
using shadelint::testutil::fatalCodeOf;

namespace {

// The rulers are written out here and not taken from the printer, so a change of their width there
// shows up as a failing dump.
const std::string kRulerEq(80, '=');
const std::string kRuler(80, '-');

class ModuleTest : public IrFixture {};

TEST_F(ModuleTest, StorageValuesAndTheirTexts) {
  // A new module already holds its default buffer, which takes id 1 because the module itself has
  // id 0.
  ConstantBuffer *defaults = module->constantBuffers().first();
  EXPECT_EQ(defaults->id(), 1u);
  EXPECT_EQ(defaults->index(), BufferDefault);
  EXPECT_TRUE(defaults->strip());
  EXPECT_TRUE(defaults->symbols());
  EXPECT_EQ(printed(defaults, 1), "  %1 constant buffer: default\n");

  // The arguments after the module are the index, register class, readwrite, strip and symbols. A
  // plain index such as 3 is printed as a number, while the default and literal buffers are
  // printed by word.
  ConstantBuffer *three = ConstantBuffer::create(module.get(), 3, 2, 1, false, true);
  ConstantBuffer *literal = ConstantBuffer::create(module.get(), BufferLiteral, 0, 0, true, false);
  const Type *c4 = ptr(fp32(4), AddressSpaceConstant);
  ConstantVariable *named = ConstantVariable::create(three, c4, "tint", SourceLocation{});
  ConstantVariable *unnamed = ConstantVariable::create(three, c4, nullptr, SourceLocation{});
  BindingAnnotation *bindings = BindingAnnotation::create(named, BindingVarying);
  VaryingBinding::create(bindings, 3, 1, 0, SourceLocation{}, false, false, "tint",
                         SourceLocation{});
  // Ids are read from the values, so this test does not depend on how many the fixture has used.
  std::string n = std::to_string(named->id());
  std::string u = std::to_string(unnamed->id());
  EXPECT_EQ(printed(three), "%" + std::to_string(three->id()) +
                                " constant buffer: 3\n"
                                "  %" +
                                n +
                                " const: *4/fp32 - 'tint'\n"
                                "    'tint' - color1\n"
                                "  %" +
                                u + " const: *4/fp32 - 'noname'\n");
  // With the last argument true a value prints as an operand, which is the id alone without a
  // newline. Without it the whole line is printed.
  EXPECT_EQ(printed(literal, 0, true), "%" + std::to_string(literal->id()));
  EXPECT_EQ(printed(literal), "%" + std::to_string(literal->id()) + " constant buffer: literal\n");
  EXPECT_EQ(three->registerClass(), 2);
  EXPECT_EQ(three->readwrite(), 1);
  EXPECT_EQ(unnamed->buffer(), three);

  Sampler *sampler =
      Sampler::create(module.get(), ptr(getSamplerType(SamplerDim2D), AddressSpaceConstant),
                      nullptr, SourceLocation{});
  Temp *temp =
      Temp::create(module.get(), ptr(fp32(2), AddressSpaceTemp3), nullptr, SourceLocation{});
  EXPECT_EQ(printed(sampler),
            "%" + std::to_string(sampler->id()) + " sampler: *sampler2D - 'unnamed'\n");
  EXPECT_EQ(printed(temp), "%" + std::to_string(temp->id()) + " temp: *2/fp32 - '<unnamed>'\n");

  // The lookup goes by index and not by id, and an index that no buffer has gives null.
  EXPECT_EQ(module->findConstantBuffer(BufferDefault), defaults);
  EXPECT_EQ(module->findConstantBuffer(BufferLiteral), literal);
  EXPECT_EQ(module->findConstantBuffer(3), three);
  EXPECT_EQ(module->findConstantBuffer(4), nullptr);
}

TEST_F(ModuleTest, StorageTypesAreChecked) {
  const Type *f4 = fp32(4);
  ConstantBuffer *defaults = module->constantBuffers().first();
  // A constant variable needs a pointer type, and f4 is the bare vector.
  EXPECT_EQ(fatalCodeOf([&] { ConstantVariable::create(defaults, f4, "x", SourceLocation{}); }),
            FatalInternal);
  EXPECT_EQ(fatalCodeOf([&] {
              Sampler::create(module.get(), ptr(getSamplerType(SamplerDim2D), AddressSpaceLocal),
                              "s", SourceLocation{});
            }),
            FatalInternal);
  // A temporary is refused in the two spaces of this loop and accepted in the three of the next
  // one.
  for (AddressSpace space : {AddressSpaceConstant, AddressSpaceWritable})
    EXPECT_EQ(
        fatalCodeOf([&] { Temp::create(module.get(), ptr(f4, space), "t", SourceLocation{}); }),
        FatalInternal)
        << space;
  for (AddressSpace space : {AddressSpaceLocal, AddressSpaceTemp2, AddressSpaceTemp3})
    EXPECT_NE(Temp::create(module.get(), ptr(f4, space), "t", SourceLocation{}), nullptr);
  // Three is the number of accepted temporaries, so the two refused ones have left nothing in the
  // module's list.
  EXPECT_EQ(module->temps().count(), 3u);
}

TEST_F(ModuleTest, OneModulePerThreadAndIdsRestart) {
  // The fixture's module is still alive at this point, which is what makes the second create fail.
  EXPECT_EQ(fatalCodeOf([&] { Module::create(target.get(), fragmentProfile(), 0, nullptr); }),
            FatalInternal);
  EXPECT_TRUE(IRTypeContext::isInstalled()); // the failed attempt left the first one alone
  ModuleRef second = module;
  EXPECT_EQ(module->refCount(), 2);
  // One of two references goes away, so the module and its contexts must stay.
  module.reset();
  EXPECT_TRUE(IRTypeContext::isInstalled());
  // The function belongs to the module, so the fixture's pointer is cleared before the last
  // reference is dropped.
  function = nullptr;
  second.reset();
  EXPECT_FALSE(IRTypeContext::isInstalled());
  EXPECT_EQ(ValueIdContext::current(), nullptr);

  // With the contexts gone a new module can be made, and its id is 0 again because numbering
  // starts over with each module.
  module = Module::create(target.get(), vertexProfile(), 1, nullptr);
  EXPECT_EQ(module->id(), 0u);
  EXPECT_EQ(module->profile(), vertexProfile());
  EXPECT_EQ(module->languageMode(), 1);
  EXPECT_EQ(module->target(), target.get());
  EXPECT_EQ(&IRTypeContext::current(), &module->typeContext());
}

TEST_F(ModuleTest, SymbolNamesAreInternedAndRegisteredOnce) {
  std::string text = "main";
  bool isNew = false;
  // The fixture's function is already called 'main', yet the name counts as new here: naming a
  // function does not register its symbol.
  const char *first = module->registerSymbolName(text.c_str(), &isNew);
  EXPECT_TRUE(isNew);
  EXPECT_STREQ(first, "main");
  // The module keeps its own copy, so the caller's string may go away. Later requests for the same
  // text return the same pointer, so names can be compared by address.
  EXPECT_NE(first, text.c_str());
  EXPECT_EQ(module->registerSymbolName("main", &isNew), first);
  EXPECT_FALSE(isNew);
  EXPECT_EQ(module->intern("main"), first);
  EXPECT_FALSE(module->nativeColor());
  module->setNativeColor(true);
  module->setMultisampleCount(4);
  EXPECT_TRUE(module->nativeColor());
  EXPECT_EQ(module->multisampleCount(), 4u);
}

TEST_F(ModuleTest, TheDumpOfAModule) {
  // The layout of the checker's IR dump: a constant, a sampler and an entry
  // function that copies the constant to its output.
  BasicBlock *body = newBlock("body");
  // The expected ids follow from the order of these calls. The fixture's exit and entry blocks
  // have 3 and 4 and the body has 5, so the variable gets 6, the sampler 7, the argument 8, the
  // load 9, the store 10 and the return 11.
  ConstantVariable *tint = ConstantVariable::create(module->constantBuffers().first(),
                                                    ptr(fp32(4), AddressSpaceConstant),
                                                    module->intern("tint"), SourceLocation{});
  Sampler *tex =
      Sampler::create(module.get(), ptr(getSamplerType(SamplerDim2D), AddressSpaceConstant),
                      module->intern("tex"), SourceLocation{});
  TextureUnitBinding::create(BindingAnnotation::create(tex, BindingTextureUnit),
                             TextureUnitBinding::kImplicit, module->intern("tex"),
                             SourceLocation{});
  Argument *color = Argument::create(function, ptr(fp32(4)), module->intern("color"), ArgumentOut,
                                     SourceLocation{});
  FragmentOutputBinding::create(BindingAnnotation::create(color, BindingFragmentOutput), 1, 0, 0,
                                SourceLocation{}, module->intern("color"), SourceLocation{});
  BasicBlock *entry = function->entryBlock();
  BasicBlock *exit = function->exitBlock();
  // The load sits in the entry block and its use in the body, so the dump shows a value that
  // crosses a block boundary.
  auto *load = IRBuilder::atEnd(entry).load(fp32(4), tint, SourceLocation{});
  IRBuilder::atEnd(body).store(load, color, SourceLocation{});
  IRBuilder::atEnd(body).ret(nullptr, SourceLocation{});
  // Edges are added by hand; the '<--' and '-->' lines of the dump come from them and not from the
  // instructions. The return therefore still needs its edge to the exit block, and the graph check
  // below looks at the finished graph.
  addEdge(entry, body);
  addEdge(body, exit);
  EXPECT_EQ(checkFunctionGraph(function), nullptr);

  // Blocks are printed from entry to exit whatever their ids are, which is why block:3 comes last.
  EXPECT_EQ(printed(module.get()), "\n" + kRulerEq +
                                       "\n"
                                       "Platform agnostic CFG (SSA form)\n"
                                       "Target: SGX - 543 (rev 100), ISA: USSEv2\n"
                                       "Profile: orv_fp_hxt4\n" +
                                       kRuler +
                                       "\n"
                                       "  %1 constant buffer: default\n"
                                       "    %6 const: *4/fp32 - 'tint'\n"
                                       "\n"
                                       "  %7 sampler: *sampler2D - 'tex'\n"
                                       "    'tex' - texUnit:implicit\n"
                                       "\n" +
                                       kRuler +
                                       "\n"
                                       "  func:main\n"
                                       "    arguments:\n"
                                       "      %8 out   arg: *4/fp32 - 'color'\n"
                                       "        'color' - color0\n"
                                       "\n"
                                       "    body:\n"
                                       "      block:4 - entry\n"
                                       "        <-- \n"
                                       "        %9 4/fp32 LD %6\n"
                                       "        --> block:5\n"
                                       "\n"
                                       "      block:5 - body\n"
                                       "        <-- block:4\n"
                                       "        %10 void ST %9, %8\n"
                                       "        %11 void RET \n"
                                       "        --> block:3\n"
                                       "\n"
                                       "      block:3 - exit\n"
                                       "        <-- block:5\n"
                                       "        --> \n"
                                       "\n"
                                       "\n" +
                                       kRuler +
                                       "\n"
                                       "\n");
  // A module is printed only at the outermost level and in full, so an indentation or the operand
  // form is fatal.
  EXPECT_EQ(fatalCodeOf([&] { printed(module.get(), 1); }), FatalInternal);
  EXPECT_EQ(fatalCodeOf([&] { printed(module.get(), 0, true); }), FatalInternal);
}

// Works without the fixture, whose module already has a function. The target is declared before
// the module and is therefore destroyed after it.
TEST(ModuleDump, AModuleWithoutFunctionsStillHasItsRulers) {
  std::unique_ptr<TargetDescription> target = createTarget(0);
  ModuleRef module = Module::create(target.get(), vertexProfile(), 0, nullptr);
  Temp::create(module.get(), getPointerType(getVectorType(ElementInt32, 1), AddressSpaceTemp2), "t",
               SourceLocation{});
  // The ruler before the functions and the one after them stand directly together when there are
  // none. The temporary gets %2, right after the default buffer.
  EXPECT_EQ(printed(module.get()), "\n" + kRulerEq +
                                       "\n"
                                       "Platform agnostic CFG (SSA form)\n"
                                       "Target: SGX - 543 (rev 100), ISA: USSEv2\n"
                                       "Profile: orv_vp_hxt4\n" +
                                       kRuler +
                                       "\n"
                                       "  %1 constant buffer: default\n"
                                       "\n"
                                       "  %2 temp: *1/int32 - 't'\n"
                                       "\n" +
                                       kRuler + "\n" + kRuler + "\n\n");
}

} // namespace
