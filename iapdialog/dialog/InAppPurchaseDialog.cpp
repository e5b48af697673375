/*
 * Lets one purchase dialog show at a time and answers queries from its record, which the window
 * code updates and this object deletes.
 */
#include "dialog/InAppPurchaseDialog.h"

#include "dialog/DialogWindow.h"

namespace orv::wmb::core::environment {

InAppPurchaseDialog::InAppPurchaseDialog() : m_impl(new Impl(this)) {}

InAppPurchaseDialog::~InAppPurchaseDialog() {
  if (showingDialog() == this)
    endDialogWindow();
  // endDialogWindow does nothing when the window is already gone, so the pointer may still name
  // this object.
  if (showingDialog() == this)
    setShowingDialog(nullptr);
  // The window's property points at the record and must be cleared before the record is deleted.
  if (m_impl)
    detachDialogWindow(*m_impl);
  delete m_impl;
}

int32_t InAppPurchaseDialog::open() {
  if (showingDialog())
    return kCommonDialogErrorInvalidState;
  if (!m_impl || !createDialogWindow(*m_impl))
    return kCommonDialogErrorOutOfMemory;
  setShowingDialog(this);
  m_impl->state = kDialogStateRunning;
  return kCommonDialogOk;
}

int32_t InAppPurchaseDialog::abort() { return kCommonDialogErrorNotSupported; }

int32_t InAppPurchaseDialog::getState(int32_t *state) {
  *state = m_impl ? m_impl->state : kDialogStateNone;
  return kCommonDialogOk;
}

int32_t InAppPurchaseDialog::getResult(int32_t *result) {
  *result = m_impl ? m_impl->result : kDialogResultOk;
  return kCommonDialogOk;
}

} // namespace orv::wmb::core::environment
