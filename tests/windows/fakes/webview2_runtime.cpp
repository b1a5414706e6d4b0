// A stand-in for the WebView2 runtime's EmbeddedBrowserWebView.dll: the same
// entry point and the same interfaces, implemented just far enough for the
// window host to run its whole path under Wine, where no runtime exists.
// It shows no page; it writes what the host asked for, one line per call,
// to the file named by TOVEL_FAKE_WEBVIEW2_LOG, and TOVEL_FAKE_WEBVIEW2_MODE
// tells it how to behave:
//   ok (default)          creation succeeds; the window stays until closed
//   close-after-navigate  as ok, then the window is closed after navigation
//   fail-create           the entry point itself fails
//   fail-controller       the environment comes up, the controller fails
#include <windows.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "host/webview2_api_win32.h"

using namespace webview2;

namespace {

// The byte count from the first call includes the terminating zero, so the string gets n - 1
// bytes; for L"ab", n is 3 and the result has 2 bytes; a null pointer is logged as "(null)".
std::string narrow(const wchar_t* s) {
  if (!s) return "(null)";
  int n = WideCharToMultiByte(CP_UTF8, 0, s, -1, nullptr, 0, nullptr, nullptr);
  std::string out(static_cast<size_t>(n > 0 ? n - 1 : 0), '\0');
  if (n > 1) WideCharToMultiByte(CP_UTF8, 0, s, -1, out.data(), n, nullptr, nullptr);
  return out;
}

// Each call opens, appends and closes the log file, so lines stay in call order and are on disk at
// once; with the variable unset or empty nothing is written.
void record(const std::string& line) {
  const char* path = std::getenv("TOVEL_FAKE_WEBVIEW2_LOG");
  if (!path || !*path) return;
  if (FILE* f = std::fopen(path, "ab")) {
    std::fprintf(f, "%s\n", line.c_str());
    std::fclose(f);
  }
}

// Read on every call, so a test can change the mode between calls without reloading the library.
std::string mode() {
  const char* m = std::getenv("TOVEL_FAKE_WEBVIEW2_MODE");
  return m && *m ? m : "ok";
}

// Shared COM plumbing: the count starts at 1, so whoever calls new holds the first reference and
// must Release it, and the object deletes itself when the count reaches zero.
template <typename Interface>
class Object : public Interface {
 public:
  explicit Object(const GUID& iid) : m_iid(iid) {}
  virtual ~Object() = default;
  // Answers only IUnknown and the single interface id given at construction; any other id gets
  // E_NOINTERFACE and a null pointer.
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** out) override {
    if (!out) return E_POINTER;
    if (IsEqualIID(riid, IID_IUnknown) || IsEqualIID(riid, m_iid)) {
      *out = static_cast<Interface*>(this);
      this->AddRef();
      return S_OK;
    }
    *out = nullptr;
    return E_NOINTERFACE;
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return ++m_refs; }
  ULONG STDMETHODCALLTYPE Release() override {
    ULONG left = --m_refs;
    if (left == 0) delete this;
    return left;
  }

 private:
  GUID m_iid;
  // Atomic, so AddRef and Release from different threads cannot lose a count.
  std::atomic<ULONG> m_refs{1};
};

// Makes a getter that always reports TRUE, whatever was put, and a setter that only logs, as
// "setting IsScriptEnabled 0", so the log shows every setting the host chose.
#define FLAG(name)                                                              \
  HRESULT STDMETHODCALLTYPE get_##name(BOOL* v) override {                      \
    if (!v) return E_POINTER;                                                    \
    *v = TRUE;                                                                   \
    return S_OK;                                                                 \
  }                                                                              \
  HRESULT STDMETHODCALLTYPE put_##name(BOOL v) override {                       \
    record(std::string("setting " #name " ") + (v ? "1" : "0"));                 \
    return S_OK;                                                                 \
  }

class Settings final : public Object<ICoreWebView2Settings> {
 public:
  Settings() : Object(kIIDSettings) {}
  FLAG(IsScriptEnabled)
  FLAG(IsWebMessageEnabled)
  FLAG(AreDefaultScriptDialogsEnabled)
  FLAG(IsStatusBarEnabled)
  FLAG(AreDevToolsEnabled)
  FLAG(AreDefaultContextMenusEnabled)
  FLAG(AreHostObjectsAllowed)
  FLAG(IsZoomControlEnabled)
  FLAG(IsBuiltInErrorPageEnabled)
};

class WebView final : public Object<ICoreWebView2> {
 public:
  explicit WebView(HWND parent) : Object(kIIDWebView), m_parent(parent) {}
  // A fresh Settings with its first reference goes to the caller on each call, and the caller must
  // Release it.
  HRESULT STDMETHODCALLTYPE get_Settings(ICoreWebView2Settings** out) override {
    if (!out) return E_POINTER;
    *out = new Settings();
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_Source(LPWSTR* out) override {
    if (out) *out = nullptr;
    return E_NOTIMPL;
  }
  // In close-after-navigate mode the parent gets WM_CLOSE posted, not sent, so the host's own
  // message loop closes its window after Navigate has returned.
  HRESULT STDMETHODCALLTYPE Navigate(LPCWSTR uri) override {
    record("navigate " + narrow(uri));
    if (mode() == "close-after-navigate") PostMessageW(m_parent, WM_CLOSE, 0, 0);
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE NavigateToString(LPCWSTR) override { return E_NOTIMPL; }

 private:
  HWND m_parent;
};

class Controller final : public Object<ICoreWebView2Controller> {
 public:
  // The controller holds the first reference to its WebView from here on, and its destructor gives
  // it back.
  explicit Controller(HWND parent) : Object(kIIDController), m_parent(parent), m_webView(new WebView(parent)) {}
  ~Controller() override { m_webView->Release(); }
  HRESULT STDMETHODCALLTYPE get_IsVisible(BOOL* v) override { return v ? (*v = m_visible, S_OK) : E_POINTER; }
  HRESULT STDMETHODCALLTYPE put_IsVisible(BOOL v) override {
    m_visible = v;
    record(std::string("visible ") + (v ? "1" : "0"));
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_Bounds(RECT* b) override { return b ? (*b = m_bounds, S_OK) : E_POINTER; }
  HRESULT STDMETHODCALLTYPE put_Bounds(RECT b) override {
    m_bounds = b;
    // A RECT of {0, 0, 800, 600} is logged as "bounds 800x600".
    record("bounds " + std::to_string(b.right - b.left) + "x" + std::to_string(b.bottom - b.top));
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_ZoomFactor(double* z) override { return z ? (*z = 1.0, S_OK) : E_POINTER; }
  HRESULT STDMETHODCALLTYPE put_ZoomFactor(double) override { return S_OK; }
  HRESULT STDMETHODCALLTYPE add_ZoomFactorChanged(IUnknown*, EventRegistrationToken*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE remove_ZoomFactorChanged(EventRegistrationToken) override { return E_NOTIMPL; }
  // The zoom is ignored; only the bounds are stored and logged, as put_Bounds does.
  HRESULT STDMETHODCALLTYPE SetBoundsAndZoomFactor(RECT b, double) override { return put_Bounds(b); }
  HRESULT STDMETHODCALLTYPE MoveFocus(MoveFocusReason reason) override {
    record("focus " + std::to_string(static_cast<int>(reason)));
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE add_MoveFocusRequested(IUnknown*, EventRegistrationToken*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE remove_MoveFocusRequested(EventRegistrationToken) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE add_GotFocus(IUnknown*, EventRegistrationToken*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE remove_GotFocus(EventRegistrationToken) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE add_LostFocus(IUnknown*, EventRegistrationToken*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE remove_LostFocus(EventRegistrationToken) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE add_AcceleratorKeyPressed(IUnknown*, EventRegistrationToken*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE remove_AcceleratorKeyPressed(EventRegistrationToken) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE get_ParentWindow(HWND* w) override { return w ? (*w = m_parent, S_OK) : E_POINTER; }
  HRESULT STDMETHODCALLTYPE put_ParentWindow(HWND w) override {
    m_parent = w;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE NotifyParentWindowPositionChanged() override { return S_OK; }
  HRESULT STDMETHODCALLTYPE Close() override {
    record("close");
    return S_OK;
  }
  // Adds a reference before handing out the WebView, so the caller's Release does not destroy the
  // one the controller still holds.
  HRESULT STDMETHODCALLTYPE get_CoreWebView2(ICoreWebView2** out) override {
    if (!out) return E_POINTER;
    m_webView->AddRef();
    *out = m_webView;
    return S_OK;
  }

 private:
  HWND m_parent;
  WebView* m_webView;
  BOOL m_visible = FALSE;
  RECT m_bounds{};
};

// Completion handlers run later on the caller's thread, from its message
// loop, as the real runtime's do; a thread timer gets them there.
ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler* g_environmentHandler = nullptr;
// One pending request of each kind at a time: a second request before the timer fires replaces the
// stored handler and parent.
ICoreWebView2CreateCoreWebView2ControllerCompletedHandler* g_controllerHandler = nullptr;
HWND g_parent = nullptr;
ICoreWebView2Environment* g_environment = nullptr;

// Kills its own timer first so it runs once; the stored handler is taken and cleared before
// Invoke, so a new request made inside Invoke is not wiped out.
void CALLBACK completeController(HWND, UINT, UINT_PTR timer, DWORD) {
  KillTimer(nullptr, timer);
  auto* handler = g_controllerHandler;
  g_controllerHandler = nullptr;
  if (!handler) return;
  if (mode() == "fail-controller") {
    record("controller failed");
    handler->Invoke(E_FAIL, nullptr);
  } else {
    auto* controller = new Controller(g_parent);
    handler->Invoke(S_OK, controller);
    // Gives back the first reference after Invoke, so the host keeps the controller only if its
    // handler added a reference of its own.
    controller->Release();
  }
  // Balances the AddRef made when the request was stored.
  handler->Release();
}

class Environment final : public Object<ICoreWebView2Environment> {
 public:
  Environment() : Object(kIIDEnvironment) {}
  HRESULT STDMETHODCALLTYPE CreateCoreWebView2Controller(
      HWND parent, ICoreWebView2CreateCoreWebView2ControllerCompletedHandler* handler) override {
    if (!handler) return E_POINTER;
    wchar_t title[256] = {};
    GetWindowTextW(parent, title, 256);
    record("controller parent-title " + narrow(title));
    handler->AddRef();
    g_controllerHandler = handler;
    g_parent = parent;
    // A thread timer with no window fires only when the calling thread dispatches messages, so
    // completion arrives through the host's message loop, ten milliseconds or more later.
    SetTimer(nullptr, 0, 10, completeController);
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE CreateWebResourceResponse(IUnknown*, int, LPCWSTR, LPCWSTR, IUnknown**) override {
    return E_NOTIMPL;
  }
  HRESULT STDMETHODCALLTYPE get_BrowserVersionString(LPWSTR* out) override {
    if (out) *out = nullptr;
    return E_NOTIMPL;
  }
  HRESULT STDMETHODCALLTYPE add_NewBrowserVersionAvailable(IUnknown*, EventRegistrationToken*) override {
    return E_NOTIMPL;
  }
  HRESULT STDMETHODCALLTYPE remove_NewBrowserVersionAvailable(EventRegistrationToken) override { return E_NOTIMPL; }
};

// Runs once, like completeController; the new environment's first reference stays in
// g_environment, and the handler must add one to keep it.
void CALLBACK completeEnvironment(HWND, UINT, UINT_PTR timer, DWORD) {
  KillTimer(nullptr, timer);
  auto* handler = g_environmentHandler;
  g_environmentHandler = nullptr;
  if (!handler) return;
  g_environment = new Environment();
  handler->Invoke(S_OK, g_environment);
  handler->Release();
}

// Gives "none" when there are no options, the getter fails or the version is null; freeing a null
// pointer with CoTaskMemFree does nothing.
std::string optionText(ICoreWebView2EnvironmentOptions* options) {
  if (!options) return "none";
  LPWSTR version = nullptr;
  std::string out = "none";
  if (SUCCEEDED(options->get_TargetCompatibleBrowserVersion(&version)) && version) out = narrow(version);
  CoTaskMemFree(version);
  return out;
}

}  // namespace

// Records the request before any failure, so even in fail-create mode the log shows the runtime
// type, user-data folder and target version the host passed.
extern "C" __declspec(dllexport) HRESULT STDAPICALLTYPE CreateWebViewEnvironmentWithOptionsInternal(
    bool, int runtimeType, LPCWSTR userDataFolder, IUnknown* environmentOptions,
    ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler* handler) {
  ICoreWebView2EnvironmentOptions* options = nullptr;
  // Options that do not give the options interface are logged as "none".
  if (environmentOptions)
    environmentOptions->QueryInterface(kIIDEnvironmentOptions, reinterpret_cast<void**>(&options));
  record("create runtime-type " + std::to_string(runtimeType) + " user-data " + narrow(userDataFolder) +
         " target-version " + optionText(options));
  if (options) options->Release();
  if (mode() == "fail-create") return E_FAIL;
  // A missing handler is refused only after logging, and no timer is started.
  if (!handler) return E_POINTER;
  handler->AddRef();
  g_environmentHandler = handler;
  // The environment is made and handed over later by completeEnvironment, from the caller's
  // message loop.
  SetTimer(nullptr, 0, 10, completeEnvironment);
  return S_OK;
}
