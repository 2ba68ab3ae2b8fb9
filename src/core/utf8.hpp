#pragma once
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace vorn::utf8 {

// Strict check: shortest forms only, no surrogates, nothing above U+10FFFF.
bool is_valid(std::string_view bytes);

// Length of the prefix whose lossy decoding is final: everything but a sequence at the very end
// that is incomplete yet still valid so far (it may complete with the next chunk).
size_t complete_prefix(std::string_view bytes);

// Where valid UTF-8 stops: `valid_up_to` bytes are valid; `error_len` is the length of the
// maximal invalid subpart found there, or none when the bytes end inside a sequence that may
// still complete. `ok` means the whole input is valid.
struct Scan {
  size_t valid_up_to = 0;
  std::optional<size_t> error_len;
  bool ok = true;
};
Scan scan(std::string_view bytes);

// ASCII-only case-insensitive prefix test; `lower_prefix` must be lower case.
bool starts_with_ascii_nocase(std::string_view text, std::string_view lower_prefix);

// Decodes with every maximal invalid subpart replaced by one U+FFFD, as the Unicode standard
// recommends (and as the usual "lossy" decoders do).
std::string decode_lossy(std::string_view bytes);

// Trims characters with the Unicode White_Space property from both ends.
std::string_view trim(std::string_view text);
bool is_white_space(char32_t c);

}  // namespace vorn::utf8
