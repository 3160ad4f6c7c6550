#pragma once
// How often a link that keeps failing writes its failure to the log. A feed
// whose host cannot be reached fails every attempt the same way, for hours
// (a poll every 1.5 s, a reconnect every minute), and a line per attempt
// buries everything else in the log and makes it grow without bound.
//
// A link writes its failure when it starts failing and when the error
// changes; while it keeps failing it writes one reminder at most every
// `remind_every`, carrying the number of attempts that failed since the
// last line. A link that comes up again (a connection opens, a poll
// succeeds) has recovered only once it has stayed up for `settle_after`:
// a server that accepts and drops at once, or a poll that fails every other
// time, is still failing, and its short spells up count among its failures
// ("connected briefly"). The recovery is written once the link has stayed up
// that long. Health events are not affected: the link state still changes at
// every attempt.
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
  // A server that accepts and then drops (a proxy, a relay at capacity, a
  // server restarting in a loop) keeps each connection for milliseconds to
  // seconds, and a poll that fails every other time is good for one
  // interval (1 to 60 s); a minute up outlasts all of them. A WebSocket
  // connection's server must also have shown it is there (a message, or an
  // answer to a ping) and still be heard from after the minute (the
  // connection loop judges that and only then reports the link up for good),
  // so a server that accepts and never answers, or answers once and dies, is
  // no recovery either. Yet it is short enough that a real recovery is in the
  // log a minute after it happened.
  static constexpr std::chrono::minutes kSettleAfter{1};
  // Lines of one streak between two reminders: the first (or the reminder)
  // and the changes of its error. A link that fails two ways by turns (a
  // connection refused, then one reset) would otherwise write every attempt.
  static constexpr unsigned kLinesPerReminder = 4;

  // Both are real time (a test run time shrinks them).
  FailureStreak(Clock::duration remind_every, Clock::duration settle_after)
      : remind_every_(remind_every), settle_after_(settle_after) {}

  // One failed attempt.
  struct Failure {
    bool write = false;  // write the failure's line now
    // Attempts that failed since the last line written, this one included;
    // 1 when the line is the first of the streak or its error changed
    // right after a line.
    std::uint64_t failed_attempts = 0;
    // Of those, the ones that failed after the link had come up again
    // (a connection that opened, polls that succeeded) without settling.
    std::uint64_t connected_briefly = 0;
  };
  // A failed attempt whose error has `identity` (see failure_identity). When
  // the link was up but had not settled, that spell up ends here and counts
  // as brief.
  Failure failed(std::string_view identity, Clock::time_point now);

  // What a recovery line tells: the failures since the last line written.
  struct Recovery {
    std::uint64_t failed_attempts = 0;
    std::uint64_t connected_briefly = 0;
  };
  // The link is up at `now` (a connection opened or is still open, a poll
  // succeeded). While it is failing, the first call starts the spell up;
  // the first call at least `settle_after` later, with no failure between,
  // is the recovery, to be written now. Nothing otherwise.
  std::optional<Recovery> up(Clock::time_point now);

  bool failing() const { return failing_; }

 private:
  Clock::duration remind_every_;
  Clock::duration settle_after_;
  bool failing_ = false;
  std::string identity_;
  Clock::time_point window_start_{};  // of the first line or the last reminder
  unsigned window_lines_ = 0;         // written since window_start_
  std::uint64_t unwritten_ = 0;       // failed attempts since the last line
  std::uint64_t brief_ = 0;           // of those, after a spell up
  std::optional<Clock::time_point> up_since_;
};

// The fields of a line that tell how many failed attempts went unwritten
// before it, and how many of those had connected.
inline constexpr std::string_view kFailedAttemptsKey = "failed_attempts";
inline constexpr std::string_view kConnectedBrieflyKey = "connected_briefly";

// Writes the failure line `message` with `fields` at warn from `target`
// when `streak` says so, adding the failed attempts since the last line when
// that line did not already tell of them.
void log_failure(FailureStreak& streak, std::string_view target, std::string_view message,
                 std::vector<LogField> fields, std::string_view identity);

// The link is up now: writes `message` at info from `target` when this ends
// a failing streak (see FailureStreak::up), adding the failed attempts not
// yet told of. True when it was written.
bool log_recovery(FailureStreak& streak, std::string_view target, std::string_view message,
                  std::vector<LogField> fields = {});

}  // namespace tesk_net::detail
