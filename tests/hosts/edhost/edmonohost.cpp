// edmonohost plays the editor with the real Mono runtime: it embeds Mono,
// loads edbridge from a folder beside itself, hands it the runtime's own
// embedding functions by name, and runs EdbridgeTest.Run() of a managed
// assembly whose internal calls edbridge registered.
//
//   edmonohost LAYOUT ASSEMBLY
//
// The module's debugger output is shown as "debug: " lines.

#include "PlatformSupportModule.h"

#include <mono/jit/jit.h>
#include <mono/metadata/assembly.h>
#include <mono/metadata/mono-config.h>
#include <mono/metadata/object.h>

#include <dlfcn.h>
#include <unistd.h>

#include <cstdio>
#include <string>

namespace {

std::string hostDirectory() {
  char path[4096] = {};
  if (readlink("/proc/self/exe", path, sizeof path - 1) < 0)
    return ".";
  std::string directory = path;
  return directory.substr(0, directory.rfind('/'));
}

void showDebugOutput(const char *text) { std::printf("debug: %s", text); }

// The editor hands over the functions of the runtime it embeds, by name.
class MonoHost : public PlatformSupportHost {
public:
  MonoFunction findFunction(const char *name) override {
    return reinterpret_cast<MonoFunction>(dlsym(RTLD_DEFAULT, name));
  }
  void setCallback(void (*callback)()) override {
    std::printf("host setCallback\n");
    callback();
  }
};

} // namespace

int main(int argc, char **argv) {
  // edbridge prints with this C library, managed code through its own
  // stream: unbuffered, both come out in call order.
  std::setvbuf(stdout, nullptr, _IONBF, 0);
  if (argc != 3) {
    std::fprintf(stderr, "usage: edmonohost LAYOUT ASSEMBLY\n");
    return 2;
  }
  mono_config_parse(nullptr);
  MonoDomain *domain = mono_jit_init("edmonohost");
  if (!domain) {
    std::fprintf(stderr, "edmonohost: Mono did not start\n");
    return 2;
  }

  std::string modulePath = hostDirectory() + "/edbridge-" + argv[1] + "/libedbridge.so";
  void *module = dlopen(modulePath.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (!module) {
    std::fprintf(stderr, "edmonohost: %s\n", dlerror());
    return 2;
  }
  using SetSink = void (*)(void (*)(const char *));
  if (auto setSink = reinterpret_cast<SetSink>(dlsym(module, "edbridgeTestSetDebugOutputSink")))
    setSink(&showDebugOutput);
  auto initializeModule =
      reinterpret_cast<InitializeModuleFunction>(dlsym(module, "InitializeModule"));
  MonoHost host;
  initializeModule()->initialise(&host);

  MonoAssembly *assembly = mono_domain_assembly_open(domain, argv[2]);
  MonoClass *test =
      assembly ? mono_class_from_name(mono_assembly_get_image(assembly), "", "EdbridgeTest")
               : nullptr;
  MonoMethod *run = test ? mono_class_get_method_from_name(test, "Run", 0) : nullptr;
  if (!run) {
    std::fprintf(stderr, "edmonohost: no EdbridgeTest.Run() in %s\n", argv[2]);
    return 2;
  }
  MonoObject *exception = nullptr;
  mono_runtime_invoke(run, nullptr, nullptr, &exception);
  if (exception) {
    MonoString *text = mono_object_to_string(exception, nullptr);
    char *utf8 = mono_string_to_utf8(text);
    std::fprintf(stderr, "edmonohost: managed exception: %s\n", utf8);
    mono_free(utf8);
    return 1;
  }
  mono_jit_cleanup(domain);
  return 0;
}
