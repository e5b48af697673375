/*
 * Parses the built-in library text together with a small main program and checks what comes out:
 * no messages, the exact list of overloads, the number of overloads per function, and the macros
 * still defined at the end. SetUp() builds the context and the analyser; parse() then creates the
 * preprocessor and runs the parser over both texts. A test calls parse() first and then reads the
 * results, from the translation unit through librarySignatures() or from the identifier tables
 * through isMacro(), which needs the preprocessor that parse() created. The expected signatures
 * are a list of strings included into an array, so adding, removing or moving an overload means
 * changing that list as well.
 */
#include "driver/BuiltinLibrary.h"

#include "ast/ASTContext.h"
#include "ast/Casting.h"
#include "diagnostics/FileSystem.h"
#include "diagnostics/LanguageMode.h"
#include "parse/Parser.h"
#include "preprocessor/IdentifierTable.h"
#include "preprocessor/Preprocessor.h"
#include "sema/Sema.h"
#include "shadelint/preprocessor/MessageRecorder.h"
#include "support/CharBuffer.h"
#include "support/StringList.h"
#include "target/TargetDescription.h"

#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace shadelint {
namespace {

// Every overload the library defines, in the order of its text.
const char *const kLibrarySignatures[] = {
#include "BuiltinLibrarySignatures.inc"
};

// The library text read as the compile path reads it: a no-warnings buffer
// in front of a main file, through the preprocessor, the parser and the
// analyser.
class BuiltinLibraryTest : public testsupport::MessageFixture {
protected:
  // The base fixture goes first because engine_ is used here, and the target and the context must
  // exist before the analyser that is built from them.
  void SetUp() override {
    MessageFixture::SetUp();
    fileSystem_ = createFileSystem(engine_);
    target_ = createTarget(0);
    context_ = ASTContext::create(true);
    sema_ = Sema::create(*engine_, *context_, mode_, target_.get(), false);
  }
  // The analyser goes before the context it was built from, and the base fixture is torn down
  // last.
  void TearDown() override {
    sema_.reset();
    pp_.reset();
    context_.reset();
    fileSystem_.reset();
    MessageFixture::TearDown();
  }

  void parse(const std::string &mainText) {
    int32_t mainId = sm_->addRootBuffer(testsupport::makeBuffer(mainText, "main.cg"), true, false);
    std::string_view library = builtinLibraryText();
    int32_t libraryId =
        sm_->addRootBuffer(testsupport::makeBuffer(library, "<internal>"), false, true);
    pp_ = Preprocessor::create(fileSystem_.get(), &searchPaths_, sm_, engine_, &mode_, &prologue_,
                               false, false);
    // The buffer entered last is read first, so the main file has to be entered before the library
    // for the library's declarations to precede it.
    pp_->enterSourceFile(mainId, true);
    pp_->enterSourceFile(libraryId, false);
    Parser parser(*pp_, *sema_, *engine_, mode_, false);
    parser.parseTranslationUnit(pp_->identifierTables());
  }

  // Functions that are not built in, such as main() of the test program, are left out. The order
  // of declaration is kept, which the comparison with kLibrarySignatures depends on.
  std::vector<std::string> librarySignatures() {
    std::vector<std::string> result;
    CharBuffer buffer;
    for (DeclNode *decl = sema_->translationUnit()->context().firstDecl(true); decl;
         decl = decl->nextDecl(true))
      if (auto *function = nodeAs<FunctionDecl>(decl))
        if (function->isBuiltin(*sm_)) {
          // One buffer serves all signatures, so each is copied into a string before the next is
          // printed.
          function->printSignature(buffer, true, false);
          result.push_back(buffer.data());
        }
    return result;
  }

  // Asks for the state after the whole input was read, so a macro that was defined and later
  // undefined gives false, as does a name that is not in the table.
  bool isMacro(const char *name) {
    IdentifierInfo *info =
        findIdentifier(pp_->identifierTables().main, name, name + std::strlen(name));
    return info && info->hasMacro;
  }

  LanguageMode mode_{ModeCg};
  std::unique_ptr<FileSystem> fileSystem_;
  StringList searchPaths_{4, 32};
  PrologueProvider prologue_{nullptr};
  std::unique_ptr<TargetDescription> target_;
  std::unique_ptr<ASTContext> context_;
  std::unique_ptr<Sema> sema_;
  std::unique_ptr<Preprocessor> pp_;
};

TEST_F(BuiltinLibraryTest, DefinesEveryOverloadInItsOrderWithoutAnError) {
  parse("float4 main() : COLOR { return float4(0.0f, 0.0f, 0.0f, 1.0f); }\n");
  // Warnings located in the library are dropped; an error would stop every compilation.
  std::vector<std::string> reported;
  for (const testsupport::RecordedMessage &message : consumer_.messages)
    reported.push_back(std::to_string(message.line) + ":" + std::to_string(message.column) + ": D" +
                       std::to_string(message.number) + " " + message.text);
  // Comparing whole lists instead of a count puts the position and text of each unexpected message
  // into the failure output.
  EXPECT_EQ(reported, std::vector<std::string>{});
  std::vector<std::string> expected(std::begin(kLibrarySignatures), std::end(kLibrarySignatures));
  EXPECT_EQ(librarySignatures(), expected);
}

TEST_F(BuiltinLibraryTest, OverloadCountsPerFunction) {
  parse("");
  std::map<std::string, unsigned> counts;
  for (const std::string &signature : librarySignatures()) {
    // The name is the word before the bracket. In "half2 pow(half2 x)" the bracket is at 9 and the
    // space at 5, so 3 characters from 6 give "pow".
    size_t open = signature.find('(');
    size_t space = signature.rfind(' ', open);
    counts[signature.substr(space + 1, open - space - 1)]++;
  }
  // Twelve (float, half and fixed with 1-4 components) unless listed here.
  const std::map<std::string, unsigned> others = {
      {"all", 4},     {"any", 4},        {"acos", 9}, {"asin", 9},
      {"cross", 3},   {"lerp", 21},      {"lit", 3},  {"mul", 3 * (16 + 16 + 64)},
      {"refract", 3}, {"transpose", 16},
  };
  const char *const twelve[] = {
      "sqrt",        "atan2", "atan",    "ceil",       "clamp",       "clip",     "exp",
      "cosh",        "sinh",  "degrees", "radians",    "determinant", "distance", "length",
      "faceforward", "fmod",  "modf",    "fwidth",     "isfinite",    "isinf",    "isnan",
      "ldexp",       "log",   "log10",   "pow",        "reflect",     "round",    "trunc",
      "saturate",    "sign",  "sincos",  "smoothstep", "step",        "tan",      "tanh"};
  std::map<std::string, unsigned> expected = others;
  for (const char *name : twelve)
    expected[name] = 12;
  // The maps are compared as a whole, so a function that is in neither table fails the test, as
  // does a listed one that the library does not define.
  EXPECT_EQ(counts, expected);
}

// Helper macros are checked by name, so a new one is covered only once it is added to the list in
// the loop.
TEST_F(BuiltinLibraryTest, LeavesOnlyItsTwoPublicMacrosDefined) {
  parse("");
  EXPECT_TRUE(isMacro("__EULER_NUM"));
  EXPECT_TRUE(isMacro("MATMUL_FUNCTIONS"));
  for (const char *name :
       {"ARCSINCOS_START", "ARCSINCOS_END", "ACOSCONSTBLOCK", "ASINCONSTBLOCK"}) {
    SCOPED_TRACE(name);
    EXPECT_FALSE(isMacro(name));
  }
}

} // namespace
} // namespace shadelint
