#pragma once
// The six built-in model services: where each one's key and address come from (process
// environment, then ~/.vorn/.env, then the settings), the providers built from them, and the
// masked views the settings page shows.
#include <array>
#include <map>
#include <memory>
#include <optional>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <vector>

#include "core/json.hpp"
#include "providers/dotenv.hpp"
#include "providers/http.hpp"
#include "providers/provider.hpp"
#include "settings/settings.hpp"

namespace vorn::providers {

enum class ProviderKind { DeepSeek, Qwen, Zhipu, Moonshot, OpenAI, Anthropic };

struct CatalogueEntry {
  ProviderKind kind;
  std::string_view id;
  std::string_view display_name;
  std::string_view default_base_url;
};

// In catalogue order: deepseek, qwen, zhipu, moonshot, openai, anthropic.
const std::array<CatalogueEntry, 6>& catalogue();
const CatalogueEntry& entry_of(ProviderKind kind);
std::optional<ProviderKind> kind_of(std::string_view id);
std::vector<ModelInfo> default_models(ProviderKind kind);

inline constexpr std::string_view kAnthropicVersion = "2023-06-01";

// "DEEPSEEK_API_KEY", "DEEPSEEK_BASE_URL".
std::string key_variable(ProviderKind kind);
std::string base_url_variable(ProviderKind kind);

enum class KeySource { Env, Dotenv, Config, None };
std::string_view key_source_name(KeySource source);

// The first non-empty of: the environment variable (not valid UTF-8 counts as missing), the .env
// value, `configured`. Values are taken exactly as found.
std::optional<std::string> resolve_setting(const DotenvMap& dotenv, std::string_view name, std::string_view configured);

struct ResolvedKey {
  std::string key;
  KeySource source = KeySource::None;
};
ResolvedKey resolve_api_key_with_source(ProviderKind kind, const settings::ProviderMap& providers,
                                        const DotenvMap& dotenv);

// Counting characters: "" for none, n bullets up to 7, else 3 + max(n-7, 8) bullets + 4.
std::string mask_api_key(std::string_view key);

struct ProviderView {
  std::string id;
  std::string display_name;
  bool enabled = true;
  std::string api_key_masked;
  KeySource key_source = KeySource::None;
  std::string base_url;
  std::string default_base_url;
  std::vector<ModelInfo> models;
};
ProviderView provider_view(ProviderKind kind, const settings::ProviderMap& providers, const DotenvMap& dotenv);
json::Record to_json(const ProviderView& view);

using ProviderRegistry = std::map<std::string, std::shared_ptr<const Provider>, std::less<>>;

// The keyed insert shared by the provider and tool registries: files `object` under the key it
// reports itself (registry_key found by argument-dependent lookup), replacing an earlier entry.
// (`register` itself is a reserved word.)
template <class Map, class Object>
void register_object(Map& map, std::shared_ptr<Object> object) {
  auto key = registry_key(*object);
  map.insert_or_assign(std::move(key), std::move(object));
}

// Builds the HTTP client of one provider. Tests swap it for one with a short time-out or a fake.
using HttpClientFactory = std::shared_ptr<const HttpClient> (*)();
std::shared_ptr<const HttpClient> default_http_client();

// Fills `registry` with every service that is not disabled and whose key resolves; reads the
// .env file afresh.
void register_builtin_providers(ProviderRegistry& registry, const settings::ProviderMap& providers,
                                HttpClientFactory make_client = &default_http_client);

// The registry as the agent state holds it: readers take the read lock only to look up or copy,
// a rebuild is swapped in whole under the write lock.
class SharedRegistry {
 public:
  explicit SharedRegistry(ProviderRegistry initial = {}) : map_(std::move(initial)) {}

  std::shared_ptr<const Provider> find(std::string_view id) const;
  ProviderRegistry snapshot() const;

  // Rebuilds race each other after their saves; each takes a ticket while it still holds the
  // settings lock, so ticket order is save order, and a rebuild older than the installed one is
  // dropped. Any thread.
  uint64_t take_ticket() { return next_ticket_.fetch_add(1) + 1; }
  // Installs `next` unless a newer ticket's map is already in; returns whether it did.
  bool install(ProviderRegistry next, uint64_t ticket);

 private:
  mutable std::shared_mutex mutex_;
  ProviderRegistry map_;
  uint64_t installed_ticket_ = 0;
  std::atomic<uint64_t> next_ticket_{0};
};

}  // namespace vorn::providers
