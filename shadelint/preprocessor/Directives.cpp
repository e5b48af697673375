#include "preprocessor/Preprocessor.h"

#include "diagnostics/FrontEndMessages.h"
#include "diagnostics/SourceManager.h"
#include "preprocessor/IdentifierTable.h"
#include "preprocessor/Lexer.h"
#include "support/FatalError.h"

#include <cstring>

namespace shadelint {

namespace {

bool isBlank(const Token &token) {
  return token.kind == TokenComment || token.kind == TokenWhiteSpace;
}

// The raw lexer of a skipped group: reads to the end of the directive line.
void discardRawLine(Lexer &lexer, Token token) {
  while (token.kind != TokenEndOfMacro && token.kind != TokenEndOfFile)
    lexer.lex(token);
}

} // namespace

bool Preprocessor::handleDirective(Token &hash, bool &stop) {
  if (hash.kind != TokenHash || !hash.hasFlag(StartOfLine))
    internalError(FatalInternal);
  stop = false;
  // A directive's name is never a macro use: `#define gma warning` must not
  // turn `#gma` into `#warning`.
  Token next;
  {
    NoExpansionScope noExpansion(*this);
    peek(next);
    while (isBlank(next)) {
      lex(next);
      peek(next);
    }
  }
  // The line ended before a name: a '#' alone on its line is a null
  // directive, and a '#' that ends its text stays an ordinary token. Reading
  // the end of the line has already left directive mode.
  if (next.kind == TokenEndOfMacro) {
    bool endOfText = next.length == 0;
    lex(next);
    return endOfText;
  }
  if (next.kind == TokenEndOfFile) {
    if (topInput() && topInput()->isFile && currentLexer().inDirectiveMode())
      leaveDirectiveMode();
    return true;
  }

  if (collectingArguments_)
    reportAt(hash.location, msg::fe::DirectiveInMacroArguments);

  // A line marker such as "# 12 "file"" is dropped silently.
  if (next.kind == TokenNumericConstant) {
    discardLine(next);
    return false;
  }

  int id = next.directiveId();
  if (id == DirectiveNone || id == DirectiveDefined || id > DirectiveWarning) {
    InlineVector<char, 64> storage;
    const char *name = tokenKindName(next.kind);
    if (next.hasIdentifier()) {
      // Spelled, not taken from the record: a folded keyword's record holds
      // the name in upper case.
      storage.resize(next.length + 1);
      next.getSpelling(storage.data(), name, *sourceManager_);
    }
    reportAtToken(next, msg::fe::InvalidPreprocessorDirective).addString(name);
    discardLine(next);
    return false;
  }

  if (id == DirectivePragma) {
    // The reader gets "#", "pragma" and the rest of the line. Preprocessed
    // output copies the line as it stands; a compilation sees the line end
    // too, which tells the pragma state where the line stops.
    if (preprocessOnly_)
      leaveDirectiveMode();
    return true;
  }

  directiveHash_ = nullptr;
  if (id == DirectiveEndif && hash.location.isFile())
    directiveHash_ = sourceManager_->characterAt(hash.location);
  lex(hash); // the directive name
  switch (id) {
  case DirectiveIf:
    handleIf(hash);
    return false;
  case DirectiveIfdef:
  case DirectiveIfndef:
    handleIfdef(hash, id == DirectiveIfndef);
    return false;
  case DirectiveElif:
    handleElif(hash);
    return false;
  case DirectiveElse:
    handleElse(hash);
    return false;
  case DirectiveEndif:
    handleEndif(hash);
    return false;
  case DirectiveInclude:
    return handleInclude(hash, stop);
  case DirectiveDefine:
    handleDefine(hash);
    return false;
  case DirectiveUndef:
    handleUndef(hash);
    return false;
  case DirectiveLine:
    handleLine(hash);
    return false;
  case DirectiveError:
    handleMessage(hash, false);
    return false;
  case DirectiveWarning:
    handleMessage(hash, true);
    return false;
  default:
    internalError(FatalInternal);
  }
}

bool Preprocessor::checkEndOfDirective(const char *directiveName) {
  Token token;
  do
    lexNoExpand(token);
  while (token.kind == TokenComment || token.kind == TokenWhiteSpace);
  if (token.kind == TokenEndOfMacro)
    return true;
  reportAt(token.location, msg::fe::ExtraTokensAtEndOfDirective).addString(directiveName);
  discardLine(token);
  return false;
}

void Preprocessor::readMacroName(Token &token, int purpose) {
  lexSkippingBlanksNoExpand(token);
  if (token.kind == TokenEndOfMacro) {
    reportAt(token.location, msg::fe::MacroNameMissing);
    return;
  }
  if (!token.hasIdentifier()) {
    reportAtToken(token, msg::fe::MacroNameNotIdentifier);
    discardLine(token);
    return;
  }
  if (token.directiveId() == DirectiveDefined) {
    reportAtToken(token, msg::fe::DefinedAsMacroName);
    discardLine(token);
    return;
  }
  const IdentifierInfo *info = token.identifier();
  if (info->hasMacro && info->macro && info->macro->isBuiltin) {
    if (purpose == DirectiveDefine) {
      reportAtToken(token, msg::fe::BuiltinMacroRedefined);
      discardLine(token);
    } else if (purpose == DirectiveUndef) {
      reportAtToken(token, msg::fe::BuiltinMacroUndefined);
      discardLine(token);
    }
  }
}

void Preprocessor::skipExcludedBlock(SourceLocation ifLocation, bool foundNonSkip, bool foundElse) {
  ConditionalStack &conditionals = currentConditionals();
  conditionals.push({ifLocation, 0, uint8_t(foundNonSkip), uint8_t(foundElse)});
  const size_t ownLevel = conditionals.size();
  Lexer &lexer = currentLexer();
  lexer.raw = true;

  // A group that no #else or #elif of its own can end is skipped the same way
  // every time (an included file's guard, mostly): where it ended is kept, so
  // the next time goes straight to its #endif, unless skipping it said
  // anything.
  const char *groupStart = nullptr;
  bool repeatable = !foundNonSkip && !foundElse;
  if (repeatable) {
    groupStart = lexer.readPosition();
    auto known = skippedGroupEnds_.find(groupStart);
    if (known != skippedGroupEnds_.end()) {
      lexer.resumeAtLineStart(known->second);
      repeatable = false;
    }
  }
  const char *lineStart = nullptr;

  for (;;) {
    lexer.skipToDirectiveLine();
    lineStart = lexer.readPosition();
    Token token;
    do
      lexer.lex(token);
    while (isBlank(token));
    if (token.kind == TokenEndOfFile)
      break;
    if (token.kind != TokenHash || !token.hasFlag(StartOfLine))
      continue;

    // Directive mode first, so that a '#' alone on its line ends at its line
    // end and the end of the file is never read past.
    enterDirectiveMode();
    Token name;
    do
      lexer.lex(name);
    while (isBlank(name));
    if (name.kind != TokenIdentifier) {
      discardRawLine(lexer, name);
      leaveDirectiveMode();
      continue;
    }
    lexer.lookupIdentifier(name, sourceManager_->characterAt(name.location));

    bool takeGroup = false;
    bool ownLevelDirective = conditionals.size() == ownLevel;
    switch (name.directiveId()) {
    case DirectiveIf:
    case DirectiveIfdef:
    case DirectiveIfndef:
      discardRawLine(lexer, name);
      leaveDirectiveMode();
      conditionals.push({name.location, 1, 0, 0});
      break;
    case DirectiveElif: {
      repeatable = repeatable && !ownLevelDirective;
      ConditionalEntry &top = conditionals.top();
      if (top.foundNonSkip || top.wasSkipping) {
        discardRawLine(lexer, name);
        leaveDirectiveMode();
      } else {
        lexer.raw = false;
        takeGroup = evaluateCondition();
        lexer.raw = true;
      }
      if (conditionals.top().foundElse) {
        reportAt(name.location, msg::fe::ElifAfterElse);
        repeatable = false;
      }
      break;
    }
    case DirectiveElse: {
      repeatable = repeatable && !ownLevelDirective;
      if (!checkEndOfDirective("#else"))
        repeatable = false;
      ConditionalEntry &top = conditionals.top();
      if (top.foundElse) {
        reportAt(name.location, msg::fe::MultipleElse);
        repeatable = false;
      }
      top.foundElse = 1;
      takeGroup = !top.wasSkipping && !top.foundNonSkip;
      break;
    }
    case DirectiveEndif:
      // The group's own #endif is read anew every time.
      if (ownLevelDirective && repeatable)
        skippedGroupEnds_.emplace(groupStart, lineStart);
      if (!checkEndOfDirective("#endif"))
        repeatable = false;
      if (conditionals.empty()) {
        reportAt(name.location, msg::fe::EndifWithoutIf);
      } else if (!conditionals.pop()) {
        lexer.raw = false;
        return;
      }
      break;
    default:
      discardRawLine(lexer, name);
      leaveDirectiveMode();
      break;
    }
    if (takeGroup) {
      conditionals.top().foundNonSkip = 1;
      break;
    }
  }
  lexer.raw = false;
}

void Preprocessor::enterTakenGroup(SourceLocation ifLocation) {
  ConditionalEntry entry{ifLocation, 0, 1, 0};
  entry.takenFrom = currentLexer().readPosition();
  entry.requestsBefore = diagnostics_->requestCount();
  currentConditionals().push(entry);
}

void Preprocessor::handleIf(Token &name) {
  if (!name.isDirective(DirectiveIf))
    internalError(FatalInternal);
  currentLexer(); // a file must be on top
  if (evaluateCondition())
    enterTakenGroup(name.location);
  else
    skipExcludedBlock(name.location, false, false);
}

void Preprocessor::handleIfdef(Token &name, bool isNdef) {
  if (!name.isDirective(isNdef ? DirectiveIfndef : DirectiveIfdef))
    internalError(FatalInternal);
  currentLexer(); // a file must be on top
  Token macroName;
  readMacroName(macroName, isNdef ? DirectiveIfndef : DirectiveIfdef);
  if (macroName.kind == TokenEndOfMacro) {
    // No group of a conditional without a name is taken.
    skipExcludedBlock(name.location, true, false);
    return;
  }
  checkEndOfDirective(isNdef ? "#ifndef" : "#ifdef");
  IdentifierInfo *info = macroName.identifier();
  bool defined = info->hasMacro != 0;
  if (defined && info->macro)
    info->macro->used = 1;
  if (defined != isNdef)
    enterTakenGroup(name.location);
  else
    skipExcludedBlock(name.location, false, false);
}

void Preprocessor::handleElif(Token &name) {
  if (!name.isDirective(DirectiveElif))
    internalError(FatalInternal);
  // The group before was taken, so this one is not: its condition is not
  // even read.
  Token rest = name;
  discardLine(rest);
  ConditionalStack &conditionals = currentConditionals();
  if (conditionals.empty()) {
    reportAt(name.location, msg::fe::ElseWithoutIf);
    return;
  }
  if (conditionals.top().foundElse)
    reportAt(name.location, msg::fe::ElifAfterElse);
  SourceLocation ifLocation = conditionals.top().ifLocation;
  conditionals.pop();
  skipExcludedBlock(ifLocation, true, false);
}

void Preprocessor::handleElse(Token &name) {
  if (!name.isDirective(DirectiveElse))
    internalError(FatalInternal);
  checkEndOfDirective("#else");
  ConditionalStack &conditionals = currentConditionals();
  if (conditionals.empty()) {
    reportAt(name.location, msg::fe::ElseWithoutIf);
    return;
  }
  ConditionalEntry &top = conditionals.top();
  if (!top.foundNonSkip)
    internalError(FatalInternal);
  if (top.foundElse)
    reportAt(name.location, msg::fe::MultipleElse);
  SourceLocation ifLocation = top.ifLocation;
  conditionals.pop();
  skipExcludedBlock(ifLocation, true, true);
}

void Preprocessor::handleEndif(Token &name) {
  if (!name.isDirective(DirectiveEndif))
    internalError(FatalInternal);
  // A group taken whole without a message skips without one too: every
  // directive line a skip reads, taking it read as well, and said then
  // whatever the skip would. Its #endif line is read anew every time.
  ConditionalStack &conditionals = currentConditionals();
  const Lexer &lexer = currentLexer();
  if (!conditionals.empty() && directiveHash_ && directiveHash_ < lexer.bufferEnd() &&
      directiveHash_ >= lexer.bufferStart()) {
    const ConditionalEntry &top = conditionals.top();
    if (top.takenFrom && top.takenFrom < directiveHash_ &&
        top.requestsBefore == diagnostics_->requestCount())
      skippedGroupEnds_.emplace(top.takenFrom, directiveHash_);
  }
  checkEndOfDirective("#endif");
  if (conditionals.empty())
    reportAt(name.location, msg::fe::EndifWithoutIf);
  else
    conditionals.pop();
}

void Preprocessor::handleUndef(Token &name) {
  if (!name.isDirective(DirectiveUndef))
    internalError(FatalInternal);
  currentLexer(); // a file must be on top
  Token macroName;
  readMacroName(macroName, DirectiveUndef);
  if (macroName.kind == TokenEndOfMacro)
    return;
  checkEndOfDirective("#undef");
  IdentifierInfo *info = macroName.identifier();
  if (!info->hasMacro)
    return;
  if (info->macro && !info->macro->used)
    reportUnusedMacro(*info->macro);
  info->setHasMacro(false);
}

void Preprocessor::handleMessage(Token &name, bool isWarning) {
  if (!name.isDirective(isWarning ? DirectiveWarning : DirectiveError))
    internalError(FatalInternal);
  Lexer &lexer = currentLexer();
  Token rest;
  lexer.readRestOfLine(rest);
  InlineVector<char, 128> storage;
  storage.resize(rest.length + 1);
  const char *text = storage.data();
  uint32_t length = 0;
  if (rest.length != 0)
    length = rest.getSpelling(storage.data(), text, *sourceManager_);
  const char *end = text + length;
  while (text < end && (*text == ' ' || *text == '\t'))
    ++text;
  while (end > text && (end[-1] == '\0' || end[-1] == '\t' || end[-1] == '\n' || end[-1] == '\r' ||
                        end[-1] == ' '))
    --end;
  InlineVector<char, 128> message;
  message.append(text, end);
  message.pushBack('\0');
  reportAtToken(name, isWarning ? msg::fe::PreprocessorWarningText : msg::fe::PreprocessorErrorText)
      .addString(message.data());

  Token endOfLine;
  lexNoExpand(endOfLine);
  if (endOfLine.kind != TokenEndOfMacro)
    internalError(FatalInternal);
}

void Preprocessor::reportUnusedMacro(const MacroInfo &macro) {
  reportAt(macro.definition.start, msg::fe::MacroNotUsed).addRange(macro.definition);
}

} // namespace shadelint
