// The agent's own overhead on a long streamed answer: time from the send to the first "ai:token"
// and to "ai:done", beside reading the same stream straight from the provider. Both send the same
// request body (the run's system prompt and the ten tools' definitions) through the real
// OpenAI-compatible provider (libcurl, a new connection each time) to one local scripted
// service, in alternating rounds so a busy machine weighs on both alike. The run stores its
// messages and token counts in SQLite under a temporary home.
#include <stdlib.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <string>
#include <vector>

#include "orchestrator/chat.hpp"
#include "orchestrator/registry_tools.hpp"
#include "orchestrator/sink.hpp"
#include "providers/registry.hpp"
#include "providers/testing/local_server.hpp"
#include "runtime/runtime.hpp"
#include "scope/memory.hpp"
#include "scope/resolve.hpp"
#include "store/conversations.hpp"
#include "store/testing.hpp"
#include "store/vorn_db.hpp"
#include "tools/tool.hpp"

using namespace vorn;
using Clock = std::chrono::steady_clock;
using providers::testing::LocalServer;
using providers::testing::Reply;

namespace {

constexpr int kPieces = 4000;
constexpr int kRounds = 15;
// A service writes its answer a few tokens at a time; this stream comes in bursts of
// kPacedBurst pieces, kPacedGap apart (about 1 s in all, still faster than any real model).
constexpr int kPacedPieces = 800;
constexpr int kPacedBurst = 4;
constexpr std::chrono::milliseconds kPacedGap{5};
constexpr int kPacedRounds = 5;

Reply long_answer(int pieces = kPieces) {
  std::vector<std::string> out;
  for (int i = 0; i < pieces; ++i)
    out.push_back("data: {\"choices\":[{\"index\":0,\"delta\":{\"content\":\"片段" + std::to_string(i) + " \"}}]}\n\n");
  out.push_back("data: {\"choices\":[{\"index\":0,\"delta\":{},\"finish_reason\":\"stop\"}]}\n\n");
  out.push_back("data: {\"choices\":[],\"usage\":{\"prompt_tokens\":100,\"completion_tokens\":" + std::to_string(pieces) +
                "}}\n\n");
  out.push_back("data: [DONE]\n\n");
  return Reply::stream(std::move(out));
}

// The same kind of answer at a service's pace: the pieces grouped into bursts with a pause
// before each.
Reply paced_answer() {
  Reply flat = long_answer(kPacedPieces);
  Reply r;
  r.steps.push_back(std::move(flat.steps.front()));
  for (size_t i = 1; i < flat.steps.size(); i += kPacedBurst) {
    Reply::Step burst{"", kPacedGap};
    for (size_t j = i; j < std::min(flat.steps.size(), i + kPacedBurst); ++j) burst.bytes += flat.steps[j].bytes;
    r.steps.push_back(std::move(burst));
  }
  return r;
}

struct Timings {
  double first_ms = 0;
  double done_ms = 0;
};

double ms_since(Clock::time_point start) {
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

class TimingSink final : public EventSink {
 public:
  void start() {
    std::lock_guard lock(mutex_);
    start_ = Clock::now();
    first_.reset();
    done_ = false;
  }
  void emit(std::string_view name, json::Record) override {
    std::lock_guard lock(mutex_);
    if (name == "ai:token" && !first_) first_ = ms_since(start_);
    if (name == "ai:done" || name == "ai:error") {
      failed_ = name == "ai:error";
      done_ = true;
      done_ms_ = ms_since(start_);
      changed_.notify_all();
    }
  }
  Timings wait() {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [&] { return done_; });
    if (failed_) std::fprintf(stderr, "the run failed\n");
    return {first_.value_or(0), done_ms_};
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  Clock::time_point start_;
  std::optional<double> first_;
  bool done_ = false;
  bool failed_ = false;
  double done_ms_ = 0;
};

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

}  // namespace

int main() {
  store::testing::TempHome home;
  ::setenv("no_proxy", "127.0.0.1,localhost", 1);
  LocalServer server;
  ::setenv("OPENAI_API_KEY", "sk-bench", 1);
  ::setenv("OPENAI_BASE_URL", server.base_url().c_str(), 1);
  providers::ProviderRegistry registry;
  providers::register_builtin_providers(registry, {});
  auto provider = registry.at("openai");

  Runtime runtime;
  TimingSink sink;
  auto db = store::VornDb::create();
  std::string folder = home.dir("bench").string();
  (void)scope::mark_ignored(folder, *db);
  store::ConversationRow row{"bench-conv", "bench", true, "", "", 1, 1};
  (void)db->with_scope_db(store::kGlobalScopeKey, [&](store::Db& c) { return store::insert_conversation(c, row); });
  auto agent_tools = agent::registry_agent_tools(tools::build_tool_registry());
  agent::ChatDeps deps;
  deps.runtime = &runtime;
  deps.app = &sink;
  deps.ai = std::make_shared<agent::AiState>(std::move(registry), agent_tools);
  deps.db = db;

  // The direct request is the one the run sends first: same prompt, tools and message.
  auto scope = scope::resolve_scope(folder, *db);
  if (!scope) {
    std::fprintf(stderr, "scope: %s\n", scope.error().message().c_str());
    return 1;
  }
  providers::ChatRequest request;
  request.model = "m";
  request.messages = {providers::Message{providers::Role::User, std::string("写一段长文")}};
  request.system = scope::system_prompt_with_memory(agent::kBuiltinSystemPrompt, *scope);
  request.tools = agent_tools->bind(agent::RunContext{folder, {}, nullptr, nullptr, nullptr}, {}).tools->definitions();

  auto direct_round = [&](Reply answer) -> std::optional<Timings> {
    server.push(std::move(answer));
    auto start = Clock::now();
    auto stream = provider->chat_stream(request);
    if (!stream) {
      std::fprintf(stderr, "provider: %s\n", stream.error().display().c_str());
      return std::nullopt;
    }
    std::optional<double> first;
    while (auto e = (*stream)->next())
      if (!first && std::holds_alternative<providers::TextDelta>(*e)) first = ms_since(start);
    return Timings{first.value_or(0), ms_since(start)};
  };
  auto agent_round = [&](Reply answer) -> std::optional<Timings> {
    server.push(std::move(answer));
    agent::ChatSendArgs args;
    args.conversation_id = "bench-conv";
    args.provider_id = "openai";
    args.model = "m";
    args.messages = request.messages;
    args.cwd = folder;
    sink.start();
    auto started = runtime.blocking([&] { return agent::chat_send(deps, args); }).get();
    if (!started) {
      std::fprintf(stderr, "send: %s\n", started.error().message().c_str());
      return std::nullopt;
    }
    return sink.wait();
  };

  // One round of each first, so both start with warm connections to the databases and caches.
  if (!direct_round(long_answer()) || !agent_round(long_answer())) return 1;
  std::vector<double> direct_first, direct_done, agent_first, agent_done;
  for (int i = 0; i < kRounds; ++i) {
    auto d = direct_round(long_answer());
    auto a = agent_round(long_answer());
    if (!d || !a) return 1;
    direct_first.push_back(d->first_ms);
    direct_done.push_back(d->done_ms);
    agent_first.push_back(a->first_ms);
    agent_done.push_back(a->done_ms);
  }
  std::vector<double> paced_direct, paced_agent;
  for (int i = 0; i < kPacedRounds; ++i) {
    auto d = direct_round(paced_answer());
    auto a = agent_round(paced_answer());
    if (!d || !a) return 1;
    paced_direct.push_back(d->done_ms);
    paced_agent.push_back(a->done_ms);
  }
  runtime.shutdown();

  // What the run must write before "ai:done": the reply row and the month's token row, each a
  // durable commit of its own database. Timed alone on the same files with a reply of the same
  // size.
  std::string reply;
  for (int i = 0; i < kPieces; ++i) reply += "片段" + std::to_string(i) + " ";
  json::Record payload = json::Record::object();
  payload["content"] = reply;
  payload["usage"] = json::Record{{"input_tokens", 100}, {"output_tokens", kPieces}};
  std::string payload_text = json::dump(payload);
  std::vector<double> closing;
  for (int i = 0; i < kRounds; ++i) {
    auto start = Clock::now();
    (void)store::append_message_in_scope(*db, store::kGlobalScopeKey, "bench-conv", "assistant", payload_text);
    (void)agent::accumulate_token_usage(*db, store::kGlobalScopeKey, "openai", "202612", {100, kPieces});
    closing.push_back(ms_since(start));
  }

  auto requests = server.requests();
  if (requests.size() < 2 || requests[requests.size() - 1].body != requests[requests.size() - 2].body)
    std::fprintf(stderr, "warning: the two paths sent different request bodies\n");

  double df = median(direct_first), dd = median(direct_done), af = median(agent_first), ad = median(agent_done);
  auto pct = [](double agent, double direct) { return direct > 0 ? (agent - direct) / direct * 100 : 0; };
  std::printf("long answer: %d pieces, same %zu-byte request, median of %d alternating rounds\n", kPieces,
              requests.empty() ? size_t{0} : requests.back().body.size(), kRounds);
  std::printf("  provider alone: first token %.2f ms, end %.2f ms\n", df, dd);
  std::printf("  through the agent (send → ai:token / ai:done, reply stored, tokens counted): first %.2f ms, done %.2f ms\n",
              af, ad);
  std::printf("  agent overhead: first token %+.2f ms (%.1f %%), whole answer %+.2f ms (%.1f %%; goal < 10 %%)\n",
              af - df, pct(af, df), ad - dd, pct(ad, dd));
  double commits = median(closing);
  std::printf("  of which the reply and token rows' two durable commits before ai:done: %.2f ms; the rest: %+.2f ms (%.1f %%)\n",
              commits, ad - dd - commits, pct(ad - commits, dd));
  double pd = median(paced_direct), pa = median(paced_agent);
  std::printf("paced answer: %d pieces in bursts of %d every %lld ms, median of %d alternating rounds\n", kPacedPieces,
              kPacedBurst, static_cast<long long>(kPacedGap.count()), kPacedRounds);
  std::printf("  provider alone: end %.2f ms; through the agent: ai:done %.2f ms; overhead %+.2f ms (%.1f %%; goal < 10 %%)\n",
              pd, pa, pa - pd, pct(pa, pd));
  return 0;
}
