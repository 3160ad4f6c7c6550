#include "failure_streak.hpp"

namespace tesk_net::detail {

std::string failure_identity(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  bool in_digits = false;
  for (const char c : text) {
    const bool digit = c >= '0' && c <= '9';
    if (digit) {
      if (!in_digits) out += '#';
    } else {
      out += c;
    }
    in_digits = digit;
  }
  return out;
}

FailureStreak::Failure FailureStreak::failed(std::string_view identity, Clock::time_point now) {
  if (unwritten_ < UINT64_MAX) ++unwritten_;
  const bool changed = !failing_ || identity != identity_;
  // A clock that went backwards (never for a steady clock, but a caller's
  // fake might) is no reason to stay silent for good.
  const bool due = now < last_line_ || now - last_line_ >= remind_every_;
  if (!changed && !due) return {false, unwritten_};
  failing_ = true;
  if (changed) identity_.assign(identity);
  last_line_ = now;
  const Failure out{true, unwritten_};
  unwritten_ = 0;
  return out;
}

std::optional<std::uint64_t> FailureStreak::succeeded() {
  if (!failing_) return std::nullopt;
  failing_ = false;
  identity_.clear();
  const std::uint64_t unwritten = unwritten_;
  unwritten_ = 0;
  return unwritten;
}

void log_failure(FailureStreak& streak, std::string_view target, std::string_view message,
                 std::vector<LogField> fields, std::string_view identity) {
  const auto verdict = streak.failed(identity, FailureStreak::Clock::now());
  if (!verdict.write) return;
  if (verdict.failed_attempts > 1) fields.push_back({kFailedAttemptsKey, std::to_string(verdict.failed_attempts)});
  log_line(spdlog::level::warn, target, message, std::span<const LogField>(fields));
}

void log_recovery(FailureStreak& streak, std::string_view target, std::string_view message,
                  std::vector<LogField> fields) {
  const auto unwritten = streak.succeeded();
  if (!unwritten) return;
  if (*unwritten > 0) fields.push_back({kFailedAttemptsKey, std::to_string(*unwritten)});
  log_line(spdlog::level::info, target, message, std::span<const LogField>(fields));
}

}  // namespace tesk_net::detail
