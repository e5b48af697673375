/*
 * Reads tokens from a stack of inputs (files, macro replays, argument streams), carrying out
 * directives and expanding macros on the way. The slow path runs a loop in readOn: lexOne reads
 * from the top input, dispatch decides what the token means, and the loop goes round until
 * something can be handed out. Tokens peeked or pushed back are served before the stack is read.
 * An input that ends is popped, so reading resumes in the one below it. Pushing and popping keep
 * fileOnTop_ in step with the stack, since the inline lex reads straight through that pointer.
 */
#include "preprocessor/Preprocessor.h"

#include "diagnostics/CoreMessages.h"
#include "diagnostics/FrontEndMessages.h"
#include "diagnostics/LanguageMode.h"
#include "diagnostics/LineBuffer.h"
#include "diagnostics/SourceBuffer.h"
#include "diagnostics/SourceManager.h"
#include "preprocessor/IdentifierTable.h"
#include "preprocessor/Lexer.h"
#include "support/FatalError.h"
#include "support/LineSplice.h"
#include "target/TargetDescription.h"

#include <cstring>
#include <memory>

namespace shadelint {

namespace {
constexpr size_t kArenaBlockSize = 4096;
} // namespace

// ---- ConditionalStack and InputEntry -------------------------------------------

bool ConditionalStack::pop() {
  if (entries_.empty())
    internalError(FatalInternal);
  // Copied out first, because popBack ends the entry it is read from.
  bool wasSkipping = entries_.back().wasSkipping != 0;
  entries_.popBack();
  return wasSkipping;
}

ConditionalEntry &ConditionalStack::top() {
  if (entries_.empty())
    internalError(FatalInternal);
  return entries_.back();
}

namespace {
// Shared by the three factories below. Only a file gets a conditional stack, so an #if cannot be
// closed from another file and handleEndOfInput can report what the file left open.
std::unique_ptr<InputEntry> makeInputEntry(std::unique_ptr<TokenSource> source, bool isFile,
                                           bool returnsEndOfFile) {
  if (!source)
    internalError(FatalInternal);
  auto entry = std::make_unique<InputEntry>();
  entry->isFile = isFile;
  entry->returnsEndOfFile = returnsEndOfFile;
  if (isFile)
    entry->conditionals = std::make_unique<ConditionalStack>();
  entry->source = std::move(source);
  return entry;
}
} // namespace

// The end of a file is not handed to the reader: reading goes on in the input below.
std::unique_ptr<InputEntry> InputEntry::forFile(std::unique_ptr<Lexer> lexer) {
  return makeInputEntry(std::move(lexer), true, false);
}

std::unique_ptr<InputEntry> InputEntry::forMacroExpansion(std::unique_ptr<TokenSource> source) {
  return makeInputEntry(std::move(source), false, false);
}

// Here the end is handed out, so whoever pre-expands an argument knows where to stop instead of
// running into the tokens below.
std::unique_ptr<InputEntry> InputEntry::forArgumentStream(std::unique_ptr<TokenSource> source) {
  return makeInputEntry(std::move(source), false, true);
}

// ---- Construction ---------------------------------------------------------------

std::unique_ptr<Preprocessor>
Preprocessor::create(FileSystem *fileSystem, const StringList *searchPaths,
                     SourceManager *sourceManager, DiagnosticEngine *diagnostics,
                     const LanguageMode *languageMode, const PrologueProvider *prologue,
                     bool preprocessOnly, bool emptyForMissingIncludes) {
  // Checked before anything is built, so a broken call leaves nothing behind.
  if (!fileSystem || !searchPaths || !sourceManager || !diagnostics || !languageMode || !prologue)
    internalError(FatalInternal);
  // Set up once constructed, so that a failure on the way frees what was built.
  std::unique_ptr<Preprocessor> preprocessor(
      new Preprocessor(fileSystem, searchPaths, sourceManager, diagnostics, languageMode, prologue,
                       preprocessOnly, emptyForMissingIncludes));
  preprocessor->setUp();
  return preprocessor;
}

Preprocessor::Preprocessor(FileSystem *fileSystem, const StringList *searchPaths,
                           SourceManager *sourceManager, DiagnosticEngine *diagnostics,
                           const LanguageMode *languageMode, const PrologueProvider *prologue,
                           bool preprocessOnly, bool emptyForMissingIncludes)
    : TokenSource(diagnostics, nullptr), fileSystem_(fileSystem), searchPaths_(searchPaths),
      sourceManager_(sourceManager), languageMode_(languageMode), prologue_(prologue),
      arena_(kArenaBlockSize), preprocessOnly_(preprocessOnly),
      emptyForMissingIncludes_(emptyForMissingIncludes) {}

// The order matters: lookupName goes through identifiers_, so the tables must exist before the
// first name is looked up.
void Preprocessor::setUp() {
  stack_.reserve(kInitialStackCapacity);
  spareReplays_.reserve(kInitialStackCapacity);
  lineBuffer_ = std::make_unique<LineBuffer>(*sourceManager_);
  identifierTables_ = std::make_unique<IdentifierTables>(*languageMode_);
  identifiers_ = identifierTables_.get();
  vaArgs_ = lookupName("__VA_ARGS__");
  builtinLine_ = defineBuiltin("__LINE__");
  builtinFile_ = defineBuiltin("__FILE__");
  builtinDate_ = defineBuiltin("__DATE__");
  builtinTime_ = defineBuiltin("__TIME__");
}

Preprocessor::~Preprocessor() {
  // Nothing is kept now: keeping could allocate.
  fileOnTop_ = nullptr;
  // Popped one at a time from the back, because a vector's own destructor promises no order for
  // its elements.
  while (!stack_.empty())
    stack_.pop_back();
}

IdentifierInfo *Preprocessor::lookupName(const char *name) {
  const char *end = name + std::strlen(name);
  if (IdentifierInfo *folded = findIdentifier(identifiers_->folded, name, end))
    return folded;
  return getIdentifier(identifiers_->main, name, end);
}

IdentifierInfo *Preprocessor::defineBuiltin(const char *name) {
  IdentifierInfo *info = lookupName(name);
  MacroInfo *macro = createMacroInfo(arena_, SourceRange{}, 0, nullptr, 0, nullptr);
  macro->isBuiltin = 1;
  macro->used = 1;
  // The flag and the pointer go together: dispatch tests only the flag, and handleIdentifier
  // raises an internal error when the flag is set and the macro is null.
  info->setHasMacro(true);
  info->setMacro(macro);
  return info;
}

// ---- The input stack ----------------------------------------------------------

void Preprocessor::pushInput(std::unique_ptr<InputEntry> entry) {
  if (!entry)
    internalError(FatalInternal);
  stack_.push_back(std::move(entry));
  noteTopInput();
}

void Preprocessor::noteTopInput() {
  // The cast holds because isFile is set only by forFile, which takes a Lexer.
  InputEntry *top = topInput();
  // Once stopped, no read takes the way past the read loop.
  fileOnTop_ = top && top->isFile && !stopped_ ? static_cast<Lexer *>(top->source.get()) : nullptr;
}

// The report has to come before stopAt, which makes the engine drop later messages about the
// source.
void Preprocessor::stopAtNestingLimit(const Token &token) {
  reportAtToken(token, msg::core::GenericError);
  stopAt(token);
}

// The inputs stay stacked. Clearing fileOnTop_ sends the inline lex down the slow path, where
// readOn sees stopped_ and gives an end of file at stopLocation_.
void Preprocessor::stopAt(const Token &token) {
  diagnostics_->dropLaterSourceMessages();
  stopped_ = true;
  stopLocation_ = token.location;
  fileOnTop_ = nullptr;
}

void Preprocessor::popInput() {
  if (stack_.empty())
    internalError(FatalInternal);
  // Moved out before the pop so that the entry outlives its slot: a replay entry goes on to
  // keepReplay, any other is freed on return.
  std::unique_ptr<InputEntry> entry = std::move(stack_.back());
  stack_.pop_back();
  noteTopInput();
  if (entry->replay)
    keepReplay(std::move(entry));
}

void Preprocessor::pushFileLexer(int32_t fileId) {
  std::unique_ptr<Lexer> lexer = createFileLexer(diagnostics_, *sourceManager_, identifiers_,
                                                 sourceManager_->makeLocation(fileId, 0));
  // Preprocessed output needs the blanks and comments, so here they come out as tokens. The
  // lexSkippingBlanks helpers exist to read past them.
  if (preprocessOnly_) {
    lexer->keepWhiteSpace = true;
    lexer->keepComments = true;
  }
  pushInput(InputEntry::forFile(std::move(lexer)));
}

uint32_t Preprocessor::enterSourceFile(int32_t fileId, bool isMain) {
  if (isMain && !stack_.empty())
    internalError(FatalInternal);
  pushFileLexer(fileId);
  return inputDepth();
}

// The text is read before whatever is already stacked. As the main file must be the first input,
// it has to be entered before the prologue, which then sits on top and is read first.
void Preprocessor::enterPrologue() {
  const char *text = prologue_->text();
  if (!text)
    return;
  int32_t fileId =
      sourceManager_->addBuffer(createSourceBuffer(text, std::strlen(text), kPrologueBufferName,
                                                   false, nullptr, -1, -1, diagnostics_),
                                false, true, SourceLocation{});
  pushFileLexer(fileId);
}

TokenSource &Preprocessor::currentSource() const {
  if (stack_.empty())
    internalError(FatalInternal);
  return *topInput()->source;
}

ConditionalStack &Preprocessor::currentConditionals() const {
  InputEntry *top = topInput();
  if (!top || !top->isFile)
    internalError(FatalInternal);
  return *top->conditionals;
}

Lexer &Preprocessor::currentLexer() const {
  InputEntry *top = topInput();
  if (!top || !top->isFile)
    internalError(FatalInternal);
  return *static_cast<Lexer *>(top->source.get());
}

// False while a macro expansion is on top, even one used in the main file, since only a file entry
// can be looked up by its buffer.
bool Preprocessor::inMainFile() const {
  InputEntry *top = topInput();
  if (!top || !top->isFile)
    return false;
  uint32_t steps = 0;
  SourceLocation start = static_cast<Lexer *>(top->source.get())->bufferLocation();
  return sourceManager_->fileEntryOfChunk(start.id, steps)->isMainFile != 0;
}

void Preprocessor::enterDirectiveMode() {
  InputEntry *top = topInput();
  if (!top || !top->isFile)
    return;
  Lexer &lexer = *static_cast<Lexer *>(top->source.get());
  // Entering twice is an internal error: each '#' line must have reached its end token, where
  // dispatch leaves the mode, before the next one starts.
  if (lexer.inDirectiveMode())
    internalError(FatalInternal);
  lexer.setDirectiveMode(true);
}

void Preprocessor::leaveDirectiveMode() {
  InputEntry *top = topInput();
  if (!top || !top->isFile)
    return;
  Lexer &lexer = *static_cast<Lexer *>(top->source.get());
  if (!lexer.inDirectiveMode())
    internalError(FatalInternal);
  lexer.setDirectiveMode(false);
}

// ---- Reading --------------------------------------------------------------------

void Preprocessor::lexSlowly(Token &token) {
  // A peeked token came through lex, so its macros are already expanded and it is handed out
  // without another dispatch.
  if (hasPeeked_) {
    token = peeked_;
    hasPeeked_ = false;
    return;
  }
  readOn(token, false);
}

// With `haveToken`, the first round dispatches the token the inline lex has already read instead
// of reading another. The loop ends on a produced token, a pushed-back one, or a stop.
void Preprocessor::readOn(Token &token, bool haveToken) {
  // Expanding a macro reads on through here, so this counts how deeply the
  // input has nested expansions.
  NestingScope level(*this);
  // The flags of macro uses that expanded to nothing pass to the token that
  // follows them: the first use's blank, any use's line start.
  bool carrying = false;
  uint8_t carried = 0;
  while (!stopped_) {
    ReadStep step;
    if (haveToken) {
      haveToken = false;
      step = dispatch(token);
    } else {
      // Checked on each round, since a directive or an expansion may push tokens back while it
      // looks ahead. They have been dispatched once and are not dispatched again.
      if (!pushedBack_.empty()) {
        token = pushedBack_.back();
        pushedBack_.popBack();
        break;
      }
      step = lexOne(token);
    }
    if (step == ReadStep::Produced)
      break;
    if (step == ReadStep::EmptyUse) {
      if (!carrying)
        carried = token.flags & LeadingSpace;
      carried |= token.flags & StartOfLine;
      carrying = true;
    }
  }
  // Overrides whatever the last step produced, such as the macro name that hit the nesting limit.
  if (stopped_) {
    token = Token(TokenEndOfFile, stopLocation_, 0);
    return;
  }
  if (!carrying)
    return;
  // A token first on its physical line keeps its own blank flag; elsewhere the first empty use
  // decides. With E defined as nothing, `x E;` gives ';' a leading space, and `(E y` takes the
  // space from 'y'.
  if (!token.location.isValid() || !isAtPhysicalLineStart(token, sourceManager())) {
    if (carried & LeadingSpace)
      token.setFlag(LeadingSpace);
    else
      token.clearFlag(LeadingSpace);
  }
  // Only ever added, and after dispatch has run, so a '#' that follows an empty use on the same
  // line is not carried out as a directive.
  if (carried & StartOfLine)
    token.setFlag(StartOfLine);
}

// A peeked token is moved under the new one: with P peeked, pushing back A gives A, then P. The
// last token pushed is read first, so several must be given back in reverse of the order they were
// read.
void Preprocessor::pushBack(const Token &token) {
  if (hasPeeked_) {
    pushedBack_.pushBack(peeked_);
    hasPeeked_ = false;
  }
  pushedBack_.pushBack(token);
}

// Peeking does the full work of a read: directives are carried out and expansions pushed at this
// point, not when the token is later taken.
void Preprocessor::peek(Token &token) {
  if (!hasPeeked_) {
    Token next;
    lex(next);
    peeked_ = next;
    hasPeeked_ = true;
  }
  token = peeked_;
}

Preprocessor::ReadStep Preprocessor::lexOne(Token &token) {
  // Repeats for as long as the stack is empty, so reading past the end keeps giving an end of file
  // without a location.
  if (stack_.empty()) {
    token = Token(TokenEndOfFile, SourceLocation{}, 0);
    return ReadStep::Produced;
  }
  InputEntry *top = stack_.back().get();
  if (top->isFile)
    static_cast<Lexer *>(top->source.get())->lex(token);
  else
    top->source->lex(token);
  return dispatch(token);
}

Preprocessor::ReadStep Preprocessor::dispatch(Token &token) {
  unsigned kind = token.kind;
  // Names read raw, without their records, pass as they are; most names are
  // neither macros nor extensions.
  if (token.hasIdentifier()) {
    const IdentifierInfo *info = static_cast<const IdentifierInfo *>(token.data);
    if (!info->hasMacro && !info->isExtension)
      return ReadStep::Produced;
    return handleIdentifier(token);
  }
  if (kind == TokenEndOfFile)
    return handleEndOfInput(token);
  // The end of a directive line switches the lexer back to normal reading, and is still handed out
  // so that the directive code sees where its line stops.
  if (kind == TokenEndOfMacro) {
    leaveDirectiveMode();
    return ReadStep::Produced;
  }
  if (kind == TokenHash && token.hasFlag(StartOfLine)) {
    // Directive mode comes first, so that the name is looked for on this line
    // and in this text only.
    enterDirectiveMode();
    bool stop = false;
    bool produced = handleDirective(token, stop);
    // Ends the translation unit at the directive by handing out an end of file in place of the
    // token.
    if (stop) {
      token = Token(TokenEndOfFile, token.location, 0);
      return ReadStep::Produced;
    }
    return produced ? ReadStep::Produced : ReadStep::ReadOn;
  }
  return ReadStep::Produced;
}

Preprocessor::ReadStep Preprocessor::handleIdentifier(Token &token) {
  IdentifierInfo *info = token.identifier();
  if (expansionEnabled_ && info->hasMacro && token.suffix <= 1 && !info->noExpand) {
    if (!info->macro)
      internalError(FatalInternal);
    // A depth of 128 still expands; 129 stops. The name counts as produced only to leave the loop,
    // where readOn turns it into an end of file.
    if (nesting_ > kMaxNesting) {
      stopAtNestingLimit(token);
      return ReadStep::Produced;
    }
    // A macro's name met during its own expansion stays a plain name, which keeps a self-referring
    // macro from expanding forever.
    if (!info->macro->beingExpanded) {
      bool expanded = false;
      ReadStep step = expandMacro(token, info->macro, expanded);
      // When the name turns out to be no use of the macro, it falls through and is still checked
      // as an extension.
      if (expanded)
        return step;
    }
  }
  if (info->isExtension)
    reportAtToken(token, msg::fe::ExtensionIdentifierUsed);
  return ReadStep::Produced;
}

Preprocessor::ReadStep Preprocessor::handleEndOfInput(Token &token) {
  if (token.kind != TokenEndOfFile || stack_.empty())
    internalError(FatalInternal);
  InputEntry *top = topInput();
  if (top->isFile) {
    // One message for every level still open, innermost first.
    for (ConditionalStack &open = *top->conditionals; !open.empty(); open.pop())
      reportAt(token.location, msg::fe::UnterminatedConditional);
  }
  // Both values are read before popInput, after which `top` may point to a freed entry.
  bool returnsEndOfFile = top->returnsEndOfFile != 0;
  bool lineOpen = top->isFile && preprocessOnly_ && endsInsideALine(token);
  popInput();
  // Runs once, when the last input ends. Testing the severity first saves walking the tables for a
  // message that would be ignored.
  if (stack_.empty() && diagnostics_->severityFor(msg::fe::MacroNotUsed) != SeverityIgnored)
    identifiers_->warnUnusedMacros(*diagnostics_);
  if (lineOpen && !stack_.empty() && !returnsEndOfFile) {
    // Preprocessed output ends the header's last line where the header
    // ends, so that the includer's next line never joins it (a #pragma
    // line above all): an empty white-space token at its end stands for it.
    token = Token(TokenWhiteSpace, token.location, 0);
    return ReadStep::Produced;
  }
  // The last file's end also reads on: the next round finds the stack empty, and lexOne makes the
  // final end of file.
  return returnsEndOfFile ? ReadStep::Produced : ReadStep::ReadOn;
}

// Looks at the top input's buffer, so it must be called before that input is popped. An empty file
// has no last line and gives false.
bool Preprocessor::endsInsideALine(const Token &endOfFile) const {
  const Lexer *lexer = static_cast<const Lexer *>(topInput()->source.get());
  const char *start = lexer->bufferStart();
  const char *end = lexer->bufferEnd();
  // Included files only: the built-in texts carry no warnings, and
  // arguments still being collected take no line ends.
  return end > start && !isLineBreakChar(end[-1]) && !collectingArguments_ &&
         !sourceManager_->isNoWarningsLocation(endOfFile.location);
}

// Affects only tokens still to be read: one already peeked comes back as it was expanded then.
void Preprocessor::lexNoExpand(Token &token) {
  NoExpansionScope noExpansion(*this);
  lex(token);
}

// Expansion is off so that macros in the dropped text are neither expanded nor reported on.
// Reading the end token also takes the lexer out of directive mode, through dispatch.
void Preprocessor::discardLine(Token &token) {
  // The end of input cannot come first from a lexer in directive mode; the
  // test only keeps a broken caller from spinning.
  while (token.kind != TokenEndOfMacro && token.kind != TokenEndOfFile)
    lexNoExpand(token);
}

unsigned Preprocessor::lexSkippingBlanks(Token &token) {
  do
    lex(token);
  while (token.kind == TokenComment || token.kind == TokenWhiteSpace);
  return token.kind;
}

// For places where a name must be seen as written, even if it is a macro.
unsigned Preprocessor::lexSkippingBlanksNoExpand(Token &token) {
  do
    lexNoExpand(token);
  while (token.kind == TokenComment || token.kind == TokenWhiteSpace);
  return token.kind;
}

// The caller sets the token's kind beforehand, as it decides whether the text is attached.
void Preprocessor::makeTextToken(Token &token, const char *text, size_t length) {
  SourceLocation location;
  const char *copy = nullptr;
  lineBuffer_->appendLine(text, length, location, copy);
  token.location = location;
  token.length = static_cast<uint32_t>(length);
  // Points at the line buffer's copy rather than at `text`, so the caller may reuse its own buffer
  // afterwards.
  if (token.kind == TokenStringLiteral)
    token.data = const_cast<char *>(copy);
}

} // namespace shadelint
