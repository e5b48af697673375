// A stand-in for iapdialog with its eight exports, for the host tests of
// edbridge's forwarding. Every export prints what it received and answers a
// value of its own, so that a test sees both directions. Built three ways: with
// every export, with InitMonoFunction alone (FAKE_IAP_INIT_ONLY), and with all
// but InitMonoFunction (FAKE_IAP_WITHOUT_INIT).

#include <cstdint>
#include <cstdio>
#include <cstdlib>

#if defined(_WIN32)
#define FAKE_IAP_EXPORT extern "C" __declspec(dllexport)
#else
#define FAKE_IAP_EXPORT extern "C" __attribute__((visibility("default")))
#endif

using MonoFunction = void (*)();
using Resolver = MonoFunction (*)(const char *name);

#if !defined(FAKE_IAP_WITHOUT_INIT)
FAKE_IAP_EXPORT std::int32_t InitMonoFunction(Resolver resolver) {
  MonoFunction domainGet = resolver("mono_domain_get");
  std::printf("fake InitMonoFunction: mono_domain_get %s, mono_no_such_function %s\n",
              domainGet ? "found" : "missing",
              resolver("mono_no_such_function") ? "found" : "missing");
  if (domainGet)
    domainGet();
  const char *result = std::getenv("FAKE_IAP_INIT_RESULT");
  return result ? std::atoi(result) : 0;
}
#endif

#if !defined(FAKE_IAP_INIT_ONLY)
namespace {
// Starts at 0 with every load: shows whether an unload really unloaded.
int newCalls = 0;
const char managedText[] = "managed string";
} // namespace

FAKE_IAP_EXPORT std::int32_t CommonDialog_NewNative(std::int32_t type, std::int32_t *handle) {
  ++newCalls;
  std::printf("fake NewNative: type %d, call %d of this load\n", type, newCalls);
  *handle = 40 + newCalls;
  return 0;
}

FAKE_IAP_EXPORT std::int32_t CommonDialog_ReleaseNative(std::int32_t type, std::int32_t handle) {
  std::printf("fake ReleaseNative: type %d, handle %d\n", type, handle);
  return 10;
}

FAKE_IAP_EXPORT std::int32_t CommonDialog_OpenNative(std::int32_t type, std::int32_t handle,
                                                     const std::int32_t *params) {
  std::printf("fake OpenNative: type %d, handle %d, command %d\n", type, handle, params[0]);
  return 11;
}

FAKE_IAP_EXPORT std::int32_t CommonDialog_AbortNative(std::int32_t type, std::int32_t handle) {
  std::printf("fake AbortNative: type %d, handle %d\n", type, handle);
  return 12;
}

FAKE_IAP_EXPORT std::int32_t CommonDialog_GetState(std::int32_t type, std::int32_t handle,
                                                   std::int32_t *state) {
  std::printf("fake GetState: type %d, handle %d\n", type, handle);
  *state = 2;
  return 13;
}

FAKE_IAP_EXPORT std::int32_t CommonDialog_GetResult(std::int32_t type, std::int32_t handle,
                                                    std::int32_t *result, std::int32_t *record) {
  std::printf("fake GetResult: type %d, handle %d\n", type, handle);
  *result = 3;
  record[0] = 4;
  return 14;
}

FAKE_IAP_EXPORT std::int32_t Error_GetExceptionInfoNative(const char **message,
                                                          const char **detail) {
  std::printf("fake Error_GetExceptionInfoNative\n");
  *message = managedText;
  *detail = nullptr;
  return 15;
}
#endif
