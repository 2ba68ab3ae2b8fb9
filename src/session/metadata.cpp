/*
 * Gathers what a tab shows about its shell and stores it in the metadata cache. A pass walks a
 * copy of the cached ids, asks the session table for each shell's pid, and hands the slow work
 * (libgit2, lsof, the process table) to the runtime's blocking calls, waiting for each result. The
 * text lsof prints becomes pid and port pairs, which are then matched against the shell's
 * descendants. A timer repeats the pass; the child check at the end stands apart from it and reads
 * a process table of its own.
 */
#include "session/metadata.hpp"

#include <fcntl.h>
#include <git2.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <mutex>

#include "core/fs.hpp"
#include "core/utf8.hpp"
#include "platform/process_table.hpp"
#include "session/cwd_poller.hpp"

extern char** environ;

namespace vorn::session {

namespace {

// libgit2 must be initialised before its other calls; call_once makes threads that arrive together
// wait until the first has done it.
void git_init_once() {
  static std::once_flag once;
  std::call_once(once, [] { git_libgit2_init(); });
}

// Compares the local branch with the remote-tracking ref already in the repository; nothing is
// fetched. A missing ref gives none, not 0, so "never pushed" stays distinct from "nothing to
// push".
std::optional<uint32_t> ahead_count(git_repository* repo, const std::string& branch) {
  git_reference* local = nullptr;
  if (git_branch_lookup(&local, repo, branch.c_str(), GIT_BRANCH_LOCAL) != 0) return std::nullopt;
  const git_oid* target = git_reference_target(local);
  // The target pointer belongs to the reference, so the oid is copied out before the reference is
  // freed. It is null for a symbolic reference.
  std::optional<git_oid> local_oid;
  if (target) local_oid = *target;
  git_reference_free(local);
  if (!local_oid) return std::nullopt;
  git_oid upstream;
  std::string upstream_name = "refs/remotes/origin/" + branch;
  if (git_reference_name_to_id(&upstream, repo, upstream_name.c_str()) != 0) return std::nullopt;
  size_t ahead = 0, behind = 0;
  if (git_graph_ahead_behind(&ahead, &behind, repo, &*local_oid, &upstream) != 0) return std::nullopt;
  if (ahead > UINT32_MAX) return std::nullopt;
  return static_cast<uint32_t>(ahead);
}

}  // namespace

// None means no directory, no repository, no commit yet or a libgit2 failure; the caller can't
// tell these apart.
std::optional<GitStatusInfo> git_status_info(const std::optional<std::filesystem::path>& dir) {
  if (!dir) return std::nullopt;
  const std::string path = dir->string();
  // c_str() would end at an embedded NUL and a different, shorter path would be searched.
  if (fs::has_nul(path)) return std::nullopt;
  git_init_once();
  git_buf found = GIT_BUF_INIT;
  // Searches upward from the directory, so a shell in a subfolder finds its repository; the 1 lets
  // the search cross file system boundaries.
  if (git_repository_discover(&found, path.c_str(), 1, nullptr) != 0) return std::nullopt;
  git_repository* repo = nullptr;
  int rc = git_repository_open(&repo, found.ptr);
  git_buf_dispose(&found);
  if (rc != 0) return std::nullopt;

  std::optional<GitStatusInfo> result;
  git_reference* head = nullptr;
  // Fails on a branch without commits. On a detached HEAD it succeeds with the shorthand "HEAD",
  // for which ahead_count finds no local branch.
  if (git_repository_head(&head, repo) == 0) {
    const char* shorthand = git_reference_shorthand(head);
    if (shorthand && utf8::is_valid(shorthand)) {
      git_status_options opts;
      git_status_options_init(&opts, GIT_STATUS_OPTIONS_VERSION);
      opts.flags |= GIT_STATUS_OPT_INCLUDE_UNTRACKED;
      git_status_list* list = nullptr;
      if (git_status_list_new(&list, repo, &opts) == 0) {
        GitStatusInfo info;
        info.branch = shorthand;
        info.dirty = git_status_list_entrycount(list) > 0;
        info.ahead = ahead_count(repo, info.branch);
        result = std::move(info);
        git_status_list_free(list);
      }
    }
    git_reference_free(head);
  }
  git_repository_free(repo);
  return result;
}

// Keeps a line only when pid and port both parse; a malformed line is skipped and the rest still
// count. For "node 4242 me ... TCP [::1]:3000 (LISTEN)" the second field gives 4242 and the digits
// after the last colon before "(LISTEN)" give 3000.
std::vector<Listener> parse_lsof_listeners(std::string_view output) {
  std::vector<Listener> out;
  std::string text = utf8::decode_lossy(output);
  size_t start = 0;
  while (start < text.size()) {
    size_t nl = text.find('\n', start);
    std::string_view line(text.data() + start, (nl == std::string::npos ? text.size() : nl) - start);
    start = nl == std::string::npos ? text.size() : nl + 1;
    if (line.ends_with('\r')) line.remove_suffix(1);
    if (line.starts_with("COMMAND")) continue;
    auto listen = line.find("(LISTEN)");
    if (listen == std::string_view::npos) continue;
    // Second whitespace-separated field: the pid.
    std::vector<std::string_view> fields;
    for (size_t i = 0; i < line.size() && fields.size() < 2;) {
      while (i < line.size() && std::isspace(static_cast<unsigned char>(line[i]))) ++i;
      size_t j = i;
      while (j < line.size() && !std::isspace(static_cast<unsigned char>(line[j]))) ++j;
      if (j > i) fields.push_back(line.substr(i, j - i));
      i = j;
    }
    if (fields.size() < 2) continue;
    std::string_view pid_text = fields[1];
    if (pid_text.starts_with('+')) pid_text.remove_prefix(1);
    if (pid_text.empty()) continue;
    uint64_t pid = 0;
    bool ok = true;
    for (char c : pid_text) {
      if (c < '0' || c > '9') { ok = false; break; }
      pid = pid * 10 + static_cast<uint64_t>(c - '0');
      // Checked after each digit, so the 64-bit value can't wrap however long the field is.
      if (pid > UINT32_MAX) { ok = false; break; }
    }
    if (!ok) continue;
    std::string_view before = line.substr(0, listen);
    while (!before.empty() && std::isspace(static_cast<unsigned char>(before.back()))) before.remove_suffix(1);
    // The last colon, since an IPv6 address has colons of its own.
    auto colon = before.rfind(':');
    if (colon == std::string_view::npos) continue;
    uint64_t port = 0;
    size_t digits = 0;
    for (size_t i = colon + 1; i < before.size() && before[i] >= '0' && before[i] <= '9'; ++i, ++digits) {
      port = port * 10 + static_cast<uint64_t>(before[i] - '0');
      // Leaves early on a value such as 70000; the test below the loop then rejects the line.
      if (port > 65535) break;
    }
    if (digits == 0 || port > 65535) continue;
    out.push_back({static_cast<pid_t>(pid), static_cast<uint16_t>(port)});
  }
  return out;
}

std::vector<Listener> lsof_listeners() {
  int out_pipe[2];
  if (::pipe2(out_pipe, O_CLOEXEC) < 0) return {};
  int devnull = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // The copy on descriptor 1 does not inherit close-on-exec, so it survives into lsof while both
  // original pipe ends close there.
  posix_spawn_file_actions_adddup2(&actions, out_pipe[1], 1);
  if (devnull >= 0) posix_spawn_file_actions_adddup2(&actions, devnull, 2);
  char arg0[] = "lsof", a1[] = "-i", a2[] = "-P", a3[] = "-n";
  char* argv[] = {arg0, a1, a2, a3, nullptr};
  pid_t pid = 0;
  int rc = ::posix_spawnp(&pid, "lsof", &actions, nullptr, argv, environ);
  posix_spawn_file_actions_destroy(&actions);
  ::close(out_pipe[1]);
  if (devnull >= 0) ::close(devnull);
  if (rc != 0) {
    ::close(out_pipe[0]);
    return {};
  }
  std::string output;
  char buf[8192];
  // Reads to end of file, which arrives only because the parent has closed its own write end. The
  // read comes before waitpid: lsof could fill the pipe and block, and would then never exit.
  for (;;) {
    ssize_t n = ::read(out_pipe[0], buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    output.append(buf, static_cast<size_t>(n));
  }
  ::close(out_pipe[0]);
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  // Output of an lsof that was killed or exited non-zero is dropped whole, even if some lines were
  // readable.
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return {};
  return parse_lsof_listeners(output);
}

std::vector<uint16_t> ports_of(const std::vector<Listener>& listeners, const std::unordered_set<pid_t>& pids) {
  std::vector<uint16_t> ports;
  for (const auto& l : listeners) {
    if (pids.contains(l.pid)) ports.push_back(l.port);
  }
  // unique removes only adjacent duplicates, hence the sort. A server on both IPv4 and IPv6 port
  // 3000 is listed twice by lsof and once here.
  std::sort(ports.begin(), ports.end());
  ports.erase(std::unique(ports.begin(), ports.end()), ports.end());
  return ports;
}

void metadata_pass(SessionState& state, Runtime& runtime) {
  // Shared by all sessions of this pass, read only when some session has a pid.
  std::optional<platform::ProcessTable> table;
  std::optional<std::vector<Listener>> listeners;
  // The ids are a copy, so a session may close while the pass runs; the lookup below then skips
  // it, or replace_existing refuses the record.
  for (const Uuid& id : state.metadata().ids()) {
    auto session = state.manager().get(id);
    if (!session) continue;
    auto pid = (*session)->pid();
    auto cwd = shell_cwd(pid);
    auto git = runtime.blocking([cwd] { return git_status_info(cwd); }).get();
    TabMetadata record;
    if (pid) {
      if (!listeners) {
        listeners = runtime.blocking([] {
          auto l = lsof_listeners();
          return l;
        }).get();
        table.emplace();
        // The lambda holds a reference to the local table; that is sound because get() waits for
        // it to finish before the table is used.
        runtime.blocking([&table] { table->refresh_all(platform::kParentsOnly); }).get();
      }
      record.listening_ports = ports_of(*listeners, platform::descendants_of(table->processes(), static_cast<pid_t>(*pid)));
    }
    if (git) {
      record.git_branch = git->branch;
      record.git_dirty = git->dirty;
      record.git_unpushed_count = git->ahead;
    }
    if (cwd) record.cwd = utf8::decode_lossy(cwd->string());
    // The whole record is replaced: a shell that left its repository loses the old branch, since
    // the fields not set above keep their defaults.
    state.metadata().replace_existing(id, std::move(record));
  }
}

// The callback shares ownership of the state but only refers to the runtime, which must therefore
// outlive the interval.
std::shared_ptr<platform::Interval> start_metadata_poller(Runtime& runtime, std::shared_ptr<SessionState> state) {
  return platform::Interval::start(runtime, std::chrono::seconds(2), platform::MissedTicks::Skip,
                                   [state, &runtime] {
                                     metadata_pass(*state, runtime);
                                     return true;
                                   });
}

// Looks for a process whose parent is the shell; a grandchild does not match by itself.
bool shell_has_child_process(uint32_t pid) {
  platform::ProcessTable table;
  table.refresh_all(platform::kParentsOnly);
  for (const auto& [_, info] : table.processes()) {
    if (info.parent && *info.parent == static_cast<pid_t>(pid)) return true;
  }
  return false;
}

}  // namespace vorn::session
