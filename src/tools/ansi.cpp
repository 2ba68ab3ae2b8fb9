/*
 * Deletes terminal escape sequences from text by matching one fixed pattern, which is compiled on
 * first use and then shared by later calls.
 */
#include "tools/ansi.hpp"

#include "safety/pattern.hpp"

namespace vorn::tools {
namespace {

const safety::Pattern& ansi_pattern() {
  static const safety::Pattern pattern = safety::compile_fixed(
      R"(\x1b\[[0-9;?<=>!]*[ -/]*[@-~]|\x1b\][^\x07\x1b]*(?:\x07|\x1b\\)|\x1b[PX^_][^\x1b]*(?:\x1b\\|\x07)|\x1b[@-Z\\-_])");
  return pattern;
}

}  // namespace

std::string strip_ansi(std::string_view text) { return ansi_pattern().remove_all(text); }

}  // namespace vorn::tools
