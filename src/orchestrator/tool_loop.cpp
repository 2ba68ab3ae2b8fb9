/*
 * Drives one agent run: the model is streamed, the tools it calls are run, their results go back
 * to it, and this repeats until a turn has no calls or the round limit is reached, after which a
 * last turn without tools asks for a summary. Each call passes the safety checks and, where
 * needed, waits for the user's approval. The run ends with on_done or on_error, or silently once
 * it is aborted, which is why the abort flag is checked again after each blocking step. Tool
 * failures and refusals are results for the model, not ends of the run.
 */
#include "orchestrator/tool_loop.hpp"

#include <algorithm>
#include <limits>
#include <map>
#include <set>

#include <spdlog/spdlog.h>

namespace vorn::agent {

using providers::ContentBlock;
using providers::Message;
using providers::ProviderError;
using providers::Role;
using providers::StopReason;
using providers::TextBlock;
using providers::ToolResultBlock;
using providers::ToolUseBlock;
using providers::Usage;
using session::Notification;
using session::NotificationLevel;

// Takes the place of the caller's system prompt in the closing turn. The 10 in the text is not
// derived from kMaxToolRounds, so the two must be changed together.
const char* const kSummaryInstruction =
    "已达工具调用上限（10 步）。请直接总结你做了什么、当前状态、是否完成用户任务。不要再调工具。";

uint32_t saturating_add(uint32_t a, uint32_t b) {
  uint32_t sum = a + b;
  // Unsigned addition wraps, and a wrapped sum is smaller than either operand: 4294967290 + 10
  // wraps to 4, so the maximum 4294967295 is returned.
  return sum < a ? std::numeric_limits<uint32_t>::max() : sum;
}

// Takes the larger value per field, so running totals repeated within one round are not added up:
// (1200, 1) followed by (0, 85) gives (1200, 85).
Usage merge_round_usage(Usage round, Usage event) {
  return {std::max(round.input_tokens, event.input_tokens), std::max(round.output_tokens, event.output_tokens)};
}

std::string args_preview(const json::Value& input) {
  try {
    // Indented by two spaces with non-ASCII text kept readable; bytes that are not valid UTF-8 are
    // replaced instead of throwing.
    return input.dump(2, ' ', false, json::Value::error_handler_t::replace);
  } catch (...) {
    return "";
  }
}

// Copies the history without empty assistant text. An assistant message holding "" and a tool call
// keeps just the call; one holding only "" disappears. Messages of other roles pass unchanged, so
// tool results stay in place.
std::vector<Message> sendable_messages(const std::vector<Message>& messages) {
  std::vector<Message> out;
  out.reserve(messages.size());
  for (const auto& m : messages) {
    if (m.role != Role::Assistant) {
      out.push_back(m);
      continue;
    }
    if (const auto* text = std::get_if<std::string>(&m.content)) {
      if (!text->empty()) out.push_back(m);
      continue;
    }
    std::vector<ContentBlock> blocks;
    for (const auto& b : std::get<std::vector<ContentBlock>>(m.content)) {
      if (const auto* t = std::get_if<TextBlock>(&b); t && t->text.empty()) continue;
      blocks.push_back(b);
    }
    if (!blocks.empty()) out.push_back(Message{Role::Assistant, std::move(blocks)});
  }
  return out;
}

namespace {

// Offers the model nothing and has() is false for each name, so handle_call() answers "unknown
// tool" before risk or execution is reached.
class EmptyToolBox final : public ToolBox {
 public:
  std::vector<providers::ToolDefinition> definitions() const override { return {}; }
  bool has(std::string_view) const override { return false; }
  Risk risk(std::string_view, const tools::ToolInput&) const override { return Risk::High; }
  ToolResult execute(std::string_view name, const tools::ToolInput&) override {
    return {fmt("未知工具: {}", name), true};
  }
};

// No blacklist or whitelist hit and a High level for each command: handle_command() then sends
// every command it can read to the user for approval.
class AskEverything final : public CommandSafety {
 public:
  Result<ShellCommand> read_command(const tools::ToolInput& input) const override {
    return read_shell_command(input);
  }
  std::optional<std::string> blacklist_label(std::string_view) const override { return std::nullopt; }
  Classification classify(std::string_view) const override { return {Risk::High, "未分类"}; }
  std::optional<std::string> whitelist_match(std::string_view) const override { return std::nullopt; }
};

// Accepts an object or the positional form [session_id, cmd], where null stands for no session:
// [null, "ls"] gives cmd "ls". The positional order is the reverse of ShellCommand's own fields. A
// key given twice is refused, since it is unclear which value counts.
Result<ShellCommand> read_fields(const tools::ToolInput& in) {
  if (in.duplicate_key) return std::unexpected(json::duplicate_field(*in.duplicate_key));
  const json::Value& input = in.value;
  if (input.is_array()) {
    if (input.size() != 2)
      return fail(fmt("invalid length {}, expected struct Args with 2 elements", std::to_string(input.size())));
    ShellCommand c;
    if (!input[0].is_null()) {
      VORN_TRY(session, json::read_string(input[0]));
      c.session_id = std::move(session);
    }
    VORN_TRY(cmd, json::read_string(input[1]));
    c.cmd = std::move(cmd);
    return c;
  }
  VORN_TRY(obj, json::ObjectReader::open(input, "struct Args"));
  VORN_TRY(session, obj.optional("session_id", json::read_string));
  VORN_TRY(cmd, obj.required("cmd", json::read_string));
  return ShellCommand{std::move(cmd), std::move(session)};
}

}  // namespace

std::shared_ptr<ToolBox> no_tools() { return std::make_shared<EmptyToolBox>(); }
std::shared_ptr<CommandSafety> no_command_safety() { return std::make_shared<AskEverything>(); }

Result<ShellCommand> read_shell_command(const tools::ToolInput& input) {
  auto read = read_fields(input);
  if (!read) return fail(fmt("参数无效: run_command 参数: {}", read.error().message()));
  return read;
}

// Runs one model turn and gathers text, calls, usage and stop reason from its events. Returns
// Aborted, a ProviderError or the finished turn; on either of the first two, the calls gathered so
// far are discarded.
TurnOutcome stream_turn(const providers::Provider& provider, providers::ChatRequest request, ToolLoopSink& sink,
                        const std::string& conversation_id, RunControl& control) {
  if (control.aborted()) return Aborted{};
  auto opened = provider.chat_stream(std::move(request), control.stream_cancel());
  // Tested before the error, so a request that fails because it was cancelled is not reported as a
  // failure.
  if (control.aborted()) return Aborted{};
  if (!opened) return std::move(opened).error();
  auto& stream = **opened;

  TurnResult turn;
  std::map<std::string, std::pair<std::string, std::string>, std::less<>> open_calls;  // id -> (name, args)
  // Ids in order of appearance, because the map above sorts by id and would lose that order.
  std::vector<std::string> started;
  std::set<std::string, std::less<>> finished_ids;
  // Does nothing for an id that is not open, so the end event and the closing sweep can both call
  // it.
  auto finish = [&](const std::string& id) {
    auto it = open_calls.find(id);
    if (it == open_calls.end()) return;
    auto input = tools::ToolInput::parse(it->second.second);
    // The parsed value no longer shows that a key came twice, so the key is kept beside the call
    // under its id.
    if (input.duplicate_key) turn.duplicate_keys.insert_or_assign(id, std::move(*input.duplicate_key));
    turn.tool_calls.push_back(ToolUseBlock{id, std::move(it->second.first), std::move(input.value)});
    finished_ids.insert(id);
    open_calls.erase(it);
  };

  while (auto event = stream.next()) {
    if (control.aborted()) return Aborted{};
    if (auto* e = std::get_if<providers::TextDelta>(&*event)) {
      turn.text += e->text;
      sink.on_token({conversation_id, e->text});
    } else if (auto* e = std::get_if<providers::ToolCallStart>(&*event)) {
      // A call that already ended keeps its first form; one call id is one call.
      if (finished_ids.contains(e->id)) continue;
      // A second start for a call still open replaces its name and drops the argument text
      // gathered so far.
      open_calls.insert_or_assign(e->id, std::pair{e->name, std::string()});
      if (std::find(started.begin(), started.end(), e->id) == started.end()) started.push_back(e->id);
    } else if (auto* e = std::get_if<providers::ToolCallArgsDelta>(&*event)) {
      // Arguments arrive in pieces, such as {"cmd": and then "ls"}, and are parsed only when the
      // call ends. Pieces for an id that is not open are ignored.
      if (auto it = open_calls.find(e->id); it != open_calls.end()) it->second.second += e->fragment;
    } else if (auto* e = std::get_if<providers::ToolCallEnd>(&*event)) {
      finish(e->id);
    } else if (auto* e = std::get_if<Usage>(&*event)) {
      turn.usage = merge_round_usage(turn.usage, *e);
    } else if (auto* e = std::get_if<providers::Finish>(&*event)) {
      turn.stop_reason = e->reason;
    } else if (auto* e = std::get_if<providers::StreamError>(&*event)) {
      return ProviderError::other(e->message);
    }
  }
  // A cancelled stream may simply end, so this check keeps a cut-off turn from passing as
  // complete.
  if (control.aborted()) return Aborted{};
  // Closes calls whose end event never came. With a and b started and only b ended, the turn lists
  // b, then a.
  for (const auto& id : started) finish(id);
  return turn;
}

namespace {

class Run {
 public:
  explicit Run(LoopInputs in) : in_(std::move(in)) {}

  void go() {
    status(NotificationLevel::Running, "");
    // A working copy that grows by the assistant's message and the tool results of each round.
    std::vector<Message> working = in_.request.messages;
    Usage totals;
    int step = 0;
    while (step < kMaxToolRounds) {
      ++step;
      providers::ChatRequest request = round_request(working, in_.request.system);
      request.tools = in_.tools->definitions();
      auto outcome = stream_turn(*in_.provider, std::move(request), *in_.sink, in_.conversation_id, *in_.control);
      // No closing event here or at the later abort checks: whoever aborted the run already knows,
      // and the gate would drop it.
      if (std::holds_alternative<Aborted>(outcome)) return;
      if (auto* error = std::get_if<ProviderError>(&outcome)) {
        std::string text = error->display();
        status(NotificationLevel::Error, fmt("AI 出错：{}", text));
        in_.sink->on_error({in_.conversation_id, text});
        return;
      }
      auto& turn = std::get<TurnResult>(outcome);
      add(totals, turn.usage);

      std::vector<ContentBlock> blocks;
      if (!turn.text.empty()) blocks.push_back(TextBlock{turn.text});
      for (const auto& call : turn.tool_calls) blocks.push_back(call);
      // The message with the calls must come before the results that answer them by id.
      if (!blocks.empty()) working.push_back(Message{Role::Assistant, std::move(blocks)});

      if (turn.tool_calls.empty()) {
        status(NotificationLevel::Done, "AI 完成");
        in_.sink->on_done({in_.conversation_id, turn.stop_reason, totals});
        return;
      }
      std::vector<ContentBlock> results;
      for (const auto& call : turn.tool_calls) {
        // The tool-call block has no field for a repeated key, so it is attached again before the
        // checks and the tool see the input.
        tools::ToolInput input(call.input);
        if (auto dup = turn.duplicate_keys.find(call.id); dup != turn.duplicate_keys.end())
          input.duplicate_key = dup->second;
        auto result = handle_call(call, input);
        if (!result) return;  // aborted
        // Refused, unknown and repeated calls get a result too, so each call of the turn is
        // answered before the model is asked again.
        results.push_back(ToolResultBlock{call.id, std::move(result->content), result->is_error});
      }
      working.push_back(Message{Role::Tool, std::move(results)});
    }

    // No tools are set on this request, and any calls in the reply are not run; the loop ends
    // after this turn whatever it contains.
    providers::ChatRequest summary = round_request(working, std::string(kSummaryInstruction));
    auto outcome = stream_turn(*in_.provider, std::move(summary), *in_.sink, in_.conversation_id, *in_.control);
    if (std::holds_alternative<Aborted>(outcome)) return;
    if (auto* error = std::get_if<ProviderError>(&outcome)) {
      std::string text = fmt("总结阶段失败: {}", error->display());
      status(NotificationLevel::Error, text);
      in_.sink->on_error({in_.conversation_id, text});
      return;
    }
    auto& turn = std::get<TurnResult>(outcome);
    add(totals, turn.usage);
    status(NotificationLevel::Done, "AI 完成（总结收尾）");
    in_.sink->on_done({in_.conversation_id, turn.stop_reason, totals});
  }

 private:
  providers::ChatRequest round_request(const std::vector<Message>& working, std::optional<std::string> system) const {
    providers::ChatRequest r;
    r.model = in_.request.model;
    r.messages = sendable_messages(working);
    r.system = std::move(system);
    r.max_tokens = in_.request.max_tokens;
    r.temperature = in_.request.temperature;
    return r;
  }

  // Each round sends the whole conversation again, so input takes the largest round while output
  // is summed: (1000, 50) and (1400, 30) give (1400, 80).
  static void add(Usage& totals, Usage round) {
    totals.input_tokens = std::max(totals.input_tokens, round.input_tokens);
    totals.output_tokens = saturating_add(totals.output_tokens, round.output_tokens);
  }

  uint64_t now_ms() const {
    if (in_.now_ms) return in_.now_ms();
    auto since = std::chrono::system_clock::now().time_since_epoch();
    auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(since).count();
    // A clock set before 1970 gives a negative count, which the cast would turn into a huge
    // timestamp.
    return ms < 0 ? 0 : static_cast<uint64_t>(ms);
  }

  void status(NotificationLevel level, std::string message) {
    // Notifications belong to a terminal session; without one there is nowhere to attach them, and
    // the run goes on unannounced.
    if (!in_.active_session_id || in_.active_session_id->empty()) return;
    Notification n;
    n.session_id = *in_.active_session_id;
    n.level = level;
    n.message = std::move(message);
    n.source = session::NotificationSource::AiToolLoop;
    n.timestamp_ms = now_ms();
    in_.sink->on_status(n);
  }

  void finished(const std::string& id, const ToolResult& r, std::optional<std::string> reason = std::nullopt) {
    in_.sink->on_tool_finished({in_.conversation_id, id, r.content, r.is_error, std::move(reason)});
  }

  // The call's outcome, or none when the run was stopped meanwhile.
  std::optional<ToolResult> handle_call(const ToolUseBlock& call, const tools::ToolInput& input) {
    if (in_.control->aborted()) return std::nullopt;
    // A call id the model repeats is not run a second time: its card already ended.
    if (!done_ids_.insert(call.id).second)
      return ToolResult{fmt("重复的工具调用 id，未执行: {}", call.id), true};

    if (!in_.tools->has(call.name)) {
      ToolResult r{fmt("未知工具: {}", call.name), true};
      finished(call.id, r);
      return r;
    }
    // Has its own path because the risk lies in the command text, not in the tool.
    if (call.name == "run_command") return handle_command(call, input);

    // Arguments holding a key twice are refused by the tool's own reader before it does
    // anything, so there is nothing to ask the user about.
    Risk risk = input.duplicate_key ? Risk::Low : in_.tools->risk(call.name, input);
    if (risk == Risk::Low) return execute(call, input, std::nullopt);
    return after_approval(call, input, risk, std::nullopt);
  }

  // The order of checks is the policy: a blacklisted command is refused without asking, a
  // destructive one goes to the user before the whitelist is consulted, and only then can a low
  // risk or a whitelist match skip the question.
  std::optional<ToolResult> handle_command(const ToolUseBlock& call, const tools::ToolInput& input) {
    auto command = in_.safety->read_command(input);
    if (!command) {
      // Unreadable arguments: what would run is unknown, so nothing is asked and nothing runs.
      ToolResult r{command.error().message(), true};
      finished(call.id, r);
      return r;
    }
    const std::string& cmd = command->cmd;
    if (auto label = in_.safety->blacklist_label(cmd)) {
      ToolResult r{fmt("L1 黑名单拦截：{}（命令 = {}）", *label, cmd), true};
      finished(call.id, r);
      return r;
    }
    Classification c = in_.safety->classify(cmd);
    std::string risk_reason = fmt("L2：{}", c.reason);
    if (c.level == Risk::Destructive) return after_approval(call, input, Risk::Destructive, risk_reason);

    std::optional<std::string> auto_reason;
    if (c.level == Risk::Low) {
      auto_reason = risk_reason;
    } else if (auto pattern = in_.safety->whitelist_match(cmd)) {
      auto_reason = fmt("白名单：{}", *pattern);
    }
    // Skipping the question also needs a shell known to be idle. A Low command aimed at a busy
    // shell is still asked about, with its level shown as Low.
    if (auto_reason && shell_idle(command->session_id)) return execute(call, input, std::move(auto_reason));
    return after_approval(call, input, c.level, risk_reason);
  }

  bool shell_idle(const std::optional<std::string>& named) {
    // A session named in the call wins over the active one, and an empty name counts as none.
    std::string target = named && !named->empty() ? *named : in_.active_session_id.value_or("");
    if (target.empty() || !in_.shell_busy) return false;
    auto busy = in_.shell_busy(target);
    // An unknown state counts as not idle, so doubt leads to a question and not to an unasked run.
    return busy.has_value() && !*busy;
  }

  std::optional<ToolResult> after_approval(const ToolUseBlock& call, const tools::ToolInput& input, Risk risk,
                                           std::optional<std::string> reason) {
    // Filed before the request is shown, so even an immediate answer finds its entry.
    auto waiter = in_.pending->ask(call.id, in_.control->id());
    // Covers an abort that emptied the table just before ask() filed this entry, which would
    // otherwise stay until the timeout.
    if (in_.control->aborted()) {
      in_.pending->drop_run(in_.control->id());
      return std::nullopt;
    }
    status(NotificationLevel::Waiting, fmt("AI 等待审批：{}", call.name));
    in_.sink->on_tool_request(
        {in_.conversation_id, call.id, call.name, args_preview(call.input), risk, std::move(reason)});
    auto outcome = in_.pending->wait(call.id, waiter, in_.approval_timeout);
    if (in_.control->aborted()) return std::nullopt;
    // Passes no reason, so the finished event does not call a user-approved run automatic.
    if (outcome == PendingApprovals::Outcome::Approved) return execute(call, input, std::nullopt);
    // Rejection, a closed question and a timeout all reach the model as this one refusal.
    ToolResult r{"用户拒绝执行此操作", true};
    finished(call.id, r);
    return r;
  }

  std::optional<ToolResult> execute(const ToolUseBlock& call, const tools::ToolInput& input,
                                    std::optional<std::string> reason) {
    in_.sink->on_tool_started({in_.conversation_id, call.id, call.name});
    ToolResult r = in_.tools->execute(call.name, input);
    // The tool may already have had its effect; only its result is dropped.
    if (in_.control->aborted()) return std::nullopt;
    finished(call.id, r, std::move(reason));
    return r;
  }

  LoopInputs in_;
  // Call ids seen in the whole run, not just one round. A repeat gets an error result and raises
  // no events.
  std::set<std::string, std::less<>> done_ids_;
};

}  // namespace

void run_tool_loop(LoopInputs in) {
  // Copied before `in` is moved into the run, because the handler below still needs them.
  auto sink = in.sink;
  auto control = in.control;
  std::string conversation_id = in.conversation_id;
  try {
    Run(std::move(in)).go();
  } catch (const std::exception& e) {
    // The page must not wait for an end that never comes.
    spdlog::error("agent run failed: {}", e.what());
    if (!control->aborted()) sink->on_error({conversation_id, e.what()});
  }
}

}  // namespace vorn::agent
