// libFuzzer target: arbitrary bytes, split where the input's first byte says, through the
// server-sent events reader and both decoders. Nothing may crash or hang.
#include <cstddef>
#include <cstdint>

#include "providers/anthropic.hpp"
#include "providers/decoded_stream.hpp"
#include "providers/openai_compat.hpp"
#include "providers/testing/fake_http.hpp"

using namespace vorn::providers;

template <class Decoder>
static void drain(std::vector<std::string> pieces) {
  DecodedStream<Decoder> stream(std::make_unique<testing::FakeBody>(std::move(pieces)));
  while (stream.next()) {
  }
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  size_t piece = data[0] % 16 + 1;
  std::string_view body(reinterpret_cast<const char*>(data + 1), size - 1);
  drain<AnthropicDecoder>(testing::pieces_of(body, piece));
  drain<OpenAIChunkDecoder>(testing::pieces_of(body, piece));
  return 0;
}
