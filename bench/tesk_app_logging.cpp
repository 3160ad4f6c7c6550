// Logging throughput through the whole path: the caller formats the line,
// the bounded queue hands it to the file worker, which masks it with
// redact_secrets and appends it to the log file. A burst is timed until it
// is on disk, so the figure is lines per second that reach the file.
#include <benchmark/benchmark.h>

#include <spdlog/spdlog.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "tesk_app/log_setup.hpp"
#include "tesk_util/credentials.hpp"

namespace {

namespace fs = std::filesystem;

struct Logging {
  fs::path dir;
  quorvel::logging::LogGuard guard;
  Logging() {
    std::string pattern = (fs::temp_directory_path() / "quorvel-bench-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) std::abort();
    dir = pattern;
    tesk_config::LogConfig log;
    log.dir = (dir / "log.txt").string();
    log.keep_days = 0;
    guard = quorvel::logging::init_logging(dir, log);
  }
  ~Logging() {
    guard = {};
    std::error_code ec;
    fs::remove_all(dir, ec);
  }
};

// A burst well below the queue's 128,000 lines, so nothing is dropped.
constexpr int kBurst = 10'000;

void BM_LinesToFile(benchmark::State& state) {
  static Logging logging;
  const bool with_secret = state.range(0) != 0;
  const std::string token = std::string(tesk_util::credentials::kAccessTokenPrefix) + "abcdefghijklmnop";
  auto ws = spdlog::default_logger()->clone("tesk_net::sources::ws");
  for (auto _ : state) {
    for (int i = 0; i < kBurst; ++i) {
      if (with_secret) {
        ws->info("connect wss://feed.example.org/all_eew?room=1&token={} source=wolfx attempt={}", token, i);
      } else {
        ws->info("eew upsert source=wolfx-jma-eew id=20261212 serial={} place=\"石川県能登地方\" final=false", i);
      }
    }
    if (!quorvel::logging::flush_file_output(std::chrono::seconds(30))) state.SkipWithError("file output stalled");
  }
  state.SetItemsProcessed(state.iterations() * kBurst);
}
BENCHMARK(BM_LinesToFile)->Arg(0)->Arg(1)->ArgNames({"secret"})->Unit(benchmark::kMillisecond)->UseRealTime();

// The cost on the thread that logs: format and queue one line.
void BM_LogCall(benchmark::State& state) {
  static Logging logging;
  auto ws = spdlog::default_logger()->clone("tesk_net::sources::ws");
  int i = 0;
  for (auto _ : state) {
    ws->info("eew upsert source=wolfx-jma-eew id=20261212 serial={} final=false", ++i);
    if (i % 50'000 == 0) {
      state.PauseTiming();
      quorvel::logging::flush_file_output(std::chrono::seconds(30));
      state.ResumeTiming();
    }
  }
}
BENCHMARK(BM_LogCall);

}  // namespace

BENCHMARK_MAIN();
