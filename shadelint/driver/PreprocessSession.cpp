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
#include "support/TextConversion.h"
#include "target/TargetDescription.h"

#include <cstring>
#include <memory>
#include <string>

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

PreprocessSession::~PreprocessSession() = default;

bool PreprocessSession::run() {
  if (done_ || preprocessor_)
    internalError(FatalInternal);
  // Only the front end's messages can come from preprocessing, and no
  // warning level applies to it.
  engine_.registerCatalogue(createFrontEndCatalogue());

  const char *errorText = nullptr;
  std::unique_ptr<SourceBuffer> buffer = fileSystem_.readSourceBuffer(inputName_, errorText);
  if (!buffer) {
    engine_.report(msg::core::CouldNotOpen).addString(inputName_).addString(errorText);
    return false;
  }
  int32_t mainId = sourceManager_.addRootBuffer(std::move(buffer), true, false);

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

// Preprocessed text on its way out: appended in spans to a buffer of fixed
// size that goes to standard output whenever it fills (never cutting a UTF-8
// sequence), or to a buffer of the caller's.
class PreprocessedText {
public:
  explicit PreprocessedText(CharBuffer *collected) : collected_(collected) {}
  ~PreprocessedText() = default;
  PreprocessedText(const PreprocessedText &) = delete;
  PreprocessedText &operator=(const PreprocessedText &) = delete;

  void append(const char *text, size_t length) {
    if (collected_) {
      collected_->appendBytes(text, length);
      return;
    }
    while (length > kCapacity - used_) {
      size_t part = kCapacity - used_;
      std::memcpy(buffer_ + used_, text, part);
      used_ += part;
      text += part;
      length -= part;
      writePiece();
    }
    std::memcpy(buffer_ + used_, text, length);
    used_ += length;
  }
  // Copies the few bytes of most tokens without a call, checking for a CR on
  // the way; false, with nothing written, for a longer token or one with a CR.
  bool appendShortWithoutCr(const char *text, size_t length) {
    if (collected_ || length > 16 || length > kCapacity - used_)
      return false;
    char *to = buffer_ + used_;
    bool hasCr = false;
    for (size_t i = 0; i < length; ++i) {
      to[i] = text[i];
      hasCr |= text[i] == '\r';
    }
    if (hasCr)
      return false;
    used_ += length;
    return true;
  }
  void appendChar(char c) { append(&c, 1); }
  void appendString(const char *text) { append(text, std::strlen(text)); }

  // Writes what is held, all of it.
  void finish() {
    if (!collected_ && used_ > 0)
      writeConsoleText(ConsoleTarget::Stdout, buffer_, used_);
    used_ = 0;
  }

private:
  static constexpr size_t kCapacity = 64 * 1024;

  void writePiece() {
    size_t whole = utf8CutLength(buffer_, used_);
    writeConsoleText(ConsoleTarget::Stdout, buffer_, whole);
    std::memmove(buffer_, buffer_ + whole, used_ - whole);
    used_ -= whole;
  }

  CharBuffer *collected_;
  size_t used_ = 0;
  char buffer_[kCapacity];
};

namespace {

void appendQuotedFileName(PreprocessedText &out, const char *name) {
  out.appendChar('"');
  for (const char *p = name ? name : ""; *p; ++p)
    out.appendChar(*p == '\\' ? '/' : *p);
  out.appendChar('"');
}

// The same for a long token or one holding a CR.
void appendLongTokenText(PreprocessedText &out, const char *text, uint32_t length) {
  const char *end = text + length;
  for (;;) {
    const char *cr = static_cast<const char *>(std::memchr(text, '\r', size_t(end - text)));
    if (!cr || cr + 1 >= end) {
      out.append(text, size_t(end - text));
      return;
    }
    if (cr[1] == '\n') {
      out.append(text, size_t(cr - text));
      text = cr + 1;
    } else {
      out.append(text, size_t(cr + 1 - text));
      text = cr + 1;
    }
  }
}

// The token's text without the CR of any CR LF in it.
inline void appendTokenText(PreprocessedText &out, const char *text, uint32_t length) {
  if (out.appendShortWithoutCr(text, length))
    return;
  appendLongTokenText(out, text, length);
}

// Whether kept white space holds what the lexer steps over as white space
// but is none: a NUL, or a character beyond ASCII.
bool holdsIgnoredBytes(const char *text, uint32_t length) {
  for (uint32_t i = 0; i < length; ++i)
    if (text[i] == '\0' || static_cast<unsigned char>(text[i]) >= 0x80)
      return true;
  return false;
}

// Kept white space with a blank for each NUL and each character beyond ASCII
// in it: what the check ignored stays out of the text, whatever a code page
// would make of it.
void appendWhiteSpaceText(PreprocessedText &out, const char *text, uint32_t length) {
  std::string blanked;
  for (uint32_t i = 0; i < length; ++i) {
    unsigned char byte = static_cast<unsigned char>(text[i]);
    bool continues =
        byte >= 0x80 && byte < 0xC0 && i > 0 && static_cast<unsigned char>(text[i - 1]) >= 0x80;
    if (!continues)
      blanked += byte >= 0x80 || byte == 0 ? ' ' : text[i];
  }
  appendLongTokenText(out, blanked.data(), uint32_t(blanked.size()));
}

} // namespace

unsigned PreprocessSession::writeTokens(bool emitLineDirectives, bool keepComments,
                                        CharBuffer *out) {
  if (!out)
    return readToEnd();
  PreprocessedText text(out);
  return writeTokens(emitLineDirectives, keepComments, text);
}

unsigned PreprocessSession::readToEnd() {
  if (!done_)
    internalError(FatalInternal);
  Token token;
  do
    preprocessor_->lex(token);
  while (token.kind != TokenEndOfFile);
  return token.kind;
}

unsigned PreprocessSession::writeTokens(bool emitLineDirectives, bool keepComments,
                                        PreprocessedText &out) {
  if (!done_)
    internalError(FatalInternal);
  // One loop for each mode, so that -P carries no line bookkeeping per token.
  return emitLineDirectives ? writeTokensWith<true>(keepComments, out)
                            : writeTokensWith<false>(keepComments, out);
}

template <bool kEmitLineDirectives>
unsigned PreprocessSession::writeTokensWith(bool keepComments, PreprocessedText &out) {
  constexpr bool emitLineDirectives = kEmitLineDirectives;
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
  // A chunk's text lies in one piece, so a token's text is found from the
  // last chunk looked up without asking the source manager again.
  int32_t chunkId = 0;
  const char *chunkText = nullptr;
  // Tokens of one macro body share an expansion entry, which never changes
  // once made: its spelling is looked up once for the run of them.
  int32_t useId = 0;
  SourceLocation useSpelling;
  Token token;
  for (;;) {
    preprocessor_->lex(token);
    if (token.kind == TokenEndOfFile)
      break;
    if (token.kind == TokenComment && !keepComments) {
      lastEnd = SourceLocation{};
      continue;
    }

    uint32_t line = 0;
    const char *file = nullptr;
    const char *text;
    SourceLocation spelled;
    if (token.location.isFile() && token.location == lastEnd && token.location.offset != 0) {
      // The token follows the last one in the same text: its line and file
      // are known without asking the source manager.
      line = lastLine;
      file = lastFile;
      text = lastText + lastLength;
      spelled = token.location;
    } else {
      if constexpr (emitLineDirectives) {
        // A token of a macro expansion stands where the outermost use stands.
        SourceLocation place = token.location;
        for (SourceLocation use = sourceManager_.expansionUseLocation(place); use.isValid();
             use = sourceManager_.expansionUseLocation(place))
          place = use;
        line = sourceManager_.lineOf(place);
        if (place == token.location && token.length > 0 && startsEmptyLine(sourceManager_, place))
          ++line;
        file = sourceManager_.fileNameOf(place);
      }
      if (token.location.isExpansion()) {
        if (token.location.id != useId) {
          useId = token.location.id;
          useSpelling = sourceManager_.expansionEntry(token.location.expansionIndex()).spelling;
        }
        spelled = useSpelling.offsetBy(token.location.displacement());
      } else {
        spelled = token.location;
      }
      if (spelled.id != chunkId) {
        chunkId = spelled.id;
        chunkText = sourceManager_.characterAt(SourceLocation{chunkId, 0});
      }
      text = chunkText + spelled.offset;
    }

    if constexpr (emitLineDirectives) {
      if (!haveLine || line != lastLine || file != lastFile) {
        if (!atLineStart)
          out.appendChar('\n');
        // When the token is the line break that ends its line, the directive
        // names the line after it and the break itself ends the directive.
        bool endsLine = token.kind == TokenWhiteSpace && token.length > 0 && isLineBreak(*text);
        char number[16];
        formatTruncated(number, sizeof number, "%u", endsLine ? line + 1 : line);
        out.appendString("#line ");
        out.appendString(number);
        out.appendChar(' ');
        appendQuotedFileName(out, file);
        if (!endsLine)
          out.appendChar('\n');
        separation.wroteBreak();
      }
      haveLine = true;
      lastLine = line;
      lastFile = file;
    }

    if (token.kind == TokenWhiteSpace && token.length == 0) {
      // A header that ends inside its last line: the line ends there, and
      // the includer's next line must not join it.
      out.appendChar('\n');
      separation.wroteBreak();
      lastEnd = SourceLocation{};
      if constexpr (emitLineDirectives) {
        ++lastLine;
        atLineStart = true;
      }
      continue;
    }
    if (token.length == 0)
      continue;
    if constexpr (emitLineDirectives)
      lastLine += countLineBreaks(text, token.length);
    if (spelled != lastEnd && separation.needsBlankBefore(token, text)) {
      out.appendChar(' ');
      separation.wroteBreak();
    }
    if (token.kind == TokenWhiteSpace && holdsIgnoredBytes(text, token.length))
      appendWhiteSpaceText(out, text, token.length);
    else
      appendTokenText(out, text, token.length);
    separation.wrote(token, text);
    lastEnd = spelled.offsetBy(static_cast<int32_t>(token.length));
    lastText = text;
    lastLength = token.length;
    if constexpr (emitLineDirectives)
      atLineStart = isLineBreak(text[token.length - 1]);
  }
  return token.kind;
}

void PreprocessSession::writeToStdout(bool emitLineDirectives, bool keepComments) {
  // Too big for the stack of the smallest build.
  auto text = std::make_unique<PreprocessedText>(nullptr);
  writeTokens(emitLineDirectives, keepComments, *text);
  text->finish();
}

void PreprocessSession::discard() { readToEnd(); }

int runPreprocessOnlyPath(CommandLineOptions &options, DiagnosticEngine &engine,
                          SourceManager &sourceManager, FileSystem &fileSystem,
                          const TargetDescription &target, const LanguageMode &languageMode,
                          int32_t commandLineFileId) {
  // Missing headers are errors here even with -MG.
  PreprocessSession session(engine, fileSystem, options.searchPaths(), sourceManager, languageMode,
                            target, options.inputFileName(), commandLineFileId, false);
  if (session.run()) {
    bool emitLineDirectives = !options.noLineDirectives();
    bool keepComments = options.keepComments();
    switch (options.preprocessedTextDestination()) {
    case TextToStdout:
      session.writeToStdout(emitLineDirectives, keepComments);
      break;
    case TextNowhere:
      // Read to the end all the same: every message is reported and every
      // included file opened.
      session.discard();
      break;
    default:
      internalError(FatalInternal);
    }
  }
  return int(engine.errorCount());
}

} // namespace shadelint
