#include <arpa/inet.h>
#include <spawn.h>
#include <sys/wait.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <sstream>
#include <thread>

#include <gtest/gtest.h>

#include "core/base64.hpp"
#include "shell/analytics.hpp"
#include "shell/assets.hpp"
#include "shell/frames.hpp"
#include "shell/log.hpp"
#include "shell/ring_space.hpp"
#include "shell/shell.hpp"

#include <spdlog/spdlog.h>
#include <filesystem>
#include <stdlib.h>

namespace vorn::shell {
namespace {

std::string source_file(const std::string& rel) {
  std::ifstream in(std::string(VORN_SOURCE_DIR) + "/src/shell/testdata/dist/" + rel, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

TEST(AssetTable, GeneratedTableIsSortedAndRoundTripsEveryFile) {
  AssetTable table = embedded_assets();
  ASSERT_EQ(table.size(), 6u);
  for (size_t i = 1; i < table.size(); ++i) EXPECT_LT(table[i - 1].key, table[i].key);
  for (const auto& e : table) {
    auto bytes = decompress(e);
    ASSERT_TRUE(bytes) << e.key;
    EXPECT_EQ(*bytes, source_file(std::string(e.key.substr(1)))) << e.key;
  }
}

struct ServeCase {
  const char* path;
  const char* key;  // the entry that must answer
};

void PrintTo(const ServeCase& c, std::ostream* os) { *os << c.path << " -> " << c.key; }

class ServeAsset : public ::testing::TestWithParam<ServeCase> {};

TEST_P(ServeAsset, AnswersWithTheExpectedEntry) {
  auto r = serve_asset(embedded_assets(), GetParam().path);
  ASSERT_TRUE(r);
  EXPECT_EQ(r->key, GetParam().key);
  EXPECT_EQ(r->body, source_file(std::string(GetParam().key).substr(1)));
}

INSTANTIATE_TEST_SUITE_P(
    Paths, ServeAsset,
    ::testing::Values(ServeCase{"/", "/index.html"}, ServeCase{"", "/index.html"},
                      ServeCase{"/index.html", "/index.html"},
                      ServeCase{"/assets/index-AbCd_123.js", "/assets/index-AbCd_123.js"},
                      // Client-side routes and missing files fall back to the page.
                      ServeCase{"/settings", "/index.html"}, ServeCase{"/assets/missing-00000000.js", "/index.html"},
                      // "<p>.html" wins over "<p>/index.html"; a trailing slash finds the folder's index.
                      ServeCase{"/docs", "/docs.html"}, ServeCase{"/guide", "/guide/index.html"},
                      ServeCase{"/guide/", "/guide/index.html"}));

TEST(AssetTable, ContentTypesFollowTheFileKindAndFontSignature) {
  auto page = serve_asset(embedded_assets(), "/");
  auto script = serve_asset(embedded_assets(), "/assets/index-AbCd_123.js");
  auto font = serve_asset(embedded_assets(), "/assets/plex-Zz9_-abc.woff2");
  EXPECT_EQ(page->content_type, "text/html");
  EXPECT_EQ(script->content_type, "text/javascript");
  EXPECT_EQ(font->content_type, "font/woff2");
  EXPECT_EQ(content_type_for("/assets/a.css", "body{}"), "text/css");
  EXPECT_EQ(content_type_for("/assets/a.bin", "wOFFxyz"), "font/woff");
}

// A damaged stream must be treated as absent, and a damaged index page must end the fallbacks
// instead of sending the lookup round again.
TEST(AssetTable, DamagedEntriesCountAsAbsentAndNeverLoop) {
  const auto good = embedded_assets();
  const AssetEntry* index = find_asset(good, "/index.html");
  ASSERT_NE(index, nullptr);
  static const unsigned char garbage[] = {0xff, 0xff, 0xff, 0xff, 0x00, 0x12, 0x34};
  // The real index stream cut in half: the decoder wants more input, which is damage too.
  const AssetEntry truncated{"/index.html", index->data, index->size / 2};
  const AssetEntry with_good_index[] = {{"/assets/x-00000000.js", garbage, sizeof garbage}, *index};
  const AssetEntry all_damaged[] = {{"/assets/x-00000000.js", garbage, sizeof garbage}, truncated};

  EXPECT_FALSE(decompress(with_good_index[0]));
  EXPECT_FALSE(decompress(truncated));
  auto r = serve_asset(with_good_index, "/assets/x-00000000.js");
  ASSERT_TRUE(r);
  EXPECT_EQ(r->key, "/index.html");
  EXPECT_FALSE(serve_asset(all_damaged, "/assets/x-00000000.js"));
  EXPECT_FALSE(serve_asset(all_damaged, "/"));
  EXPECT_FALSE(serve_asset(AssetTable{}, "/"));
}

TEST(EventScript, PassesNameAndPayloadAsJsonSoNothingIsPastedRaw) {
  json::Record payload = {{"message", "a\"b\\c\n</script>\u2028"}};
  std::string s = event_script("notification:received", payload);
  EXPECT_EQ(s,
            "window.__vorn_event&&window.__vorn_event(\"notification:received\","
            "{\"message\":\"a\\\"b\\\\c\\n</script>\u2028\"});");
  EXPECT_EQ(event_script("app:confirm-quit-requested", nullptr),
            "window.__vorn_event&&window.__vorn_event(\"app:confirm-quit-requested\",null);");
}

// Payloads as events carry them: output with its bytes, one whose bytes are not last, one with
// nothing but bytes, text that is not Base64, and payloads that are no object at all.
std::vector<std::pair<std::string, json::Record>> sample_events() {
  return {
      {"session:data", json::Record{{"session_id", "s-1"}, {"bytes_base64", "AP8pKTsK"}}},
      {"session:data", json::Record{{"bytes_base64", "aGk="}, {"session_id", "s-2"}}},
      {"bare", json::Record{{"bytes_base64", ""}}},
      {"odd", json::Record{{"bytes_base64", "not \"base64\"</script>"}, {"n", 1}}},
      {"app:confirm-quit-requested", nullptr},
      {"notification:received", json::Record{{"message", "a);\"b\n</script>"}}},
      {"list", json::Record::array({1, "bytes_base64"})},
  };
}

TEST(QueuedEvents, AScriptOfABatchDeliversWhatEachEventsOwnScriptWould) {
  std::vector<QueuedEvent> batch;
  std::string expected;
  for (auto [name, payload] : sample_events()) {
    batch.emplace_back(name, payload);
    // Bytes kept apart come back as the payload's last field.
    if (payload.is_object() && payload.contains("bytes_base64")) {
      json::Record bytes = payload["bytes_base64"];
      payload.erase("bytes_base64");
      payload["bytes_base64"] = bytes;
    }
    expected += event_script(name, payload);
  }
  // Bytes given as they are reach the script as Base64, after the rest of the payload.
  batch.emplace_back("session:data", json::Record{{"session_id", "s-3"}}, std::string("\0\xff));\n", 6));
  expected += event_script("session:data", json::Record{{"session_id", "s-3"}, {"bytes_base64", "AP8pKTsK"}});
  EXPECT_EQ(events_script(batch), expected);
  EXPECT_EQ(events_script({}), "");
}

// Reads frames as the page does: three little-endian lengths, then name, payload and bytes.
std::vector<std::tuple<std::string, json::Record, std::optional<std::string>>> read_frames(std::string_view frames) {
  std::vector<std::tuple<std::string, json::Record, std::optional<std::string>>> out;
  auto u32 = [&](size_t at) {
    uint32_t v = 0;
    for (int i = 0; i < 4; ++i) v |= static_cast<uint32_t>(static_cast<uint8_t>(frames[at + i])) << (8 * i);
    return v;
  };
  for (size_t at = 0; at < frames.size();) {
    const uint32_t name = u32(at), payload = u32(at + 4), bytes = u32(at + 8);
    at += 12;
    std::string n(frames.substr(at, name));
    at += name;
    json::Record p = json::Record::parse(frames.substr(at, payload));
    at += payload;
    std::optional<std::string> b;
    if (bytes != 0xFFFFFFFF) {
      b = std::string(frames.substr(at, bytes));
      at += bytes;
    }
    out.emplace_back(std::move(n), std::move(p), std::move(b));
  }
  return out;
}

TEST(QueuedEvents, FramesCarryOutputAsItsBytesAndEverythingElseAsItCame) {
  std::vector<QueuedEvent> batch;
  for (const auto& [name, payload] : sample_events()) batch.emplace_back(name, payload);
  batch.emplace_back("session:data", json::Record{{"session_id", "s-3"}}, std::string("\0\xff));\n", 6));
  const auto frames = read_frames(events_frames(batch));
  ASSERT_EQ(frames.size(), 8u);
  using B = std::optional<std::string>;
  EXPECT_EQ(frames[0], std::make_tuple(std::string("session:data"), json::Record{{"session_id", "s-1"}},
                                       B(std::string("\0\xff));\n", 6))));
  EXPECT_EQ(frames[1], std::make_tuple(std::string("session:data"), json::Record{{"session_id", "s-2"}}, B("hi")));
  EXPECT_EQ(frames[2], std::make_tuple(std::string("bare"), json::Record::object(), B("")));
  // Text that does not decode stays in the payload, where the page reads it as before.
  EXPECT_EQ(frames[3],
            std::make_tuple(std::string("odd"), json::Record{{"n", 1}, {"bytes_base64", "not \"base64\"</script>"}}, B()));
  EXPECT_EQ(frames[4], std::make_tuple(std::string("app:confirm-quit-requested"), json::Record(nullptr), B()));
  EXPECT_EQ(std::get<1>(frames[5]), (json::Record{{"message", "a);\"b\n</script>"}}));
  EXPECT_EQ(std::get<1>(frames[6]), json::Record::array({1, "bytes_base64"}));
  EXPECT_EQ(frames[7], std::make_tuple(std::string("session:data"), json::Record{{"session_id", "s-3"}},
                                       B(std::string("\0\xff));\n", 6))));
  EXPECT_EQ(events_frames({}), "");
}

TEST(QueuedEvents, OutputOfOneSessionThatFollowsItselfIsJoinedUpTo128KiB) {
  auto output = [](const char* session, const std::string& bytes) {
    return QueuedEvent("session:data", json::Record{{"session_id", session}, {"bytes_base64", base64::encode(bytes)}});
  };
  const std::string big(100 << 10, 'x');
  std::vector<QueuedEvent> batch;
  batch.push_back(output("s-1", "ab"));
  batch.push_back(output("s-1", "cd"));
  batch.push_back(output("s-2", "ef"));  // another session
  batch.push_back(output("s-1", "gh"));
  batch.emplace_back("pty:cwd-changed", json::Record{{"session_id", "s-1"}});  // anything else in between
  batch.push_back(output("s-1", "ij"));
  batch.push_back(output("s-1", big));
  batch.push_back(output("s-1", big));  // would pass 128 KiB
  batch.push_back(output("s-1", "kl"));
  batch.emplace_back("other:bytes", json::Record{{"bytes_base64", base64::encode("mn")}});
  batch.emplace_back("other:bytes", json::Record{{"bytes_base64", base64::encode("op")}});  // not output
  using B = std::optional<std::string>;
  using F = std::tuple<std::string, json::Record, B>;
  const json::Record s1{{"session_id", "s-1"}};
  EXPECT_EQ(read_frames(events_frames(batch)),
            (std::vector<F>{F("session:data", s1, B("abcd")), F("session:data", json::Record{{"session_id", "s-2"}}, B("ef")),
                            F("session:data", s1, B("gh")), F("pty:cwd-changed", s1, B()),
                            F("session:data", s1, B("ij" + big)), F("session:data", s1, B(big + "kl")),
                            F("other:bytes", json::Record::object(), B("mn")),
                            F("other:bytes", json::Record::object(), B("op"))}));
}

// Batches that reach the page together become one run, as if they had been one batch; a batch
// cut short is handed on alone, as it came, and the runs around it are whole.
TEST(QueuedEvents, BatchesThatArriveTogetherAreOneRunWithOutputJoinedAcrossThem) {
  auto output = [](const char* session, const std::string& bytes) {
    return QueuedEvent("session:data", json::Record{{"session_id", session}, {"bytes_base64", base64::encode(bytes)}});
  };
  const std::string big(100 << 10, 'x');
  std::vector<std::vector<QueuedEvent>> batches(4);
  batches[0].push_back(output("s-1", "ab"));
  batches[0].push_back(output("s-1", "cd"));
  batches[1].push_back(output("s-1", "ef"));
  batches[1].emplace_back("pty:cwd-changed", json::Record{{"session_id", "s-1"}});
  batches[1].push_back(output("s-1", big));
  batches[2].push_back(output("s-1", big));  // would pass 128 KiB
  batches[3].push_back(output("s-2", "gh"));
  std::vector<std::string> written;
  std::vector<QueuedEvent> all;
  for (auto& batch : batches) {
    written.push_back(events_frames(batch));
    for (auto& e : batch) all.push_back(std::move(e));
  }
  auto join = [](const std::vector<std::string_view>& together) {
    frames::Joiner joiner;
    for (auto batch : together) joiner.add(batch);
    return joiner.take();
  };
  std::vector<std::string_view> together(written.begin(), written.end());
  EXPECT_EQ(join(together), std::vector<std::string>{events_frames(all)});
  using B = std::optional<std::string>;
  using F = std::tuple<std::string, json::Record, B>;
  const json::Record s1{{"session_id", "s-1"}};
  EXPECT_EQ(read_frames(join(together).at(0)),
            (std::vector<F>{F("session:data", s1, B("abcdef")), F("pty:cwd-changed", s1, B()),
                            F("session:data", s1, B(big)), F("session:data", s1, B(big)),
                            F("session:data", json::Record{{"session_id", "s-2"}}, B("gh"))}));

  const std::string cut = written[0].substr(0, written[0].size() - 1);
  EXPECT_FALSE(frames::read(cut, [](auto...) { ADD_FAILURE() << "a frame of a batch cut short was read"; }));
  EXPECT_EQ(join({written[0], cut, written[3], written[3]}),
            (std::vector<std::string>{written[0], cut,
                                      events_frames({output("s-2", "gh"), output("s-2", "gh")})}));
  EXPECT_EQ(join({cut}), std::vector<std::string>{cut});
  EXPECT_TRUE(join({}).empty());

  // Batches come one read at a time, from a buffer used again for the next: output still joins
  // across them, and what comes after the runs were taken starts a run of its own.
  frames::Joiner joiner;
  for (int i = 0; i < 2; ++i) {
    const std::string read_buffer = written[3];
    joiner.add(read_buffer);
  }
  EXPECT_EQ(joiner.take(), std::vector<std::string>{events_frames({output("s-2", "gh"), output("s-2", "gh")})});
  joiner.add(written[3]);
  EXPECT_EQ(joiner.take(), std::vector<std::string>{written[3]});
  EXPECT_TRUE(joiner.take().empty());
}

// Regions of the output ring: handed out after what is in use, wrapping to the start when the end
// has no room, never over a region not yet given back, whatever order they come back in.
TEST(RingSpace, RegionsNeverOverlapWhatIsInUseAndComeBackInAnyOrder) {
  shell::RingSpace ring(100);
  auto at = [&](size_t size) -> long {
    auto region = ring.take(size);
    return region ? static_cast<long>(region->at) : -1;
  };
  EXPECT_EQ(at(0), -1);
  EXPECT_EQ(at(101), -1);
  EXPECT_EQ(at(40), 0);   // id 0: [0, 40)
  EXPECT_EQ(at(40), 40);  // id 1: [40, 80)
  EXPECT_EQ(at(30), -1);  // 20 left at the end, and the start is in use
  ring.give_back(1);      // out of order: nothing frees before region 0 does
  EXPECT_EQ(at(30), -1);
  ring.give_back(0);  // all free: starts over
  EXPECT_EQ(ring.regions_in_use(), 0u);
  EXPECT_EQ(at(60), 0);   // id 2: [0, 60)
  EXPECT_EQ(at(30), 60);  // id 3: [60, 90)
  ring.give_back(2);
  EXPECT_EQ(at(20), 0);   // id 4: wraps, [0, 20); the 10 at the end are left
  EXPECT_EQ(at(41), -1);  // between 20 and 60 only 40
  EXPECT_EQ(at(40), 20);  // id 5: [20, 60)
  EXPECT_EQ(at(1), -1);   // full up to region 3
  ring.give_back(3);      // the tail moves to the start: after 60 all is free
  EXPECT_EQ(at(40), 60);  // id 6: [60, 100)
  ring.give_back(99);     // unknown: nothing happens
  ring.give_back(3);      // twice: nothing happens
  EXPECT_EQ(ring.regions_in_use(), 3u);
  EXPECT_EQ(at(1), -1);
}

// A one-connection HTTP server on 127.0.0.1: records the request, and answers 200 unless told
// to stay silent (a service that never answers).
class LocalServer {
 public:
  explicit LocalServer(bool answer) : answer_(answer) {
    fd_ = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    socklen_t len = sizeof addr;
    getsockname(fd_, reinterpret_cast<sockaddr*>(&addr), &len);
    port_ = ntohs(addr.sin_port);
    listen(fd_, 4);
    thread_ = std::thread([this] { serve(); });
  }
  ~LocalServer() {
    stop_ = true;
    shutdown(fd_, SHUT_RDWR);
    close(fd_);
    thread_.join();
  }
  std::string url() const { return "http://127.0.0.1:" + std::to_string(port_) + "/events"; }
  std::string request() {
    std::lock_guard lock(mutex_);
    return request_;
  }

 private:
  void serve() {
    int c = accept(fd_, nullptr, nullptr);
    if (c < 0) return;
    std::string got;
    char buf[4096];
    timeval tv{0, 200000};
    setsockopt(c, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    for (int idle = 0; idle < 50 && !stop_;) {
      ssize_t n = recv(c, buf, sizeof buf, 0);
      if (n > 0) {
        got.append(buf, n);
        std::lock_guard lock(mutex_);
        request_ = got;
      } else if (n == 0) {
        break;
      } else {
        ++idle;
      }
      auto head_end = got.find("\r\n\r\n");
      if (answer_ && head_end != std::string::npos) {
        auto cl = got.find("Content-Length: ");
        size_t length = cl == std::string::npos ? 0 : std::stoul(got.substr(cl + 16));
        if (got.size() >= head_end + 4 + length) {
          const char reply[] = "HTTP/1.1 200 OK\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";
          send(c, reply, sizeof reply - 1, 0);
          break;
        }
      }
    }
    close(c);
  }

  bool answer_;
  int fd_ = -1;
  uint16_t port_ = 0;
  std::atomic<bool> stop_{false};
  std::thread thread_;
  std::mutex mutex_;
  std::string request_;
};

TEST(Analytics, FlushSendsTheQueueWithTheKeyInOneRequest) {
  LocalServer server(true);
  Analytics analytics({"A-US-0123456789", server.url(), std::chrono::milliseconds(2000)}, make_curl_transport());
  analytics.track("app_started");
  analytics.track("settings_changed", {{"section", "ui"}});
  ASSERT_TRUE(analytics.flush());
  std::string req = server.request();
  EXPECT_NE(req.find("POST /events"), std::string::npos);
  EXPECT_NE(req.find("\"key\":\"A-US-0123456789\""), std::string::npos);
  EXPECT_NE(req.find("\"name\":\"app_started\""), std::string::npos);
  EXPECT_NE(req.find("\"section\":\"ui\""), std::string::npos);
  EXPECT_TRUE(analytics.queued_names().empty());
}

// The exit must not hang on a service that accepts the connection and never answers.
TEST(Analytics, FlushGivesUpOnASilentServiceAndDropsTheBatch) {
  LocalServer server(false);
  Analytics analytics({"k", server.url(), std::chrono::milliseconds(300)}, make_curl_transport());
  analytics.track("app_exited");
  auto start = std::chrono::steady_clock::now();
  EXPECT_FALSE(analytics.flush());
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(20));
  EXPECT_TRUE(analytics.queued_names().empty());
}

TEST(Analytics, WithoutAnAddressEventsStayLocal) {
  Analytics analytics({"k", "", std::chrono::milliseconds(2000)}, make_curl_transport());
  analytics.track("app_started");
  analytics.track("app_exited");
  EXPECT_TRUE(analytics.flush());
  EXPECT_EQ(analytics.queued_names(), (std::vector<std::string>{"app_started", "app_exited"}));
}

// The log file must stay within its 40000-byte limit however much is logged.
TEST(Logging, WritesToTheDataFolderAndKeepsTheFileSmall) {
  char tmpl[] = "/tmp/vorn-log-XXXXXX";
  std::filesystem::path data = mkdtemp(tmpl);
  setenv("XDG_DATA_HOME", data.c_str(), 1);
  ASSERT_TRUE(init_logging());
  for (int i = 0; i < 2000; ++i) spdlog::trace("line {} of a long run that fills the log file", i);
  spdlog::default_logger()->flush();
  auto file = data / "com.vorn.app" / "logs" / "vorn.log";
  ASSERT_TRUE(std::filesystem::exists(file));
  EXPECT_LE(std::filesystem::file_size(file), 40000u);
  EXPECT_GT(std::filesystem::file_size(file), 0u);
  EXPECT_TRUE(std::filesystem::exists(data / "com.vorn.app" / "logs" / "vorn.1.log"));

  // A program we start (the system opener, the WebKit processes) must not get the log file: it
  // was reopened when it rotated above, so this checks the reopened descriptor as well.
  auto listing = data / "child-fds";
  std::string script = "for f in /proc/$$/fd/*; do readlink \"$f\"; done > '" + listing.string() + "'";
  const char* argv[] = {"/bin/sh", "-c", script.c_str(), nullptr};
  pid_t pid = 0;
  ASSERT_EQ(posix_spawn(&pid, "/bin/sh", nullptr, nullptr, const_cast<char**>(argv), environ), 0);
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  std::ifstream in(listing);
  std::string fds((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_FALSE(fds.empty());
  EXPECT_EQ(fds.find("vorn.log"), std::string::npos) << fds;
  EXPECT_EQ(fds.find("vorn.1.log"), std::string::npos) << fds;
  spdlog::set_default_logger(std::make_shared<spdlog::logger>("null"));
  std::filesystem::remove_all(data);
  unsetenv("XDG_DATA_HOME");
}

}  // namespace
}  // namespace vorn::shell
