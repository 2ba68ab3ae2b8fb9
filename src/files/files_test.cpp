/*
 * Tree listing, text reading, preview and saving are exercised here against real files, links, a
 * pipe and a device, inside temporary folders. Most checks run small tables of cases and compare
 * entire JSON or error texts, so key order and wording are part of what is held fixed. Where a
 * case needs fewer rights or a file-size limit, the test forks: the child does the work and
 * answers through its exit status, so the changed user or limit never reaches the test process.
 * The saving tests then look at the file itself, since an error result alone does not show that
 * the former content survived.
 */
#include <gtest/gtest.h>
#include <signal.h>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "core/base64.hpp"
#include "files/files.hpp"
#include "store/testing.hpp"

namespace vorn::files {
namespace {

namespace stdfs = std::filesystem;
using store::testing::TempHome;
using store::testing::write_text;

// The UTF-8 bytes of U+FFFD, the character lossy decoding puts where bytes do not decode.
const std::string kFffd = "\xEF\xBF\xBD";

// Folds success and failure into one string, so a failed walk shows its message in the comparison
// instead of stopping the test on a missing value.
std::string tree_json(const std::string& path, uint32_t depth) {
  auto r = build_fs_tree(path, depth);
  if (!r) return "error: " + r.error().message();
  return json::dump(to_json(*r));
}

TEST(FsTree, RootFolderAndDepthZero) {
  // Nothing follows the last slash of "/", so the name falls back to the whole path. Depth 0
  // returns before the children are set, which gives null and not an empty array.
  EXPECT_EQ(tree_json("/", 0), R"({"name":"/","path":"/","kind":"dir","children":null})");
}

TEST(FsTree, OrderSkipsAndLinks) {
  TempHome t;
  auto d = t.dir("tree");
  for (auto sub : {"b", "B", "node_modules", ".git", "b/inner"}) stdfs::create_directories(d / sub);
  // "dist" is a plain file here, which shows that the skip list goes by name whatever the kind of
  // entry.
  for (auto file : {"a.txt", "A", "dist", ".env", ".DS_Store", "b/inner.txt"}) write_text(d / file, "x");
  stdfs::create_symlink(d / "a.txt", d / "link-file");
  stdfs::create_directory_symlink(d / "b", d / "link-dir");
  // A pipe is neither a regular file nor a folder, so the walk must drop it just as it drops the
  // two links.
  ASSERT_EQ(::mkfifo((d / "fifo").c_str(), 0600), 0);
  std::string p = d.string();
  // Byte order puts B (0x42) before b (0x62), and "." (0x2E) before A (0x41) before a (0x61). The
  // files start again from the lowest byte after the last folder.
  EXPECT_EQ(tree_json(p, 1),
            R"({"name":"tree","path":")" + p + R"(","kind":"dir","children":[)"
            R"({"name":"B","path":")" + p + R"(/B","kind":"dir","children":null},)"
            R"({"name":"b","path":")" + p + R"(/b","kind":"dir","children":null},)"
            R"({"name":".env","path":")" + p + R"(/.env","kind":"file","children":null},)"
            R"({"name":"A","path":")" + p + R"(/A","kind":"file","children":null},)"
            R"({"name":"a.txt","path":")" + p + R"(/a.txt","kind":"file","children":null}]})");
  // Index 1 is "b", as "B" sorts ahead of it. With depth 2 at the root, "b" is walked with 1 and
  // "inner" with 0, so "inner" is named but has no children value.
  auto deeper = build_fs_tree(p, 2);
  ASSERT_TRUE(deeper);
  const FsNode& b = (*deeper->children)[1];
  ASSERT_TRUE(b.children);
  ASSERT_EQ(b.children->size(), 2u);
  EXPECT_EQ((*b.children)[0].name, "inner");
  EXPECT_FALSE((*b.children)[0].children) << "no depth left below";
  // A root given through a link is listed at its target.
  auto via_link = build_fs_tree((d / "link-dir").string(), 1);
  // The root passes through realpath before the walk, so a link is accepted there although links
  // met during the walk are left out.
  ASSERT_TRUE(via_link);
  EXPECT_EQ(via_link->path, p + "/b");
  EXPECT_EQ(via_link->name, "b");
}

// Runs `check` with the permissions of an ordinary user: in a child process that drops to
// "nobody" when the tests run as root, since permission bits do not stop root.
template <class F>
bool as_ordinary_user(F check) {
  pid_t pid = fork();
  if (pid == 0) {
    // The group goes first, because a process that has given up root may no longer change its
    // group. Status 2 marks a failed drop, which the parent counts as a failure like any other
    // nonzero status.
    if (::geteuid() == 0 && (::setgid(65534) != 0 || ::setuid(65534) != 0)) _exit(2);
    // _exit skips the exit handlers and does not flush output buffers copied from the parent,
    // which would otherwise print twice.
    _exit(check() ? 0 : 1);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  // A child killed by a signal has no exit status, so it must count as a failure as well.
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

TEST(FsTree, UnreadableFoldersListEmpty) {
  TempHome t;
  auto d = t.dir("locked");
  stdfs::create_directories(d / "sub/x");
  stdfs::create_directories(d / "closed/y");
  // The ordinary user has to be able to search each of these folders, or realpath would fail on
  // the way and the walk would never reach the locked ones.
  for (auto p : {t.root(), t.root() / "work", d}) ::chmod(p.c_str(), 0755);
  ::chmod((d / "sub").c_str(), 0);
  ::chmod((d / "closed").c_str(), 0111);  // searchable, not listable
  EXPECT_TRUE(as_ordinary_user([&] {
    auto tree = build_fs_tree(d.string(), 2);
    // Both folders still appear, since their names and types come from reading the parent. Depth 2
    // matters: each is then walked with 1, which sets an empty children list before opendir fails.
    if (!tree || tree->children->size() != 2) return false;
    for (const auto& child : *tree->children)
      if (!child.children || !child.children->empty()) return false;
    return true;
  })) << "a subfolder that cannot be listed has an empty children array";
  // Resolving and statting "closed" needs no read permission on it, so the path check passes and
  // the failure comes at opendir, which the walk turns into an empty list.
  EXPECT_TRUE(as_ordinary_user([&] {
    auto tree = build_fs_tree((d / "closed").string(), 1);
    return tree && tree->children && tree->children->empty();
  })) << "so does a root that cannot be listed";
  ::chmod((d / "sub").c_str(), 0755);
  ::chmod((d / "closed").c_str(), 0755);
}

TEST(PathChecks, ErrorTexts) {
  TempHome t;
  auto d = t.dir("c");
  write_text(d / "f.txt", "x");
  struct Case {
    std::string got;
    std::string expected;
  };
  // Generic because the tree, text and preview calls return results with different value types.
  auto err = [](auto r) { return r ? std::string("ok") : r.error().message(); };
  // The system's texts end in the errno number, 2 being ENOENT, which realpath also gives for an
  // empty path. "/." vanishes in canonicalizing, so that message shows the folder itself. The NUL
  // case passes its length, 13 + 1 + 1 = 15, because a plain literal would end at the zero.
  for (const Case& c : {
           Case{err(build_fs_tree((d / "missing").string(), 1)),
                "路径无法 canonicalize：" + (d / "missing").string() + "：No such file or directory (os error 2)"},
           Case{err(build_fs_tree("", 1)), "路径无法 canonicalize：：No such file or directory (os error 2)"},
           Case{err(build_fs_tree((d / "f.txt").string(), 1)), "不是目录：" + (d / "f.txt").string()},
           Case{err(read_text(d.string(), 10)), "不是文件：" + d.string()},
           Case{err(read_file_preview(d.string() + "/.")), "不是文件：" + d.string()},
           Case{err(read_text(std::string("/etc/hostname\0x", 15), 10)),
                "路径无法 canonicalize：/etc/hostname" + std::string(1, '\0') + "x：路径含有 NUL 字节"},
       }) {
    EXPECT_EQ(c.got, c.expected);
  }
}

TEST(ReadText, LimitsZerosAndLossyDecoding) {
  TempHome t;
  auto d = t.dir("r");
  struct Case {
    std::string content;
    uint32_t max;
    std::string expected;  // "!" + message for a failure
  };
  // The cut is made in bytes before decoding: two of the three bytes of "\xe4\xb8\xad" leave one
  // replacement character. The zero bytes lie past the kept part, and in the last case past three
  // full 65536-byte reads (196608 bytes), so they are found only if reading goes on after enough
  // has been kept.
  for (const Case& c : {Case{"", 100, ""}, Case{"hello", 0, ""}, Case{"hello", 3, "hel"},
                        Case{"a\xe9z", 10, "a" + kFffd + "z"}, Case{"\xe4\xb8\xad", 2, kFffd},
                        Case{"abc" + std::string(1, '\0'), 2, "!看起来是二进制文件"},
                        Case{std::string(200000, 'a') + std::string(1, '\0'), 5, "!看起来是二进制文件"}}) {
    write_text(d / "f", c.content);
    auto r = read_text((d / "f").string(), c.max);
    std::string got = r ? *r : "!" + r.error().message();
    EXPECT_EQ(got, c.expected) << c.content.size();
  }
}

TEST(Preview, Classification) {
  TempHome t;
  auto d = t.dir("p");
  struct Case {
    std::string name;
    std::string content;
    std::string json;
  };
  // The extension starts after the last dot, and a leading dot does not count, so ".bashrc" and
  // "Dockerfile" are text while "..hidden.py" is Python. Images are chosen by name without looking
  // at the bytes. For other files the content check comes before the language, so "zero.rs" is
  // binary, and so is the lone 0xE9 that read_text would replace.
  for (const Case& c : {
           Case{"README.MD", "# hi", R"({"kind":"markdown","content":"# hi","truncated":false})"},
           Case{"notes.Markdown", "x", R"({"kind":"markdown","content":"x","truncated":false})"},
           Case{"main.RS", "fn", R"({"kind":"code","content":"fn","language":"rust","truncated":false})"},
           Case{"empty.ts", "", R"({"kind":"code","content":"","language":"typescript","truncated":false})"},
           Case{"app.dockerfile", "FROM", R"({"kind":"code","content":"FROM","language":"dockerfile","truncated":false})"},
           Case{"Dockerfile", "FROM", R"({"kind":"text","content":"FROM","truncated":false})"},
           Case{".bashrc", "x", R"({"kind":"text","content":"x","truncated":false})"},
           Case{"archive.", "x", R"({"kind":"text","content":"x","truncated":false})"},
           Case{"..hidden.py", "x", R"({"kind":"code","content":"x","language":"python","truncated":false})"},
           Case{"zero.rs", std::string("a\0b", 3), R"({"kind":"binary","reason":"包含非 UTF-8 / NUL 字节"})"},
           Case{"latin.txt", "caf\xe9", R"({"kind":"binary","reason":"包含非 UTF-8 / NUL 字节"})"},
           Case{"photo.JPG", "not really", R"({"kind":"image","mime":"image/jpeg","base64":")" +
                                               base64::encode("not really") + "\"}"},
           Case{"icon.svg", "<svg/>", R"({"kind":"image","mime":"image/svg+xml","base64":")" +
                                          base64::encode("<svg/>") + "\"}"},
       }) {
    write_text(d / c.name, c.content);
    auto r = read_file_preview((d / c.name).string());
    ASSERT_TRUE(r) << c.name << ": " << r.error().message();
    EXPECT_EQ(json::dump(*r), c.json) << c.name;
  }
  // A link is judged by its target's name; a link to a folder is not a file.
  write_text(d / "y.txt", "t");
  stdfs::create_symlink(d / "y.txt", d / "x.md");
  EXPECT_EQ(json::dump(*read_file_preview((d / "x.md").string())), R"({"kind":"text","content":"t","truncated":false})");
  stdfs::create_directory_symlink(t.dir("target"), d / "dir.md");
  EXPECT_EQ(read_file_preview((d / "dir.md").string()).error().message(), "不是文件：" + t.dir("target").string());
}

TEST(Preview, SizeLimits) {
  TempHome t;
  auto d = t.dir("s");
  struct Case {
    std::string name;
    size_t size;
    std::string kind;
  };
  // Each limit is tried at its exact value, which still passes, and one byte above, which does
  // not. The extension picks the limit: 5242880 bytes for the PNG files and 1048576 for the text
  // files.
  for (const Case& c : {Case{"a.png", kImageLimit, "image"}, Case{"b.png", kImageLimit + 1, "too_large"},
                        Case{"c.txt", kTextLimit, "text"}, Case{"d.txt", kTextLimit + 1, "too_large"}}) {
    write_text(d / c.name, std::string(c.size, 'a'));
    auto r = read_file_preview((d / c.name).string());
    ASSERT_TRUE(r);
    EXPECT_EQ((*r)["kind"], c.kind) << c.name;
    if (c.kind == "too_large") {
      EXPECT_EQ((*r)["size"], c.size);
      EXPECT_EQ((*r)["max_size"], c.name.ends_with(".png") ? kImageLimit : kTextLimit);
    }
    if (c.kind == "text") {
      EXPECT_EQ((*r)["truncated"], false);
    }
  }
  EXPECT_EQ(language_for_extension("HPP"), "cpp");
  // Markdown is a preview kind of its own, so it has no entry in the language table.
  EXPECT_EQ(language_for_extension("md"), std::nullopt);
}

TEST(WritePaths, NormaliseAndSystemFolders) {
  struct Norm {
    const char* in;
    const char* out;
  };
  // A ".." with nothing before it is dropped, so "/../../a" becomes "/a". "/tmp/../etc/x" shows
  // why a path is normalised before the system-folder check, which compares prefixes and would
  // miss it as written.
  for (Norm n : {Norm{"/tmp/../etc/x", "/etc/x"}, Norm{"/../../a", "/a"}, Norm{"//a/./b//", "/a/b"}, Norm{"/", "/"},
                 Norm{"/a/b/..", "/a"}}) {
    EXPECT_EQ(normalise(n.in), n.out) << n.in;
  }
  for (auto p : {"/etc/hosts", "/usr/local/x", "/System/x", "/Library/System/x"}) EXPECT_TRUE(under_system_folder(p)) << p;
  // The prefixes end in a slash and are matched from the start: "/usr" itself is too short for
  // "/usr/", "/etcetera/x" differs at the fifth character, and "/home/u/usr/x" has the name
  // further down.
  for (auto p : {"/Library/Preferences/x", "/usr", "/etcetera/x", "/home/u/usr/x"})
    EXPECT_FALSE(under_system_folder(p)) << p;
}

TEST(WritePaths, LinksResolveEvenWhenDangling) {
  TempHome t;
  auto d = t.dir("l");
  stdfs::create_symlink("/etc/vorn-test-not-there", d / "dangling");
  stdfs::create_directory_symlink("/usr", d / "sys");
  // A relative target is resolved from the folder holding the link, so "../l/loop2" goes up one
  // level and back into the same folder.
  stdfs::create_symlink("../l/loop2", d / "loop1");
  stdfs::create_symlink("loop1", d / "loop2");
  EXPECT_EQ(*resolve_links((d / "dangling").string()), "/etc/vorn-test-not-there");
  // "sys" is replaced by "/usr"; once "new" is found missing, "file" is joined on without being
  // looked up.
  EXPECT_EQ(*resolve_links((d / "sys/new/file").string()), "/usr/new/file");
  EXPECT_EQ(*resolve_links((d / "missing/x").string()), (d / "missing/x").string());
  auto loop = resolve_links((d / "loop1").string());
  ASSERT_FALSE(loop);
  // The 40 printed here is Linux's number for ELOOP. That it equals the hop limit in the resolver
  // is a coincidence.
  EXPECT_EQ(loop.error().message(), "Too many levels of symbolic links (os error 40)");
}

// Runs write_in_place in a child process whose file-size limit is `limit` bytes, which makes the
// write fail part-way for real; true when it failed with the system's "File too large" text.
bool write_fails_past_size_limit(const stdfs::path& file, const std::string& content, rlim_t limit) {
  // A lowered hard limit cannot be raised again by an ordinary process, so it is set in a child
  // that ends right after the write.
  pid_t pid = fork();
  if (pid == 0) {
    ::signal(SIGXFSZ, SIG_IGN);
    // With SIGXFSZ ignored, writing past the limit returns EFBIG (27) instead of killing the
    // child, so the error path of the save really runs.
    rlimit fsize{limit, limit};
    ::setrlimit(RLIMIT_FSIZE, &fsize);
    auto r = write_in_place(file.string(), content);
    _exit(!r && r.error().message() == "File too large (os error 27)" ? 0 : 1);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

TEST(WriteInPlace, KeepsIdentityAndModeAndCreatesNewFiles) {
  TempHome t;
  auto d = t.dir("w");
  auto file = d / "f.txt";
  write_text(file, "old old old");
  ::chmod(file.c_str(), 0640);
  struct stat before {};
  ::stat(file.c_str(), &before);
  ASSERT_TRUE(write_in_place(file.string(), "new"));
  struct stat after {};
  ::stat(file.c_str(), &after);
  EXPECT_EQ(store::testing::read_text(file), "new");
  // The same inode shows that the bytes were written into the existing file and not into a new one
  // renamed over it, which would cut off hard links.
  EXPECT_EQ(after.st_ino, before.st_ino);
  // The mask removes the file-type bits that st_mode also carries.
  EXPECT_EQ(after.st_mode & 07777, 0640u);
  ASSERT_TRUE(write_in_place(file.string(), ""));
  EXPECT_EQ(stdfs::file_size(file), 0u);

  // The umask belongs to the whole process, so it is fixed for this one call and then put back. A
  // new file asks for 0666, and 0666 less 022 is 0644.
  mode_t mask = ::umask(022);
  ASSERT_TRUE(write_in_place((d / "fresh").string(), "x"));
  ::umask(mask);
  struct stat fresh {};
  ::stat((d / "fresh").c_str(), &fresh);
  EXPECT_EQ(fresh.st_mode & 07777, 0644u);

  // Creating a file does not create its parent folders, so the second open fails with ENOENT too
  // and nothing is left on disk.
  auto missing = write_in_place((d / "no/dir/f").string(), "x");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().message(), "No such file or directory (os error 2)");
  EXPECT_FALSE(stdfs::exists(d / "no"));
  EXPECT_FALSE(write_in_place(d.string(), "x")) << "a folder cannot be written";
}

// A save that fails half-way once cut the file to nothing; the former content must survive.
// The failure is made real with a file-size limit in a child process.
TEST(WriteInPlace, FailedWriteKeepsFormerContent) {
  TempHome t;
  auto file = t.dir("f") / "doc.txt";
  const std::string former(3000, 'o');
  write_text(file, former);
  // Of the 20000 new bytes 8192 fit, so the 3000 old ones are already overwritten when the write
  // fails. The limit must stay above the former size, because the copy kept aside and the copy
  // back are bound by it as well.
  EXPECT_TRUE(write_fails_past_size_limit(file, std::string(20000, 'n'), 8192)) << "the write must fail with the system's text";
  EXPECT_EQ(store::testing::read_text(file), former);
}

// The former content used to be read into memory (a 3 GiB file cost 3.3 GB; 40 GiB failed). It
// is kept in a nameless file now, and still comes back whole after a failed write.
TEST(WriteInPlace, FormerContentIsKeptAsideOutsideMemory) {
  TempHome t;
  auto file = t.dir("big") / "big.log";
  constexpr off_t kFormer = 64 << 20;
  {
    int fd = ::open(file.c_str(), O_WRONLY | O_CREAT, 0644);
    ASSERT_GE(fd, 0);
    std::string block(1 << 20, 'o');
    // Sixty-four blocks of 1 MiB build the 64 MiB file without the test itself raising peak memory
    // by that much.
    for (off_t at = 0; at < kFormer; at += static_cast<off_t>(block.size()))
      ASSERT_EQ(::pwrite(fd, block.data(), block.size(), at), static_cast<ssize_t>(block.size()));
    ::close(fd);
  }
  rusage before {};
  ::getrusage(RUSAGE_SELF, &before);
  ASSERT_TRUE(write_in_place(file.string(), "x"));
  rusage after {};
  ::getrusage(RUSAGE_SELF, &after);
  // Linux counts ru_maxrss in KiB, so 32 << 10 is 32 MiB, half the size of the former content.
  // Holding that content in memory would go well past it.
  EXPECT_LT(after.ru_maxrss - before.ru_maxrss, 32 << 10) << "KiB of peak memory added by the save";
  EXPECT_EQ(store::testing::read_text(file), "x");

  write_text(file, std::string(3 << 20, 'o'));
  // Former content of 3 MiB fits under the 4 MiB limit and the new 5 MiB do not, so the old bytes
  // are overwritten in full before they are restored.
  EXPECT_TRUE(write_fails_past_size_limit(file, std::string(5 << 20, 'n'), 4 << 20));
  EXPECT_EQ(store::testing::read_text(file), std::string(3 << 20, 'o'));
}

// A new file that could not be written whole used to stay behind half-written; writing a device
// used to report a failure (it cannot be cut to length) after the bytes had gone out.
TEST(WriteInPlace, NewFilesWholeOrNotAtAllAndDevicesTakeTheBytes) {
  TempHome t;
  auto file = t.dir("n") / "new.txt";
  // There is no former content to put back here, so the failed save has to remove the file it
  // created.
  EXPECT_TRUE(write_fails_past_size_limit(file, std::string(20000, 'n'), 8192));
  EXPECT_FALSE(stdfs::exists(file));

  // A device is not a regular file, so the save streams the bytes and returns without setting a
  // length.
  EXPECT_TRUE(write_in_place("/dev/null", "bytes to nowhere"));
}

}  // namespace
}  // namespace vorn::files
