/*
 * Builds the default settings from member initializers and looks up enumeration words.
 */
#include "settings/settings.hpp"

#include "settings/fields.hpp"

namespace vorn::settings {

AppSettings default_settings() { return AppSettings{}; }

// The table views whole string literals, so data() is null-terminated and stays valid.
const char* to_word(CursorStyle v) { return fields::word_of(v).data(); }
const char* to_word(ThemeMode v) { return fields::word_of(v).data(); }
const char* to_word(ActivityBarPosition v) { return fields::word_of(v).data(); }
const char* to_word(PanelSide v) { return fields::word_of(v).data(); }

}  // namespace vorn::settings
