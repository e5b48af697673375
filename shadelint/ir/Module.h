#pragma once

#include "ir/Constant.h"
#include "ir/Function.h"
#include "ir/Storage.h"
#include "ir/Value.h"
#include "support/StringPool.h"

#include <cstdint>
#include <memory>
#include <set>
#include <span>

namespace shadelint {

class SourceManager;
class TargetDescription;
struct ProfileDescriptor;
class Module;

// A one-word counted handle; the last one deletes the module.
using ModuleRef = Ref<Module>;

// The root of one compilation's IR. Creating it installs the thread's type
// and value-id contexts and its value pool; its destruction removes them.
// One per thread.
class Module final : public Value {
public:
  static bool classof(const Value *value) { return value->isModule(); }

  // Internal error 1 while another module lives on the thread.
  static ModuleRef create(const TargetDescription *target, const ProfileDescriptor *profile,
                          int32_t languageMode, SourceManager *sources);
  ~Module() override;
  // The whole dump; a short or indented form is internal error 1.
  OutputStream &print(OutputStream &stream, uint32_t indent, bool shortForm) const override;

  void addRef();
  void releaseRef();
  int32_t refCount() const { return refCount_; }

  const TargetDescription *target() const { return target_; }
  const ProfileDescriptor *profile() const { return profile_; }
  int32_t languageMode() const { return languageMode_; }
  SourceManager *sourceManager() const { return sources_; }

  const ValueList<Temp> &temps() const { return temps_; }
  const ValueList<Sampler> &samplers() const { return samplers_; }
  const ValueList<ConstantBuffer> &constantBuffers() const { return buffers_; }
  const ValueList<Function> &functions() const { return functions_; }
  Function *entryFunction() const { return functions_.first(); }
  ConstantPool &constantPool() { return *constants_; }
  IRTypeContext &typeContext() { return *types_; }
  StringPool &stringPool() const { return *strings_.get(); }
  const char *intern(const char *text) { return strings_->intern(text); }

  // Interns the text and records it as a symbol name; `isNew` tells whether
  // it was not recorded yet.
  const char *registerSymbolName(const char *text, bool *isNew);
  // Erases the functions together: their instructions stop reading each
  // other first; a function or instruction of theirs that a surviving
  // instruction still reads is internal error 1.
  void eraseFunctions(std::span<Function *const> functions);
  // Each must have no users left (internal error 1); a buffer's members too.
  void eraseTemp(Temp *temp) { temps_.erase(temp); }
  void eraseConstantBuffer(ConstantBuffer *buffer);

  // The buffer of that index in list order, or null.
  ConstantBuffer *findConstantBuffer(int32_t index) const;

  // The entry function writes its colour natively; IR generation sets it,
  // the compile session and the phase split read it.
  bool nativeColor() const { return nativeColor_; }
  void setNativeColor(bool nativeColor) { nativeColor_ = nativeColor; }
  uint32_t multisampleCount() const { return multisampleCount_; }
  void setMultisampleCount(uint32_t count) { multisampleCount_ = count; }

private:
  friend class ConstantBuffer;
  friend class Function;
  friend class Sampler;
  friend class Temp;

  // Both contexts are installed before the module takes id 0.
  Module(std::unique_ptr<IRTypeContext> types, std::unique_ptr<ValueIdContext> ids,
         const TargetDescription *target, const ProfileDescriptor *profile, int32_t languageMode,
         SourceManager *sources);

  int32_t refCount_ = 0;
  const TargetDescription *target_;
  const ProfileDescriptor *profile_;
  int32_t languageMode_;
  SourceManager *sources_;
  ValueList<Temp> temps_;
  ValueList<Sampler> samplers_;
  ValueList<ConstantBuffer> buffers_;
  std::unique_ptr<ConstantPool> constants_;
  std::unique_ptr<IRTypeContext> types_;
  std::unique_ptr<ValueIdContext> ids_;
  // Holds every value made while the module lives; released last.
  std::unique_ptr<ValuePool> pool_;
  ValueList<Function> functions_;
  StringPoolRef strings_;
  std::set<const char *> symbolNames_;
  bool nativeColor_ = false;
  uint32_t multisampleCount_ = 0;
};

} // namespace shadelint
