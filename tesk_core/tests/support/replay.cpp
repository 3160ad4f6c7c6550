/*
 * Turns text with one JSON object per line into a list of steps, and plays such a list into a
 * snapshot. On the way in, each line's "kind" selects an event struct, whose fields are filled by
 * name through overloads that recurse into arrays and nested objects. A bad value throws with its
 * path in the message, and the parser turns that into a failed Result with the line number. On the
 * way out, a step first sets the caller's clock, then changes the caller's store, so both carry
 * over from one replay call to the next.
 */
#include "support/replay.hpp"

#include <fmt/format.h>
#include "tesk_util/nlohmann_json.hpp"

#include <fstream>
#include <limits>
#include <set>
#include <sstream>
#include <stdexcept>
#include <type_traits>
#include <utility>

#include "tesk_util/text.hpp"

namespace tesk_core::testing {
namespace {

using json = nlohmann::json;

// Thrown inside this file only; parse_replay turns it into an Error.
struct FixtureError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// Readers of one JSON value into one field type; declared first because
// objects and lists nest and call each other.
void read_value(const json& v, std::string& out, const std::string& what);
void read_value(const json& v, bool& out, const std::string& what);
void read_value(const json& v, double& out, const std::string& what);
template <class I>
  requires(std::is_integral_v<I> && !std::is_same_v<I, bool>)
void read_value(const json& v, I& out, const std::string& what);
void read_value(const json& v, IntensityKind& out, const std::string& what);
void read_value(const json& v, LinkState& out, const std::string& what);
// The templates that call read_value look it up where they are defined, and argument-dependent
// lookup on json, std or model types doesn't reach this unnamed namespace. An overload for a new
// field type therefore has to be declared here, ahead of ObjectReader, as well as defined below.
template <class T>
void read_value(const json& v, std::optional<T>& out, const std::string& what);
template <class T>
void read_value(const json& v, std::vector<T>& out, const std::string& what);
void read_value(const json& v, TsunamiArea& out, const std::string& what);
void read_value(const json& v, StationSample& out, const std::string& what);
void read_value(const json& v, TyphoonQuadrants& out, const std::string& what);
void read_value(const json& v, TyphoonForecastPoint& out, const std::string& what);
void read_value(const json& v, TyphoonForecast& out, const std::string& what);
void read_value(const json& v, TyphoonTrackPoint& out, const std::string& what);
void read_value(const json& v, TyphoonInfo& out, const std::string& what);

// Reads the keys of one object into fields and remembers which keys it read,
// so that a key no field claims is reported.
class ObjectReader {
 public:
  ObjectReader(const json& object, std::string what) : object_(object), what_(std::move(what)) {
    if (!object_.is_object()) throw FixtureError(fmt::format("{} must be an object", what_));
  }

  // Marks a key as known without reading it, for keys that other code handles; finish() then
  // accepts it.
  void skip(const char* key) { used_.insert(key); }

  // A missing key is no error: the field keeps the value it had, so a fixture line can name just
  // what matters to it. The path grows with the nesting, so a bad latitude in the first typhoon is
  // reported as "typhoons.list[0].lat".
  template <class T>
  void operator()(const char* key, T& field) {
    used_.insert(key);
    const auto it = object_.find(key);
    if (it == object_.end()) return;
    read_value(*it, field, fmt::format("{}.{}", what_, key));
  }

  // Has to be called after the last field is read, as a key not yet asked for counts as unknown.
  // Without this call a misspelt key would pass unnoticed and its field would quietly keep the
  // default.
  void finish() const {
    for (const auto& [key, value] : object_.items()) {
      if (!used_.contains(key)) throw FixtureError(fmt::format("{}: unknown key \"{}\"", what_, key));
    }
  }

 private:
  // Held by reference, so the JSON value must outlive the reader; copying or moving the reader
  // doesn't extend its life.
  const json& object_;
  std::string what_;
  std::set<std::string, std::less<>> used_;
};

void read_value(const json& v, std::string& out, const std::string& what) {
  if (!v.is_string()) throw FixtureError(what + " must be a string");
  out = v.get<std::string>();
}

void read_value(const json& v, bool& out, const std::string& what) {
  if (!v.is_boolean()) throw FixtureError(what + " must be a boolean");
  out = v.get<bool>();
}

void read_value(const json& v, double& out, const std::string& what) {
  // JSON has no literal for NaN, so the exact string "NaN" stands for it and is tested before the
  // number check. Whole numbers are accepted too: 5 is read as 5.0.
  if (v.is_string() && v.get<std::string>() == "NaN") {
    out = std::numeric_limits<double>::quiet_NaN();
    return;
  }
  if (!v.is_number()) throw FixtureError(what + " must be a number (or \"NaN\")");
  out = v.get<double>();
}

template <class I>
  requires(std::is_integral_v<I> && !std::is_same_v<I, bool>)
void read_value(const json& v, I& out, const std::string& what) {
  // Refuses 5.0 as well as 5.5, since the parser stores both as floating point. An integer too
  // large for 64 bits is also stored that way and ends here rather than at the range checks.
  if (!v.is_number_integer()) throw FixtureError(what + " must be an integer");
  // The parser stores non-negative integers as unsigned, so they are compared as unsigned and
  // values above the int64 range aren't misread. For a std::uint8_t field 255 passes and 256 is
  // out of range.
  if (v.is_number_unsigned()) {
    const auto u = v.get<std::uint64_t>();
    if (u > static_cast<std::uint64_t>(std::numeric_limits<I>::max())) {
      throw FixtureError(what + " is out of range");
    }
    out = static_cast<I>(u);
    return;
  }
  const auto s = v.get<std::int64_t>();
  // For an unsigned field the lower bound is 0, so -1 is refused here. The s > 0 test guards the
  // cast after it: -5 as a std::uint64_t would be a huge number and fail the upper bound even for
  // a signed field.
  if (s < static_cast<std::int64_t>(std::numeric_limits<I>::min()) ||
      (s > 0 && static_cast<std::uint64_t>(s) > static_cast<std::uint64_t>(std::numeric_limits<I>::max()))) {
    throw FixtureError(what + " is out of range");
  }
  out = static_cast<I>(s);
}

void read_value(const json& v, IntensityKind& out, const std::string& what) {
  std::string s;
  // Goes through the string overload, so a number or null gets that overload's message; the names
  // below are matched case for case.
  read_value(v, s, what);
  if (s == "Jma") {
    out = IntensityKind::Jma;
  } else if (s == "Cn") {
    out = IntensityKind::Cn;
  } else {
    throw FixtureError(what + " must be \"Jma\" or \"Cn\"");
  }
}

void read_value(const json& v, LinkState& out, const std::string& what) {
  std::string s;
  read_value(v, s, what);
  if (s == "Connected") {
    out = LinkState::Connected;
  } else if (s == "Connecting") {
    out = LinkState::Connecting;
  } else if (s == "Failed") {
    out = LinkState::Failed;
  } else {
    throw FixtureError(what + " must be \"Connected\", \"Connecting\" or \"Failed\"");
  }
}

template <class T>
void read_value(const json& v, std::optional<T>& out, const std::string& what) {
  // An explicit null empties the optional, whereas a missing key never gets here and leaves the
  // field's default. The value is read into a temporary, so a failed read leaves the old content
  // in place.
  if (v.is_null()) {
    out.reset();
    return;
  }
  T value{};
  read_value(v, value, what);
  out = std::move(value);
}

template <class T>
void read_value(const json& v, std::vector<T>& out, const std::string& what) {
  if (!v.is_array()) throw FixtureError(what + " must be an array");
  // The array replaces what the field held instead of adding to it, and an empty array gives an
  // empty list.
  out.clear();
  for (std::size_t i = 0; i < v.size(); ++i) {
    // A fresh item each time round, so a key missing from one element takes the type's default and
    // not its neighbour's value.
    T item{};
    read_value(v[i], item, fmt::format("{}[{}]", what, i));
    out.push_back(std::move(item));
  }
}

void read_value(const json& v, TsunamiArea& out, const std::string& what) {
  // The object overloads from here on share one pattern: read each field by key, then finish().
  // Keys may come in any order in the JSON, and a new field needs its own r(...) line or its key
  // is refused.
  ObjectReader r(v, what);
  r("name", out.name);
  r("grade", out.grade);
  r.finish();
}

void read_value(const json& v, StationSample& out, const std::string& what) {
  ObjectReader r(v, what);
  r("code", out.code);
  r("name", out.name);
  r("intensity_text", out.intensity_text);
  r("lat", out.lat);
  r("lon", out.lon);
  r("value", out.value);
  r("intensity_kind", out.intensity_kind);
  r("level", out.level);
  r.finish();
}

void read_value(const json& v, TyphoonQuadrants& out, const std::string& what) {
  ObjectReader r(v, what);
  r("ne", out.ne);
  r("se", out.se);
  r("sw", out.sw);
  r("nw", out.nw);
  r.finish();
}

void read_value(const json& v, TyphoonForecastPoint& out, const std::string& what) {
  ObjectReader r(v, what);
  r("time", out.time);
  r("grade", out.grade);
  r("lon", out.lon);
  r("lat", out.lat);
  r("power", out.power);
  r.finish();
}

void read_value(const json& v, TyphoonForecast& out, const std::string& what) {
  ObjectReader r(v, what);
  r("agency", out.agency);
  r("points", out.points);
  r.finish();
}

void read_value(const json& v, TyphoonTrackPoint& out, const std::string& what) {
  ObjectReader r(v, what);
  r("radius7", out.radius7);
  r("radius10", out.radius10);
  r("radius12", out.radius12);
  r("time", out.time);
  r("grade", out.grade);
  r("move_direction", out.move_direction);
  r("forecasts", out.forecasts);
  r("lon", out.lon);
  r("lat", out.lat);
  r("wind_speed", out.wind_speed);
  r("pressure_hpa", out.pressure_hpa);
  r("move_speed", out.move_speed);
  r("power", out.power);
  r.finish();
}

void read_value(const json& v, TyphoonInfo& out, const std::string& what) {
  ObjectReader r(v, what);
  r("id", out.id);
  r("name", out.name);
  r("name_en", out.name_en);
  r("grade", out.grade);
  r("move_direction", out.move_direction);
  r("update_time", out.update_time);
  r("points", out.points);
  r("lon", out.lon);
  r("lat", out.lat);
  r("pressure_hpa", out.pressure_hpa);
  r("wind_speed", out.wind_speed);
  r("move_speed", out.move_speed);
  r("power", out.power);
  r.finish();
}

// The event keys sit beside "kind" and "at_ms" in one object.
ObjectReader event_reader(const json& line, const std::string& what) {
  ObjectReader r(line, what);
  // read_step reads these two keys itself; without the skips, finish() would refuse every event
  // line because of its "kind".
  r.skip("kind");
  r.skip("at_ms");
  return r;
}

// The kind picks the struct and also heads the path in error messages. Each branch starts from a
// default-constructed value and calls finish() before returning it, so a stray key stops the line
// from becoming an event.
ReplayEvent read_event(const json& line, const std::string& kind) {
  const std::string what = kind;
  if (kind == "health") {
    ReplayHealth e;
    auto r = event_reader(line, what);
    r("source", e.source);
    r("state", e.state);
    r.finish();
    return e;
  }
  if (kind == "eew") {
    EewReport e;
    auto r = event_reader(line, what);
    r("source", e.source);
    r("event_id", e.event_id);
    r("serial", e.serial);
    r("place", e.place);
    r("magnitude", e.magnitude);
    r("depth_km", e.depth_km);
    r("lat", e.lat);
    r("lon", e.lon);
    r("origin_ms", e.origin_ms);
    r("intensity_text", e.intensity_text);
    r("final_seen_ms", e.final_seen_ms);
    r("intensity_kind", e.intensity_kind);
    r("is_final", e.is_final);
    r("is_cancel", e.is_cancel);
    r("is_assumption", e.is_assumption);
    r("is_warning", e.is_warning);
    r("level", e.level);
    r.finish();
    return e;
  }
  if (kind == "record") {
    // A fixture can set just the record fields listed here; a key such as "felt" or "issued_ms" is
    // refused as unknown.
    EqRecord e;
    auto r = event_reader(line, what);
    r("source", e.source);
    r("place", e.place);
    r("time_text", e.time_text);
    r("magnitude", e.magnitude);
    r("intensity_text", e.intensity_text);
    r("lat", e.lat);
    r("lon", e.lon);
    r("depth_km", e.depth_km);
    r("origin_ms", e.origin_ms);
    r("intensity_kind", e.intensity_kind);
    r("is_automatic", e.is_automatic);
    r("magnitude_unknown", e.magnitude_unknown);
    r("hypocenter_unknown", e.hypocenter_unknown);
    r("level", e.level);
    r.finish();
    return e;
  }
  if (kind == "stations") {
    ReplayStations e;
    auto r = event_reader(line, what);
    r("source", e.source);
    r("samples", e.samples);
    r.finish();
    return e;
  }
  if (kind == "station_clock") {
    ReplayStationClock e;
    auto r = event_reader(line, what);
    r("source", e.source);
    r("data_time_ms", e.data_time_ms);
    r.finish();
    return e;
  }
  if (kind == "tsunami") {
    TsunamiInfo e;
    auto r = event_reader(line, what);
    r("title", e.title);
    r("grade", e.grade);
    r("area_text", e.area_text);
    r("areas", e.areas);
    r("source", e.source);
    r("issued_ms", e.issued_ms);
    r("expire_ms", e.expire_ms);
    r("is_cancel", e.is_cancel);
    r("priority", e.priority);
    r.finish();
    return e;
  }
  if (kind == "volcano") {
    VolcanoNotice e;
    auto r = event_reader(line, what);
    r("source", e.source);
    r("name", e.name);
    r("title", e.title);
    r("time_text", e.time_text);
    r("issued_ms", e.issued_ms);
    r("lat", e.lat);
    r("lon", e.lon);
    r.finish();
    return e;
  }
  if (kind == "typhoons") {
    ReplayTyphoons e;
    auto r = event_reader(line, what);
    r("list", e.list);
    r.finish();
    return e;
  }
  if (kind == "mark") {
    ReplayMark e;
    auto r = event_reader(line, what);
    r("name", e.name);
    r.finish();
    // replay() takes an empty name to mean "run to the end", so a mark without a name could never
    // be a stopping point.
    if (e.name.empty()) throw FixtureError("mark needs a name");
    return e;
  }
  throw FixtureError(fmt::format("unknown kind \"{}\"", kind));
}

ReplayStep read_step(std::string_view text, std::size_t line_no) {
  // With exceptions off, bad JSON comes back as a discarded value, which gives a short message in
  // place of the library's own.
  const json line = json::parse(text, nullptr, /*allow_exceptions=*/false);
  if (line.is_discarded()) throw FixtureError("not valid JSON");
  if (!line.is_object()) throw FixtureError("a line must be a JSON object");
  const auto kind = line.find("kind");
  if (kind == line.end() || !kind->is_string()) throw FixtureError("\"kind\" must be a string");
  ReplayStep step;
  step.line = line_no;
  // Without "at_ms" the step carries no time and replay() leaves the clock where the step before
  // put it. A null isn't the same as leaving it out: it fails as not being an integer.
  if (const auto at = line.find("at_ms"); at != line.end()) {
    std::int64_t at_ms = 0;
    read_value(*at, at_ms, "at_ms");
    step.at_ms = at_ms;
  }
  step.event = read_event(line, kind->get<std::string>());
  return step;
}

}  // namespace

// All or nothing: the first bad line ends the parse and the steps read so far are dropped. Blank
// and comment lines are counted too, so the number in the message matches the line in the file.
tesk_util::Result<std::vector<ReplayStep>> parse_replay(std::string_view text) {
  std::vector<ReplayStep> steps;
  std::size_t line_no = 0;
  std::size_t pos = 0;
  // The last line needs no newline: for "a\nb" the second search finds none, end becomes 3 and pos
  // 4, which stops the loop. Text that ends in a newline gives one more empty line at pos == size,
  // which is skipped below.
  while (pos <= text.size()) {
    const std::size_t end = std::min(text.find('\n', pos), text.size());
    const std::string_view raw = text.substr(pos, end - pos);
    pos = end + 1;
    ++line_no;
    const std::string_view line = tesk_util::text::trim(raw);
    // The empty test has to come first, as front() on an empty view is undefined. Trimming
    // beforehand lets an indented '#' start a comment.
    if (line.empty() || line.front() == '#') continue;
    // Catches std::exception and not just FixtureError, so an exception from the JSON library also
    // becomes a failed Result with its line number.
    try {
      steps.push_back(read_step(line, line_no));
    } catch (const std::exception& e) {
      return tesk_util::fail(fmt::format("line {}: {}", line_no, e.what()));
    }
  }
  return steps;
}

tesk_util::Result<std::vector<ReplayStep>> read_replay_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return tesk_util::fail(fmt::format("read {}: cannot open", path.string()));
  std::ostringstream buffer;
  buffer << in.rdbuf();
  // The parse error knows just its line number; the context adds which file it was.
  return tesk_util::with_context(parse_replay(buffer.str()), fmt::format("read {}", path.string()));
}

void apply_replay_event(AppSnapshot& store, const ReplayEvent& event) {
  // There is no catch-all overload, so an event type added to the variant without its own
  // operator() here fails to compile.
  struct Visitor {
    AppSnapshot& store;
    void operator()(const ReplayHealth& e) const { store.set_health(e.source, e.state); }
    void operator()(const EewReport& e) const { store.upsert_eew(e); }
    void operator()(const EqRecord& e) const { store.upsert_record(e); }
    // No data time is passed, so the batch is dated by the snapshot's clock; that is why replay()
    // sets the clock before it applies a step.
    void operator()(const ReplayStations& e) const { store.merge_stations(e.source, e.samples); }
    void operator()(const ReplayStationClock& e) const {
      store.touch_station_clock(e.source, e.data_time_ms);
    }
    void operator()(const TsunamiInfo& e) const { store.upsert_tsunami(e); }
    void operator()(const VolcanoNotice& e) const { store.upsert_volcano(e); }
    void operator()(const ReplayTyphoons& e) const { store.replace_typhoons(e.list); }
    void operator()(const ReplayMark&) const {}
  };
  std::visit(Visitor{store}, event);
}

// Returns the index of the next step to run, to be passed as from in the next call. With five
// steps and the mark at index 2, the first call returns 3, and a second from 3 with an empty until
// runs the rest and returns 5. The clock should be the one the store was built on, or the steps'
// times won't reach it.
tesk_util::Result<std::size_t> replay(AppSnapshot& store, tesk_util::ManualClock& clock,
                                      const std::vector<ReplayStep>& steps, std::size_t from,
                                      std::string_view until) {
  // Looks for the mark before anything runs, so a misspelt name fails with the store and the clock
  // untouched. Marks before from don't count.
  if (!until.empty()) {
    bool found = false;
    for (std::size_t i = from; i < steps.size() && !found; ++i) {
      const auto* mark = std::get_if<ReplayMark>(&steps[i].event);
      found = mark != nullptr && mark->name == until;
    }
    if (!found) return tesk_util::fail(fmt::format("no mark \"{}\" after step {}", until, from));
  }
  for (std::size_t i = from; i < steps.size(); ++i) {
    const ReplayStep& step = steps[i];
    if (step.at_ms) clock.set_ms(*step.at_ms);
    apply_replay_event(store, step.event);
    const auto* mark = std::get_if<ReplayMark>(&step.event);
    // Tested after the step is applied, so a mark's own "at_ms" has already moved the clock when
    // the caller looks at the store. If a name occurs twice, the first one at or after from stops
    // the run.
    if (!until.empty() && mark != nullptr && mark->name == until) return i + 1;
  }
  return steps.size();
}

}  // namespace tesk_core::testing
