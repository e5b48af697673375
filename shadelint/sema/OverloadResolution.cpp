/*
 * Resolves a call from its written callee and arguments to a typed call node. actOnCall drives the
 * work: unifyLiteralArguments may first offer a list in which the arguments share one type,
 * resolveOverload narrows the overload chain one argument at a time, and the chosen function then
 * has its out arguments and any result format checked. Resolution reports whether it needed a
 * conversion, and only then does actOnCall go over the arguments again to record and warn about
 * the converted ones. Failures are reported where they are found and come back as null or false,
 * while broken internal expectations end in internalError.
 */
#include "sema/Sema.h"

#include "ast/ASTContext.h"
#include "ast/Casting.h"
#include "ast/DeclNode.h"
#include "ast/ExprNode.h"
#include "diagnostics/CoreMessages.h"
#include "diagnostics/FrontEndMessages.h"
#include "preprocessor/TokenKinds.h"
#include "sema/DeclSpecifiers.h"
#include "sema/Scope.h"
#include "support/FatalError.h"

namespace shadelint {

namespace fe = msg::fe;

namespace {

using CandidateList = InlineVector<FunctionLikeDecl *, 64>;

// The index must name a parameter that exists. After overload resolution that holds for each
// argument index, because a candidate with fewer parameters than arguments has been dropped.
const AstType *parameterType(const FunctionLikeDecl *function, unsigned index) {
  ParmDecl *parameter = function->parameterAt(index);
  if (!parameter)
    internalError(FatalInternal);
  return parameter->type();
}

// Whether some target type could take the expression as an adaptable
// constant: literals joined by operators, parentheses and swizzles. Most
// arguments are not, and this asks once instead of once per other argument.
bool mayBeAdaptableConstant(const ExprNode *expr) {
  switch (expr->kind()) {
  case NodeIntLiteralExpr:
  case NodeFloatLiteralExpr:
    return true;
  case NodeParenExpr:
  case NodeUnaryExpr:
  case NodeBinaryExpr:
    // One child that does not qualify spoils the whole expression: -(1 + 2) passes, 1 + x does
    // not.
    for (unsigned i = 0; i < expr->childCount(); ++i) {
      auto *child = nodeAs<ExprNode>(expr->children()[i]);
      if (!child || !mayBeAdaptableConstant(child))
        return false;
    }
    return true;
  case NodeSwizzleExpr:
    // Only the swizzled base matters, since the component selection adds no operand of its own.
    return mayBeAdaptableConstant(static_cast<const SwizzleExpr *>(expr)->base());
  default:
    return false;
  }
}

// Typedefs are stripped first, so an alias matches the type it names. Only the type kind is
// compared; a difference in scalar type is left for the conversion result to judge.
bool sameShape(const AstType *a, const AstType *b) {
  a = a->stripTypedefs();
  b = b->stripTypedefs();
  return a->isNumeric() && b->isNumeric() && a->kind() == b->kind();
}

} // namespace

// --- Overload resolution ---------------------------------------------------

FunctionLikeDecl *Sema::resolveOverload(Scope *scope, ExprNode *callee, unsigned count,
                                        ExprNode *const *arguments, bool &usedConversion,
                                        bool quiet) {
  // Reset before the early returns. A failure at a later argument can still leave it true, because
  // an earlier argument may have matched by conversion, so read it only together with a non-null
  // result.
  usedConversion = false;
  DeclNode *named = nullptr;
  if (auto *member = nodeAs<MemberExpr>(callee)) {
    named = member->member();
  } else if (auto *reference = nodeAs<FunctionRefExpr>(callee)) {
    named = reference->decl();
    // With a scope at hand the name is looked up again, and the overload chain starts at the
    // declaration found there. Without a scope, or when the lookup finds nothing, the declaration
    // held by the reference is used.
    Scope *where = nullptr;
    if (scope)
      if (uintptr_t word = findAnyName(scope, reference->decl()->name(), false, where))
        named = declarationOfWord(word);
  } else {
    if (!quiet)
      reportAtExpr(callee, fe::ExpectedFunctionName);
    return nullptr;
  }
  auto *first = nodeAs<FunctionLikeDecl>(named);
  if (!first) {
    if (!quiet) {
      reportAtExpr(callee, fe::NotAFunction).addString(declarationName(named));
      diagnostics_.reportAt(named->location(), msg::core::DeclarationIsHere);
    }
    return nullptr;
  }

  // The full chain is kept apart from the shrinking set, so that a failure at any argument can
  // still list each overload that was considered.
  CandidateList collected;
  for (FunctionLikeDecl *candidate = first; candidate; candidate = candidate->nextOverload())
    collected.pushBack(candidate);

  CandidateList remaining;
  for (FunctionLikeDecl *candidate : collected) {
    // Defaulted parameters make the accepted count a range: with four parameters, two of them
    // defaulted, a call may pass two, three or four arguments.
    FunctionLikeDecl::ParameterCount parameters = candidate->countParameters();
    if (count >= parameters.withoutDefault && count <= parameters.total)
      remaining.pushBack(candidate);
  }
  if (remaining.empty()) {
    if (!quiet)
      reportNoViableCandidate(callee, extentOf(callee), count, arguments, collected.data(),
                              unsigned(collected.size()));
    return nullptr;
  }

  // Each remaining candidate's parameter at the argument in hand, walked in
  // step with the arguments rather than counted out for each.
  InlineVector<ParmDecl *, 64> atArgument;
  // Entry k belongs to remaining[k], and the two lists must change together. A candidate without
  // parameters puts a null here, which does no harm: it survives the count test only when count is
  // zero, and then the loop below does not run.
  for (FunctionLikeDecl *candidate : remaining)
    atArgument.pushBack(candidate->parameterAt(0));
  // Each argument narrows the set by the first stage that keeps anyone.
  for (unsigned i = 0; i < count; ++i) {
    const AstType *argumentType = arguments[i]->type();
    // The stages go from strict to loose: equal types, assignable array types, a widening
    // conversion that keeps the shape and all components, any conversion that keeps all
    // components, and last any implicit conversion. The check runs in quiet mode for candidates
    // that may yet be dropped.
    auto matches = [&](unsigned stage, const AstType *parameter) {
      if (stage == 1)
        return argumentType->typesEqual(parameter);
      if (stage == 2)
        return argumentType->assignableArrayTypes(parameter);
      ConversionResult result;
      if (!checkImplicitConversion(argumentType, parameter, arguments[i], {}, result, true))
        return false;
      if (stage == 3)
        return result.widens && result.keepsAllComponents && sameShape(argumentType, parameter);
      if (stage == 4)
        return result.keepsAllComponents;
      return true;
    };
    CandidateList kept;
    InlineVector<ParmDecl *, 64> keptAtArgument;
    // Earlier arguments weigh more than later ones. For f(int, float) and f(float, int) called
    // with two ints, the first argument keeps only f(int, float) at stage 1, so the second
    // argument is tested against float alone. The call resolves with a conversion instead of being
    // ambiguous.
    for (unsigned stage = 1; stage <= 5 && kept.empty(); ++stage) {
      for (size_t k = 0; k < remaining.size(); ++k) {
        ParmDecl *parameter = atArgument[k];
        if (!parameter)
          internalError(FatalInternal);
        if (matches(stage, parameter->type())) {
          kept.pushBack(remaining[k]);
          // Stepping the kept candidate on to its next parameter here keeps it in line with the
          // next argument. The pointer may be null after the last argument, when it is no longer
          // read.
          keptAtArgument.pushBack(FunctionLikeDecl::parameterAfter(parameter));
        }
      }
      // Stages 1 and 2 accept the argument as it is. From stage 3 on a conversion is needed, and
      // the flag then stays set for the rest of the call.
      if (!kept.empty() && stage >= 3)
        usedConversion = true;
    }
    if (kept.empty()) {
      if (!quiet)
        reportNoViableCandidate(callee, extentOf(callee), count, arguments, collected.data(),
                                unsigned(collected.size()));
      return nullptr;
    }
    remaining = kept;
    atArgument = keptAtArgument;
  }
  // Several candidates remain when each argument matched them at the same stage, or when there
  // were no arguments to tell them apart.
  if (remaining.size() == 1)
    return remaining[0];
  if (!quiet)
    reportAmbiguousCall(callee, extentOf(callee), count, arguments, remaining.data(),
                        unsigned(remaining.size()));
  return nullptr;
}

void Sema::reportNoViableCandidate(ExprNode *, SourceRange range, unsigned count,
                                   ExprNode *const *arguments, FunctionLikeDecl *const *candidates,
                                   unsigned candidateCount) {
  // The list must not be empty, because its first entry supplies the name. resolveOverload passes
  // the whole collected chain, which holds at least the declaration it started from.
  report(range, fe::NoMatchingOverload)
      .addString(candidates[0]->nameText())
      .addInt(int32_t(candidateCount));
  listCandidates(range, count, arguments, candidates, candidateCount, true);
}

void Sema::reportAmbiguousCall(ExprNode *, SourceRange range, unsigned count,
                               ExprNode *const *arguments, FunctionLikeDecl *const *candidates,
                               unsigned candidateCount) {
  // Only the candidates that tied are passed in, so the count is that of the tie and not of the
  // whole overload set. Texture runs are not merged here, so each tied candidate is shown.
  report(range, fe::AmbiguousCall)
      .addString(candidates[0]->nameText())
      .addInt(int32_t(candidateCount));
  listCandidates(range, count, arguments, candidates, candidateCount, false);
}

void Sema::listCandidates(SourceRange range, unsigned count, ExprNode *const *arguments,
                          FunctionLikeDecl *const *candidates, unsigned candidateCount,
                          bool mergeTextureRuns) {
  // Builds one string such as "(float, int)", or "()" for a call without arguments. The closing
  // zero is needed because the buffer is handed on as a plain character pointer.
  CharBuffer text;
  text.appendChar('(');
  for (unsigned i = 0; i < count; ++i) {
    if (i)
      text.appendString(", ");
    text.appendString(typeText(arguments[i]->type(), 0));
  }
  text.appendChar(')');
  text.appendChar('\0');
  report(range, fe::CalledWithParameters).showSourceLine(false).addString(text.data());

  bool first = true;
  for (unsigned i = 0; i < candidateCount; ++i) {
    FunctionLikeDecl *candidate = candidates[i];
    bool texture = nodeIs<TextureFunctionDecl>(candidate);
    if (texture && mergeTextureRuns) {
      // A run of texture overloads with one parameter list shows once, by
      // its last member.
      FunctionLikeDecl *next = nullptr;
      // Candidates of other kinds in between are passed over, so the comparison is with the next
      // texture overload wherever it stands. Of three neighbours with equal parameter types the
      // first two are skipped and the third is printed.
      for (unsigned j = i + 1; j < candidateCount && !next; ++j)
        if (nodeIs<TextureFunctionDecl>(candidates[j]))
          next = candidates[j];
      if (next && candidate->sameParameterTypes(*next))
        continue;
    }
    CharBuffer signature;
    candidate->printSignature(signature, !texture, false);
    // The flag follows what was printed, not the index, so the opening wording is still used when
    // the first candidates were merged away.
    diagnostics_.reportAt(candidate->location(), first ? fe::CandidateCouldBe : fe::CandidateOr)
        .showSourceLine(false)
        .addString(signature.data());
    first = false;
  }
}

// --- Calls -----------------------------------------------------------------

bool Sema::unifyLiteralArguments(unsigned count, ExprNode *const *arguments,
                                 InlineVector<ExprNode *, 8> &unified) {
  // Returns true only with a complete list in unified, one entry per argument in the same order.
  // After false the list may be partly filled and must not be used.
  if (count < 2)
    return false;
  // Worked out once for each argument, so that the pairwise loop below tries isAdaptableConstant
  // only on expressions that could pass it.
  InlineVector<bool, 8> mayAdapt;
  bool anyMayAdapt = false;
  for (unsigned j = 0; j < count; ++j) {
    mayAdapt.pushBack(mayBeAdaptableConstant(arguments[j]));
    anyMayAdapt |= mayAdapt[j];
  }
  if (!anyMayAdapt)
    return false;
  InlineVector<bool, 8> anchor;
  unsigned anchors = 0;
  for (unsigned i = 0; i < count; ++i) {
    bool isAnchor = false;
    // An anchor is an argument whose type some other argument could adapt to. For (x, 1.0) with x
    // a half variable, the literal can take x's type, so x is an anchor; x is no constant, so the
    // literal is not. One anchor of two remains, and 1.0 is cast to half.
    for (unsigned j = 0; j < count && !isAnchor; ++j)
      isAnchor = j != i && mayAdapt[j] && isAdaptableConstant(arguments[j], arguments[i]->type());
    anchor.pushBack(isAnchor);
    anchors += isAnchor;
  }
  // Without anchors there is no type to adapt to. When all are anchors, as can happen with nothing
  // but literals, no argument stands out to supply the type.
  if (anchors == 0 || anchors == count)
    return false;
  const AstType *common = nullptr;
  for (unsigned i = 0; i < count; ++i) {
    if (!anchor[i])
      continue;
    const AstType *type = arguments[i]->type()->stripTypedefs();
    // The anchors must agree on a single numeric type, otherwise there is no common type to
    // choose.
    if (!type->isNumeric() || (common && !common->typesEqual(type)))
      return false;
    common = common ? common : type;
  }
  for (unsigned i = 0; i < count; ++i) {
    ExprNode *argument = arguments[i];
    if (anchor[i]) {
      unified.pushBack(argument);
      continue;
    }
    const AstType *type = argument->type()->stripTypedefs();
    // Applies to each argument that is not an anchor, literal or not. One that would have to
    // change between scalar and non-scalar rejects the whole list, leaving the written arguments
    // to normal resolution.
    if (type->isScalar() != common->isScalar())
      return false;
    ConversionResult result;
    if (!checkImplicitConversion(type, common, argument, {}, result, true))
      return false;
    if (!result.needsConversion) {
      unified.pushBack(argument);
      continue;
    }
    argument->setNeedsConversion();
    SourceLocation at = argument->location();
    unified.pushBack(createCastExpr(context_, common, at, at, at, argument));
  }
  return true;
}

bool Sema::checkCallArguments(FunctionLikeDecl *function, unsigned count,
                              ExprNode *const *arguments) {
  // Checking goes on after a failure, so that one pass reports each bad out argument of the call.
  bool ok = true;
  unsigned i = 0;
  for (ParmDecl *parameter = function->parameterAt(0); parameter;
       parameter = FunctionLikeDecl::parameterAfter(parameter), ++i) {
    if (i >= count) {
      // Parameters past the written arguments must have defaults. The count range in
      // resolveOverload ensures this, so a missing initializer means the two have fallen out of
      // step.
      if (!parameter->initializer())
        internalError(FatalInternal);
      continue;
    }
    ParamDirection direction = parameter->direction().code;
    // Only parameters that write back to the caller need a variable. Conversions of plain input
    // arguments are handled in actOnCall.
    if (direction != DirectionOut && direction != DirectionInout)
      continue;
    ExprNode *argument = arguments[i];
    if (!checkLValue(argument, LValueUse::OutArgument, true)) {
      reportAtExpr(argument, fe::OutArgumentNotVariable);
      ok = false;
      continue;
    }
    // Stricter than overload resolution, which may have accepted this argument through a
    // conversion: an out or inout argument must match without one.
    if (!argument->type()->assignableArrayTypes(parameter->type())) {
      reportAtExpr(argument, fe::OutArgumentTypeMismatch)
          .addString(typeText(parameter->type(), 0))
          .addString(typeText(argument->type(), 1));
      ok = false;
    }
  }
  return ok;
}

const AstType *Sema::validateResultFormat(FunctionLikeDecl *function, DeclSpec &format) {
  // Each misplaced specifier leads to one report and a null result, so only the first one in the
  // order tested below is named.
  auto keyword = [&](SourceRange range, MessageId id, const char *text) {
    report(range, id).addString(text);
    return nullptr;
  };
  if (format.isPacked)
    return keyword(format.packedRange, fe::KeywordInResultFormat, "packed");
  if (format.hasRegFormat)
    return keyword(format.regFormatRange, fe::KeywordInResultFormat, tokenKindName(KwRegformat));
  if (format.hasNoStrip)
    return keyword(format.noStripRange, fe::KeywordInResultFormat, tokenKindName(KwNostrip));
  if (format.isInline)
    return keyword(format.inlineRange, fe::KeywordInResultFormat, tokenKindName(KwInline));
  if (format.storageClass)
    return keyword(format.storageClassRange, fe::KeywordInResultFormat,
                   tokenKindName(format.storageClass));
  if (format.argumentQualifier)
    return keyword(format.argumentQualifierRange, fe::KeywordInResultFormat,
                   tokenKindName(format.argumentQualifier));
  if (format.typeQualifier)
    return keyword(format.constRange, fe::KeywordInResultFormat,
                   tokenKindName(format.typeQualifier));
  if (format.hasNativeColor)
    return keyword(format.nativeColorRange, fe::FunctionOnlySpecifier,
                   tokenKindName(KwNativecolor));
  if (format.msaaMode)
    return keyword(format.msaaRange, fe::FunctionOnlySpecifier, tokenKindName(format.msaaMode));

  SourceRange range = format.sourceRange();
  const AstType *type = format.hasType() ? typeOfDeclSpec(format) : nullptr;
  if (!type) {
    report(range, fe::InvalidResultFormat);
    return nullptr;
  }
  const AstNumericType *numeric = type->stripTypedefs()->asNumeric();
  if (!numeric) {
    report(range, fe::NonNumericResultFormat);
    return nullptr;
  }
  // The format is judged against the sampler in the function's first parameter, so this must run
  // only for a function that has one there.
  auto *sampler = nodeAs<AstSamplerType>(parameterType(function, 0)->stripTypedefs());
  if (!sampler)
    internalError(FatalInternal);
  ScalarKind kind = numeric->scalarKind();
  SamplerKind wanted = sampler->samplerKind();
  // These tests depend on the declaration order of ScalarKind: signed integers, then unsigned ones
  // up to ScalarDword, with the floating kinds from ScalarFixed on. A new kind put in the wrong
  // place would pick the wrong sampler. A kind outside the ranges leaves the sampler kind as it
  // is, and the format passes.
  if (kind >= ScalarChar && kind <= ScalarLong)
    wanted = integerSamplerKind(wanted);
  else if (kind >= ScalarUnsignedChar && kind <= ScalarDword)
    wanted = unsignedSamplerKind(wanted);
  else if (kind >= ScalarFixed)
    wanted = floatSamplerKind(wanted);
  if (wanted == sampler->samplerKind())
    return type;
  report(range, fe::SamplerTypeForResultFormat)
      .addString(typeText(sampler, 0))
      .addString(typeText(type, 1))
      .addString(typeText(context_.types().getSampler(wanted, nullptr), 0));
  return nullptr;
}

ExprNode *Sema::actOnCall(Scope *scope, ExprNode *callee, SourceLocation open,
                          ExpressionList &arguments, SourceLocation close, DeclSpec *resultFormat) {
  if (!callee)
    return nullptr;
  unsigned count = arguments.size();
  ExprNode *const *written = arguments.items();
  // Resolution reads the type of each argument without testing it, so a missing argument or type
  // ends the call here, with no further report.
  for (unsigned i = 0; i < count; ++i)
    if (!written[i] || !written[i]->type())
      return nullptr;
  // Literals first take the type of the arguments they stand beside; that
  // list wins when it fits an overload without any conversion.
  FunctionLikeDecl *function = nullptr;
  bool usedConversion = false;
  ExprNode *const *used = written;
  InlineVector<ExprNode *, 8> unified;
  if (unifyLiteralArguments(count, written, unified)) {
    bool converted = false;
    // Quiet, because this is only a trial: if it fails, the written arguments are resolved below
    // and that attempt does the reporting.
    FunctionLikeDecl *exact =
        resolveOverload(scope, callee, count, unified.data(), converted, true);
    // A match that needed a conversion is discarded. When the trial is accepted, usedConversion
    // stays false and the conversion pass further down is skipped.
    if (exact && !converted) {
      function = exact;
      used = unified.data();
    }
  }
  if (!function) {
    function = resolveOverload(scope, callee, count, written, usedConversion, false);
    if (!function)
      return nullptr;
  }

  const AstType *formatType = nullptr;
  if (resultFormat) {
    if (!nodeIs<TextureFunctionDecl>(function)) {
      report(resultFormat->sourceRange(), fe::ResultFormatOutsideTextureQuery);
      return nullptr;
    }
    // A rejected format has been reported but does not stop the call, which then takes the
    // function's own result type.
    formatType = validateResultFormat(function, *resultFormat);
  }

  ExprNode *object = nullptr;
  if (auto *member = nodeAs<MemberExpr>(callee)) {
    object = member->base();
    if (!object->type() || !object->type()->stripTypedefs()->isStruct())
      internalError(FatalInternal);
  }

  CallExpr *call = createCallExpr(context_, formatType ? formatType : function->type(), function,
                                  callee->location(), open, used, arguments.commas(), count, close,
                                  formatType, object);
  // Marks a put-off body as needed as soon as the call is built, even if the argument check that
  // follows fails.
  if (auto *defined = nodeAs<FunctionDecl>(function);
      defined && defined->hasFlag(FunctionDecl::FlagBodyDeferred))
    deferredBodies_[defined].needed = true;
  if (!checkCallArguments(function, count, used))
    return nullptr;

  if (usedConversion) {
    bool warned = false;
    for (unsigned i = 0; i < count; ++i) {
      const AstType *parameter = parameterType(function, i);
      ExprNode *argument = used[i];
      if (argument->type()->assignableArrayTypes(parameter))
        continue;
      bool keepsAll = true;
      // Resolution has already accepted this conversion, so a failure here would mean that the two
      // checks disagree. The call is repeated to learn whether all components are kept, which the
      // warning depends on.
      if (!checkConversion(argument->type(), parameter, argument, {}, nullptr, &keepsAll, true))
        internalError(FatalInternal);
      call->setArgumentType(i, parameter);
      argument->setNeedsConversion();
      warned |= warnConversion({}, argument, nullptr, argument->type(), parameter, keepsAll, false);
    }
    // The note is given once per call, after the warnings of all arguments, and only if the
    // function has a source position to point at.
    if (warned && function->location().isValid())
      diagnostics_.reportAt(function->location(), fe::ImplicitCastFunctionDeclaredHere)
          .addString(function->nameText());
  }

  if (auto *texture = nodeAs<TextureFunctionDecl>(function))
    if (const AstType *prefixed = texture->prefixedResultType()) {
      // The caller receives the cast with the call inside it, so the returned node is not always a
      // CallExpr.
      call->setNeedsConversion();
      return createCastExpr(context_, prefixed, open, close, callee->location(), call);
    }
  return call;
}

} // namespace shadelint
