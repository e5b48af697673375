// Plays the editor for iapdialog: owns a window of the editor's class, loads
// the library by path, hands it Mono's functions (played by fakes) and drives
// the purchase dialog through its eight exports, pressing the dialog's
// buttons as a developer would. Ends with "purchasehost: ok" and 0, or with
// the failed checks and 1.
//
// usage: purchasehost <library> <scratch directory>

#include "../../unit/iapdialog/FakeMono.h"
#include "../../unit/iapdialog/UiDriver.h"
#include "QbdtWriter.h"

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#ifdef _WIN32
#include <windows.h>
#else
#include <dlfcn.h>
#endif

namespace {

struct Exports {
  int32_t (*newNative)(int32_t, int32_t *);
  int32_t (*releaseNative)(int32_t, int32_t);
  int32_t (*openNative)(int32_t, int32_t, void *);
  int32_t (*abortNative)(int32_t, int32_t);
  int32_t (*getState)(int32_t, int32_t, int32_t *);
  int32_t (*getResult)(int32_t, int32_t, int32_t *, void *);
  int32_t (*errorInfo)(void **, void **);
  int32_t (*initMono)(void *(*)(const char *));
};

int gFailures = 0;

void check(bool ok, const char *what, int line) {
  if (!ok) {
    std::printf("purchasehost:%d: failed: %s\n", line, what);
    ++gFailures;
  }
}
#define CHECK(condition) check((condition), #condition, __LINE__)

class Library {
public:
  explicit Library(const std::string &path) {
#ifdef _WIN32
    m_handle = LoadLibraryA(path.c_str());
#else
    m_handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!m_handle)
      std::printf("purchasehost: %s\n", dlerror());
#endif
  }
  ~Library() {
#ifdef _WIN32
    if (m_handle)
      FreeLibrary(static_cast<HMODULE>(m_handle));
#else
    if (m_handle)
      dlclose(m_handle);
#endif
  }
  template <typename F> void resolve(F &function, const char *name) {
#ifdef _WIN32
    function = reinterpret_cast<F>(
        reinterpret_cast<void *>(GetProcAddress(static_cast<HMODULE>(m_handle), name)));
#else
    function = reinterpret_cast<F>(dlsym(m_handle, name));
#endif
    CHECK(function != nullptr);
  }
  bool loaded() const { return m_handle != nullptr; }

private:
  void *m_handle;
};

Exports resolveExports(Library &library) {
  Exports e{};
  library.resolve(e.newNative, "CommonDialog_NewNative");
  library.resolve(e.releaseNative, "CommonDialog_ReleaseNative");
  library.resolve(e.openNative, "CommonDialog_OpenNative");
  library.resolve(e.abortNative, "CommonDialog_AbortNative");
  library.resolve(e.getState, "CommonDialog_GetState");
  library.resolve(e.getResult, "CommonDialog_GetResult");
  library.resolve(e.errorInfo, "Error_GetExceptionInfoNative");
  library.resolve(e.initMono, "InitMonoFunction");
  return e;
}

std::string readFile(const char *path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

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
  qbdt::saveFile((std::filesystem::path("Temp") / "app.info").string(), qbdt::write(root).bytes);
}

struct Session {
  Exports &e;
  int32_t handle = 0;

  int32_t open(int32_t command, std::vector<int32_t> indices) {
    auto array = fakemono::Array::ofIndices(indices);
    fakemono::OpenParams params(command, &array);
    return e.openNative(0x101, handle, params.bytes);
  }
  int32_t state() {
    int32_t value = -1;
    e.getState(0x101, handle, &value);
    return value;
  }
  int32_t result(fakemono::Result &record) {
    int32_t value = -1;
    CHECK(e.getResult(0x101, handle, &value, record.bytes) == 0);
    return value;
  }
  int32_t result() {
    fakemono::Result record;
    return result(record);
  }
  // Opens a command, checks the dialog's text, presses `button` (0: the
  // close box) and returns the result.
  int32_t run(int32_t command, std::vector<int32_t> indices, int button, const std::u16string &text,
              uidriver::Window editor) {
    CHECK(open(command, indices) == 0);
    CHECK(state() == 1);
    uidriver::Window dialog = uidriver::findDialog();
    CHECK(dialog != nullptr);
    if (!dialog)
      return -1;
    CHECK(uidriver::itemText(dialog, uidriver::kTextField) == text);
    CHECK(uidriver::owner(dialog) == editor);
    CHECK(!uidriver::isEnabled(editor));
    if (button)
      uidriver::click(dialog, button);
    else
      uidriver::closeBox(dialog);
    CHECK(!uidriver::exists(dialog));
    CHECK(uidriver::isEnabled(editor));
    CHECK(state() == 2);
    return result();
  }
};

void driveDialog(Exports &e, uidriver::Window editor) {
  CHECK(e.initMono(fakemono::resolve) == 0);
  Session s{e};
  CHECK(e.newNative(0x101, &s.handle) == 0);
  CHECK(s.handle != 0);
  CHECK(s.state() == 0);
  CHECK(s.run(1, {0, 1}, uidriver::kOk, u"GetProductInfo coin sword", editor) == 0);
  CHECK(s.run(2, {}, uidriver::kOk, u"GetTicketInfo", editor) == 0);
  CHECK(s.run(3, {0}, uidriver::kCancel, u"Purchase coin", editor) == 1);
  CHECK(s.run(3, {0}, uidriver::kError, u"Purchase coin", editor) == 3);
  CHECK(s.run(2, {}, uidriver::kOk, u"GetTicketInfo", editor) == 0);
  CHECK(s.run(3, {0}, 0, u"Purchase coin", editor) == 1);
  CHECK(s.run(3, {0}, uidriver::kOk, u"Purchase coin", editor) == 0);
  CHECK(readFile("ticket.dat") == "coin 1 0000000000000000 0000000000000000 1 0\n"
                                  "sword 0 0000000000000000 0000000000000000 0 0\n");
  CHECK(s.run(3, {1}, uidriver::kAbort, u"Purchase sword", editor) == 2);
  CHECK(readFile("ticket.dat").find("sword 1 ") != std::string::npos);
  CHECK(s.run(2, {}, uidriver::kOk, u"GetTicketInfo", editor) == 0);
  CHECK(s.run(4, {0}, uidriver::kOk, u"Consume coin", editor) == 0);
  CHECK(readFile("ticket.dat").rfind("coin 0 0000000000000000 0000000000000000 0 1\n", 0) == 0);
  CHECK(s.run(3, {0}, uidriver::kReset, u"Purchase coin", editor) == 0);
  CHECK(readFile("ticket.dat").empty());

  fakemono::Array products(2, fakemono::kEntrySize);
  fakemono::Result record(&products);
  CHECK(s.result(record) == 0);
  CHECK(record.validity() == 3);
  CHECK(record.productCount() == 2);
  CHECK(fakemono::text(fakemono::read<void *>(products.element(1), fakemono::kEntryPrice)) ==
        "$sword");
  CHECK(fakemono::read<int32_t>(products.element(1), fakemono::kEntryPurchased) == 0);

  int32_t second = 0;
  CHECK(e.newNative(0x101, &second) == static_cast<int32_t>(0x80580004));
  void *message = nullptr, *detail = nullptr;
  CHECK(e.errorInfo(&message, &detail) == 0);
  CHECK(fakemono::text(message) == "InAppPurchaseDialog can have one instance at same time\n");
  CHECK(e.abortNative(0x101, s.handle) == static_cast<int32_t>(0x80580006));

  // Released while its window shows: the window ends first.
  CHECK(s.open(2, {}) == 0);
  uidriver::Window dialog = uidriver::findDialog();
  CHECK(e.releaseNative(0x101, s.handle) == 0);
  CHECK(!uidriver::exists(dialog));
  CHECK(uidriver::isEnabled(editor));
}

} // namespace

int main(int argc, char **argv) {
  if (argc != 3) {
    std::printf("usage: purchasehost <library> <scratch directory>\n");
    return 2;
  }
  std::string library = std::filesystem::absolute(argv[1]).string();
  std::filesystem::remove_all(argv[2]);
  std::filesystem::create_directories(argv[2]);
  std::filesystem::current_path(argv[2]);
  writeAppInfo();
  uidriver::Window editor = uidriver::createEditorWindow(UI_TEXT("MirelContainerWndClass"),
                                                         UI_TEXT("Mirel Editor - Sample"));
  CHECK(editor != nullptr);
  // Twice: a library loaded again starts from fresh state.
  for (int load = 0; load < 2 && gFailures == 0; ++load) {
    Library loaded(library);
    CHECK(loaded.loaded());
    if (!loaded.loaded())
      break;
    Exports exports = resolveExports(loaded);
    if (gFailures == 0)
      driveDialog(exports, editor);
  }
  uidriver::destroyWindow(editor);
  if (gFailures) {
    std::printf("purchasehost: %d checks failed\n", gFailures);
    return 1;
  }
  std::printf("purchasehost: ok\n");
  return 0;
}
