/*
 * Hands tables of native functions to Mono under their managed names, and gives those functions a
 * shared thread check. RegisterBindings is the way in: it walks the tables one by one, then gives
 * the host its callback. The check compares the calling thread with an id captured during static
 * initialisation and reports a mismatch on standard output.
 */
#include "Bindings.h"
#include "MonoFunctionTable.h"

#include <cstdarg>
#include <cstdio>
#include <string>
#include <thread>

namespace kld {

namespace {

// Recorded while the library loads, on the thread that loads it.
const std::thread::id mainThread = std::this_thread::get_id();

} // namespace

// The caller must make sure mono_add_internal_call is present, as RegisterBindings does; an empty
// table makes no call and returns 0.
std::size_t registerTable(InternalCallTable table) {
  for (const InternalCall &call : table)
    callMonoFunction<void(const char *, const void *)>(gMonoFunctions.mono_add_internal_call,
                                                       call.managedName, call.function);
  return table.size();
}

std::size_t registerEmptyBindings() { return registerTable({}); }

void registerAllBindingTables() {
  registerEmptyBindings();
  registerPurchaseBindings();
  registerErrorBindings();
  registerInputBindings();
}

void moduleCallback() {}

void RegisterBindings() {
  if (gMonoFunctions.mono_add_internal_call)
    registerAllBindingTables();
  hostInterface->setCallback(&moduleCallback);
}

void LogDebugString(const char *message, int code, const char *file, int line, int mode,
                    int instanceId, int identifier) {
  std::printf("%s: %d at %s:%d (%d, %d, %d)\n", message, code, file, line, mode, instanceId,
              identifier);
}

// Prints and returns normally: nothing is thrown, so the caller carries on.
void RaiseArgumentException(const char *format, ...) {
  std::fputs("ArgumentException", stdout);
  va_list arguments;
  va_start(arguments, format);
  std::vprintf(format, arguments);
  va_end(arguments);
}

void bindingEntryHook() {}

bool IsMainThread() { return std::this_thread::get_id() == mainThread; }

void bindingPrologue(const BindingSite &site) {
  bindingEntryHook();
  // Leaves before the message is built, so calls on the main thread allocate no string.
  if (IsMainThread())
    return;
  std::string message = std::string(site.shortName) +
                        " can only be called from the main thread.\n"
                        "Constructors and field initializers will be executed from the loading "
                        "thread when loading a scene.\n"
                        "Don't use this function in the constructor or field initializers, "
                        "instead move initialization code to the Awake or Start function.";
  LogDebugString(message.c_str(), 0, site.source, site.line, 1, 0, 0);
  // The message is data, never a format.
  RaiseArgumentException("%s", message.c_str());
}

} // namespace kld
