/*
 * Turns address text into a Url with GLib's parser and derives the origin from the parsed parts.
 * The input is stripped and checked for NUL first, then parsed, and web schemes must name a host.
 * An address without a host keeps an empty origin.
 */
#include "browser/url.hpp"

#include <glib.h>

#include <algorithm>
#include <memory>

namespace vorn::browser {

namespace {

bool needs_host(std::string_view scheme) {
  return scheme == "http" || scheme == "https" || scheme == "ws" || scheme == "wss" || scheme == "ftp";
}

// The -1 for other schemes equals no real port, so parse_url keeps an explicit port in their
// origins.
int default_port(std::string_view scheme) {
  if (scheme == "http" || scheme == "ws") return 80;
  if (scheme == "https" || scheme == "wss") return 443;
  if (scheme == "ftp") return 21;
  return -1;
}

// Leading and trailing spaces and control characters are not part of an address.
std::string_view strip(std::string_view text) {
  // Without the unsigned cast, bytes from 0x80 up could compare as negative and be stripped from
  // non-ASCII text.
  auto junk = [](char c) { return static_cast<unsigned char>(c) <= 0x20; };
  while (!text.empty() && junk(text.front())) text.remove_prefix(1);
  while (!text.empty() && junk(text.back())) text.remove_suffix(1);
  return text;
}

}  // namespace

Result<Url> parse_url(std::string_view input) {
  std::string text(strip(input));
  // The parser takes a C string and would stop at the NUL, accepting only the front part of the
  // address.
  if (text.find('\0') != std::string::npos) return fail("URL contains a NUL character");
  GError* error = nullptr;
  GUri* uri = g_uri_parse(text.c_str(),
                          GUriFlags(G_URI_FLAGS_ENCODED | G_URI_FLAGS_PARSE_RELAXED | G_URI_FLAGS_SCHEME_NORMALIZE),
                          &error);
  if (!uri) {
    std::string message = error ? error->message : "invalid URL";
    if (error) g_error_free(error);
    return fail(message);
  }
  // Releases the parsed URI on each return below; `host` points into it and must not outlive it.
  std::unique_ptr<GUri, decltype(&g_uri_unref)> owner(uri, g_uri_unref);
  Url url;
  url.scheme = g_uri_get_scheme(uri);
  std::transform(url.scheme.begin(), url.scheme.end(), url.scheme.begin(),
                 [](unsigned char c) { return static_cast<char>(g_ascii_tolower(c)); });
  const char* host = g_uri_get_host(uri);
  if (needs_host(url.scheme) && (!host || !*host)) return fail(fmt("URI ‘{}’ has no host", text));
  char* normal = g_uri_to_string(uri);
  url.text = normal ? normal : text;
  g_free(normal);
  if (host && *host) {
    std::string h = host;
    std::transform(h.begin(), h.end(), h.begin(), [](unsigned char c) { return static_cast<char>(g_ascii_tolower(c)); });
    // An IPv6 host has its brackets put back, so ::1 becomes [::1] and its colons cannot be
    // confused with the port's.
    if (h.find(':') != std::string::npos && h.front() != '[') h = "[" + h + "]";
    url.origin = url.scheme + "://" + h;
    // https with port 8443 adds ":8443", while 443 is left out, so both spellings of the default
    // port give the same origin.
    if (int port = g_uri_get_port(uri); port > 0 && port != default_port(url.scheme))
      url.origin += ":" + std::to_string(port);
  }
  return url;
}

}  // namespace vorn::browser
