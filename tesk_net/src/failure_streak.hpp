#pragma once
// How often a link that keeps failing writes its failure to the log. A feed
// whose host cannot be reached fails every attempt the same way, for hours
// (a poll every 1.5 s, a reconnect every minute), and a line per attempt
// buries everything else in the log and makes it grow without bound.
//
// A link writes its failure when it starts failing and when the error
// changes; while the error stays the same it writes one reminder at most
// every `remind_every`, carrying the number of attempts that failed since the
// last line; the first success after failures is written at once. Health
// events are not affected: the link state still changes at every attempt.
//
// One per polling task or connection loop, used by that task alone.

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "log.hpp"

namespace tesk_net::detail {

// What tells one failure from another: the text with every run of digits
// written as "#". The digits of an error are what varies between attempts
// that fail the same way (elapsed milliseconds, ports, the addresses of a
// name that resolves round robin); the words name the failure.
std::string failure_identity(std::string_view text);

class FailureStreak {
 public:
  using Clock = std::chrono::steady_clock;
  // Long enough that a dead link costs a few lines an hour, short enough that
  // the log still shows a dead link is still dead.
  static constexpr std::chrono::minutes kRemindEvery{10};

  // `remind_every` is real time (a test run time shrinks the ten minutes).
  explicit FailureStreak(Clock::duration remind_every) : remind_every_(remind_every) {}

  // One failed attempt.
  struct Failure {
    bool write = false;  // write the failure's line now
    // Attempts that failed since the last line written, this one included;
    // 1 when the line is the first of the streak or its error changed
    // right after a line.
    std::uint64_t failed_attempts = 0;
  };
  // A failed attempt whose error has `identity` (see failure_identity).
  Failure failed(std::string_view identity, Clock::time_point now);

  // A successful attempt. When the link had been failing: the attempts that
  // failed since the last line written (0 when the last line was the
  // failure itself); the recovery is to be written now. Nothing otherwise.
  std::optional<std::uint64_t> succeeded();

  bool failing() const { return failing_; }

 private:
  Clock::duration remind_every_;
  bool failing_ = false;
  std::string identity_;
  Clock::time_point last_line_{};
  std::uint64_t unwritten_ = 0;  // failed attempts since the last line
};

// The field of a line that tells how many failed attempts went unwritten
// before it.
inline constexpr std::string_view kFailedAttemptsKey = "failed_attempts";

// Writes the failure line `message` with `fields` at warn from `target`
// when `streak` says so, adding the failed attempts since the last line when
// that line did not already tell of them.
void log_failure(FailureStreak& streak, std::string_view target, std::string_view message,
                 std::vector<LogField> fields, std::string_view identity);

// Writes `message` at info from `target` when this success ends a failing
// streak, adding the failed attempts not yet told of.
void log_recovery(FailureStreak& streak, std::string_view target, std::string_view message,
                  std::vector<LogField> fields = {});

}  // namespace tesk_net::detail
