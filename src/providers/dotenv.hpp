#pragma once
// The user's ~/.vorn/.env, read into a map; the process environment is never changed by it.
#include <map>
#include <string>
#include <string_view>

namespace vorn::providers {

using DotenvMap = std::map<std::string, std::string, std::less<>>;

// Parses dotenv text under the common conventions: `export`, quotes, escapes, `$NAME` and
// `${NAME}` substitution. A line that breaks the rules is skipped; later names win.
DotenvMap parse_dotenv(std::string_view text);

// ~/.vorn/.env, or an empty map when there is no home directory or the file cannot be read.
DotenvMap load_dotenv();

}  // namespace vorn::providers
