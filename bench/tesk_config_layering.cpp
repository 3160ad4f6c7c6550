// Start-up load with a user overlay, an overlay of many small objects under a
// key the model does not know, one save of settings.json including its
// fsync, on this machine's disk, and window saves into a file of many keys.

#include "tesk_config/codec.hpp"

#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

namespace {

namespace fs = std::filesystem;

// A private XDG folder for the process with a realistic overlay in it.
struct Folder {
  fs::path root;
  Folder() {
    std::string tmpl = (fs::temp_directory_path() / "quorvel-bench-XXXXXX").string();
    root = ::mkdtemp(tmpl.data());
    ::setenv("XDG_CONFIG_HOME", root.c_str(), 1);
    fs::create_directories(root / "quorvel");
    tesk_config::AppConfig c;
    c.window.x = 100.0F;
    c.ui.language = "ja";
    c.sources.tesk.refresh_token = "qvrt_benchmark01";
    c.filters.set_record_mag("cenc", 4.0);
    std::ofstream(root / "quorvel" / "settings.json") << tesk_config::serialize_pretty(c);
  }
  ~Folder() {
    std::error_code ec;
    fs::remove_all(root, ec);
  }
};

void BM_LoadMergedWithOverlay(benchmark::State& state) {
  Folder folder;
  const fs::path base = fs::path(TESK_SOURCE_DIR) / "resources" / "config" / "default.toml";
  // The loader reports each step on the error stream; keep it out of the output.
  const int saved_err = ::dup(2);
  const int null_fd = ::open("/dev/null", O_WRONLY);
  ::dup2(null_fd, 2);
  for (auto _ : state) {
    auto c = tesk_config::AppConfig::load_merged(base);
    benchmark::DoNotOptimize(c);
  }
  ::dup2(saved_err, 2);
  ::close(null_fd);
  ::close(saved_err);
}
BENCHMARK(BM_LoadMergedWithOverlay)->Unit(benchmark::kMillisecond);

// One load of an overlay holding `n` objects of one key each in an array
// under an unknown key: 400,000 of them make a file of 13 MB, 1,700,000 one of
// 58 MB. The time should grow in proportion to the count.
void BM_LoadManySmallObjects(benchmark::State& state) {
  Folder folder;
  const auto n = static_cast<std::size_t>(state.range(0));
  std::string text = R"({"ui": {"theme": "light"}, "unknown": [)";
  text.reserve(text.size() + 34 * n);
  for (std::size_t i = 0; i < n; ++i) text += i == 0 ? R"({"a": 1})" : R"(, {"a": 1})";
  text += "]}";
  const fs::path file = folder.root / "many.json";
  std::ofstream(file) << text;
  for (auto _ : state) {
    tesk_config::AppConfig c;
    auto r = c.apply_user_overlay_file(file);
    if (!r) state.SkipWithError(r.error().display().c_str());
    benchmark::DoNotOptimize(c);
  }
  state.counters["file_MB"] = static_cast<double>(text.size()) / 1e6;
}
BENCHMARK(BM_LoadManySmallObjects)->Arg(100000)->Arg(400000)->Arg(1700000)->Unit(benchmark::kMillisecond)->Iterations(1);

void BM_SaveWithFsync(benchmark::State& state) {
  Folder folder;
  tesk_config::AppConfig c;
  for (auto _ : state) {
    auto r = c.save_user_overlay();
    if (!r) state.SkipWithError(r.error().display().c_str());
  }
}
BENCHMARK(BM_SaveWithFsync)->Unit(benchmark::kMillisecond);

// One window save into a settings.json that holds `n` keys in one object
// under an unknown key (100,000 keys make a file of 1.3 MB): the file is read,
// the window section replaced and the file written back in its own order,
// with its fsync. The time should grow in proportion to the count.
void BM_WindowSaveOfManyKeys(benchmark::State& state) {
  Folder folder;
  const auto n = static_cast<std::size_t>(state.range(0));
  std::string text = tesk_config::serialize_pretty(tesk_config::AppConfig{});
  text.pop_back();  // the closing brace
  text += ",\n  \"unknown\": {";
  for (std::size_t i = 0; i < n; ++i) text += (i == 0 ? "\"k" : ", \"k") + std::to_string(i) + "\": 1";
  text += "}\n}";
  const fs::path file = folder.root / "quorvel" / "settings.json";
  tesk_config::AppConfig c;
  for (auto _ : state) {
    state.PauseTiming();
    std::ofstream(file, std::ios::trunc) << text;
    c.window.x = c.window.x.value_or(0.0F) + 1.0F;
    state.ResumeTiming();
    auto r = c.save_window_section();
    if (!r) state.SkipWithError(r.error().display().c_str());
  }
  state.counters["file_MB"] = static_cast<double>(text.size()) / 1e6;
}
BENCHMARK(BM_WindowSaveOfManyKeys)->Arg(10000)->Arg(100000)->Arg(1000000)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
