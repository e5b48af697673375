// Math intrinsic, texture and target intrinsic calls: native opcodes, never
// IR function calls.

#include "ir/IRBuilder.h"
#include "irgen/CompileDriver.h"
#include "irgen/LoweringSupport.h"

#include "ast/Casting.h"
#include "ast/ConstantEvaluator.h"
#include "ast/ExprNode.h"
#include "diagnostics/FrontEndMessages.h"
#include "ir/BasicBlock.h"
#include "ir/Constant.h"
#include "ir/Instruction.h"
#include "support/FatalError.h"
#include "target/Profile.h"
#include "target/TargetDescription.h"

#include <vector>

namespace shadelint {
namespace {

using PathList = std::vector<AccessPathRef>;

// Indexes of the intrinsics that need handling of their own. 0 to 10 are looked up in
// kUnaryMathOpcodes, and 11 and 12 are min and max, tested as plain numbers. Index 16 has no name
// here but is lowered like its neighbours 15 and 17. MathLast has to follow the highest index, as
// lowerMathIntrinsicCall checks against it.
enum MathIntrinsic : unsigned {
  MathFrexp = 13,
  MathDot = 14,
  MathFloatToIntBits = 15,
  MathIntBitsToFloat = 17,
  MathLast = 17,
};

// Opcodes of the one-argument intrinsics 0-10, by intrinsic index.
constexpr Opcode kUnaryMathOpcodes[] = {OpAbs, OpCos,  OpDdx, OpDdy, OpExp2, OpFlr,
                                        OpFrc, OpLog2, OpNrm, OpSin, OpRsq};

// Bits of a signature's flags. The lowerings below also expect bit 0x01 to be set, so a plain form
// reads 0x01, its comparison form 0x11, a gradient form 0x05 and a gradient comparison 0x15.
enum TextureFlag : uint8_t {
  TextureUnsupported = 0x02,
  TextureGradient = 0x04,
  TextureCompare = 0x10,
};

// Each group runs up to the start of the next: 0-8 plain, 9-15 projected, 16-22 bias, 23-29 level
// of detail, 30-51 refused. lowerTextureCall tests the bounds in rising order, so the values must
// stay sorted.
enum TextureGroup : unsigned {
  TexturePlainFirst = 0,
  TextureProjFirst = 9,
  TextureBiasFirst = 16,
  TextureLodFirst = 23,
  TextureUnsupportedFirst = 30,
  TextureIndexLast = 51,
};

// Stores the operation's result into the call's temporary, which has one leaf.
AccessPathRef storeResult(CompileDriver &driver, const AccessPathRef &temporary, Value *value) {
  storeSingleLeaf(driver, temporary, value);
  return temporary;
}

// The instruction's result type is read from the temporary that will hold it, so the value and its
// store agree on the type.
const Type *temporaryLeafType(CompileDriver &driver, const AccessPathRef &temporary) {
  return LeafCursor(temporary, driver).leafType();
}

// Arguments in order with their argument types requested; false after the
// first failure.
bool lowerCallArguments(CompileDriver &driver, const CallExpr &node, PathList &paths) {
  // Arguments are lowered from left to right, so the code they emit follows source order. Paths
  // lowered before a failure stay in the list, which the callers then drop.
  for (unsigned i = 0; i < node.argumentCount(); ++i) {
    // The flag is needed for the call but goes no further: the handlers in this file have no
    // side-effect result to pass it on in.
    bool sideEffects = false;
    AccessPathRef path =
        driver.lowerExpression(node.argument(i), node.argumentType(i), sideEffects);
    if (!path)
      return false;
    paths.push_back(std::move(path));
  }
  return true;
}

AccessPathRef lowerUnaryMathIntrinsic(CompileDriver &driver, const CallExpr &node,
                                      const PathList &arguments) {
  unsigned index = nodeCast<MathIntrinsicDecl>(node.callee())->intrinsicIndex();
  // The table's size is the real bound: it holds 11 opcodes, so index 10 gives OpRsq and index 11
  // is an internal error instead of a read past the end.
  if (index >= std::size(kUnaryMathOpcodes) || arguments.size() != 1)
    internalError(FatalInternal);
  // The temporary comes first, so a type that cannot have one ends the call before the operand is
  // loaded or the operation is emitted.
  AccessPathRef temporary = driver.createTemporary(node.type(), node.nameLocation());
  if (!temporary)
    return {};
  Value *operand = loadSingleLeaf(driver, arguments[0]);
  auto *result = IRBuilder::atEnd(driver.currentBlock())
                     .unary(kUnaryMathOpcodes[index], temporaryLeafType(driver, temporary), operand,
                            node.nameLocation());
  return storeResult(driver, temporary, result);
}

// Shared by min, max and the dot product, which differ only in the opcode. The result type comes
// from the call, so a dot product of two vectors can still yield a scalar.
AccessPathRef lowerBinaryNative(CompileDriver &driver, const CallExpr &node,
                                const PathList &arguments, Opcode opcode) {
  if (arguments.size() != 2)
    internalError(FatalInternal);
  AccessPathRef temporary = driver.createTemporary(node.type(), node.nameLocation());
  if (!temporary)
    return {};
  // Two statements fix the order of the loads; as arguments of one call, C++ would leave it open
  // which comes first.
  Value *first = loadSingleLeaf(driver, arguments[0]);
  Value *second = loadSingleLeaf(driver, arguments[1]);
  auto *result =
      IRBuilder::atEnd(driver.currentBlock())
          .binary(opcode, temporaryLeafType(driver, temporary), first, second, node.nameLocation());
  return storeResult(driver, temporary, result);
}

AccessPathRef lowerMinMax(CompileDriver &driver, const CallExpr &node, const PathList &arguments) {
  unsigned index = nodeCast<MathIntrinsicDecl>(node.callee())->intrinsicIndex();
  // The switch in lowerMathIntrinsicCall sends only 11 and 12 here, so whatever is not 11 is max.
  return lowerBinaryNative(driver, node, arguments, index == 11 ? OpMin : OpMax);
}

// The dot product of two scalars is their product.
AccessPathRef lowerDot(CompileDriver &driver, const CallExpr &node, const PathList &arguments) {
  // The argument count is tested here, ahead of the check in lowerBinaryNative, because the opcode
  // is chosen from argument 0.
  if (nodeCast<MathIntrinsicDecl>(node.callee())->intrinsicIndex() != MathDot ||
      node.argumentCount() == 0)
    internalError(FatalInternal);
  static constexpr Opcode kByCount[] = {OpMul, OpDot2, OpDot3, OpDot4};
  // The width is that of the operand, since the result does not show it. Three components give
  // kByCount[2], which is OpDot3; one component gives OpMul.
  unsigned count = node.argument(0)->type()->stripTypedefs()->componentCount();
  if (count < 1 || count > 4)
    internalError(FatalInternal);
  return lowerBinaryNative(driver, node, arguments, kByCount[count - 1]);
}

AccessPathRef lowerBitReinterpretIntrinsic(CompileDriver &driver, const CallExpr &node,
                                           const PathList &arguments) {
  // Indexes 15 to 17 share one instruction. The direction of the reinterpretation is not looked
  // at: the temporary's leaf type alone decides what the bits become.
  unsigned index = nodeCast<MathIntrinsicDecl>(node.callee())->intrinsicIndex();
  if (index < MathFloatToIntBits || index > MathIntBitsToFloat || arguments.size() != 1)
    internalError(FatalInternal);
  AccessPathRef temporary = driver.createTemporary(node.type(), node.nameLocation());
  if (!temporary)
    return {};
  Value *operand = loadSingleLeaf(driver, arguments[0]);
  auto *result =
      IRBuilder::atEnd(driver.currentBlock())
          .reinterpret(temporaryLeafType(driver, temporary), operand, node.nameLocation());
  return storeResult(driver, temporary, result);
}

void reportUnsupportedTexture(CompileDriver &driver, const CallExpr &node) {
  CharBuffer signature;
  // The whole signature is printed, not just the name, because support is decided per overload
  // through its flags.
  node.callee()->printSignature(signature, true, false);
  driver.reportAt(node.nameLocation(), msg::fe::ProfileUnsupportedFeature)
      .addString(driver.profile().name)
      .addString(signature.data());
}

// The texture load into the call's temporary; operands in argument order.
AccessPathRef emitTextureLoad(CompileDriver &driver, const CallExpr &node,
                              const PathList &arguments, Opcode opcode, bool pcf) {
  // Common end of all texture forms. The callers have already checked the flags and the argument
  // count, so nothing here depends on which form it is.
  AccessPathRef temporary = driver.createTemporary(node.type(), node.nameLocation());
  if (!temporary)
    return {};
  std::vector<Value *> operands;
  // Every argument was lowered before the first of these loads, so the loads stand together just
  // ahead of the texture instruction.
  for (const AccessPathRef &argument : arguments)
    operands.push_back(loadSingleLeaf(driver, argument));
  auto *load = IRBuilder::atEnd(driver.currentBlock())
                   .textureLoad(opcode, temporaryLeafType(driver, temporary), pcf,
                                node.resultFormatType() != nullptr, operands, node.nameLocation());
  return storeResult(driver, temporary, load);
}

uint8_t textureFlags(const CallExpr &node) {
  return nodeCast<TextureFunctionDecl>(node.callee())->signatureFlags();
}

// Whether the call is the comparison form of a function whose plain form has
// `plainFlags`; any other flag set is internal error 1.
bool isComparisonForm(const CallExpr &node, uint8_t plainFlags) {
  // With plain flags 0x05, the values 0x05 and 0x15 are accepted and give false and true. A value
  // such as 0x01 belongs to another form, which means the call was sent to the wrong lowering.
  uint8_t flags = textureFlags(node);
  if (flags != plainFlags && flags != (plainFlags | TextureCompare))
    internalError(FatalInternal);
  return flags != plainFlags;
}

// TEXLD or TEXLDP: the plain and the comparison form.
AccessPathRef lowerSampleWith(CompileDriver &driver, const CallExpr &node,
                              const PathList &arguments, Opcode opcode) {
  bool pcf = isComparisonForm(node, 0x01);
  // The comparison form takes no extra argument; it differs from the plain one only in the pcf
  // mark on the load.
  if (arguments.size() != 2)
    internalError(FatalInternal);
  return emitTextureLoad(driver, node, arguments, opcode, pcf);
}

AccessPathRef lowerTextureSample(CompileDriver &driver, const CallExpr &node,
                                 const PathList &arguments) {
  return lowerSampleWith(driver, node, arguments, OpTexld);
}

AccessPathRef lowerProjectedSample(CompileDriver &driver, const CallExpr &node,
                                   const PathList &arguments) {
  return lowerSampleWith(driver, node, arguments, OpTexldp);
}

enum BiasOrLod { SampleBias = 0, SampleLod = 1 };

// The bias or level of detail travels in the coordinates' last component.
AccessPathRef lowerBiasOrLodSample(CompileDriver &driver, const CallExpr &node,
                                   const PathList &arguments, BiasOrLod mode) {
  // These groups have no comparison form: flags of 0x11 are an internal error, and pcf is
  // therefore a constant false.
  if (textureFlags(node) != 0x01 || arguments.size() != 2)
    internalError(FatalInternal);
  return emitTextureLoad(driver, node, arguments, mode == SampleBias ? OpTexldb : OpTexldr, false);
}

AccessPathRef lowerGradientSample(CompileDriver &driver, const CallExpr &node,
                                  const PathList &arguments) {
  bool pcf = isComparisonForm(node, 0x01 | TextureGradient);
  // A gradient sample has two arguments more than a plain one, and they reach the instruction in
  // the order they were written.
  if (arguments.size() != 4)
    internalError(FatalInternal);
  return emitTextureLoad(driver, node, arguments, OpTexldg, pcf);
}

} // namespace

// Lowers the arguments once and hands their paths to the lowering for the index. An empty path
// means failure, here as in the helpers, and the caller has to stop on it.
AccessPathRef CompileDriver::lowerMathIntrinsicCall(const CallExpr &node) {
  const auto *callee = nodeAs<MathIntrinsicDecl>(node.callee());
  if (!callee)
    internalError(FatalInternal);
  PathList arguments;
  if (!lowerCallArguments(*this, node, arguments))
    return {};
  unsigned index = callee->intrinsicIndex();
  if (index > MathLast)
    internalError(FatalInternal);
  switch (index) {
  // The arguments have been lowered by now, so messages about them come before this one. The call
  // is refused with a message and not an internal error, as a program may well contain it.
  case MathFrexp:
    reportAt(node.nameLocation(), msg::fe::ProfileUnsupportedFunction)
        .addString(profile_.name)
        .addString("frexp");
    return {};
  case 11:
  case 12:
    return lowerMinMax(*this, node, arguments);
  case MathDot:
    return lowerDot(*this, node, arguments);
  case 15:
  case 16:
  case 17:
    return lowerBitReinterpretIntrinsic(*this, node, arguments);
  // Only 0 to 10 are left, which are exactly the indexes of the opcode table.
  default:
    return lowerUnaryMathIntrinsic(*this, node, arguments);
  }
}

// Chooses the opcode from the function's index and the pcf mark from the signature's flags. The
// refusal must come before the choice of a group, as the groups accept only the flag sets they
// know.
AccessPathRef CompileDriver::lowerTextureCall(const CallExpr &node) {
  const auto *callee = nodeAs<TextureFunctionDecl>(node.callee());
  if (!callee)
    internalError(FatalInternal);
  PathList arguments;
  if (!lowerCallArguments(*this, node, arguments))
    return {};
  unsigned index = callee->textureIndex();
  if (index > TextureIndexLast)
    internalError(FatalInternal);
  // An overload form the target lacks is refused whatever its other flags.
  if (index >= TextureUnsupportedFirst || (callee->signatureFlags() & TextureUnsupported)) {
    // Without this early exit, an index from 30 up would be lowered as a level-of-detail sample,
    // and an unsupported flag set such as 0x03 would end in an internal error.
    reportUnsupportedTexture(*this, node);
    return {};
  }
  // Only the plain group looks at the gradient bit. A projected signature that carried it would
  // have flags 0x05 and fail the check in isComparisonForm.
  if (index < TextureProjFirst)
    return (callee->signatureFlags() & TextureGradient)
               ? lowerGradientSample(*this, node, arguments)
               : lowerTextureSample(*this, node, arguments);
  if (index < TextureBiasFirst)
    return lowerProjectedSample(*this, node, arguments);
  // The index is now between 16 and 29: up to 22 is a bias, from 23 on a level of detail.
  return lowerBiasOrLodSample(*this, node, arguments,
                              index < TextureLodFirst ? SampleBias : SampleLod);
}

// The instruction names its operation by position in the target's table, so the callee's record
// must be an element of that very table; an equal copy elsewhere would have no index.
AccessPathRef CompileDriver::lowerTargetIntrinsicCall(const CallExpr &node) {
  const auto *callee = nodeAs<TargetIntrinsicDecl>(node.callee());
  if (!callee || !target_)
    internalError(FatalInternal);
  const IntrinsicRecord &record = callee->record();
  const std::vector<IntrinsicRecord> &records = target_->intrinsics();
  // The bounds are tested before the subtraction, which is defined only for pointers into the same
  // array.
  if (records.empty() || &record < records.data() || &record >= records.data() + records.size())
    internalError(FatalInternal);
  auto index = uint32_t(&record - records.data());
  const std::vector<IntrinsicType> &parameters = record.parameters();
  // The loop below reads parameters by argument number, so both counts must agree.
  if (node.argumentCount() != parameters.size())
    internalError(FatalInternal);

  std::vector<Value *> operands;
  for (unsigned i = 0; i < node.argumentCount(); ++i) {
    AccessPathRef path;
    // An immediate must fold to a constant at compile time, so it is evaluated and not lowered as
    // code. Both ways give a single-leaf path, and the load that follows does not care which was
    // taken.
    if (parameters[i].isImmediate()) {
      path = lowerImmediateArgument(*node.argument(i), node.argumentType(i));
    } else {
      bool sideEffects = false;
      path = lowerExpression(node.argument(i), node.argumentType(i), sideEffects);
    }
    if (!path)
      return {};
    operands.push_back(loadSingleLeaf(*this, path));
  }

  // A void call has no type to make a temporary from. It still needs a path that is not empty,
  // since callers take an empty one as a failure.
  if (callee->returnsVoid()) {
    auto *intrinsic = IRBuilder::atEnd(currentBlock())
                          .intrinsic(index, getVoidType(), operands, node.nameLocation());
    // A placeholder: nothing reads a void call's value.
    return makeAccessPath(intrinsic, node.nameLocation());
  }
  AccessPathRef temporary = createTemporary(node.type(), node.nameLocation());
  if (!temporary)
    return {};
  auto *intrinsic =
      IRBuilder::atEnd(currentBlock())
          .intrinsic(index, temporaryLeafType(*this, temporary), operands, node.nameLocation());
  return storeResult(*this, temporary, intrinsic);
}

// Folds the expression, builds a constant in the parameter's type and reads its first component
// back to see whether the value survived. If it did not, that is reported, but lowering goes on
// with the constant as stored.
AccessPathRef CompileDriver::lowerImmediateArgument(const ExprNode &node, const AstType *type) {
  SourceRange extent = node.extent(sourceManager_, engine_.rangeResolver());
  ConstantExpressionValue value;
  if (!value.evaluate(&node)) {
    reportAtRange(extent, msg::fe::ImmediateRequired);
    return {};
  }
  const Type *irType = lowerTypeToIR(type, extent.start);
  if (!irType)
    return {};
  const VectorType *vectorType = Type::asVector(irType);
  // Scalars are vectors of one component in the IR, so only a type that is not numeric, such as a
  // struct, fails here.
  if (!vectorType)
    internalError(FatalInternal);

  Constant *constant = nullptr;
  if (isFloatElement(vectorType->element())) {
    double wanted = value.asConstantValue().toDouble();
    constant = getSplatConstantFromDouble(module(), irType, wanted);
    // All components of a splat are equal, so reading the first one back is enough. The comparison
    // is exact: 0.5 has an exact binary form and passes, while a value the element type has to
    // round is reported with what was kept.
    double kept = dynCast<FloatConstant>(constant)->component(0)->toDouble();
    if (kept != wanted)
      reportAtRange(extent, msg::fe::ImmediateOverflow).addReal(kept);
  } else {
    int32_t wanted = value.asFixedInt().signExtended();
    constant = getSplatConstantFromInt(module(), irType, wanted);
    // Reading back must respect the element's sign. The eight bits of 200 mean -56 in a signed
    // element, which differs and is reported, and -1 in an unsigned one reads back as 255.
    const FixedInt &component = *dynCast<IntConstant>(constant)->component(0);
    // An unsigned element keeps its value without a sign: 200 fits in 8 bits.
    int64_t kept =
        component.isSigned() ? int64_t(component.signExtended()) : int64_t(component.value());
    // Compared in 64 bits, which hold the full range of both a signed and an unsigned 32-bit
    // reading.
    if (kept != int64_t(wanted))
      reportAtRange(extent, msg::fe::ImmediateOverflow).addInt(int32_t(kept));
  }

  // The temporary takes the parameter's type, which is the constant's.
  AccessPathRef temporary = createTemporary(type, extent.start);
  if (!temporary)
    return {};
  return storeResult(*this, temporary, constant);
}

} // namespace shadelint
