#include "driver/BuiltinLibrary.h"

#include "diagnostics/ConsolePrinter.h"
#include "diagnostics/DiagnosticEngine.h"
#include "diagnostics/FileSystem.h"
#include "diagnostics/FrontEndCatalogue.h"
#include "diagnostics/LanguageMode.h"
#include "diagnostics/SourceBuffer.h"
#include "diagnostics/SourceManager.h"
#include "preprocessor/IdentifierTable.h"
#include "preprocessor/LexerRangeResolver.h"
#include "preprocessor/MacroInfo.h"
#include "preprocessor/Preprocessor.h"
#include "preprocessor/ReplayTokenSource.h"
#include "preprocessor/TokenImage.h"
#include "support/StringList.h"
#include "support/TextBlock.h"
#include "target/TargetDescription.h"

#include <gtest/gtest.h>

#include <memory>
#include <set>
#include <string>
#include <vector>

namespace shadelint {
namespace {

std::vector<std::string> splitStrings(const char *text, uint32_t count, char end) {
  std::vector<std::string> result;
  for (uint32_t i = 0; i < count; ++i) {
    const char *stop = text;
    while (*stop != end)
      ++stop;
    result.emplace_back(text, stop);
    text = stop + 1;
  }
  return result;
}

// The first difference and its neighbours; a whole library's worth of
// strings says nothing.
::testing::AssertionResult sameLists(const std::vector<std::string> &image,
                                     const std::vector<std::string> &text) {
  size_t i = 0;
  while (i < image.size() && i < text.size() && image[i] == text[i])
    ++i;
  if (i == image.size() && i == text.size())
    return ::testing::AssertionSuccess();
  auto at = [&](const std::vector<std::string> &list, size_t k) {
    return k < list.size() ? list[k] : std::string("<end>");
  };
  return ::testing::AssertionFailure()
         << "item " << i << " of " << image.size() << "/" << text.size() << ": image "
         << at(image, i) << ", text " << at(text, i) << " (before: " << (i ? at(text, i - 1) : "-")
         << ")";
}

template <typename T> std::vector<T> copyArray(const T *items, uint32_t count) {
  return std::vector<T>(items, items + count);
}

// The image compiled into the program is the one the library text and the
// preprocessor give now; a stale one would replay another text.
TEST(BuiltinLibraryImageTest, CompiledImageIsTheOneTheTextGivesNow) {
  RecordedTokenImage recorded;
  std::string error;
  ASSERT_TRUE(prepareBuiltinLibraryImage(recorded, error)) << error;
  const TokenImage &image = builtinLibraryImage();
  const char *hint = "stale: cmake --build --preset dev --target update-library-image";
  EXPECT_EQ(builtinLibraryChecksum(), recorded.textChecksum);
  ASSERT_TRUE(image.matches(builtinLibraryText().size(), builtinLibraryChecksum())) << hint;
  EXPECT_EQ(splitStrings(image.names, image.nameCount, '\0'), recorded.names) << hint;
  EXPECT_EQ(splitStrings(image.lines, image.lineCount, '\n'), recorded.lines) << hint;
  EXPECT_EQ(copyArray(image.expansions, image.expansionCount), recorded.expansions) << hint;
  EXPECT_EQ(image.tokenCount, recorded.tokenCount) << hint;
  EXPECT_EQ(copyArray(image.tokens, image.tokenByteCount), recorded.tokens) << hint;
  EXPECT_EQ(copyArray(image.macros, image.macroCount), recorded.macros) << hint;
  EXPECT_EQ(copyArray(image.macroParameters, uint32_t(recorded.macroParameters.size())),
            recorded.macroParameters)
      << hint;
  EXPECT_EQ(copyArray(image.macroTokens, uint32_t(recorded.macroTokens.size())),
            recorded.macroTokens)
      << hint;
  EXPECT_EQ(copyArray(image.bodies, image.bodyCount), recorded.bodies) << hint;
  EXPECT_EQ(copyArray(image.bodyNames, uint32_t(recorded.bodyNames.size())), recorded.bodyNames)
      << hint;
  EXPECT_EQ(copyArray(image.declarations, image.declarationCount), recorded.declarations) << hint;
}

// One run's front of the compile path: the prologue, the library (as text or
// as its image) and a main file, read to the end.
struct LibraryRun {
  ConsumerList consumers;
  const Language language = LanguageEnglish;
  SourceManager sourceManager;
  std::unique_ptr<TokenRangeResolver> resolver{createTokenRangeResolver()};
  DiagnosticEngine engine{&consumers, &language, resolver.get(), &sourceManager};
  LanguageMode mode;
  std::unique_ptr<FileSystem> fileSystem;
  StringList searchPaths{1, 8};
  std::unique_ptr<TargetDescription> target = createTarget(0);
  std::unique_ptr<Preprocessor> preprocessor;
  std::vector<std::string> tokens;
  std::vector<Token> read;

  // With folding, each folded body's tokens (filled) stand where its '{'
  // was handed out, and the names the bodies give are kept in order; so do
  // the folded definitions' tokens where their ';' was, and their names.
  std::unique_ptr<FoldedBodies> folded;
  size_t foldedCount = 0;
  std::vector<std::string> bodyNames;
  std::vector<std::string> declarationNames;

  LibraryRun(LanguageModeKind kind, bool fromImage, const std::string &mainText, bool fold = false)
      : mode(kind) {
    sourceManager.setDiagnosticEngine(&engine);
    engine.registerCatalogue(createFrontEndCatalogue());
    mode.extensionKeywords = 0;
    fileSystem = createFileSystem(&engine);
    int32_t mainId = sourceManager.addRootBuffer(createSourceBuffer(copyText(mainText).release(),
                                                                    mainText.size(), "main.cg",
                                                                    true, nullptr, 0, 0, &engine),
                                                 true, false);
    preprocessor = Preprocessor::create(fileSystem.get(), &searchPaths, &sourceManager, &engine,
                                        &mode, &target->prologue(), false, false);
    preprocessor->enterSourceFile(mainId, true);
    std::string_view text = builtinLibraryText();
    int32_t libraryId = sourceManager.addRootBuffer(createSourceBuffer(text.data(), text.size(),
                                                                       kInternalBufferName, false,
                                                                       nullptr, 0, 0, &engine),
                                                    false, true);
    if (fold)
      folded = std::make_unique<FoldedBodies>();
    if (fromImage)
      preprocessor->enterTokenImage(libraryId, builtinLibraryImage(), folded.get());
    else
      preprocessor->enterSourceFile(libraryId, false);
    preprocessor->enterPrologue();
    // Described once all is read: a line query builds a written buffer's
    // line table, which would then miss the lines written after it.
    std::vector<Token> read;
    auto take = [&](const Token &token) {
      if (const FoldedBody *body = foldedBodyOf(token)) {
        ++foldedCount;
        ReplayTokenSource tokens;
        body->fill(tokens);
        for (size_t i = 0; i < tokens.size(); ++i)
          read.push_back(tokens.at(i));
        std::vector<const IdentifierInfo *> names;
        body->appendNames(names);
        for (const IdentifierInfo *name : names)
          bodyNames.push_back(name->name());
        return;
      }
      read.push_back(token);
    };
    for (;;) {
      Token token;
      preprocessor->lex(token);
      if (token.kind == TokenEndOfFile)
        break;
      if (const FoldedDeclarationRun *run = foldedDeclarationsOf(token)) {
        for (uint32_t i = 0; i < run->count; ++i) {
          const FoldedDeclaration &declaration = run->first[i];
          declarationNames.push_back(declaration.name()->name());
          size_t before = read.size();
          ReplayTokenSource tokens;
          declaration.fill(tokens);
          for (size_t k = 0; k < tokens.size(); ++k)
            take(tokens.at(k));
          EXPECT_EQ(read.size() - before, declaration.tokenCount());
        }
        continue;
      }
      take(token);
    }
    for (const Token &token : read)
      tokens.push_back(describe(token));
    this->read = read;
  }

  std::string place(SourceLocation location) {
    if (!location.isValid())
      return "-";
    return std::to_string(location.id) + ":" + std::to_string(location.offset) + "=" +
           (sourceManager.fileNameOf(location) ? sourceManager.fileNameOf(location) : "?") + "(" +
           std::to_string(sourceManager.lineOf(location)) + "," +
           std::to_string(sourceManager.columnOf(location)) + ")";
  }

  std::string describe(const Token &token) {
    std::string text = std::to_string(token.kind) + "/" + std::to_string(token.flags) + "/" +
                       std::to_string(token.suffix) + "/" + std::to_string(token.length) + " " +
                       place(token.location);
    if (token.hasIdentifier())
      text += " " + std::string(token.identifier()->name());
    return text;
  }

  std::vector<std::string> expansions() {
    std::vector<std::string> result;
    for (uint32_t i = 1; i < sourceManager.expansionCount(); ++i) {
      const ExpansionEntry &entry = sourceManager.expansionEntry(i);
      result.push_back(place(entry.spelling) + " " + place(entry.use.start) + "+" +
                       std::to_string(entry.use.length));
    }
    return result;
  }

  // Every buffer's name and text: the written lines included.
  std::vector<std::string> buffers() {
    std::vector<std::string> result;
    for (SourceBufferHolderCursor cursor = sourceManager.bufferHolders(); !cursor.atEnd();
         cursor.advance()) {
      const SourceBuffer &buffer = *(*cursor).buffer;
      result.push_back(std::string(buffer.name ? buffer.name : "?") + ": " +
                       std::string(buffer.begin, buffer.end));
    }
    return result;
  }

  // Names in the order the table holds them, with their macros.
  std::vector<std::string> names() {
    std::vector<std::string> result;
    for (NameEntry *entry : preprocessor->identifierTables().main) {
      const IdentifierInfo &info = *identifierOfEntry(entry);
      std::string text = info.name();
      if (info.hasMacro && info.macro && !info.macro->isBuiltin)
        text += " macro " + place(info.macro->definition.start) + " " +
                std::to_string(info.macro->parameterCount) + "/" +
                std::to_string(info.macro->tokenCount) + "/" + std::to_string(info.macro->used);
      result.push_back(text);
    }
    return result;
  }
};

// Replaying the image leaves every token, location, expansion entry, written
// line, name and macro as reading the text does, and a shader read after it
// (pasting, stringizing, redefining and using the library's macros) sees the
// same state.
TEST(BuiltinLibraryImageTest, ReplayLeavesTheRunAsReadingTheText) {
  const std::string mainText = "#define PASTE(a, b) a##b\n"
                               "#define TEXT(a) #a\n"
                               "#define UNUSED_ONE 1\n"
                               "#define __EULER_NUM 3\n"
                               "float PASTE(x, 1) = __EULER_NUM;\n"
                               "float4x4 PASTE(mul, tiply)(float4x4 m) { return mul(m, m); }\n"
                               "MATMUL_FUNCTIONS(half)\n"
                               "const char *s = TEXT(acos);\n";
  for (LanguageModeKind kind : {ModeCg, ModeCgFx}) {
    SCOPED_TRACE(kind);
    LibraryRun text(kind, false, mainText);
    LibraryRun image(kind, true, mainText);
    EXPECT_TRUE(sameLists(image.tokens, text.tokens));
    EXPECT_TRUE(sameLists(image.expansions(), text.expansions()));
    EXPECT_TRUE(sameLists(image.buffers(), text.buffers()));
    EXPECT_TRUE(sameLists(image.names(), text.names()));
    EXPECT_EQ(image.engine.requestCount(), text.engine.requestCount());
    EXPECT_GT(text.tokens.size(), builtinLibraryImage().tokenCount);
  }
}

// Folded, the bodies come back whole when filled: the tokens, locations and
// the run's state are as reading the text leaves them, and the names the
// bodies list are, in order, the plain identifiers they use (none after a
// '.'), each at its first use.
TEST(BuiltinLibraryImageTest, FoldedBodiesFillAsReadingTheText) {
  const std::string mainText = "float4 f(float4 v) { return v.xyzw; }\n"
                               "MATMUL_FUNCTIONS(half)\n";
  for (LanguageModeKind kind : {ModeCg, ModeCgFx}) {
    SCOPED_TRACE(kind);
    LibraryRun text(kind, false, mainText);
    LibraryRun folded(kind, true, mainText, true);
    EXPECT_EQ(folded.foldedCount, builtinLibraryImage().bodyCount);
    EXPECT_GT(folded.foldedCount, 700u);
    EXPECT_TRUE(sameLists(folded.tokens, text.tokens));
    EXPECT_TRUE(sameLists(folded.expansions(), text.expansions()));
    EXPECT_TRUE(sameLists(folded.buffers(), text.buffers()));
    EXPECT_TRUE(sameLists(folded.names(), text.names()));

    // The same list from the text's tokens: bodies open at a '{' after a
    // ')' outside all braces.
    std::vector<std::string> expected;
    std::set<std::string> seen;
    LibraryRun image(kind, true, "");
    const std::vector<Token> &tokens = image.read;
    unsigned depth = 0;
    bool inBody = false;
    for (size_t i = 0; i < tokens.size(); ++i) {
      const Token &token = tokens[i];
      if (token.kind == TokenLBrace && depth == 0 && i > 0 && tokens[i - 1].kind == TokenRParen)
        inBody = true;
      if (token.kind == TokenLBrace)
        ++depth;
      else if (token.kind == TokenRBrace)
        --depth;
      if (inBody && token.kind == TokenIdentifier && tokens[i - 1].kind != TokenPeriod &&
          seen.insert(token.identifier()->name()).second)
        expected.push_back(token.identifier()->name());
      if (depth == 0)
        inBody = false;
    }
    EXPECT_GT(expected.size(), 20u);
    EXPECT_TRUE(sameLists(folded.bodyNames, expected));
  }
}

// Every top-level function definition of the text is folded whole, under the
// name it defines: the name before the first '(' of a construct that ends
// with a body opened after a ')'.
TEST(BuiltinLibraryImageTest, FoldedDeclarationsAreTheTextsFunctionDefinitions) {
  LibraryRun text(ModeCg, false, "");
  std::vector<std::string> expected;
  std::vector<uint32_t> starts;
  const std::vector<Token> &tokens = text.read;
  size_t start = 0;
  unsigned depth = 0;
  std::string name;
  for (size_t i = 0; i < tokens.size(); ++i) {
    const Token &token = tokens[i];
    if (depth == 0 && token.kind == TokenLParen && name.empty() && i > start &&
        tokens[i - 1].kind == TokenIdentifier)
      name = tokens[i - 1].identifier()->name();
    if (token.kind == TokenLBrace)
      ++depth;
    else if (token.kind == TokenRBrace)
      --depth;
    bool ends = depth == 0 && (token.kind == TokenSemi || token.kind == TokenRBrace);
    if (!ends)
      continue;
    if (token.kind == TokenRBrace && !name.empty()) {
      expected.push_back(name);
      starts.push_back(static_cast<uint32_t>(start));
    }
    start = i + 1;
    name.clear();
  }
  // The text ends with the last definition's '}' and the end of the file.
  ASSERT_FALSE(tokens.empty());

  const TokenImage &image = builtinLibraryImage();
  std::vector<std::string> names = splitStrings(image.names, image.nameCount, '\0');
  std::vector<std::string> recordedNames;
  std::vector<uint32_t> recordedStarts;
  for (uint32_t i = 0; i < image.declarationCount; ++i) {
    recordedNames.push_back(names.at(image.declarations[i].name - 1u));
    recordedStarts.push_back(image.declarations[i].firstToken);
    EXPECT_EQ(image.declarations[i].body, i);
  }
  EXPECT_EQ(image.declarationCount, image.bodyCount);
  EXPECT_GT(expected.size(), 700u);
  EXPECT_TRUE(sameLists(recordedNames, expected));
  EXPECT_EQ(recordedStarts, starts);

  // A replay hands them out as the text's definitions, in order.
  for (LanguageModeKind kind : {ModeCg, ModeCgFx}) {
    SCOPED_TRACE(kind);
    LibraryRun folded(kind, true, "", true);
    EXPECT_TRUE(sameLists(folded.declarationNames, expected));
  }
}

} // namespace
} // namespace shadelint
