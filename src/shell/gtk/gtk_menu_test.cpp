// The app page's right-click menu in the real window under Xvfb, with real X button presses: a
// text field keeps copy and paste, and a click elsewhere, where WebKit would offer Back, Forward
// and Reload (a reload throws away every tab), shows no menu at all.
#include <webkit2/webkit2.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include "shell/gtk/gtk_shell.hpp"
#include "shell/gtk/window_testing.hpp"

// Last: Xlib's macros (None, Bool, Status) would break the headers above.
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>

namespace vorn::shell {
namespace {

struct Menus {
  std::atomic<int> asked{0};  // menus WebKit built, shown or not
  std::atomic<bool> loaded{false};
  std::atomic<int> origin_x{0};
  std::atomic<int> origin_y{0};
  std::mutex mutex;
  std::vector<std::vector<WebKitContextMenuAction>> shown;  // what was left of each to show
};

WebKitWebView* find_view(GtkWidget* widget) {
  if (WEBKIT_IS_WEB_VIEW(widget)) return WEBKIT_WEB_VIEW(widget);
  if (!GTK_IS_CONTAINER(widget)) return nullptr;
  GList* children = gtk_container_get_children(GTK_CONTAINER(widget));
  WebKitWebView* found = nullptr;
  for (GList* c = children; c && !found; c = c->next) found = find_view(GTK_WIDGET(c->data));
  g_list_free(children);
  return found;
}

gboolean count_menu(GSignalInvocationHint*, guint, const GValue*, gpointer data) {
  ++static_cast<Menus*>(data)->asked;
  return TRUE;  // stay hooked
}

// Runs after the window's own handler, only when that one left something to show.
gboolean record_menu(WebKitWebView*, WebKitContextMenu* menu, GdkEvent*, WebKitHitTestResult*, gpointer data) {
  auto* menus = static_cast<Menus*>(data);
  std::vector<WebKitContextMenuAction> actions;
  for (GList* l = webkit_context_menu_get_items(menu); l; l = l->next) {
    actions.push_back(webkit_context_menu_item_get_stock_action(static_cast<WebKitContextMenuItem*>(l->data)));
  }
  std::lock_guard lock(menus->mutex);
  menus->shown.push_back(std::move(actions));
  return TRUE;  // not shown: a popup would take the pointer from the next click
}

// Where the page sits on the screen, once it has loaded.
void note_loaded(WebKitWebView* view, WebKitLoadEvent event, gpointer data) {
  if (event != WEBKIT_LOAD_FINISHED) return;
  auto* menus = static_cast<Menus*>(data);
  int x = 0;
  int y = 0;
  gdk_window_get_origin(gtk_widget_get_window(GTK_WIDGET(view)), &x, &y);
  menus->origin_x = x;
  menus->origin_y = y;
  menus->loaded = true;
}

bool wait_for(const std::function<bool()>& done) {
  for (int i = 0; i < 300; ++i) {
    if (done()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return done();
}

void right_click(Display* dpy, int x, int y) {
  XTestFakeMotionEvent(dpy, -1, x, y, CurrentTime);
  XTestFakeButtonEvent(dpy, 3, True, CurrentTime);
  XTestFakeButtonEvent(dpy, 3, False, CurrentTime);
  XFlush(dpy);
}

TEST(GtkShell, TheAppPageMenuOffersCopyAndPasteOnly) {
  testing::TempHome home;
  auto created = gtk::create(testing::window_options("gtk_menu_test", "menu.html"));
  ASSERT_TRUE(created) << created.error().message();
  Shell& shell = **created;
  Menus menus;

  shell.on_ready([&] {
    GList* windows = gtk_window_list_toplevels();
    WebKitWebView* view = nullptr;
    for (GList* w = windows; w && !view; w = w->next) view = find_view(GTK_WIDGET(w->data));
    g_list_free(windows);
    ASSERT_NE(view, nullptr);
    g_signal_add_emission_hook(g_signal_lookup("context-menu", WEBKIT_TYPE_WEB_VIEW), 0, count_menu, &menus, nullptr);
    g_signal_connect(view, "context-menu", G_CALLBACK(record_menu), &menus);
    g_signal_connect(view, "load-changed", G_CALLBACK(note_loaded), &menus);
  });

  testing::Watchdog watchdog(shell);
  std::thread clicker([&] {
    Display* dpy = XOpenDisplay(nullptr);
    if (!dpy || !wait_for([&] { return menus.loaded.load(); })) {
      ADD_FAILURE() << "no display or the page never loaded";
    } else {
      // Let the page lay out and the window take its place before the pointer goes there.
      std::this_thread::sleep_for(std::chrono::milliseconds(500));
      right_click(dpy, menus.origin_x + 500, menus.origin_y + 400);
      EXPECT_TRUE(wait_for([&] { return menus.asked >= 1; })) << "the right click on the page built no menu";
      right_click(dpy, menus.origin_x + 100, menus.origin_y + 50);
      EXPECT_TRUE(wait_for([&] { return menus.asked >= 2; })) << "the right click in the text field built no menu";
    }
    if (dpy) XCloseDisplay(dpy);
    shell.exit(0);
  });
  int code = shell.run();
  clicker.join();
  watchdog.finish();

  EXPECT_EQ(code, 0);
  std::lock_guard lock(menus.mutex);
  // The page's own menu never reached the screen; the text field's did, with copy and paste only.
  ASSERT_EQ(menus.shown.size(), 1u);
  const auto& field = menus.shown[0];
  EXPECT_NE(std::find(field.begin(), field.end(), WEBKIT_CONTEXT_MENU_ACTION_PASTE), field.end());
  for (auto action : field) {
    EXPECT_TRUE(action == WEBKIT_CONTEXT_MENU_ACTION_COPY || action == WEBKIT_CONTEXT_MENU_ACTION_PASTE)
        << "the menu offers stock action " << action;
  }
}

}  // namespace
}  // namespace vorn::shell
