#pragma once
// The rule of the state store's earthquake reports: which reports tell of one
// quake, and what that quake's row in the list reads. The store asks it once
// per report (`AppSnapshot::upsert_record`, on the UI thread); it keeps the
// reports it has taken and nothing else.
//
// A minute's rows are decided together, from every report of that minute,
// never from the order the reports came in: the feeds bring a minute's
// reports in any order (P2PQuake's history newest first, at every poll, and
// from the middle of a sequence after a start), in one poll or many, and
// send each again and again. So every distinct report taken is kept (a
// feed's item, or the JMA list's item under its `EventID`, which its next
// version replaces), and whenever a report of a minute arrives, the rows of
// that minute are decided again from all of them:
// - Located reports of one quake group by their own data: the list's
//   `EventID`; else origin, epicentre and magnitude, the closest pairs
//   first. Two reports that cannot be one quake (numbered otherwise, seconds
//   too far apart, one feed's two observed intensities) never share a row.
// - An intensity flash gives no hypocentre, only where the quake was felt.
//   Flashes are assigned one to one to the located quakes of their minute,
//   by the best total fit (the prefectures felt against a final's, else
//   against the place and epicentre, and the intensity against the one
//   observed or estimated): no quake takes two flashes, and two flashes
//   alike go one each. Where the fit cannot tell which quake a flash is, it
//   is none's, and a located report keeps its estimate until its final.
//   A flash no quake takes is a row of its own.
// - Every field of a row comes from its own quake's reports: the leading
//   report (reviewed, located, of the higher-priority feed, the feed's
//   latest), the intensity observed where the leading report only estimates
//   it, the seconds where it knows only the minute.
// - A row is said when its spoken text differs from every text said of its
//   quake before; or, differing from the last one said, where a flash its
//   quake was last said with has gone to another quake since, or where it
//   gives the intensity observed after an estimate was said: what was said
//   last of a quake is its own, as far as its reports tell. A report
//   received again says nothing.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "tesk_core/link_state.hpp"
#include "tesk_core/model.hpp"

namespace tesk_core {

// What taking one report changed in the list.
struct RecordsDecided {
  // False when the report was taken before: nothing changed.
  bool news = false;
  // Each row decided again, as it read before and as its quake's row reads
  // now (none where that row no longer fits in the list): a pick, the
  // header or a text waiting to be said follows its quake.
  struct Moved {
    EqRecord was;
    std::optional<EqRecord> now;
  };
  std::vector<Moved> moved;
  // Rows set aside for speech, newest first: their spoken text is not one
  // said of their quake before.
  std::vector<EqRecord> said;
};

class RecordReports {
 public:
  // Takes `n` and decides its minute's rows in `rows` again (newest first,
  // at most `max_rows`; rows the rule did not decide stay as they are).
  // A row whose text is new for its quake goes to `to_say` where `may_say`
  // holds for it (else it is shown, not said); a row waiting there that its
  // quake's row replaces is withdrawn, and counts as never said.
  RecordsDecided take(std::vector<EqRecord>& rows, std::vector<EqRecord>& to_say, const EqRecord& n,
                      std::size_t max_rows, const std::function<bool(const EqRecord&)>& may_say);

  // The reports kept: at most a few per row of the list.
  std::size_t size() const { return reports_.size(); }

  // P2PQuake answers each poll with its whole history, newest first, and
  // then says it is connected. What its first answer since its poll started
  // holds (the last hours, said before a restart) is shown, not said,
  // whenever that answer comes.
  void link_changed(std::string_view link, LinkState state);
  bool first_answer(const EqRecord& report) const;

 private:
  struct Report {
    EqRecord record;
    std::uint64_t seq = 0;  // arrival: the later of one feed's reports without an issue time leads
    // What was said of the quakes this report was part of (their texts
    // without seconds), each in its turn among all texts said, with the
    // flashes its quake held then and whether it said an estimate.
    struct Said {
      std::uint64_t turn = 0;
      std::string text;
      std::vector<std::uint64_t> flashes;
      bool estimated = false;
    };
    std::vector<Said> said;
  };
  struct Quake {
    std::vector<std::uint64_t> reports;
    std::uint64_t lead = 0;
    EqRecord row;
  };

  std::vector<Report> reports_;
  std::vector<Quake> quakes_;
  std::uint64_t next_seq_ = 1;
  std::uint64_t next_said_ = 1;
  enum class Answer : std::uint8_t { NotPolling, Awaited, Taken };
  Answer p2p_answer_ = Answer::NotPolling;
};

}  // namespace tesk_core
