/*
 * Validates, splits, decodes and trims UTF-8. sequence_at holds the rules for a well-formed
 * sequence, and scan, is_valid, complete_prefix and decode_lossy walk the input with it, differing
 * in what they do when it returns 0. Trimming decodes characters at both ends and returns a view
 * into the caller's text.
 */
#include "core/utf8.hpp"

#include <cstdint>

namespace vorn::utf8 {
namespace {

// Length of the valid sequence starting at s[i], or 0 when it is invalid. `maximal` gets the
// length of the maximal subpart of an ill-formed sequence (at least 1), `truncated` is set when
// the sequence is a valid prefix cut short by the end of input.
size_t sequence_at(std::string_view s, size_t i, size_t& maximal, bool& truncated) {
  const auto b = [&](size_t k) { return static_cast<uint8_t>(s[k]); };
  uint8_t c = b(i);
  truncated = false;
  maximal = 1;
  if (c < 0x80) return 1;
  size_t need;
  // These bounds apply to the second byte only; later ones use 80 to BF. They shut out overlong
  // forms (E0, F0), surrogates (ED) and values above U+10FFFF (F4). ED A0 80 fails at its second
  // byte with `maximal` 1, so decode_lossy turns it into three U+FFFD.
  uint8_t lo = 0x80, hi = 0xBF;
  if (c >= 0xC2 && c <= 0xDF) need = 2;
  else if (c == 0xE0) { need = 3; lo = 0xA0; }
  else if (c >= 0xE1 && c <= 0xEC) need = 3;
  else if (c == 0xED) { need = 3; hi = 0x9F; }
  else if (c >= 0xEE && c <= 0xEF) need = 3;
  else if (c == 0xF0) { need = 4; lo = 0x90; }
  else if (c >= 0xF1 && c <= 0xF3) need = 4;
  else if (c == 0xF4) { need = 4; hi = 0x8F; }
  else return 0;
  for (size_t k = 1; k < need; ++k) {
    // The bytes E4 BD at the end of input give `maximal` 2 and `truncated`.
    if (i + k >= s.size()) {
      truncated = true;
      maximal = k;
      return 0;
    }
    uint8_t x = b(i + k);
    uint8_t l = k == 1 ? lo : 0x80, h = k == 1 ? hi : 0xBF;
    if (x < l || x > h) {
      maximal = k;
      return 0;
    }
  }
  return need;
}

}  // namespace

Scan scan(std::string_view s) {
  size_t i = 0, maximal;
  bool truncated;
  while (i < s.size()) {
    if (static_cast<uint8_t>(s[i]) < 0x80) { ++i; continue; }
    size_t n = sequence_at(s, i, maximal, truncated);
    if (n == 0) {
      Scan out{i, std::nullopt, false};
      // For "a" followed by E4 BD the result is valid_up_to 1 and no error_len, which tells a
      // reader to wait for more bytes.
      if (!truncated) out.error_len = maximal;
      return out;
    }
    i += n;
  }
  return {s.size(), std::nullopt, true};
}

bool starts_with_ascii_nocase(std::string_view text, std::string_view lower_prefix) {
  if (text.size() < lower_prefix.size()) return false;
  for (size_t i = 0; i < lower_prefix.size(); ++i) {
    char c = text[i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != lower_prefix[i]) return false;
  }
  return true;
}

bool is_valid(std::string_view s) {
  size_t i = 0, maximal;
  bool truncated;
  while (i < s.size()) {
    if (static_cast<uint8_t>(s[i]) < 0x80) { ++i; continue; }
    size_t n = sequence_at(s, i, maximal, truncated);
    if (n == 0) return false;
    i += n;
  }
  return true;
}

size_t complete_prefix(std::string_view s) {
  size_t i = 0, maximal;
  bool truncated;
  while (i < s.size()) {
    if (static_cast<uint8_t>(s[i]) < 0x80) { ++i; continue; }
    size_t n = sequence_at(s, i, maximal, truncated);
    // Only a cut-off ending stops the walk; invalid bytes are stepped over just as decode_lossy
    // would replace them, so decoding the prefix now and the rest later gives the same text.
    if (n == 0 && truncated) return i;
    i += n == 0 ? maximal : n;
  }
  return i;
}

std::string decode_lossy(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  size_t i = 0, maximal;
  bool truncated;
  while (i < s.size()) {
    if (static_cast<uint8_t>(s[i]) < 0x80) { out += s[i++]; continue; }
    size_t n = sequence_at(s, i, maximal, truncated);
    if (n == 0) {
      out += "\xEF\xBF\xBD";
      // `maximal` is at least 1, so the loop always advances.
      i += maximal;
    } else {
      out.append(s.substr(i, n));
      i += n;
    }
  }
  return out;
}

bool is_white_space(char32_t c) {
  switch (c) {
    case 0x09: case 0x0A: case 0x0B: case 0x0C: case 0x0D: case 0x20: case 0x85: case 0xA0:
    case 0x1680: case 0x2028: case 0x2029: case 0x202F: case 0x205F: case 0x3000:
      return true;
    default:
      return c >= 0x2000 && c <= 0x200A;
  }
}

namespace {
// Decodes one character of valid UTF-8 at i; returns its length.
size_t decode_at(std::string_view s, size_t i, char32_t& cp) {
  auto b = [&](size_t k) { return static_cast<uint8_t>(s[k]); };
  uint8_t c = b(i);
  if (c < 0x80) { cp = c; return 1; }
  size_t maximal; bool truncated;
  size_t n = sequence_at(s, i, maximal, truncated);
  // U+FFFD is not white space, so trim stops at invalid bytes and keeps them.
  if (n == 0) { cp = 0xFFFD; return maximal; }
  if (n == 2) cp = ((c & 0x1F) << 6) | (b(i + 1) & 0x3F);
  else if (n == 3) cp = ((c & 0x0F) << 12) | ((b(i + 1) & 0x3F) << 6) | (b(i + 2) & 0x3F);
  else cp = ((c & 0x07) << 18) | ((b(i + 1) & 0x3F) << 12) | ((b(i + 2) & 0x3F) << 6) | (b(i + 3) & 0x3F);
  return n;
}

// Start of the character that ends at `end` (exclusive), for valid UTF-8.
size_t char_start_before(std::string_view s, size_t end) {
  // Needs end > 0, which trim's loop condition ensures. The walk back covers at most four bytes,
  // the longest sequence.
  size_t k = end - 1;
  while (k > 0 && (static_cast<uint8_t>(s[k]) & 0xC0) == 0x80 && end - k < 4) --k;
  return k;
}
}  // namespace

std::string_view trim(std::string_view s) {
  size_t begin = 0;
  while (begin < s.size()) {
    char32_t cp;
    size_t n = decode_at(s, begin, cp);
    if (!is_white_space(cp)) break;
    begin += n;
  }
  size_t end = s.size();
  while (end > begin) {
    size_t start = char_start_before(s, end);
    char32_t cp;
    size_t n = decode_at(s, start, cp);
    // The decoded character must end exactly at `end`. With a space followed by a stray 80 byte,
    // the walk back lands on the space, whose length 1 does not reach the end, so nothing is cut.
    if (start + n != end || !is_white_space(cp)) break;
    end = start;
  }
  return s.substr(begin, end - begin);
}

}  // namespace vorn::utf8
