/*
 * Answers come from asking the system at the moment of the call: a locale by trying to load it, a
 * shell by its execute permission or the user database. Nothing is cached.
 */
#include "platform/environment.hpp"

#include <locale.h>
#include <unistd.h>

#include "core/paths.hpp"

namespace vorn::platform {

bool locale_exists(const std::string& name) {
  // Loading creates a separate locale object and leaves the process's current locale untouched.
  locale_t loc = ::newlocale(LC_CTYPE_MASK, name.c_str(), static_cast<locale_t>(0));
  if (loc == static_cast<locale_t>(0)) return false;
  ::freelocale(loc);
  return true;
}

std::string default_lang() { return locale_exists("en_US.UTF-8") ? "en_US.UTF-8" : "C.UTF-8"; }

std::string default_lc_ctype() { return locale_exists("UTF-8") ? "UTF-8" : "C.UTF-8"; }

std::optional<std::string> passwd_shell() {
  if (auto entry = paths::current_user_entry(); entry && !entry->shell.empty()) return entry->shell;
  return std::nullopt;
}

std::string fallback_shell() {
  if (::access("/bin/zsh", X_OK) == 0) return "/bin/zsh";
  if (auto s = passwd_shell()) return *s;
  return "/bin/sh";
}

}  // namespace vorn::platform
