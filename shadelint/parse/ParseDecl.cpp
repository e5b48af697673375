// Declaration specifiers, declarators, declarations, struct definitions and
// initializers.
#include "parse/Parser.h"

#include "ast/DeclNode.h"
#include "diagnostics/FrontEndMessages.h"
#include "diagnostics/LanguageMode.h"
#include "diagnostics/SourceManager.h"
#include "preprocessor/IdentifierTable.h"
#include "preprocessor/ReplayTokenSource.h"
#include "preprocessor/TokenImage.h"
#include "sema/SemanticActions.h"
#include "support/CharBuffer.h"
#include "support/FatalError.h"

#include <iterator>

namespace shadelint {

namespace fe = msg::fe;

namespace {

// Relies on the token enumeration keeping the type keywords contiguous from KwVoid to KwString; a
// type keyword placed outside that span would not be seen as a type.
bool isTypeKeyword(unsigned kind) { return kind >= KwVoid && kind <= KwString; }

// The dimensions a type keyword's suffix carries: rows high, columns low.
void keywordDimensions(const Token &token, unsigned &kind, uint8_t &rows, uint8_t &columns) {
  kind = token.kind;
  // The bare vector and matrix keywords carry no usable suffix, so their fixed shapes are filled
  // in: float4 and float4x4. Other keywords use the suffix, so 0x34 gives 3 rows and 4 columns,
  // and 0x04 gives a plain vector of 4.
  if (kind == KwVector) {
    kind = KwFloat;
    rows = 0;
    columns = 4;
  } else if (kind == KwMatrix) {
    kind = KwFloat;
    rows = 4;
    columns = 4;
  } else {
    rows = uint8_t(token.suffix >> 4);
    columns = uint8_t(token.suffix & 0xF);
  }
}

// Appends the keyword and its shape without a terminator, which the caller must add. Rows 3 and
// columns 4 append "3x4", rows 0 and columns 4 append "4", and a scalar with both zero appends
// nothing. Each dimension is written as a single digit, so it must not exceed 9.
void appendKeywordName(CharBuffer &out, unsigned kind, unsigned rows, unsigned columns) {
  out.appendString(tokenKindName(kind));
  if (rows != 0) {
    out.appendChar(char('0' + rows));
    out.appendChar('x');
  }
  if (columns != 0)
    out.appendChar(char('0' + columns));
}

} // namespace

// A method definition held back until its struct is closed. The declarator refers to the spec, so
// both are owned here, and the spec is declared first so that it is destroyed after the
// declarator.
struct Parser::DeferredMethodBody {
  std::unique_ptr<DeclSpec> spec;
  std::unique_ptr<Declarator> declarator;
  std::unique_ptr<ReplayTokenSource> replay;
};

// --- Specifiers ------------------------------------------------------------

void Parser::reportClash(const Token &token, MessageId id, unsigned earlierKind,
                         SourceRange earlier) {
  // The new keyword is added before the earlier one, so the message text must take its arguments
  // in that order.
  diagnostics_.reportAt(token.location, id)
      .addString(tokenKindName(token.kind))
      .addString(tokenKindName(earlierKind))
      .addRange(earlier);
}

// Names the type already recorded in spec for a message. The buffer is cleared first and ends with
// a terminator, since callers pass its data() on as a C string.
void Parser::typeDisplayName(const DeclSpec &spec, CharBuffer &out) {
  out.clear();
  if (spec.typeKind == DeclSpec::kStructType || spec.typeKind == DeclSpec::kNamedType)
    out.appendString(actions_.declarationName(spec.typeDeclaration));
  else
    appendKeywordName(out, spec.typeKind, spec.rows, spec.columns);
  out.appendChar('\0');
}

// A second type in one declaration: reported at the new token.
bool Parser::setTypeOnce(DeclSpec &spec, const Token &token) {
  // True means that no type is recorded yet and the caller may store one; this function never
  // stores it. False means that the clash is reported and the spec is marked invalid.
  if (!spec.hasType())
    return true;
  spec.invalid = true;
  if (token.kind == KwTexture) {
    reportAtToken(token, fe::TextureKeywordAsIdentifier);
    return false;
  }
  CharBuffer newName, oldName;
  if (token.kind == TokenTypeName) {
    newName.appendString(token.identifier()->name());
    newName.appendChar('\0');
  } else {
    // The new token goes through the same expansion as a stored type, so a bare vector keyword is
    // shown as float4 here as well as in the old name.
    unsigned kind;
    uint8_t rows, columns;
    keywordDimensions(token, kind, rows, columns);
    appendKeywordName(newName, kind, rows, columns);
    newName.appendChar('\0');
  }
  typeDisplayName(spec, oldName);
  diagnostics_.reportAt(token.location, fe::TypeSpecifierClash)
      .addString(newName.data())
      .addString(oldName.data())
      .addRange(spec.typeRange);
  return false;
}

void Parser::parseDeclarationSpecifiers(DeclSpec &spec) {
  // Qualifiers may stand on both sides of the type. Each stage runs only if the one before it left
  // the spec valid, so after an error the remaining tokens are left for the caller's recovery.
  parseQualifiers(spec, false);
  if (spec.invalid)
    return;
  parseTypeSpecifier(spec);
  if (spec.invalid)
    return;
  parseQualifiers(spec, true);
}

namespace {

// A specifier that may stand once in a declaration. A repeat is reported at
// the repeat, pointing back at the first; where one slot takes several
// keywords the message names both.
struct OnceSpecifier {
  // Exactly one of kind and flag is non-null in each row. A row with namesBoth set needs kind,
  // because the message reads the earlier keyword from it.
  MessageId repeated;
  bool namesBoth;
  unsigned DeclSpec::*kind; // keeps which keyword stood, or
  bool DeclSpec::*flag;     // only that one did
  SourceRange DeclSpec::*range;
  unsigned keywords[5]; // 0 ends the list
};

using S = DeclSpec;
// clang-format off
constexpr OnceSpecifier kOnceSpecifiers[] = {
    {fe::TypeQualifierClash, true, &S::typeQualifier, nullptr, &S::constRange,
     {KwConst}},
    {fe::StorageClassClash, true, &S::storageClass, nullptr, &S::storageClassRange,
     {KwTypedef, KwExtern, KwAuto, KwStatic, KwUniform}},
    {fe::SignednessQualifierClash, true, &S::signedness, nullptr, &S::signednessRange,
     {KwSigned, KwUnsigned}},
    {fe::MultipleMsaaMode, false, &S::msaaMode, nullptr, &S::msaaRange,
     {KwMsaa2x, KwMsaa4x, KwMsaa}},
    {fe::MultipleInline, false, nullptr, &S::isInline, &S::inlineRange,
     {KwInline}},
    {fe::MultiplePacked, false, nullptr, &S::isPacked, &S::packedRange,
     {KwPacked}},
    {fe::MultipleRegFormat, false, nullptr, &S::hasRegFormat, &S::regFormatRange,
     {KwRegformat}},
    {fe::MultipleNativeColor, false, nullptr, &S::hasNativeColor, &S::nativeColorRange,
     {KwNativecolor}},
    {fe::MultipleNoStrip, false, nullptr, &S::hasNoStrip, &S::noStripRange,
     {KwNostrip}},
};
// clang-format on

// For each token kind, 1 + the index of the once-specifier it is a keyword
// of, or 0: every declaration specifier asks.
struct OnceSpecifierIndex {
  // Zero must mean "no entry", so indexes are stored plus one: KwInline is in the row with index 4
  // and gets slot 5. A keyword listed in two rows would keep only the later one.
  uint8_t slots[TokenKindCount];
  constexpr OnceSpecifierIndex() : slots() {
    for (uint8_t i = 0; i < std::size(kOnceSpecifiers); ++i)
      for (unsigned keyword : kOnceSpecifiers[i].keywords)
        if (keyword != 0)
          slots[keyword] = uint8_t(i + 1);
  }
};
// Being constexpr, the table is built at compile time, so a keyword outside the array would stop
// the build instead of writing out of bounds.
constexpr OnceSpecifierIndex kOnceSpecifierIndex;

const OnceSpecifier *onceSpecifierOf(unsigned kind) {
  // The range check comes first because the kind is used directly as an array index.
  uint8_t slot = kind < TokenKindCount ? kOnceSpecifierIndex.slots[kind] : 0;
  return slot ? &kOnceSpecifiers[slot - 1] : nullptr;
}

} // namespace

// Returns whether the token belongs to a once-specifier, not whether it was accepted. A repeat
// also returns true, so that parseQualifiers consumes it and goes on.
bool Parser::takeOnceSpecifier(DeclSpec &spec, const Token &token) {
  const OnceSpecifier *once = onceSpecifierOf(token.kind);
  if (!once)
    return false;
  // In a kind slot zero stands for "not seen", so presence is a non-zero test; flag rows are read
  // directly.
  bool present = once->kind ? spec.*once->kind != 0 : spec.*once->flag;
  if (present) {
    if (once->namesBoth)
      reportClash(token, once->repeated, spec.*once->kind, spec.*once->range);
    else
      diagnostics_.reportAt(token.location, once->repeated).addRange(spec.*once->range);
    // The first keyword and its range are kept. After "static extern", storageClass is still
    // KwStatic while the spec is invalid.
    spec.invalid = true;
    return true;
  }
  if (once->kind)
    spec.*once->kind = token.kind;
  else
    spec.*once->flag = true;
  spec.*once->range = token.range();
  return true;
}

// in and out together make inout.
void Parser::takeArgumentQualifier(DeclSpec &spec, const Token &token, bool afterType) {
  unsigned k = token.kind;
  // The pedantic report does not invalidate the spec; the qualifier is still taken.
  if (afterType && pedantic_)
    reportAtToken(token, fe::QualifierAfterTypeName);
  // "in out" first stores KwIn, then becomes KwInout, while the range keeps pointing at the first
  // keyword. A further "in" matches neither pair and clashes, as does "in in".
  if (!spec.argumentQualifier) {
    spec.argumentQualifier = k;
    spec.argumentQualifierRange = token.range();
  } else if ((k == KwIn && spec.argumentQualifier == KwOut) ||
             (k == KwOut && spec.argumentQualifier == KwIn)) {
    spec.argumentQualifier = KwInout;
  } else {
    reportClash(token, fe::ArgumentQualifierClash, spec.argumentQualifier,
                spec.argumentQualifierRange);
    spec.invalid = true;
  }
}

// Each qualifier taken is consumed; the first other token ends the run.
void Parser::parseQualifiers(DeclSpec &spec, bool afterType) {
  // The consume() sits in the loop header, so each continue takes the current token and the return
  // leaves the first foreign token unread.
  for (;; consume()) {
    Token token = peek();
    unsigned k = token.kind;
    if (takeOnceSpecifier(spec, token))
      continue;
    if (k == KwIn || k == KwOut || k == KwInout) {
      takeArgumentQualifier(spec, token, afterType);
      continue;
    }
    // Unlike the once-specifiers, a repeated matrix order is not a clash: the last one stands.
    if (k == KwColumnMajor || k == KwRowMajor) {
      spec.matrixOrder = k;
      spec.matrixOrderRange = token.range();
      continue;
    }
    // A second type keyword after the type clashes with it.
    if (afterType && isTypeKeyword(k)) {
      // The result is not needed, as a type is already recorded. The token is still consumed, so
      // "int float x" gives one clash and then reaches x.
      setTypeOnce(spec, token);
      continue;
    }
    return;
  }
}

void Parser::parseTypeSpecifier(DeclSpec &spec) {
  const Token &token = peek();
  unsigned k = token.kind;
  if (isTypeKeyword(k)) {
    // The keyword is consumed after a clash too, so that parsing moves past it.
    if (setTypeOnce(spec, token)) {
      unsigned kind;
      uint8_t rows, columns;
      keywordDimensions(token, kind, rows, columns);
      spec.setBuiltinType(kind, rows, columns, token.range());
    }
    consume();
    return;
  }
  if (k == TokenTypeName) {
    parseQualifiedTypeName(spec);
    return;
  }
  if (k == KwStruct || k == KwClass) {
    parseStructSpecifier(spec);
    unsigned next = kind();
    // Nothing in this list can follow a struct specifier in the same declaration, so the likely
    // cause is a semicolon lost after the closing brace. The token stays unread.
    if (isTypeKeyword(next) || next == KwStruct || next == KwClass || next == KwTypedef) {
      reportAtToken(peek(), fe::MissingSemicolonAfterStruct).addString(tokenName(peek()));
      spec.invalid = true;
    }
    return;
  }
  // The unexpected token is not consumed; the caller decides how far to skip.
  reportAtToken(token, fe::ExpectedTypeSpecifierInstead).addString(tokenName(token));
  spec.invalid = true;
}

void Parser::parseQualifiedTypeName(DeclSpec &spec) {
  Token first = peek();
  // A clashing type name is dropped without looking at any "::" behind it.
  if (!setTypeOnce(spec, first)) {
    consume();
    return;
  }
  // The symbol belongs to the token being looked at, so it must be fetched before consume().
  DeclNode *type = peekTypeSymbol(0);
  consume();
  SourceRange range = first.range();
  // Resolves one step at a time: in A::B::C, B is looked up in A and C in the result. The range
  // grows with each name, so later messages can cover the whole path.
  while (kind() == TokenColonColon) {
    SourceLocation colons = peek().location;
    consume();
    const Token &name = peek();
    if (name.kind != TokenIdentifier && name.kind != TokenTypeName) {
      reportAtToken(name, fe::ExpectedTypeAfterScope).addString(tokenName(name));
      spec.invalid = true;
      return;
    }
    type = actions_.actOnQualifiedTypeName(type, colons, name, false);
    range = SourceRange::merge(range, name.range());
    consume();
    // The name is already consumed at this point, so on failure the stream stands behind it. The
    // spec gets its type only when the entire path has resolved.
    if (!type) {
      spec.invalid = true;
      return;
    }
  }
  spec.setNamedType(DeclSpec::kNamedType, type, range);
}

// --- Declarators -----------------------------------------------------------

void Parser::parseDeclarator(Declarator &declarator) {
  // A type name is accepted as the start of a declarator only before "::", as in an out-of-struct
  // method definition. Otherwise it falls through to the unnamed or error cases.
  const Token &token = peek();
  if (token.kind == TokenIdentifier) {
    declarator.setName(token.identifier(), token.location);
    consume();
  } else if (token.kind == TokenTypeName && kind(1) == TokenColonColon) {
    parseQualifiedDeclaratorName(declarator);
  } else if (declarator.allowsUnnamed()) {
    declarator.setUnnamed();
  } else {
    // Stays silent when the specifiers or the declarator have already failed, which avoids a
    // second message for one mistake. The offending token is left unread.
    if (!declarator.invalid() && !declarator.declSpec().invalid) {
      if (token.kind >= kFirstKeywordKind)
        reportAtToken(token, fe::KeywordAsIdentifier).addString(tokenName(token));
      else if (declarator.declSpec().definesStruct)
        reportAtToken(token, fe::MissingSemicolonAfterStruct).addString(tokenName(token));
      else
        reportAtToken(token, fe::ExpectedIdentifier).addString(tokenName(token));
    }
    declarator.setInvalid();
    return;
  }
  // Dimensions are read before the parameter list, so "a[2]" is complete when "(" is tested.
  if (kind() == TokenLSquare)
    parseArrayDimensions(declarator);
  if (kind() == TokenLParen) {
    if (declarator.name()) {
      parseParameterList(declarator);
    } else {
      reportAtToken(peek(), fe::UnexpectedAfterUnnamedDeclarator).addString(tokenName(peek()));
      declarator.setInvalid();
    }
  }
}

void Parser::parseQualifiedDeclaratorName(Declarator &declarator) {
  // For Outer::Inner::run, Outer comes from the token's symbol, Inner resolves as a nested type
  // and run as a member. A path that ends on a type leaves the declarator without a name, which
  // its callers have to check.
  DeclNode *type = peekTypeSymbol(0);
  consume();
  while (kind() == TokenColonColon) {
    SourceLocation colons = peek().location;
    consume();
    const Token &name = peek();
    if (name.kind != TokenIdentifier && name.kind != TokenTypeName) {
      reportAtToken(name, fe::ExpectedTypeOrMethodAfterScope).addString(tokenName(name));
      declarator.setInvalid();
      return;
    }
    // Here a null result is not yet an error: the name may be a member rather than a nested type,
    // and is tried as one below.
    if (DeclNode *inner = actions_.actOnQualifiedTypeName(type, colons, name, true)) {
      type = inner;
      consume();
      continue;
    }
    if (name.kind != TokenIdentifier) {
      reportAtToken(name, fe::ExpectedTypeOrMethodAfterScope).addString(tokenName(name));
      declarator.setInvalid();
      return;
    }
    if (actions_.actOnQualifiedMemberName(type, colons, name)) {
      // The name is set together with its scope, and only after the member lookup has succeeded.
      declarator.setName(name.identifier(), name.location);
      declarator.setQualifyingScope(type);
    } else {
      declarator.setInvalid();
    }
    // The member name is consumed even if its lookup failed, and the path ends here in both cases.
    consume();
    return;
  }
}

void Parser::parseArrayDimensions(Declarator &declarator) {
  while (kind() == TokenLSquare) {
    ArrayDimension dimension;
    dimension.open = peek().location;
    consume();
    // Empty brackets add a dimension without a size expression. Dimensions are added in source
    // order, so "a[2][]" gives the sized one first.
    if (kind() == TokenRSquare) {
      dimension.close = peek().location;
      consume();
      declarator.addDimension(dimension);
      continue;
    }
    dimension.size = parseConditionalExpression();
    if (!dimension.size) {
      declarator.setInvalid();
      return;
    }
    if (kind() != TokenRSquare) {
      declarator.setInvalid();
      reportAndSkip(peek(), fe::ExpectedBracketAfterArraySize, true, false, TokenRSquare,
                    TokenRBrace, TokenEndOfFile)
          .addString(tokenKindName(peek().kind));
      // The skip may also stop at other tokens; only a closing bracket belongs to this declarator
      // and is taken.
      if (kind() == TokenRSquare)
        consume();
      return;
    }
    dimension.close = peek().location;
    consume();
    declarator.addDimension(dimension);
  }
}

void Parser::parseParameterDeclarator(Declarator &declarator) {
  // Parameters differ from other declarators: the name may be missing and no nested parameter list
  // is accepted.
  const Token &token = peek();
  if (token.kind == TokenIdentifier) {
    declarator.setName(token.identifier(), token.location);
    consume();
  } else if (token.kind >= kFirstKeywordKind) {
    // The copy keeps the keyword for the message, because reportAndSkip has moved the stream by
    // the time addString runs.
    Token keyword = token;
    reportAndSkip(keyword, fe::KeywordAsIdentifier, true, false, TokenRParen, TokenComma,
                  TokenRBrace)
        .addString(tokenName(keyword));
    declarator.setInvalid();
  } else {
    declarator.setUnnamed();
  }
  if (kind() == TokenLSquare)
    parseArrayDimensions(declarator);
}

void Parser::parseParameterList(Declarator &declarator) {
  // Must be called with "(" as the current token. The empty list "()" is marked begun and ended
  // too, and returns before any scope is opened.
  declarator.beginParameters(peek().location);
  consume();
  if (kind() == TokenRParen) {
    declarator.endParameters(peek().location);
    consume();
    return;
  }
  // Opened before the first parameter and closed by the guard on each way out, so parameters are
  // declared in a scope of their own.
  ParseScopeGuard parameterScope(*this, ScopeDeclarations);
  ParmDecl *previous = nullptr;
  for (;;) {
    DeclSpec spec;
    parseDeclarationSpecifiers(spec);
    Declarator parameter(spec, true);
    parseParameterDeclarator(parameter);
    if (kind() == TokenColon || kind() == TokenLess)
      parseSemanticsAndAnnotations(parameter);
    ParmDecl *decl = nullptr;
    // A bad parameter spoils the whole declarator but does not end the loop, so the parameters
    // after it are still checked.
    if (parameter.invalid() || spec.invalid) {
      declarator.setInvalid();
    } else {
      decl = actions_.actOnParameter(currentScope(), parameter, previous);
      if (!decl) {
        skipUnexpected(true, false, TokenRBrace, TokenEndOfFile, TokenEndOfFile);
        declarator.setInvalid();
        consume();
        return;
      }
    }
    // The default value is parsed even without a declaration, since its tokens have to be passed
    // to reach the comma.
    if (kind() == TokenEqual) {
      SourceLocation equal = peek().location;
      consume();
      ExprNode *init = parseInitializer();
      if (init && decl && !actions_.actOnInitializer(decl, equal, init))
        declarator.setInvalid();
    }
    if (decl) {
      ParamInfo info;
      info.name = parameter.name();
      info.nameLocation = parameter.nameLocation();
      // Read before the comma is consumed below. The last parameter has none and gets an empty
      // location.
      info.commaLocation = kind() == TokenComma ? peek().location : SourceLocation{};
      info.declaration = decl;
      declarator.addParameter(info);
      // Moves on only for a declared parameter, so the next one is linked to the last good one.
      previous = decl;
    }
    if (kind() != TokenComma)
      break;
    consume();
  }
  if (kind() == TokenRParen) {
    declarator.endParameters(peek().location);
    consume();
    return;
  }
  declarator.setInvalid();
  Token found = peek();
  reportAndSkip(found, fe::ExpectedParameterSeparator, true, false, TokenRBrace, TokenEndOfFile,
                TokenEndOfFile)
      .addString(tokenName(found));
  consume();
}

void Parser::parseSemanticsAndAnnotations(Declarator &declarator) {
  // Accepts ": NAME", ": NAME[number]" and ": register(NAME)", each optionally followed by
  // annotations in angle brackets, which may also stand alone.
  if (kind() == TokenColon) {
    consume();
    const Token &token = peek();
    if (token.kind == TokenIdentifier) {
      const IdentifierInfo *name = token.identifier();
      // Name and location are saved first because the token is consumed before it is known whether
      // a subscript follows.
      SourceLocation location = token.location;
      consume();
      if (kind() != TokenLSquare) {
        declarator.setSemantic(name, location, {});
      } else {
        consume();
        // Only a literal number may be the subscript. It goes through the usual literal action, so
        // the declarator gets an expression node, not a raw value.
        if (kind() != TokenNumericConstant) {
          Token found = peek();
          reportAndSkip(found, fe::ExpectedSubscriptIndex, true, false, TokenEndOfFile,
                        TokenEndOfFile, TokenEndOfFile)
              .addString(tokenName(found));
          declarator.setInvalid();
          return;
        }
        ExprNode *subscript = actions_.actOnNumericLiteral(currentScope(), peek());
        consume();
        if (kind() != TokenRSquare) {
          Token found = peek();
          reportAndSkip(found, fe::ExpectedBracketAfterIndex, true, false, TokenEndOfFile,
                        TokenEndOfFile, TokenEndOfFile)
              .addString(tokenName(found));
          declarator.setInvalid();
          return;
        }
        consume();
        declarator.setSemanticWithSubscript(name, location, subscript);
      }
    } else if (token.kind == KwRegister) {
      SourceLocation registerLocation = token.location;
      consume();
      // Checks the current token without consuming it, which is why each successful call is
      // followed by consume(), and why the identifier can still be read after its check.
      auto expect = [&](unsigned wanted) {
        if (expectToken({.wanted = wanted,
                         .id = fe::ExpectedInRegisterBinding,
                         .skip = SkipTo{true, false, TokenRBrace}}))
          return true;
        declarator.setInvalid();
        return false;
      };
      if (!expect(TokenLParen))
        return;
      consume();
      if (!expect(TokenIdentifier))
        return;
      const IdentifierInfo *name = peek().identifier();
      SourceLocation location = peek().location;
      consume();
      if (!expect(TokenRParen))
        return;
      consume();
      // The register keyword's location sets this form apart from a plain semantic, which passes
      // an empty location.
      declarator.setSemantic(name, location, registerLocation);
    } else {
      Token found = peek();
      // An unnamed parameter can reach this point, so the message needs a substitute for the
      // missing name.
      const char *name = declarator.name() ? declarator.name()->name() : "<unnamed declaration>";
      reportAndSkip(found, fe::ExpectedBindingSemantic, true, false, TokenRBrace, TokenEndOfFile,
                    TokenEndOfFile)
          .addString(name);
      declarator.setInvalid();
      return;
    }
  }
  // Reached after a complete semantic or when there was none; a failed semantic has already
  // returned.
  if (kind() == TokenLess && !parseAnnotations())
    declarator.setInvalid();
}

// --- Declarations ----------------------------------------------------------

DeclNode *Parser::parseDeclarationOrFunctionDefinition() {
  DeclSpec spec;
  parseDeclarationSpecifiers(spec);
  if (spec.invalid)
    return skipToEndOfDeclaration();
  // Covers a declaration without declarators, such as a struct definition followed directly by a
  // semicolon.
  if (kind() == TokenSemi) {
    consume();
    return actions_.actOnEmptyDeclaration(currentScope(), spec);
  }
  Declarator declarator(spec, false);
  parseDeclarator(declarator);
  if (kind() == TokenColon || kind() == TokenLess)
    parseSemanticsAndAnnotations(declarator);
  if (declarator.invalid() || spec.invalid)
    return nullptr;
  if (!declarator.name())
    return skipToEndOfDeclaration();
  if (languageMode_.mode == ModeCgFx && spec.typeKind == KwString) {
    // CgFX strings are read and dropped.
    if (kind() == TokenEqual) {
      consume();
      consumeToken({.wanted = TokenStringLiteral, .skip = SkipTo{true, true, TokenEndOfFile}});
    }
    return nullptr;
  }
  unsigned k = kind();
  // Only locals forgive a compound assignment in place of '='.
  if (k == TokenSemi || k == TokenComma || k == TokenEqual)
    return parseInitDeclaratorList(declarator);
  // Prototypes have already left through the list above, as they are followed by a semicolon. A
  // function that gets here must therefore have a body.
  if (declarator.isFunction()) {
    if (k == TokenLBrace)
      return parseFunctionBody(declarator);
    Token found = peek();
    reportAndSkip(found,
                  found.kind == TokenIdentifier ? fe::ExpectedFunctionBodyOrSemantic
                                                : fe::ExpectedFunctionBody,
                  true, true, TokenRBrace, TokenEndOfFile, TokenEndOfFile);
    // If the skip stopped at a closing brace, it is taken here so that it does not show up as a
    // stray token in the next declaration.
    if (kind() == TokenRBrace)
      consume();
    return nullptr;
  }
  Token found = peek();
  reportAndSkip(found, fe::UnexpectedAfterDeclarator, true, true, TokenEndOfFile, TokenEndOfFile,
                TokenEndOfFile)
      .addString(tokenKindName(found.kind));
  return nullptr;
}

DeclNode *Parser::parseLocalDeclaration() {
  DeclSpec spec;
  parseDeclarationSpecifiers(spec);
  if (kind() == TokenSemi && !spec.invalid) {
    consume();
    return actions_.actOnEmptyDeclaration(currentScope(), spec);
  }
  // Built even for invalid specifiers so that both kinds of failure share the recovery below.
  Declarator declarator(spec, false);
  if (!spec.invalid) {
    parseDeclarator(declarator);
    if (kind() == TokenColon || kind() == TokenLess)
      parseSemanticsAndAnnotations(declarator);
  }
  if (declarator.invalid() || spec.invalid) {
    Token found = peek();
    // The report spans from the specifiers to the token where parsing stopped, to show which
    // declaration is dropped.
    SourceRange specifiers = spec.sourceRange();
    reportAndSkip(found, fe::InvalidDeclarationIgnored, true, true, TokenRBrace, TokenEndOfFile,
                  TokenEndOfFile)
        .addRange(SourceRange::merge(specifiers, found.range()));
    return nullptr;
  }
  // There is no branch for a function body here, so a "{" after a local declarator ends in the
  // list's missing-semicolon error.
  return parseInitDeclaratorList(declarator);
}

DeclNode *Parser::parseInitDeclaratorList(Declarator &declarator) {
  // The first declarator arrives already parsed. Each round declares it, handles its initializer,
  // and after a comma parses the next one against the same spec: "float a = 1, b[2];" takes two
  // rounds.
  DeclSpec &spec = declarator.declSpec();
  DeclNode *first = nullptr;
  DeclNode *last = nullptr;
  bool failed = false;
  for (;;) {
    DeclNode *result = nullptr;
    // A type keyword known to CgFX but not to Cg creates no declaration. Its declarators and
    // initializers are still read, and the result is null.
    bool cgfxOnly = (keywordFlags(spec.typeKind) & KeywordCgFx) != 0 &&
                    !(keywordFlags(spec.typeKind) & KeywordCg);
    if (!cgfxOnly && !declarator.invalid() && !spec.invalid)
      result = actions_.actOnDeclarator(currentScope(), declarator);
    if (!first)
      first = result;
    // first and last mark the ends of the group, so a declarator that failed in between moves
    // neither.
    if (result)
      last = result;
    unsigned k = kind();
    // Relies on the compound assignment tokens being contiguous from TokenPlusEqual to
    // TokenPipeEqual. After the report such an operator is treated like "=".
    if (k == TokenEqual || (k >= TokenPlusEqual && k <= TokenPipeEqual)) {
      Token op = peek();
      if (k != TokenEqual)
        reportAtToken(op, fe::InvalidInitializationOperator).addString(tokenKindName(k));
      consume();
      ExprNode *init = parseInitializer();
      // Without an initializer expression the position in the list is lost, so the list is
      // abandoned. A rejected initializer below only sets failed, and the remaining declarators
      // are still parsed.
      if (!init) {
        skipUnexpected(true, false, TokenRBrace, TokenEndOfFile, TokenEndOfFile);
        if (kind() == TokenRBrace)
          consume();
        failed = true;
        break;
      }
      if (result && !actions_.actOnInitializer(result, op.location, init))
        failed = true;
    } else if (result) {
      // Each declared name gets either an initializer or this call, never both.
      actions_.actOnUninitializedDeclaration(result);
    }
    if (kind() != TokenComma)
      break;
    consume();
    // Clears what the previous declarator left behind, while the shared specifiers stay.
    declarator.reset();
    parseDeclarator(declarator);
    if (kind() == TokenColon || kind() == TokenLess)
      parseSemanticsAndAnnotations(declarator);
  }
  if (kind() == TokenSemi) {
    consume();
    if (failed || !first)
      return nullptr;
    DeclNode *group = actions_.actOnDeclarationGroup(first, last, spec.definesStruct);
    // For "struct S { ... } s;" the caller gets the declaration of S, not the group that holds s.
    return spec.definesStruct ? spec.typeDeclaration : group;
  }
  if (failed && kind() != TokenSemi)
    return nullptr;
  Token found = peek();
  reportAndSkip(found, fe::ExpectedSemicolonAfterDeclarators, true, true, TokenRBrace,
                TokenEndOfFile, TokenEndOfFile)
      .addString(tokenKindName(found.kind));
  return nullptr;
}

DeclNode *Parser::parseFunctionBody(Declarator &declarator) {
  // The mark must be set before actOnDeclarator reads the declarator, so that the function is
  // declared as a definition.
  declarator.markHasBody();
  bool deferred = isLibraryFunctionBody();
  DeclNode *function = actions_.actOnDeclarator(currentScope(), declarator);
  // A folded body stands only for a library function the parser keeps.
  if ((!function || !deferred) && foldedBodyOf(peek()))
    internalError(FatalInternal);
  if (!function)
    return nullptr;
  if (deferred) {
    // Allocated for folded bodies as well: parseDeferredBodies takes a non-null source as "not
    // parsed yet" and fills it from the folded body when needed.
    auto tokens = std::make_unique<ReplayTokenSource>();
    std::vector<const IdentifierInfo *> names;
    const FoldedBody *folded = stream_.takeFoldedBody();
    if (folded) {
      folded->appendNames(names);
    } else {
      // The library text is fixed and whole: its braces always close.
      if (!stream_.collectBracedTokens(*tokens))
        internalError(FatalInternal);
      for (size_t i = 0; i < tokens->size(); ++i) {
        const Token &token = tokens->at(i);
        // Collects the identifiers the body mentions, leaving out those after a period, which name
        // members or swizzles. From "a.xyz * b" it keeps a and b.
        if (token.kind == TokenIdentifier && (i == 0 || tokens->at(i - 1).kind != TokenPeriod))
          names.push_back(token.identifier());
      }
    }
    actions_.actOnFunctionBodyDeferred(function, names.data(), names.size());
    // A reserved slot is filled in place and then released, so the next body does not overwrite
    // it. Without a reservation the body goes to the end of the list.
    if (enteringSlot_ != kNoSlot) {
      deferredBodies_[enteringSlot_] = {function, std::move(tokens), folded};
      enteringSlot_ = kNoSlot;
    } else {
      deferredBodies_.push_back({function, std::move(tokens), folded});
    }
    return function;
  }
  return parseBodyOf(function);
}

bool Parser::isLibraryFunctionBody() {
  // With a slot reserved, the location tests below are not consulted; only file scope and an
  // opening brace count.
  if (enteringSlot_ != kNoSlot)
    return scopeStack_.size() == 1 && kind() == TokenLBrace;
  // Deferral is limited to file scope, and a body met during a replay is parsed at once.
  if (!deferLibraryBodies_ || stream_.isReplayActive() || scopeStack_.size() != 1 ||
      kind() != TokenLBrace)
    return false;
  const SourceManager *sourceManager = &diagnostics_.sourceManager();
  // A library macro used in the shader makes the shader's own functions.
  SourceLocation location = peek().location;
  // Macros can nest, so this climbs from each expansion to its point of use until the location is
  // in plain text.
  while (location.isExpansion())
    location = sourceManager->expansionUseLocation(location);
  return sourceManager->isNoWarningsLocation(location);
}

// Each body is checked as it would have been where it stands (the semantic
// actions see to that); a body may use further library functions, so the
// list is walked until nothing more is needed.
void Parser::parseDeferredBodies() {
  // A body passed over earlier can become needed later. With f before g in the list, and g used by
  // the shader and calling f, the first pass parses g, the second parses f and the third finds
  // nothing.
  for (bool progress = true; progress;) {
    progress = false;
    for (DeferredBody &body : deferredBodies_) {
      if (!body.tokens || !actions_.isDeferredBodyNeeded(body.function))
        continue;
      // Moving the source out marks the body as done, so it is parsed at most once and the loop
      // must end. The local owner keeps the tokens alive until endReplay().
      std::unique_ptr<ReplayTokenSource> tokens = std::move(body.tokens);
      if (body.folded)
        body.folded->fill(*tokens);
      actions_.actOnDeferredBodyBegin(body.function);
      beginReplay(tokens.get());
      DeclNode *function = parseBodyOf(body.function);
      // A body that parsed well must have used up its tokens exactly. A failed one may leave some
      // behind, which endReplay() then ends.
      if (function && !tokens->isExhausted())
        internalError(FatalInternal);
      endReplay();
      actions_.actOnDeferredBodyEnd(body.function);
      progress = true;
    }
  }
  // Bodies that were never needed are dropped here unparsed.
  deferredBodies_.clear();
}

DeclNode *Parser::parseBodyOf(DeclNode *function) {
  // The scope has to exist before the begin action, which receives it. Each begin is matched by
  // either the end or the abandoned action, so a failed body does not leave the function open.
  ParseScopeGuard functionScope(*this, ScopeBlock);
  actions_.actOnFunctionBodyBegin(functionScope.scope(), function);
  if (StmtNode *body = parseCompoundStatement())
    return actions_.actOnFunctionBodyEnd(function, body);
  actions_.actOnFunctionBodyAbandoned(function);
  return nullptr;
}

// --- Structs ---------------------------------------------------------------

void Parser::parseStructSpecifier(DeclSpec &spec) {
  SourceLocation keyword = peek().location;
  consume();
  if (kind() == TokenTypeName) {
    Token name = peek();
    // A name already known as a struct is a reference, as in "struct S x". A "{" behind it would
    // define S a second time and is refused.
    if (StructDecl *decl = actions_.structOfTypeSymbol(peekTypeSymbol(0))) {
      spec.setNamedType(DeclSpec::kStructType, decl, name.range());
      consume();
      if (kind() == TokenLBrace) {
        reportAtToken(peek(), fe::StructNameClash);
        spec.invalid = true;
      }
    } else {
      reportAtToken(name, fe::NotAStruct).addString(name.identifier()->name());
      spec.invalid = true;
    }
    return;
  }
  const IdentifierInfo *tag = nullptr;
  // Without a tag the keyword's location stands in, so the type range of an unnamed struct still
  // points into the source.
  SourceLocation tagLocation = keyword;
  if (kind() == TokenIdentifier) {
    tag = peek().identifier();
    tagLocation = peek().location;
    consume();
  }
  StructDecl *decl = actions_.actOnStructDeclaration(currentScope(), spec, keyword, tag,
                                                     tag ? tagLocation : SourceLocation{});
  // A new tag must be followed by its body; naming an unknown struct without defining it is an
  // error.
  if (kind() != TokenLBrace) {
    spec.invalid = true;
    reportAndSkip(peek(), fe::ExpectedStructBody, true, false, TokenRBrace, TokenEndOfFile,
                  TokenEndOfFile);
    return;
  }
  // Struct bodies can contain structs, and each level recurses through the member declaration back
  // to here. The guard bounds that depth.
  NestingGuard nesting(*this);
  if (!nesting.ok()) {
    spec.invalid = true;
    return;
  }
  parseStructBody(decl);
  spec.setNamedType(DeclSpec::kStructType, decl, SourceRange{tagLocation, 0});
  // Set only after the body is parsed. It selects the missing-semicolon message in parseDeclarator
  // and the value parseInitDeclaratorList returns.
  spec.definesStruct = true;
}

void Parser::parseStructBody(StructDecl *decl) {
  SourceLocation open = peek().location;
  consume();
  // Stays open until the function returns, so the method bodies replayed at the end are still
  // parsed inside the member scope.
  ParseScopeGuard memberScope(*this, ScopeDeclarations);
  actions_.actOnStructBodyBegin(memberScope.scope(), decl, open);
  if (kind() == TokenRBrace)
    reportAtToken(peek(), fe::EmptyStructDefinition);
  // Holds plain pointers that this function owns; each is deleted after its replay.
  InlineVector<DeferredMethodBody *, 4> bodies;
  while (kind() != TokenRBrace && kind() != TokenEndOfFile) {
    if (kind() == TokenSemi) {
      reportAtToken(peek(), fe::StraySemicolonInStruct);
      consume();
      continue;
    }
    // A fresh spec for each member declaration. It ends with the iteration, so a method body that
    // is kept needs its own copy.
    DeclSpec spec;
    parseStructMemberDeclaration(spec, bodies);
  }
  if (kind() != TokenRBrace)
    reportAndSkip(peek(), fe::ExpectedStructClose, true, false, TokenRBrace, TokenEndOfFile,
                  TokenEndOfFile);
  actions_.actOnStructBodyEnd(memberScope.scope(), decl, peek().location);
  // The closing brace is consumed before the first replay, so the stream is already past the
  // struct when the replays end.
  consume();
  // Member functions see every member: their bodies are parsed now.
  for (DeferredMethodBody *body : bodies) {
    // The collected tokens start at the opening brace, which is what parseFunctionBody expects as
    // the current token.
    beginReplay(body->replay.get());
    DeclNode *function = parseFunctionBody(*body->declarator);
    if (function && !body->replay->isExhausted())
      internalError(FatalInternal);
    endReplay();
    delete body;
  }
}

void Parser::parseStructMemberDeclaration(DeclSpec &spec,
                                          InlineVector<DeferredMethodBody *, 4> &bodies) {
  parseDeclarationSpecifiers(spec);
  // Handles a member declaration without a name, such as a nested struct definition.
  if (kind() == TokenSemi) {
    consume();
    actions_.actOnEmptyDeclaration(currentScope(), spec);
    return;
  }
  // Kept on the heap because a method with a body hands its declarator over to the deferred body.
  auto declarator = std::make_unique<Declarator>(spec, false);
  DeclNode *first = nullptr;
  DeclNode *last = nullptr;
  bool failed = false;
  DeferredMethodBody *deferred = nullptr;
  for (bool earlier = false;; earlier = true) {
    parseDeclarator(*declarator);
    if (kind() == TokenColon || kind() == TokenLess)
      parseSemanticsAndAnnotations(*declarator);
    if (declarator->isFunction()) {
      // A method must be the only declarator: "float a, f();" is rejected at f.
      if (earlier) {
        reportAtLocation(declarator->nameLocation(), fe::UnexpectedFunctionDeclarator);
        failed = true;
        break;
      }
      DeclNode *method = actions_.actOnStructMethod(currentScope(), *declarator, last);
      if (method) {
        first = first ? first : method;
        last = method;
      }
      if (kind() == TokenLBrace) {
        SourceLocation open = peek().location;
        auto replay = std::make_unique<ReplayTokenSource>();
        // Only gathers tokens up to the matching brace; nothing in the body is checked yet, as
        // members declared further down are still unknown.
        if (stream_.collectBracedTokens(*replay)) {
          // The declaration specifiers must outlive this call with the body.
          auto body = new DeferredMethodBody();
          body->spec = std::make_unique<DeclSpec>(spec);
          body->declarator = std::move(declarator);
          // The declarator still refers to the caller's spec, so it is pointed at the copy that
          // lives as long as the body.
          body->declarator->rebind(*body->spec);
          body->replay = std::move(replay);
          deferred = body;
          // From here parseStructBody is responsible for deleting the body.
          bodies.pushBack(body);
        } else {
          reportAtLocation(declarator->nameLocation(), fe::EofInMethodDefinition)
              .showSourceLine(false);
          reportAtLocation(open, fe::UnmatchedOpenBrace);
          return;
        }
      }
      break;
    }
    if (!declarator->name() || declarator->invalid()) {
      failed = true;
      break;
    }
    DeclNode *member = actions_.actOnStructMember(currentScope(), *declarator, last);
    if (!member) {
      failed = true;
      break;
    }
    first = first ? first : member;
    last = member;
    if (kind() != TokenComma)
      break;
    consume();
    // The loop goes on with the same spec, so "float a, b;" links b to a through last.
    declarator->reset();
  }
  // Skips the rest of the declaration and returns before the grouping below, so members accepted
  // earlier in it are not grouped.
  if (failed) {
    skipUnexpected(true, false, TokenEndOfFile, TokenEndOfFile, TokenEndOfFile);
    if (kind() == TokenSemi)
      consume();
    return;
  }
  if (deferred) {
    if (kind() == TokenSemi) {
      reportAtToken(peek(), fe::SemicolonAfterMethodDefinition);
      consume();
    }
  } else if (kind() == TokenSemi) {
    consume();
  } else if (kind() == TokenRBrace) {
    // The brace is left unread because the loop in parseStructBody needs it to end the struct.
    reportAtToken(peek(), fe::MissingSemicolonBeforeStructClose);
  } else {
    // Invalid specifiers have already been reported, so only the skip is done for them.
    if (!spec.invalid)
      reportAtToken(peek(), fe::MissingSemicolonAfterMember);
    skipUnexpected(true, true, TokenRBrace, TokenEndOfFile, TokenEndOfFile);
  }
  // Reached after a missing semicolon too, so the members that were understood are still grouped.
  if (first)
    actions_.actOnDeclarationGroup(first, last, spec.definesStruct);
}

// --- Initializers ----------------------------------------------------------

ExprNode *Parser::parseInitializer() {
  if (kind() == TokenLBrace)
    return parseInitializerList();
  if (kind() == KwSamplerState)
    return parseSamplerState();
  // Reads an assignment expression, not a comma expression, because a comma here separates
  // declarators, parameters or list items.
  return parseAssignmentExpression();
}

ExprNode *Parser::parseInitializerList() {
  // Nested braces recurse through parseInitializer, so the depth is bounded here.
  NestingGuard nesting(*this);
  if (!nesting.ok())
    return nullptr;
  SourceLocation open = peek().location;
  consume();
  // The brace stays unread after the report; a caller recovering from the null result can stop at
  // it.
  if (kind() == TokenRBrace) {
    reportAtToken(peek(), fe::EmptyInitializerList);
    return nullptr;
  }
  ExpressionList items;
  for (;;) {
    // In "{{1, 2}, {3, 4}}" each inner list comes back as one item, so the outer list has two.
    // Failure of one item gives up the whole list.
    ExprNode *item = parseInitializer();
    if (!item)
      return nullptr;
    if (kind() != TokenComma) {
      items.add(item);
      break;
    }
    items.add(item, peek().location);
    consume();
    // Allows a trailing comma: "{1, 2,}" yields two items, the second one with a comma location.
    if (kind() == TokenRBrace)
      break;
  }
  if (kind() != TokenRBrace) {
    reportAtToken(peek(), fe::ExpectedBraceAfterInitializerList);
    return nullptr;
  }
  SourceLocation close = peek().location;
  consume();
  return actions_.actOnInitializerList(currentScope(), open, items, close);
}

} // namespace shadelint
