#include "host/webview2_host_win32.h"

#include <atomic>
#include <string>

#include "host/webview2_api_win32.h"
#include "platform/wide_win32.h"

// The host makes the top-level window itself, finds the installed runtime as
// the documented loader does, and drives the runtime's asynchronous creation
// (environment, then controller) through the window's own message loop, so
// that a runtime that fails at any step leaves nothing on screen and the
// caller can fall back to a browser.

namespace {

using namespace webview2;

constexpr const wchar_t* kWindowClass = L"TovelWebView2Host";
// The title in UTF-16: "TOVEL AI LOCAL · TOVEL//OS" with U+00B7.
constexpr const wchar_t* kTitle = L"TOVEL AI LOCAL \u00B7 TOVEL//OS";
constexpr int kPageWidth = 1440;
constexpr int kPageHeight = 900;
constexpr DWORD kWindowStyle = WS_OVERLAPPEDWINDOW;

LPWSTR taskString(const std::wstring& s) {
  auto* out = static_cast<LPWSTR>(CoTaskMemAlloc((s.size() + 1) * sizeof(wchar_t)));
  if (out) std::wcscpy(out, s.c_str());
  return out;
}

// A COM object of ours with a plain reference count; the host keeps one
// reference to each for as long as the runtime may call it.
template <typename Interface>
class ComObject : public Interface {
 public:
  explicit ComObject(const GUID& iid) : m_iid(iid) {}
  virtual ~ComObject() = default;
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** out) override {
    if (!out) return E_POINTER;
    if (IsEqualIID(riid, IID_IUnknown) || IsEqualIID(riid, m_iid)) {
      *out = static_cast<Interface*>(this);
      AddRef();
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
  std::atomic<ULONG> m_refs{1};
};

// Options as an environment created without any: no further arguments, the
// system's language, no single sign-on. The runtime insists on a compatible
// version, so it is told the version that was found.
class EnvironmentOptions final : public ComObject<ICoreWebView2EnvironmentOptions> {
 public:
  explicit EnvironmentOptions(std::wstring version)
      : ComObject(kIIDEnvironmentOptions), m_version(std::move(version)) {}
  HRESULT STDMETHODCALLTYPE get_AdditionalBrowserArguments(LPWSTR* v) override { return give(v, L""); }
  HRESULT STDMETHODCALLTYPE put_AdditionalBrowserArguments(LPCWSTR) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE get_Language(LPWSTR* v) override { return give(v, L""); }
  HRESULT STDMETHODCALLTYPE put_Language(LPCWSTR) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE get_TargetCompatibleBrowserVersion(LPWSTR* v) override { return give(v, m_version); }
  HRESULT STDMETHODCALLTYPE put_TargetCompatibleBrowserVersion(LPCWSTR) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE get_AllowSingleSignOnUsingOSPrimaryAccount(BOOL* v) override {
    if (!v) return E_POINTER;
    *v = FALSE;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE put_AllowSingleSignOnUsingOSPrimaryAccount(BOOL) override { return E_NOTIMPL; }

 private:
  static HRESULT give(LPWSTR* out, const std::wstring& s) {
    if (!out) return E_POINTER;
    *out = taskString(s);
    return *out ? S_OK : E_OUTOFMEMORY;
  }
  std::wstring m_version;
};

// Where creation stands; the message loop runs until it leaves Pending.
enum class Creation { Pending, Ready, Failed };

struct Host {
  HWND window = nullptr;
  ICoreWebView2Environment* environment = nullptr;
  ICoreWebView2Controller* controller = nullptr;
  ICoreWebView2* webView = nullptr;
  Creation state = Creation::Pending;
};

class ControllerCompleted final : public ComObject<ICoreWebView2CreateCoreWebView2ControllerCompletedHandler> {
 public:
  explicit ControllerCompleted(Host& host) : ComObject(kIIDControllerCompletedHandler), m_host(host) {}
  HRESULT STDMETHODCALLTYPE Invoke(HRESULT result, ICoreWebView2Controller* controller) override {
    if (FAILED(result) || !controller) {
      m_host.state = Creation::Failed;
      return S_OK;
    }
    controller->AddRef();
    m_host.controller = controller;
    if (FAILED(controller->get_CoreWebView2(&m_host.webView)) || !m_host.webView) {
      m_host.state = Creation::Failed;
      return S_OK;
    }
    m_host.state = Creation::Ready;
    return S_OK;
  }

 private:
  Host& m_host;
};

class EnvironmentCompleted final : public ComObject<ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler> {
 public:
  EnvironmentCompleted(Host& host, ControllerCompleted* next)
      : ComObject(kIIDEnvironmentCompletedHandler), m_host(host), m_next(next) {}
  HRESULT STDMETHODCALLTYPE Invoke(HRESULT result, ICoreWebView2Environment* environment) override {
    if (FAILED(result) || !environment) {
      m_host.state = Creation::Failed;
      return S_OK;
    }
    environment->AddRef();
    m_host.environment = environment;
    if (FAILED(environment->CreateCoreWebView2Controller(m_host.window, m_next))) m_host.state = Creation::Failed;
    return S_OK;
  }

 private:
  Host& m_host;
  ControllerCompleted* m_next;
};

std::wstring readRegistryText(HKEY root, REGSAM view, const wchar_t* key, const wchar_t* value) {
  wchar_t buf[1024];
  DWORD size = sizeof buf;
  if (RegGetValueW(root, key, value, RRF_RT_REG_SZ | view, nullptr, buf, &size) != ERROR_SUCCESS) return {};
  return buf;
}

// The installed runtime's version folder, as the runtime's updater records
// it for the machine (32-bit registry view) or for this user.
std::wstring installedRuntimeFolder() {
  std::wstring folder = readRegistryText(HKEY_LOCAL_MACHINE, RRF_SUBKEY_WOW6432KEY, kRuntimeClientStateKey, kRuntimeFolderValue);
  if (folder.empty()) folder = readRegistryText(HKEY_CURRENT_USER, 0, kRuntimeClientStateKey, kRuntimeFolderValue);
  while (!folder.empty() && (folder.back() == L'\\' || folder.back() == L'/')) folder.pop_back();
  return folder;
}

LRESULT CALLBACK windowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  auto* host = reinterpret_cast<Host*>(GetWindowLongPtrW(window, GWLP_USERDATA));
  switch (message) {
    case WM_NCCREATE: {
      auto* create = reinterpret_cast<CREATESTRUCTW*>(lParam);
      SetWindowLongPtrW(window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(create->lpCreateParams));
      break;
    }
    case WM_SIZE:
      if (host && host->controller) {
        RECT bounds;
        GetClientRect(window, &bounds);
        host->controller->put_Bounds(bounds);
      }
      return 0;
    case WM_ACTIVATE:
      // The page takes the keyboard whenever the window becomes active.
      if (host && host->controller && LOWORD(wParam) != WA_INACTIVE)
        host->controller->MoveFocus(kMoveFocusReasonProgrammatic);
      return 0;
    case WM_CLOSE:
      DestroyWindow(window);
      return 0;
    case WM_DESTROY:
      PostQuitMessage(0);
      return 0;
  }
  return DefWindowProcW(window, message, wParam, lParam);
}

// Applies the dark caption; systems that do not know an attribute refuse it
// and keep their title bar, which is fine.
void enableDarkTitleBar(HWND window) {
  if (!window) return;
  using SetAttributeFn = HRESULT(WINAPI*)(HWND, DWORD, LPCVOID, DWORD);
  static SetAttributeFn setAttribute = [] {
    HMODULE dwm = LoadLibraryW(L"dwmapi.dll");
    return dwm ? reinterpret_cast<SetAttributeFn>(reinterpret_cast<void*>(GetProcAddress(dwm, "DwmSetWindowAttribute")))
               : nullptr;
  }();
  if (!setAttribute) return;
  const INT32 useDarkMode = 1;
  const DWORD captionColor = 0x000C0B0B;  // COLORREF of red 11, green 11, blue 12
  setAttribute(window, 20, &useDarkMode, sizeof useDarkMode);    // DWMWA_USE_IMMERSIVE_DARK_MODE
  setAttribute(window, 35, &captionColor, sizeof captionColor);  // DWMWA_CAPTION_COLOR
}

// Gives the page area 1440 × 900 physical pixels; the frame keeps its
// position, stays resizable and keeps its maximise box.
void setPageSize(HWND window) {
  RECT frame = {0, 0, kPageWidth, kPageHeight};
  AdjustWindowRectEx(&frame, kWindowStyle, FALSE, 0);
  SetWindowPos(window, nullptr, 0, 0, frame.right - frame.left, frame.bottom - frame.top,
               SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
}

HWND createWindow(Host& host) {
  HINSTANCE instance = GetModuleHandleW(nullptr);
  WNDCLASSEXW wc = {};
  wc.cbSize = sizeof wc;
  wc.lpfnWndProc = windowProc;
  wc.hInstance = instance;
  wc.hCursor = LoadCursorW(nullptr, MAKEINTRESOURCEW(32512));  // IDC_ARROW
  wc.hbrBackground = CreateSolidBrush(RGB(11, 11, 12));
  wc.lpszClassName = kWindowClass;
  wc.hIcon = static_cast<HICON>(LoadImageW(instance, MAKEINTRESOURCEW(1), IMAGE_ICON, GetSystemMetrics(SM_CXICON),
                                           GetSystemMetrics(SM_CYICON), LR_DEFAULTCOLOR));
  wc.hIconSm = static_cast<HICON>(LoadImageW(instance, MAKEINTRESOURCEW(1), IMAGE_ICON, GetSystemMetrics(SM_CXSMICON),
                                             GetSystemMetrics(SM_CYSMICON), LR_DEFAULTCOLOR));
  RegisterClassExW(&wc);  // a second run in the same process finds it registered

  // Centred on the primary display, with the page area at its final size.
  RECT frame = {0, 0, kPageWidth, kPageHeight};
  AdjustWindowRectEx(&frame, kWindowStyle, FALSE, 0);
  const int width = frame.right - frame.left;
  const int height = frame.bottom - frame.top;
  const int x = (GetSystemMetrics(SM_CXSCREEN) - width) / 2;
  const int y = (GetSystemMetrics(SM_CYSCREEN) - height) / 2;
  return CreateWindowExW(0, kWindowClass, kTitle, kWindowStyle, x, y, width, height, nullptr, nullptr, instance, &host);
}

// Runs the loop until creation has succeeded or failed, or the window went.
bool awaitCreation(Host& host) {
  MSG msg;
  while (host.state == Creation::Pending) {
    BOOL got = GetMessageW(&msg, nullptr, 0, 0);
    if (got <= 0) {
      if (got == 0) PostQuitMessage(static_cast<int>(msg.wParam));
      return false;
    }
    TranslateMessage(&msg);
    DispatchMessageW(&msg);
  }
  return host.state == Creation::Ready;
}

void release(Host& host) {
  if (host.webView) host.webView->Release();
  if (host.controller) {
    host.controller->Close();
    host.controller->Release();
  }
  if (host.environment) host.environment->Release();
  host = Host{};
}

void applySettings(ICoreWebView2* webView) {
  ICoreWebView2Settings* settings = nullptr;
  if (FAILED(webView->get_Settings(&settings)) || !settings) return;
  // The page is the product, not a browser: no default context menu, no
  // developer tools.
  settings->put_AreDefaultContextMenusEnabled(FALSE);
  settings->put_AreDevToolsEnabled(FALSE);
  settings->Release();
}

}  // namespace

bool runWebView2Window(const std::string& url, const std::string& dataDir) {
  const std::wstring runtimeFolder = installedRuntimeFolder();
  if (runtimeFolder.empty()) return false;
  const std::wstring version = runtimeFolder.substr(runtimeFolder.find_last_of(L"\\/") + 1);
  HMODULE runtime = LoadLibraryExW((runtimeFolder + L"\\" + kRuntimeLibrary).c_str(), nullptr,
                                   LOAD_WITH_ALTERED_SEARCH_PATH);
  if (!runtime) return false;
  auto create = reinterpret_cast<CreateWebViewEnvironmentWithOptionsInternalFn>(
      reinterpret_cast<void*>(GetProcAddress(runtime, kCreateEnvironmentExport)));
  if (!create) return false;

  const HRESULT com = CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
  if (FAILED(com)) return false;

  Host host;
  host.window = createWindow(host);
  if (!host.window) {
    CoUninitialize();
    return false;
  }
  auto* options = new EnvironmentOptions(version);
  auto* controllerDone = new ControllerCompleted(host);
  auto* environmentDone = new EnvironmentCompleted(host, controllerDone);
  const std::wstring userData = widen(dataDir) + L"\\webview2";
  bool ready = SUCCEEDED(create(true, 0, userData.c_str(), options, environmentDone)) && awaitCreation(host);
  if (!ready) {
    HWND window = host.window;
    release(host);
    DestroyWindow(window);
    // Drain what destroying the window posted, so the caller's fallback
    // starts with an empty queue.
    MSG msg;
    while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {}
    environmentDone->Release();
    controllerDone->Release();
    options->Release();
    CoUninitialize();
    return false;
  }

  enableDarkTitleBar(host.window);
  setPageSize(host.window);
  applySettings(host.webView);
  RECT bounds;
  GetClientRect(host.window, &bounds);
  host.controller->put_Bounds(bounds);
  host.controller->put_IsVisible(TRUE);
  host.webView->Navigate(widen(url).c_str());
  ShowWindow(host.window, SW_SHOWNORMAL);
  SetForegroundWindow(host.window);

  MSG msg;
  while (GetMessageW(&msg, nullptr, 0, 0) > 0) {
    TranslateMessage(&msg);
    DispatchMessageW(&msg);
  }
  release(host);
  environmentDone->Release();
  controllerDone->Release();
  options->Release();
  CoUninitialize();
  return true;
}
