// The agent's own overhead on a long streamed answer: time from the send to the first "ai:token"
// and to "ai:done", beside reading the same stream straight from the provider. Both go through
// the real OpenAI-compatible provider (libcurl) to a local scripted service; the run stores its
// messages and token counts in SQLite under a temporary home.
#include <stdlib.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <vector>

#include "orchestrator/chat.hpp"
#include "providers/registry.hpp"
#include "providers/testing/local_server.hpp"
#include "runtime/runtime.hpp"
#include "scope/resolve.hpp"
#include "store/conversations.hpp"
#include "store/testing.hpp"
#include "store/vorn_db.hpp"

using namespace vorn;
using Clock = std::chrono::steady_clock;
using providers::testing::LocalServer;
using providers::testing::Reply;

namespace {

constexpr int kPieces = 4000;
constexpr int kRounds = 7;

Reply long_answer() {
  std::vector<std::string> out;
  for (int i = 0; i < kPieces; ++i)
    out.push_back("data: {\"choices\":[{\"index\":0,\"delta\":{\"content\":\"片段" + std::to_string(i) + " \"}}]}\n\n");
  out.push_back("data: {\"choices\":[{\"index\":0,\"delta\":{},\"finish_reason\":\"stop\"}]}\n\n");
  out.push_back("data: {\"choices\":[],\"usage\":{\"prompt_tokens\":100,\"completion_tokens\":4000}}\n\n");
  out.push_back("data: [DONE]\n\n");
  return Reply::stream(std::move(out));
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

  providers::ChatRequest request;
  request.model = "m";
  request.messages = {providers::Message{providers::Role::User, std::string("写一段长文")}};

  std::vector<double> direct_first, direct_done, agent_first, agent_done;
  for (int i = 0; i < kRounds; ++i) {
    server.push(long_answer());
    auto start = Clock::now();
    auto stream = provider->chat_stream(request);
    if (!stream) {
      std::fprintf(stderr, "provider: %s\n", stream.error().display().c_str());
      return 1;
    }
    std::optional<double> first;
    while (auto e = (*stream)->next())
      if (!first && std::holds_alternative<providers::TextDelta>(*e)) first = ms_since(start);
    direct_first.push_back(first.value_or(0));
    direct_done.push_back(ms_since(start));
  }

  Runtime runtime;
  TimingSink sink;
  auto db = store::VornDb::create();
  std::string folder = home.dir("bench").string();
  (void)scope::mark_ignored(folder, *db);
  store::ConversationRow row{"bench-conv", "bench", true, "", "", 1, 1};
  (void)db->with_scope_db(store::kGlobalScopeKey, [&](store::Db& c) { return store::insert_conversation(c, row); });
  agent::ChatDeps deps;
  deps.runtime = &runtime;
  deps.app = &sink;
  deps.ai = std::make_shared<agent::AiState>(std::move(registry));
  deps.db = db;
  for (int i = 0; i < kRounds; ++i) {
    server.push(long_answer());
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
      return 1;
    }
    auto t = sink.wait();
    agent_first.push_back(t.first_ms);
    agent_done.push_back(t.done_ms);
  }
  runtime.shutdown();

  double df = median(direct_first), dd = median(direct_done), af = median(agent_first), ad = median(agent_done);
  std::printf("long answer: %d pieces, median of %d runs\n", kPieces, kRounds);
  std::printf("  provider alone: first token %.2f ms, end %.2f ms\n", df, dd);
  std::printf("  through the agent (send → ai:token / ai:done, reply stored, tokens counted): first %.2f ms, done %.2f ms\n",
              af, ad);
  std::printf("  agent overhead on the whole answer: %.1f %% (goal < 10 %%)\n", dd > 0 ? (ad - dd) / dd * 100 : 0);
  return 0;
}
