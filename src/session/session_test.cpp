#include <gtest/gtest.h>
#include <signal.h>

#include <condition_variable>
#include <fstream>
#include <future>
#include <iostream>
#include <mutex>
#include <thread>

#include "core/utf8.hpp"
#include "platform/environment.hpp"
#include "platform/process_table.hpp"
#include "session/cwd_poller.hpp"
#include "session/manager.hpp"
#include "session/metadata.hpp"
#include "session/test_support.hpp"

using namespace vorn;
using namespace vorn::session;
using namespace vorn::session::testing;

namespace {

class SessionTest : public ::testing::Test {
 protected:
  TempHome home;
  Runtime runtime{2, 4};
  RecordingSink sink;
  std::shared_ptr<SessionState> state = make_session_state();
  std::shared_ptr<CwdPoller> poller = make_cwd_poller();

  void SetUp() override { state->set_notification_sink(std::shared_ptr<NotificationSink>(&sink, [](auto*) {})); }
  void TearDown() override {
    for (const auto& s : state->manager().list()) (void)close_tab_session(*state, poller.get(), s->id());
    runtime.shutdown();
  }

  Uuid open(const std::string& shell, std::optional<std::string> cwd = std::nullopt) {
    auto id = open_tab_session(*state, poller.get(), runtime, sink, SessionConfig{shell, cwd, 100, 30});
    EXPECT_TRUE(id) << (id ? "" : id.error().chain_text());
    return *id;
  }
  void type(const Uuid& id, const std::string& text) { ASSERT_TRUE(state->manager().write_bytes(id, text)); }
  bool output_contains(const Uuid& id, const std::string& needle) {
    return eventually([&] { return (*state->manager().get(id))->output_snapshot().find(needle) != std::string::npos; });
  }
};

// Output reaches "session:data" whole and in order, notifications and directories follow their
// chunk's data, and "session:exit" comes last.
TEST_F(SessionTest, ForwardsOutputThenNotificationsThenDirectoryThenExit) {
  auto id = open("/bin/bash");
  std::string sid = id.to_string();
  type(id, "seq 1 30000; printf '\\033]9;done here\\007\\033]7;file://host/tmp/a%%20b\\007'; exit\n");
  ASSERT_TRUE(sink.wait_for([&](const auto& ev) {
    for (const auto& e : ev) if (e.name == "session:exit") return true;
    return false;
  }, std::chrono::seconds(30)));

  std::string expected;
  for (int i = 1; i <= 30000; ++i) expected += std::to_string(i) + "\r\n";
  std::string all = sink.data_of(sid);
  EXPECT_NE(all.find(expected), std::string::npos) << "every byte, in order";

  auto events = sink.events();
  ASSERT_EQ(events.back().name, "session:exit");
  EXPECT_EQ(events.back().payload["session_id"], sid);
  size_t note = 0, cwd = 0, osc_data = 0;
  for (size_t i = 0; i < events.size(); ++i) {
    if (events[i].name == "notification:received") note = i;
    if (events[i].name == "pty:cwd-changed") cwd = i;
    if (events[i].name == "session:data" &&
        base64::decode(events[i].payload["bytes_base64"].get<std::string>())->find("\x07") != std::string::npos)
      osc_data = i;
  }
  ASSERT_GT(note, 0u);
  EXPECT_EQ(events[note].payload["message"], "done here");
  EXPECT_EQ(events[note].payload["source"], "osc9");
  EXPECT_EQ(events[note].payload["session_id"], sid);
  EXPECT_EQ(events[cwd].payload["cwd"], "/tmp/a b");
  EXPECT_LT(osc_data, note);
  EXPECT_LT(note, cwd);
  EXPECT_EQ(state->manager().count(), 1u) << "an exited session stays until it is closed";
  EXPECT_TRUE(close_tab_session(*state, poller.get(), id));
}

// Closing a tab hangs the shell up: a half-typed line must not run and a running command ends;
// no "session:exit" follows an explicit close.
TEST_F(SessionTest, CloseHangsUpWithoutRunningAHalfTypedLine) {
  for (const std::string shell : {"/bin/bash", "/bin/zsh"}) {
    auto id = open(shell);
    auto marker = home.path() / ("ran-" + std::filesystem::path(shell).filename().string());
    type(id, "echo rea''dy\n");
    ASSERT_TRUE(output_contains(id, "ready"));
    type(id, "touch " + marker.string());
    ASSERT_TRUE(output_contains(id, marker.string()));
    auto pid = *(*state->manager().get(id))->pid();
    ASSERT_TRUE(close_tab_session(*state, poller.get(), id));
    EXPECT_TRUE(eventually([&] { return kill(static_cast<pid_t>(pid), 0) != 0; })) << shell << " ended";
    EXPECT_FALSE(std::filesystem::exists(marker)) << shell;
    auto again = close_tab_session(*state, poller.get(), id);
    ASSERT_FALSE(again);
    EXPECT_EQ(again.error().message(), "session 不存在: " + id.to_string());
  }

  auto id = open("/bin/bash");
  type(id, "sleep 1000\n");
  pid_t shell = static_cast<pid_t>(*(*state->manager().get(id))->pid());
  ASSERT_TRUE(eventually([&] { return shell_has_child_process(static_cast<uint32_t>(shell)); }));
  platform::ProcessTable table;
  table.refresh_all(platform::kParentsOnly);
  pid_t sleeper = 0;
  for (const auto& [p, info] : table.processes()) if (info.parent == shell) sleeper = p;
  ASSERT_TRUE(close_tab_session(*state, poller.get(), id));
  EXPECT_TRUE(eventually([&] { return kill(sleeper, 0) != 0 || !platform::process_cwd(sleeper); }));
  for (const auto& e : sink.events()) EXPECT_NE(e.name, "session:exit");
  EXPECT_EQ(state->manager().count(), 0u);
  EXPECT_FALSE(state->metadata().get(id));
  EXPECT_FALSE(poller->tracks(id.to_string()));
}

// A shell that ignores SIGHUP used to outlive the close for good, with its terminal and the
// reader thread. Every handle of the controlling side is closed now, so the terminal hangs up and
// the shell reads end-of-file; the half-typed line still never runs.
TEST_F(SessionTest, CloseEndsAShellThatIgnoresTheHangUpSignal) {
  auto id = open("/bin/bash");
  auto marker = home.path() / "ran-after-close";
  type(id, "trap '' HUP; echo ign''oring\n");
  ASSERT_TRUE(output_contains(id, "ignoring"));
  type(id, "touch " + marker.string());
  ASSERT_TRUE(output_contains(id, marker.string()));
  auto pid = *(*state->manager().get(id))->pid();
  ASSERT_TRUE(close_tab_session(*state, poller.get(), id));
  EXPECT_TRUE(eventually([&] { return kill(static_cast<pid_t>(pid), 0) != 0; })) << "the shell ended";
  EXPECT_FALSE(std::filesystem::exists(marker));
}

// The start-up folder is private and the user's folder is pasted into zsh code quoted, so a folder
// name holding quotes or $(...) is sourced, never executed.
TEST_F(SessionTest, ZshIntegrationQuotesTheUserFolder) {
  auto user_dir = home.path() / "we\"ird $(touch pwned) 'dir'";
  std::filesystem::create_directories(user_dir);
  std::ofstream(user_dir / ".zshrc") << "export FROM_USER_RC=yes\n";
  // The private folder goes away as soon as zsh has started, so its mode is read while zsh starts.
  std::ofstream(user_dir / ".zshenv") << "export FROM_USER_ENV=yes OWN_DIR_MODE=$(stat -c %a \"$_vorn_zdotdir\")\n";
  ::setenv("ZDOTDIR", user_dir.c_str(), 1);
  auto id = open("/usr/bin/zsh", home.path().string());
  ::unsetenv("ZDOTDIR");
  auto session = *state->manager().get(id);
  ASSERT_TRUE(session->zdotdir());
  type(id, "echo \"rc=$FROM_USER_RC env=$FROM_USER_ENV term=$TERM vorn=$VORN mode=$OWN_DIR_MODE\"\n");
  EXPECT_TRUE(output_contains(id, "rc=yes env=yes term=xterm-256color vorn=1 mode=700"));
  EXPECT_FALSE(std::filesystem::exists(home.path() / "pwned"));
  auto dir = *session->zdotdir();
  session.reset();
  ASSERT_TRUE(close_tab_session(*state, poller.get(), id));
  EXPECT_TRUE(eventually([&] { return !std::filesystem::exists(dir); })) << "removed with the session at the latest";

  EXPECT_EQ(zshenv_text("/h/it's", std::nullopt),
            "# vorn 临时 ZDOTDIR — 仅做透传\n"
            "_vorn_zdotdir=$ZDOTDIR\n"
            "unset ZDOTDIR\n"
            "[[ -f '/h/it'\\''s/.zshenv' ]] && source '/h/it'\\''s/.zshenv'\n"
            "_vorn_had_zdotdir=${+ZDOTDIR} _vorn_user_zdotdir=${ZDOTDIR-}\n"
            "export ZDOTDIR=$_vorn_zdotdir\n");
  auto bash = open("/bin/bash");
  EXPECT_FALSE((*state->manager().get(bash))->zdotdir()) << "only a program named zsh gets the integration";
}

// The private start-up folder used to stay the user's ZDOTDIR for the whole session: a history
// file under ${ZDOTDIR:-$HOME} was written into it and deleted with it, and the folders of every
// tab were left in /tmp after a quit. The user's ZDOTDIR is in force while their files run and
// afterwards, and the folder is gone as soon as zsh has started.
TEST_F(SessionTest, ZshKeepsTheUsersZdotdirAndLeavesNoFolderBehind) {
  struct Case {
    std::optional<std::string> zdotdir;  // relative to HOME
  };
  for (const Case& c : {Case{std::nullopt}, Case{".config/zsh"}}) {
    auto user_dir = c.zdotdir ? home.path() / *c.zdotdir : home.path();
    std::filesystem::create_directories(user_dir);
    std::ofstream(user_dir / ".zshenv") << "export ENV_SAW=\"${ZDOTDIR-unset}\"\n";
    std::ofstream(user_dir / ".zshrc") << "HISTFILE=\"${ZDOTDIR:-$HOME}/.zsh_history\"\nHISTSIZE=100\nSAVEHIST=100\n"
                                          "setopt INC_APPEND_HISTORY\nexport RC_SAW=\"${ZDOTDIR-unset}\"\n";
    if (c.zdotdir) ::setenv("ZDOTDIR", user_dir.c_str(), 1);
    auto id = open("/usr/bin/zsh", home.path().string());
    ::unsetenv("ZDOTDIR");
    auto dir = *(*state->manager().get(id))->zdotdir();
    std::string want = c.zdotdir ? user_dir.string() : "unset";
    type(id, "echo \"env=$ENV_SAW rc=$RC_SAW now=${ZDOTDIR-unset}\"\n");
    EXPECT_TRUE(output_contains(id, "env=" + want + " rc=" + want + " now=" + want));
    EXPECT_FALSE(std::filesystem::exists(dir)) << "the folder is gone once zsh has read it";
    type(id, "echo remembered-line\n");
    EXPECT_TRUE(eventually([&] {
      std::ifstream history(user_dir / ".zsh_history");
      std::string text((std::istreambuf_iterator<char>(history)), std::istreambuf_iterator<char>());
      return text.find("echo remembered-line") != std::string::npos;
    }));
    ASSERT_TRUE(close_tab_session(*state, poller.get(), id));
  }
}

TEST_F(SessionTest, ShellChoiceAndEnvironment) {
  ::setenv("LANG", "", 1);
  ::setenv("LC_CTYPE", "C.UTF-8", 1);
  ::setenv("SHELL", "/bin/bash", 1);
  auto id = open_tab_session(*state, poller.get(), runtime, sink, SessionConfig{std::nullopt, std::nullopt, 80, 24});
  ASSERT_TRUE(id);
  type(*id, "echo \"lang=$LANG ctype=$LC_CTYPE pwd=$PWD sh=$0\"\n");
  EXPECT_TRUE(output_contains(*id, "lang=" + platform::default_lang() + " ctype=C.UTF-8 pwd=" + home.path().string() +
                                        " sh=/bin/bash"));
  ::unsetenv("SHELL");
  EXPECT_EQ(resolve_shell_program(std::nullopt), platform::fallback_shell());
  EXPECT_EQ(resolve_shell_program(std::string()), "") << "a configured empty shell is used as given";
  auto bad = open_tab_session(*state, poller.get(), runtime, sink, SessionConfig{std::string(), std::nullopt, 80, 24});
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().message(), "spawn shell 子进程失败");
  EXPECT_EQ(state->manager().count(), 1u) << "a failed open inserts nothing";
}

TEST_F(SessionTest, RingKeepsTheLastOutputForTailAndSearch) {
  auto id = open("/bin/bash");
  std::string sid = id.to_string();
  type(id, "for i in $(seq 1 7000); do echo line-$i; done; echo END-\"MARK\"\n");
  ASSERT_TRUE(output_contains(id, "END-MARK\r\n"));
  auto ring = (*state->manager().get(id))->output_snapshot();
  EXPECT_EQ(ring.size(), OutputRing::kCapacity);
  EXPECT_EQ(read_session_tail(*state, sid, 0), "");
  auto tail = read_session_tail(*state, sid, 3);
  ASSERT_TRUE(tail);
  EXPECT_NE(tail->find("line-7000\nEND-MARK"), std::string::npos) << *tail;
  EXPECT_EQ(std::count(tail->begin(), tail->end(), '\n'), 2) << "three lines, no line feed at the end";
  EXPECT_FALSE(read_session_tail(*state, "not-a-uuid", 3));
  EXPECT_FALSE(read_session_tail(*state, Uuid::v4().to_string(), 3));
  auto hits = search_sessions(*state, "line-69", 4);
  ASSERT_EQ(hits.size(), 4u);
  EXPECT_EQ(hits[0].session_id, sid);
  EXPECT_TRUE(search_sessions(*state, "", 4).empty());

  EXPECT_EQ(split_output_lines("a\r\nb\n\nc\n"), (std::vector<std::string>{"a", "b", "", "c"}));
  auto w = write_to_session(*state, "xyz", "a");
  ASSERT_FALSE(w);
  EXPECT_EQ(w.error().message(), "session id 解析失败: xyz");
}

TEST_F(SessionTest, DirectoryFollowsTheShellAndRunningCommandsAreSeen) {
  auto id = open("/bin/bash", home.path().string());
  std::string sid = id.to_string();
  auto pid = *(*state->manager().get(id))->pid();
  ASSERT_TRUE(poller->tracks(sid));
  platform::ProcessTable table;
  EXPECT_TRUE(poller->poll(table).empty()) << "no change yet";
  EXPECT_EQ(session_cwd(*state, sid), home.path().string());

  EXPECT_FALSE(shell_has_child_process(pid));
  type(id, "cd /tmp; sleep 1000 &\n");
  ASSERT_TRUE(eventually([&] { return shell_has_child_process(pid); })) << "a background job counts";
  ASSERT_TRUE(eventually([&] { return session_cwd(*state, sid) == "/tmp"; }));
  auto changes = poller->poll(table);
  ASSERT_EQ(changes.size(), 1u);
  EXPECT_EQ(changes[0].session_id, sid);
  EXPECT_EQ(changes[0].cwd, "/tmp");
  EXPECT_TRUE(poller->poll(table).empty());
  type(id, "kill %1\n");
  EXPECT_TRUE(eventually([&] { return !shell_has_child_process(pid); }));
  EXPECT_FALSE(session_cwd(*state, "garbage"));
}

// With a flow window, a flood stops at the window until the page acknowledges, then goes on to the
// last byte: nothing is dropped while the shell waits, and memory stays bounded.
TEST_F(SessionTest, FlowWindowHoldsTheShellUntilThePageAcknowledges) {
  const FlowWindow window{64 << 10, 16 << 10};
  auto opened = open_tab_session(*state, poller.get(), runtime, sink, SessionConfig{"/bin/bash", std::nullopt, 100, 30},
                                 window);
  ASSERT_TRUE(opened);
  const Uuid id = *opened;
  const std::string sid = id.to_string();
  type(id, "seq 1 200000; echo END-MARK\n");
  ASSERT_TRUE(eventually([&] { return sink.data_of(sid).size() >= window.high; }));
  // The shell has far more to say; give it time to overrun the window if it could.
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  size_t held = sink.data_of(sid).size();
  EXPECT_LE(held, window.high + OutputChannel::kMaxChunk) << "at most one chunk past the window";
  EXPECT_EQ(state->output_task(id)->unacknowledged(), held);

  size_t acked = 0;
  ASSERT_TRUE(eventually([&] {
    std::string all = sink.data_of(sid);
    if (all.size() > acked) {
      EXPECT_TRUE(ack_output(*state, id, all.size() - acked));
      acked = all.size();
    }
    return all.find("\r\nEND-MARK\r\n") != std::string::npos;
  }, std::chrono::seconds(60)));
  std::string expected;
  for (int i = 1; i <= 200000; ++i) expected += std::to_string(i) + "\r\n";
  EXPECT_NE(sink.data_of(sid).find(expected + "END-MARK"), std::string::npos) << "every line, in order";
  EXPECT_EQ(ack_output(*state, Uuid::v4(), 1).error().message().rfind("session 不存在: ", 0), 0u);
}

// The window follows the page: what it writes in the budget, between the floor and the ceiling,
// quickly up and gently down; a fixed window never moves.
TEST(FlowPacer, MarksFollowTheRateAtWhichThePageWrites) {
  using namespace std::chrono_literals;
  const FlowWindow paced{1 << 20, 768 << 10, 250ms, 8 << 20};
  auto t = FlowPacer::Clock::now();
  // Acknowledges `rate` bytes per second in 10 ms steps for `span`, then returns the high mark.
  auto feed = [&](FlowPacer& p, double rate, std::chrono::milliseconds span) {
    for (auto at = 0ms; at < span; at += 10ms) {
      t += 10ms;
      p.acknowledged(static_cast<size_t>(rate / 100), t);
    }
    return p.high();
  };

  FlowPacer pacer(paced);
  EXPECT_EQ(pacer.high(), 1u << 20);
  EXPECT_EQ(pacer.low(), 768u << 10);
  EXPECT_EQ(feed(pacer, 2e6, 1000ms), 1u << 20) << "a slow page stays at the floor: Ctrl+C waits little";
  size_t fast = feed(pacer, 12e6, 200ms);
  EXPECT_NEAR(static_cast<double>(fast), 3e6, 0.3e6) << "a fast page gets what it writes in 250 ms, at once";
  EXPECT_EQ(pacer.low(), fast * 3 / 4);
  EXPECT_EQ(feed(pacer, 100e6, 300ms), 8u << 20) << "never above the ceiling";
  size_t after_one_slow_span = feed(pacer, 1e6, 100ms);
  EXPECT_GT(after_one_slow_span, 3u << 20) << "one slow span does not close the window";
  EXPECT_EQ(feed(pacer, 1e6, 2000ms), 1u << 20) << "a page that stays slow brings it back to the floor";
  // After a quiet minute the first acknowledgement counts the quiet time too.
  feed(pacer, 12e6, 300ms);
  t += 60s;
  pacer.acknowledged(4096, t);
  t += 100ms;
  pacer.acknowledged(4096, t);
  EXPECT_LT(pacer.high(), 3u << 20);

  // Output that turns fast (the scrollback has grown back after `clear`) opens the window within
  // a few acknowledgements, not after a whole span of slices that each drain it.
  FlowPacer turning(paced);
  feed(turning, 2e6, 1000ms);
  EXPECT_GT(feed(turning, 40e6, 50ms), 3u << 20) << "the window opens before a full span";

  FlowPacer fixed(FlowWindow{64 << 10, 16 << 10});
  EXPECT_EQ(feed(fixed, 100e6, 1000ms), 64u << 10);
  EXPECT_EQ(fixed.low(), 16u << 10);
}

// A flood from one tab is held back by the bounded channel instead of growing memory.
// A tab whose program does not read must hold up nothing but itself: its writes queue (up to
// the bound, then fail at once), while another tab's keystrokes echo and the runtime's workers
// stay free. Closing the stuck tab fails what still waits.
TEST_F(SessionTest, AStuckTabHoldsUpOnlyItself) {
  auto stuck = open("/bin/bash");
  // Raw input, so the terminal stops taking bytes once its buffers are full (a canonical-mode
  // line would silently drop the excess instead).
  type(stuck, "stty -echo -icanon; echo READY-\"STUCK\"; exec sleep 600\n");
  ASSERT_TRUE(output_contains(stuck, "READY-STUCK"));
  auto other = open("/bin/bash");

  std::mutex m;
  std::vector<std::pair<int, std::string>> outcomes;  // (write number, "" or error text)
  std::condition_variable changed;
  auto record = [&](int n) {
    return [&, n](Result<void> r) {
      std::lock_guard l(m);
      outcomes.emplace_back(n, r ? "" : r.error().message());
      changed.notify_all();
    };
  };
  const std::string block(PtyWriter::kMaxQueuedBytes / 4, 'x');
  for (int n = 0; n < 6; ++n) state->manager().write_bytes_async(stuck, block, record(n));

  // The terminal takes some of it; the rest waits, and what does not fit is refused at once.
  {
    std::unique_lock l(m);
    ASSERT_TRUE(changed.wait_for(l, std::chrono::seconds(30), [&] { return !outcomes.empty(); }));
    EXPECT_EQ(outcomes.front().second, "PTY 写入队列已满");
  }

  auto started = std::chrono::steady_clock::now();
  type(other, "echo other-\"TAB\"\n");
  EXPECT_TRUE(output_contains(other, "other-TAB"));
  std::promise<void> worker_free;
  runtime.spawn([&] { worker_free.set_value(); });
  EXPECT_EQ(worker_free.get_future().wait_for(std::chrono::seconds(30)), std::future_status::ready);
  std::cout << "keystroke beside a stuck tab echoed after "
            << std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - started).count()
            << " ms\n";

  ASSERT_TRUE(close_tab_session(*state, poller.get(), stuck));
  std::unique_lock l(m);
  ASSERT_TRUE(changed.wait_for(l, std::chrono::seconds(30), [&] { return outcomes.size() == 6; }));
  size_t refused = 0, failed = 0;
  for (const auto& [n, text] : outcomes) {
    if (text == "PTY 写入队列已满") ++refused;
    else if (text == "PTY 写入失败") ++failed;
  }
  // One write the terminal took part of and three behind it fill the queue; the last two do not fit.
  EXPECT_EQ(refused, 2u);
  EXPECT_EQ(failed, 4u) << "writes still waiting fail once the tab is closed";
}

// Writes to one tab land in the order they were queued, each answered once, in that order.
TEST_F(SessionTest, QueuedWritesKeepTheirOrder) {
  auto id = open("/bin/bash");
  std::mutex m;
  std::vector<int> done;
  std::condition_variable changed;
  for (int n = 1; n <= 40; ++n) {
    // The quotes keep the terminal's echo of a line still waiting from looking like its output.
    state->manager().write_bytes_async(id, "echo n-\"\"" + std::to_string(n) + "-end\n", [&, n](Result<void> r) {
      EXPECT_TRUE(r);
      std::lock_guard l(m);
      done.push_back(n);
      changed.notify_all();
    });
  }
  state->manager().write_bytes_async(id, "", [](Result<void> r) { EXPECT_TRUE(r) << "zero bytes write nothing"; });
  {
    std::unique_lock l(m);
    ASSERT_TRUE(changed.wait_for(l, std::chrono::seconds(30), [&] { return done.size() == 40; }));
    for (int n = 1; n <= 40; ++n) EXPECT_EQ(done[n - 1], n);
  }
  ASSERT_TRUE(output_contains(id, "n-40-end\r\n"));
  std::string out = (*state->manager().get(id))->output_snapshot();
  size_t at = 0;
  for (int n = 1; n <= 40; ++n) {
    size_t next = out.find("n-" + std::to_string(n) + "-end\r\n", at);
    ASSERT_NE(next, std::string::npos) << n;
    at = next;
  }
  bool unknown_answered = false;
  state->manager().write_bytes_async(Uuid::v4(), "x", [&](Result<void> r) {
    unknown_answered = !r && r.error().message().starts_with("session 不存在: ");
  });
  EXPECT_TRUE(unknown_answered);
}

TEST(OutputChannel, ReaderWaitsWhenFullAndIsReleasedByDetach) {
  OutputChannel channel;
  std::atomic<size_t> sent{0};
  std::atomic<bool> gave_up{false};
  std::thread reader([&] {
    for (int i = 0; i < 1000; ++i) {
      if (!channel.send(std::string(4096, 'x'))) {
        gave_up = true;
        return;
      }
      sent += 4096;
    }
  });
  ASSERT_TRUE(eventually([&] { return sent >= OutputChannel::kMaxQueued; }));
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_LE(sent.load(), OutputChannel::kMaxQueued + 4096) << "the reader stops at the bound";
  std::string chunk;
  EXPECT_EQ(channel.try_recv(chunk), OutputChannel::Poll::Chunk);
  channel.detach();
  reader.join();
  EXPECT_TRUE(gave_up);
}

TEST(OutputRing, KeepsTheNewest64KiB) {
  OutputRing ring;
  std::string all;
  for (int i = 0; i < 300; ++i) {
    std::string piece(1 + (i * 37) % 900, static_cast<char>('a' + i % 26));
    ring.append(piece);
    all += piece;
  }
  EXPECT_EQ(ring.snapshot(), all.substr(all.size() - OutputRing::kCapacity));
  ring.append(std::string(70000, 'z'));
  EXPECT_EQ(ring.snapshot(), std::string(OutputRing::kCapacity, 'z'));
}

}  // namespace
