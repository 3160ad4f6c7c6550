#pragma once
// AppSnapshot: the one store of everything the program currently knows:
// warnings, earthquake reports, station readings, tsunami, volcano and
// typhoon notices, feed link states, the focused report and the one-shot
// camera requests.
//
// Owned by the application object and touched only on the user-interface
// thread, so it has no lock: feed tasks never see it, their events are applied
// by the frame through the merge operations below. Every list has a fixed
// bound and every operation is a few linear scans and one stable sort.
//
// `selected_index` may point past the end of its list (a selection survives
// the list shrinking), so every reader checks it against the list's size.

#include <array>
#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "tesk_core/counted_quake.hpp"
#include "tesk_core/eew_list.hpp"
#include "tesk_core/link_state.hpp"
#include "tesk_core/mag_spread.hpp"
#include "tesk_core/model.hpp"
#include "tesk_core/quake_identity.hpp"
#include "tesk_core/record_rule.hpp"
#include "tesk_core/typhoon.hpp"
#include "tesk_travel/engine.hpp"
#include "tesk_util/clock.hpp"

namespace tesk_core {

// A list of the sidebar and the kind of the focused item, in tab order.
enum class ListKind : std::uint8_t { Record = 0, Eew = 1, Station = 2, Volcano = 3 };

// Where the map should fly: longitude, latitude (degrees) and zoom level.
struct CameraRequest {
  double lon = 0;
  double lat = 0;
  double zoom = 0;
  friend bool operator==(const CameraRequest&, const CameraRequest&) = default;
};

// A request to fly to an earthquake report, with the key the shell compares
// to fly to each report once.
struct RecordCamera {
  CameraRequest camera;
  std::string key;
  friend bool operator==(const RecordCamera&, const RecordCamera&) = default;
};

// What merging an early warning did, for the sound that announces it: only
// what the store took as news is heard.
enum class EewMerge : std::uint8_t {
  Dropped,   // an older or lesser report of a stored event; nothing changed
  Resent,    // took a stored report's place at the same number (sent again, or by another feed)
  Advanced,  // a later report of a stored event: a higher number, a cancellation, the closing report
  Added,     // an event not stored before
};

// What the store did with an early warning, and the stored event it belongs
// to (none only when the report was not kept at all).
struct EewTaken {
  EewMerge merge = EewMerge::Dropped;
  EventRef event_ref = kNoEventRef;
  friend bool operator==(const EewTaken&, const EewTaken&) = default;
};

// Positions of the feed links in `AppSnapshot::health`.
namespace health_slot {
inline constexpr std::size_t kTesk = 0;  // the own service
inline constexpr std::size_t kWolfx = 1;
inline constexpr std::size_t kP2pquake = 2;
inline constexpr std::size_t kPancakes = 3;
inline constexpr std::size_t kFssn = 4;  // FAN Studio
}  // namespace health_slot
inline constexpr std::size_t kHealthSlots = 5;

inline constexpr std::size_t kMaxRecords = 80;
inline constexpr std::size_t kMaxStations = 2500;
inline constexpr std::size_t kMaxVolcanoes = 40;
// A held station missing from this long a run of its network's batches is
// gone for good: it no longer takes its row's highlight back on its return.
inline constexpr std::int64_t kStationGoneForGoodMs = 60'000;

// "{source}|{place}|{origin_ms}|{magnitude:.2}".
std::string record_key(const EqRecord& r);

// Station order: value descending, values that are not a number after every
// number, then level descending, then code ascending (bytes). A strict weak
// order, so sorting never misbehaves whatever a feed sends.
bool station_before(const StationSample& a, const StationSample& b);

// Who asks for the focus; `AppSnapshot::request_focus` decides by it
// whether the ask wins.
enum class FocusBy : std::uint8_t {
  // The user's pick: a list row, a header card, the realtime card, the
  // typhoon card. Always wins, and holds against the quake counted at home
  // until the next quake's count starts.
  Hand,
  // A quake's count at home starts: wins, over the user's pick too, and
  // ends that pick's hold.
  CountStart,
  // The counted quake's latest report, each frame after its count started:
  // loses to the user's pick.
  Count,
  // A warning's report just stored: always wins for an update of the
  // focused quake; else loses while a quake is counted at home, or where a
  // live report of another quake keeps the focus from it (a report of an
  // earlier quake, or a later quake's forecast beside a warning).
  Report,
  // What the shell shows of its own accord: the camera's turn to a live
  // warning, a new earthquake report said while no warning is live, the
  // first focus after start, the tab the settings open with. Wins.
  Follow,
  // The camera keeps the header in step with the warning it shows (that
  // quake's newer report, the header coming back to it): loses while the
  // user holds a record or station in the header, or a volcano or typhoon
  // pick left it empty, with the map in the user's hand
  // (`FocusRequest::map_in_hand`).
  Keep,
  // The item the focus shows reads anew (a newer report of the focused
  // quake, the held station's reading, a record merged into another), or
  // is gone (none): the tab and the user's pick stay.
  Refresh,
};

struct FocusRequest {
  FocusBy by = FocusBy::Follow;
  // None leaves the header without a focus: a volcano or typhoon picked, a
  // held station gone for good.
  std::optional<EewReport> report;
  // The tab the focus moves to; none leaves the tab as it is.
  std::optional<ListKind> tab;
  // An event not shown before: an automatic focus takes also the tab the
  // user chose.
  bool new_event = false;
  // The user has taken the map (dragged or zoomed it since the last flight):
  // for `FocusBy::Keep`.
  bool map_in_hand = false;
};

class AppSnapshot {
 public:
  // The empty store; `clock` is the wall clock of every operation and must
  // outlive the store.
  static AppSnapshot empty(const tesk_util::Clock& clock = tesk_util::SystemClock::instance());

  // [SECTION] merge operations (feed events)

  void set_health(std::string_view source, LinkState state);
  // Decides once which stored quake the report is (a new one gets a new
  // `event_ref`), merges it and says so.
  EewTaken upsert_eew(EewReport report);
  // Not a predicate: the stored report `upsert_eew` would merge `report`
  // into (of the event it is); null when it would be stored as a new event.
  const EewReport* stored_report_of(const EewReport& report) const;
  // The per-quake numbers the feeds gave the stored event `ref`.
  std::span<const QuakeNumber> eew_numbers(EventRef ref) const;
  // `first_answer`: the record is part of a feed's first answer since it
  // started (its quakes were said before a restart): shown, not said.
  void upsert_record(EqRecord record, bool first_answer = false);
  // The earthquake reports the rows are decided from.
  const RecordReports& record_reports() const { return record_reports_; }
  // The source's clock becomes the batch's data time when the feed gives one
  // (above 0), else now: readings are dated by when they were measured.
  void merge_stations(std::string_view source, std::vector<StationSample> batch,
                      std::optional<std::int64_t> data_time_ms = std::nullopt);
  void touch_station_clock(std::string_view source, std::optional<std::int64_t> data_time_ms);
  void upsert_tsunami(TsunamiInfo notice);
  void upsert_volcano(VolcanoNotice notice);
  void replace_typhoons(std::vector<TyphoonInfo> list);

  // [SECTION] focus and selection (the shell)

  std::optional<CameraRequest> select_list_item(ListKind kind, std::size_t index);
  std::optional<CameraRequest> focus_max_station(std::string_view source);
  std::optional<CameraRequest> focus_latest_event();
  std::optional<RecordCamera> focus_latest_record();
  std::optional<RecordCamera> latest_record_camera() const;
  void prune_finished_eews();
  void prune_expired_tsunami(std::int64_t now_ms);
  // The one writer of the focus (the header's report, its tab and whether
  // it is the user's pick): everyone else asks, and the store decides by the
  // asker (`FocusBy`) whether the ask wins over the focus it holds. Says
  // whether it did. A count that starts also ends the user's hold of a
  // station and any record flight not yet taken.
  bool request_focus(FocusRequest request);
  // The sidebar's current tab alone, asked for as with `request_focus`: the
  // user's click on a tab or on a row no longer listed (`FocusBy::Hand`)
  // sets it as the user's choice; news (`new_event`, `FocusBy::CountStart`)
  // takes it; any other asker only where the user has not chosen one, and
  // `FocusBy::Refresh` never. Says whether the tab is now `tab`.
  bool request_tab(ListKind tab, FocusBy by, bool new_event = false);
  // The kind of the focus and the sidebar's current tab.
  ListKind focus_kind() const { return focus_kind_; }
  // The user chose the current tab (a tab, a row, a header card or the
  // realtime card): it stays while the listed warnings rotate or are
  // updated, until a new event or another automatic focus takes it.
  bool tab_by_hand() const { return tab_by_hand_; }
  const std::optional<EewReport>& focused() const { return focused_; }
  // The focus shows no live wave: a station, or the user's pick that no
  // header card shows.
  bool static_focus() const { return static_focus_; }
  // The focus is empty by such a pick: until a warning's next report or the
  // next quake's count fills it again.
  bool focus_elsewhere() const { return !focused_ && hand_focus_ && static_focus_; }

  const tesk_util::Clock& clock() const { return *clock_; }
  // The travel tables every rule of the store reads, given by the shell when
  // it loads them (they must outlive the store or be taken back with null).
  // Without tables S waves are taken to run at 4 km/s (`eew_wave_active_spread`)
  // and no quake is counted at home.
  void use_travel(const tesk_travel::TravelEngine* travel) { travel_ = travel; }
  const tesk_travel::TravelEngine* travel() const { return travel_; }
  // Whether a warning's S wave still spreads at `now_ms`: the rule the
  // header, the camera and the countdown read (`eew_is_live`), with the
  // store's travel tables.
  bool is_live(const EewReport& r, std::int64_t now_ms) const;
  // Whether `a` and `b` are reports of one quake, across agency groups:
  // the question to ask for "one quake" (`same_eew_event` answers only one
  // agency group's event). One event; else, both live last frame, grouped
  // so by `HomeCount` (`group_quakes`); else, from two agency groups,
  // solutions that may be of one quake.
  bool one_quake(const EewReport& a, const EewReport& b) const;
  // The events of the live quake of the last frame that `ref` is one of;
  // null for an event no live quake holds.
  const std::vector<EventRef>* live_quake_of(EventRef ref) const;

  // [SECTION] the count at home (written by `HomeCount` alone)

  // The quake counted at home, written once a frame: none while no quake is
  // counted (and without a home or travel tables).
  const std::optional<CountedQuake>& home_quake() const { return home_quake_; }
  // The live quakes of the last frame, by their events (`group_quakes`).
  const std::vector<std::vector<EventRef>>& live_quakes() const { return live_quakes_; }
  // The one answer to whether a quake's S wave has reached home, which the
  // count, the countdown, the HUD and the camera all read: `r` is a report
  // of a quake whose wave reached home by its solution counted, or that
  // was counted to its 0, or that a report of such a quake joined. Written
  // with `home_quake`.
  bool arrived_at_home(const EewReport& r) const;
  // The events of the quakes arrived at home whose S wave passed home more
  // than ten seconds ago by every live solution: over there.
  const std::vector<EventRef>& over_at_home() const { return over_at_home_; }
  // The focus is the user's pick since the last count started (`FocusBy::Hand`).
  bool hand_focus() const { return hand_focus_; }

  // [SECTION] fields

  std::optional<TyphoonFocus> typhoon_camera;   // one-shot, taken by the shell
  std::optional<CameraRequest> record_camera;   // one-shot, taken by the shell
  std::vector<EqRecord> records;      // newest first, at most 80
  std::vector<EewReport> eews;        // newest first, pruned
  std::vector<StationSample> stations;  // station order, at most 2500
  std::string local_intensity_text;
  std::optional<TsunamiInfo> tsunami;
  std::vector<VolcanoNotice> volcanoes;  // issued_ms descending, at most 40
  std::vector<TyphoonInfo> typhoons;
  std::string typhoon_fingerprint;
  // A typhoon list has arrived since start-up (an empty one too): the list
  // after it is news.
  bool typhoon_list_seen = false;
  // Per station source, its latest data time (`station_freshness.hpp`).
  std::map<std::string, std::int64_t, std::less<>> station_clocks;
  // Records to be said, each a quake's row as it reads now, in the order
  // they came; the shell takes them all once a frame and says them in the
  // order of their origins.
  std::vector<EqRecord> pending_records;
  std::vector<MagSpreadPoint> spread_points;
  std::optional<std::int32_t> countdown_secs;
  // The report whose S wave `countdown_secs` counts; set and cleared with it.
  std::optional<EewReport> countdown_report;
  std::size_t selected_index = 0;  // meaningful only while selected_kind is set
  std::optional<ListKind> selected_kind;
  // The station the user picked (a row or the realtime card). Its row stays
  // highlighted through re-sorts and the warning's next reports, and while
  // its network leaves it out of a batch the highlight waits for its return;
  // the hold ends with a new event, the user's next pick, or the station gone
  // for good (`kStationGoneForGoodMs`).
  struct StationHold {
    std::string code;
    std::int64_t missing_since_ms = 0;  // 0 while the station is listed
  };
  std::optional<StationHold> station_hold;
  IntensityKind local_intensity_kind = IntensityKind::Cn;
  bool waves_enabled = true;
  // One-shot, taken by the shell: the list differs from the one before it
  // (not raised by the first list after start-up).
  bool typhoons_changed = false;
  std::array<LinkState, kHealthSlots> health{LinkState::Failed, LinkState::Failed,
                                             LinkState::Failed, LinkState::Failed,
                                             LinkState::Failed};
  std::uint8_t local_intensity_level = 0;

 private:
  explicit AppSnapshot(const tesk_util::Clock& clock) : clock_(&clock) {}

  std::int64_t now_ms() const;
  bool any_live(std::int64_t now_ms) const;
  // The picked early-warning row's report, taken before the list re-sorts,
  // and the pick moved to its quake's row afterwards.
  std::optional<EewReport> picked_eew() const;
  void repick_eew(const std::optional<EewReport>& picked);
  void prune_eews_keeping_pick(const std::optional<EewReport>& picked);

  friend class HomeCount;
  // Test writers (tests/support/store_writers.hpp of the core).
  friend struct HomeCountWriter;
  friend struct FocusWriter;

  std::optional<CountedQuake> home_quake_;
  std::vector<std::vector<EventRef>> live_quakes_;
  std::vector<EventRef> arrived_at_home_;
  std::vector<EventRef> over_at_home_;
  std::optional<EewReport> focused_;
  ListKind focus_kind_ = ListKind::Eew;
  bool tab_by_hand_ = false;
  bool static_focus_ = false;
  bool hand_focus_ = false;
  const tesk_util::Clock* clock_;
  const tesk_travel::TravelEngine* travel_ = nullptr;
  EventRef next_event_ref_ = 1;
  // What each stored quake's reports said of it, refused ones included;
  // dropped with the quake.
  QuakeIdentities identities_;
  // Every distinct earthquake report taken, from which each minute's rows
  // are decided; bounded with the list.
  RecordReports record_reports_;
};

}  // namespace tesk_core
