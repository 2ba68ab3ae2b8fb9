#include "orchestrator/chat.hpp"

#include <exception>
#include <filesystem>
#include <future>

#include <spdlog/spdlog.h>

#include "core/fs.hpp"
#include "core/paths.hpp"
#include "core/utf8.hpp"
#include "core/uuid.hpp"
#include "runtime/runtime.hpp"
#include "scope/memory.hpp"
#include "scope/resolve.hpp"
#include "session/manager.hpp"
#include "session/metadata.hpp"
#include "settings/settings.hpp"
#include "store/conversations.hpp"
#include "store/vorn_db.hpp"

namespace vorn::agent {

using providers::Message;
using providers::Role;

namespace {

bool present(const std::optional<std::string>& text) { return text && !text->empty(); }

std::string home_or_root() {
  auto home = paths::home_dir();
  return home ? home->string() : "/";
}

std::optional<std::string> tab_cwd(const ChatDeps& deps, const std::optional<std::string>& session_id) {
  if (!present(session_id) || !deps.sessions) return std::nullopt;
  return session::session_cwd(*deps.sessions, *session_id);
}

// A folder whose scope the chat must be stored in, as the request gives it.
std::string scope_folder(const ChatDeps& deps, const ChatSendArgs& args) {
  if (present(args.cwd)) return *args.cwd;
  if (auto cwd = tab_cwd(deps, args.active_session_id)) return *cwd;
  return home_or_root();
}

// The shell of a tab has a command running (true), sits at its prompt (false), or is unknown.
std::optional<bool> shell_busy(const std::shared_ptr<session::SessionState>& sessions, const std::string& id) {
  if (!sessions) return std::nullopt;
  auto uuid = parse_uuid(id);
  if (!uuid) return std::nullopt;
  auto tab = sessions->manager().get(*uuid);
  if (!tab) return std::nullopt;
  auto pid = (*tab)->pid();
  if (!pid) return std::nullopt;
  return session::shell_has_child_process(*pid);
}

// A conversation created while its folder was undecided lives in the global scope; once the
// folder became a project, the chat continues there under the same id, so its messages are not
// refused for a conversation that does not exist in that scope.
void ensure_conversation(store::VornDb& db, const std::string& key, const std::string& cid) {
  auto exists = db.with_scope_db(key, [&](store::Db& conn) { return store::get_conversation(conn, cid); });
  if (exists && *exists) return;
  if (!exists) {
    spdlog::warn("agent: conversation {} cannot be looked up in scope {}: {}", cid, key, exists.error().message());
    return;
  }
  auto from_global = db.with_scope_db(std::string(store::kGlobalScopeKey),
                                      [&](store::Db& conn) { return store::get_conversation(conn, cid); });
  int64_t now = fs::unix_seconds();
  store::ConversationRow row{cid, "新对话", true, "", "", now, now};
  if (from_global && *from_global) {
    row = **from_global;
    row.updated_at = now;
  }
  auto made = db.with_scope_db(key, [&](store::Db& conn) { return store::insert_conversation(conn, row); });
  if (!made) spdlog::warn("agent: conversation {} cannot be made in scope {}: {}", cid, key, made.error().message());
}

void store_user_message(store::VornDb& db, const std::string& key, const std::string& conversation_id,
                        const std::vector<Message>& messages) {
  auto text = last_user_text(messages);
  if (!text) return;
  json::Record payload = json::Record::object();
  payload["content"] = *text;
  try {
    auto stored = store::append_message_in_scope(db, key, conversation_id, "user", json::dump(payload));
    if (!stored)
      spdlog::warn("agent: the message of conversation {} was not stored: {}", conversation_id,
                   stored.error().message());
  } catch (const std::exception& e) {
    spdlog::warn("agent: storing the message of conversation {} failed: {}", conversation_id, e.what());
  }
}

Result<void> start_chat_run(const ChatDeps& deps, ChatSendArgs args, const store::ScopeDto& scope,
                            bool scope_from_page) {
  auto& ai = *deps.ai;
  // 1. The provider.
  auto provider = ai.registry->find(args.provider_id);
  if (!provider) return fail(fmt("provider 不存在: {}", args.provider_id));

  // 2. The scope key, and the conversation its messages go to.
  std::string key = store::scope_key(scope);
  if (deps.db && scope_from_page && scope.kind == store::ScopeDto::Kind::Project)
    ensure_conversation(*deps.db, key, args.conversation_id);

  // 5.–6. The system prompt with the memory files.
  std::string base = args.system ? *args.system : std::string(kBuiltinSystemPrompt);
  std::string system;
  try {
    system = scope::system_prompt_with_memory(base, scope);
  } catch (...) {
    system = kBuiltinSystemPrompt;
  }

  // 7. The first request.
  providers::ChatRequest request;
  request.model = args.model;
  request.messages = args.messages;
  request.system = std::move(system);
  request.max_tokens = args.max_tokens;
  request.temperature = args.temperature;

  // 8. One run at a time.
  ai.abort_running();

  // 9. The whitelist, read afresh for every run.
  std::vector<std::string> whitelist;
  if (deps.settings) whitelist = deps.settings->snapshot().safety.whitelist;

  // 10. The tool working directory. A project root that came from the page is a sandbox root
  // only when the folder really is that project.
  std::optional<std::string> cwd;
  if (scope.kind == store::ScopeDto::Kind::Project) {
    bool trusted = !scope_from_page;
    if (scope_from_page) {
      auto resolved = scope::resolve_scope(scope.root_path, *deps.db);
      trusted = resolved && resolved->kind == store::ScopeDto::Kind::Project && resolved->uuid == scope.uuid &&
                resolved->root_path == scope.root_path;
      if (!trusted) spdlog::warn("agent: {} is not the root of project {}; not used as the tools' folder",
                                 scope.root_path, scope.uuid);
    }
    if (trusted) cwd = scope.root_path;
  }
  if (!cwd) cwd = tab_cwd(deps, args.active_session_id);
  if (!cwd) cwd = home_or_root();

  // 11. The tools' context and the sink.
  std::optional<std::string> active = present(args.active_session_id) ? args.active_session_id : std::nullopt;
  auto control = std::make_shared<RunControl>(ai.new_run_id(), ai.pending);
  RunContext context{*cwd, active, deps.sessions, deps.browser, control->stream_cancel()};
  RunTools tools;
  if (ai.tools) tools = ai.tools->bind(context, whitelist);

  WebviewSink::Config sink;
  sink.app = deps.app;
  sink.notifications = deps.sessions ? deps.sessions->notification_sink() : nullptr;
  sink.db = deps.db;
  sink.scope_key = key;
  sink.conversation_id = args.conversation_id;
  sink.provider_id = args.provider_id;
  sink.control = control;
  sink.now = ai.timing.now;
  // The run's request goes out while the user's message is being stored (a durable commit takes
  // milliseconds); the reply is stored only after that row, and the command still answers only
  // once it is written.
  std::promise<void> user_row;
  sink.earlier_write = user_row.get_future().share();

  LoopInputs in;
  in.request = std::move(request);
  in.provider = std::move(provider);
  in.tools = tools.tools ? tools.tools : no_tools();
  in.safety = tools.safety ? tools.safety : no_command_safety();
  in.pending = ai.pending;
  in.control = control;
  in.sink = std::make_shared<WebviewSink>(std::move(sink));
  in.conversation_id = args.conversation_id;
  in.active_session_id = active;
  in.shell_busy = [sessions = deps.sessions](const std::string& id) { return shell_busy(sessions, id); };
  in.approval_timeout = ai.timing.approval_timeout;

  // 12.–13. The run is the live one before it starts, so its questions can be answered at once.
  ai.replace_running(control);
  deps.runtime->spawn_blocking([in = std::move(in)]() mutable { run_tool_loop(std::move(in)); });

  // 4. The user's message.
  if (deps.db) store_user_message(*deps.db, key, args.conversation_id, args.messages);
  user_row.set_value();
  return {};
}

}  // namespace

std::string default_project_name(const std::string& cwd) {
  std::filesystem::path p(cwd);
  while (!p.empty() && p.filename().empty() && p.has_relative_path()) p = p.parent_path();
  std::string name = p.filename().string();
  if (name.empty() || name == "/" ) return "项目";
  return utf8::decode_lossy(name);
}

std::optional<std::string> last_user_text(const std::vector<Message>& messages) {
  for (auto it = messages.rbegin(); it != messages.rend(); ++it) {
    if (it->role != Role::User) continue;
    if (const auto* text = std::get_if<std::string>(&it->content)) return *text;
    std::string joined;
    bool any = false;
    for (const auto& b : std::get<std::vector<providers::ContentBlock>>(it->content)) {
      if (const auto* t = std::get_if<providers::TextBlock>(&b)) {
        if (any) joined += "\n";
        joined += t->text;
        any = true;
      }
    }
    if (!joined.empty()) return joined;
  }
  return std::nullopt;
}

Result<void> chat_send(const ChatDeps& deps, ChatSendArgs args) {
  std::string folder = scope_folder(deps, args);
  Result<store::ScopeDto> scope = fail("");
  try {
    scope = scope::resolve_scope(folder, *deps.db);
  } catch (const std::exception& e) {
    return fail(fmt("scope resolve spawn 失败: {}", e.what()));
  }
  if (!scope) return fail(scope.error().message());

  if (scope->kind == store::ScopeDto::Kind::NeedsInit) {
    std::string cid = args.conversation_id;
    deps.ai->abort_running();
    deps.ai->park(std::move(args));
    if (deps.app) deps.app->emit("ai:init_required", init_required_payload(cid, scope->cwd, default_project_name(scope->cwd)));
    return {};
  }
  return start_chat_run(deps, std::move(args), *scope, false);
}

Result<void> chat_resume(const ChatDeps& deps, const std::string& conversation_id, const store::ScopeDto& scope) {
  auto parked = deps.ai->take_parked(conversation_id);
  if (!parked) return fail(fmt("无暂停的 chat: {}", conversation_id));
  return start_chat_run(deps, std::move(*parked), scope, true);
}

void chat_cancel(AiState& ai) { ai.abort_running(); }

void decide_tool_call(AiState& ai, const std::string& call_id, bool approved) {
  auto run = ai.running();
  if (!run) return;
  ai.pending->resolve(call_id, approved, run->id());
}

json::Record list_providers(const AiState& ai) {
  json::Record out = json::Record::array();
  for (const auto& [id, provider] : ai.registry->snapshot()) {
    json::Record p = json::Record::object();
    p["id"] = std::string(provider->id());
    p["display_name"] = std::string(provider->display_name());
    providers::write_models_field(p, provider->models());
    auto caps = provider->capabilities();
    json::Record c = json::Record::object();
    c["supports_tools"] = caps.supports_tools;
    c["supports_streaming_tools"] = caps.supports_streaming_tools;
    c["needs_args_concat"] = caps.needs_args_concat;
    p["capabilities"] = std::move(c);
    out.push_back(std::move(p));
  }
  return out;
}

}  // namespace vorn::agent
