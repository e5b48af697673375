#pragma once

#include "objects/DialogRecord.h"
#include "objects/KldObject.h"

#include <cstdint>

namespace orv::wmb::core::environment {

enum CommonDialogResult : int32_t {
  kCommonDialogOk = 0,
  kCommonDialogErrorInvalidValue = static_cast<int32_t>(0x80580001),
  kCommonDialogErrorNullArgument = static_cast<int32_t>(0x80580002),
  kCommonDialogErrorBadSelection = static_cast<int32_t>(0x80580003),
  kCommonDialogErrorInvalidState = static_cast<int32_t>(0x80580004),
  kCommonDialogErrorInvalidHandle = static_cast<int32_t>(0x80580005),
  kCommonDialogErrorNotSupported = static_cast<int32_t>(0x80580006),
  kCommonDialogErrorOutOfMemory = static_cast<int32_t>(0x80580013),
};

class CommonDialog : public KldObject {
public:
  virtual int32_t open() = 0;
  virtual int32_t abort() = 0;
  virtual int32_t getState(int32_t *state) = 0;
  virtual int32_t getResult(int32_t *result) = 0;
};

class InAppPurchaseDialog final : public CommonDialog {
public:
  using Impl = DialogRecord;

  InAppPurchaseDialog();
  // Ends a still-showing window first: the owner is enabled again and no
  // window outlives the object (nor the library, which may be unloaded next).
  ~InAppPurchaseDialog() override;

  int32_t open() override;
  int32_t abort() override;
  int32_t getState(int32_t *state) override;
  int32_t getResult(int32_t *result) override;

  // Null when the heap had no room for it at construction.
  Impl *impl() const { return m_impl; }

private:
  Impl *m_impl;
};

// The dialog object whose window is showing; null when none.
InAppPurchaseDialog *showingDialog();

} // namespace orv::wmb::core::environment
