// The back end's own time for a large answer to the page: build the file tree of a folder, turn it
// into its JSON record and write the reply text, as the window does before handing it over. The
// real window's figure for the same folder comes from web/e2e/bench_answers.mjs, which runs this.
// It also prints the back end's own time for 10,000 settings_get answers (copy, record, text), the
// figure the page's 10,000 calls in flight compare with.
//   bench_page_answer [folder max_depth]   (without a folder: a made-up one of about 4 MB)
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "core/json.hpp"
#include "files/files.hpp"
#include "settings/settings.hpp"
#include "settings/settings_json.hpp"

namespace {

// 32 folders of 1000 empty files: a tree answer of about 4 MB.
std::filesystem::path make_folder() {
  char tmpl[] = "/tmp/vorn-bench-answer-XXXXXX";
  std::filesystem::path root = mkdtemp(tmpl);
  for (int d = 0; d < 32; ++d) {
    auto dir = root / ("folder-" + std::to_string(d));
    std::filesystem::create_directory(dir);
    for (int f = 0; f < 1000; ++f) std::ofstream(dir / ("source-file-" + std::to_string(f) + ".txt"));
  }
  return root;
}

}  // namespace

int main(int argc, char** argv) {
  using namespace vorn;
  const bool own = argc < 3;
  const std::filesystem::path root = own ? make_folder() : std::filesystem::path(argv[1]);
  const uint32_t depth = own ? 5 : static_cast<uint32_t>(std::strtoul(argv[2], nullptr, 10));
  std::vector<double> runs;
  size_t bytes = 0;
  for (int i = 0; i < 5; ++i) {
    auto start = std::chrono::steady_clock::now();
    auto tree = files::build_fs_tree(root.string(), depth);
    if (!tree) {
      std::fprintf(stderr, "%s\n", tree.error().message().c_str());
      return 1;
    }
    json::Record envelope = json::Record::object();
    envelope["ok"] = files::to_json(*tree);
    std::string text = json::dump(envelope);
    runs.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
    bytes = text.size();
  }
  std::sort(runs.begin(), runs.end());
  std::printf("back end: fs_tree answer of %.2f MB built and written in %.1f ms (median of %zu)\n", bytes / 1e6,
              runs[runs.size() / 2], runs.size());
  if (own) std::filesystem::remove_all(root);

  const settings::AppSettings live = settings::default_settings();
  std::vector<double> many;
  size_t answer_bytes = 0;
  for (int i = 0; i < 3; ++i) {
    auto start = std::chrono::steady_clock::now();
    for (int n = 0; n < 10000; ++n) {
      settings::AppSettings copy = live;
      json::Record envelope = json::Record::object();
      envelope["ok"] = settings::settings_to_json(copy);
      answer_bytes += json::dump(envelope).size();
    }
    many.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
  }
  std::sort(many.begin(), many.end());
  std::printf("back end: 10000 settings_get answers of %zu bytes built and written in %.1f ms (median of %zu)\n",
              answer_bytes / 30000, many[many.size() / 2], many.size());
  return 0;
}
