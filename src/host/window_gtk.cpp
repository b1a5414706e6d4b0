// The window module (tovel-window.so): a GTK 3 window with a WebKitGTK view
// of the page. It is loaded at run time, so the executable itself never links
// GTK. Everything here runs on the caller's thread, which owns the GTK main
// loop for as long as the window is open.
#include <arpa/inet.h>
#include <gtk/gtk.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>
#include <webkit2/webkit2.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "host/window.h"

namespace {

constexpr const char* kTitle = "TOVEL AI LOCAL · TOVEL//OS";
constexpr int kWidth = 1440;
constexpr int kHeight = 900;

struct WindowState {
  GtkWidget* window = nullptr;
  GtkWidget* view = nullptr;
  bool committed = false;  // the page has been loaded at least once
  bool failed = false;     // the web process died before anything showed
};

// The product icon is part of the embedded page, so the window fetches it
// from the service it is about to show rather than shipping a second copy.
// Plain HTTP/1.0 over loopback with a short timeout: a missing icon must
// never keep the window from opening.
std::string fetchLoopback(const std::string& url, const std::string& path) {
  const std::string prefix = "http://127.0.0.1:";
  if (url.rfind(prefix, 0) != 0) return {};
  int port = std::atoi(url.c_str() + prefix.size());
  if (port <= 0 || port > 65535) return {};
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return {};
  timeval tv{2, 0};
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(static_cast<uint16_t>(port));
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  std::string response;
  if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0) {
    // The page address carries the access key; the service wants it on
    // every request.
    std::string auth;
    if (auto at = url.find("?key="); at != std::string::npos) {
      std::string key = url.substr(at + 5);
      key = key.substr(0, key.find('&'));
      auth = "Authorization: Bearer " + key + "\r\n";
    }
    std::string req = "GET " + path + " HTTP/1.0\r\nHost: 127.0.0.1:" + std::to_string(port) + "\r\n" + auth +
                      "Connection: close\r\n\r\n";
    if (::send(fd, req.data(), req.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(req.size())) {
      char buf[16384];
      ssize_t n;
      while ((n = ::recv(fd, buf, sizeof buf, 0)) > 0 && response.size() < (4u << 20))
        response.append(buf, static_cast<size_t>(n));
    }
  }
  ::close(fd);
  if (response.rfind("HTTP/1.", 0) != 0 || response.compare(8, 5, " 200 ") != 0) return {};
  auto body = response.find("\r\n\r\n");
  return body == std::string::npos ? std::string{} : response.substr(body + 4);
}

void setProductIcon(GtkWindow* window, const std::string& url) {
  std::string png = fetchLoopback(url, "/symbol-k.png");
  GdkPixbuf* full = nullptr;
  if (!png.empty()) {
    GdkPixbufLoader* loader = gdk_pixbuf_loader_new();
    if (gdk_pixbuf_loader_write(loader, reinterpret_cast<const guchar*>(png.data()), png.size(), nullptr) &&
        gdk_pixbuf_loader_close(loader, nullptr)) {
      if (GdkPixbuf* p = gdk_pixbuf_loader_get_pixbuf(loader)) full = GDK_PIXBUF(g_object_ref(p));
    } else {
      gdk_pixbuf_loader_close(loader, nullptr);
    }
    g_object_unref(loader);
  }
  if (!full) {
    // The installed theme icon (packaging/) is the next best thing.
    gtk_window_set_icon_name(window, "tovel");
    return;
  }
  GList* icons = nullptr;
  for (int size : {16, 32, 48, 64, 128, 256})
    icons = g_list_append(icons, gdk_pixbuf_scale_simple(full, size, size, GDK_INTERP_BILINEAR));
  gtk_window_set_icon_list(window, icons);
  g_list_free_full(icons, g_object_unref);
  g_object_unref(full);
}

gboolean suppressContextMenu(WebKitWebView*, WebKitContextMenu*, GdkEvent*, WebKitHitTestResult*, gpointer) {
  return TRUE;
}

void onLoadChanged(WebKitWebView*, WebKitLoadEvent event, gpointer data) {
  if (event == WEBKIT_LOAD_COMMITTED) static_cast<WindowState*>(data)->committed = true;
}

void onWebProcessTerminated(WebKitWebView* view, WebKitWebProcessTerminationReason, gpointer data) {
  auto* st = static_cast<WindowState*>(data);
  if (!st->committed) {
    // WebKit cannot run here at all (sandbox refused, renderer missing):
    // give up so the caller falls back to a browser instead of leaving a
    // blank window.
    st->failed = true;
    gtk_widget_destroy(st->window);
    return;
  }
  // A renderer that crashed after the page showed: bring the page back.
  webkit_web_view_reload(view);
}

// The page keeps the keyboard whenever the window is activated.
gboolean onFocusIn(GtkWidget*, GdkEvent*, gpointer data) {
  auto* st = static_cast<WindowState*>(data);
  if (st->view && !gtk_widget_has_focus(st->view)) gtk_widget_grab_focus(st->view);
  return FALSE;
}

void onDestroy(GtkWidget*, gpointer data) {
  auto* st = static_cast<WindowState*>(data);
  st->window = nullptr;
  st->view = nullptr;
  gtk_main_quit();
}

}  // namespace

extern "C" __attribute__((visibility("default"))) int tovel_window_run(const char* url, const char* dataDir) {
  if (!url || !dataDir) return 2;
  // The window class ("tovel") and the desktop entry's StartupWMClass agree,
  // so the desktop groups the window under the installed launcher.
  g_set_prgname("tovel");
  g_set_application_name("TOVEL AI LOCAL");
  if (!gtk_init_check(nullptr, nullptr)) return 1;

  if (GtkSettings* settings = gtk_settings_get_default())
    g_object_set(settings, "gtk-application-prefer-dark-theme", TRUE, nullptr);

  // Local storage, cookies and caches live under DataDir/webview2 so the
  // page's sessions and preferences survive restarts.
  gchar* base = g_build_filename(dataDir, "webview2", nullptr);
  gchar* cache = g_build_filename(dataDir, "webview2", "cache", nullptr);
  g_mkdir_with_parents(base, 0700);
  WebKitWebsiteDataManager* data = webkit_website_data_manager_new("base-data-directory", base,
                                                                  "base-cache-directory", cache, nullptr);
  g_free(base);
  g_free(cache);
  if (!data) return 1;
  WebKitWebContext* context = webkit_web_context_new_with_website_data_manager(data);
  g_object_unref(data);
  if (!context) return 1;

  GtkWidget* viewWidget = GTK_WIDGET(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context, nullptr));
  g_object_unref(context);
  if (!viewWidget) return 1;
  auto* view = WEBKIT_WEB_VIEW(viewWidget);

  WebKitSettings* ws = webkit_web_view_get_settings(view);
  webkit_settings_set_enable_developer_extras(ws, FALSE);
  webkit_settings_set_enable_write_console_messages_to_stdout(ws, FALSE);
  webkit_settings_set_javascript_can_access_clipboard(ws, TRUE);

  WindowState st;
  st.view = viewWidget;
  st.window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  GtkWindow* window = GTK_WINDOW(st.window);
  gtk_window_set_title(window, kTitle);
  gtk_window_set_default_size(window, kWidth, kHeight);
  gtk_window_set_position(window, GTK_WIN_POS_CENTER);
  setProductIcon(window, url);
  gtk_container_add(GTK_CONTAINER(window), viewWidget);

  g_signal_connect(view, "context-menu", G_CALLBACK(suppressContextMenu), nullptr);
  g_signal_connect(view, "load-changed", G_CALLBACK(onLoadChanged), &st);
  g_signal_connect(view, "web-process-terminated", G_CALLBACK(onWebProcessTerminated), &st);
  g_signal_connect(window, "focus-in-event", G_CALLBACK(onFocusIn), &st);
  g_signal_connect(window, "destroy", G_CALLBACK(onDestroy), &st);

  webkit_web_view_load_uri(view, url);
  gtk_widget_show_all(st.window);
  gtk_widget_grab_focus(viewWidget);
  gtk_main();

  // Let WebKit finish tearing down (its web process, storage flushes) before
  // the caller goes on to stop the service.
  while (gtk_events_pending()) gtk_main_iteration_do(FALSE);
  return st.failed ? 3 : 0;
}
