#pragma once
// The settings keys, declared once. Every stored form (config.toml, the JSON form) reads and
// writes the sections and keys through these visitors, so the order and the spelling of a key
// live in one place and the two forms cannot drift apart.
#include <array>
#include <string_view>
#include <type_traits>

#include "settings/settings.hpp"

namespace vorn::settings::fields {

// Enumeration words in declaration order, so a value's index is its position here.
template <class E>
struct Words;
template <>
struct Words<CursorStyle> {
  static constexpr std::array<std::string_view, 3> list{"block", "underline", "bar"};
};
template <>
struct Words<ThemeMode> {
  static constexpr std::array<std::string_view, 3> list{"auto", "dark", "light"};
};
template <>
struct Words<ActivityBarPosition> {
  static constexpr std::array<std::string_view, 4> list{"right", "left", "top", "bottom"};
};
template <>
struct Words<PanelSide> {
  static constexpr std::array<std::string_view, 2> list{"left", "right"};
};

template <class E>
concept Enumeration = requires { Words<E>::list; };

template <Enumeration E>
constexpr std::string_view word_of(E value) {
  return Words<E>::list[static_cast<size_t>(value)];
}

template <class T, class Plain>
concept Same = std::same_as<std::remove_const_t<T>, Plain>;

// Keys of each record, in the order both forms write them. `visit(key, member)`.
template <Same<TerminalSettings> S, class V>
void each(S& s, V&& visit) {
  visit("font_family", s.font_family);
  visit("font_size", s.font_size);
  visit("line_height", s.line_height);
  visit("cursor_style", s.cursor_style);
  visit("theme", s.theme);
}
template <Same<ShellSettings> S, class V>
void each(S& s, V&& visit) {
  visit("default_shell", s.default_shell);
}
template <Same<ProviderConfig> S, class V>
void each(S& s, V&& visit) {
  visit("enabled", s.enabled);
  visit("api_key", s.api_key);
  visit("base_url", s.base_url);
}
template <Same<SafetySettings> S, class V>
void each(S& s, V&& visit) {
  visit("whitelist", s.whitelist);
  visit("show_low_auto_approved", s.show_low_auto_approved);
}
template <Same<BrowserSettings> S, class V>
void each(S& s, V&& visit) {
  visit("max_active_tabs", s.max_active_tabs);
  visit("suspend_timer_minutes", s.suspend_timer_minutes);
}
template <Same<DialogRect> S, class V>
void each(S& s, V&& visit) {
  visit("x", s.x);
  visit("y", s.y);
  visit("w", s.w);
  visit("h", s.h);
}
template <Same<UiSettings> S, class V>
void each(S& s, V&& visit) {
  visit("activity_bar_position", s.activity_bar_position);
  visit("theme_mode", s.theme_mode);
  visit("ai_sidebar_position", s.ai_sidebar_position);
  visit("file_tree_position", s.file_tree_position);
  visit("file_tree_width", s.file_tree_width);
  visit("ai_sidebar_width", s.ai_sidebar_width);
  visit("file_preview_dialog", s.file_preview_dialog);
  visit("confirm_quit", s.confirm_quit);
}
template <Same<NotificationSettings> S, class V>
void each(S& s, V&& visit) {
  visit("sound", s.sound);
}
template <Same<PrivacySettings> S, class V>
void each(S& s, V&& visit) {
  visit("analytics_opt_in", s.analytics_opt_in);
}
template <Same<EditorSettings> S, class V>
void each(S& s, V&& visit) {
  visit("open_files", s.open_files);
  visit("active_file", s.active_file);
}
// The sections, in file order. `providers` is a map; visitors handle it apart.
template <Same<AppSettings> S, class V>
void each(S& s, V&& visit) {
  visit("terminal", s.terminal);
  visit("shell", s.shell);
  visit("providers", s.providers);
  visit("safety", s.safety);
  visit("browser", s.browser);
  visit("ui", s.ui);
  visit("notifications", s.notifications);
  visit("privacy", s.privacy);
  visit("editor", s.editor);
}

// Record names as the JSON reader's messages spell them ("expected struct TerminalSettings").
template <class T> constexpr std::string_view record_name = "";
template <> constexpr std::string_view record_name<AppSettings> = "struct AppSettings";
template <> constexpr std::string_view record_name<TerminalSettings> = "struct TerminalSettings";
template <> constexpr std::string_view record_name<ShellSettings> = "struct ShellSettings";
template <> constexpr std::string_view record_name<ProviderConfig> = "struct ProviderConfig";
template <> constexpr std::string_view record_name<SafetySettings> = "struct SafetySettings";
template <> constexpr std::string_view record_name<BrowserSettings> = "struct BrowserSettings";
template <> constexpr std::string_view record_name<DialogRect> = "struct DialogRect";
template <> constexpr std::string_view record_name<UiSettings> = "struct UiSettings";
template <> constexpr std::string_view record_name<NotificationSettings> = "struct NotificationSettings";
template <> constexpr std::string_view record_name<PrivacySettings> = "struct PrivacySettings";
template <> constexpr std::string_view record_name<EditorSettings> = "struct EditorSettings";

}  // namespace vorn::settings::fields
