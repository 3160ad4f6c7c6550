// Cost of masking credentials: every log line passes through redact_secrets,
// and the existing log file is redacted once at start-up.
#include <benchmark/benchmark.h>

#include <string>

#include "tesk_util/credentials.hpp"
#include "tesk_util/log_sanitize.hpp"

namespace {

// A typical line with one URL parameter and one bearer header (~200 bytes).
std::string typical_line() {
  std::string line =
      "2026-12-12T08:00:00.123Z INFO tesk_net::ws: connect wss://feed.example.org/all_eew?room=1&token=";
  line += std::string(tesk_util::credentials::kAccessTokenPrefix) + "abcdefghijklmnop";
  line += " Authorization: Bearer eyJhbGciOi.JIUzI1NiJ9 status=101 elapsed_ms=84";
  while (line.size() < 200) line += ' ';
  return line;
}

std::string clean_line() {
  std::string line =
      "2026-12-12T08:00:00.123Z INFO tesk_core::state: eew upsert source=wolfx-jma-eew id=20261212 "
      "serial=3 M6.1 depth 10km place 石川県能登地方 level 5 intensity 5弱 final=false";
  while (line.size() < 200) line += ' ';
  return line;
}

void BM_RedactLine(benchmark::State& state) {
  const std::string line = typical_line();
  for (auto _ : state) benchmark::DoNotOptimize(tesk_util::log_sanitize::redact_secrets(line));
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * line.size()));
}
BENCHMARK(BM_RedactLine);

void BM_RedactCleanLine(benchmark::State& state) {
  const std::string line = clean_line();
  for (auto _ : state) benchmark::DoNotOptimize(tesk_util::log_sanitize::redact_secrets(line));
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * line.size()));
}
BENCHMARK(BM_RedactCleanLine);

// A connection line whose address carries a user and password.
void BM_RedactAddressLine(benchmark::State& state) {
  const std::string line =
      "2026-12-12 08:00:00.123  INFO tesk_net::sources::ws: connecting source=wolfx "
      "url=wss://quakeuser:hunter2pw@ws-api.example.org:443/all_eew";
  for (auto _ : state) benchmark::DoNotOptimize(tesk_util::log_sanitize::redact_secrets(line));
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * line.size()));
}
BENCHMARK(BM_RedactAddressLine);

// A password typed unencoded, with a blank, "/", "#" and "@" in it.
void BM_RedactUnencodedPasswordLine(benchmark::State& state) {
  const std::string line =
      "2026-12-12 08:00:00.123  INFO tesk_net::sources::ws: connecting source=fssn "
      "url=\"ws://fsuser:fs P/W#0@4@fs-api.example.org:443/fssn\" attempt=3";
  for (auto _ : state) benchmark::DoNotOptimize(tesk_util::log_sanitize::redact_secrets(line));
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * line.size()));
}
BENCHMARK(BM_RedactUnencodedPasswordLine);

// A hostile line of 64 KiB holding thousands of addresses and "@"s: the
// time stays linear in its length.
void BM_RedactLineOfManyAddresses(benchmark::State& state) {
  std::string line;
  while (line.size() < 64 * 1024) line += "ws://a@b ";
  for (auto _ : state) benchmark::DoNotOptimize(tesk_util::log_sanitize::redact_secrets(line));
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * line.size()));
}
BENCHMARK(BM_RedactLineOfManyAddresses);

// A 50 MB log: mostly clean lines, every tenth one carrying secrets.
void BM_RedactLogText50MB(benchmark::State& state) {
  const std::string secret = typical_line() + '\n';
  const std::string clean = clean_line() + '\n';
  std::string text;
  text.reserve(50u << 20);
  for (std::size_t i = 0; text.size() < (50u << 20); ++i) text += (i % 10 == 0) ? secret : clean;
  for (auto _ : state) benchmark::DoNotOptimize(tesk_util::log_sanitize::redact_secrets(text));
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_RedactLogText50MB)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
