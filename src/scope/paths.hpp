#pragma once
// Path helpers shared by marker lookup, scope resolution and project set-up.
#include <optional>
#include <string>
#include <string_view>

#include "core/error.hpp"

namespace vorn::scope {

// Paths coming from the page may carry a NUL, which the C library would silently cut short;
// they are refused before any file-system call with this error.
Result<void> check_no_nul(std::string_view path);

// realpath(): absolute, links and dot components resolved; none when that fails.
std::optional<std::string> canonicalize(const std::string& path);

// The canonical form when there is one, else the path as given.
std::string canonical_or_given(const std::string& path);

// The parent directory by components ("/a/b" -> "/a", "a" -> "", "/" and "" -> none);
// repeated and trailing slashes and inner "." components do not count.
std::optional<std::string> parent_dir(std::string_view path);

}  // namespace vorn::scope
