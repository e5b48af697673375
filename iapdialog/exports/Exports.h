#pragma once

// The eight exports of iapdialog, as edbridge resolves them by name.

#include <cstdint>

#if defined(_WIN32)
#define IAP_EXPORT extern "C" __declspec(dllexport)
#else
#define IAP_EXPORT extern "C" __attribute__((visibility("default")))
#endif

// The Mono embedding functions the library touches managed objects with.
using MonoFunctionResolver = void *(*)(const char *name);

IAP_EXPORT int32_t CommonDialog_NewNative(int32_t type, int32_t *handle);
IAP_EXPORT int32_t CommonDialog_ReleaseNative(int32_t type, int32_t handle);
IAP_EXPORT int32_t CommonDialog_OpenNative(int32_t type, int32_t handle, void *params);
IAP_EXPORT int32_t CommonDialog_AbortNative(int32_t type, int32_t handle);
IAP_EXPORT int32_t CommonDialog_GetState(int32_t type, int32_t handle, int32_t *state);
IAP_EXPORT int32_t CommonDialog_GetResult(int32_t type, int32_t handle, int32_t *result,
                                          void *record);
IAP_EXPORT int32_t Error_GetExceptionInfoNative(void **message, void **detail);
IAP_EXPORT int32_t InitMonoFunction(MonoFunctionResolver resolver);
