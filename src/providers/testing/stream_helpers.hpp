#pragma once
// Test helpers: decode a scripted body into one line per event, check that splitting the body at
// any byte boundary changes nothing, and read the service-shaped test streams.
#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "core/fs.hpp"
#include "providers/decoded_stream.hpp"
#include "providers/testing/fake_http.hpp"

namespace vorn::providers::testing {

// One line per event, read until the stream ends.
inline std::vector<std::string> drain(EventStream& stream) {
  std::vector<std::string> out;
  while (auto e = stream.next()) out.push_back(describe(*e));
  return out;
}

template <class Decoder>
std::vector<std::string> decode_all(std::vector<std::string> pieces, std::optional<std::string> failure = {}) {
  DecodedStream<Decoder> stream(std::make_unique<FakeBody>(std::move(pieces), std::move(failure)));
  return drain(stream);
}

template <class Decoder>
std::vector<StreamEvent> decode_events(std::string body) {
  DecodedStream<Decoder> stream(std::make_unique<FakeBody>(std::vector<std::string>{std::move(body)}));
  std::vector<StreamEvent> out;
  while (auto e = stream.next()) out.push_back(std::move(*e));
  return out;
}

// Whole, in two pieces at every boundary (bodies up to `two_piece_limit` bytes) and one byte at a
// time: the events must be the same.
template <class Decoder>
void expect_split_invariant(const std::string& body, const std::vector<std::string>& expected,
                            size_t two_piece_limit = 4096) {
  ASSERT_EQ(decode_all<Decoder>({body}), expected);
  if (body.size() <= two_piece_limit) {
    for (size_t k = 1; k < body.size(); ++k)
      ASSERT_EQ(decode_all<Decoder>({body.substr(0, k), body.substr(k)}), expected) << "split at " << k;
  }
  ASSERT_EQ(decode_all<Decoder>(pieces_of(body, 1)), expected) << "byte by byte";
}

// The service-shaped streams kept beside the provider sources. A missing file is a failure of
// the test that asked for it, never a crash of the ones after it.
inline std::filesystem::path fixture_path(std::string_view name) {
  return std::filesystem::path(VORN_SOURCE_DIR) / "src" / "providers" / "testdata" / "sse" / std::string(name);
}

inline std::optional<std::string> read_fixture(std::string_view name) {
  auto path = fixture_path(name);
  auto text = fs::read_file(path);
  if (!text) {
    ADD_FAILURE() << "missing test stream " << path;
    return std::nullopt;
  }
  return *text;
}

}  // namespace vorn::providers::testing
