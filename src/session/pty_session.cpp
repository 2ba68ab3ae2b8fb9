#include "session/pty_session.hpp"

#include <fcntl.h>
#include <signal.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <future>
#include <thread>

#include "core/fs.hpp"
#include "core/paths.hpp"
#include "core/utf8.hpp"
#include "platform/environment.hpp"

namespace vorn::session {

void OutputRing::append(std::string_view bytes) {
  std::lock_guard lock(mutex_);
  if (bytes.size() >= kCapacity) {
    bytes = bytes.substr(bytes.size() - kCapacity);
    std::copy(bytes.begin(), bytes.end(), bytes_.begin());
    start_ = 0;
    size_ = kCapacity;
    return;
  }
  // Copy in at most two pieces (around the end of the buffer), then drop the oldest overflow.
  size_t end = (start_ + size_) % kCapacity;
  size_t first = std::min(bytes.size(), kCapacity - end);
  std::copy_n(bytes.data(), first, bytes_.begin() + static_cast<ptrdiff_t>(end));
  std::copy_n(bytes.data() + first, bytes.size() - first, bytes_.begin());
  size_ += bytes.size();
  if (size_ > kCapacity) {
    start_ = (start_ + size_ - kCapacity) % kCapacity;
    size_ = kCapacity;
  }
}

std::string OutputRing::snapshot() const {
  std::lock_guard lock(mutex_);
  std::string out;
  out.reserve(size_);
  size_t first = std::min(size_, kCapacity - start_);
  out.append(bytes_.data() + start_, first);
  out.append(bytes_.data(), size_ - first);
  return out;
}

bool OutputChannel::send(std::string chunk) {
  std::function<void()> wake;
  {
    std::unique_lock lock(mutex_);
    space_.wait(lock, [&] { return detached_ || queued_ < kMaxQueued; });
    if (detached_) return false;
    queued_ += chunk.size();
    chunks_.push_back(std::move(chunk));
    if (armed_) {
      armed_ = false;
      wake = waker_;
    }
  }
  if (wake) wake();
  return true;
}

void OutputChannel::close() {
  std::function<void()> wake;
  {
    std::lock_guard lock(mutex_);
    closed_ = true;
    if (armed_) {
      armed_ = false;
      wake = waker_;
    }
  }
  if (wake) wake();
}

OutputChannel::Poll OutputChannel::try_recv(std::string& out) {
  std::lock_guard lock(mutex_);
  if (!chunks_.empty()) {
    out = std::move(chunks_.front());
    chunks_.pop_front();
    queued_ -= out.size();
    space_.notify_all();
    return Poll::Chunk;
  }
  if (closed_) return Poll::End;
  armed_ = true;
  return Poll::Empty;
}

void OutputChannel::set_waker(std::function<void()> waker) {
  std::lock_guard lock(mutex_);
  waker_ = std::move(waker);
}

void OutputChannel::detach() {
  std::function<void()> drop;
  {
    std::lock_guard lock(mutex_);
    detached_ = true;
    chunks_.clear();
    queued_ = 0;
    armed_ = false;
    drop = std::move(waker_);
    waker_ = nullptr;
  }
  space_.notify_all();
}

PtySession::~PtySession() {
  // No line feed or end-of-file goes to the shell here: a half-typed command must not run because
  // a tab went away. Closing our side of the terminal is all.
  if (channel_) channel_->detach();
  // The reader closes its own handle of the controlling side; with ours closed too (master_), the
  // system hangs the terminal up.
  if (read_stop_) read_stop_->raise();
  // Our writer's handle of the controlling side must go too, or the terminal is never hung up.
  if (writer_) writer_->close();
  if (zdotdir_) {
    std::error_code ec;
    std::filesystem::remove_all(*zdotdir_, ec);
  }
}

void PtySession::write_async(std::string bytes, WriteDone done) { writer_->submit(std::move(bytes), std::move(done)); }

Result<void> PtySession::write(std::string_view bytes) {
  auto outcome = std::make_shared<std::promise<Result<void>>>();
  auto future = outcome->get_future();
  write_async(std::string(bytes), [outcome](Result<void> r) { outcome->set_value(std::move(r)); });
  return future.get();
}

Result<void> PtySession::resize(uint16_t cols, uint16_t rows) {
  std::lock_guard lock(master_mutex_);
  auto r = master_->resize(rows, cols);
  if (!r) return fail(r.error().wrap("PTY resize 失败"));
  return {};
}

bool PtySession::signal_shell(int sig) { return child_ && child_->signal(sig); }

namespace {

std::optional<std::string> env_text(const char* name) {
  const char* v = std::getenv(name);
  if (!v || !utf8::is_valid(v)) return std::nullopt;
  return std::string(v);
}

std::string base_name(std::string_view path) {
  auto slash = path.rfind('/');
  return std::string(slash == std::string_view::npos ? path : path.substr(slash + 1));
}

Result<void> write_new_file(const std::filesystem::path& path, std::string_view text) {
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) return fail_errno(errno);
  auto r = fs::write_all(fd, text);
  ::close(fd);
  return r;
}

// The private start-up folder for zsh; none when it cannot be prepared (zsh then starts without).
std::optional<std::filesystem::path> prepare_zdotdir() {
  std::string user_dir;
  std::optional<std::string> user_zdotdir = env_text("ZDOTDIR");
  if (user_zdotdir) {
    user_dir = *user_zdotdir;
  } else if (auto home = paths::home_dir(); home && utf8::is_valid(home->string())) {
    user_dir = home->string();
  }
  std::string tmp = std::filesystem::temp_directory_path().string() + "/vorn-zdotdir-XXXXXX";
  // mkdtemp makes the folder 0700 with a name nobody could have prepared for us.
  if (!::mkdtemp(tmp.data())) return std::nullopt;
  std::filesystem::path dir(tmp);
  if (!write_new_file(dir / ".zshrc", zshrc_text(dir.string())) ||
      !write_new_file(dir / ".zshenv", zshenv_text(user_dir, user_zdotdir))) {
    std::error_code ec;
    std::filesystem::remove_all(dir, ec);
    return std::nullopt;
  }
  return dir;
}

}  // namespace

namespace {

void reader_loop(int fd, std::shared_ptr<OutputRing> ring, std::shared_ptr<OutputChannel> channel,
                 std::shared_ptr<platform::ChildProcess> child, std::shared_ptr<platform::ReadStop> stop) {
  // The terminal layer hands out at most 4 KiB per read. What is there is read up to a chunk's
  // size before polling again, and goes on as one chunk: a flood then costs one poll and one
  // hand-over per chunk instead of per 4 KiB, CPU that the page drawing it is short of.
  constexpr size_t kChunk = OutputChannel::kMaxChunk;
  std::vector<char> buf(kChunk);
  // The writer makes the controlling side non-blocking too (it never waits in write), and this
  // descriptor shares that; set here as well, since the loop below relies on it to end.
  ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
  for (bool open = true; open;) {
    if (!stop->wait_readable(fd)) break;
    size_t got = 0;
    while (got < kChunk) {
      ssize_t n = ::read(fd, buf.data() + got, kChunk - got);
      if (n > 0) {
        got += static_cast<size_t>(n);
      } else if (n < 0 && errno == EINTR) {
        continue;
      } else {
        // Nothing more for now (EAGAIN); anything else ends the stream after what was read.
        open = n < 0 && errno == EAGAIN;
        break;
      }
    }
    if (got == 0) continue;
    std::string_view bytes(buf.data(), got);
    ring->append(bytes);
    if (!channel->send(std::string(bytes))) break;
  }
  ::close(fd);
  // The end of the stream is announced only after the shell has ended.
  child->wait();
  channel->close();
}

}  // namespace

std::string shell_quote(std::string_view text) {
  std::string out = "'";
  for (char c : text) {
    if (c == '\'') {
      out += "'\\''";
    } else {
      out += c;
    }
  }
  out += '\'';
  return out;
}

// zsh reads its start-up files from $ZDOTDIR, and so do the user's own files: a history file under
// ${ZDOTDIR:-$HOME} must land in the user's folder, not in ours, which goes away. So each of our
// files hands the user's ZDOTDIR back while the user's file runs, the .zshrc hands it back for
// good, and the folder removes itself once zsh no longer needs it (it would outlive a quit).
std::string zshenv_text(std::string_view user_dir, const std::optional<std::string>& user_zdotdir) {
  std::string env = shell_quote(std::string(user_dir) + "/.zshenv");
  return "# vorn 临时 ZDOTDIR — 仅做透传\n"
         "_vorn_zdotdir=$ZDOTDIR\n" +
         (user_zdotdir ? "export ZDOTDIR=" + shell_quote(*user_zdotdir) + "\n" : std::string("unset ZDOTDIR\n")) +
         "[[ -f " + env + " ]] && source " + env + "\n"
         "_vorn_had_zdotdir=${+ZDOTDIR} _vorn_user_zdotdir=${ZDOTDIR-}\n"
         "export ZDOTDIR=$_vorn_zdotdir\n";
}

std::string zshrc_text(std::string_view own_dir) {
  return "# vorn 临时 ZDOTDIR — 先 source 用户原 .zshrc 再消除 PROMPT_SP 反白 % 标记\n"
         "command rm -rf -- " + shell_quote(own_dir) + "\n"
         "if (( _vorn_had_zdotdir )); then export ZDOTDIR=$_vorn_user_zdotdir; else unset ZDOTDIR; fi\n"
         "unset _vorn_zdotdir _vorn_had_zdotdir _vorn_user_zdotdir\n"
         "[[ -f \"${ZDOTDIR:-$HOME}/.zshrc\" ]] && source \"${ZDOTDIR:-$HOME}/.zshrc\"\n"
         "PROMPT_EOL_MARK=\"\"\n";
}

std::string resolve_shell_program(const std::optional<std::string>& configured) {
  if (configured) return *configured;
  if (auto s = env_text("SHELL")) return *s;
  return platform::fallback_shell();
}

std::vector<std::pair<std::string, std::string>> shell_environment() {
  std::vector<std::pair<std::string, std::string>> env{{"TERM", "xterm-256color"}, {"VORN", "1"}};
  auto own = [](const char* name) {
    auto v = env_text(name);
    return v && !v->empty();
  };
  if (!own("LANG")) env.emplace_back("LANG", platform::default_lang());
  if (!own("LC_CTYPE")) env.emplace_back("LC_CTYPE", platform::default_lc_ctype());
  return env;
}

Result<std::shared_ptr<PtySession>> spawn_pty_session(const SessionConfig& config) {
  auto pair = platform::open_pty(config.rows, config.cols);
  if (!pair) return fail(pair.error().wrap("openpty 失败"));

  platform::PtyCommand command;
  command.program = resolve_shell_program(config.shell);
  if (config.cwd) {
    command.cwd = *config.cwd;
  } else if (auto home = paths::home_dir()) {
    command.cwd = home->string();
  }
  command.env = shell_environment();

  std::shared_ptr<PtySession> session(new PtySession());
  if (base_name(command.program) == "zsh") {
    session->zdotdir_ = prepare_zdotdir();
    if (session->zdotdir_) command.env.emplace_back("ZDOTDIR", session->zdotdir_->string());
  }

  auto child = platform::spawn_on_pty(pair->secondary, command);
  if (!child) return fail(child.error().wrap("spawn shell 子进程失败"));
  session->child_ = *child;
  session->pid_ = static_cast<uint32_t>((*child)->pid());
  session->master_ = std::move(pair->master);

  int writer_fd = ::fcntl(session->master_->fd(), F_DUPFD_CLOEXEC, 0);
  if (writer_fd < 0) return fail(Error(std::strerror(errno)).wrap("拿不到 PTY writer"));
  session->writer_ = PtyWriter::create(writer_fd);

  auto reader = session->master_->clone_reader();
  if (!reader) return fail(reader.error().wrap("拿不到 PTY reader"));

  auto stop = platform::ReadStop::create();
  if (!stop) {
    ::close(*reader);
    return fail(stop.error().wrap("拿不到 PTY reader"));
  }
  session->read_stop_ = *stop;
  session->ring_ = std::make_shared<OutputRing>();
  session->channel_ = std::make_shared<OutputChannel>();
  try {
    std::thread(reader_loop, *reader, session->ring_, session->channel_, session->child_, *stop).detach();
  } catch (const std::system_error& e) {
    ::close(*reader);
    return fail(Error(e.what()).wrap("启动 PTY reader 线程失败"));
  }
  session->id_ = Uuid::v4();
  return session;
}

}  // namespace vorn::session
