#pragma once

// The editor's interfaces of a platform-support module, as the editor lays
// them out: the slot order of the virtual operations is the editor's, so
// nothing may be reordered or inserted. Neither has a virtual destructor: the
// editor never deletes a module or a host through them.

// The address of a Mono embedding function, to be cast to its real type where
// it is called.
using MonoFunction = void (*)();

class PlatformSupportHost {
public:
  // Slot 0: the editor's Mono embedding function of that name, or null.
  virtual MonoFunction findFunction(const char *name) = 0;
  // Slot 1.
  virtual void setCallback(void (*callback)()) = 0;

protected:
  ~PlatformSupportHost() = default;
};

// The arguments of the optional operations belong to the editor; the module
// never looks at them.
using EditorArgument = const void *;

class IPlatformSupportModule {
public:
  virtual const char *getPlatformName() = 0;
  virtual void initialise(PlatformSupportHost *host) = 0;
  virtual void shutdown() = 0;
  virtual bool optionalOperation3(EditorArgument, EditorArgument) { return false; }
  virtual bool optionalOperation4(EditorArgument, EditorArgument) { return false; }
  virtual bool optionalOperation5(EditorArgument, EditorArgument) { return false; }
  virtual bool optionalOperation6(EditorArgument, EditorArgument) { return false; }
  virtual bool optionalOperation7(EditorArgument, EditorArgument, EditorArgument) { return false; }
  virtual bool optionalOperation8(EditorArgument, EditorArgument) { return false; }
  virtual bool optionalOperation9(EditorArgument, EditorArgument) { return false; }
  virtual bool optionalOperation10(EditorArgument, EditorArgument) { return false; }
  virtual bool optionalOperation11(EditorArgument, EditorArgument) { return false; }
  virtual bool optionalOperation12(EditorArgument, EditorArgument) { return false; }

protected:
  ~IPlatformSupportModule() = default;
};

// The module's one export, by this name: the editor finds it with the
// system's symbol lookup.
#if defined(_WIN32)
#define EDBRIDGE_EXPORT extern "C" __declspec(dllexport)
#else
#define EDBRIDGE_EXPORT extern "C" __attribute__((visibility("default")))
#endif
using InitializeModuleFunction = IPlatformSupportModule *(*)();
