#pragma once
// Defaults that depend on what the machine has: locales, the last-resort shell.
#include <optional>
#include <string>

namespace vorn::platform {

// Whether the C library can load `name` for character classification.
bool locale_exists(const std::string& name);

// The value given to a shell's LANG / LC_CTYPE when this process has none. macOS knows
// "en_US.UTF-8" and the bare "UTF-8"; where such a locale is not installed, "C.UTF-8" (always
// present on glibc and musl) keeps the shell in UTF-8.
std::string default_lang();
std::string default_lc_ctype();

// The shell to run when neither the settings nor SHELL name one: /bin/zsh, and where it does not
// exist the user's passwd shell, else /bin/sh.
std::string fallback_shell();

// The login shell of the user's passwd entry, when it has one.
std::optional<std::string> passwd_shell();

}  // namespace vorn::platform
