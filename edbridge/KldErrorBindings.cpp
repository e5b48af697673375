// The platform's error information, forwarded to iapdialog; 0 when iapdialog
// cannot be reached.
#include "Bindings.h"
#include "IapLibrary.h"

namespace kld {

namespace {

// Zero here where the purchase calls use -1, so this result alone cannot tell an unreachable
// iapdialog from one that answered 0.
constexpr std::int32_t kUnreachable = 0;

constexpr BindingSite getExceptionInfo{"GetExceptionInfo", kErrorBindingsSource, 15};

const InternalCall errorBindings[] = {
    {"MirelEngine.KLD.Error::GetExceptionInfo",
     reinterpret_cast<const void *>(&errorGetExceptionInfo)},
};

using GetExceptionInfo = std::int32_t(MonoString **message, MonoString **detail);

} // namespace

std::size_t registerErrorBindings() { return registerTable(errorBindings); }

// Never loads iapdialog itself; it relies on an earlier NewNative. When the library is out of
// reach, neither `message` nor `detail` is written.
std::int32_t errorGetExceptionInfo(MonoString **message, MonoString **detail) {
  bindingPrologue(getExceptionInfo);
  return forwardToIapdialog<GetExceptionInfo>("Error_GetExceptionInfoNative", StatusLine::Print,
                                              kUnreachable, message, detail);
}

} // namespace kld
