/*
 * Decides which failures and recoveries of a link reach the log, and writes those lines. Failed
 * attempts are counted until a line is written, which takes the counts with it and sets them back
 * to zero. A success only starts a spell up; a failure before the spell has settled cancels it and
 * the streak goes on.
 */
#include "failure_streak.hpp"

namespace tesk_net::detail {

std::string failure_identity(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  bool in_digits = false;
  for (const char c : text) {
    const bool digit = c >= '0' && c <= '9';
    if (digit) {
      // Only the first digit of a run adds the mark: "timeout after 1503 ms" and "timeout after 98
      // ms" both give "timeout after # ms".
      if (!in_digits) out += '#';
    } else {
      out += c;
    }
    in_digits = digit;
  }
  return out;
}

namespace {

void add_saturating(std::uint64_t& n) {
  // Stays at the maximum, since wrapping to zero would report a long streak as a short one.
  if (n < UINT64_MAX) ++n;
}

}  // namespace

FailureStreak::Failure FailureStreak::failed(std::string_view identity, Clock::time_point now) {
  add_saturating(unwritten_);
  if (up_since_) {
    add_saturating(brief_);
    up_since_.reset();
  }
  const bool starts = !failing_;
  const bool changed = !starts && identity != identity_;
  // A clock that went backwards (never for a steady clock, but a caller's
  // fake might) is no reason to stay silent for good.
  const bool due = now < window_start_ || now - window_start_ >= remind_every_;
  if (starts || due) {
    window_start_ = now;
    window_lines_ = 0;
  } else if (!changed || window_lines_ >= kLinesPerReminder) {
    // The stored identity stays that of the last line written, so later errors are compared with
    // what the log shows. With a limit of four, a first line and three changes fill the window,
    // and a fourth change is only counted.
    return {false, unwritten_, brief_};
  }
  failing_ = true;
  identity_.assign(identity);
  ++window_lines_;
  const Failure out{true, unwritten_, brief_};
  unwritten_ = 0;
  brief_ = 0;
  return out;
}

std::optional<FailureStreak::Recovery> FailureStreak::up(Clock::time_point now) {
  if (!failing_) return std::nullopt;
  // A time before the start of the spell restarts it, so the wait to settle is measured anew from
  // there.
  if (!up_since_ || now < *up_since_) up_since_ = now;
  if (now - *up_since_ < settle_after_) return std::nullopt;
  failing_ = false;
  identity_.clear();
  up_since_.reset();
  const Recovery out{unwritten_, brief_};
  unwritten_ = 0;
  brief_ = 0;
  return out;
}

namespace {

void add_counts(std::vector<LogField>& fields, std::uint64_t failed, std::uint64_t brief) {
  fields.push_back({kFailedAttemptsKey, std::to_string(failed)});
  if (brief > 0) fields.push_back({kConnectedBrieflyKey, std::to_string(brief)});
}

}  // namespace

void log_failure(FailureStreak& streak, std::string_view target, std::string_view message,
                 std::vector<LogField> fields, std::string_view identity) {
  const auto verdict = streak.failed(identity, FailureStreak::Clock::now());
  if (!verdict.write) return;
  // A line that stands for itself alone needs no count.
  if (verdict.failed_attempts > 1) add_counts(fields, verdict.failed_attempts, verdict.connected_briefly);
  log_line(spdlog::level::warn, target, message, std::span<const LogField>(fields));
}

bool log_recovery(FailureStreak& streak, std::string_view target, std::string_view message,
                  std::vector<LogField> fields) {
  const auto recovered = streak.up(FailureStreak::Clock::now());
  if (!recovered) return false;
  // Zero means the last failure was itself written and nothing has failed since, so the recovery
  // line carries no counts.
  if (recovered->failed_attempts > 0) add_counts(fields, recovered->failed_attempts, recovered->connected_briefly);
  log_line(spdlog::level::info, target, message, std::span<const LogField>(fields));
  return true;
}

}  // namespace tesk_net::detail
