// Plays the editor for iapdialog: owns a window of the editor's class, loads
// the library by path, hands it Mono's functions (played by fakes) and drives
// the purchase dialog through its eight exports, pressing the dialog's
// buttons as a developer would. Ends with "purchasehost: ok" and 0, or with
// the failed checks and 1.
//
// usage: purchasehost <library>
//        purchasehost --show <library> <seconds> <ready file>
//        purchasehost --app-info
//        purchasehost --drive <library> <step>...
//   The first two work in a new temporary folder of their own and remove only
//   that. --show opens a purchase and leaves its dialog showing for a while
//   (for a screenshot), writing <ready file> once it shows, before cancelling
//   it.
//   The last two work in the current folder, as a game does: --app-info
//   writes ./Temp/app.info with "gold coin" (consumable) and "big sword"
//   (durable); --drive opens the dialog over that catalogue, reads the
//   product and ticket information, then runs each step and prints what came
//   of it: "coin" or "coin*N" buys the coin once or N times, "sword" buys the
//   sword, "delete" removes ticket.dat, "tickets" prints the last result and
//   the products as its record gives them. It ends with 0 when every
//   purchase was reported OK.

#include "../../unit/iapdialog/FakeMono.h"
#include "../../unit/iapdialog/UiDriver.h"
#include "HostEntry.h"
#include "QbdtWriter.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#ifdef _WIN32
#include <windows.h>
#else
#include <dlfcn.h>
#include <unistd.h>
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
    m_handle = LoadLibraryW(hostPath(path).c_str());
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

void writeAppInfo(const char *consumable = "coin", const char *durable = "sword") {
  auto product = [](const char *label, const char *type) {
    return qbdt::Element{"product", {{"label", label}, {"type", type}}, {}};
  };
  qbdt::Element root{
      "app",
      {{"default_locale", "en-US"}},
      {{"purchase",
        {},
        {{"product_list", {}, {product(consumable, "consumable"), product(durable, "durable")}}}}}};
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

void writeText(const char *path, const std::string &text) {
  std::ofstream(path, std::ios::binary) << text;
}

const char kZeros[] = "0000000000000000 0000000000000000";

// What a purchase must never do: lose records, wrap a count, report a failed
// save as OK, or let a refused open change the showing dialog.
void driveFaults(Exports &e, uidriver::Window editor) {
  CHECK(e.initMono(fakemono::resolve) == 0);
  Session s{e};
  CHECK(e.newNative(0x101, &s.handle) == 0);
  CHECK(s.run(1, {0, 1}, uidriver::kOk, u"GetProductInfo coin sword", editor) == 0);

  // Lines of products this catalogue lacks, and lines it cannot read, stay.
  std::string foreign = std::string("shield 1 ") + kZeros + " 0 0\n" + "not a ticket line\n" +
                        "\xff\xfe" + std::string("c\0o\0i\0n\0\n\0", 10);
  writeText("ticket.dat", "coin 1 " + std::string(kZeros) + " 4 2\n" + foreign);
  CHECK(s.run(2, {}, uidriver::kOk, u"GetTicketInfo", editor) == 0);
  CHECK(s.run(3, {0}, uidriver::kOk, u"Purchase coin", editor) == 0);
  CHECK(readFile("ticket.dat") ==
        foreign + "\n" + "coin 1 " + kZeros + " 5 2\n" + "sword 0 " + kZeros + " 0 0\n");

  // A refused open leaves the showing dialog's command and selection alone.
  CHECK(s.run(2, {}, uidriver::kOk, u"GetTicketInfo", editor) == 0);
  CHECK(s.open(3, {0}) == 0);
  CHECK(s.open(3, {1}) == static_cast<int32_t>(0x80580004));
  if (uidriver::Window dialog = uidriver::findDialog()) {
    CHECK(uidriver::itemText(dialog, uidriver::kTextField) == u"Purchase coin");
    uidriver::click(dialog, uidriver::kOk);
  }
  CHECK(s.result() == 0);
  CHECK(readFile("ticket.dat").find("sword 0 ") != std::string::npos);

  // Counts at their largest take no further purchase or consumption.
  writeText("ticket.dat", std::string("coin 1 ") + kZeros + " 2147483647 5\n");
  CHECK(s.run(2, {}, uidriver::kOk, u"GetTicketInfo", editor) == 0);
  CHECK(s.run(3, {0}, uidriver::kOk, u"Purchase coin", editor) == 3);
  CHECK(readFile("ticket.dat") == std::string("coin 1 ") + kZeros + " 2147483647 5\n");
  writeText("ticket.dat", std::string("coin 1 ") + kZeros + " 3 2147483647\n");
  CHECK(s.run(2, {}, uidriver::kOk, u"GetTicketInfo", editor) == 0);
  CHECK(s.run(4, {0}, uidriver::kOk, u"Consume coin", editor) == 3);
  CHECK(readFile("ticket.dat") == std::string("coin 1 ") + kZeros + " 3 2147483647\n");

  // A ticket.dat that cannot be saved ends the purchase as an error.
  std::filesystem::remove("ticket.dat");
  CHECK(s.run(2, {}, uidriver::kOk, u"GetTicketInfo", editor) == 0);
  std::filesystem::create_directory("ticket.dat");
  CHECK(s.run(3, {0}, uidriver::kOk, u"Purchase coin", editor) == 3);
  std::filesystem::remove("ticket.dat");
  CHECK(e.releaseNative(0x101, s.handle) == 0);
}

// Leaves a purchase dialog showing for `seconds`, the messages flowing.
void showDialog(Exports &e, uidriver::Window editor, int seconds, const std::string &readyFile) {
  CHECK(e.initMono(fakemono::resolve) == 0);
  Session s{e};
  CHECK(e.newNative(0x101, &s.handle) == 0);
  CHECK(s.run(1, {0, 1}, uidriver::kOk, u"GetProductInfo coin sword", editor) == 0);
  CHECK(s.run(2, {}, uidriver::kOk, u"GetTicketInfo", editor) == 0);
  CHECK(s.open(3, {0}) == 0);
  // For the screenshot script.
  std::ofstream(hostPath(readyFile)) << "the purchase dialog is showing\n";
  for (int tick = 0; tick < seconds * 20; ++tick) {
    uidriver::pump();
#ifdef _WIN32
    Sleep(50);
#endif
  }
  if (uidriver::Window dialog = uidriver::findDialog())
    uidriver::click(dialog, uidriver::kCancel);
  CHECK(e.releaseNative(0x101, s.handle) == 0);
}

// Buys as a user of the game does, in the current folder: see the usage.
// Each purchase is opened, accepted with OK and its result read.
int drive(Exports &e, uidriver::Window editor, const std::vector<std::string> &steps) {
  CHECK(e.initMono(fakemono::resolve) == 0);
  Session s{e};
  CHECK(e.newNative(0x101, &s.handle) == 0);
  CHECK(s.run(1, {0, 1}, uidriver::kOk, u"GetProductInfo gold coin big sword", editor) == 0);
  CHECK(s.run(2, {}, uidriver::kOk, u"GetTicketInfo", editor) == 0);
  // A product that cannot be bought (a durable one bought before) is
  // refused at the open, before any dialog shows.
  auto buy = [&](int32_t index, const std::u16string &text) {
    if (s.open(3, {index}) != 0)
      return false;
    uidriver::Window dialog = uidriver::findDialog();
    CHECK(dialog != nullptr);
    if (!dialog)
      return false;
    CHECK(uidriver::itemText(dialog, uidriver::kTextField) == text);
    uidriver::click(dialog, uidriver::kOk);
    return s.result() == 0;
  };
  int refused = 0;
  for (const std::string &step : steps) {
    if (step == "delete") {
      std::printf("delete ticket.dat: %s\n", std::remove("ticket.dat") == 0 ? "done" : "failed");
      continue;
    }
    if (step == "tickets") {
      fakemono::Array products(2, fakemono::kEntrySize);
      fakemono::Result record(&products);
      std::printf("result: %d\n", s.result(record));
      for (int i = 0; i < 2; ++i) {
        const char *entry = products.element(i);
        std::printf("%s: purchased %d, remaining %d, consumed %d\n",
                    fakemono::text(fakemono::read<void *>(entry, fakemono::kEntryLabel)).c_str(),
                    fakemono::read<int32_t>(entry, fakemono::kEntryPurchased),
                    fakemono::read<int32_t>(entry, fakemono::kEntryRemaining),
                    fakemono::read<int32_t>(entry, fakemono::kEntryConsumed));
      }
      continue;
    }
    bool sword = step == "sword";
    int times = 1;
    if (step.rfind("coin:", 0) == 0)
      times = std::atoi(step.c_str() + 5);
    else if (step != "coin" && !sword) {
      std::printf("purchasehost: unknown step \"%s\"\n", step.c_str());
      return 2;
    }
    int ok = 0;
    for (int i = 0; i < times; ++i) {
      if (sword ? buy(1, u"Purchase big sword") : buy(0, u"Purchase gold coin"))
        ++ok;
    }
    std::printf("buy %s x%d: %d OK\n", sword ? "big sword" : "gold coin", times, ok);
    refused += times - ok;
  }
  CHECK(e.releaseNative(0x101, s.handle) == 0);
  return refused;
}

// A folder that did not exist before, in the system's temporary directory.
std::filesystem::path makeScratchFolder() {
  std::filesystem::path temp = std::filesystem::temp_directory_path();
#ifdef _WIN32
  unsigned long process = GetCurrentProcessId();
#else
  unsigned long process = static_cast<unsigned long>(getpid());
#endif
  for (unsigned attempt = 0; attempt < 1000; ++attempt) {
    std::filesystem::path folder =
        temp / ("purchasehost-" + std::to_string(process) + "-" + std::to_string(attempt));
    std::error_code error;
    if (std::filesystem::create_directory(folder, error))
      return folder;
  }
  return {};
}

#ifdef _WIN32
// Windows without a display: under wine, the checks' windows need wine's null
// graphics driver, which a prefix has only when someone set it. The prefix is
// the user's: the setting it had comes back when the run ends, or later
// windows in it would never show.
class NullDriverUnderWine {
public:
  NullDriverUnderWine() {
    HMODULE ntdll = GetModuleHandleA("ntdll.dll");
    if (!ntdll || !GetProcAddress(ntdll, "wine_get_version"))
      return;
    if (RegCreateKeyExA(HKEY_CURRENT_USER, "Software\\Wine\\Drivers", 0, nullptr, 0,
                        KEY_QUERY_VALUE | KEY_SET_VALUE, nullptr, &m_key,
                        nullptr) != ERROR_SUCCESS) {
      m_key = nullptr;
      return;
    }
    DWORD size = sizeof m_saved;
    m_had = RegQueryValueExA(m_key, kName, nullptr, &m_savedType, m_saved, &size) == ERROR_SUCCESS;
    m_savedSize = size;
    // Already null (another run in the prefix may have set it): leave it to that run.
    if (m_had && m_savedType == REG_SZ && size == sizeof kNull &&
        std::memcmp(m_saved, kNull, size) == 0) {
      RegCloseKey(m_key);
      m_key = nullptr;
      return;
    }
    RegSetValueExA(m_key, kName, 0, REG_SZ, reinterpret_cast<const BYTE *>(kNull), sizeof kNull);
  }
  ~NullDriverUnderWine() {
    if (!m_key)
      return;
    if (m_had)
      RegSetValueExA(m_key, kName, 0, m_savedType, m_saved, m_savedSize);
    else
      RegDeleteValueA(m_key, kName);
    RegCloseKey(m_key);
  }
  NullDriverUnderWine(const NullDriverUnderWine &) = delete;
  NullDriverUnderWine &operator=(const NullDriverUnderWine &) = delete;

private:
  static constexpr const char *kName = "Graphics";
  static constexpr char kNull[] = "null";
  HKEY m_key = nullptr;
  bool m_had = false;
  DWORD m_savedType = 0;
  BYTE m_saved[256] = {};
  DWORD m_savedSize = 0;
};
#endif

// Checks and drives run on a desktop of their own, beside a stand-in editor window.
template <typename Body> int onOwnDesktop(Body body) {
#ifdef _WIN32
  NullDriverUnderWine nullDriver;
#endif
  CHECK(uidriver::useOwnDesktop());
  uidriver::Window editor = uidriver::createEditorWindow(UI_TEXT("MirelContainerWndClass"),
                                                         UI_TEXT("Mirel Editor - Sample"));
  CHECK(editor != nullptr);
  int refused = body(editor);
  uidriver::destroyWindow(editor);
  return gFailures + refused;
}

int runChecks(const std::string &library) {
  return onOwnDesktop([&](uidriver::Window editor) {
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
    if (gFailures == 0) {
      Library loaded(library);
      Exports exports = resolveExports(loaded);
      driveFaults(exports, editor);
    }
    return 0;
  });
}

int runDrive(const std::string &library, const std::vector<std::string> &steps) {
  return onOwnDesktop([&](uidriver::Window editor) {
    Library loaded(library);
    CHECK(loaded.loaded());
    if (!loaded.loaded())
      return 0;
    Exports exports = resolveExports(loaded);
    return gFailures == 0 ? drive(exports, editor, steps) : 0;
  });
}

int runShow(const std::string &library, int seconds, const std::string &readyFile) {
  uidriver::Window editor = uidriver::createEditorWindow(UI_TEXT("MirelContainerWndClass"),
                                                         UI_TEXT("Mirel Editor - Sample"));
  CHECK(editor != nullptr);
  Library loaded(library);
  CHECK(loaded.loaded());
  if (loaded.loaded()) {
    Exports exports = resolveExports(loaded);
    showDialog(exports, editor, seconds, readyFile);
  }
  uidriver::destroyWindow(editor);
  return gFailures;
}

} // namespace

int hostMain(int argc, char **argv) {
  bool show = argc == 5 && std::string(argv[1]) == "--show";
  bool appInfo = argc == 2 && std::string(argv[1]) == "--app-info";
  bool driving = argc >= 3 && std::string(argv[1]) == "--drive";
  if ((argc != 2 && !show && !driving) || (argc == 2 && argv[1][0] == '-' && !appInfo)) {
    std::printf("usage: purchasehost <library>\n"
                "       purchasehost --show <library> <seconds> <ready file>\n"
                "       purchasehost --app-info\n"
                "       purchasehost --drive <library> <step>...\n");
    return 2;
  }
  if (appInfo) {
    writeAppInfo("gold coin", "big sword");
    return 0;
  }
  if (driving) {
    int failed = runDrive(hostPathText(std::filesystem::absolute(hostPath(argv[2]))),
                          std::vector<std::string>(argv + 3, argv + argc));
    std::fflush(stdout);
    return failed ? 1 : 0;
  }
  std::string library = hostPathText(std::filesystem::absolute(hostPath(argv[show ? 2 : 1])));
  std::string readyFile =
      show ? hostPathText(std::filesystem::absolute(hostPath(argv[4]))) : std::string();
  std::filesystem::path start = std::filesystem::current_path();
  std::filesystem::path scratch = makeScratchFolder();
  if (scratch.empty()) {
    std::printf("purchasehost: cannot make a temporary folder\n");
    return 1;
  }
  std::filesystem::current_path(scratch);
  writeAppInfo();
  int failures = show ? runShow(library, std::atoi(argv[3]), readyFile) : runChecks(library);
  std::filesystem::current_path(start);
  std::error_code ignored;
  std::filesystem::remove_all(scratch, ignored);
  if (failures) {
    std::printf("purchasehost: %d checks failed\n", failures);
    return 1;
  }
  std::printf("purchasehost: ok\n");
  return 0;
}
