#include "preprocessor/PragmaState.h"

#include "diagnostics/CoreMessages.h"
#include "diagnostics/FrontEndMessages.h"
#include "diagnostics/LanguageMode.h"
#include "diagnostics/SourceManager.h"
#include "preprocessor/BindingSemantic.h"
#include "preprocessor/IdentifierTable.h"
#include "preprocessor/LiteralParser.h"
#include "preprocessor/PragmaSettingsSink.h"
#include "preprocessor/Preprocessor.h"
#include "preprocessor/ReplayTokenSource.h"
#include "support/FatalError.h"

#include <cstring>
#include <optional>

namespace shadelint {

namespace fe = msg::fe;

namespace {

constexpr const char *kPragmaKeywords[] = {"register_buffer",
                                           "memory_buffer",
                                           "readwrite_buffer",
                                           "strip_buffer",
                                           "warning",
                                           "loop",
                                           "branch",
                                           "argument",
                                           "diag",
                                           "pack_matrix",
                                           "position_invariant",
                                           "disable_feature",
                                           "disable_buffer_symbols",
                                           "enable_buffer_symbols"};

// Folds ASCII letters only. The loop stops at the end of the shorter string, and the last
// comparison then tells a full match from a prefix: "loop" against "loops" compares the terminator
// with 's' and fails.
bool equalsIgnoringCase(const char *a, const char *b) {
  for (; *a && *b; ++a, ++b) {
    char x = *a >= 'A' && *a <= 'Z' ? char(*a - 'A' + 'a') : *a;
    char y = *b >= 'A' && *b <= 'Z' ? char(*b - 'A' + 'a') : *b;
    if (x != y)
      return false;
  }
  return *a == *b;
}

// The token's text as written.
std::string spellingOf(const Token &token, const SourceManager &sourceManager) {
  // The text is copied into the returned string because spelling may point into this buffer, which
  // goes away with the call.
  std::vector<char> storage(token.length + 1);
  const char *spelling = nullptr;
  uint32_t length = token.getSpelling(storage.data(), spelling, sourceManager);
  return std::string(spelling, length);
}

// Keywords count as names here, so an option word that the language reserves can still be read and
// compared by its spelling.
bool isName(const Token &token) {
  return token.hasIdentifier() &&
         (token.kind == TokenIdentifier || token.kind >= kFirstKeywordKind);
}

} // namespace

const char *pragmaKeyword(uint32_t kind) {
  if (kind >= PragmaNone)
    internalError(FatalInternal);
  return kPragmaKeywords[kind];
}

PragmaKind pragmaKindOf(const Token &token) {
  if (token.kind != TokenIdentifier || !token.hasIdentifier())
    return PragmaNone;
  for (uint32_t kind = 0; kind < PragmaNone; ++kind)
    if (equalsIgnoringCase(token.identifier()->name(), kPragmaKeywords[kind]))
      return PragmaKind(kind);
  return PragmaNone;
}

// The engine's overrides at this point become the bottom of the warning stack, the state that
// popWarningState never removes.
PragmaState::PragmaState(Preprocessor &source, PragmaSettingsSink &settings,
                         DiagnosticEngine &diagnostics, const LanguageMode &languageMode)
    : TokenSource(&diagnostics, nullptr), languageMode_(languageMode), source_(source),
      settings_(settings), diagnostics_(diagnostics) {
  warningStates_.push_back(diagnostics.overrides());
}

// Lines still counting down take effect even if no further token is asked for. The settings sink
// and the diagnostic engine are used here, so both must outlive this object.
PragmaState::~PragmaState() { runPendingLines(); }

// Runs what is queued in source order, whatever the countdowns say. Each line leaves the queue
// before it is executed.
void PragmaState::runPendingLines() {
  while (!pending_.empty()) {
    std::unique_ptr<ReplayTokenSource> line = std::move(pending_.front().line);
    pending_.pop_front();
    executeLine(std::move(line));
  }
}

void PragmaState::peek(Token &token) {
  if (current_)
    internalError(FatalInternal);
  source_.peek(token);
}

void PragmaState::takePragmaLines(Token &token) {
  for (;;) {
    if (token.kind != TokenHash || !token.hasFlag(StartOfLine))
      break;
    Token next;
    source_.peek(next);
    if (!next.isDirective(DirectivePragma))
      break;
    auto line = std::make_unique<ReplayTokenSource>();
    line->append(token);
    bool complete = false;
    for (;;) {
      source_.lex(token);
      // The file ended inside the line: the part collected so far is dropped, not queued, since
      // executeLine relies on a closing TokenEndOfMacro.
      if (token.kind == TokenEndOfFile) {
        diagnostics_.reportAt(token.location, fe::PragmaEndedUnexpectedly);
        break;
      }
      line->append(token);
      if (token.kind == TokenEndOfMacro) {
        complete = true;
        break;
      }
    }
    if (!complete)
      break; // the end of file is handed out
    // The countdown is measured in calls of this method, not in lines.
    pending_.push_back({delay_, std::move(line)});
    source_.lex(token);
  }
  if (pending_.empty())
    return;
  // Only the front is tested, so lines run in source order even if a later one has its countdown
  // used up first.
  while (!pending_.empty() && pending_.front().countdown <= 0) {
    std::unique_ptr<ReplayTokenSource> line = std::move(pending_.front().line);
    pending_.pop_front();
    executeLine(std::move(line));
  }
  // This also counts the call that queued the line. With a delay of 2, that call leaves 1, the
  // next leaves 0 and the one after runs the line; with a delay of 0 it runs in the same call.
  for (PendingPragma &waiting : pending_)
    --waiting.countdown;
}

// --- Running one line ------------------------------------------------------

const Token &PragmaState::peekToken() {
  // The token is fetched on first demand and kept until consumed. The reference returned is to
  // this one slot, so a caller that needs the token after consuming it has to take a copy.
  if (!hasCurrentToken_) {
    current_->lex(currentToken_);
    hasCurrentToken_ = true;
  }
  return currentToken_;
}

void PragmaState::consumeToken() {
  // Fetches first if nothing has been peeked, so that each call drops exactly one token.
  peekToken();
  hasCurrentToken_ = false;
}

void PragmaState::skipLine() {
  for (;;) {
    // The kind is saved before consuming, because the slot may be refilled afterwards.
    // TokenEndOfMacro is consumed as part of the line, while TokenEndOfFile is left where it is.
    unsigned kind = peekToken().kind;
    if (kind == TokenEndOfFile)
      return;
    consumeToken();
    if (kind == TokenEndOfMacro)
      return;
  }
}

MessageBuilder PragmaState::reportAtToken(const Token &token, MessageId id) {
  MessageBuilder builder = diagnostics_.reportAt(token.location, id);
  builder.addRange(token.range());
  return builder;
}

void PragmaState::expected(unsigned kind) {
  // Reports what was wanted and what stood there, then gives up the line. Callers must not read on
  // after this.
  Token found = peekToken();
  reportAtToken(found, fe::ExpectedTokenFound)
      .addString(tokenKindName(kind))
      .addString(tokenKindName(found.kind));
  skipLine();
}

// On a mismatch the message has been given and the line skipped, so a false result only needs a
// return.
bool PragmaState::expect(unsigned kind) {
  if (peekToken().kind != kind) {
    expected(kind);
    return false;
  }
  consumeToken();
  return true;
}

bool PragmaState::endCheck(PragmaKind kind) {
  const Token &token = peekToken();
  if (token.kind == TokenEndOfMacro) {
    consumeToken();
    return true;
  }
  if (token.kind == TokenEndOfFile)
    return true;
  reportAtToken(token, fe::ExtraTokensAtEndOfPragma).addString(pragmaKeyword(kind));
  skipLine();
  return false;
}

void PragmaState::executeLine(std::unique_ptr<ReplayTokenSource> line) {
  current_ = std::move(line);
  hasCurrentToken_ = false;
  if (peekToken().kind != TokenHash)
    internalError(FatalInternal);
  consumeToken();
  if (!peekToken().isDirective(DirectivePragma))
    internalError(FatalInternal);
  consumeToken();
  Token name = peekToken();
  PragmaKind kind = pragmaKindOf(name);
  if (kind != PragmaNone)
    consumeToken();
  switch (kind) {
  case PragmaRegisterBuffer:
  case PragmaMemoryBuffer:
  case PragmaReadWriteBuffer:
  case PragmaStripBuffer:
  case PragmaDisableBufferSymbols:
  case PragmaEnableBufferSymbols:
    handleBuffer(kind);
    break;
  case PragmaWarning:
    handleWarning();
    break;
  case PragmaLoop:
    handleHint(true);
    break;
  case PragmaBranch:
    handleHint(false);
    break;
  case PragmaArgument:
    handleArgument();
    break;
  case PragmaDiag:
    handleDiag();
    break;
  case PragmaPackMatrix:
    handlePackMatrix();
    break;
  case PragmaPositionInvariant:
    handlePositionInvariant();
    break;
  case PragmaDisableFeature:
    handleDisableFeature();
    break;
  case PragmaNone:
    if (name.hasIdentifier())
      reportAtToken(name, fe::UnrecognizedPragma)
          .addString(spellingOf(name, diagnostics_.sourceManager()).c_str());
    else
      reportAtToken(name, fe::ExpectedPragmaName).addString(tokenKindName(name.kind));
    skipLine();
    break;
  }
  // Dropping the line and the token read from it lets peek reach the source again.
  current_.reset();
  hasCurrentToken_ = false;
}

// --- argument, loop, branch, pack_matrix, position_invariant ---------------

// The lists of argument, loop, branch and warning: "( item ; item ... )",
// where empty items are allowed and each item starts with a name.
bool PragmaState::nextListName(Token &name) {
  // Skips empty items and also the semicolon that listGoesOn saw but left in place. At least one
  // name must follow, so neither "()" nor "(;)" is accepted.
  while (peekToken().kind == TokenSemi)
    consumeToken();
  name = peekToken();
  if (!isName(name)) {
    expected(TokenIdentifier);
    return false;
  }
  return true;
}

// After an item: true where another follows, false once the list is closed
// or the line has been given up.
bool PragmaState::listGoesOn(PragmaKind kind) {
  unsigned next = peekToken().kind;
  if (next == TokenRParen) {
    consumeToken();
    // The result does not matter: the list is over whether or not surplus tokens were found.
    endCheck(kind);
    return false;
  }
  if (next != TokenSemi) {
    expected(TokenSemi);
    return false;
  }
  return true;
}

template <typename T>
void PragmaState::setChecked(T &value, SourceLocation &clash, T wanted, const Token &option) {
  if (clash.isValid() && value != wanted) {
    reportAtToken(option, fe::PragmaClashesWithPrevious);
    diagnostics_.reportAt(clash, msg::core::PreviousDeclarationIsHere)
        .addRange(diagnostics_.resolveRange(clash));
  }
  value = wanted;
  clash = option.location;
}

void PragmaState::handleArgument() {
  if (!expect(TokenLParen))
    return;
  for (Token option; nextListName(option);) {
    std::string name = spellingOf(option, diagnostics_.sourceManager());
    // "O3" has two characters and gives '3' - '0' = 3; "O5" and "O10" fall through to the
    // unrecognized message.
    if (name.size() == 2 && name[0] == 'O' && name[1] >= '0' && name[1] <= '4') {
      setChecked(optimizationLevel, levelClash_, uint32_t(name[1] - '0'), option);
    } else if (name == "fastmath" || name == "nofastmath") {
      setChecked(fastMath, mathClash_, uint8_t(name == "fastmath"), option);
    } else if (name == "fastprecision" || name == "nofastprecision") {
      setChecked(fastPrecision, precisionClash_, uint8_t(name == "fastprecision"), option);
    } else if (name == "bestprecision") {
      // Stands for nofastmath and nofastprecision together, so it is checked against earlier uses
      // of either pair.
      setChecked(fastMath, mathClash_, uint8_t(0), option);
      setChecked(fastPrecision, precisionClash_, uint8_t(0), option);
    } else if (name == "fastint" || name == "nofastint") {
      setChecked(fastInt, integerClash_, uint8_t(name == "fastint"), option);
    } else if (name == "posinv") {
      positionInvariant = 1;
    } else {
      reportAtToken(option, fe::UnrecognizedPragmaArgument).addString(name.c_str());
      skipLine();
      return;
    }
    consumeToken();
    if (!listGoesOn(PragmaArgument))
      return;
  }
}

void PragmaState::handleHint(bool loop) {
  if (!expect(TokenLParen))
    return;
  for (Token operation; nextListName(operation);) {
    std::string word = spellingOf(operation, diagnostics_.sourceManager());
    if (word != (loop ? "unroll" : "flatten")) {
      reportAtToken(operation, loop ? fe::UnrecognizedPragmaLoopOperation
                                    : fe::UnrecognizedPragmaBranchOperation)
          .addString(word.c_str());
      skipLine();
      return;
    }
    consumeToken();
    if (!expect(TokenColon))
      return;
    Token policy = peekToken();
    if (!isName(policy)) {
      expected(TokenIdentifier);
      return;
    }
    std::string value = spellingOf(policy, diagnostics_.sourceManager());
    std::optional<UnrollHint> hint = value == "always"    ? UnrollAlways
                                     : value == "never"   ? UnrollNever
                                     : value == "default" ? UnrollDefault
                                                          : std::optional<UnrollHint>();
    if (!hint) {
      reportAtToken(policy, loop ? fe::UnrecognizedUnrollPolicy : fe::UnrecognizedFlattenPolicy)
          .addString(value.c_str());
      skipLine();
      return;
    }
    consumeToken();
    if (loop)
      settings_.setUnrollHint(*hint);
    else
      settings_.setBranchHint(BranchHint(*hint));
    if (!listGoesOn(loop ? PragmaLoop : PragmaBranch))
      return;
  }
}

void PragmaState::handlePackMatrix() {
  if (!expect(TokenLParen))
    return;
  Token name = peekToken();
  // Anything but a name leaves the word empty, which fails the test below and is reported by its
  // token kind.
  std::string word = isName(name) ? spellingOf(name, diagnostics_.sourceManager()) : "";
  if (word != "column_major" && word != "row_major") {
    reportAtToken(name, fe::ExpectedEitherToken)
        .addString("column_major")
        .addString("row_major")
        .addString(name.hasIdentifier() ? word.c_str() : tokenKindName(name.kind));
    skipLine();
    return;
  }
  consumeToken();
  // The setting takes effect before the ')' is checked, so a missing parenthesis is reported but
  // does not cancel it.
  settings_.setPackMatrix(word == "column_major" ? 1 : 0);
  if (expect(TokenRParen))
    endCheck(PragmaPackMatrix);
}

void PragmaState::handlePositionInvariant() {
  Token name = peekToken();
  if (!isName(name)) {
    expected(TokenIdentifier);
    return;
  }
  // Kept by spelling, so the name need not have been declared yet.
  positionInvariantNames_.insert(spellingOf(name, diagnostics_.sourceManager()));
  consumeToken();
  skipLine();
}

// --- warning and diag ------------------------------------------------------

void PragmaState::makeOverridesPrivate() {
  // A frozen override set must not be changed, so the first change after freezing works on a
  // clone. The clone also replaces the top of the stack: otherwise a later push would copy the old
  // set and lose the changes made since.
  DiagnosticOverridesRef current = diagnostics_.overrides();
  if (!current || !current->isFrozen())
    return;
  DiagnosticOverridesRef copy = cloneDiagnosticOverrides(current);
  diagnostics_.setOverrides(copy);
  warningStates_.back() = copy;
}

void PragmaState::pushWarningState() {
  // The copy becomes both the new top and the engine's set. Changes up to the matching pop go to
  // it and leave the state below as it was.
  DiagnosticOverridesRef copy = cloneDiagnosticOverrides(warningStates_.back());
  warningStates_.push_back(copy);
  diagnostics_.setOverrides(copy);
}

bool PragmaState::popWarningState() {
  // The bottom state stays for good, so the stack is never empty and back() is always valid. This
  // failure leaves the rest of the line unread, and the callers skip it.
  if (warningStates_.size() <= 1) {
    reportAtToken(peekToken(), fe::TooManyPragmaWarningPops);
    return false;
  }
  warningStates_.pop_back();
  diagnostics_.setOverrides(warningStates_.back());
  return true;
}

bool PragmaState::readNumber(uint32_t &number) {
  Token token = peekToken();
  if (token.kind != TokenNumericConstant) {
    expected(TokenNumericConstant);
    return false;
  }
  std::string spelling = spellingOf(token, diagnostics_.sourceManager());
  NumericLiteralParser literal(spelling.c_str(), spelling.c_str() + spelling.size(), token.location,
                               diagnostics_);
  // Only the line is dropped here, without a further message from this method.
  if (literal.hadError) {
    skipLine();
    return false;
  }
  if (literal.isFloatingLiteral()) {
    reportAtToken(token, fe::InvalidDiagnosticCode).addString(spelling.c_str());
    skipLine();
    return false;
  }
  FixedInt value;
  value.set(32, 0);
  (void)literal.getIntegerValue(value);
  number = value.value();
  consumeToken();
  return true;
}

bool PragmaState::applyWarningNumbers(const std::string &operation) {
  // Numbers are separated by blanks alone, as in "disable : 10 20". The first token of another
  // kind ends the run and is left for listGoesOn to judge.
  while (peekToken().kind == TokenNumericConstant) {
    uint32_t number;
    if (!readNumber(number))
      return false;
    // This has to come before the overrides are fetched; a reference taken earlier could be to the
    // frozen set.
    makeOverridesPrivate();
    DiagnosticOverridesRef overrides = diagnostics_.overrides();
    if (operation == "disable")
      overrides->suppress(number);
    else if (operation == "error")
      overrides->makeError(number);
    else if (operation == "default")
      overrides->restoreDefault(number);
    else
      diagnostics_.addReportOnce(number);
  }
  return true;
}

void PragmaState::handleWarning() {
  if (!expect(TokenLParen))
    return;
  for (Token operation; nextListName(operation);) {
    std::string word = spellingOf(operation, diagnostics_.sourceManager());
    consumeToken();
    // The four words that take numbers are checked here, so that applyWarningNumbers may treat
    // whatever is not disable, error or default as once.
    if (word == "disable" || word == "default" || word == "error" || word == "once") {
      if (!expect(TokenColon) || !applyWarningNumbers(word))
        return;
    } else if (word == "push") {
      pushWarningState();
    } else if (word == "pop") {
      if (!popWarningState()) {
        skipLine();
        return;
      }
    } else {
      reportAtToken(operation, fe::UnrecognizedPragmaWarningOperation).addString(word.c_str());
      skipLine();
      return;
    }
    if (!listGoesOn(PragmaWarning))
      return;
  }
}

void PragmaState::handleDiag() {
  if (!expect(TokenMinus))
    return;
  Token operation = peekToken();
  if (!isName(operation)) {
    expected(TokenIdentifier);
    return;
  }
  std::string word = spellingOf(operation, diagnostics_.sourceManager());
  consumeToken();
  if (word == "push") {
    pushWarningState();
  } else if (word == "pop") {
    if (!popWarningState()) {
      skipLine();
      return;
    }
  } else if (word == "suppress" || word == "error") {
    if (!expect(TokenEqual))
      return;
    for (;;) {
      uint32_t number;
      if (!readNumber(number))
        return;
      makeOverridesPrivate();
      if (word == "suppress")
        diagnostics_.overrides()->suppress(number);
      else
        diagnostics_.overrides()->makeError(number);
      if (peekToken().kind != TokenComma)
        break;
      consumeToken();
    }
  } else {
    reportAtToken(operation, fe::UnrecognizedPragmaDiagOperation).addString(word.c_str());
    skipLine();
    return;
  }
  endCheck(PragmaDiag);
}

// --- Buffers and features --------------------------------------------------

int32_t PragmaState::readBufferName() {
  Token name = peekToken();
  if (name.kind != TokenIdentifier) {
    reportAtToken(name, fe::ExpectedBufferName);
    skipLine();
    return -1;
  }
  consumeToken();
  bool hasSubscript = false;
  uint32_t subscript = 0;
  if (peekToken().kind == TokenLSquare) {
    consumeToken();
    Token number = peekToken();
    // The minus of "[-1]" is a token of its own, so a negative subscript is refused here.
    if (number.kind != TokenNumericConstant) {
      reportAtToken(number, fe::ExpectedSubscriptIndex).addString(tokenKindName(number.kind));
      skipLine();
      return -1;
    }
    std::string spelling = spellingOf(number, diagnostics_.sourceManager());
    NumericLiteralParser literal(spelling.c_str(), spelling.c_str() + spelling.size(),
                                 number.location, diagnostics_);
    FixedInt value;
    value.set(32, 0);
    // The order matters: the value is asked for only after the literal has parsed without error
    // and is known to be an integer.
    if (literal.hadError || literal.isFloatingLiteral() || !literal.getIntegerValue(value)) {
      reportAtToken(number, fe::InvalidIndexType).addString(tokenKindName(TokenNumericConstant));
      skipLine();
      return -1;
    }
    consumeToken();
    if (peekToken().kind != TokenRSquare) {
      reportAtToken(peekToken(), fe::ExpectedBracketAfterIndex)
          .addString(tokenKindName(peekToken().kind));
      skipLine();
      return -1;
    }
    consumeToken();
    hasSubscript = true;
    subscript = value.value();
  }
  std::string text = spellingOf(name, diagnostics_.sourceManager());
  // Constructing the semantic may report errors of its own. Comparing the counts catches those, so
  // a name that already has a message is dropped without a second one.
  uint32_t errors = diagnostics_.errorCount();
  BindingSemantic semantic(text.c_str(), text.c_str() + text.size(), false, name.location,
                           diagnostics_, languageMode_);
  if (diagnostics_.errorCount() != errors || semantic.invalid) {
    skipLine();
    return -1;
  }
  constexpr uint32_t kBufferSemantic = 5;
  if (!semantic.recognized || semantic.kind != kBufferSemantic) {
    reportAtToken(name, fe::ExpectedBufferSemantic).addString("BUFFER").addString(text.c_str());
    skipLine();
    return -1;
  }
  // The index may be part of the name or stand in brackets, but not both, as neither would have
  // precedence.
  if (semantic.hasIndex && hasSubscript) {
    reportAtToken(name, fe::SemanticIndexAndSubscript);
    skipLine();
    return -1;
  }
  return int32_t(hasSubscript ? subscript : semantic.index);
}

void PragmaState::handleBuffer(PragmaKind kind) {
  int32_t index = readBufferName();
  if (index < 0)
    return;
  BufferPragma &entry = bufferPragmas_[index];
  switch (kind) {
  case PragmaRegisterBuffer:
    entry.registerMode = 1;
    break;
  case PragmaMemoryBuffer:
    entry.registerMode = 2;
    break;
  case PragmaReadWriteBuffer:
    entry.readWrite = 2;
    break;
  case PragmaStripBuffer:
    entry.strip = 1;
    break;
  case PragmaEnableBufferSymbols:
    entry.symbols = 1;
    break;
  default:
    entry.symbols = 2;
    break;
  }
  endCheck(kind);
}

void PragmaState::handleDisableFeature() {
  DisabledFeature feature;
  // Reports and skips the line. Nothing has been stored in disabledFeatures_ at that point, so a
  // malformed line leaves no partial entry.
  auto fail = [&] { expected(TokenIdentifier); };
  auto literal = [&](std::string &text, SourceLocation &location) {
    Token token = peekToken();
    if (token.kind != TokenStringLiteral)
      return false;
    text = spellingOf(token, diagnostics_.sourceManager());
    // The spelling still has its quotes. Each end is tested separately, and emptiness again before
    // the second, because removing the first quote may leave nothing.
    if (!text.empty() && text.front() == '"')
      text.erase(0, 1);
    if (!text.empty() && text.back() == '"')
      text.pop_back();
    location = token.location;
    consumeToken();
    return true;
  };
  if (peekToken().kind != TokenLParen)
    return fail();
  consumeToken();
  if (!literal(feature.id, feature.idLocation))
    return fail();
  if (peekToken().kind != TokenComma)
    return fail();
  consumeToken();
  if (!literal(feature.version, feature.versionLocation))
    return fail();
  if (peekToken().kind != TokenRParen)
    return fail();
  consumeToken();
  // Recorded once the ')' has been read; surplus tokens after it are reported but the feature
  // stays listed.
  disabledFeatures_.push_back(std::move(feature));
  endCheck(PragmaDisableFeature);
}

} // namespace shadelint
