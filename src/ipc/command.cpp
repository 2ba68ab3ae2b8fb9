/*
 * Implements the argument readers of a call and its late answer. Every typed reader goes through
 * read(), which takes the raw value from value() and wraps a failure in the text of
 * argument_error(). Deferred keeps the responder in a state shared by its copies, where one atomic
 * flag decides who answers.
 */
#include "ipc/command.hpp"

namespace vorn::ipc {

struct Deferred::State {
  std::shared_ptr<Responder> responder;
  std::string command;
  std::atomic<bool> answered{false};

  // exchange() tests and sets the flag in one step, so a call that was already answered is not
  // rejected again.
  ~State() {
    if (!answered.exchange(true) && responder)
      responder->reject(json::Record(fmt("command {} ended without an answer", command)));
  }
};

Deferred::Deferred(std::shared_ptr<Responder> responder, std::string command)
    : state_(std::make_shared<State>()) {
  state_->responder = std::move(responder);
  state_->command = std::move(command);
}

// When two threads answer at once, exchange() gives `false` to one of them and the other returns
// without touching the responder.
void Deferred::answer(Result<json::Record> result) const {
  if (state_->answered.exchange(true) || !state_->responder) return;
  if (result) {
    state_->responder->resolve(std::move(*result));
  } else {
    state_->responder->reject(json::Record(result.error().message()));
  }
}

// Each call builds a new state with its own flag, so call this once per command and copy the
// result where several holders need it.
Deferred Call::defer() {
  deferred_ = true;
  return Deferred(invocation_.responder, invocation_.command);
}

Error Call::argument_error(std::string_view key, std::string_view reason) const {
  return Error(fmt("invalid args `{}` for command `{}`: {}", key, invocation_.command, reason));
}

// The pointer leads into this call's own arguments and must not outlive the Call.
Result<const json::Value*> Call::value(std::string_view key) const {
  if (!invocation_.args) {
    return std::unexpected(argument_error(
        key, fmt("command {} expected a value for key {} but the IPC call used a bytes payload",
                 invocation_.command, key)));
  }
  const json::Value& object = invocation_.args->object;
  const json::Value* found = nullptr;
  // A payload that is not an object ends in the missing-key error below.
  if (object.is_object()) {
    if (auto it = object.find(key); it != object.end()) found = &*it;
  }
  if (!found) {
    return std::unexpected(
        argument_error(key, fmt("command {} missing required key {}", invocation_.command, key)));
  }
  const auto& dups = invocation_.args->duplicates;
  if (auto it = dups.find(key); it != dups.end()) {
    return std::unexpected(argument_error(key, json::duplicate_field(it->second).message()));
  }
  return found;
}

// For example, 2.5 read as the i64 `seq` gives "invalid args `seq` for command `...`: invalid
// type: floating point `2.5`, expected i64".
template <class T, class Reader>
Result<T> Call::read(std::string_view key, Reader reader) const {
  auto v = value(key);
  if (!v) return std::unexpected(std::move(v).error());
  auto r = reader(**v);
  if (!r) return std::unexpected(argument_error(key, r.error().message()));
  return r;
}

Result<std::string> Call::text(std::string_view key) const { return read<std::string>(key, json::read_string); }
Result<uint16_t> Call::u16(std::string_view key) const { return read<uint16_t>(key, json::read_u16); }
Result<uint32_t> Call::u32(std::string_view key) const { return read<uint32_t>(key, json::read_u32); }
Result<int64_t> Call::i64(std::string_view key) const { return read<int64_t>(key, json::read_i64); }
Result<double> Call::f64(std::string_view key) const { return read<double>(key, json::read_f64); }
Result<bool> Call::boolean(std::string_view key) const { return read<bool>(key, json::read_bool); }
Result<std::vector<std::string>> Call::texts(std::string_view key) const {
  return read<std::vector<std::string>>(key, json::read_string_list);
}
// A non-string fails in read_string and a malformed string in parse_uuid; read() wraps both alike.
Result<Uuid> Call::uuid(std::string_view key) const {
  return read<Uuid>(key, [](const json::Value& v) -> Result<Uuid> {
    auto s = json::read_string(v);
    if (!s) return std::unexpected(std::move(s).error());
    return parse_uuid(*s);
  });
}

}  // namespace vorn::ipc
