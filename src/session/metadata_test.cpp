/*
 * Checks the git reading, the lsof parsing and the cache separately, then runs one full pass over
 * a live shell. The git tests build throwaway repositories with the git command inside a temporary
 * home. The full pass needs bash, perl and lsof on the machine: it starts one listener from the
 * tab and one outside it, waits until both have written their ports to files, and expects just the
 * tab's port in the record.
 */
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fcntl.h>

#include <cstdlib>
#include <functional>
#include <fstream>

#include "session/cwd_poller.hpp"
#include "session/metadata.hpp"
#include "session/test_support.hpp"

using namespace vorn;
using namespace vorn::session;
using namespace vorn::session::testing;

namespace {

// Runs a command in the directory with its output hidden. The path is put in single quotes, so it
// must contain none. A failed ASSERT here leaves only this helper; the calling test goes on.
void sh(const std::filesystem::path& dir, const std::string& cmd) {
  std::string full = "cd '" + dir.string() + "' && (" + cmd + ") >/dev/null 2>&1";
  ASSERT_EQ(std::system(full.c_str()), 0) << cmd;
}

class GitFixture : public ::testing::Test {
 protected:
  TempHome home;
  // Initialised from home, so it has to be declared after it.
  std::filesystem::path repo = home.path() / "repo";
  void SetUp() override {
    ::setenv("GIT_AUTHOR_NAME", "t", 1);
    ::setenv("GIT_AUTHOR_EMAIL", "t@example.invalid", 1);
    ::setenv("GIT_COMMITTER_NAME", "t", 1);
    ::setenv("GIT_COMMITTER_EMAIL", "t@example.invalid", 1);
    ::setenv("GIT_CONFIG_NOSYSTEM", "1", 1);
    // The variables set above give git an author and committer, so commits work on a machine
    // without a configured identity.
    std::filesystem::create_directories(repo);
    sh(repo, "git init -q -b main");
  }
  // Each call needs a new name: the file's content is fixed, so repeating a name would leave
  // nothing to commit.
  void commit(const std::string& name) { sh(repo, "echo x > " + name + " && git add . && git commit -q -m " + name); }
};

TEST_F(GitFixture, BranchDirtyAndUnpushedCount) {
  EXPECT_FALSE(git_status_info(repo)) << "a repository without commits has no git state";
  EXPECT_FALSE(git_status_info(home.path())) << "outside any repository";
  EXPECT_FALSE(git_status_info(std::nullopt));

  commit("a");
  auto info = git_status_info(repo);
  ASSERT_TRUE(info);
  EXPECT_EQ(info->branch, "main");
  EXPECT_FALSE(info->dirty);
  EXPECT_EQ(info->ahead, std::nullopt) << "never pushed: no count, not 0";

  // Stands in for a push: it writes the remote-tracking ref directly, so no remote is needed. The
  // two commits that follow then make the count 2.
  sh(repo, "git update-ref refs/remotes/origin/main HEAD");
  EXPECT_EQ(git_status_info(repo)->ahead, 0u);
  commit("b");
  commit("c");
  std::filesystem::create_directories(repo / "sub");
  info = git_status_info(repo / "sub");
  ASSERT_TRUE(info) << "found from a folder inside the work tree";
  EXPECT_EQ(info->ahead, 2u);

  std::ofstream(repo / "untracked.txt") << "u";
  EXPECT_TRUE(git_status_info(repo)->dirty) << "untracked files count";

  // Detached, the shorthand is "HEAD" and no local branch has that name, so a branch is reported
  // without a count.
  sh(repo, "git checkout -q --detach HEAD~1");
  info = git_status_info(repo);
  ASSERT_TRUE(info);
  EXPECT_EQ(info->branch, "HEAD");
  EXPECT_EQ(info->ahead, std::nullopt);
}

TEST(Lsof, ReadsListenersByTheirLastColon) {
  const std::string out =
      "COMMAND   PID USER   FD   TYPE DEVICE SIZE/OFF NODE NAME\n"
      "node     4242 me     20u  IPv4 0x1      0t0  TCP 127.0.0.1:3000 (LISTEN)\n"
      "node     4242 me     21u  IPv6 0x2      0t0  TCP [::1]:3000 (LISTEN)\n"
      "srv      4243 me     5u   IPv4 0x3      0t0  TCP *:8080 (LISTEN)\r\n"
      "curl     4244 me     5u   IPv4 0x4      0t0  TCP 10.0.0.1:5000->10.0.0.2:443 (ESTABLISHED)\n"
      "bad      x    me     5u   IPv4 0x3      0t0  TCP *:81 (LISTEN)\n"
      "big      4245 me     5u   IPv4 0x3      0t0  TCP *:70000 (LISTEN)\n"
      "nocolon  4246 me     5u   IPv4 0x3      0t0  TCP star (LISTEN)\n";
  auto listeners = parse_lsof_listeners(out);
  // Three of the seven rows survive: both rows of 4242 and the one of 4243, whose line ends in
  // "\r\n". The others fail on the state, the pid "x", the port 70000 and the missing colon.
  ASSERT_EQ(listeners.size(), 3u);
  // 3000 occurs twice in the input and once in the result; pid 1 has no listener and adds nothing.
  EXPECT_EQ(ports_of(listeners, {4242, 4243, 1}), (std::vector<uint16_t>{3000, 8080}));
  EXPECT_EQ(ports_of(listeners, {4243}), (std::vector<uint16_t>{8080}));
  EXPECT_TRUE(ports_of(listeners, {99}).empty());
}

TEST(MetadataCacheTest, ClosedSessionDoesNotGetItsEntryBack) {
  MetadataCache cache;
  Uuid id = Uuid::v4();
  cache.put(id, TabMetadata{});
  EXPECT_EQ(json::dump(to_json(*cache.get(id))),
            R"({"git_branch":null,"git_dirty":false,"git_unpushed_count":null,"cwd":null,"listening_ports":[]})");
  TabMetadata filled{"main", true, 3, "/x", {80, 443}};
  EXPECT_TRUE(cache.replace_existing(id, filled));
  EXPECT_EQ(json::dump(to_json(*cache.get(id))),
            R"({"git_branch":"main","git_dirty":true,"git_unpushed_count":3,"cwd":"/x","listening_ports":[80,443]})");
  cache.remove(id);
  // Removing an absent entry has to be harmless.
  cache.remove(id);
  EXPECT_FALSE(cache.replace_existing(id, filled)) << "a pass that outlived the close stores nothing";
  EXPECT_FALSE(cache.get(id));
}

// A real pass: a tab inside a repository with a listener started from it (as a grandchild) and one
// started outside its process tree.
TEST_F(GitFixture, PassFillsTheRecordWithGitStateAndOwnListeners) {
  commit("a");
  // A null poller is passed at open and close below, so the directory is not tracked and the pass
  // alone supplies it.
  Runtime runtime(2, 4);
  RecordingSink sink;
  auto state = make_session_state();
  auto id = open_tab_session(*state, nullptr, runtime, sink, SessionConfig{"/bin/bash", repo.string(), 80, 24});
  ASSERT_TRUE(id);
  EXPECT_EQ(*state->metadata().get(*id), TabMetadata{}) << "seeded empty at open";

  // Listens on a free port of the loopback and writes the port into the file it is given.
  auto script = home.path() / "listen.pl";
  std::ofstream(script) << "use IO::Socket::INET;\n"
                           "my $s = IO::Socket::INET->new(Listen => 5, LocalAddr => '127.0.0.1', LocalPort => 0) or die;\n"
                           "open(my $f, '>', $ARGV[0]); print $f $s->sockport; close $f; sleep 1000;\n";
  const std::string listen = "perl '" + script.string() + "' ";
  auto outside_port_file = home.path() / "outside.port";
  // Everything the child needs is made before fork: other threads may hold the allocator's lock
  // at that moment, and a child that allocates could then wait for it for ever.
  const std::string outside_command = "exec " + listen + "'" + outside_port_file.string() + "'";
  pid_t outside = fork();
  if (outside == 0) {
    // Not on the test's own output: a listener left behind would keep the runner waiting on it.
    int devnull = open("/dev/null", O_RDWR);
    dup2(devnull, 1);
    dup2(devnull, 2);
    // The command starts with exec, so perl takes over the shell's pid and the signals sent to
    // that pid reach the listener itself.
    execl("/bin/sh", "sh", "-c", outside_command.c_str(), nullptr);
    // Reached only if execl fails. _exit leaves without running the exit handlers or flushing the
    // buffers inherited from the test process.
    _exit(127);
  }
  // Whatever way the test ends, the outside listener and the tab (with its background job) go.
  struct Cleanup {
    pid_t pid;
    std::function<void()> close_tab;
    ~Cleanup() {
      // The pid is -1 when fork failed or once the test has reaped the child itself; kill with -1
      // would signal every process it may.
      if (pid > 0) {
        kill(pid, SIGKILL);
        waitpid(pid, nullptr, 0);
      }
      // Also runs after the test's own close; the second close then only returns an error, which
      // the lambda discards.
      close_tab();
    }
  } cleanup{outside, [&] { (void)close_tab_session(*state, nullptr, *id); }};
  // Typed before the shell has set up its terminal, a line can be flushed away; wait for the prompt.
  const std::string sid = id->to_string();
  ASSERT_TRUE(sink.wait_for(
      [&](const std::vector<Event>& events) {
        for (const auto& e : events)
          if (e.name == "session:data" && e.payload["session_id"] == sid) return true;
        return false;
      },
      std::chrono::seconds(60)));
  auto tab_port_file = home.path() / "tab.port";
  ASSERT_TRUE(state->manager().write_bytes(*id, "bash -c \"" + listen + tab_port_file.string() + "\" &\n"));
  // A missing or still empty file reads as 0, which the wait below takes as "not listening yet".
  auto read_port = [](const std::filesystem::path& p) -> uint16_t {
    std::ifstream f(p);
    int v = 0;
    f >> v;
    return static_cast<uint16_t>(v);
  };
  ASSERT_TRUE(eventually([&] { return read_port(tab_port_file) && read_port(outside_port_file); },
                         std::chrono::seconds(60)));

  // Called directly rather than through the timer, so the result is there when it returns.
  metadata_pass(*state, runtime);
  auto record = state->metadata().get(*id);
  ASSERT_TRUE(record);
  EXPECT_EQ(record->git_branch, "main");
  EXPECT_EQ(record->cwd, repo.string());
  // Equality, not containment: the outside listener is running too and its port must not appear.
  EXPECT_EQ(record->listening_ports, std::vector<uint16_t>{read_port(tab_port_file)});

  kill(outside, SIGTERM);
  waitpid(outside, nullptr, 0);
  // The child is already reaped and its pid may be given to another process, so the cleanup must
  // not signal it.
  cleanup.pid = -1;
  ASSERT_TRUE(close_tab_session(*state, nullptr, *id));
  // The close dropped the cache entry, and a further pass must not bring it back.
  metadata_pass(*state, runtime);
  EXPECT_FALSE(state->metadata().get(*id));
  runtime.shutdown();
}

}  // namespace
