#include "driver/PreprocessSession.h"

#include "diagnostics/Console.h"
#include "diagnostics/CoreMessages.h"
#include "diagnostics/DiagnosticEngine.h"
#include "diagnostics/FileSystem.h"
#include "diagnostics/FrontEndCatalogue.h"
#include "diagnostics/SourceBuffer.h"
#include "diagnostics/SourceManager.h"
#include "driver/CommandLineOptions.h"
#include "preprocessor/Preprocessor.h"
#include "preprocessor/TokenSeparation.h"
#include "support/Allocator.h"
#include "support/CharBuffer.h"
#include "support/FatalError.h"
#include "target/TargetDescription.h"

#include <cstring>

namespace shadelint {

namespace {

bool isLineBreak(char c) { return c == '\n' || c == '\r'; }

// The number of line breaks in the text; a CR LF or LF CR pair is one.
uint32_t countLineBreaks(const char *text, size_t length) {
  uint32_t count = 0;
  for (size_t i = 0; i < length; ++i) {
    if (!isLineBreak(text[i]))
      continue;
    ++count;
    if (i + 1 < length && isLineBreak(text[i + 1]) && text[i + 1] != text[i])
      ++i;
  }
  return count;
}

// Whether the location is a line break alone on its line. The source
// manager counts a location on a line break to the line before it, which for
// an empty line is one line too early.
bool startsEmptyLine(const SourceManager &sourceManager, SourceLocation location) {
  const char *p = sourceManager.characterAt(location);
  const char *begin = sourceManager.bufferOf(sourceManager.fileIdOf(location))->begin;
  if (p == begin || !isLineBreak(*p) || !isLineBreak(p[-1]))
    return false;
  // Pair the run of breaks before it from its start, as lines are counted: a
  // CR LF or LF CR pair is one break, so `p` may be the end of one.
  const char *q = p;
  while (q > begin && isLineBreak(q[-1]))
    --q;
  while (q < p)
    q += (isLineBreak(q[1]) && q[1] != q[0]) ? 2 : 1;
  return q == p;
}

void appendQuotedFileName(CharBuffer &out, const char *name) {
  out.appendChar('"');
  for (const char *p = name ? name : ""; *p; ++p)
    out.appendChar(*p == '\\' ? '/' : *p);
  out.appendChar('"');
}

} // namespace

PreprocessSession::PreprocessSession(DiagnosticEngine &engine, FileSystem &fileSystem,
                                     const StringList &searchPaths, SourceManager &sourceManager,
                                     const LanguageMode &languageMode,
                                     const TargetDescription &target, const char *inputName,
                                     int32_t commandLineFileId, bool missingIncludesAllowed)
    : engine_(engine), fileSystem_(fileSystem), searchPaths_(searchPaths),
      sourceManager_(sourceManager), languageMode_(languageMode), target_(target),
      inputName_(inputName), commandLineFileId_(commandLineFileId),
      missingIncludesAllowed_(missingIncludesAllowed) {}

PreprocessSession::~PreprocessSession() { delete preprocessor_; }

bool PreprocessSession::run() {
  if (done_ || preprocessor_)
    internalError(FatalInternal);
  // Only the front end's messages can come from preprocessing, and no
  // warning level applies to it.
  engine_.registerCatalogue(createFrontEndCatalogue());

  const char *errorText = nullptr;
  SourceBuffer *buffer = fileSystem_.readSourceBuffer(inputName_, errorText);
  if (!buffer) {
    engine_.report(msg::core::CouldNotOpen).addString(inputName_).addString(errorText);
    return false;
  }
  int32_t mainId = sourceManager_.addRootBuffer(buffer, true, false);

  preprocessor_ =
      Preprocessor::create(&fileSystem_, &searchPaths_, &sourceManager_, &engine_, &languageMode_,
                           &target_.prologue(), true, missingIncludesAllowed_);
  // Read from the top: the prologue first, the main file last.
  preprocessor_->enterSourceFile(mainId, true);
  if (commandLineFileId_ != 0)
    preprocessor_->enterSourceFile(commandLineFileId_, false);
  preprocessor_->enterPrologue();
  done_ = true;
  return engine_.errorCount() == 0;
}

unsigned PreprocessSession::writeTokens(bool emitLineDirectives, bool keepComments,
                                        CharBuffer *out) {
  if (!done_)
    internalError(FatalInternal);
  bool haveLine = false;
  uint32_t lastLine = 0;
  const char *lastFile = nullptr;
  bool atLineStart = true;
  // What was written last and where its token ended in the source: two
  // tokens that were not side by side there must not run together here.
  TokenSeparation separation;
  SourceLocation lastEnd;
  const char *lastText = nullptr;
  uint32_t lastLength = 0;
  Token token;
  for (;;) {
    preprocessor_->lex(token);
    if (token.kind == TokenEndOfFile)
      break;
    if (token.kind == TokenComment && !keepComments) {
      lastEnd = SourceLocation{};
      continue;
    }

    uint32_t line;
    const char *file;
    const char *text;
    if (token.location.isFile() && token.location == lastEnd && token.location.offset != 0) {
      // The token follows the last one in the same text: its line and file
      // are known without asking the source manager.
      line = lastLine;
      file = lastFile;
      text = lastText + lastLength;
    } else {
      // A token of a macro expansion stands where the outermost use stands.
      SourceLocation place = token.location;
      for (SourceLocation use = sourceManager_.expansionUseLocation(place); use.isValid();
           use = sourceManager_.expansionUseLocation(place))
        place = use;
      line = sourceManager_.lineOf(place);
      if (place == token.location && token.length > 0 && startsEmptyLine(sourceManager_, place))
        ++line;
      file = sourceManager_.fileNameOf(place);
      text = sourceManager_.characterAt(token.location);
    }

    if ((!haveLine || line != lastLine || file != lastFile) && emitLineDirectives && out) {
      if (!atLineStart)
        out->appendChar('\n');
      // When the token is the line break that ends its line, the directive
      // names the line after it and the break itself ends the directive.
      bool endsLine = token.kind == TokenWhiteSpace && token.length > 0 && isLineBreak(*text);
      char number[16];
      formatTruncated(number, sizeof number, "%u", endsLine ? line + 1 : line);
      out->appendString("#line ");
      out->appendString(number);
      out->appendChar(' ');
      appendQuotedFileName(*out, file);
      if (!endsLine)
        out->appendChar('\n');
      separation.wroteBreak();
    }
    haveLine = true;
    lastLine = line;
    lastFile = file;

    if (token.length == 0)
      continue;
    lastLine += countLineBreaks(text, token.length);
    SourceLocation spelled = sourceManager_.fileLocationOf(token.location);
    if (out) {
      if (spelled != lastEnd && separation.needsBlankBefore(token, text)) {
        out->appendChar(' ');
        separation.wroteBreak();
      }
      for (uint32_t i = 0; i < token.length; ++i)
        if (!(text[i] == '\r' && i + 1 < token.length && text[i + 1] == '\n'))
          out->appendChar(text[i]);
    }
    separation.wrote(token, text);
    lastEnd = spelled.offsetBy(static_cast<int32_t>(token.length));
    lastText = text;
    lastLength = token.length;
    atLineStart = isLineBreak(text[token.length - 1]);
  }
  return token.kind;
}

void PreprocessSession::writeToStdout(bool emitLineDirectives, bool keepComments) {
  CharBuffer text;
  writeTokens(emitLineDirectives, keepComments, &text);
  writeConsoleText(ConsoleTarget::Stdout, text.data(), text.length());
}

void PreprocessSession::discard(bool emitLineDirectives, bool keepComments) {
  writeTokens(emitLineDirectives, keepComments, nullptr);
}

PreprocessSession *createPreprocessSession(DiagnosticEngine &engine, FileSystem &fileSystem,
                                           const StringList &searchPaths,
                                           SourceManager &sourceManager,
                                           const LanguageMode &languageMode,
                                           const TargetDescription &target, const char *inputName,
                                           int32_t commandLineFileId, bool missingIncludesAllowed) {
  return allocateObject<PreprocessSession>(engine, fileSystem, searchPaths, sourceManager,
                                           languageMode, target, inputName, commandLineFileId,
                                           missingIncludesAllowed);
}

int runPreprocessOnlyPath(CommandLineOptions &options, DiagnosticEngine &engine,
                          SourceManager &sourceManager, FileSystem &fileSystem,
                          const TargetDescription &target, const LanguageMode &languageMode,
                          int32_t commandLineFileId) {
  // Missing headers are errors here even with -MG.
  PreprocessSession *session = createPreprocessSession(
      engine, fileSystem, options.searchPaths(), sourceManager, languageMode, target,
      options.inputFileName(), commandLineFileId, false);
  if (session->run()) {
    bool emitLineDirectives = !options.noLineDirectives();
    bool keepComments = options.keepComments();
    switch (options.preprocessedTextDestination()) {
    case TextToStdout:
      session->writeToStdout(emitLineDirectives, keepComments);
      break;
    case TextNowhere:
      // Read to the end all the same: every message is reported and every
      // included file opened.
      session->discard(emitLineDirectives, keepComments);
      break;
    default:
      internalError(FatalInternal);
    }
  }
  int errors = int(engine.errorCount());
  releaseObject(session);
  return errors;
}

} // namespace shadelint
