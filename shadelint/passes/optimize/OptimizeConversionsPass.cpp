/*
 * Rewrites a block's CONVs until a full round changes nothing. runOnBlock queues them in
 * worklist_, drops the unused and the identity ones and hands the remaining plain ones to rewrite,
 * which stops at the first rule that applies. Each rule finishes its tests before it builds
 * instructions, so a rule that declines leaves the block as it was. narrows() and keeps() decide
 * whether an intermediate format may be skipped, and truncated() makes up for the fraction a
 * skipped integer step would have dropped. CONVs created by a rule are not queued at once; the
 * next round finds them.
 */
#include "passes/optimize/OptimizeConversionsPass.h"

#include "ir/BasicBlock.h"
#include "ir/Constant.h"
#include "ir/IRBuilder.h"
#include "passes/PassFactories.h"
#include "support/InlineVector.h"

#include <unordered_set>
#include <vector>

namespace shadelint {

namespace {

// Null for a type that is no vector, which makes the rules decline.
const VectorType *vectorOf(const Value *value) { return Type::asVector(value->type()); }

// Null for a reinterpreting CONV as well: it carries over bits, not the value, so it cannot count
// as a step in a chain of conversions.
ConvertInstruction *plainConversion(Value *value) {
  ConvertInstruction *conversion = asConvertInstruction(value);
  return conversion && !conversion->isReinterpret() ? conversion : nullptr;
}

bool is32BitInteger(ElementType element) {
  return element == ElementInt32 || element == ElementUint32;
}

// Converting to half rounds and overflows, converting to fixed point
// clamps to its range and rounds to its steps, and converting to an integer
// narrower than 32 bits wraps (a float too: (uchar)300.0 is 44): such a
// conversion of values of `from` changes some of them unless `from` is a
// format whose every value it holds. One that may change a value is never
// dropped. (A float's fraction, which every conversion to an integer
// drops, is for the rules to keep or truncate; 32-bit integers are the
// setting's.)
bool narrows(ElementType from, ElementType to) {
  switch (to) {
  // A half has an 11-bit significand, so every 8-bit integer fits exactly, while a 16-bit one such
  // as 4097 would round to 4096.
  case ElementFp16:
    return from != ElementFp16 && from != ElementInt8 && from != ElementUint8 &&
           from != ElementBool;
  case ElementFx10:
    return from != ElementFx10 && from != ElementBool;
  case ElementInt8:
  case ElementInt16:
  case ElementUint8:
  case ElementUint16: {
    if (from == ElementBool || from == to)
      return false;
    if (isFloatElement(from))
      return true;
    uint32_t fromBits = integerElementBits(from), toBits = integerElementBits(to);
    // A negative value has no unsigned counterpart (int8 -1 becomes 255 in uint8), so signed to
    // unsigned narrows at every width.
    if (isSignedElement(from))
      return !isSignedElement(to) || fromBits > toBits;
    // Equal width is too small for a signed target: uint8 200 would read as int8 -56, whereas
    // int16 holds every uint8.
    return isSignedElement(to) ? fromBits >= toBits : fromBits > toBits;
  }
  default:
    return false;
  }
}

// A float taken through an integer and back loses its fraction toward
// zero, as CONV to an integer truncates: v - frc(v), since FRC keeps the
// sign.
Value *truncated(Value *value, Instruction *before) {
  if (isIntegralValued(value))
    return value;
  IRBuilder builder = IRBuilder::before(before);
  UnaryInstruction *fraction = builder.unary(OpFrc, value->type(), value, before->position());
  // For -2.75 the fraction is -0.75 and the difference -2, where a floor would give -3.
  return builder.binary(OpSub, value->type(), value, fraction, before->position());
}

// The value as `type`: itself when it already is, else a CONV.
Value *convertedTo(Value *value, const Type *type, Instruction *before) {
  if (typesStructurallyEqual(value->type(), type))
    return value;
  return IRBuilder::before(before).convert(type, value, before->position());
}

// The constant is exactly representable in the float element's format.
bool isExactIn(ElementType element, double value) {
  // Tested by a round trip through the format: 255 survives it in a half, but 65535 does not, as
  // the largest finite half is 65504.
  return ConstantValue::fromDouble(floatFormatOfElement(element), value).toDouble() == value;
}

// The constant's components all equal its first, read as a 32-bit float.
bool splatValue(const FloatConstant *constant, float *value) {
  *value = constant->component(0)->toFloat();
  // *value is already written when this returns false, so it means something only after true.
  for (uint32_t i = 1; i < constant->componentCount(); ++i)
    if (constant->component(i)->toFloat() != *value)
      return false;
  return true;
}

} // namespace

PassResult OptimizeConversionsPass::runOnBlock(BasicBlock &block) {
  bool any = false;
  for (bool changed = true; changed; any |= changed) {
    changed = false;
    // The CONVs are gathered before any rewrite, so this walk over the block never stands on an
    // instruction that a rule erases.
    for (Instruction *instruction : block.instructions())
      if (ConvertInstruction *conversion = asConvertInstruction(instruction))
        worklist_.insert(conversion);
    while (!worklist_.empty()) {
      ConvertInstruction *conversion = *worklist_.begin();
      // Taken out first, so the set does not keep a CONV that the branches below erase.
      worklist_.erase(worklist_.begin());
      if (!conversion->firstUse()) {
        block.eraseInstruction(conversion);
        changed = true;
      } else if (typesStructurallyEqual(conversion->type(), conversion->operand(0)->type())) {
        replace(conversion, conversion->operand(0));
        changed = true;
      } else if (!conversion->isReinterpret() && rewrite(conversion)) {
        changed = true;
      }
    }
  }
  return changedIf(any);
}

bool OptimizeConversionsPass::rewrite(ConvertInstruction *conversion) {
  // Each of the first five rules erases the conversion when it succeeds, so the short-circuit is
  // needed: a later rule would read a dead instruction.
  return collapseChain(conversion) || convertShuffleSources(conversion) ||
         convertSelectedConstants(conversion) || narrowNormalizedMultiply(conversion) ||
         reuseShuffledComponents(conversion) || retypeWeb(conversion);
}

void OptimizeConversionsPass::replace(ConvertInstruction *conversion, Value *value) {
  // The CONV may still be queued, as an exit of retypeWeb can be. It has to leave the set while it
  // is alive, or runOnBlock would later pop a stale pointer.
  worklist_.erase(conversion);
  conversion->replaceAllUsesWith(value);
  conversion->parent()->eraseInstruction(conversion);
}

bool OptimizeConversionsPass::keeps(ElementType from, ElementType to) const {
  // Holds in both directions, float to int32 and int32 to float; 8-bit and 16-bit integers are not
  // held back.
  return keep32BitIntegers_ && ((isFloatElement(from) && is32BitInteger(to)) ||
                                (isFloatElement(to) && is32BitInteger(from)));
}

// Skips the middle format of x -> middle -> to when x loses nothing in it but a fraction. The
// inner CONV stays for its other users; without any, runOnBlock erases it as unused.
bool OptimizeConversionsPass::collapseChain(ConvertInstruction *conversion) {
  ConvertInstruction *inner = plainConversion(conversion->operand(0));
  if (!inner)
    return false;
  Value *x = inner->operand(0);
  const VectorType *to = vectorOf(conversion);
  const VectorType *middle = vectorOf(inner);
  const VectorType *from = vectorOf(x);
  if (!to || !middle || !from || keeps(from->element(), to->element()) ||
      narrows(from->element(), middle->element()))
    return false;
  // Truncated before it is converted: rounding to a narrower format first
  // could carry it to the next whole number.
  Value *source = x;
  // Float 2.75 through int32 to half must give 2: the source becomes 2.75 - 0.75 = 2, and that is
  // converted.
  if (isFloatElement(from->element()) && !isFloatElement(middle->element()) &&
      isFloatElement(to->element()))
    source = truncated(x, conversion);
  replace(conversion, convertedTo(source, to, conversion));
  return true;
}

// CONV(SHUF(CONV x, CONV y)) becomes SHUF(x, y) when x and y already have the target element. A
// single operand that does not fit makes the rule decline; reuseShuffledComponents can still take
// the mixed case.
bool OptimizeConversionsPass::convertShuffleSources(ConvertInstruction *conversion) {
  ShuffleInstruction *shuffle = asShuffle(conversion->operand(0));
  const VectorType *to = vectorOf(conversion);
  // The values start in the target's element and pass through the shuffle's, so the step tested is
  // to -> shuffle, not the conversion itself.
  if (!shuffle || !to || narrows(to->element(), vectorOf(shuffle)->element()))
    return false;
  InlineVector<Value *, 4> sources;
  for (uint32_t i = 0; i < shuffle->operandCount(); ++i) {
    ConvertInstruction *operand = plainConversion(shuffle->operand(i));
    const VectorType *source = operand ? vectorOf(operand->operand(0)) : nullptr;
    if (!source || source->element() != to->element())
      return false;
    sources.pushBack(operand->operand(0));
  }
  ComponentSource pairs[4];
  for (uint32_t j = 0; j < to->count(); ++j)
    pairs[j] = {sources[shuffle->selection(j).operand], shuffle->selection(j).component};
  Value *result =
      ShuffleInstruction::createBeforeFromComponents(conversion, to, pairs, conversion->position());
  // One truncation after the shuffle serves all components, instead of one for each source.
  if (isFloatElement(to->element()) && !isFloatElement(vectorOf(shuffle)->element()))
    result = truncated(result, conversion);
  replace(conversion, result);
  return true;
}

bool OptimizeConversionsPass::convertSelectedConstants(ConvertInstruction *conversion) {
  CondMoveInstruction *move = asCondMoveInstruction(conversion->operand(0));
  // Operands 0 and 1 are compared, 2 and 3 are the arms. With an arm that is no constant, the CONV
  // would only move from the result to that arm.
  if (!move || !vectorOf(conversion) || !dynCast<Constant>(move->operand(2)) ||
      !dynCast<Constant>(move->operand(3)))
    return false;
  Value *ifTrue = convertFolded(move->operand(2), conversion->type(), conversion);
  Value *ifFalse = convertFolded(move->operand(3), conversion->type(), conversion);
  // The compared operands keep their own type, so the choice is the same; only the arms and the
  // result change type.
  CondMoveInstruction *result =
      IRBuilder::before(conversion)
          .condMove(conversion->type(), move->condition(), move->operand(0), move->operand(1),
                    ifTrue, ifFalse, conversion->position());
  replace(conversion, result);
  return true;
}

// Turns integer(wide(n) * 255) into integer(n * 255) computed in n's own format, so this result no
// longer needs the widening CONV.
bool OptimizeConversionsPass::narrowNormalizedMultiply(ConvertInstruction *conversion) {
  const VectorType *to = vectorOf(conversion);
  const VectorType *from = vectorOf(conversion->operand(0));
  BinaryInstruction *product = asBinaryInstruction(conversion->operand(0));
  if (!to || !from || isFloatElement(to->element()) || !isFloatElement(from->element()) ||
      !product || product->opcode() != OpMul)
    return false;
  FloatConstant *scale = asFloatConstant(product->operand(0));
  Value *other = product->operand(1);
  if (!scale) {
    scale = asFloatConstant(product->operand(1));
    other = product->operand(0);
  }
  ConvertInstruction *widened = plainConversion(other);
  if (!scale || !widened)
    return false;
  Value *narrow = widened->operand(0);
  const VectorType *format = vectorOf(narrow);
  float value = 0;
  if (!format || !isFloatElement(format->element()) || !splatValue(scale, &value) ||
      (value != 255.0f && value != 65535.0f) || !isExactIn(format->element(), value))
    return false;
  // The multiply covers every component of the narrow value, so its type
  // matches whatever the CONVs around it dropped.
  Constant *narrowScale = getSplatConstantFromDouble(conversion->getModule(), format, value);
  IRBuilder builder = IRBuilder::before(conversion);
  BinaryInstruction *narrowProduct =
      builder.binary(OpMul, format, narrow, narrowScale, conversion->position());
  replace(conversion, builder.convert(to, narrowProduct, conversion->position()));
  return true;
}

// For a vector of which only some components exist in the target format: those are taken as they
// are, the others are gathered, converted together and shuffled back into place.
bool OptimizeConversionsPass::reuseShuffledComponents(ConvertInstruction *conversion) {
  ShuffleInstruction *shuffle = asShuffle(conversion->operand(0));
  const VectorType *to = vectorOf(conversion);
  const VectorType *from = shuffle ? vectorOf(shuffle) : nullptr;
  if (!from || !to)
    return false;
  ComponentSource reused[4] = {};
  uint32_t reusedCount = 0;
  for (uint32_t j = 0; j < to->count(); ++j) {
    ComponentSource traced = findComponentSource(shuffle, j, false, kComponentTraceDepth);
    ConvertInstruction *source = plainConversion(traced.value);
    const VectorType *original = source ? vectorOf(source->operand(0)) : nullptr;
    if (!original || original->element() != to->element())
      continue;
    // A float taken through an integer has lost its fraction.
    if ((isFloatElement(original->element()) && !isFloatElement(vectorOf(source)->element())) ||
        narrows(original->element(), vectorOf(source)->element()))
      continue;
    reused[j] = {source->operand(0), traced.component};
    ++reusedCount;
  }
  // With nothing reused the rewrite would rebuild the same conversion, again and again; with
  // everything reused restCount would be 0 and there would be nothing to convert.
  if (reusedCount == 0 || reusedCount == to->count())
    return false;

  ComponentSource rest[4];
  uint32_t restCount = 0;
  for (uint32_t j = 0; j < to->count(); ++j)
    if (!reused[j].value)
      rest[restCount++] = {shuffle->operand(shuffle->selection(j).operand),
                           shuffle->selection(j).component};
  ShuffleInstruction *others = ShuffleInstruction::createBeforeFromComponents(
      conversion, getVectorType(from->element(), restCount), rest, conversion->position());
  ConvertInstruction *converted =
      IRBuilder::before(conversion)
          .convert(getVectorType(to->element(), restCount), others, conversion->position());
  ComponentSource pairs[4];
  // If components 0 and 2 of four are reused, `converted` holds the old 1 and 3 as its 0 and 1.
  // This loop visits them in the order that filled `rest`, so next matches them up.
  uint32_t next = 0;
  for (uint32_t j = 0; j < to->count(); ++j)
    pairs[j] = reused[j].value ? reused[j] : ComponentSource{converted, next++};
  replace(conversion, ShuffleInstruction::createBeforeFromComponents(conversion, to, pairs,
                                                                     conversion->position()));
  return true;
}

// Grows a web of operations from the conversion's users, along operands and uses. Its entries are
// CONVs from s to d, its exits CONVs to one element e. If the web may compute in e, the entries
// deliver e and the exits vanish; with s equal to e no CONV is left on the way.
bool OptimizeConversionsPass::retypeWeb(ConvertInstruction *conversion) {
  const VectorType *from = vectorOf(conversion->operand(0));
  const VectorType *to = vectorOf(conversion);
  if (!from || !to)
    return false;
  ElementType s = from->element();
  ElementType d = to->element();
  if (narrows(s, d))
    return false;
  ElementType e = ElementInvalid;
  bool changesValues = false;
  bool rounds = false;
  std::set<Instruction *, ByValueId> web;
  std::set<ConvertInstruction *, ByValueId> entries{conversion};
  std::set<ConvertInstruction *, ByValueId> exits;
  std::vector<Instruction *> pending;

  // Joins the web when it is a sign, rounding or shuffle operation.
  auto explore = [&](Value *value) {
    // A constant or another value that is no instruction cannot be retyped with the web, so it
    // ends the attempt.
    Instruction *instruction = dynCast<Instruction>(value);
    if (!instruction)
      return false;
    switch (instruction->opcode()) {
    case OpFrc:
    case OpFlr:
      // Noted apart from sign changes because the order matters here: FLR of 2.9999 is 2, but as a
      // half 2.9999 is already 3.
      rounds = true;
      [[fallthrough]];
    case OpAbs:
    case OpNeg:
      changesValues = true;
      break;
    case OpShuf:
      break;
    default:
      return false;
    }
    // Only a new member is queued, so an operation reached by several paths, or around a loop, is
    // visited once and the walk ends.
    if (web.insert(instruction).second)
      pending.push_back(instruction);
    return true;
  };
  // A direct use by another CONV fails here too; that is collapseChain's case.
  for (Use *use = conversion->firstUse(); use; use = use->next())
    if (!explore(use->user()))
      return false;
  while (!pending.empty()) {
    Instruction *instruction = pending.back();
    pending.pop_back();
    for (uint32_t i = 0; i < instruction->operandCount(); ++i) {
      Value *operand = instruction->operand(i);
      if (ConvertInstruction *entry = asConvertInstruction(operand)) {
        // One CONV cannot be both entry and exit, since the first is kept for outside users and
        // the second erased. The opposite test below catches the other order of discovery.
        if (entry->isReinterpret() || exits.count(entry) || !vectorOf(entry->operand(0)) ||
            vectorOf(entry->operand(0))->element() != s)
          return false;
        entries.insert(entry);
      } else if (!explore(operand)) {
        return false;
      }
    }
    for (Use *use = instruction->firstUse(); use; use = use->next()) {
      if (ConvertInstruction *exit = asConvertInstruction(use->user())) {
        const VectorType *exitType = vectorOf(exit);
        // An exit is replaced by its operand, so it must keep the count.
        if (exit->isReinterpret() || !exitType || entries.count(exit) ||
            exitType->count() != vectorOf(instruction)->count())
          return false;
        // The first exit fixes e, and the later ones must agree, because the web can have only one
        // element.
        if (e == ElementInvalid)
          e = exitType->element();
        if (exitType->element() != e)
          return false;
        exits.insert(exit);
      } else if (!explore(use->user())) {
        return false;
      }
    }
  }
  // Without an exit e is still ElementInvalid, and no CONV would go away.
  if (exits.empty())
    return false;
  // Shuffles only move components, so a web of them may take any element; once an operation
  // computes, all three formats must be floats.
  if (changesValues && !(isFloatElement(s) && isFloatElement(d) && isFloatElement(e)))
    return false;
  // A sign change commutes with rounding and clamping; a floor or fraction
  // taken after a narrowing conversion is not the narrowed floor or fraction.
  if (keeps(s, e) || (rounds && narrows(s, e)))
    return false;

  // Only a web of shuffles gets here with an integer d between floats, so truncating at the
  // entries gives what truncating at the exits would.
  bool truncates = isFloatElement(s) && !isFloatElement(d) && isFloatElement(e);
  for (ConvertInstruction *entry : entries) {
    const Type *type = getVectorType(e, vectorOf(entry)->count());
    Value *source = truncates ? truncated(entry->operand(0), entry) : entry->operand(0);
    Value *replacement = convertedTo(source, type, entry);
    // Only uses inside the web move; another user of the entry still needs it in d. The next use
    // is read first because set() takes this one off the list.
    for (Use *use = entry->firstUse(); use;) {
      Use *next = use->next();
      if (web.count(use->user()))
        use->set(replacement);
      use = next;
    }
  }
  // Must come before the exits go: only now does an exit's operand have the exit's own type, so
  // that it can stand in for it.
  for (Instruction *instruction : web)
    instruction->setType(getVectorType(e, vectorOf(instruction)->count()));
  for (ConvertInstruction *exit : exits)
    replace(exit, exit->operand(0));
  return true;
}

PassRef createOptimizeConversionsPass(const PassArguments &arguments) {
  // The setting is the first number, on when non-zero and off when no number is given.
  bool keep32BitIntegers = !arguments.numbers.empty() && arguments.numbers[0] != 0;
  return PassRef(new OptimizeConversionsPass(keep32BitIntegers));
}

} // namespace shadelint
