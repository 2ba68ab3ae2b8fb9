#include "core/uuid.hpp"

#include <sys/random.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <mutex>
#include <random>

namespace vorn {

void random_bytes(void* out, size_t size) {
  auto* p = static_cast<uint8_t*>(out);
  while (size > 0) {
    ssize_t n = getrandom(p, size, 0);
    if (n < 0) {
      if (errno == EINTR) continue;
      // No kernel source: fall back to the C++ engine seeded from random_device.
      static thread_local std::mt19937_64 engine{std::random_device{}()};
      for (; size > 0; --size) *p++ = static_cast<uint8_t>(engine());
      return;
    }
    p += n;
    size -= static_cast<size_t>(n);
  }
}

Uuid Uuid::v4() {
  Uuid u;
  random_bytes(u.bytes.data(), u.bytes.size());
  u.bytes[6] = (u.bytes[6] & 0x0F) | 0x40;
  u.bytes[8] = (u.bytes[8] & 0x3F) | 0x80;
  return u;
}

Uuid Uuid::v7_at(uint64_t ms) {
  Uuid u;
  random_bytes(u.bytes.data(), u.bytes.size());
  for (int i = 0; i < 6; ++i) u.bytes[i] = static_cast<uint8_t>(ms >> (40 - 8 * i));
  u.bytes[6] = (u.bytes[6] & 0x0F) | 0x70;
  u.bytes[8] = (u.bytes[8] & 0x3F) | 0x80;
  return u;
}

Uuid Uuid::v7() {
  auto now = std::chrono::system_clock::now().time_since_epoch();
  auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(now).count();
  uint64_t clock_ms = ms < 0 ? 0 : static_cast<uint64_t>(ms);

  // Ids are sorted by their text (conversations list newest first), so two made within one
  // millisecond, or while the clock steps back, must still come out in increasing order: the
  // time field never goes back and the 74 random bits grow by a random step inside it.
  static std::mutex mutex;
  static Uuid last;
  static uint64_t last_ms = 0;
  std::lock_guard lock(mutex);
  if (clock_ms > last_ms) {
    last_ms = clock_ms;
    last = v7_at(clock_ms);
    return last;
  }
  uint32_t step = 0;
  random_bytes(&step, sizeof step);
  uint64_t carry = (step & 0xFFFFF) + 1;
  // Bytes 15..9 and the low six bits of byte 8 and low nibble of byte 7..6 hold the random
  // bits; add the step from the end, skipping the version and variant bits.
  for (int i = 15; i >= 6 && carry; --i) {
    if (i == 6) {
      uint64_t v = (last.bytes[6] & 0x0F) + carry;
      last.bytes[6] = static_cast<uint8_t>(0x70 | (v & 0x0F));
      carry = v >> 4;
    } else if (i == 8) {
      uint64_t v = (last.bytes[8] & 0x3F) + carry;
      last.bytes[8] = static_cast<uint8_t>(0x80 | (v & 0x3F));
      carry = v >> 6;
    } else {
      uint64_t v = last.bytes[i] + carry;
      last.bytes[i] = static_cast<uint8_t>(v & 0xFF);
      carry = v >> 8;
    }
  }
  if (carry) {
    // The random field ran over: move into the next millisecond, as a clock tick would.
    last_ms += 1;
    last = v7_at(last_ms);
  }
  return last;
}

std::string Uuid::to_string() const {
  static const char* hex = "0123456789abcdef";
  std::string out;
  out.reserve(36);
  for (size_t i = 0; i < 16; ++i) {
    if (i == 4 || i == 6 || i == 8 || i == 10) out += '-';
    out += hex[bytes[i] >> 4];
    out += hex[bytes[i] & 0xF];
  }
  return out;
}

namespace {
int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

Error bad_char(std::string_view text, size_t index) {
  // The index is counted in characters from 1, as the common UUID readers report it.
  return Error(std::string("invalid character: expected an optional prefix of `urn:uuid:` followed by "
                           "[0-9a-fA-F-], found `") +
               text[index] + "` at " + std::to_string(index + 1));
}
}  // namespace

Result<Uuid> parse_uuid(std::string_view text) {
  std::string_view body = text;
  if (body.starts_with("urn:uuid:")) body.remove_prefix(9);
  else if (body.size() >= 2 && body.front() == '{' && body.back() == '}') body = body.substr(1, body.size() - 2);
  const size_t offset = static_cast<size_t>(body.data() - text.data());

  Uuid u;
  if (body.size() == 32) {
    for (size_t i = 0; i < 32; ++i) {
      int v = hex_value(body[i]);
      if (v < 0) return std::unexpected(bad_char(text, offset + i));
      u.bytes[i / 2] = static_cast<uint8_t>(u.bytes[i / 2] << 4 | v);
    }
    return u;
  }
  if (body.size() != 36) {
    bool looks_grouped = body.find('-') != std::string_view::npos;
    if (!looks_grouped)
      return fail("invalid length: expected length 32 for simple format, found " + std::to_string(body.size()));
    // Report the first group whose length is off, or the group count.
    static constexpr size_t group_len[] = {8, 4, 4, 4, 12};
    size_t groups = 1;
    for (char c : body) groups += c == '-';
    if (groups != 5) return fail("invalid group count: expected 5, found " + std::to_string(groups));
    size_t start = 0;
    for (size_t g = 0; g < 5; ++g) {
      size_t end = body.find('-', start);
      if (end == std::string_view::npos) end = body.size();
      if (end - start != group_len[g])
        return fail("invalid group length in group " + std::to_string(g) + ": expected " +
                    std::to_string(group_len[g]) + ", found " + std::to_string(end - start));
      start = end + 1;
    }
  }
  size_t nibble = 0;
  for (size_t i = 0; i < body.size(); ++i) {
    bool dash_place = i == 8 || i == 13 || i == 18 || i == 23;
    if (dash_place) {
      if (body[i] != '-') return std::unexpected(bad_char(text, offset + i));
      continue;
    }
    int v = hex_value(body[i]);
    if (v < 0) return std::unexpected(bad_char(text, offset + i));
    u.bytes[nibble / 2] = static_cast<uint8_t>(u.bytes[nibble / 2] << 4 | v);
    ++nibble;
  }
  return u;
}

}  // namespace vorn
