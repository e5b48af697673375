// The purchase dialog's internal calls: each forwards to iapdialog, which is
// loaded from the module's own directory by NewNative and unloaded by
// ReleaseNative. -1 means that iapdialog could not be reached; every other
// result is iapdialog's own.
#include "Bindings.h"
#include "IapLibrary.h"
#include "MonoFunctionTable.h"

#include <string>

namespace kld {

// Shared with the error binding: errorGetExceptionInfo forwards through this same pointer, so it
// reaches iapdialog only between a NewNative that loaded the library and the ReleaseNative that
// clears it.
LoadedLibrary *iapLibraryHandle = nullptr;

namespace {

constexpr std::int32_t kUnreachable = -1;

// Any address inside this library finds its file.
const char kOwnAssemblyName[] = "MirelEditor.KLD.Extensions.dll";

// Each site is handed to bindingPrologue as the first statement of its function, ahead of every
// check, so a call that then fails has passed through the prologue too.
constexpr BindingSite newNative{"NewNative", kPurchaseBindingsSource, 111};
constexpr BindingSite releaseNative{"ReleaseNative", kPurchaseBindingsSource, 206};
constexpr BindingSite openNative{"OpenNative", kPurchaseBindingsSource, 251};
constexpr BindingSite abortNative{"AbortNative", kPurchaseBindingsSource, 280};
constexpr BindingSite getState{"GetState", kPurchaseBindingsSource, 309};
constexpr BindingSite getResult{"GetResult", kPurchaseBindingsSource, 338};

// The casts to const void * drop the signatures, so the compiler cannot notice when a function's
// parameters stop matching what its caller passes. Change a parameter list only together with the
// declaration on the calling side.
const InternalCall purchaseBindings[] = {
    {"MirelEngine.KLD.Services.InAppPurchaseDialog::NewNative",
     reinterpret_cast<const void *>(&purchaseDialogNewNative)},
    {"MirelEngine.KLD.Services.InAppPurchaseDialog::ReleaseNative",
     reinterpret_cast<const void *>(&purchaseDialogReleaseNative)},
    {"MirelEngine.KLD.Services.InAppPurchaseDialog::OpenNative",
     reinterpret_cast<const void *>(&purchaseDialogOpenNative)},
    {"MirelEngine.KLD.Services.InAppPurchaseDialog::AbortNative",
     reinterpret_cast<const void *>(&purchaseDialogAbortNative)},
    {"MirelEngine.KLD.Services.InAppPurchaseDialog::GetState",
     reinterpret_cast<const void *>(&purchaseDialogGetState)},
    {"MirelEngine.KLD.Services.InAppPurchaseDialog::GetResult",
     reinterpret_cast<const void *>(&purchaseDialogGetResult)},
};

using Resolver = MonoFunction (*)(const char *name);
using InitMonoFunction = std::int32_t(Resolver resolver);
using NewNative = std::int32_t(std::int32_t type, std::int32_t *handle);
using ReleaseNative = std::int32_t(std::int32_t type, std::int32_t handle);
using OpenNative = std::int32_t(std::int32_t type, std::int32_t handle, PurchaseOpenParams *params);
using AbortNative = std::int32_t(std::int32_t type, std::int32_t handle);
using GetState = std::int32_t(std::int32_t type, std::int32_t handle, std::int32_t *state);
using GetResult = std::int32_t(std::int32_t type, std::int32_t handle, std::int32_t *result,
                               PurchaseResult *record);

} // namespace

std::size_t registerPurchaseBindings() { return registerTable(purchaseBindings); }

// Tells only that the load succeeded. It stays true when InitMonoFunction or
// CommonDialog_NewNative was missing or gave an error, because NewNative keeps the handle in those
// cases.
bool iapLibraryLoaded() { return iapLibraryHandle != nullptr; }

// Runs three steps in order, loading iapdialog, handing it the Mono resolver and creating the
// dialog, and stops at the first that fails. A failure after the load leaves the library loaded,
// so ReleaseNative is still what unloads it.
std::int32_t purchaseDialogNewNative(std::int32_t type, std::int32_t *handle) {
  bindingPrologue(newNative);
  std::string directory, error;
  // Returning here leaves iapLibraryHandle untouched, so a library loaded by an earlier call stays
  // reachable.
  if (!moduleDirectory(kOwnAssemblyName, directory, error)) {
    std::printf("error = %s\n", error.c_str());
    return kUnreachable;
  }
  // Only the printed copy is converted for the console; the load below needs `directory` in UTF-8.
  std::printf("dllpath = %s\n", consoleText(directory).c_str());
  // An earlier handle is replaced, not unloaded: the load count follows the
  // NewNative calls not yet released.
  iapLibraryHandle = loadLibrary(directory + kPathSeparator + kIapLibraryFileName);
  if (!iapLibraryHandle) {
    std::printf("LoadLibrary is failed.\n");
    return kUnreachable;
  }
  auto *initMonoFunction = resolveIapExport<InitMonoFunction>("InitMonoFunction");
  if (!initMonoFunction)
    return kUnreachable;
  // iapdialog receives the lookup function rather than the filled table and asks for names itself.
  // The lookup goes through hostInterface, so the module must be initialised first; until then
  // each name gives null.
  std::int32_t result = initMonoFunction(&LookupMonoFunction);
  std::printf("### CommonDialog_NewNative: %d\n", result);
  // Zero means success. Any other value, say 5, goes back to the caller as it is and the dialog is
  // never created.
  if (result != 0)
    return result;
  auto *create = resolveIapExport<NewNative>("CommonDialog_NewNative");
  if (!create)
    return kUnreachable;
  result = create(type, handle);
  std::printf("### CommonDialog_NewNative: %d\n", result);
  return result;
}

// Unloads the library whatever the export answers, even when it is missing. A call with nothing
// loaded gives -1 and changes nothing.
std::int32_t purchaseDialogReleaseNative(std::int32_t type, std::int32_t handle) {
  bindingPrologue(releaseNative);
  if (!iapLibraryHandle)
    return kUnreachable;
  // This value stands when the export cannot be resolved; the unload below still happens.
  std::int32_t result = kUnreachable;
  if (auto *release = resolveIapExport<ReleaseNative>("CommonDialog_ReleaseNative")) {
    result = release(type, handle);
    std::printf("### CommonDialog_ReleaseNative: %d\n", result);
  }
  // Must follow the release call, whose code lives in the library. Clearing the pointer afterwards
  // makes later forwards answer -1 instead of looking up exports in an unloaded library.
  unloadLibrary(iapLibraryHandle);
  iapLibraryHandle = nullptr;
  return result;
}

// The export is looked up afresh on each call, so no function pointer outlives ReleaseNative.
std::int32_t purchaseDialogOpenNative(std::int32_t type, std::int32_t handle,
                                      PurchaseOpenParams *params) {
  bindingPrologue(openNative);
  return forwardToIapdialog<OpenNative>("CommonDialog_OpenNative", StatusLine::Print, kUnreachable,
                                        type, handle, params);
}

std::int32_t purchaseDialogAbortNative(std::int32_t type, std::int32_t handle) {
  bindingPrologue(abortNative);
  return forwardToIapdialog<AbortNative>("CommonDialog_AbortNative", StatusLine::Print,
                                         kUnreachable, type, handle);
}

// When -1 comes back because iapdialog was out of reach, `state` has not been written, so the
// caller must not read it.
std::int32_t purchaseDialogGetState(std::int32_t type, std::int32_t handle, std::int32_t *state) {
  bindingPrologue(getState);
  return forwardToIapdialog<GetState>("CommonDialog_GetState", StatusLine::Print, kUnreachable,
                                      type, handle, state);
}

std::int32_t purchaseDialogGetResult(std::int32_t type, std::int32_t handle, std::int32_t *result,
                                     PurchaseResult *record) {
  bindingPrologue(getResult);
  // With StatusLine::None the result is not printed, though a missing export still prints its
  // failure line. The template checks the arguments against the GetResult signature above, not
  // against the library's real one.
  return forwardToIapdialog<GetResult>("CommonDialog_GetResult", StatusLine::None, kUnreachable,
                                       type, handle, result, record);
}

} // namespace kld
