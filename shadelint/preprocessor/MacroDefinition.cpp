/*
 * Turns a #define line into a macro record and attaches it to the identifier it names.
 * handleDefine() reads the name, decides between the object-like and function-like forms, and has
 * the parameter list and then the body read from the same token stream. Each reader reports its
 * own errors and returns false or null, and installMacro() runs only once the whole line was
 * accepted, so a rejected definition leaves an earlier macro of that name in place.
 */
#include "preprocessor/Preprocessor.h"

#include "diagnostics/CoreMessages.h"
#include "diagnostics/FrontEndMessages.h"
#include "diagnostics/LanguageMode.h"
#include "diagnostics/SourceManager.h"
#include "preprocessor/IdentifierTable.h"
#include "preprocessor/Lexer.h"
#include "support/FatalError.h"

#include <algorithm>

namespace shadelint {

namespace {

bool isBlank(const Token &token) {
  return token.kind == TokenComment || token.kind == TokenWhiteSpace;
}

// The name as written, NUL-terminated.
void spellName(const Token &token, const SourceManager &sourceManager,
               InlineVector<char, 64> &text) {
  InlineVector<char, 64> storage;
  storage.resize(token.length + 1);
  const char *spelling = nullptr;
  uint32_t length = token.getSpelling(storage.data(), spelling, sourceManager);
  text.clear();
  text.append(spelling, spelling + length);
  // The NUL counts in text.size(), so a caller that needs the end of the name subtracts one.
  text.pushBack('\0');
}

} // namespace

// Starts just after the '(' and returns true with the ')' consumed. Each pass reads one name and
// the separator behind it; the tokens go into a local variable, so the caller does not see where a
// failure stopped.
bool Preprocessor::readMacroParameters(InlineVector<IdentifierInfo *, 16> &parameters,
                                       bool &isVariadic) {
  isVariadic = false;
  Token token;
  for (;;) {
    lexSkippingBlanksNoExpand(token);
    switch (token.kind) {
    case TokenEndOfMacro:
      reportAt(token.location, msg::fe::MissingParenInMacroDefinition);
      return false;
    case TokenRParen:
      // A ')' is accepted here only for an empty list. In `(a,)` it arrives where a name must
      // follow the comma, and is reported.
      if (parameters.empty())
        return true;
      reportAt(token.location, msg::fe::ExpectedMacroParameterName);
      return false;
    case TokenEllipsis:
      lexSkippingBlanksNoExpand(token);
      if (token.kind != TokenRParen) {
        reportAt(token.location, msg::fe::MissingParenInMacroDefinition);
        return false;
      }
      if (parameters.size() >= MacroInfo::kMaxParameters) {
        reportAt(token.location, msg::fe::InvalidTokenInMacroParameters);
        return false;
      }
      // The variadic part becomes an ordinary last parameter, so `(a, ...)` has two parameters and
      // the second counts toward the limit as well.
      parameters.pushBack(vaArgs_);
      isVariadic = true;
      return true;
    default:
      break;
    }
    if (!token.hasIdentifier()) {
      reportAt(token.location, msg::fe::InvalidTokenInMacroParameters);
      return false;
    }
    // The record cannot hold more; the parameter that does not fit is the
    // one reported.
    if (parameters.size() >= MacroInfo::kMaxParameters) {
      reportAt(token.location, msg::fe::InvalidTokenInMacroParameters);
      return false;
    }
    parameters.pushBack(token.identifier());
    lexSkippingBlanksNoExpand(token);
    if (token.kind == TokenRParen)
      return true;
    if (token.kind != TokenComma) {
      reportAt(token.location, msg::fe::ExpectedCommaInMacroParameters);
      return false;
    }
  }
}

// A name token may lead to a keyword's record rather than to one for its exact spelling. In that
// case the spelling is looked up again in the main table, so that the macro is attached to the
// name as written. Must run before the name's record is used to install a macro.
void Preprocessor::detachFromKeyword(Token &name) {
  IdentifierInfo *info = name.identifier();
  bool foldedKeyword = (keywordFlags(info->kind) & KeywordFolded) != 0;
  if (!foldedKeyword && name.suffix == 0)
    return;
  InlineVector<char, 64> text;
  spellName(name, *sourceManager_, text);
  IdentifierInfo *plain =
      getIdentifier(identifiers_->main, text.data(), text.data() + text.size() - 1);
  name.suffix = 0;
  name.setIdentifier(plain);
}

// Expects the first body token already in `token` and reads to the end of the line. Failures
// inside the loop discard the rest of the line; the paste operator checks come after it, when
// nothing is left to discard.
MacroInfo *Preprocessor::readMacroBody(Token &token, Token &nameToken, bool isFunctionLike,
                                       bool isVariadic,
                                       const InlineVector<IdentifierInfo *, 16> &parameters) {
  InlineVector<Token, 32> body;
  // Comments never join a body: they are ignored in directives, as they are
  // when a compilation reads the same line.
  while (token.kind != TokenEndOfMacro) {
    if (token.kind == TokenComment) {
      lexNoExpand(token);
      continue;
    }
    bool stringizes = isFunctionLike && token.kind == TokenHash;
    // A '#' and its operand are counted together before either is stored. With room for one more
    // token, a plain token still fits but a '#' is refused.
    if (body.size() + (stringizes ? 2 : 1) > MacroInfo::kMaxTokens) {
      // The record cannot hold a longer body.
      reportAt(token.location, msg::core::GenericError);
      discardLine(token);
      return nullptr;
    }
    if (stringizes) {
      body.pushBack(token);
      // Blanks between '#' and its operand are dropped, so that the pair
      // reads the same with and without kept white space.
      lexSkippingBlanksNoExpand(token);
      // Names are compared by their identifier record, not by text. The variadic parameter is
      // found the same way, since it stands in the list too.
      bool names =
          token.kind == TokenIdentifier && token.hasIdentifier() &&
          std::find(parameters.begin(), parameters.end(), token.identifier()) != parameters.end();
      if (!names) {
        reportAt(token.location, msg::fe::StringizeNonArgument);
        discardLine(token);
        return nullptr;
      }
    }
    body.pushBack(token);
    lexNoExpand(token);
  }

  // Blanks kept for preprocessed output never stand first: the first body
  // token was read past them.
  size_t last = body.size();
  // Trailing blanks are skipped only to find the last real token; they stay in the body. For `a`,
  // `##`, blank, `last` ends at 2 and the '##' is reported.
  while (last > 0 && isBlank(body[last - 1]))
    --last;
  if (!body.empty()) {
    if (body.front().kind == TokenHashHash) {
      reportAt(body.front().location, msg::fe::LeadingPasteOperator);
      return nullptr;
    }
    if (body[last - 1].kind == TokenHashHash) {
      reportAt(body[last - 1].location, msg::fe::TrailingPasteOperator);
      return nullptr;
    }
  }

  MacroInfo *macro =
      createMacroInfo(arena_, nameToken.range(), static_cast<uint32_t>(parameters.size()),
                      parameters.data(), static_cast<uint32_t>(body.size()), body.data());
  macro->isFunctionLike = isFunctionLike;
  macro->isVariadic = isVariadic;
  // A macro defined outside the main file starts out as used, so replacing it does not report it
  // as unused.
  macro->used = !inMainFile();
  return macro;
}

void Preprocessor::handleDefine(Token &name) {
  if (!name.isDirective(DirectiveDefine))
    internalError(FatalInternal);
  currentLexer(); // a file must be on top
  Token nameToken;
  readMacroName(nameToken, DirectiveDefine);
  if (nameToken.kind == TokenEndOfMacro)
    return;

  InlineVector<IdentifierInfo *, 16> parameters;
  bool isFunctionLike = false;
  bool isVariadic = false;
  Token token;
  lexSkippingBlanksNoExpand(token);
  if (token.kind != TokenEndOfMacro) {
    // Only a '(' that touches the name opens a parameter list: `F(x)` takes a parameter, while `F
    // (x)` is object-like with the body `(x)`.
    if (token.kind == TokenLParen && !token.hasFlag(LeadingSpace)) {
      isFunctionLike = true;
      if (!readMacroParameters(parameters, isVariadic)) {
        // The failure may have been the end of the line itself, so the rest is discarded only
        // while the lexer is still inside the directive. `token` still holds the '(' at this
        // point.
        if (currentLexer().inDirectiveMode()) {
          token.kind = TokenUnknown;
          discardLine(token);
        }
        return;
      }
      lexSkippingBlanksNoExpand(token);
    } else if (token.hasFlag(LeadingSpace)) {
      token.clearFlag(LeadingSpace);
    } else {
      reportAt(token.location, msg::fe::MissingSpaceAfterMacroName);
    }
  }
  // Preprocessed output keeps the white space of the body.
  if (languageMode_->isPreprocessOnly() && topInput()->isFile)
    currentLexer().keepWhiteSpaceInDirective();

  MacroInfo *macro = readMacroBody(token, nameToken, isFunctionLike, isVariadic, parameters);
  if (!macro)
    return;
  installMacro(nameToken, macro);
}

void Preprocessor::installMacro(Token &nameToken, MacroInfo *macro) {
  detachFromKeyword(nameToken);
  IdentifierInfo *info = nameToken.identifier();
  if (info->hasMacro && info->macro) {
    MacroInfo *old = info->macro;
    if (macro->isIdenticalTo(*old, *sourceManager_) ||
        diagnostics_->isIgnored(msg::fe::MacroRedefinition)) {
      // The old record is about to be replaced, so this is where its lack of use gets reported.
      if (!old->used)
        reportUnusedMacro(*old);
    } else {
      InlineVector<char, 64> text;
      spellName(nameToken, *sourceManager_, text);
      reportAtToken(nameToken, msg::fe::MacroRedefinition).addString(text.data());
      // The note belongs to the message: where that is dropped (a built-in
      // text), the note would stand alone.
      if (diagnostics_->severityAt(msg::fe::MacroRedefinition, nameToken.location) !=
          SeverityIgnored)
        reportAt(old->definition.start, msg::core::PreviousDefinitionIsHere)
            .addRange(old->definition);
    }
    // Even an identical definition replaces the old record, so the location and the used mark are
    // those of the newest one.
    info->setHasMacro(false);
  }
  info->setHasMacro(true);
  info->setMacro(macro);
}

} // namespace shadelint
