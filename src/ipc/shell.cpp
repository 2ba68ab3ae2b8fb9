// shell_open: hands a link from a terminal view to the system's opener.
#include <string>
#include <string_view>

#include "core/utf8.hpp"
#include "ipc/commands.hpp"
#include "platform/open_url.hpp"

namespace vorn::ipc {
namespace {

// Only schemes the opener hands to a browser, a mail client or a file viewer are let through;
// anything else (javascript:, custom handlers) could start arbitrary programs registered for it.
// The prefixes are ASCII, so comparing them without regard to ASCII case is what a full Unicode
// lower-casing of the address would decide as well.
bool is_openable(std::string_view address) {
  for (std::string_view prefix : {"http://", "https://", "mailto:", "file://"})
    if (utf8::starts_with_ascii_nocase(address, prefix)) return true;
  return !address.empty() && address.front() == '/';
}

Result<json::Record> shell_open(Call& call) {
  VORN_TRY(url, call.text("url"));
  std::string address(utf8::trim(url));
  // The opener takes a C string: a NUL would cut the address and open something else than the
  // page asked for, and the answer would still say it worked.
  if (address.find('\0') != std::string::npos) return fail("不支持的 URL: 含有 NUL 字符");
  if (!is_openable(address)) {
    std::string_view scheme(address);
    scheme = scheme.substr(0, scheme.find(':'));
    return fail(fmt("不支持的 URL scheme: {}", scheme));
  }
  auto started = platform::open_with_system(address);
  if (!started) return fail(started.error().wrap("系统打开命令 spawn 失败"));
  return json::Record(nullptr);
}

const Command kCommands[] = {
    {"shell_open", RunMode::Direct, &shell_open},
};

}  // namespace

std::span<const Command> shell_commands() { return kCommands; }

}  // namespace vorn::ipc
