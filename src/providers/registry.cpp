/*
 * Decides which model services are available and with what key and address. The fixed catalogue
 * gives each kind its id, and from the id come the names of its environment variables and its key
 * in the settings map. Registration resolves both values, skips services that are disabled or have
 * no key, and builds a provider with its own HTTP client for the rest. provider_view() describes
 * one service for display with its key masked, and SharedRegistry lets readers look up providers
 * while a newer set is swapped in.
 */
#include "providers/registry.hpp"

#include <cstdlib>

#include "core/utf8.hpp"
#include "providers/anthropic.hpp"
#include "providers/openai_compat.hpp"

namespace vorn::providers {

// The rows must stand in the order of the ProviderKind values, because entry_of() uses the kind as
// an index. A row out of place would give a service another one's id, address and variables.
const std::array<CatalogueEntry, 6>& catalogue() {
  static const std::array<CatalogueEntry, 6> entries = {{
      {ProviderKind::DeepSeek, "deepseek", "DeepSeek", "https://api.deepseek.com/v1"},
      {ProviderKind::Qwen, "qwen", "Qwen (DashScope)", "https://dashscope.aliyuncs.com/compatible-mode/v1"},
      {ProviderKind::Zhipu, "zhipu", "智谱 GLM", "https://open.bigmodel.cn/api/paas/v4"},
      {ProviderKind::Moonshot, "moonshot", "Moonshot Kimi", "https://api.moonshot.cn/v1"},
      {ProviderKind::OpenAI, "openai", "OpenAI", "https://api.openai.com/v1"},
      {ProviderKind::Anthropic, "anthropic", "Claude (Anthropic)", "https://api.anthropic.com/v1"},
  }};
  return entries;
}

const CatalogueEntry& entry_of(ProviderKind kind) { return catalogue()[static_cast<size_t>(kind)]; }

// Matches the id exactly, including case; an unknown id gives nullopt.
std::optional<ProviderKind> kind_of(std::string_view id) {
  for (const auto& e : catalogue())
    if (e.id == id) return e.kind;
  return std::nullopt;
}

std::vector<ModelInfo> default_models(ProviderKind kind) {
  switch (kind) {
    case ProviderKind::DeepSeek:
      return {{"deepseek-chat", "DeepSeek Chat", 128000}, {"deepseek-coder", "DeepSeek Coder", 128000}};
    case ProviderKind::Qwen:
      return {{"qwen3-coder-plus", "Qwen3 Coder Plus", 128000},
              {"qwen-max", "Qwen Max", 128000},
              {"qwen-plus", "Qwen Plus", 128000}};
    case ProviderKind::Zhipu:
      return {{"glm-4.6", "GLM 4.6", 128000}, {"glm-4-air", "GLM 4 Air", 128000}};
    case ProviderKind::Moonshot:
      return {{"kimi-k2-0905-preview", "Kimi K2", 128000}, {"moonshot-v1-32k", "Moonshot V1 32K", 32000}};
    case ProviderKind::OpenAI:
      return {{"gpt-4o", "GPT-4o", 128000}, {"gpt-4o-mini", "GPT-4o Mini", 128000}};
    case ProviderKind::Anthropic:
      return {{"claude-opus-4-7", "Claude Opus 4.7", 1000000}, {"claude-sonnet-4-6", "Claude Sonnet 4.6", 1000000}};
  }
  return {};
}

namespace {
// Changes ASCII letters alone and ignores the locale, so variable names come out the same on every
// system.
std::string upper(std::string_view s) {
  std::string out(s);
  for (auto& c : out)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  return out;
}

// The result points into `providers` and must not outlive it. Null means the settings have no
// entry for this kind, which callers treat as enabled with nothing configured.
const settings::ProviderConfig* config_of(const settings::ProviderMap& providers, ProviderKind kind) {
  auto it = providers.find(std::string(entry_of(kind).id));
  return it == providers.end() ? nullptr : &it->second;
}

std::optional<std::string> env_value(std::string_view name) {
  const char* v = std::getenv(std::string(name).c_str());
  // An empty or non-UTF-8 variable counts as unset, so the lookup moves on to the next source
  // instead of stopping here.
  if (!v || !*v || !utf8::is_valid(v)) return std::nullopt;
  return std::string(v);
}
}  // namespace

// The id "deepseek" gives DEEPSEEK_API_KEY, so renaming an id in the catalogue also renames the
// variables users must set.
std::string key_variable(ProviderKind kind) { return fmt("{}_API_KEY", upper(entry_of(kind).id)); }
std::string base_url_variable(ProviderKind kind) { return fmt("{}_BASE_URL", upper(entry_of(kind).id)); }

std::string_view key_source_name(KeySource source) {
  switch (source) {
    case KeySource::Env: return "env";
    case KeySource::Dotenv: return "dotenv";
    case KeySource::Config: return "config";
    case KeySource::None: return "none";
  }
  return "none";
}

// The environment wins over the dotenv values, and those win over the settings. An empty value at
// any level is passed over, so it cannot be used to blank out a lower one.
std::optional<std::string> resolve_setting(const DotenvMap& dotenv, std::string_view name, std::string_view configured) {
  if (auto v = env_value(name)) return v;
  if (auto it = dotenv.find(name); it != dotenv.end() && !it->second.empty()) return it->second;
  if (!configured.empty()) return std::string(configured);
  return std::nullopt;
}

// Follows the same order as resolve_setting() and also reports where the key came from.
// Registration uses the other function, so the two must stay in step, or the view would name a
// source that is not the one in use.
ResolvedKey resolve_api_key_with_source(ProviderKind kind, const settings::ProviderMap& providers,
                                        const DotenvMap& dotenv) {
  std::string name = key_variable(kind);
  if (auto v = env_value(name)) return {*v, KeySource::Env};
  if (auto it = dotenv.find(name); it != dotenv.end() && !it->second.empty()) return {it->second, KeySource::Dotenv};
  if (const auto* config = config_of(providers, kind); config && !config->api_key.empty())
    return {config->api_key, KeySource::Config};
  return {"", KeySource::None};
}

// Shows the first three and last four characters of a key of eight or more, and nothing but
// bullets for a shorter one. At least eight bullets stand in the middle: 20 characters give 3 + 13
// + 4, while 10 give 3 + 8 + 4, so the result does not reveal the length of keys under 15.
std::string mask_api_key(std::string_view key) {
  // Split into characters; a stray byte that is not UTF-8 counts as one character.
  std::vector<std::string_view> chars;
  for (size_t i = 0; i < key.size();) {
    auto lead = static_cast<unsigned char>(key[i]);
    // The lead byte tells how long the character should be, for example 3 for 0xE2. If the bytes
    // are cut short or invalid, the length falls back to 1, so the loop still moves forward and no
    // character is split in the output.
    size_t n = lead < 0x80 ? 1 : lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : lead >= 0xC0 ? 2 : 1;
    if (i + n > key.size() || !utf8::is_valid(key.substr(i, n))) n = 1;
    chars.push_back(key.substr(i, n));
    i += n;
  }
  const size_t count = chars.size();
  constexpr std::string_view bullet = "\u2022";
  std::string out;
  if (count == 0) return out;
  if (count < 8) {
    for (size_t i = 0; i < count; ++i) out += bullet;
    return out;
  }
  for (size_t i = 0; i < 3; ++i) out += chars[i];
  // The count is at least 8 here, so the unsigned subtraction cannot wrap.
  for (size_t i = 0; i < std::max<size_t>(count - 7, 8); ++i) out += bullet;
  for (size_t i = count - 4; i < count; ++i) out += chars[i];
  return out;
}

ProviderView provider_view(ProviderKind kind, const settings::ProviderMap& providers, const DotenvMap& dotenv) {
  const auto& entry = entry_of(kind);
  const auto* config = config_of(providers, kind);
  ResolvedKey key = resolve_api_key_with_source(kind, providers, dotenv);
  ProviderView view;
  view.id = std::string(entry.id);
  view.display_name = std::string(entry.display_name);
  view.enabled = config ? config->enabled : true;
  view.api_key_masked = mask_api_key(key.key);
  view.key_source = key.source;
  // This is the stored setting, empty if there is none; the address used without any override is
  // given separately below.
  view.base_url = config ? config->base_url : "";
  view.default_base_url = std::string(entry.default_base_url);
  view.models = default_models(kind);
  return view;
}

json::Record to_json(const ProviderView& view) {
  json::Record out = json::Record::object();
  out["id"] = view.id;
  out["display_name"] = view.display_name;
  out["enabled"] = view.enabled;
  out["api_key_masked"] = view.api_key_masked;
  out["key_source"] = key_source_name(view.key_source);
  out["base_url"] = view.base_url;
  out["default_base_url"] = view.default_base_url;
  write_models_field(out, view.models);
  return out;
}

std::shared_ptr<const HttpClient> default_http_client() { return std::make_shared<CurlHttpClient>(); }

void register_builtin_providers(ProviderRegistry& registry, const settings::ProviderMap& providers,
                                HttpClientFactory make_client) {
  // Loaded once before the loop, so all services are resolved against the same dotenv values.
  DotenvMap dotenv = load_dotenv();
  static constexpr ProviderKind kOrder[] = {ProviderKind::Anthropic, ProviderKind::DeepSeek, ProviderKind::Qwen,
                                            ProviderKind::Zhipu,     ProviderKind::Moonshot, ProviderKind::OpenAI};
  for (ProviderKind kind : kOrder) {
    const auto& entry = entry_of(kind);
    const auto* config = config_of(providers, kind);
    if (config && !config->enabled) continue;
    auto key = resolve_setting(dotenv, key_variable(kind), config ? std::string_view(config->api_key) : "");
    // A service without a key is left out of the registry, so looking up its id finds nothing.
    if (!key) continue;
    std::string base_url = resolve_setting(dotenv, base_url_variable(kind), config ? std::string_view(config->base_url) : "")
                               .value_or(std::string(entry.default_base_url));
    // Made after the checks, so skipped services cost no client.
    std::shared_ptr<const HttpClient> client = make_client();
    // Anthropic has its own protocol and needs a version string; the other kinds share one class
    // and differ in id, address, key and models.
    if (kind == ProviderKind::Anthropic) {
      register_object(registry, std::make_shared<const AnthropicProvider>(
                                    std::string(entry.id), std::string(entry.display_name), std::move(base_url),
                                    std::move(*key), std::string(kAnthropicVersion), default_models(kind), client));
    } else {
      register_object(registry, std::make_shared<const OpenAICompatProvider>(
                                    std::string(entry.id), std::string(entry.display_name), std::move(base_url),
                                    std::move(*key), default_models(kind), client));
    }
  }
}

// Returns a shared pointer copied under the lock, so a provider in use stays alive even if
// install() replaces the registry meanwhile.
std::shared_ptr<const Provider> SharedRegistry::find(std::string_view id) const {
  std::shared_lock lock(mutex_);
  auto it = map_.find(id);
  return it == map_.end() ? nullptr : it->second;
}

ProviderRegistry SharedRegistry::snapshot() const {
  std::shared_lock lock(mutex_);
  return map_;
}

bool SharedRegistry::install(ProviderRegistry next, uint64_t ticket) {
  {
    std::unique_lock lock(mutex_);
    // Keeps a slow, older build from overwriting a newer one: once ticket 2 is installed, ticket 1
    // is refused with false. An equal ticket is accepted.
    if (ticket < installed_ticket_) return false;
    installed_ticket_ = ticket;
    // Swapping leaves the old map in `next`, which outlives the lock's scope.
    map_.swap(next);
  }
  // The replaced providers are released here, outside the lock.
  return true;
}

}  // namespace vorn::providers
