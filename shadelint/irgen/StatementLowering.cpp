// Statements and function bodies: blocks, branches and the checks on them.

#include "ir/IRBuilder.h"
#include "irgen/CompileDriver.h"
#include "irgen/LoweringSupport.h"

#include "ast/ASTContext.h"
#include "ast/Casting.h"
#include "ast/ExprNode.h"
#include "ast/StmtNode.h"
#include "ast/TypeContext.h"
#include "diagnostics/FrontEndMessages.h"
#include "ir/BasicBlock.h"
#include "ir/Constant.h"
#include "ir/Function.h"
#include "ir/Instruction.h"
#include "support/FatalError.h"
#include "target/Profile.h"

namespace shadelint {

namespace {

bool endsWithTerminator(const BasicBlock *block) { return block->terminator() != nullptr; }

void branchTo(BasicBlock *from, BasicBlock *to, SourceLocation location) {
  IRBuilder::atEnd(from).branch(location);
  addEdge(from, to);
}

// Whether a continue in `statement` belongs to the loop whose body it is:
// one inside a nested loop belongs to that loop.
bool containsContinue(const StmtNode *statement) {
  if (!statement)
    return false;
  switch (statement->kind()) {
  case NodeContinueStmt:
    return true;
  case NodeCompoundStmt: {
    const auto &compound = *nodeCast<CompoundStmt>(statement);
    AstNode *const *children = compound.children();
    for (unsigned i = 0; i < compound.childCount(); ++i)
      if (containsContinue(static_cast<const StmtNode *>(children[i])))
        return true;
    return false;
  }
  case NodeIfStmt: {
    const auto &branch = *nodeCast<IfStmt>(statement);
    return containsContinue(branch.thenStmt()) || containsContinue(branch.elseStmt());
  }
  default:
    return false;
  }
}

// A hint outside its policies is a broken invariant of the front end.
void requireHint(int32_t hint) {
  if (hint < 0 || hint > 2)
    internalError(FatalInternal);
}

void applyUnrollHint(BasicBlock *block, UnrollHint hint) {
  requireHint(hint);
  if (hint != UnrollDefault)
    UnrollHintAnnotation::create(block)->setHint(hint);
}

void applyBranchHint(Instruction *branch, BranchHint hint) {
  requireHint(hint);
  if (hint != BranchDefault)
    BranchHintAnnotation::create(branch)->setHint(hint);
}

CondBranchInstruction *appendCondBranch(BasicBlock *block, Value *condition,
                                        SourceLocation location) {
  CondBranchInstruction *branch = IRBuilder::atEnd(block).condBranch(condition, location);
  return branch;
}

Value *boolConstant(Module *module, bool value) {
  return getIntConstantSplat(module, FixedInt::fromBool(value ? 1 : 0), 1);
}

bool isOneBool(const Type *type) {
  const VectorType *vector = Type::asVector(type);
  return vector && vector->count() == 1 && vector->element() == ElementBool;
}

} // namespace

// Loops and function bodies own the break and continue targets while they
// are lowered; whatever encloses them gets its own back on every way out.
class CompileDriver::LoopScope {
public:
  LoopScope(CompileDriver &driver, BasicBlock *breakTarget, BasicBlock *continueTarget)
      : driver_(driver), breakTarget_(driver.breakTarget_), continueTarget_(driver.continueTarget_),
        breakReached_(driver.breakReached_), continueReached_(driver.continueReached_) {
    driver.breakTarget_ = breakTarget;
    driver.continueTarget_ = continueTarget;
    driver.breakReached_ = false;
    driver.continueReached_ = false;
  }
  ~LoopScope() {
    driver_.breakTarget_ = breakTarget_;
    driver_.continueTarget_ = continueTarget_;
    driver_.breakReached_ = breakReached_;
    driver_.continueReached_ = continueReached_;
  }
  LoopScope(const LoopScope &) = delete;
  LoopScope &operator=(const LoopScope &) = delete;

private:
  CompileDriver &driver_;
  BasicBlock *breakTarget_;
  BasicBlock *continueTarget_;
  bool breakReached_;
  bool continueReached_;
};

void CompileDriver::replaceCurrentBlock(BasicBlock *block) {
  currentBlock();
  blocks_.back() = block;
}

// --- Function bodies ---------------------------------------------------------

bool CompileDriver::lowerFunction(FunctionDecl &decl, Function *function, bool entry) {
  if (!function)
    internalError(FatalInternal);
  if (decl.hasFlag(FunctionDecl::FlagNoBody) || !decl.body()) {
    reportSignature(decl.location(), msg::fe::FunctionNotImplemented, decl);
    return false;
  }
  if (!entry && decl.hasRegFormat()) {
    reportAt(decl.regFormatLocation(), msg::fe::SpecifierOnlyForInterface).addString("__regformat");
    return false;
  }
  if (!decl.isBuiltin(sourceManager_))
    emitEntryProbes(decl, *function);
  if (!lowerFunctionBody(decl))
    return false;
  BasicBlock *block = currentBlock();
  if (block->successorCount() != 0)
    return true;
  SourceLocation close = decl.body()->closeLocation();
  if (decl.returnsVoid())
    emitReturn(function, nullptr, close);
  else
    branchTo(block, function->exitBlock(), close);
  return true;
}

bool CompileDriver::lowerFunctionBody(FunctionDecl &decl) {
  const CompoundStmt *body = decl.body();
  if (!body)
    internalError(FatalInternal);
  LoopScope outside(*this, nullptr, nullptr);
  bool returned = false;
  if (!lowerStatement(body, returned))
    return false;
  if (decl.returnsVoid() || returned)
    return true;
  decl.type()->print(scratch_, true, false);
  reportAt(decl.location(), msg::fe::NotAllPathsReturn)
      .addString(decl.nameText())
      .addString(scratch_.data());
  return false;
}

void CompileDriver::emitReturn(Function *function, Value *value, SourceLocation location) {
  BasicBlock *block = currentBlock();
  BasicBlock *exit = function->exitBlock();
  if (block->successorCount() != 0) {
    if (block->successorCount() != 1 || block->successor(0) != exit)
      internalError(FatalInternal);
    return;
  }
  IRBuilder::atEnd(block).ret(value, location);
  addEdge(block, exit);
}

// --- Statements --------------------------------------------------------------

bool CompileDriver::lowerStatement(const StmtNode *statement, bool &returned) {
  if (!statement)
    internalError(FatalInternal);
  clearIndexCache();
  switch (statement->kind()) {
  case NodeNullStmt:
    return true;
  case NodeDeclStmt:
    return lowerDeclStmt(*nodeCast<DeclStmt>(statement));
  case NodeExprStmt:
    return lowerExprStmt(*nodeCast<ExprStmt>(statement));
  case NodeCompoundStmt:
    return lowerCompound(*nodeCast<CompoundStmt>(statement), returned);
  case NodeIfStmt:
    return lowerIf(*nodeCast<IfStmt>(statement), returned);
  case NodeWhileStmt:
    return lowerWhile(*nodeCast<WhileStmt>(statement), returned);
  case NodeDoStmt:
    return lowerDo(*nodeCast<DoStmt>(statement), returned);
  case NodeForStmt:
    return lowerFor(*nodeCast<ForStmt>(statement), returned);
  case NodeReturnStmt:
    returned = true;
    return lowerReturn(*nodeCast<ReturnStmt>(statement));
  case NodeDiscardStmt:
    return lowerDiscard(*nodeCast<DiscardStmt>(statement), returned);
  case NodeBreakStmt:
    return lowerBreak(*nodeCast<SimpleStmt>(statement), returned);
  case NodeContinueStmt:
    return lowerContinue(*nodeCast<SimpleStmt>(statement), returned);
  default:
    internalError(FatalInternal);
  }
}

bool CompileDriver::lowerCompound(const CompoundStmt &statement, bool &returned) {
  AstNode *const *children = statement.children();
  unsigned count = statement.childCount();
  for (unsigned i = 0; i < count; ++i) {
    const auto *child = static_cast<const StmtNode *>(children[i]);
    if (!lowerStatement(child, returned))
      return false;
    if (i + 1 == count)
      break;
    if (const auto *ret = nodeAs<ReturnStmt>(child)) {
      reportAt(ret->returnLocation(), msg::fe::UnreachableAfterReturn);
      break;
    }
    const auto *discard = nodeAs<DiscardStmt>(child);
    if (discard && !discard->condition()) {
      reportAt(discard->location(), msg::fe::UnreachableAfterDiscard);
      break;
    }
  }
  BasicBlock *block = currentBlock();
  if (endsWithTerminator(block)) {
    if (block->successorCount() != 1)
      internalError(FatalInternal);
    replaceCurrentBlock(BasicBlock::create(currentFunction(), nullptr, statement.closeLocation()));
  }
  return true;
}

bool CompileDriver::lowerDeclStmt(const DeclStmt &statement) {
  for (DeclNode *decl = statement.firstDecl(); decl; decl = decl->nextDecl(false)) {
    if (decl->kind() >= DeclFunction && decl->kind() <= DeclParm) {
      if (!declareLocal(*decl, currentBlock()))
        return false;
      const auto *variable = nodeAs<VariableDecl>(decl);
      if (const ExprNode *initializer = variable ? variable->initializer() : nullptr) {
        bool sideEffects = false;
        AccessPathRef value = lowerExpression(initializer, decl->type(), sideEffects);
        if (!value)
          return false;
        AccessPathRef slot = makeAccessPath(declSlot(decl)->value, decl->location());
        copyLeafwise(*this, value, slot);
        markWriteAt(*slot, *decl, currentBlock());
      }
    }
    if (decl->groupRemaining() == 0)
      break;
  }
  return true;
}

bool CompileDriver::declareLocal(DeclNode &decl, BasicBlock *block) {
  const Type *type = lowerTypeToIR(decl.type(), decl.location());
  if (!type)
    return false;
  const auto *value = nodeAs<ValueDecl>(&decl);
  if (value && value->hasRegFormat()) {
    reportAt(value->regFormatLocation(), msg::fe::SpecifierOnlyForInterface)
        .addString("__regformat");
    return false;
  }
  InstaInstruction *slot = IRBuilder::atEnd(block).insta(localPointerTo(type), decl.location());
  slot->setName(module_->intern(decl.nameText()));
  setDeclSlot(declSlot(&decl), slot);
  return true;
}

bool CompileDriver::lowerExprStmt(const ExprStmt &statement) {
  const ExprNode *expression = statement.expression();
  bool sideEffects = false;
  if (!lowerExpression(expression, nullptr, sideEffects))
    return false;
  if (!sideEffects)
    reportAtRange(expression->extent(sourceManager_, engine_.rangeResolver()),
                  msg::fe::StatementHasNoEffect);
  return true;
}

Value *CompileDriver::lowerCondition(const ExprNode *condition, const StmtNode &statement,
                                     SourceLocation location) {
  Value *tested = nullptr;
  if (!condition) {
    tested = boolConstant(module_.get(), true);
  } else {
    bool sideEffects = false;
    AccessPathRef path =
        lowerExpression(condition, ast_.types().getScalar(ScalarBool), sideEffects);
    if (!path)
      return nullptr;
    LeafCursor cursor(path, *this);
    tested = cursor.load();
    cursor.advance();
    if (!cursor.done() || !isOneBool(tested->type()))
      internalError(FatalInternal);
    emitConditionProbe(tested, statement, currentBlock());
  }
  CompareInstruction *compare =
      IRBuilder::atEnd(currentBlock()).compare(CondNe, tested, nullptr, location);
  compare->setOperandValue(1, boolConstant(module_.get(), false));
  return compare;
}

bool CompileDriver::lowerIf(const IfStmt &statement, bool &returned) {
  SourceLocation location = statement.ifLocation();
  requireHint(statement.branchHint());
  Value *condition = lowerCondition(statement.condition(), statement, location);
  if (!condition)
    return false;
  BasicBlock *conditionBlock = currentBlock();
  applyBranchHint(appendCondBranch(conditionBlock, condition, location), statement.branchHint());
  blocks_.pop_back();

  Function *function = currentFunction();
  BasicBlock *thenBlock = BasicBlock::create(function, nullptr, location);
  blocks_.push_back(thenBlock);
  bool thenReturned = false;
  if (!lowerStatement(statement.thenStmt(), thenReturned))
    return false;
  BasicBlock *thenEnd = currentBlock();
  blocks_.pop_back();

  if (const StmtNode *elseStmt = statement.elseStmt()) {
    SourceLocation elseLocation = statement.elseLocation();
    BasicBlock *elseBlock = BasicBlock::create(function, nullptr, elseLocation);
    blocks_.push_back(elseBlock);
    bool elseReturned = false;
    if (!lowerStatement(elseStmt, elseReturned))
      return false;
    BasicBlock *elseEnd = currentBlock();
    blocks_.pop_back();
    BasicBlock *join = BasicBlock::create(function, nullptr, {});
    addEdge(conditionBlock, thenBlock);
    addEdge(conditionBlock, elseBlock);
    if (!endsWithTerminator(thenEnd))
      branchTo(thenEnd, join, location);
    if (!endsWithTerminator(elseEnd))
      branchTo(elseEnd, join, elseLocation);
    blocks_.push_back(join);
    // A flag already set stays set: the statement is unreachable then.
    returned = returned || (thenReturned && elseReturned);
    return true;
  }

  BasicBlock *join = BasicBlock::create(function, nullptr, {});
  addEdge(conditionBlock, thenBlock);
  addEdge(conditionBlock, join);
  if (!endsWithTerminator(thenEnd))
    branchTo(thenEnd, join, location);
  blocks_.push_back(join);
  return true;
}

// A loop that may run no iteration never sets the caller's returned flag,
// nor does it clear one.
bool CompileDriver::lowerWhile(const WhileStmt &statement, bool &) {
  return lowerLoop(statement, statement.condition(), statement.body(), nullptr,
                   statement.whileLocation(), statement.loopHint());
}

bool CompileDriver::lowerFor(const ForStmt &statement, bool &returned) {
  if (const StmtNode *init = statement.init())
    if (!lowerStatement(init, returned))
      return false;
  return lowerLoop(statement, statement.condition(), statement.body(), statement.increment(),
                   statement.forLocation(), statement.loopHint());
}

bool CompileDriver::lowerLoop(const StmtNode &statement, const ExprNode *condition,
                              const StmtNode *body, const ExprNode *increment,
                              SourceLocation location, UnrollHint hint) {
  requireHint(hint);
  Function *function = currentFunction();
  BasicBlock *previous = currentBlock();
  BasicBlock *conditionBlock = BasicBlock::create(function, "loop-condition", location);
  BasicBlock *bodyBlock = BasicBlock::create(function, "loop-body", location);
  BasicBlock *exitBlock = BasicBlock::create(function, "loop-exit", location);
  branchTo(previous, conditionBlock, location);
  replaceCurrentBlock(conditionBlock);

  // The condition may make blocks of its own (a ?:); the branch goes at the
  // end of the last, and every way round the loop re-enters at the first.
  Value *tested = lowerCondition(condition, statement, location);
  if (!tested)
    return false;
  BasicBlock *testBlock = currentBlock();
  appendCondBranch(testBlock, tested, location);
  addEdge(testBlock, bodyBlock);
  addEdge(testBlock, exitBlock);
  applyUnrollHint(testBlock, hint);

  BasicBlock *incrementBlock = increment && containsContinue(body)
                                   ? BasicBlock::create(function, nullptr, location)
                                   : nullptr;
  LoopScope scope(*this, exitBlock, incrementBlock ? incrementBlock : conditionBlock);
  replaceCurrentBlock(bodyBlock);
  bool bodyReturned = false;
  if (body && !lowerStatement(body, bodyReturned))
    return false;

  if (increment) {
    BasicBlock *bodyEnd = currentBlock();
    if (incrementBlock) {
      if (!endsWithTerminator(bodyEnd))
        branchTo(bodyEnd, incrementBlock, location);
      replaceCurrentBlock(incrementBlock);
    } else if (endsWithTerminator(bodyEnd)) {
      replaceCurrentBlock(BasicBlock::create(function, nullptr, location));
    }
    clearIndexCache();
    bool sideEffects = false;
    if (!lowerExpression(increment, nullptr, sideEffects))
      return false;
  }
  BasicBlock *end = currentBlock();
  if (!endsWithTerminator(end))
    branchTo(end, conditionBlock, location);
  replaceCurrentBlock(exitBlock);
  return true;
}

bool CompileDriver::lowerDo(const DoStmt &statement, bool &returned) {
  SourceLocation location = statement.doLocation();
  if (!location.isValid())
    internalError(FatalInternal);
  requireHint(statement.loopHint());
  SourceLocation whileLocation =
      statement.whileLocation().isValid() ? statement.whileLocation() : location;
  Function *function = currentFunction();
  BasicBlock *previous = currentBlock();
  BasicBlock *bodyBlock = BasicBlock::create(function, "loop-body", location);
  BasicBlock *exitBlock = BasicBlock::create(function, "loop-exit", location);
  branchTo(previous, bodyBlock, location);
  replaceCurrentBlock(bodyBlock);

  BasicBlock *conditionBlock = containsContinue(statement.body())
                                   ? BasicBlock::create(function, nullptr, whileLocation)
                                   : nullptr;
  LoopScope scope(*this, exitBlock, conditionBlock);
  bool bodyReturned = false;
  if (statement.body() && !lowerStatement(statement.body(), bodyReturned))
    return false;
  BasicBlock *bodyEnd = currentBlock();
  if (conditionBlock) {
    if (!endsWithTerminator(bodyEnd))
      branchTo(bodyEnd, conditionBlock, whileLocation);
    replaceCurrentBlock(conditionBlock);
  } else if (endsWithTerminator(bodyEnd)) {
    replaceCurrentBlock(BasicBlock::create(function, nullptr, whileLocation));
  }
  clearIndexCache();
  Value *tested = lowerCondition(statement.condition(), statement, whileLocation);
  if (!tested)
    return false;
  BasicBlock *latch = currentBlock();
  appendCondBranch(latch, tested, whileLocation);
  addEdge(latch, bodyBlock);
  addEdge(latch, exitBlock);
  applyUnrollHint(latch, statement.loopHint());
  replaceCurrentBlock(exitBlock);
  // The body runs once, so its return counts unless a break or continue
  // could leave it first.
  if (bodyReturned && !breakReached_ && !continueReached_)
    returned = true;
  return true;
}

bool CompileDriver::lowerReturn(const ReturnStmt &statement) {
  const FunctionDecl *function = statement.function();
  if (!function || function->kind() != DeclFunction)
    internalError(FatalInternal);
  SourceLocation location = statement.returnLocation();
  if (const ExprNode *value = statement.value()) {
    bool sideEffects = false;
    AccessPathRef path = lowerExpression(value, function->type(), sideEffects);
    if (!path)
      return false;
    probeReturnValue(*path, statement, currentBlock());
    if (!path->base() || !path->base()->type()->isPointer())
      internalError(FatalInternal);
    AccessPathRef target = makeAccessPath(declSlot(function)->value, location);
    copyLeafwise(*this, path, target);
  }
  emitReturn(currentFunction(), nullptr, location);
  return true;
}

bool CompileDriver::lowerDiscard(const DiscardStmt &statement, bool &returned) {
  SourceLocation location = statement.location();
  if (isVertexProfile()) {
    reportAt(location, msg::fe::DiscardNotAllowed).addString(profile_.name);
    return false;
  }
  Function *function = currentFunction();
  const ExprNode *condition = statement.condition();
  if (!condition) {
    returned = true;
    BasicBlock *block = currentBlock();
    IRBuilder::atEnd(block).kill(location);
    addEdge(block, function->exitBlock());
    replaceCurrentBlock(BasicBlock::create(function, nullptr, location));
    return true;
  }

  bool sideEffects = false;
  AccessPathRef path = lowerExpression(condition, statement.conditionType(), sideEffects);
  if (!path)
    return false;
  LeafCursor cursor(path, *this);
  Value *tested = cursor.load();
  cursor.advance();
  const VectorType *vector = Type::asVector(tested->type());
  if (!cursor.done() || !vector || vector->element() != ElementBool)
    internalError(FatalInternal);
  if (vector->count() > 1) {
    // Discard when any component holds.
    const Type *scalar = getVectorType(ElementBool, 1);
    Value *any = nullptr;
    for (uint32_t i = 0; i < vector->count(); ++i) {
      Value *component =
          ShuffleInstruction::createSplat(currentBlock(), scalar, {tested, i}, location);
      if (!any) {
        any = component;
        continue;
      }
      BinaryInstruction *either =
          IRBuilder::atEnd(currentBlock()).binary(OpOr, scalar, any, component, location);
      any = either;
    }
    tested = any;
  }
  emitConditionProbe(tested, statement, currentBlock());
  CompareInstruction *compare =
      IRBuilder::atEnd(currentBlock()).compare(CondNe, tested, nullptr, location);
  compare->setOperandValue(1, boolConstant(module_.get(), false));
  BasicBlock *conditionBlock = currentBlock();
  appendCondBranch(conditionBlock, compare, location);
  blocks_.pop_back();

  BasicBlock *kill = BasicBlock::create(function, nullptr, location);
  IRBuilder::atEnd(kill).kill(location);
  addEdge(kill, function->exitBlock());
  BasicBlock *next = BasicBlock::create(function, nullptr, {});
  addEdge(conditionBlock, kill);
  addEdge(conditionBlock, next);
  blocks_.push_back(next);
  return true;
}

bool CompileDriver::lowerBreak(const SimpleStmt &statement, bool returned) {
  BasicBlock *block = currentBlock();
  if (block->successorCount() != 0)
    internalError(FatalInternal);
  SourceLocation location = statement.location();
  if (!breakTarget_) {
    reportAt(location, msg::fe::BreakOutsideLoop);
    return false;
  }
  if (!returned)
    breakReached_ = true;
  branchTo(block, breakTarget_, location);
  replaceCurrentBlock(BasicBlock::create(currentFunction(), nullptr, location));
  return true;
}

bool CompileDriver::lowerContinue(const SimpleStmt &statement, bool returned) {
  BasicBlock *block = currentBlock();
  if (block->successorCount() != 0)
    internalError(FatalInternal);
  SourceLocation location = statement.location();
  if (!continueTarget_) {
    reportAt(location, msg::fe::ContinueOutsideLoop);
    return false;
  }
  if (!returned)
    continueReached_ = true;
  branchTo(block, continueTarget_, location);
  replaceCurrentBlock(BasicBlock::create(currentFunction(), nullptr, location));
  return true;
}

// --- Probes ------------------------------------------------------------------

void CompileDriver::emitEntryProbes(const FunctionDecl &decl, Function &function) {
  if (!probesEnabledAt(decl.location()))
    return;
  BasicBlock *block = currentBlock();
  IRBuilder::atEnd(block).instrument(InstrumentEntry, probeId(decl.location()), nullptr,
                                     decl.location());
  for (uint32_t i = 0; i < function.argumentCount(); ++i) {
    Argument *argument = function.argument(i);
    const ParmDecl *parameter = decl.parameterAt(i);
    if (argument->isIn() && parameter)
      emitProbe(argument, parameter->location(), block, false);
  }
}

void CompileDriver::emitConditionProbe(Value *condition, const StmtNode &statement,
                                       BasicBlock *block) {
  switch (statement.kind()) {
  case NodeIfStmt:
  case NodeWhileStmt:
  case NodeDoStmt:
  case NodeForStmt:
  case NodeDiscardStmt:
    break;
  default:
    internalError(FatalInternal);
  }
  if (!condition || !isOneBool(condition->type()) || !block)
    internalError(FatalInternal);
  SourceLocation location = statement.location();
  if (!probesEnabledAt(location))
    return;
  IRBuilder::atEnd(block).instrument(InstrumentCondition, probeId(location), condition, location);
}

void CompileDriver::probeReturnValue(const AccessPath &path, const StmtNode &statement,
                                     BasicBlock *block) {
  // Materialising costs a GETELEMPTR: only when a probe will use it.
  if (!probesEnabledAt(statement.location()))
    return;
  emitProbe(path.materialize(block), statement.location(), block, false);
}

} // namespace shadelint
