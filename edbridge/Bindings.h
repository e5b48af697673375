#pragma once

// The internal calls the module registers with Mono, the prologue every one
// of them runs, and the two logging functions of the generated bindings.

#include <cstddef>
#include <cstdint>
#include <span>

namespace kld {

struct InternalCall {
  const char *managedName; // "Namespace.Class::method"
  const void *function;
};
using InternalCallTable = std::span<const InternalCall>;

// Each registers its table through mono_add_internal_call and returns the
// number of entries.
std::size_t registerEmptyBindings();
std::size_t registerPurchaseBindings();
std::size_t registerErrorBindings();
std::size_t registerInputBindings();
std::size_t registerTable(InternalCallTable table);

void registerAllBindingTables();
// Registers every table (none when Mono lacks mono_add_internal_call), then
// hands moduleCallback to the host.
void RegisterBindings();
void moduleCallback();

void LogDebugString(const char *message, int code, const char *file, int line, int mode,
                    int instanceId, int identifier);
void RaiseArgumentException(const char *format, ...)
#if defined(__GNUC__)
    __attribute__((format(printf, 1, 2)))
#endif
    ;
void bindingEntryHook();
// True on the thread that loaded the module.
bool IsMainThread();

// Where an internal call comes from, for its main-thread check.
struct BindingSite {
  const char *shortName; // the managed method's short name
  const char *source;    // the generated binding source
  int line;
};
inline constexpr const char *kInputBindingsSource =
    "artifacts/generated/KLD/modules/KLDInputBindings.gen";
inline constexpr const char *kPurchaseBindingsSource =
    "artifacts/generated/KLD/modules/InAppPurchaseBindings.gen";
inline constexpr const char *kErrorBindingsSource =
    "artifacts/generated/KLD/modules/KldErrorBindings.gen";

// Runs first in every internal call: off the main thread it logs and reports
// an argument exception, then lets the call go on.
void bindingPrologue(const BindingSite &site);

// The managed touch record, returned by value.
struct Touch {
  std::int32_t fingerId;
  float position[2];
  float rawPosition[2];
  float deltaPosition[2];
  std::uint8_t tail[12];
};
static_assert(sizeof(Touch) == 40);

// The internal calls, by the managed method they stand for.
bool inputGetSecondaryTouchIsScreenSpace();
void inputSetSecondaryTouchIsScreenSpace(bool value);
Touch inputGetSecondaryTouch(std::int32_t index);
std::int32_t inputGetTouchCountSecondary();
bool inputGetSecondaryTouchEnabled();
std::int32_t inputGetSecondaryTouchWidth();
std::int32_t inputGetSecondaryTouchHeight();

// Managed records passed to iapdialog untouched.
struct PurchaseOpenParams;
struct PurchaseResult;
struct MonoString;

std::int32_t purchaseDialogNewNative(std::int32_t type, std::int32_t *handle);
std::int32_t purchaseDialogReleaseNative(std::int32_t type, std::int32_t handle);
std::int32_t purchaseDialogOpenNative(std::int32_t type, std::int32_t handle,
                                      PurchaseOpenParams *params);
std::int32_t purchaseDialogAbortNative(std::int32_t type, std::int32_t handle);
std::int32_t purchaseDialogGetState(std::int32_t type, std::int32_t handle, std::int32_t *state);
std::int32_t purchaseDialogGetResult(std::int32_t type, std::int32_t handle, std::int32_t *result,
                                     PurchaseResult *record);
std::int32_t errorGetExceptionInfo(MonoString **message, MonoString **detail);

// Whether a library of iapdialog is held (between NewNative and
// ReleaseNative).
bool iapLibraryLoaded();

} // namespace kld
