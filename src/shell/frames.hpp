#pragma once
// Frames of events as the app page reads them. Per event, three little-endian u32 lengths (name,
// payload, bytes; kNoBytes for none) and then the name, the payload as JSON and the bytes. Header
// only: the page extension, which runs in the page's process, joins frames with the same rules
// as the window that writes them.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace vorn::shell::frames {

constexpr uint32_t kNoBytes = 0xFFFFFFFF;

// Terminal output of one session that follows itself goes to the page as one event, up to this
// size: the widget then parses it in one go instead of yielding to a redraw after each small
// piece, which halved its rate while it rebuilt its scrollback after `clear`. Larger would hold
// the page's thread too long in one piece.
constexpr std::string_view kJoinedEvent = "session:data";
constexpr size_t kMaxJoinedBytes = 128u << 10;

inline void put_u32(std::string& out, uint32_t v) {
  for (int i = 0; i < 4; ++i) out += static_cast<char>((v >> (8 * i)) & 0xFF);
}

inline void set_u32(std::string& out, size_t at, uint32_t v) {
  for (int i = 0; i < 4; ++i) out[at + i] = static_cast<char>((v >> (8 * i)) & 0xFF);
}

inline uint32_t get_u32(std::string_view in, size_t at) {
  uint32_t v = 0;
  for (int i = 0; i < 4; ++i) v |= static_cast<uint32_t>(static_cast<unsigned char>(in[at + i])) << (8 * i);
  return v;
}

// Appends frames to a string, joining each output event to the one before when it may.
class Writer {
 public:
  explicit Writer(std::string& out) : out_(out) {}

  // `bytes` is null for an event without bytes.
  void add(std::string_view name, std::string_view payload, const std::string_view* bytes) {
    const bool output = bytes && name == kJoinedEvent;
    if (output && joinable_at_ != std::string::npos && joinable_bytes_ + bytes->size() <= kMaxJoinedBytes &&
        std::string_view(out_).substr(joinable_payload_at_, joinable_payload_size_) == payload) {
      joinable_bytes_ += static_cast<uint32_t>(bytes->size());
      set_u32(out_, joinable_at_, joinable_bytes_);
      out_ += *bytes;
      return;
    }
    put_u32(out_, static_cast<uint32_t>(name.size()));
    put_u32(out_, static_cast<uint32_t>(payload.size()));
    joinable_at_ = output ? out_.size() : std::string::npos;
    joinable_bytes_ = output ? static_cast<uint32_t>(bytes->size()) : 0;
    put_u32(out_, bytes ? static_cast<uint32_t>(bytes->size()) : kNoBytes);
    out_ += name;
    // The payload is compared where it was written, so what it came from need not outlive the call.
    joinable_payload_at_ = out_.size();
    joinable_payload_size_ = payload.size();
    out_ += payload;
    if (bytes) out_ += *bytes;
  }

  // What comes next starts a frame of its own (the string was emptied or written elsewhere).
  void restart() { joinable_at_ = std::string::npos; }

 private:
  std::string& out_;
  size_t joinable_at_ = std::string::npos;  // where the length of the joinable frame's bytes is
  uint32_t joinable_bytes_ = 0;
  size_t joinable_payload_at_ = 0;
  size_t joinable_payload_size_ = 0;
};

// Calls `each(name, payload, bytes)` for every frame of `run` (bytes null when it has none), or
// for none when a frame is cut short: then false.
template <typename Each>
bool read(std::string_view run, Each&& each) {
  auto valid = [&] {
    for (size_t at = 0; at < run.size();) {
      if (run.size() - at < 12) return false;
      const uint64_t bytes = get_u32(run, at + 8);
      const uint64_t size = uint64_t{get_u32(run, at)} + get_u32(run, at + 4) + (bytes == kNoBytes ? 0 : bytes);
      if (run.size() - at - 12 < size) return false;
      at += 12 + size;
    }
    return true;
  };
  if (!valid()) return false;
  for (size_t at = 0; at < run.size();) {
    const uint32_t name = get_u32(run, at);
    const uint32_t payload = get_u32(run, at + 4);
    const uint32_t bytes = get_u32(run, at + 8);
    at += 12;
    const std::string_view bytes_view = bytes == kNoBytes ? std::string_view() : run.substr(at + name + payload, bytes);
    each(run.substr(at, name), run.substr(at + name, payload), bytes == kNoBytes ? nullptr : &bytes_view);
    at += name + payload + (bytes == kNoBytes ? 0 : bytes);
  }
  return true;
}

// Batches as they arrive, kept as runs of frames to hand over in order: output that follows
// itself is joined across batches until the runs are taken, except that a batch cut short goes
// on its own, as it came (the page reports it), between the runs before and after it.
class Joiner {
 public:
  Joiner() = default;
  Joiner(const Joiner&) = delete;
  Joiner& operator=(const Joiner&) = delete;

  void add(std::string_view batch) {
    size_ += batch.size();
    if (read(batch, [&](std::string_view name, std::string_view payload, const std::string_view* bytes) {
          writer_.add(name, payload, bytes);
        })) {
      return;
    }
    close_run();
    runs_.emplace_back(batch);
  }

  // The runs so far; what is added next starts a new run.
  std::vector<std::string> take() {
    close_run();
    size_ = 0;
    return std::exchange(runs_, {});
  }

  // About the bytes held (the batches' sizes as they came).
  size_t size() const { return size_; }

 private:
  void close_run() {
    if (!run_.empty()) runs_.push_back(std::exchange(run_, {}));
    writer_.restart();
  }

  std::vector<std::string> runs_;
  std::string run_;
  Writer writer_{run_};
  size_t size_ = 0;
};

}  // namespace vorn::shell::frames
