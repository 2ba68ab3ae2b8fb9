/*
 * Answers request paths from a sorted table of Brotli-compressed files. A path is normalised and
 * turned into four candidate keys, and each key in turn goes through a binary search and
 * decompression until one yields a body. The content type is then taken from that body and the key
 * that matched. Nothing is cached, so every request decompresses its entry again.
 */
#include "shell/assets.hpp"

#include <brotli/decode.h>

#include <algorithm>
#include <array>

#include <spdlog/spdlog.h>

namespace vorn::shell {

const AssetEntry* find_asset(AssetTable table, std::string_view key) {
  auto it = std::lower_bound(table.begin(), table.end(), key,
                             [](const AssetEntry& e, std::string_view k) { return e.key < k; });
  // lower_bound stops at the first key not less than the wanted one, which may be a different key
  // or the end, so equality is checked separately.
  if (it == table.end() || it->key != key) return nullptr;
  return &*it;
}

std::optional<std::string> decompress(const AssetEntry& entry) {
  BrotliDecoderState* state = BrotliDecoderCreateInstance(nullptr, nullptr, nullptr);
  if (!state) return std::nullopt;
  std::string out;
  out.reserve(entry.size);
  std::array<uint8_t, 4096> buffer;
  const uint8_t* next_in = entry.data;
  size_t avail_in = entry.size;
  BrotliDecoderResult result;
  do {
    uint8_t* next_out = buffer.data();
    size_t avail_out = buffer.size();
    result = BrotliDecoderDecompressStream(state, &avail_in, &next_in, &avail_out, &next_out, nullptr);
    // avail_out is what the decoder left unused: with 4000 of the 4096 bytes still free, 96 are
    // appended.
    out.append(reinterpret_cast<const char*>(buffer.data()), buffer.size() - avail_out);
  } while (result == BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT);
  BrotliDecoderDestroyInstance(state);
  // NEEDS_MORE_INPUT here means the stream was cut short: as damaged as an outright error.
  if (result != BROTLI_DECODER_RESULT_SUCCESS || avail_in != 0) return std::nullopt;
  return out;
}

namespace {

bool ends_with(std::string_view s, std::string_view suffix) {
  return s.size() >= suffix.size() && s.substr(s.size() - suffix.size()) == suffix;
}

}  // namespace

std::string content_type_for(std::string_view key, std::string_view body) {
  // The signature outranks the extension, so a WOFF2 body stored under a .woff key is still
  // reported as font/woff2.
  if (body.starts_with("wOF2")) return "font/woff2";
  if (body.starts_with("wOFF")) return "font/woff";
  struct Kind {
    std::string_view ext, type;
  };
  static constexpr Kind kinds[] = {
      {".html", "text/html"},  {".css", "text/css"},          {".js", "text/javascript"},
      {".mjs", "text/javascript"}, {".json", "application/json"}, {".svg", "image/svg+xml"},
      {".png", "image/png"},   {".ico", "image/x-icon"},     {".woff2", "font/woff2"},
      {".woff", "font/woff"},  {".ttf", "font/ttf"},         {".wasm", "application/wasm"},
      {".txt", "text/plain"},
  };
  for (const auto& k : kinds)
    if (ends_with(key, k.ext)) return std::string(k.type);
  return "application/octet-stream";
}

std::optional<AssetResponse> serve_asset(AssetTable table, std::string_view path) {
  std::string p(path);
  // "/" becomes empty and then index.html; "/docs/" becomes "docs", since each candidate below
  // puts the leading slash back.
  if (!p.empty() && p.back() == '/') p.pop_back();
  if (p.empty()) {
    p = "index.html";
  } else if (p.front() == '/') {
    p.erase(0, 1);
  }

  struct Candidate {
    std::string key;
    const char* fallback_log;  // logged when the previous candidate was absent
  };
  const Candidate candidates[] = {
      {"/" + p, nullptr},
      {"/" + p + ".html", "Asset `{}` not found; fallback to {}.html"},
      {"/" + p + "/index.html", "Asset `{}` not found; fallback to {}/index.html"},
      {"/index.html", "Asset `{}` not found; fallback to index.html"},
  };
  for (const auto& c : candidates) {
    // The format string varies by candidate, hence fmt::runtime; the last one has a single
    // placeholder and fmt ignores the spare argument.
    if (c.fallback_log) spdlog::debug(fmt::runtime(c.fallback_log), p, p);
    const AssetEntry* entry = find_asset(table, c.key);
    if (!entry) continue;
    auto body = decompress(*entry);
    if (!body) {
      spdlog::warn("Asset `{}` is damaged; treating it as absent", c.key);
      continue;
    }
    AssetResponse r;
    r.key = c.key;
    // Typed by the matched key, not the request: "/docs" answered by "/docs.html" is text/html.
    r.content_type = content_type_for(c.key, *body);
    r.body = std::move(*body);
    return r;
  }
  return std::nullopt;
}

}  // namespace vorn::shell
