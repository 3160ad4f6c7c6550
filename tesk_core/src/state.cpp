#include "tesk_core/state.hpp"

#include <algorithm>
#include <cmath>
#include <utility>

#include <fmt/format.h>

#include "list_detail.hpp"
#include "tesk_core/agency.hpp"
#include "tesk_core/eew_list.hpp"
#include "tesk_core/intensity.hpp"
#include "tesk_util/text.hpp"

// Index
// [SECTION] orders and keys
// [SECTION] link states
// [SECTION] early warnings
// [SECTION] earthquake reports
// [SECTION] stations
// [SECTION] tsunami, volcano, typhoon
// [SECTION] focus and selection

namespace tesk_core {

using detail::saturating_sub;

// [SECTION] orders and keys

std::string record_key(const EqRecord& r) {
  return fmt::format("{}|{}|{}|{:.2f}", r.source, r.place, r.origin_ms, r.magnitude);
}

bool station_before(const StationSample& a, const StationSample& b) {
  const bool a_nan = std::isnan(a.value);
  const bool b_nan = std::isnan(b.value);
  if (a_nan != b_nan) return b_nan;
  if (!a_nan && a.value != b.value) return a.value > b.value;
  if (a.level != b.level) return a.level > b.level;
  return a.code < b.code;
}

AppSnapshot AppSnapshot::empty(const tesk_util::Clock& clock) { return AppSnapshot(clock); }

std::int64_t AppSnapshot::now_ms() const { return detail::clock_now(*clock_); }

bool AppSnapshot::is_live(const EewReport& r, std::int64_t now) const {
  return eew_is_live(r, now, spread_points, travel_, *clock_);
}

bool AppSnapshot::one_quake(const EewReport& a, const EewReport& b) const {
  if (same_eew_event(a, b)) return true;
  if (eew_sidebar_group_key(a.source) == eew_sidebar_group_key(b.source)) return false;
  const auto* qa = live_quake_of(a.event_ref);
  const auto* qb = live_quake_of(b.event_ref);
  if (qa != nullptr && qb != nullptr) return qa == qb;
  // One of them new since the quakes were last grouped: a report the store
  // is taking now, or a store no frame has grouped yet.
  return detail::may_be_one_quake(a, b);
}

bool AppSnapshot::arrived_at_home(const EewReport& r) const {
  return r.event_ref != kNoEventRef && std::ranges::find(arrived_at_home_, r.event_ref) != arrived_at_home_.end();
}

const std::vector<EventRef>* AppSnapshot::live_quake_of(EventRef ref) const {
  if (ref == kNoEventRef) return nullptr;
  const auto it = std::ranges::find_if(live_quakes_, [&](const auto& q) { return std::ranges::find(q, ref) != q.end(); });
  return it == live_quakes_.end() ? nullptr : &*it;
}

bool AppSnapshot::any_live(std::int64_t now) const {
  return std::any_of(eews.begin(), eews.end(), [&](const EewReport& e) { return is_live(e, now); });
}

// [SECTION] link states

void AppSnapshot::set_health(std::string_view source, LinkState state) {
  using namespace health_slot;
  record_reports_.link_changed(source, state);
  if (source == "tesk") {
    health[kTesk] = state;
  } else if (source == "wolfx") {
    health[kWolfx] = state;
  } else if (source == "p2p" || source == "p2pquake") {
    health[kP2pquake] = state;
  } else if (source == "pancakes") {
    health[kPancakes] = state;
  } else if (source == "fssn") {
    health[kFssn] = state;
  } else if (source == "kmoni") {
    // The strong-motion relay shares the own service's chip: it may show a
    // problem only while the main feed is not up, and its success only says
    // the service is reachable, not that the event feed is connected.
    LinkState& own = health[kTesk];
    if (state != LinkState::Connected) {
      if (own != LinkState::Connected) own = state;
    } else if (own == LinkState::Failed) {
      own = LinkState::Connecting;
    }
  }
}

// [SECTION] early warnings

namespace {

// The feed of `r` gave its intensity, or another feed's copy of r's report
// number did: the agency's, at r's number.
bool states_intensity(const EewReport& r) { return !r.intensity_estimated; }

// An intensity the agency stated at a report number is never replaced by
// one the program estimated at that number: a feed that relays a warning
// without its intensity (the own service's CWA warnings) shows the one
// another feed's copy of the same report stated. A later report shows its
// own estimate until a copy stating its intensity comes: the intensity an
// earlier report stated is no longer the agency's.
void keep_stated_intensity(EewReport& n, const EewReport& k) {
  if (n.is_cancel || !n.intensity_estimated || k.intensity_estimated || k.level == 0 ||
      k.intensity_kind != n.intensity_kind || k.serial != n.serial) {
    return;
  }
  n.intensity_text = k.intensity_text;
  n.level = k.level;
  n.intensity_estimated = false;
}

// Whether the focus stays where it is when `r` is stored. An update of the
// focused quake itself always shows. While a quake is counted at home the
// focus is on it (or on the user's pick), and the count decides alone where
// it goes (`HomeCount`). Otherwise a live report of another quake keeps it
// (`keeps_focus_from`) from a report of an earlier quake (a list sent at
// start-up or on reconnecting, a slow feed) and, when it is a warning, from
// a later quake's forecast or placeholder, which came first or after.
bool focus_kept_from(const AppSnapshot& s, const EewReport& r, std::int64_t now) {
  const auto& f = s.focused();
  if (f && same_stored_event(*f, r)) return false;
  if (s.home_quake()) return true;
  return std::any_of(s.eews.begin(), s.eews.end(), [&](const EewReport& e) {
    return keeps_focus_from(e, r, s.one_quake(e, r)) && s.is_live(e, now);
  });
}

}  // namespace

EewTaken AppSnapshot::upsert_eew(EewReport n) {
  const std::int64_t now = now_ms();
  const bool stale = origin_is_stale(n.origin_ms, *clock_);

  detail::SourceKeys keys;
  const EewReport* stored = identities_.find(eews, n);
  auto k = stored != nullptr ? eews.begin() + (stored - eews.data()) : eews.end();
  const bool listed = k != eews.end();
  EewMerge merge = EewMerge::Added;
  EventRef ref = kNoEventRef;
  if (listed) {
    if (k->event_ref == kNoEventRef) {
      // Stored without the merge: what it says of its quake is remembered now.
      k->event_ref = next_event_ref_++;
      identities_.remember(k->event_ref, *k);
    }
    ref = k->event_ref;
    // Also a report the merge refuses names the quake in its feed.
    identities_.remember(ref, n);
    bool replaces = false;
    merge = EewMerge::Advanced;
    if (n.is_cancel && !k->is_cancel) {
      replaces = true;
    } else if (!n.is_cancel && k->is_cancel) {
      // A cancellation is undone only by a later report of the event.
      replaces = n.serial > k->serial;
    } else if (n.serial == k->serial) {
      // JMA issues a warning under the number of the forecast it follows:
      // at one number the warning is the news, whichever feed brings it.
      if (n.is_warning != k->is_warning) {
        replaces = n.is_warning;
      } else {
        replaces = keys.priority(n.source) >= keys.priority(k->source);
      }
      merge = EewMerge::Resent;
    } else if (n.serial > k->serial) {
      replaces = true;
    } else {
      // Some feeds number the closing report afresh (GlobalQuake's archived
      // report restarts at 0); it still ends an event that has not ended,
      // under the highest number received, so that the shown number never
      // steps back and older updates arriving late stay refused.
      replaces = n.is_final && !n.is_cancel && !k->is_final;
      if (replaces) n.serial = k->serial;
    }
    if (!replaces) {
      // A lesser feed's copy stating the intensity the kept copy at this
      // number lacks: the kept copy shows it, and nothing else changes.
      if (n.serial == k->serial && !n.is_cancel && !k->is_cancel && states_intensity(n) &&
          !states_intensity(*k) && n.intensity_kind == k->intensity_kind && n.level > 0) {
        k->intensity_text = n.intensity_text;
        k->level = n.level;
        k->intensity_estimated = false;
        if (focused_ && focused_->event_ref == ref) request_focus({.by = FocusBy::Refresh, .report = *k});
        return {EewMerge::Resent, ref};
      }
      return {EewMerge::Dropped, ref};
    }
    keep_stated_intensity(n, *k);

    if (!n.is_final) {
      n.final_seen_ms = 0;
    } else if (k->final_seen_ms > 0) {
      n.final_seen_ms = k->final_seen_ms;
    } else if (!(k->is_final && n.final_seen_ms > 0)) {
      n.final_seen_ms = now;
    }
    n.event_ref = ref;
    *k = std::move(n);
  } else {
    ref = next_event_ref_++;
    n.event_ref = ref;
    identities_.remember(ref, n);
    if (n.is_final && n.final_seen_ms <= 0) n.final_seen_ms = now;
    eews.push_back(std::move(n));
  }

  const auto picked = picked_eew();
  sort_eew_newest_first(eews);
  prune_eews_keeping_pick(picked);
  // The prune may take the report straight out again (an origin too far
  // ahead, or too old): then nothing of it is shown.
  auto focus = std::find_if(eews.begin(), eews.end(), [&](const EewReport& e) { return e.event_ref == ref; });
  if (focus == eews.end()) return {EewMerge::Dropped, kNoEventRef};

  if (stale) return {merge, ref};
  // The header shows every update; the tab the user chose stays until an
  // event not listed before arrives.
  if (request_focus({.by = FocusBy::Report, .report = *focus, .tab = ListKind::Eew, .new_event = !listed})) {
    // A new event ends the hold on a picked station: a row still listed
    // stays selected, one that has left does not come back.
    if (!listed) station_hold.reset();
    record_camera.reset();
  }
  return {merge, ref};
}

const EewReport* AppSnapshot::stored_report_of(const EewReport& report) const {
  return identities_.find(eews, report);
}

std::span<const QuakeNumber> AppSnapshot::eew_numbers(EventRef ref) const { return identities_.numbers(ref); }

void AppSnapshot::prune_finished_eews() { prune_eews_keeping_pick(picked_eew()); }

void AppSnapshot::prune_eews_keeping_pick(const std::optional<EewReport>& picked) {
  prune_eew_list(eews, *clock_);
  repick_eew(picked);
  const std::int64_t now = now_ms();
  std::vector<EventRef> live;
  for (const EewReport& e : eews) {
    if (is_live(e, now)) live.push_back(e.event_ref);
  }
  identities_.keep_only(eews, live);
}

std::optional<EewReport> AppSnapshot::picked_eew() const {
  if (selected_kind != ListKind::Eew || selected_index >= eews.size()) return std::nullopt;
  return eews[selected_index];
}

void AppSnapshot::repick_eew(const std::optional<EewReport>& picked) {
  if (!picked) return;
  // The rows re-sort: the pick belongs to a quake, not to a row number.
  const auto now = std::find_if(eews.begin(), eews.end(),
                                [&](const EewReport& e) { return e.event_ref == picked->event_ref; });
  if (now != eews.end()) {
    selected_index = static_cast<std::size_t>(now - eews.begin());
  } else {
    // Pruned: no other quake takes its highlight.
    selected_kind.reset();
  }
}

// [SECTION] earthquake reports

void AppSnapshot::upsert_record(EqRecord n, bool first_answer) {
  if (tesk_util::text::ascii_lower(n.source).find("volcano") != std::string::npos) return;
  const std::int64_t now = now_ms();
  // What a feed's first answer holds is shown, not said: it was said
  // before a restart. The feed marks it, or (P2PQuake's poll) the store
  // tells it by the link's state.
  const bool shown_only = first_answer || record_reports_.first_answer(n);
  const auto may_say = [&](const EqRecord& r) {
    return !shown_only && r.origin_ms >= 1 && saturating_sub(now, r.origin_ms) <= kStaleAfterMs;
  };

  std::optional<EqRecord> picked;
  if (selected_kind == ListKind::Record && selected_index < records.size()) picked = records[selected_index];
  // Speech follows what is said of a quake; a report that only refines what
  // the row says (the seconds, a position within a few km) updates it in
  // silence.
  const RecordsDecided decided = record_reports_.take(records, pending_records, n, kMaxRecords, may_say);
  if (!decided.news) return;
  const auto row_of = [&](const EqRecord& r) -> std::optional<std::size_t> {
    const auto it = std::find(records.begin(), records.end(), r);
    if (it == records.end()) return std::nullopt;
    return static_cast<std::size_t>(it - records.begin());
  };
  // Where a row decided again reads now: its quake's row.
  const auto now_of = [&](const EqRecord& r) -> const std::optional<EqRecord>* {
    for (const auto& m : decided.moved) {
      if (m.was == r) return &m.now;
    }
    return nullptr;
  };

  // The rows re-sort: a pick belongs to a quake, not to a row number, and
  // the row that now reads the quake's reports stays picked and shown.
  if (picked) {
    const auto* moved = now_of(*picked);
    const auto now_at = moved != nullptr ? (*moved ? row_of(**moved) : std::nullopt) : row_of(*picked);
    if (now_at) {
      selected_index = *now_at;
    } else {
      selected_kind.reset();
    }
  }
  if (focused_ && focused_->event_id.starts_with(kRecordIdPrefix)) {
    for (const auto& m : decided.moved) {
      if (m.now && *focused_ == m.was.as_header_report()) {
        request_focus({.by = FocusBy::Refresh, .report = m.now->as_header_report()});
        break;
      }
    }
  }

  // The focus follows the newest quake said.
  if (decided.said.empty()) return;
  const EqRecord* said = &decided.said.front();
  if (any_live(now)) return;
  const auto said_row = row_of(*said);
  if (!said_row) return;
  request_focus({.by = FocusBy::Follow, .report = said->as_header_report(), .tab = ListKind::Record, .new_event = true});
  selected_index = *said_row;
  selected_kind = ListKind::Record;
  station_hold.reset();
  if (!said->hypocenter_unknown && has_position(said->lat, said->lon)) {
    record_camera = CameraRequest{said->lon, said->lat, 7.2};
  }
}

// [SECTION] stations

void AppSnapshot::merge_stations(std::string_view source, std::vector<StationSample> batch,
                                 std::optional<std::int64_t> data_time_ms) {
  const std::string prefix = fmt::format("{}:", source);
  std::optional<std::string> focused_code;
  if (focused_ && focused_->event_id.starts_with(kStationIdPrefix)) {
    focused_code = focused_->event_id.substr(kStationIdPrefix.size());
  }
  // The rows re-sort with every batch: the highlight belongs to a station,
  // not to a row number. A held station keeps it also while it is missing.
  std::optional<std::string> selected_code;
  if (station_hold && (!selected_kind || selected_kind == ListKind::Station)) {
    selected_code = station_hold->code;
  } else if (selected_kind == ListKind::Station && selected_index < stations.size()) {
    selected_code = stations[selected_index].code;
  }

  for (auto& s : batch) {
    if (!s.code.starts_with(prefix)) s.code.insert(0, prefix);
  }
  std::erase_if(stations, [&](const StationSample& s) { return s.code.starts_with(prefix); });
  const std::int64_t now = now_ms();
  station_clocks.insert_or_assign(std::string(source), data_time_ms && *data_time_ms > 0 ? *data_time_ms : now);
  stations.insert(stations.end(), std::make_move_iterator(batch.begin()),
                  std::make_move_iterator(batch.end()));
  std::stable_sort(stations.begin(), stations.end(), station_before);
  if (stations.size() > kMaxStations) stations.resize(kMaxStations);

  const auto index_of = [&](std::string_view code) -> std::optional<std::size_t> {
    const auto it = std::find_if(stations.begin(), stations.end(),
                                 [&](const StationSample& s) { return s.code == code; });
    if (it == stations.end()) return std::nullopt;
    return static_cast<std::size_t>(it - stations.begin());
  };
  if (selected_code) {
    // A station that left the list leaves no row highlighted until it comes
    // back, as long as the hold lasts. Only its own network's batches count
    // its absence: another network says nothing about it.
    const auto i = index_of(*selected_code);
    if (station_hold && station_hold->code.starts_with(prefix) && station_hold->missing_since_ms > 0 &&
        saturating_sub(now, station_hold->missing_since_ms) >= kStationGoneForGoodMs) {
      // Gone for good: the header lets it go too, rather than show a reading
      // a minute old and take the station back, row and all, on its return.
      if (focused_code == station_hold->code) {
        request_focus({.by = FocusBy::Refresh});
        focused_code.reset();
      }
      station_hold.reset();
      if (!selected_kind) selected_code.reset();
    }
    if (selected_code && i) {
      selected_index = *i;
      selected_kind = ListKind::Station;
      if (station_hold) station_hold->missing_since_ms = 0;
    } else if (selected_code) {
      selected_kind.reset();
      if (station_hold && station_hold->code.starts_with(prefix) && station_hold->missing_since_ms <= 0) {
        station_hold->missing_since_ms = std::max<std::int64_t>(now, 1);
      }
    }
  }
  // The station the user holds in the header follows its reading, also while
  // a warning's wave spreads: the hold keeps it there, and a reading frozen
  // at the moment of the pick would go stale beside a live list.
  if (!focused_code) return;
  if (const auto i = index_of(*focused_code)) {
    request_focus({.by = FocusBy::Refresh, .report = stations[*i].as_header_report()});
    selected_index = *i;
    selected_kind = ListKind::Station;
  }
}

void AppSnapshot::touch_station_clock(std::string_view source,
                                      std::optional<std::int64_t> data_time_ms) {
  std::int64_t at = 0;
  if (data_time_ms && *data_time_ms > 0) {
    at = *data_time_ms;
  } else {
    at = now_ms();
    if (at <= 0) return;
  }
  station_clocks.insert_or_assign(std::string(source), at);
}

// [SECTION] tsunami, volcano, typhoon

void AppSnapshot::upsert_tsunami(TsunamiInfo n) {
  const std::int64_t now = now_ms();
  const bool cancels = n.is_cancel || tesk_util::text::ascii_iequals(n.grade, "cancel");
  const bool expired = n.expire_ms > 0 && now >= n.expire_ms;
  // Feeds re-send old items (on reconnect, in lists): one issued before the
  // stored notice says nothing about it. An undated live notice cannot be
  // told newer, so it never replaces a dated one; an undated cancellation is
  // still taken (a warning left up after its end is the lesser fault), unless
  // it expired before the stored notice was issued.
  const bool older = [&] {
    if (!tsunami || tsunami->issued_ms <= 0) return false;
    if (n.issued_ms > 0) return n.issued_ms < tsunami->issued_ms;
    if (expired) return n.expire_ms <= tsunami->issued_ms;
    return !cancels;
  }();
  if (cancels || expired) {
    if (tsunami && n.priority >= tsunami->priority && !(n.priority == tsunami->priority && older)) {
      tsunami.reset();
    }
    return;
  }
  if (tsunami) {
    if (n.priority < tsunami->priority) return;
    if (n.priority == tsunami->priority && older) return;
  }
  tsunami = std::move(n);
}

void AppSnapshot::prune_expired_tsunami(std::int64_t now) {
  if (!tsunami) return;
  const TsunamiInfo& t = *tsunami;
  const bool forecast_grade = t.grade.empty() || t.grade == "Forecast" || t.grade == "forecast" ||
                              t.title.find("预报") != std::string::npos ||
                              t.title.find("予報") != std::string::npos;
  // Forecast-grade notices carry no end time; two hours is how long the
  // agencies keep such a bulletin current.
  const bool ended =
      t.is_cancel || tesk_util::text::ascii_iequals(t.grade, "cancel") ||
      (t.expire_ms > 0 && now >= t.expire_ms) ||
      (forecast_grade && t.issued_ms > 0 && now >= detail::saturating_add(t.issued_ms, 7'200'000));
  if (ended) tsunami.reset();
}

void AppSnapshot::upsert_volcano(VolcanoNotice n) {
  const auto same_notice = [](const VolcanoNotice& a, const VolcanoNotice& b) {
    return a.name == b.name && a.title == b.title && a.time_text == b.time_text;
  };
  const bool known = std::any_of(volcanoes.begin(), volcanoes.end(),
                                 [&](const VolcanoNotice& v) { return same_notice(v, n); });
  if (known) return;
  // The rows re-sort: the pick belongs to a notice, not to a row number.
  std::optional<VolcanoNotice> picked;
  if (selected_kind == ListKind::Volcano && selected_index < volcanoes.size()) {
    picked = volcanoes[selected_index];
  }
  volcanoes.push_back(std::move(n));
  std::stable_sort(volcanoes.begin(), volcanoes.end(),
                   [](const VolcanoNotice& a, const VolcanoNotice& b) {
                     return a.issued_ms > b.issued_ms;
                   });
  if (volcanoes.size() > kMaxVolcanoes) volcanoes.resize(kMaxVolcanoes);
  if (!picked) return;
  const auto it = std::find_if(volcanoes.begin(), volcanoes.end(),
                               [&](const VolcanoNotice& v) { return same_notice(v, *picked); });
  if (it == volcanoes.end()) {
    // Pushed out of the list: no other volcano takes its highlight.
    selected_kind.reset();
  } else {
    selected_index = static_cast<std::size_t>(it - volcanoes.begin());
  }
}

void AppSnapshot::replace_typhoons(std::vector<TyphoonInfo> list) {
  // The first list after start-up is not news; later changes are, also the
  // season's first typhoon after an empty list (whose fingerprint is empty
  // like that of no list at all).
  const bool first_list = !std::exchange(typhoon_list_seen, true);
  std::string fingerprint = typhoon_data_fingerprint(list);
  if (fingerprint == typhoon_fingerprint) {
    typhoons = std::move(list);
    return;
  }
  typhoons_changed = !first_list;
  typhoon_fingerprint = std::move(fingerprint);
  typhoon_camera = typhoon_focus_lonlat_radius(list);
  typhoons = std::move(list);
}

// [SECTION] focus and selection

bool AppSnapshot::request_focus(FocusRequest request) {
  switch (request.by) {
    case FocusBy::Hand:
      hand_focus_ = true;
      break;
    case FocusBy::CountStart:
      hand_focus_ = false;
      // The count takes the header and the map from a held station and
      // from a record flight still waiting.
      station_hold.reset();
      record_camera.reset();
      break;
    case FocusBy::Count:
      if (hand_focus_ || focused_ == request.report) return false;
      break;
    case FocusBy::Report:
      if (request.report && focus_kept_from(*this, *request.report, now_ms())) return false;
      break;
    case FocusBy::Keep:
      // A record or station in the header, or a pick no card shows, holds
      // while the user has the map: the camera's warning waits.
      if (request.map_in_hand && ((focused_ && is_pseudo_report(*focused_)) || focus_elsewhere())) return false;
      break;
    case FocusBy::Follow:
    case FocusBy::Refresh:
      break;
  }
  // A station, or a pick no header card shows, leaves no wave to follow.
  static_focus_ = request.report ? request.report->event_id.starts_with(kStationIdPrefix) : request.by == FocusBy::Hand;
  focused_ = std::move(request.report);
  if (request.tab) request_tab(*request.tab, request.by, request.new_event);
  return true;
}

bool AppSnapshot::request_tab(ListKind tab, FocusBy by, bool new_event) {
  switch (by) {
    case FocusBy::Hand:
      focus_kind_ = tab;
      tab_by_hand_ = true;
      return true;
    case FocusBy::Refresh:
      return focus_kind_ == tab;
    case FocusBy::CountStart:
    case FocusBy::Count:
    case FocusBy::Report:
    case FocusBy::Follow:
    case FocusBy::Keep:
      break;
  }
  // An automatic focus moves the tab, news also from the user's choice,
  // which is then forgotten.
  if (!new_event && by != FocusBy::CountStart && tab_by_hand_) return focus_kind_ == tab;
  focus_kind_ = tab;
  tab_by_hand_ = false;
  return true;
}

std::optional<CameraRequest> AppSnapshot::select_list_item(ListKind kind, std::size_t index) {
  selected_kind = kind;
  selected_index = index;
  station_hold.reset();
  const auto pick = [&](std::optional<EewReport> report) {
    request_focus({.by = FocusBy::Hand, .report = std::move(report), .tab = kind});
  };
  // A row that is no longer there moves only the tab.
  const auto gone = [&] {
    request_tab(kind, FocusBy::Hand);
    return std::nullopt;
  };
  switch (kind) {
    case ListKind::Eew: {
      if (index >= eews.size()) return gone();
      const EewReport& e = eews[index];
      pick(e);
      return CameraRequest{e.lon, e.lat, 8.0};
    }
    case ListKind::Station: {
      if (index >= stations.size()) return gone();
      const StationSample& s = stations[index];
      pick(s.as_header_report());
      station_hold = StationHold{s.code};
      return CameraRequest{s.lon, s.lat, 9.0};
    }
    case ListKind::Volcano: {
      if (index >= volcanoes.size()) return gone();
      const VolcanoNotice& v = volcanoes[index];
      pick(std::nullopt);
      if (!has_position(v.lat, v.lon)) return std::nullopt;
      return CameraRequest{v.lon, v.lat, 8.0};
    }
    case ListKind::Record:
    default: {
      if (index >= records.size()) return gone();
      const EqRecord& r = records[index];
      pick(r.as_header_report());
      if (r.hypocenter_unknown || !has_position(r.lat, r.lon)) return std::nullopt;
      return CameraRequest{r.lon, r.lat, 8.0};
    }
  }
}

std::optional<CameraRequest> AppSnapshot::focus_max_station(std::string_view source) {
  const std::string prefix = fmt::format("{}:", source);
  const bool all = source == "all";
  std::optional<std::size_t> best;
  double best_score = 0;
  for (std::size_t i = 0; i < stations.size(); ++i) {
    const StationSample& s = stations[i];
    if (!(std::fabs(s.lat) > 1e-6 || std::fabs(s.lon) > 1e-6)) continue;
    if (!all && !s.code.starts_with(prefix)) continue;
    const double score =
        s.intensity_kind == IntensityKind::Jma ? s.value : static_cast<double>(s.level);
    // A reading that is not a number never outranks a real one; among equal
    // scores the later sample wins.
    if (!best || std::isnan(best_score) || (!std::isnan(score) && score >= best_score)) {
      best = i;
      best_score = score;
    }
  }
  if (!best) return std::nullopt;
  const StationSample& s = stations[*best];
  // Only the user's click on the realtime card asks for the strongest station.
  request_focus({.by = FocusBy::Hand, .report = s.as_header_report(), .tab = ListKind::Station});
  selected_index = *best;
  selected_kind = ListKind::Station;
  station_hold = StationHold{s.code};
  return CameraRequest{s.lon, s.lat, 10.0};
}

std::optional<CameraRequest> AppSnapshot::focus_latest_event() {
  // The quake counted at home first, else the latest warning that may still
  // matter (not cancelled, not stale): not `eew_is_live`, as the first focus
  // after start-up also shows a warning of the last ten minutes whose wave
  // has stopped spreading.
  const auto shown = [&](const EewReport& e) {
    return !e.is_cancel && !origin_is_stale(e.origin_ms, *clock_) && has_position(e.lat, e.lon);
  };
  auto it = std::ranges::find_if(eews, [&](const EewReport& e) {
    return home_quake_ && e.event_ref == home_quake_->solution.event_ref && shown(e);
  });
  if (it == eews.end()) it = std::ranges::find_if(eews, shown);
  if (it == eews.end()) return std::nullopt;
  request_focus({.by = FocusBy::Follow, .report = *it, .tab = ListKind::Eew, .new_event = true});
  return CameraRequest{it->lon, it->lat, 7.2};
}

std::optional<RecordCamera> AppSnapshot::latest_record_camera() const {
  for (const EqRecord& r : records) {
    if (!has_position(r.lat, r.lon)) continue;
    return RecordCamera{CameraRequest{r.lon, r.lat, 8.5}, record_key(r)};
  }
  return std::nullopt;
}

std::optional<RecordCamera> AppSnapshot::focus_latest_record() {
  auto target = latest_record_camera();
  if (!target) return std::nullopt;
  for (std::size_t i = 0; i < records.size(); ++i) {
    if (record_key(records[i]) != target->key) continue;
    request_focus(
        {.by = FocusBy::Follow, .report = records[i].as_header_report(), .tab = ListKind::Record, .new_event = true});
    selected_index = i;
    selected_kind = ListKind::Record;
    station_hold.reset();
    break;
  }
  return target;
}

}  // namespace tesk_core
