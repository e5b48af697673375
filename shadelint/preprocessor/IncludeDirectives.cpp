/*
 * Carries out #include and #line for the preprocessor once the directive's name has been read. An
 * include gathers its file name as delimited text, looks the file up, reuses a buffer already read
 * or reads a new one, and makes that file the current input. A #line checks its number and
 * optional name, records them with the source manager and then re-anchors the current lexer. Both
 * consume or discard the rest of their line before they return or change the input, so lexing goes
 * on at a line boundary.
 */
#include "diagnostics/FileSystem.h"
#include "diagnostics/FrontEndMessages.h"
#include "diagnostics/LanguageMode.h"
#include "diagnostics/LineBuffer.h"
#include "diagnostics/SourceBuffer.h"
#include "diagnostics/SourceManager.h"
#include "preprocessor/Lexer.h"
#include "preprocessor/LiteralParser.h"
#include "preprocessor/Preprocessor.h"
#include "support/CharBuffer.h"
#include "support/FatalError.h"
#include "support/FixedInt.h"

#include <cstring>

namespace shadelint {

namespace {

// A file entered this deep in inputs is taken for endless recursion.
constexpr uint32_t kMaxInputDepth = 256;
// Line numbers above this are not portable.
constexpr uint32_t kMaxPortableLine = 32769;

// getSpelling is handed `storage` to write into, with room for a NUL, so the result has to be
// appended before that local buffer goes away.
void appendSpelling(CharBuffer &text, const Token &token, const SourceManager &sourceManager) {
  CharBuffer storage;
  storage.resize(size_t(token.length) + 1);
  const char *spelling = nullptr;
  uint32_t length = token.getSpelling(storage.data(), spelling, sourceManager);
  text.appendBytes(spelling, length);
}

// A buffer already read whose full path is `fullPath`: a file is read once
// per run.
const SourceBuffer *registeredBuffer(const SourceManager &sourceManager, const char *fullPath) {
  for (SourceBufferHolderCursor cursor = sourceManager.bufferHolders(); !cursor.atEnd();
       cursor.advance()) {
    // Buffers without a display name are passed over. The match is exact, so callers must pass the
    // full path in the form the file system gives.
    const SourceBuffer *buffer = (*cursor).buffer.get();
    if (buffer->displayName && std::strcmp(buffer->displayName, fullPath) == 0)
      return buffer;
  }
  return nullptr;
}

} // namespace

// Returns true only when `name` has been replaced by an include token for the caller to hand on.
// False covers failures as well as a file entered without such a token; `stop` alone says that
// preprocessing must not continue.
bool Preprocessor::handleInclude(Token &name, bool &stop) {
  stop = false;
  Token token;
  lexSkippingBlanks(token);
  SourceRange useRange = token.range();
  if (token.location.isExpansion())
    useRange = sourceManager_->expansionSite(token.location);

  CharBuffer text;
  switch (token.kind) {
  case TokenStringLiteral:
  case TokenAngledStringLiteral:
    appendSpelling(text, token, *sourceManager_);
    break;
  case TokenLess:
    if (!readAngledName(text))
      return false;
    break;
  case TokenUnknown:
    // The lexer has said what is wrong with a stray character or a broken
    // literal.
    discardLine(token);
    return false;
  default:
    reportAtToken(token, msg::fe::ExpectedFileName);
    discardLine(token);
    return false;
  }

  // Three characters are the least that hold a name: "a" passes with length 3, while an empty pair
  // of quotes has length 2 and fails.
  size_t length = text.length();
  bool quoted = length >= 3 && text[0] == '"' && text[length - 1] == '"';
  bool angled = length >= 3 && text[0] == '<' && text[length - 1] == '>';
  if (!quoted && !angled) {
    // "" or <>: there is no name to look for.
    reportAtToken(token, msg::fe::ExpectedFileName);
    discardLine(token);
    return false;
  }

  // The rest of the line has to be read while the including file is still the current input, thus
  // before enterSourceFile.
  checkEndOfDirective("#include");
  if (!topInput() || !topInput()->isFile)
    internalError(FatalInternal);

  if (inputDepth() >= kMaxInputDepth) {
    reportAtToken(name, msg::fe::IncludeNestingTooDeep);
    stop = true;
    return false;
  }

  // The delimiters are dropped and a NUL added for the calls that take a C string: "a.h" has
  // length 5, so 3 bytes are copied from offset 1.
  CharBuffer path;
  path.appendBytes(text.data() + 1, length - 2);
  path.appendChar('\0');
  TextRange includerDirectory;
  // Only a quoted name is also looked up relative to the file holding the directive; for an angled
  // name the directory stays empty.
  if (quoted)
    includerDirectory.setDirectoryOf(
        sourceManager_->bufferOf(sourceManager_->fileIdOf(name.location))->name);
  const char *errorText = nullptr;
  std::optional<std::string> found =
      fileSystem_->locate(path.data(), *searchPaths_, includerDirectory, errorText);

  if (!found) {
    // In this mode a missing file is no error: an empty buffer is registered under the requested
    // path, and reading goes on after the directive.
    if (emptyForMissingIncludes_) {
      sourceManager_->addRootBuffer(
          createSourceBuffer("", 0, path.data(), false, nullptr, -1, -1, diagnostics_), false,
          false);
      return false;
    }
    reportAtToken(token, msg::fe::CouldNotIncludeFile).addString(path.data()).addString(errorText);
    return false;
  }

  std::optional<std::string> fullPath = fileSystem_->fullPath(found->c_str());
  if (!fullPath)
    internalError(FatalInternal);
  const SourceBuffer *registered = registeredBuffer(*sourceManager_, fullPath->c_str());
  std::unique_ptr<SourceBuffer> buffer;
  if (!registered) {
    buffer = fileSystem_->readSourceBuffer(found->c_str(), errorText);
    if (!buffer) {
      reportAtToken(token, msg::fe::CouldNotIncludeFile)
          .addString(path.data())
          .addString(errorText);
      return false;
    }
    // A header that reads as UTF-16 without a byte-order mark has been
    // reported; what follows would only miss what it declares.
    if (buffer->unmarkedUtf16) {
      stopAt(name);
      stop = true;
      return false;
    }
  }

  // A name that a macro supplied was included where the macro was used.
  SourceLocation includedAt = useRange.start;
  // Expansions can nest when one macro's text comes from another, so one step may not reach a
  // position in a file.
  while (includedAt.isExpansion())
    includedAt = sourceManager_->expansionUseLocation(includedAt);
  int32_t fileId = registered
                       ? sourceManager_->addBufferAgain(*registered, false, false, includedAt)
                       : sourceManager_->addBuffer(std::move(buffer), false, false, includedAt);
  enterSourceFile(fileId, false);

  if (languageMode_->dialect != 0 || !languageMode_->includeDirectiveTokens)
    return false;
  SourceLocation nameLocation;
  const char *copy = nullptr;
  // The name is stored with its delimiters in the line buffer, which gives the new token text to
  // point at even when the name was pieced together from several tokens.
  lineBuffer_->appendLine(text.data(), length, nameLocation, copy);
  name = Token(TokenIncludeDirective, sourceManager_->addExpansion(nameLocation, useRange),
               static_cast<uint32_t>(useRange.length));
  return true;
}

// Called with the opening angle already consumed. It joins spellings up to the closing one, so the
// tokens sys, /, a.h and > give <sys/a.h>, and blanks before a token become one space. An
// immediate > succeeds here with <>, which the caller's length test then rejects.
bool Preprocessor::readAngledName(CharBuffer &text) {
  text.appendChar('<');
  bool empty = true;
  for (;;) {
    Token token;
    lexSkippingBlanks(token);
    // The line has ended here, so nothing is left to discard. `empty` picks the message: no name
    // at all, or a name never closed.
    if (token.kind == TokenEndOfMacro || token.kind == TokenEndOfFile) {
      reportAtToken(token, empty ? msg::fe::ExpectedFileName : msg::fe::MissingTerminatingAngle);
      return false;
    }
    if (token.hasFlag(LeadingSpace))
      text.appendChar(' ');
    appendSpelling(text, token, *sourceManager_);
    if (token.kind == TokenGreater)
      return true;
    empty = false;
  }
}

void Preprocessor::handleLine(Token &name) {
  currentLexer(); // a file must be on top
  Token token;
  lexSkippingBlanks(token);
  uint32_t number = 0;
  // On failure readLineNumber has already reported and discarded the line. Zero fails there too,
  // which keeps `number - 1` below from wrapping.
  if (!readLineNumber(token, number, msg::fe::LineRequiresPositiveInteger))
    return;
  if (static_cast<int32_t>(number) <= 0 || number > kMaxPortableLine)
    reportAtToken(token, msg::fe::LineValueTooBigExtension);

  Token fileName;
  lexSkippingBlanks(fileName);
  TextBlock newName;
  if (fileName.kind == TokenStringLiteral) {
    StringLiteral literal(&fileName, 1, *diagnostics_);
    if (literal.hadError) {
      discardLine(fileName);
      return;
    }
    newName = literal.takeText();
    checkEndOfDirective("#line");
  } else if (fileName.kind != TokenEndOfMacro) {
    reportAtToken(fileName, msg::fe::InvalidLineFileName);
    discardLine(fileName);
    return;
  }

  // Without a name the file keeps the one an earlier #line gave it.
  if (!newName) {
    // The comparison is by address: a current name other than the buffer's own string was set by
    // an earlier directive. It is copied because applyLineDirective takes over the text it is
    // given.
    const char *current = sourceManager_->fileNameOf(name.location);
    const SourceBuffer *buffer = sourceManager_->bufferOf(sourceManager_->fileIdOf(name.location));
    if (current && current != buffer->name)
      newName = copyText(current);
  }
  SourceLocation anchor =
      sourceManager_->applyLineDirective(name.location, std::move(newName), number - 1);
  // The lexer computes later locations as offsets from this anchor. Without it, tokens after the
  // directive would keep their old positions and miss the new line and name.
  currentLexer().setLineAnchor(anchor);
}

// Every failure discards the rest of the line and leaves `number` untouched. `id` is the message
// for a token that is no number, a floating literal or zero; a value that is too large has its
// own.
bool Preprocessor::readLineNumber(Token &token, uint32_t &number, MessageId id) {
  if (token.kind != TokenNumericConstant) {
    reportAtToken(token, id);
    discardLine(token);
    return false;
  }
  CharBuffer storage;
  storage.resize(size_t(token.length) + 1);
  const char *spelling = nullptr;
  uint32_t length = token.getSpelling(storage.data(), spelling, *sourceManager_);
  NumericLiteralParser literal(spelling, spelling + length, token.location, *diagnostics_);
  if (literal.hadError) {
    discardLine(token);
    return false;
  }
  if (literal.isFloatingLiteral()) {
    reportAtToken(token, id);
    discardLine(token);
    return false;
  }
  // The value is held in 32 bits: 4294967295 still fits and is passed on, while 4294967296 does
  // not and the directive is ignored.
  FixedInt value;
  value.setUnsigned(32, 0);
  if (!literal.getIntegerValue(value)) {
    reportAtToken(token, msg::fe::LineValueTooBigIgnored);
    discardLine(token);
    return false;
  }
  if (value.value() == 0) {
    reportAtToken(token, id);
    discardLine(token);
    return false;
  }
  number = value.value();
  return true;
}

} // namespace shadelint
