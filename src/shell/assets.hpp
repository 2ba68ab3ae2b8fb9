#pragma once
// The front-end, compressed into the program when it is built. Each entry is one complete Brotli
// stream keyed by its URL path ("/index.html", "/assets/<file>"); the generator writes the
// entries sorted by key so a lookup is one binary search and never touches the disk.
#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace vorn::shell {

struct AssetEntry {
  std::string_view key;
  const unsigned char* data;
  size_t size;
};

// Entries in ascending byte order of their keys.
using AssetTable = std::span<const AssetEntry>;

// The entry whose key equals `key` byte for byte.
const AssetEntry* find_asset(AssetTable table, std::string_view key);

// The whole decompressed stream, or none when the stream is damaged or truncated.
std::optional<std::string> decompress(const AssetEntry& entry);

struct AssetResponse {
  std::string key;  // the entry that answered
  std::string content_type;
  std::string body;
};

// Answers a request path of the app scheme: the exact file, then "<p>.html", then
// "<p>/index.html", then the index page. A damaged entry counts as absent; every candidate is
// tried once, so a damaged index page ends in none instead of looping.
std::optional<AssetResponse> serve_asset(AssetTable table, std::string_view path);

// "text/html", "text/css", "text/javascript", "font/woff2", ... chosen from the file name and,
// for fonts, from the data's signature.
std::string content_type_for(std::string_view key, std::string_view body);

// The table compiled into the window module (generated at build time).
AssetTable embedded_assets();

}  // namespace vorn::shell
