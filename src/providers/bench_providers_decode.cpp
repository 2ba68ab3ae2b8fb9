// Decoding throughput of both stream decoders over a large scripted body (the service-shaped test
// streams repeated), fed in 4 KiB pieces as a socket would deliver them.
#include <chrono>
#include <cstdio>
#include <filesystem>

#include "core/fs.hpp"
#include "providers/anthropic.hpp"
#include "providers/decoded_stream.hpp"
#include "providers/openai_compat.hpp"
#include "providers/testing/fake_http.hpp"

using namespace vorn::providers;

namespace {

std::string load(const char* name) {
  auto path = std::filesystem::path(VORN_SOURCE_DIR) / "src" / "providers" / "testdata" / "sse" / name;
  auto text = vorn::fs::read_file(path);
  if (!text) {
    std::fprintf(stderr, "cannot read %s\n", path.c_str());
    // Exiting matters beyond the message: an empty unit would keep the growth loop in run() from
    // ever reaching its target.
    std::exit(1);
  }
  return *text;
}

template <class Decoder>
void run(const char* label, const std::string& unit, size_t target_bytes) {
  // Whole units are appended, so the body can pass the target by less than one unit and never ends
  // in the middle of a stream.
  std::string body;
  while (body.size() < target_bytes) body += unit;
  // The cut every 4096 bytes ignores event boundaries, so the reader has to join split lines.
  // Building and cutting the body happen before the clock starts.
  auto pieces = testing::pieces_of(body, 4096);
  auto start = std::chrono::steady_clock::now();
  DecodedStream<Decoder> stream(std::make_unique<testing::FakeBody>(std::move(pieces)));
  size_t events = 0;
  while (stream.next()) ++events;
  double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  // Megabytes here are decimal while the target is binary: 16 << 20 is 16777216 bytes, so at least
  // 16.8 MB is printed.
  std::printf("%-10s %8.1f MB  %9zu events  %8.3f s  %12.0f events/s  %8.1f MB/s\n", label, body.size() / 1e6,
              events, seconds, events / seconds, body.size() / 1e6 / seconds);
}

}  // namespace

int main() {
  run<OpenAIChunkDecoder>("openai", load("reasoning-tools-usage-null.sse") + load("openai-text.sse") + load("empty-ids-role-every-delta.sse"),
                          16u << 20);
  run<AnthropicDecoder>("anthropic", load("anthropic-tool-use.sse") + load("anthropic-text.sse"), 16u << 20);
  return 0;
}
