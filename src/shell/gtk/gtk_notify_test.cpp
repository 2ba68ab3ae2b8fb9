// Desktop notifications as a notification server on the session bus receives them: the program's
// text escaped (servers read the body as markup), and "系统通知声音" off asking for silence.
// Runs on a private bus (dbus-run-session) with this test owning the server's name.
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <gio/gio.h>
#include <gtest/gtest.h>

#include "shell/gtk/gtk_shell.hpp"
#include "shell/gtk/window_testing.hpp"

namespace vorn::shell {
namespace {

struct Received {
  std::string app;
  std::string summary;
  std::string body;
  std::optional<bool> suppress_sound;
  std::optional<std::string> sound_name;
};

struct Server {
  Shell* shell = nullptr;
  std::mutex mutex;
  std::vector<Received> received;
};

constexpr const char* kInterface = R"(
<node>
  <interface name="org.freedesktop.Notifications">
    <method name="Notify">
      <arg type="s" direction="in"/><arg type="u" direction="in"/><arg type="s" direction="in"/>
      <arg type="s" direction="in"/><arg type="s" direction="in"/><arg type="as" direction="in"/>
      <arg type="a{sv}" direction="in"/><arg type="i" direction="in"/>
      <arg type="u" direction="out"/>
    </method>
  </interface>
</node>)";

void on_notify(GDBusConnection*, const char*, const char*, const char*, const char* method, GVariant* params,
               GDBusMethodInvocation* invocation, gpointer data) {
  auto* server = static_cast<Server*>(data);
  if (g_strcmp0(method, "Notify") != 0) {
    g_dbus_method_invocation_return_dbus_error(invocation, "org.freedesktop.DBus.Error.UnknownMethod", method);
    return;
  }
  const char* app = nullptr;
  const char* summary = nullptr;
  const char* body = nullptr;
  GVariant* hints = nullptr;
  g_variant_get(params, "(&su&s&s&s^a&s@a{sv}i)", &app, nullptr, nullptr, &summary, &body, nullptr, &hints, nullptr);
  Received r{app, summary, body, std::nullopt, std::nullopt};
  gboolean suppress = FALSE;
  if (g_variant_lookup(hints, "suppress-sound", "b", &suppress)) r.suppress_sound = suppress != FALSE;
  const char* sound = nullptr;
  if (g_variant_lookup(hints, "sound-name", "&s", &sound)) r.sound_name = sound;
  g_variant_unref(hints);
  g_dbus_method_invocation_return_value(invocation, g_variant_new("(u)", 1u));
  std::lock_guard lock(server->mutex);
  server->received.push_back(std::move(r));
  if (server->received.size() == 2) server->shell->exit(0);
}

TEST(GtkShell, NotificationsReachTheServerEscapedAndSilentWhenAsked) {
  if (!g_getenv("DBUS_SESSION_BUS_ADDRESS")) GTEST_SKIP() << "no session bus (run under dbus-run-session)";
  testing::TempHome home;
  auto created = gtk::create(testing::window_options("gtk_notify_test", "menu.html"));
  ASSERT_TRUE(created) << created.error().message();
  Shell& shell = **created;
  Server server;
  server.shell = &shell;

  GDBusNodeInfo* node = g_dbus_node_info_new_for_xml(kInterface, nullptr);
  ASSERT_NE(node, nullptr);
  static const GDBusInterfaceVTable vtable = {on_notify, nullptr, nullptr, {}};
  GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
  ASSERT_NE(bus, nullptr);
  guint object = g_dbus_connection_register_object(bus, "/org/freedesktop/Notifications", node->interfaces[0], &vtable,
                                                   &server, nullptr, nullptr);
  ASSERT_GT(object, 0u);
  // The notifications go out once the bus says the name is ours, so none reaches nobody.
  guint owner = g_bus_own_name_on_connection(
      bus, "org.freedesktop.Notifications", G_BUS_NAME_OWNER_FLAGS_NONE,
      +[](GDBusConnection*, const char*, gpointer data) {
        Shell* s = static_cast<Shell*>(data);
        s->notify("vorn", "<b>build</b> & \"test\" <a href='x'>done</a>", NotificationSound::Silent);
        s->notify("vorn", "plain", NotificationSound::Default);
      },
      +[](GDBusConnection*, const char*, gpointer data) { static_cast<Shell*>(data)->exit(98); }, &shell, nullptr);

  testing::Watchdog watchdog(shell);
  int code = shell.run();
  watchdog.finish();
  g_bus_unown_name(owner);
  g_dbus_connection_unregister_object(bus, object);
  g_object_unref(bus);
  g_dbus_node_info_unref(node);

  EXPECT_EQ(code, 0) << "98: the name was not ours; 99: the notifications never arrived";
  std::lock_guard lock(server.mutex);
  ASSERT_EQ(server.received.size(), 2u);
  // Sent in this order from one thread, over one connection: they arrive in it.
  const Received& silent = server.received[0];
  EXPECT_EQ(silent.app, "vorn");
  EXPECT_EQ(silent.summary, "vorn");
  EXPECT_EQ(silent.body, "&lt;b&gt;build&lt;/b&gt; &amp; &quot;test&quot; &lt;a href=&apos;x&apos;&gt;done&lt;/a&gt;");
  EXPECT_EQ(silent.suppress_sound, true);
  EXPECT_EQ(silent.sound_name, std::nullopt);
  const Received& loud = server.received[1];
  EXPECT_EQ(loud.body, "plain");
  EXPECT_EQ(loud.suppress_sound, std::nullopt);
  EXPECT_TRUE(loud.sound_name.has_value());
}

}  // namespace
}  // namespace vorn::shell
