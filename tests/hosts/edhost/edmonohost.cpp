// edmonohost plays the editor with the real Mono runtime: it embeds Mono,
// loads edbridge from a folder beside itself, hands it the runtime's own
// embedding functions by name, and runs EdbridgeTest.Run() of a managed
// assembly whose internal calls edbridge registered.
//
//   edmonohost [--app-info] LAYOUT ASSEMBLY
//
// --app-info first writes ./Temp/app.info with two products, "coin"
// (consumable) and "sword" (durable), for iapdialog to read.
// The module's debugger output is shown as "debug: " lines. Where iapdialog's
// headless window layer lies beside the host, the host owns an editor window
// for the purchase dialog and gives the managed test three calls of its own:
// EdbridgeTest.ClickButton(id), EdbridgeTest.DialogText() and
// EdbridgeTest.EditorEnabled().

#include "PlatformSupportModule.h"
#include "QbdtWriter.h"

#include <mono/jit/jit.h>
#include <mono/metadata/assembly.h>
#include <mono/metadata/class.h>
#include <mono/metadata/mono-config.h>
#include <mono/metadata/object.h>

#include <dlfcn.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <string>

#if defined(__SANITIZE_ADDRESS__)
// Mono keeps its memory to the end of the process on purpose: the host that
// starts it turns the leak check off itself, whatever ASAN_OPTIONS says.
extern "C" int __lsan_is_turned_off() { return 1; }
#endif

namespace {

std::string hostDirectory() {
  char path[4096] = {};
  if (readlink("/proc/self/exe", path, sizeof path - 1) < 0)
    return ".";
  std::string directory = path;
  return directory.substr(0, directory.rfind('/'));
}

void showDebugOutput(const char *text) { std::printf("debug: %s", text); }

// iapdialog's headless window layer, where it is: what a user does and sees.
struct HeadlessUi {
  using Handle = void *;
  Handle (*createWindow)(const char16_t *className, const char16_t *title) = nullptr;
  Handle (*findWindow)(const char16_t *className, const char16_t *title) = nullptr;
  int (*clickButton)(Handle dialog, int id) = nullptr;
  int (*getDlgItemText)(Handle dialog, int id, char16_t *buffer, int size) = nullptr;
  int (*isWindowEnabled)(Handle window) = nullptr;
  Handle editor = nullptr;

  bool load(const std::string &path) {
    void *library = dlopen(path.c_str(), RTLD_NOW | RTLD_GLOBAL);
    if (!library)
      return false;
    find(library, createWindow, "hui_CreateWindow");
    find(library, findWindow, "hui_FindWindow");
    find(library, clickButton, "hui_ClickButton");
    find(library, getDlgItemText, "hui_GetDlgItemText");
    find(library, isWindowEnabled, "hui_IsWindowEnabled");
    return createWindow && findWindow && clickButton && getDlgItemText && isWindowEnabled;
  }
  template <typename Function>
  static void find(void *library, Function &function, const char *name) {
    function = reinterpret_cast<Function>(dlsym(library, name));
  }
  Handle dialog() const { return findWindow(u"#32770", u"InAppPurchase Result"); }
};

HeadlessUi ui;

MonoBoolean clickButton(int32_t id) {
  HeadlessUi::Handle dialog = ui.dialog();
  return dialog && ui.clickButton(dialog, id);
}

MonoString *dialogText() {
  char16_t text[256] = {};
  if (HeadlessUi::Handle dialog = ui.dialog())
    ui.getDlgItemText(dialog, 1005, text, 256);
  int32_t length = 0;
  while (text[length])
    ++length;
  return mono_string_new_utf16(mono_domain_get(), reinterpret_cast<mono_unichar2 *>(text), length);
}

MonoBoolean editorEnabled() { return ui.isWindowEnabled(ui.editor) != 0; }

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

void writeAppInfo() {
  auto product = [](const char *label, const char *type) {
    return qbdt::Element{"product", {{"label", label}, {"type", type}}, {}};
  };
  qbdt::Element root{
      "app",
      {{"default_locale", "en-US"}},
      {{"purchase",
        {},
        {{"product_list", {}, {product("coin", "consumable"), product("sword", "durable")}}}}}};
  std::filesystem::create_directories("Temp");
  qbdt::saveFile("Temp/app.info", qbdt::write(root).bytes);
}

// Names an exception that escaped the managed test, with its message. No
// managed code runs for it: after an exception Debian's Mono aborts the
// process when native code calls into managed code (ToString, a property).
void reportException(MonoObject *exception) {
  MonoClass *type = mono_object_get_class(exception);
  MonoClassField *field = nullptr;
  for (MonoClass *c = type; c && !field; c = mono_class_get_parent(c))
    field = mono_class_get_field_from_name(c, "_message");
  MonoString *message = nullptr;
  if (field)
    mono_field_get_value(exception, field, &message);
  char *text = message ? mono_string_to_utf8(message) : nullptr;
  const char *space = mono_class_get_namespace(type);
  std::fprintf(stderr, "edmonohost: managed exception: %s%s%s: %s\n", space, *space ? "." : "",
               mono_class_get_name(type), text ? text : "(no message)");
  if (text)
    mono_free(text);
}

} // namespace

int main(int argc, char **argv) {
  // edbridge prints with this C library, managed code through its own
  // stream: unbuffered, both come out in call order.
  std::setvbuf(stdout, nullptr, _IONBF, 0);
  if (argc > 1 && std::string(argv[1]) == "--app-info") {
    writeAppInfo();
    --argc;
    ++argv;
  }
  if (argc != 3) {
    std::fprintf(stderr, "usage: edmonohost [--app-info] LAYOUT ASSEMBLY\n");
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

  if (ui.load(hostDirectory() + "/libheadlessui.so")) {
    ui.editor = ui.createWindow(u"MirelContainerWndClass", u"Mirel Editor");
    mono_add_internal_call("EdbridgeTest::ClickButton",
                           reinterpret_cast<const void *>(&clickButton));
    mono_add_internal_call("EdbridgeTest::DialogText", reinterpret_cast<const void *>(&dialogText));
    mono_add_internal_call("EdbridgeTest::EditorEnabled",
                           reinterpret_cast<const void *>(&editorEnabled));
  }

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
    reportException(exception);
    return 1;
  }
  mono_jit_cleanup(domain);
  return 0;
}
