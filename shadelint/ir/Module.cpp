/*
 * Makes a module together with the contexts and pools it owns, tears them down in a fixed order,
 * and prints the module as text. Creation installs the type context, the id context and the value
 * pool as the current ones and leaves them installed when it returns. They stay so until the
 * destructor takes them off, which is why a second module cannot be made in between. The erase
 * methods run their checks before anything leaves the module's lists.
 */
#include "ir/Module.h"

#include "ir/BrokenInvariant.h"
#include "support/OutputStream.h"
#include "support/RefCount.h"
#include "target/Profile.h"
#include "target/TargetDescription.h"

namespace shadelint {

namespace {

// Takes both contexts off the thread again unless the module was made.
class InstalledContexts {
public:
  InstalledContexts(IRTypeContext *types, ValueIdContext *ids) {
    IRTypeContext::install(types);
    ValueIdContext::install(ids);
  }
  // Undoes the constructor in reverse order, and only on an early exit, such as an exception while
  // the module is being built.
  ~InstalledContexts() {
    if (!kept_) {
      ValueIdContext::uninstall();
      IRTypeContext::uninstall();
    }
  }
  void keep() { kept_ = true; }

private:
  bool kept_ = false;
};

void writeRuler(OutputStream &stream, char c) {
  for (int i = 0; i < 80; ++i)
    stream.putChar(c);
  stream.putChar('\n');
}

} // namespace

// The base is initialised before any member, so `types->voidType()` is read while the parameter
// still owns the context; the move into `types_` comes later.
Module::Module(std::unique_ptr<IRTypeContext> types, std::unique_ptr<ValueIdContext> ids,
               const TargetDescription *target, const ProfileDescriptor *profile,
               int32_t languageMode, SourceManager *sources)
    : Value(ValueModule, types->voidType(), SourceLocation{}), target_(target), profile_(profile),
      languageMode_(languageMode), sources_(sources), types_(std::move(types)),
      ids_(std::move(ids)) {}

ModuleRef Module::create(const TargetDescription *target, const ProfileDescriptor *profile,
                         int32_t languageMode, SourceManager *sources) {
  if (IRTypeContext::isInstalled())
    brokenInvariant();
  auto types = std::make_unique<IRTypeContext>();
  auto ids = std::make_unique<ValueIdContext>();
  // The raw pointers stay good after the moves below, since moving a `unique_ptr` hands over
  // ownership without relocating the object.
  InstalledContexts installed(types.get(), ids.get());
  ModuleRef module(
      new Module(std::move(types), std::move(ids), target, profile, languageMode, sources));
  installed.keep();
  // Made after the module: a pool cannot hold its own owner.
  module->pool_ = std::make_unique<ValuePool>();
  // Has to precede the constant pool, the string pool and the first buffer, so that this pool is
  // the current one while they are made.
  ValuePool::install(module->pool_.get());
  module->constants_ = std::make_unique<ConstantPool>();
  module->strings_ = StringPool::create();
  ConstantBuffer::create(module.get(), BufferDefault, 0, 0, true, true);
  return module;
}

Module::~Module() {
  // Compared by address, so that a context belonging to another module stays installed.
  if (IRTypeContext::isInstalled() && &IRTypeContext::current() == types_.get())
    IRTypeContext::uninstall();
  if (ValueIdContext::current() == ids_.get())
    ValueIdContext::uninstall();
  ValuePool::uninstall(pool_.get());
  // Holds pointers handed out by `strings_`, so it is emptied before that pool goes.
  symbolNames_.clear();
  // Functions go before the constants, buffers, samplers and temps that their instructions may
  // refer to.
  functions_.deleteAll();
  constants_.reset();
  buffers_.deleteAll();
  samplers_.deleteAll();
  temps_.deleteAll();
  strings_.reset();
  // The types outlive every value that refers to them.
  types_.reset();
  ids_.reset();
  pool_.reset();
}

void Module::addRef() { atomicIncrement(refCount_); }

void Module::releaseRef() {
  if (atomicDecrement(refCount_) == 0)
    delete this;
}

// Equal text interns to one pointer, so registering "a" twice returns the same pointer, with
// `isNew` true and then false. Text that was interned but never registered here still counts as
// new. `isNew` may be null.
const char *Module::registerSymbolName(const char *text, bool *isNew) {
  const char *interned = strings_->intern(text);
  bool inserted = symbolNames_.insert(interned).second;
  if (isNew)
    *isNew = inserted;
  return interned;
}

// Works in three passes over the whole set, because its functions may refer to each other. If A
// calls B and both are passed, A's operands are dropped before B is checked, so the order in the
// span does not matter.
void Module::eraseFunctions(std::span<Function *const> functions) {
  for (Function *function : functions)
    for (BasicBlock *block : function->blocks())
      for (Instruction *instruction : block->instructions())
        instruction->dropOperands();
  for (Function *function : functions) {
    function->requireErasable();
    for (Argument *argument : function->arguments())
      argument->requireErasable();
    for (BasicBlock *block : function->blocks())
      for (Instruction *instruction : block->instructions())
        instruction->requireErasable();
  }
  // Starts only after every function, argument and instruction has been checked.
  for (Function *function : functions)
    functions_.erase(function);
}

void Module::eraseConstantBuffer(ConstantBuffer *buffer) {
  for (ConstantVariable *member : buffer->members())
    member->requireErasable();
  buffers_.erase(buffer);
}

// Linear search in list order; the first buffer with the index wins, and null means there is none.
ConstantBuffer *Module::findConstantBuffer(int32_t index) const {
  for (ConstantBuffer *buffer : buffers_)
    if (buffer->index() == index)
      return buffer;
  return nullptr;
}

// Accepts only the long form at indent 0, and needs both target and profile for the header.
// `readModuleText` parses this layout, so a change to the wording or section order here needs a
// matching change there.
OutputStream &Module::print(OutputStream &stream, uint32_t indent, bool shortForm) const {
  if (shortForm || indent != 0 || !target_ || !profile_)
    brokenInvariant();
  stream.putChar('\n');
  writeRuler(stream, '=');
  stream.writeString("Platform agnostic CFG (SSA form)\n");
  stream.writeString("Target: ");
  stream.writeString(target_->familyName());
  stream.writeString(" - ");
  stream.writeString(target_->modelName());
  stream.writeString(" (rev ");
  stream.writeUnsigned(uint32_t(target_->revision()));
  stream.writeString("), ISA: ");
  stream.writeString(target_->architectureName());
  stream.writeString("\nProfile: ");
  stream.writeString(profile_->name);
  stream.putChar('\n');
  writeRuler(stream, '-');
  for (ConstantBuffer *buffer : buffers_) {
    buffer->print(stream, 1, false);
    stream.putChar('\n');
  }
  for (Sampler *sampler : samplers_) {
    sampler->print(stream, 1, false);
    stream.putChar('\n');
  }
  for (Temp *temp : temps_) {
    temp->print(stream, 1, false);
    stream.putChar('\n');
  }
  writeRuler(stream, '-');
  for (Function *function : functions_)
    function->print(stream, 1, false);
  writeRuler(stream, '-');
  return stream.putChar('\n');
}

} // namespace shadelint
