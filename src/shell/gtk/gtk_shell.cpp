#include "shell/gtk/gtk_shell.hpp"

#include <fcntl.h>
#include <gio/gunixfdlist.h>
#include <glib-unix.h>
#include <gtk/gtk.h>
#include <sys/socket.h>
#include <unistd.h>
#include <webkit2/webkit2.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <condition_variable>
#include <cstdlib>
#include <deque>
#include <filesystem>
#include <map>
#include <mutex>
#include <thread>

#include <spdlog/spdlog.h>

#include "browser/host.hpp"
#include "core/base64.hpp"
#include "shell/frames.hpp"

namespace vorn::shell::gtk {

namespace {

constexpr const char* kScheme = "vorn";
constexpr const char* kAppOrigin = "vorn://localhost/";
constexpr const char* kAppHandler = "vorn";
// The app page keeps takes waiting at this handler; each is answered with a batch of events (see
// `on_take`).
constexpr const char* kTakeHandler = "vornTake";
// With the page extension loaded (see page_extension.cpp), the app page asks at the same handler
// for a stream instead; the message that hands its socket over to the page's process, and the
// answer that says the stream is open.
constexpr const char* kStreamRequest = "stream";
constexpr const char* kStreamMessage = "vorn-event-stream";
constexpr const char* kStreamOpen = "ready";
// The tabs' handler and this program's page scripts live in an isolated world of their own.
constexpr const char* kTabHandler = browser::kTabHandler;
constexpr const char* kScriptWorld = browser::kScriptWorld;
// Scripts only from the app itself, no plugins, no <base>. Styles may be inline (the terminal and
// the editor set element styles), fonts may be data: URLs (the stylesheet embeds some faces).
constexpr const char* kContentSecurityPolicy =
    "default-src 'self'; script-src 'self'; object-src 'none'; base-uri 'none'; "
    "style-src 'self' 'unsafe-inline'; font-src 'self' data:; img-src 'self' data: blob:; "
    "connect-src 'self'; frame-ancestors 'none'; form-action 'none'";

class GtkShell;

// Desktop notifications straight over D-Bus (org.freedesktop.Notifications): GNotification has no
// way to ask for silence. Most servers read the body as markup, so program text is escaped, and
// the sound is asked for or suppressed explicitly. Everything is asynchronous; without a session
// bus (or a server) the notification is dropped quietly.
void send_desktop_notification(const std::string& title, const std::string& body, NotificationSound sound) {
  // Never let GLib start a bus of its own (autolaunch) just for a notification.
  if (!g_getenv("DBUS_SESSION_BUS_ADDRESS")) return;
  char* escaped = g_markup_escape_text(body.c_str(), static_cast<gssize>(body.size()));
  GVariantBuilder hints;
  g_variant_builder_init(&hints, G_VARIANT_TYPE("a{sv}"));
  if (sound == NotificationSound::Silent) {
    g_variant_builder_add(&hints, "{sv}", "suppress-sound", g_variant_new_boolean(TRUE));
  } else {
    g_variant_builder_add(&hints, "{sv}", "sound-name", g_variant_new_string("message-new-instant"));
  }
  GVariant* args = g_variant_ref_sink(g_variant_new("(susssasa{sv}i)", "vorn", 0u, "", title.c_str(), escaped, nullptr,
                                                    &hints, -1));
  g_free(escaped);
  g_bus_get(
      G_BUS_TYPE_SESSION, nullptr,
      +[](GObject*, GAsyncResult* result, gpointer data) {
        GVariant* args = static_cast<GVariant*>(data);
        GDBusConnection* bus = g_bus_get_finish(result, nullptr);
        if (bus) {
          g_dbus_connection_call(bus, "org.freedesktop.Notifications", "/org/freedesktop/Notifications",
                                 "org.freedesktop.Notifications", "Notify", args, G_VARIANT_TYPE("(u)"),
                                 G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, nullptr, nullptr);
          g_object_unref(bus);
        }
        g_variant_unref(args);
      },
      args);
}

// The app page's own menu: copying and pasting. WebKit's navigation items (Reload above all, which
// would throw away every tab) and its developer items have no place in an application window.
gboolean on_main_context_menu(WebKitWebView*, WebKitContextMenu* menu, GdkEvent*, WebKitHitTestResult*, gpointer) {
  GList* items = g_list_copy(webkit_context_menu_get_items(menu));
  for (GList* l = items; l; l = l->next) {
    auto* item = static_cast<WebKitContextMenuItem*>(l->data);
    auto action = webkit_context_menu_item_get_stock_action(item);
    if (action != WEBKIT_CONTEXT_MENU_ACTION_COPY && action != WEBKIT_CONTEXT_MENU_ACTION_PASTE) {
      webkit_context_menu_remove(menu, item);
    }
  }
  g_list_free(items);
  // Nothing left: no menu at all rather than an empty one.
  return webkit_context_menu_get_n_items(menu) == 0 ? TRUE : FALSE;
}

bool has_render_node() {
  std::error_code ec;
  for (const auto& entry : std::filesystem::directory_iterator("/dev/dri", ec)) {
    if (entry.path().filename().string().starts_with("renderD")) return true;
  }
  return false;
}

// Turns on one of the engine's named features, when this engine has it.
void enable_feature(WebKitSettings* settings, std::string_view name) {
  WebKitFeatureList* all = webkit_settings_get_all_features();
  for (gsize i = 0; i < webkit_feature_list_get_length(all); i++) {
    WebKitFeature* feature = webkit_feature_list_get(all, i);
    if (name == webkit_feature_get_identifier(feature)) webkit_settings_set_feature_enabled(settings, feature, TRUE);
  }
  webkit_feature_list_unref(all);
}

// Answers one page call. Any thread may answer; the reply itself is handed over on the main
// thread. A call dropped without an answer is answered with an error, so no page promise hangs.
// A page that sent its call as JSON text gets the answer as JSON text, which it parses itself:
// that keeps the members in their declared order and costs one string copy however large the
// answer is. A page that sent an object gets an object.
class ScriptReply final : public ipc::Responder {
 public:
  ScriptReply(GtkShell* shell, WebKitScriptMessageReply* reply, JSCContext* context, bool as_text)
      : shell_(shell),
        reply_(webkit_script_message_reply_ref(reply)),
        context_(JSC_CONTEXT(g_object_ref(context))),
        as_text_(as_text) {}
  ~ScriptReply() override {
    if (!answered_.exchange(true)) send("{\"err\":\"the command ended without an answer\"}");
  }
  void resolve(json::Record value) override { answer("ok", std::move(value)); }
  void reject(json::Record value) override { answer("err", std::move(value)); }

 private:
  void answer(const char* kind, json::Record value) {
    if (answered_.exchange(true)) return;
    json::Record envelope = json::Record::object();
    envelope[kind] = std::move(value);
    send(json::dump(envelope));
  }
  // Hands the reply over and releases it, on the main thread.
  void send(std::string text);

  GtkShell* shell_;
  WebKitScriptMessageReply* reply_;
  JSCContext* context_;
  bool as_text_;
  std::atomic<bool> answered_{false};
};

struct Child {
  WebKitWebView* view = nullptr;
  Bounds bounds;
};

class GtkShell final : public Shell {
 public:
  explicit GtkShell(Options options) : options_(std::move(options)) {
    const char* inspector = std::getenv("WEBKIT_INSPECTOR_SERVER");
    automation_ = options_.automation && inspector && *inspector;
    app_ = gtk_application_new(options_.app_id.c_str(), G_APPLICATION_NON_UNIQUE);
    g_signal_connect(app_, "activate", G_CALLBACK(+[](GtkApplication*, gpointer self) {
                       static_cast<GtkShell*>(self)->activate();
                     }),
                     this);
    delivery_ = std::thread([this] { deliver_loop(); });
  }

  ~GtkShell() override {
    close_events();
    {
      std::lock_guard lock(calls_mutex_);
      stopping_ = true;
      calls_cv_.notify_all();
    }
    if (delivery_.joinable()) delivery_.join();
    g_object_unref(app_);
  }

  void on_page_call(std::function<void(PageCall)> h) override { page_call_ = std::move(h); }
  void on_close_requested(std::function<CloseDecision(std::string_view)> h) override { close_requested_ = std::move(h); }
  void on_ready(std::function<void()> h) override { ready_ = std::move(h); }
  void on_exit(std::function<void()> h) override { exit_ = std::move(h); }
  void on_page_reloaded(std::function<void()> h) override { page_reloaded_ = std::move(h); }
  void on_child_url_changed(std::function<void(const std::string&, const std::string&)> h) override {
    url_changed_ = std::move(h);
  }
  void on_child_load(std::function<void(const std::string&, ChildLoad, const std::string&)> h) override {
    child_load_ = std::move(h);
  }

  int run() override {
    // GLib sees the program name only, so it never answers an option of ours (or refuses one).
    char* argv[] = {options_.program_name.data(), nullptr};
    int status = g_application_run(G_APPLICATION(app_), 1, argv);
    main_view_ = nullptr;
    close_events();
    release_takes();
    close_stream();
    if (exit_) exit_();
    int requested = exit_code_.load();
    return requested >= 0 ? requested : status;
  }

  void dispatch(std::function<void()> fn) override {
    g_idle_add_full(
        G_PRIORITY_DEFAULT,
        +[](gpointer data) -> gboolean {
          (*static_cast<std::function<void()>*>(data))();
          return G_SOURCE_REMOVE;
        },
        new std::function<void()>(std::move(fn)),
        +[](gpointer data) { delete static_cast<std::function<void()>*>(data); });
  }

  // Events wait here until the page takes them (or, before it takes, until it has run the previous
  // script), so every event queued meanwhile goes in a single batch and nothing piles up inside
  // WebKit.
  void emit(std::string_view event, json::Record payload) override { queue(QueuedEvent(event, std::move(payload))); }

  void emit_bytes(std::string_view event, json::Record payload, std::string bytes) override {
    if (!payload.is_object()) return Shell::emit_bytes(event, std::move(payload), std::move(bytes));
    queue(QueuedEvent(event, std::move(payload), std::move(bytes)));
  }

  void exit(int code) override {
    int none = -1;
    exit_code_.compare_exchange_strong(none, code);
    dispatch([this] { g_application_quit(G_APPLICATION(app_)); });
  }

  void notify(std::string title, std::string body, NotificationSound sound) override {
    dispatch([title = std::move(title), body = std::move(body), sound] { send_desktop_notification(title, body, sound); });
  }

  Result<void> create_child(const std::string& label, const std::string& url, Bounds bounds,
                            const std::string& init_script) override {
    if (!overlay_) return fail("the main window does not exist");
    if (children_.contains(label)) return fail("webview `" + label + "` already exists");
    WebKitUserContentManager* ucm = webkit_user_content_manager_new();
    if (!init_script.empty()) {
      WebKitUserScript* script = webkit_user_script_new_for_world(
          init_script.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME, WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START,
          kScriptWorld, nullptr, nullptr);
      webkit_user_content_manager_add_script(ucm, script);
      webkit_user_script_unref(script);
    }
    // Test mode only: an end-to-end test puts a listener of its own into the tabs' isolated world,
    // to show that nothing meant for the app page ever arrives there.
    const char* probe = automation_ ? std::getenv("VORN_E2E_TAB_WORLD_SCRIPT") : nullptr;
    if (probe && *probe) {
      WebKitUserScript* script = webkit_user_script_new_for_world(
          probe, WEBKIT_USER_CONTENT_INJECT_TOP_FRAME, WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, kScriptWorld,
          nullptr, nullptr);
      webkit_user_content_manager_add_script(ucm, script);
      webkit_user_script_unref(script);
    }
    // The sending tab is known from which content manager got the message: each tab has its own.
    auto* tag = new std::pair<GtkShell*, std::string>(this, label);
    std::string signal = std::string("script-message-with-reply-received::") + kTabHandler;
    g_signal_connect_data(ucm, signal.c_str(), G_CALLBACK(on_tab_message), tag,
                          +[](gpointer data, GClosure*) { delete static_cast<std::pair<GtkShell*, std::string>*>(data); },
                          GConnectFlags(0));
    webkit_user_content_manager_register_script_message_handler_with_reply(ucm, kTabHandler, kScriptWorld);
    auto* view = WEBKIT_WEB_VIEW(
        g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context_, "user-content-manager", ucm, nullptr));
    g_object_unref(ucm);
    g_object_set_data_full(G_OBJECT(view), "vorn-label", g_strdup(label.c_str()), g_free);
    g_signal_connect(view, "notify::uri", G_CALLBACK(on_child_uri), this);
    g_signal_connect(view, "decide-policy", G_CALLBACK(on_child_policy), this);
    g_signal_connect(view, "load-changed", G_CALLBACK(on_child_load_changed), this);
    g_signal_connect(view, "load-failed", G_CALLBACK(on_child_load_failed), this);
    g_signal_connect(view, "web-process-terminated", G_CALLBACK(on_child_terminated), this);
    children_[label] = Child{view, bounds};
    gtk_overlay_add_overlay(GTK_OVERLAY(overlay_), GTK_WIDGET(view));
    gtk_widget_show(GTK_WIDGET(view));
    webkit_web_view_load_uri(view, url.c_str());
    return {};
  }

  Result<void> close_child(const std::string& label) override {
    auto it = children_.find(label);
    if (it == children_.end()) return fail("webview `" + label + "` not found");
    gtk_widget_destroy(GTK_WIDGET(it->second.view));
    children_.erase(it);
    return {};
  }

  Result<void> navigate_child(const std::string& label, const std::string& url) override {
    auto it = children_.find(label);
    if (it == children_.end()) return fail("webview `" + label + "` not found");
    webkit_web_view_load_uri(it->second.view, url.c_str());
    return {};
  }

  Result<void> set_child_bounds(const std::string& label, Bounds bounds) override {
    auto it = children_.find(label);
    if (it == children_.end()) return fail("webview `" + label + "` not found");
    it->second.bounds = bounds;
    gtk_widget_queue_resize(overlay_);
    return {};
  }

  Result<void> set_child_visible(const std::string& label, bool visible) override {
    auto it = children_.find(label);
    if (it == children_.end()) return fail("webview `" + label + "` not found");
    gtk_widget_set_visible(GTK_WIDGET(it->second.view), visible);
    return {};
  }

  Result<void> eval_child(const std::string& label, const std::string& script, bool isolated_world,
                          std::function<void(Result<std::string>)> done) override {
    auto it = children_.find(label);
    if (it == children_.end()) return fail("webview `" + label + "` not found");
    webkit_web_view_evaluate_javascript(
        it->second.view, script.c_str(), static_cast<gssize>(script.size()), isolated_world ? kScriptWorld : nullptr,
        nullptr, nullptr,
        +[](GObject* source, GAsyncResult* result, gpointer data) {
          std::unique_ptr<std::function<void(Result<std::string>)>> done(
              static_cast<std::function<void(Result<std::string>)>*>(data));
          GError* error = nullptr;
          JSCValue* value = webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(source), result, &error);
          if (!*done) {
          } else if (!value) {
            (*done)(fail(error ? error->message : "evaluation failed"));
          } else {
            char* text = jsc_value_is_undefined(value) ? nullptr : jsc_value_to_json(value, 0);
            (*done)(std::string(text ? text : "null"));
            g_free(text);
          }
          if (error) g_error_free(error);
          if (value) g_object_unref(value);
        },
        new std::function<void(Result<std::string>)>(std::move(done)));
    return {};
  }

  void eval_main(const std::string& script) override {
    if (!main_view_) return;
    webkit_web_view_evaluate_javascript(main_view_, script.c_str(), static_cast<gssize>(script.size()), nullptr,
                                        nullptr, nullptr, nullptr, nullptr);
  }

 private:
  // Any thread; see emit().
  void queue(QueuedEvent queued) {
    bool schedule = false;
    {
      std::unique_lock lock(events_mutex_);
      // Terminal output is held back by its flow control long before this; the bound is for any
      // other sender that could outrun the page. The main thread never waits: it makes the room.
      if (!g_main_context_is_owner(g_main_context_default())) {
        events_room_.wait(lock, [&] { return pending_size_ < kMaxPendingEventBytes || events_closed_; });
      }
      pending_size_ += queued.size();
      pending_events_.push_back(std::move(queued));
      if (!drain_scheduled_) {
        drain_scheduled_ = true;
        schedule = true;
      }
    }
    if (schedule) dispatch([this] { drain_events(); });
  }

  friend class ScriptReply;

  // A page's message as it left the main thread: its text, not yet read.
  struct Incoming {
    Origin origin = Origin::AppPage;
    std::string webview;
    std::string text;
    std::shared_ptr<ScriptReply> responder;
  };

  void activate() {
    if (window_) {
      gtk_window_present(GTK_WINDOW(window_));
      return;
    }
    context_ = webkit_web_context_get_default();
    webkit_web_context_set_web_extensions_directory(context_, page_extensions_dir().c_str());
    webkit_web_context_register_uri_scheme(context_, kScheme, on_scheme_request, this, nullptr);
    WebKitSecurityManager* security = webkit_web_context_get_security_manager(context_);
    webkit_security_manager_register_uri_scheme_as_secure(security, kScheme);
    webkit_security_manager_register_uri_scheme_as_cors_enabled(security, kScheme);
    g_signal_connect(context_, "download-started", G_CALLBACK(on_download_started), this);
    if (automation_) {
      webkit_web_context_set_automation_allowed(context_, TRUE);
      g_signal_connect(context_, "automation-started", G_CALLBACK(on_automation_started), this);
    }

    WebKitUserContentManager* ucm = webkit_user_content_manager_new();
    g_signal_connect(ucm, "script-message-with-reply-received::vorn", G_CALLBACK(on_app_message), this);
    webkit_user_content_manager_register_script_message_handler_with_reply(ucm, kAppHandler, nullptr);
    g_signal_connect(ucm, (std::string("script-message-with-reply-received::") + kTakeHandler).c_str(),
                     G_CALLBACK(on_take), this);
    webkit_user_content_manager_register_script_message_handler_with_reply(ucm, kTakeHandler, nullptr);
    main_view_ = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context_, "user-content-manager",
                                              ucm, "is-controlled-by-automation", automation_ ? TRUE : FALSE, nullptr));
    g_object_unref(ucm);
    // Without a render node the page's compositor draws on the CPU. Redrawing the whole window for
    // each change (a typed key's cell, a blinking cursor) was most of the time from a key to its
    // echo on screen; the engine can redraw only the damaged part instead.
    const bool software_gl = !has_render_node();
    if (software_gl) enable_feature(webkit_web_view_get_settings(main_view_), "UseDamagingInformationForCompositing");
    const auto& w = options_.window;
    GdkRGBA background{w.background.r / 255.0, w.background.g / 255.0, w.background.b / 255.0,
                       w.background.a / 255.0};
    webkit_web_view_set_background_color(main_view_, &background);
    g_signal_connect(main_view_, "decide-policy", G_CALLBACK(on_main_policy), this);
    g_signal_connect(main_view_, "context-menu", G_CALLBACK(on_main_context_menu), nullptr);
    g_signal_connect(main_view_, "load-changed", G_CALLBACK(+[](WebKitWebView*, WebKitLoadEvent event, gpointer self) {
                       if (event == WEBKIT_LOAD_COMMITTED) static_cast<GtkShell*>(self)->page_committed();
                     }),
                     this);
    if (automation_) {
      // The driver closes its browsing context at the end of a session; in test mode that ends
      // the application, as closing the only window would.
      g_signal_connect(main_view_, "close", G_CALLBACK(+[](WebKitWebView*, gpointer self) {
                         static_cast<GtkShell*>(self)->exit(0);
                       }),
                       this);
    }

    if (w.dark) g_object_set(gtk_settings_get_default(), "gtk-application-prefer-dark-theme", TRUE, nullptr);
    window_ = gtk_application_window_new(app_);
    gtk_window_set_title(GTK_WINDOW(window_), w.title.c_str());
    gtk_window_set_default_size(GTK_WINDOW(window_), w.width, w.height);
    GdkGeometry hints{};
    hints.min_width = w.min_width;
    hints.min_height = w.min_height;
    gtk_window_set_geometry_hints(GTK_WINDOW(window_), nullptr, &hints, GDK_HINT_MIN_SIZE);
    g_signal_connect(window_, "delete-event", G_CALLBACK(on_delete), this);

    overlay_ = gtk_overlay_new();
    gtk_container_add(GTK_CONTAINER(overlay_), GTK_WIDGET(main_view_));
    g_signal_connect(overlay_, "get-child-position", G_CALLBACK(on_child_position), this);
    gtk_container_add(GTK_CONTAINER(window_), overlay_);

    std::string uri = std::string(kAppOrigin) + w.page;
    // Without a render node WebGL runs on the CPU (llvmpipe), where the terminal draws faster and
    // cheaper without it; the page cannot tell, because WebKit masks the renderer's name.
    if (software_gl) uri += "?gl=software";
    webkit_web_view_load_uri(main_view_, uri.c_str());
    if (w.maximized) gtk_window_maximize(GTK_WINDOW(window_));
    gtk_widget_show_all(window_);
    // The window's first keys go to the page (and there to the terminal), not to nowhere.
    gtk_widget_grab_focus(GTK_WIDGET(main_view_));
    gtk_window_present(GTK_WINDOW(window_));
    if (ready_) ready_();
  }

  // Any thread. Takes over `reply` and `context`. Answers wait here and are handed over together
  // in one turn of the main loop: many answers arriving at once (a page that posts thousands of
  // calls) cost one wake-up of the main thread, not one each.
  void queue_reply(WebKitScriptMessageReply* reply, JSCContext* context, bool as_text, std::string text) {
    bool schedule = false;
    {
      std::lock_guard lock(replies_mutex_);
      replies_.push_back(PendingReply{reply, context, as_text, std::move(text)});
      schedule = !replies_scheduled_;
      replies_scheduled_ = true;
    }
    if (schedule) dispatch([this] { drain_replies(); });
  }

  // Main thread.
  void drain_replies() {
    std::vector<PendingReply> ready;
    {
      std::lock_guard lock(replies_mutex_);
      ready.swap(replies_);
      replies_scheduled_ = false;
    }
    for (auto& r : ready) {
      // The text is valid UTF-8 without a NUL (the writer escapes control characters and replaces
      // bad bytes), so it crosses as it is.
      JSCValue* value = r.as_text ? string_value(r.context, std::move(r.text))
                                  : jsc_value_new_from_json(r.context, r.text.c_str());
      answer(r.reply, r.context, value);
    }
  }

  // Main thread. Answers `reply` with `value` and lets go of all three.
  static void answer(WebKitScriptMessageReply* reply, JSCContext* context, JSCValue* value) {
    webkit_script_message_reply_return_value(reply, value);
    g_object_unref(value);
    webkit_script_message_reply_unref(reply);
    g_object_unref(context);
  }

  // A string of `utf8` in `context`. Handed over as bytes it is neither measured nor copied again
  // on the way into the engine's string.
  static JSCValue* string_value(JSCContext* context, std::string utf8) {
    auto* held = new std::string(std::move(utf8));
    GBytes* bytes = g_bytes_new_with_free_func(held->data(), held->size(),
                                               +[](gpointer p) { delete static_cast<std::string*>(p); }, held);
    JSCValue* value = jsc_value_new_string_from_bytes(context, bytes);
    g_bytes_unref(bytes);
    return value;
  }

  // Main thread. Sends everything queued as one batch: as the answer to a take the page has
  // waiting, or, before the page takes (while it loads), as a script; the next script waits until
  // the page has run this one.
  void drain_events() {
    std::vector<QueuedEvent> batch;
    uint64_t generation = 0;
    // A stream still writing its last batch takes the next one when that is out.
    if (stream_fd_ >= 0 && !stream_backlog_.empty()) return;
    const bool by_take = !takes_.empty() || stream_fd_ >= 0;
    {
      std::lock_guard lock(events_mutex_);
      drain_scheduled_ = false;
      if (pending_events_.empty()) return;
      // A script still being run goes first; a page that takes gets nothing more as scripts.
      if (eval_in_flight_ || (!by_take && page_takes_)) return;
      batch.swap(pending_events_);
      pending_size_ = 0;
      // Only the app page gets events; browser-tab pages never do. Without it they are dropped.
      if (main_view_ && !by_take) {
        eval_in_flight_ = true;
        generation = page_generation_;
      }
    }
    events_room_.notify_all();
    if (!main_view_) return;
    if (stream_fd_ >= 0) return send_on_stream(events_frames(batch));
    if (by_take) {
      PendingTake take = takes_.front();
      takes_.erase(takes_.begin());
      return answer_take(take, base64::encode(events_frames(batch)));
    }
    std::string script = events_script(batch);
    script += "void 0;";
    evaluate_events(script, [this, generation](bool) { events_evaluated(generation); });
  }

  // Main thread: evaluates `script` in the app page; `done` learns whether it gave `true`.
  void evaluate_events(std::string_view script, std::function<void(bool)> done) {
    webkit_web_view_evaluate_javascript(
        main_view_, script.data(), static_cast<gssize>(script.size()), nullptr, nullptr, nullptr,
        +[](GObject* source, GAsyncResult* result, gpointer data) {
          std::unique_ptr<std::function<void(bool)>> done(static_cast<std::function<void(bool)>*>(data));
          GError* error = nullptr;
          JSCValue* value = webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(source), result, &error);
          const bool yes = value && jsc_value_is_boolean(value) && jsc_value_to_boolean(value);
          if (value) g_object_unref(value);
          if (error) g_error_free(error);
          (*done)(yes);
        },
        new std::function<void(bool)>(std::move(done)));
  }

  // Main thread: whether the main view shows the app's own page (and not something it navigated to).
  bool shows_app_page() const {
    const char* uri = main_view_ ? webkit_web_view_get_uri(main_view_) : nullptr;
    return uri && g_str_has_prefix(uri, kAppOrigin);
  }

  // A take the page has waiting for a batch.
  struct PendingTake {
    WebKitScriptMessageReply* reply;
    JSCContext* context;
  };

  // Main thread. "take": the app page asks for the next batch of events. The answer waits until
  // there is one; it is the batch's frames in Base64 (see events_frames). The page keeps
  // kTakesAhead takes waiting, so the next batch is on its way while it hands one out, and asks
  // again only once it has delivered an answer: that bounds what it holds and keeps the order.
  // A take from any other page, or one more than that, is answered at once with an empty string.
  // Batches go this way rather than as scripts because the engine interns every string literal of
  // a script and compiles it (a quarter of the page's thread in a flood), and rather than fetched
  // from this scheme because a response arrives in 8 KiB pieces, each a task on both main threads;
  // one string of Base64 the engine decodes in a single native step.
  // "stream" instead (a page that has the page extension): the batches go on a socket from then
  // on, and no take is kept (see open_stream).
  static gboolean on_take(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply, gpointer data) {
    auto* self = static_cast<GtkShell*>(data);
    PendingTake take{webkit_script_message_reply_ref(reply), JSC_CONTEXT(g_object_ref(jsc_value_get_context(value)))};
    if (self->shows_app_page() && is_text(value, kStreamRequest)) {
      answer_take(take, self->open_stream() ? kStreamOpen : "");
      self->drain_events();
      return TRUE;
    }
    // A page with a stream has its one lane of events there.
    if (!self->shows_app_page() || !is_text(value, "take") || self->stream_fd_ >= 0 ||
        self->takes_.size() >= kTakesAhead) {
      answer_take(take, std::string());
      return TRUE;
    }
    self->takes_.push_back(take);
    {
      std::lock_guard lock(self->events_mutex_);
      self->page_takes_ = true;
    }
    self->drain_events();
    return TRUE;
  }

  // Main thread. Answers and lets go of `take`.
  static void answer_take(PendingTake take, std::string text) {
    answer(take.reply, take.context, string_value(take.context, std::move(text)));
  }

  // Main thread. Takes of a page that is gone (or of a window that closes) are answered empty.
  void release_takes() {
    for (auto& take : std::exchange(takes_, {})) answer_take(take, std::string());
  }

  static bool is_text(JSCValue* value, std::string_view text) {
    if (!jsc_value_is_string(value)) return false;
    return take_string(jsc_value_to_string(value)) == text;
  }

  // Main thread. The page extension's folder: as configured, else beside the executable.
  std::string page_extensions_dir() const {
    if (!options_.page_extensions.empty()) return options_.page_extensions;
    std::error_code ec;
    auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
    return ec ? std::string() : (exe.parent_path() / "web-extensions").string();
  }

  // Main thread. Hands one end of a new socket pair to the app page's process, where the page
  // extension reads batches from it; from now on every batch goes there. False when the pair
  // cannot be made (the page then keeps taking).
  bool open_stream() {
    if (stream_fd_ >= 0) return true;
    int pair[2];
    if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) != 0) return false;
    fcntl(pair[0], F_SETFL, fcntl(pair[0], F_GETFL) | O_NONBLOCK);
    GUnixFDList* fds = g_unix_fd_list_new_from_array(&pair[1], 1);  // takes the page's end
    webkit_web_view_send_message_to_page(
        main_view_, webkit_user_message_new_with_fd_list(kStreamMessage, nullptr, fds), nullptr, nullptr, nullptr);
    g_object_unref(fds);
    stream_fd_ = pair[0];
    {
      std::lock_guard lock(events_mutex_);
      page_takes_ = true;
    }
    return true;
  }

  // Main thread. One batch on the stream: its length, then its frames. What the socket does not
  // take now waits for it to drain; meanwhile new events stay queued (see drain_events).
  void send_on_stream(std::string frames) {
    stream_backlog_.clear();
    stream_backlog_.reserve(4 + frames.size());
    frames::put_u32(stream_backlog_, static_cast<uint32_t>(frames.size()));
    stream_backlog_ += frames;
    write_stream();
  }

  void write_stream() {
    size_t sent = 0;
    while (sent < stream_backlog_.size()) {
      // MSG_NOSIGNAL: a page process that went away must not take the window with it.
      const ssize_t n = send(stream_fd_, stream_backlog_.data() + sent, stream_backlog_.size() - sent, MSG_NOSIGNAL);
      if (n > 0) {
        sent += static_cast<size_t>(n);
      } else if (n < 0 && errno == EINTR) {
        continue;
      } else if (n < 0 && errno == EAGAIN) {
        break;
      } else {
        // The page's end is gone with its process; the next page load asks again.
        return close_stream();
      }
    }
    stream_backlog_.erase(0, sent);
    if (stream_backlog_.empty() || stream_watch_) return;
    stream_watch_ = g_unix_fd_add(stream_fd_, G_IO_OUT, +[](gint, GIOCondition, gpointer data) -> gboolean {
      auto* self = static_cast<GtkShell*>(data);
      self->stream_watch_ = 0;
      self->write_stream();
      if (self->stream_backlog_.empty()) self->drain_events();
      return G_SOURCE_REMOVE;
    }, this);
  }

  // Main thread. The page's process sees the end of its stream and lets it go.
  void close_stream() {
    if (stream_watch_) g_source_remove(stream_watch_);
    stream_watch_ = 0;
    if (stream_fd_ >= 0) close(stream_fd_);
    stream_fd_ = -1;
    stream_backlog_.clear();
  }

  // Main thread: the page has run an evaluation of events (or its page went away with it).
  void events_evaluated(uint64_t generation) {
    {
      std::lock_guard lock(events_mutex_);
      if (generation != page_generation_) return;  // a page load already reset the gate
      eval_in_flight_ = false;
    }
    drain_events();
  }

  // Main thread: a new document in the app page. An evaluation sent to the old one may never
  // complete, so the gate opens again.
  void page_committed() {
    {
      std::lock_guard lock(events_mutex_);
      ++page_generation_;
      eval_in_flight_ = false;
      page_takes_ = false;
    }
    release_takes();
    close_stream();
    drain_events();
    if (loads_++ > 0 && page_reloaded_) page_reloaded_();
  }

  void close_events() {
    {
      std::lock_guard lock(events_mutex_);
      events_closed_ = true;
    }
    events_room_.notify_all();
  }

  void deliver_loop() {
    for (;;) {
      Incoming in;
      {
        std::unique_lock lock(calls_mutex_);
        calls_cv_.wait(lock, [&] { return stopping_ || !calls_.empty(); });
        if (calls_.empty()) return;
        in = std::move(calls_.front());
        calls_.pop_front();
      }
      deliver(std::move(in));
    }
  }

  // Reads the message on the delivery thread, so a large one never holds the window up.
  void deliver(Incoming in) {
    auto message = json::parse_page_message(json::repair_page_text(in.text));
    std::string().swap(in.text);
    if (!message) {
      in.responder->reject(json::Record("malformed message: " + message.error().message()));
      return;
    }
    PageCall call;
    call.origin = in.origin;
    call.invocation.command = std::move(message->command);
    call.invocation.args = std::move(message->args);
    call.invocation.responder = std::move(in.responder);
    call.invocation.webview = std::move(in.webview);
    if (page_call_) {
      page_call_(std::move(call));
    } else {
      call.invocation.responder->reject(json::Record("the application is not ready"));
    }
  }

  // Main thread. Pages post either the JSON text of {cmd, args} (the app's own bridge does) or
  // the object itself. A browser-tab page is held to its two callbacks before anything of its
  // message is read; everything else is read on the delivery thread.
  void receive(JSCValue* value, WebKitScriptMessageReply* reply, Origin origin, const std::string& webview) {
    const bool as_text = jsc_value_is_string(value);
    auto responder = std::make_shared<ScriptReply>(this, reply, jsc_value_get_context(value), as_text);
    std::string text;
    if (as_text) text = take_string(jsc_value_to_string(value));
    if (origin == Origin::BrowserTab && options_.browser_tab_may_call) {
      std::optional<std::string> cmd;
      if (as_text) {
        cmd = json::peek_string_member(text, "cmd");
      } else if (jsc_value_is_object(value)) {
        JSCValue* name = jsc_value_object_get_property(value, "cmd");
        if (jsc_value_is_string(name)) cmd = take_string(jsc_value_to_string(name));
        g_object_unref(name);
      }
      if (!cmd || !options_.browser_tab_may_call(*cmd)) {
        responder->reject(json::Record(fmt("Command {} not allowed from this page", cmd.value_or(""))));
        return;
      }
    }
    if (!as_text) {
      // JSON.stringify of the page's object; a value it cannot write (too deep, cyclic) gives none.
      JSCContext* context = jsc_value_get_context(value);
      char* json = jsc_value_to_json(value, 0);
      if (jsc_context_get_exception(context)) jsc_context_clear_exception(context);
      if (!json) {
        responder->reject(json::Record("malformed message: the value cannot be written as JSON"));
        return;
      }
      text = take_string(json);
    }
    std::lock_guard lock(calls_mutex_);
    calls_.push_back(Incoming{origin, webview, std::move(text), std::move(responder)});
    calls_cv_.notify_all();
  }

  static std::string take_string(char* raw) {
    std::string out = raw ? raw : "";
    g_free(raw);
    return out;
  }

  static gboolean on_app_message(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply,
                                 gpointer data) {
    auto* self = static_cast<GtkShell*>(data);
    // The full command set belongs to the app's own page only; should the main view ever show
    // anything else, its calls are refused.
    if (!self->shows_app_page()) {
      auto responder = std::make_shared<ScriptReply>(self, reply, jsc_value_get_context(value), jsc_value_is_string(value));
      responder->reject(json::Record("calls are accepted from the application's own page only"));
      return TRUE;
    }
    self->receive(value, reply, Origin::AppPage, "main");
    return TRUE;
  }

  static gboolean on_tab_message(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply,
                                 gpointer data) {
    auto* tag = static_cast<std::pair<GtkShell*, std::string>*>(data);
    tag->first->receive(value, reply, Origin::BrowserTab, tag->second);
    return TRUE;
  }

  static void on_scheme_request(WebKitURISchemeRequest* request, gpointer data) {
    auto* self = static_cast<GtkShell*>(data);
    // The app's assets answer the app page only, never a browser tab.
    if (webkit_uri_scheme_request_get_web_view(request) != self->main_view_) {
      GError* error = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_PERMISSION_DENIED, "not available to this page");
      webkit_uri_scheme_request_finish_error(request, error);
      g_error_free(error);
      return;
    }
    const char* path = webkit_uri_scheme_request_get_path(request);
    auto found = serve_asset(self->options_.assets, path ? path : "/");
    if (!found) {
      GError* error = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "the front-end is not part of this build");
      webkit_uri_scheme_request_finish_error(request, error);
      g_error_free(error);
      return;
    }
    respond(request, std::move(found->body), found->content_type.c_str());
  }

  // Main thread: answers `request` with an asset's `body` (200, no copy of it), under the app's
  // content security policy.
  static void respond(WebKitURISchemeRequest* request, std::string body, const char* content_type) {
    const gsize size = body.size();
    auto* owned = new std::string(std::move(body));
    GBytes* bytes = g_bytes_new_with_free_func(owned->data(), size, +[](gpointer p) { delete static_cast<std::string*>(p); }, owned);
    GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
    WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(stream, static_cast<gint64>(size));
    webkit_uri_scheme_response_set_content_type(response, content_type);
    SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
    soup_message_headers_append(headers, "Content-Security-Policy", kContentSecurityPolicy);
    soup_message_headers_append(headers, "Content-Type", content_type);
    webkit_uri_scheme_response_set_http_headers(response, headers);
    webkit_uri_scheme_response_set_status(response, 200, nullptr);
    webkit_uri_scheme_request_finish_with_response(request, response);
    g_object_unref(response);
    g_object_unref(stream);
    g_bytes_unref(bytes);
  }

  // The app page never navigates away: links go through shell_open or the browser panel.
  static gboolean on_main_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                                 gpointer) {
    if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION) return FALSE;
    WebKitNavigationAction* action =
        webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
    const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
    if (uri && g_str_has_prefix(uri, kAppOrigin)) return FALSE;
    spdlog::warn("blocked navigation of the app page to {}", uri ? uri : "");
    webkit_policy_decision_ignore(decision);
    return TRUE;
  }

  static gboolean on_delete(GtkWidget*, GdkEvent*, gpointer data) {
    auto* self = static_cast<GtkShell*>(data);
    if (!self->close_requested_) return FALSE;
    return self->close_requested_(self->options_.window.label) == CloseDecision::Cancel ? TRUE : FALSE;
  }

  static gboolean on_child_position(GtkOverlay*, GtkWidget* widget, GdkRectangle* allocation, gpointer data) {
    auto* self = static_cast<GtkShell*>(data);
    for (const auto& [label, child] : self->children_) {
      if (GTK_WIDGET(child.view) != widget) continue;
      allocation->x = to_pixels(child.bounds.x, -100000);
      allocation->y = to_pixels(child.bounds.y, -100000);
      allocation->width = std::max(1, to_pixels(child.bounds.w, 0));
      allocation->height = std::max(1, to_pixels(child.bounds.h, 0));
      return TRUE;
    }
    return FALSE;
  }

  // Clamped while still a double: converting a NaN or an out-of-range value to int is undefined.
  static int to_pixels(double v, double lowest) {
    if (!std::isfinite(v)) return 0;
    return static_cast<int>(std::clamp(v, lowest, 100000.0));
  }

  static const char* child_label(WebKitWebView* view) {
    return static_cast<const char*>(g_object_get_data(G_OBJECT(view), "vorn-label"));
  }

  // Tabs show web pages: never the app scheme, no new windows, no downloads.
  static gboolean on_child_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                                  gpointer) {
    switch (type) {
      case WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION: {
        WebKitNavigationAction* action =
            webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
        const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
        if (uri && g_ascii_strncasecmp(uri, "vorn:", 5) == 0) {
          webkit_policy_decision_ignore(decision);
          return TRUE;
        }
        return FALSE;
      }
      case WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION:
        webkit_policy_decision_ignore(decision);
        return TRUE;
      case WEBKIT_POLICY_DECISION_TYPE_RESPONSE: {
        auto* response_decision = WEBKIT_RESPONSE_POLICY_DECISION(decision);
        WebKitURIResponse* response = webkit_response_policy_decision_get_response(response_decision);
        SoupMessageHeaders* headers = webkit_uri_response_get_http_headers(response);
        const char* disposition = headers ? soup_message_headers_get_one(headers, "Content-Disposition") : nullptr;
        bool attachment = disposition && g_ascii_strncasecmp(disposition, "attachment", 10) == 0;
        if (attachment || !webkit_response_policy_decision_is_mime_type_supported(response_decision)) {
          webkit_policy_decision_ignore(decision);
          return TRUE;
        }
        return FALSE;
      }
      default:
        return FALSE;
    }
  }

  static void on_download_started(WebKitWebContext*, WebKitDownload* download, gpointer data) {
    auto* self = static_cast<GtkShell*>(data);
    if (webkit_download_get_web_view(download) != self->main_view_) webkit_download_cancel(download);
  }

  static void on_child_load_changed(WebKitWebView* view, WebKitLoadEvent event, gpointer data) {
    auto* self = static_cast<GtkShell*>(data);
    const char* label = child_label(view);
    if (event == WEBKIT_LOAD_STARTED && label && self->child_load_) self->child_load_(label, ChildLoad::Started, "");
  }

  static gboolean on_child_load_failed(WebKitWebView* view, WebKitLoadEvent, gchar* uri, GError* error,
                                       gpointer data) {
    auto* self = static_cast<GtkShell*>(data);
    const char* label = child_label(view);
    // A load replaced by another one is not a failure of the page.
    if (error && g_error_matches(error, WEBKIT_NETWORK_ERROR, WEBKIT_NETWORK_ERROR_CANCELLED)) return FALSE;
    if (label && self->child_load_) {
      std::string text = error ? error->message : "load failed";
      if (uri) text += std::string(" (") + uri + ")";
      self->child_load_(label, ChildLoad::Failed, text);
    }
    return FALSE;
  }

  static void on_child_terminated(WebKitWebView* view, WebKitWebProcessTerminationReason, gpointer data) {
    auto* self = static_cast<GtkShell*>(data);
    const char* label = child_label(view);
    if (label && self->child_load_) self->child_load_(std::string(label), ChildLoad::Crashed, "");
  }

  static void on_child_uri(WebKitWebView* view, GParamSpec*, gpointer data) {
    auto* self = static_cast<GtkShell*>(data);
    const char* label = static_cast<const char*>(g_object_get_data(G_OBJECT(view), "vorn-label"));
    const char* uri = webkit_web_view_get_uri(view);
    if (self->url_changed_ && label) self->url_changed_(label, uri ? uri : "");
  }

  static void on_automation_started(WebKitWebContext*, WebKitAutomationSession* session, gpointer data) {
    WebKitApplicationInfo* info = webkit_application_info_new();
    webkit_application_info_set_name(info, "vorn");
    webkit_application_info_set_version(info, 0, 9, 0);
    webkit_automation_session_set_application_info(session, info);
    webkit_application_info_unref(info);
    g_signal_connect(session, "create-web-view", G_CALLBACK(+[](WebKitAutomationSession*, gpointer self) {
                       return static_cast<GtkShell*>(self)->main_view_;
                     }),
                     data);
  }

  Options options_;
  bool automation_ = false;
  GtkApplication* app_ = nullptr;
  GtkWidget* window_ = nullptr;
  GtkWidget* overlay_ = nullptr;
  WebKitWebContext* context_ = nullptr;
  WebKitWebView* main_view_ = nullptr;
  std::map<std::string, Child> children_;  // main thread only

  std::function<void(PageCall)> page_call_;
  std::function<CloseDecision(std::string_view)> close_requested_;
  std::function<void()> ready_;
  std::function<void()> exit_;
  std::function<void()> page_reloaded_;
  std::function<void(const std::string&, const std::string&)> url_changed_;
  std::function<void(const std::string&, ChildLoad, const std::string&)> child_load_;

  static constexpr size_t kMaxPendingEventBytes = 32u << 20;
  static constexpr size_t kTakesAhead = 2;
  struct PendingReply {
    WebKitScriptMessageReply* reply;
    JSCContext* context;
    bool as_text;
    std::string text;
  };
  std::mutex replies_mutex_;
  std::vector<PendingReply> replies_;
  bool replies_scheduled_ = false;

  std::mutex events_mutex_;
  std::condition_variable events_room_;
  std::vector<QueuedEvent> pending_events_;
  size_t pending_size_ = 0;
  std::vector<PendingTake> takes_;  // main thread: the app page's takes, in the order they came
  bool page_takes_ = false;         // the app page has taken since it loaded: no more scripts
  int stream_fd_ = -1;              // main thread: the window's end of the app page's stream
  std::string stream_backlog_;      // main thread: what the stream has not taken yet
  guint stream_watch_ = 0;          // main thread: waits for the stream to take the backlog
  bool drain_scheduled_ = false;
  bool eval_in_flight_ = false;
  bool events_closed_ = false;
  uint64_t page_generation_ = 0;
  int loads_ = 0;  // main thread only

  std::mutex calls_mutex_;
  std::condition_variable calls_cv_;
  std::deque<Incoming> calls_;
  bool stopping_ = false;
  std::thread delivery_;

  std::atomic<int> exit_code_{-1};
};

void ScriptReply::send(std::string text) {
  shell_->queue_reply(reply_, context_, as_text_, std::move(text));
}

}  // namespace

void prepare_engine() {
  // WEBKIT_DISABLE_DMABUF_RENDERER stays unset even without a render node: the engine's older way
  // of handing frames to the window shows a typed key 1–2 ms sooner, but there the page's own thread
  // fills each frame's buffer, and a flood of output was drawn at half the rate.
  // The script engine lets its heap grow in proportion to the machine's memory before it collects.
  // On a desktop with many gigabytes, the garbage a terminal flood leaves behind (each chunk's
  // strings and arrays) then reached 500 MB and more in the page's process; sized as for a 512 MB
  // machine, the engine collects sooner and a minute of `yes` stayed 85–245 MB above idle, drawn
  // at the same rate. It is a growth heuristic, not a limit: a page that needs more still gets it.
  setenv("JSC_forceRAMSize", "536870912", 0);
}

Result<std::unique_ptr<Shell>> create(Options options) {
  if (!gtk_init_check(nullptr, nullptr)) {
    const char* display = std::getenv("DISPLAY");
    return fail(std::string("无法打开显示 (DISPLAY=") + (display ? display : "") + ")");
  }
  return std::unique_ptr<Shell>(new GtkShell(std::move(options)));
}

}  // namespace vorn::shell::gtk
