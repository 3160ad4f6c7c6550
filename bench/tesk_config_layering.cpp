// Start-up load with a user overlay, and one save of settings.json including
// its fsync, on this machine's disk.

#include "tesk_config/codec.hpp"

#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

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

void BM_SaveWithFsync(benchmark::State& state) {
  Folder folder;
  tesk_config::AppConfig c;
  for (auto _ : state) {
    auto r = c.save_user_overlay();
    if (!r) state.SkipWithError(r.error().display().c_str());
  }
}
BENCHMARK(BM_SaveWithFsync)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
