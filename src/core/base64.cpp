/*
 * Converts bytes to padded base64 and back, refusing any text that encode would not have produced.
 * Decoding checks the symbols, the padding and the length before it allocates the output, so the
 * conversion loops can use the table without further checks. The unused bits of the last symbol
 * are tested at the end.
 */
#include "core/base64.hpp"

#include <array>
#include <cstdint>

namespace vorn::base64 {
namespace {

constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// Maps each byte value to its six-bit number, with -1 for bytes outside the alphabet; computed at
// compile time.
constexpr std::array<int8_t, 256> make_table() {
  std::array<int8_t, 256> t{};
  for (auto& v : t) v = -1;
  for (int i = 0; i < 64; ++i) t[static_cast<uint8_t>(kAlphabet[i])] = static_cast<int8_t>(i);
  return t;
}
constexpr auto kTable = make_table();

Error invalid_symbol(size_t offset, uint8_t byte) {
  return Error("Invalid symbol " + std::to_string(byte) + ", offset " + std::to_string(offset) + ".");
}

}  // namespace

std::string encode(std::string_view in) {
  std::string out;
  // Four symbols for each group of three bytes begun: 4 bytes give (4 + 2) / 3 * 4 = 8.
  out.resize((in.size() + 2) / 3 * 4);
  size_t o = 0, i = 0;
  const auto* p = reinterpret_cast<const uint8_t*>(in.data());
  for (; i + 3 <= in.size(); i += 3) {
    uint32_t v = p[i] << 16 | p[i + 1] << 8 | p[i + 2];
    out[o++] = kAlphabet[v >> 18];
    out[o++] = kAlphabet[(v >> 12) & 63];
    out[o++] = kAlphabet[(v >> 6) & 63];
    out[o++] = kAlphabet[v & 63];
  }
  // One byte left over gives two symbols and "==", two bytes give three symbols and "=".
  if (size_t rest = in.size() - i; rest > 0) {
    uint32_t v = p[i] << 16 | (rest == 2 ? p[i + 1] << 8 : 0);
    out[o++] = kAlphabet[v >> 18];
    out[o++] = kAlphabet[(v >> 12) & 63];
    out[o++] = rest == 2 ? kAlphabet[(v >> 6) & 63] : '=';
    out[o++] = '=';
  }
  return out;
}

Result<std::string> decode(std::string_view text) {
  // The first "=" separates the symbols from the padding.
  size_t symbols = text.find('=');
  if (symbols == std::string_view::npos) symbols = text.size();
  for (size_t i = 0; i < symbols; ++i) {
    if (kTable[static_cast<uint8_t>(text[i])] < 0) return std::unexpected(invalid_symbol(i, text[i]));
  }
  for (size_t i = symbols; i < text.size(); ++i) {
    // Anything after the first "=" must be padding too.
    if (text[i] != '=') return std::unexpected(invalid_symbol(symbols, '='));
  }
  const size_t padding = text.size() - symbols;
  // A single leftover symbol carries six bits, too few for a byte.
  if (symbols % 4 == 1) return fail("Invalid input length: " + std::to_string(symbols));
  // Two leftover symbols need two "=", three need one, and a full group needs none.
  const size_t expected_padding = (4 - symbols % 4) % 4;
  if (padding != expected_padding) return fail("Invalid padding");

  // Terminal output comes through here by the megabyte: four symbols at a time into a buffer sized
  // up front, then the one to three symbols left.
  std::string out(symbols / 4 * 3 + (symbols % 4 == 0 ? 0 : symbols % 4 - 1), '\0');
  const auto* in = reinterpret_cast<const uint8_t*>(text.data());
  size_t i = 0, o = 0;
  for (; i + 4 <= symbols; i += 4) {
    const uint32_t v = static_cast<uint32_t>(kTable[in[i]]) << 18 | static_cast<uint32_t>(kTable[in[i + 1]]) << 12 |
                       static_cast<uint32_t>(kTable[in[i + 2]]) << 6 | static_cast<uint32_t>(kTable[in[i + 3]]);
    out[o++] = static_cast<char>(v >> 16);
    out[o++] = static_cast<char>((v >> 8) & 0xFF);
    out[o++] = static_cast<char>(v & 0xFF);
  }
  uint32_t acc = 0;
  int bits = 0;
  for (; i < symbols; ++i) {
    acc = acc << 6 | static_cast<uint32_t>(kTable[in[i]]);
    bits += 6;
    // Two leftover symbols hold 12 bits, which is one byte with 4 bits spare; three hold 18, two
    // bytes with 2 spare.
    if (bits >= 8) {
      bits -= 8;
      out[o++] = static_cast<char>((acc >> bits) & 0xFF);
    }
  }
  // The spare bits must be zero, or several texts would decode to the same bytes. In "Zh==" the
  // "h" is 33, whose low four bits are 0001, so it is refused; "g" is 32 and passes.
  if (bits > 0 && (acc & ((1u << bits) - 1)) != 0) {
    size_t last = symbols - 1;
    return fail("Invalid last symbol " + std::to_string(static_cast<uint8_t>(text[last])) + ", offset " +
                std::to_string(last) + ".");
  }
  return out;
}

}  // namespace vorn::base64
