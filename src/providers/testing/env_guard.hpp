#pragma once
// Points HOME at a fresh temporary folder and clears the providers' variables for one test, and
// puts everything back afterwards.
#include <stdlib.h>

#include <filesystem>
#include <map>
#include <optional>
#include <string>

#include "core/fs.hpp"
#include "providers/registry.hpp"

namespace vorn::providers::testing {

class EnvGuard {
 public:
  EnvGuard() {
    char tmpl[] = "/tmp/vorn-providers-XXXXXX";
    home_ = ::mkdtemp(tmpl);
    save("HOME");
    ::setenv("HOME", home_.c_str(), 1);
    for (const auto& e : catalogue()) {
      for (const std::string& name : {key_variable(e.kind), base_url_variable(e.kind)}) {
        save(name);
        ::unsetenv(name.c_str());
      }
    }
    // The client must never hand a request for 127.0.0.1 to a proxy of the machine.
    save("no_proxy");
    ::setenv("no_proxy", "127.0.0.1,localhost", 1);
  }
  ~EnvGuard() {
    for (const auto& [name, value] : saved_) {
      if (value) ::setenv(name.c_str(), value->c_str(), 1);
      else ::unsetenv(name.c_str());
    }
    std::error_code ec;
    std::filesystem::remove_all(home_, ec);
  }

  void set(const std::string& name, const std::string& value) {
    save(name);
    ::setenv(name.c_str(), value.c_str(), 1);
  }
  void write_dotenv(std::string_view text) {
    std::filesystem::create_directories(home_ / ".vorn");
    (void)fs::write_atomic(home_ / ".vorn" / ".env", text, 0600);
  }
  const std::filesystem::path& home() const { return home_; }

 private:
  void save(const std::string& name) {
    if (saved_.contains(name)) return;
    const char* v = ::getenv(name.c_str());
    saved_[name] = v ? std::optional<std::string>(v) : std::nullopt;
  }
  std::filesystem::path home_;
  std::map<std::string, std::optional<std::string>> saved_;
};

}  // namespace vorn::providers::testing
