#pragma once
#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include "core/error.hpp"

namespace vorn {

struct Uuid {
  std::array<uint8_t, 16> bytes{};

  static Uuid v4();
  // RFC 9562: 48 bits of Unix milliseconds, then random bits; ids made later sort later.
  static Uuid v7();
  static Uuid v7_at(uint64_t unix_ms);

  int version() const { return bytes[6] >> 4; }
  // 36-character lower-case hyphenated form.
  std::string to_string() const;
  bool operator==(const Uuid&) const = default;
  auto operator<=>(const Uuid&) const = default;
};

// Accepts the hyphenated form, the 32-digit simple form, "urn:uuid:" and braced forms, in any
// case. Fails with a text naming what is wrong ("invalid length: ...", "invalid character: ...").
Result<Uuid> parse_uuid(std::string_view text);

// Fills `out` from the system's random source.
void random_bytes(void* out, size_t size);

}  // namespace vorn
