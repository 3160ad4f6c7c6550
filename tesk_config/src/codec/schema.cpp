// One key table per record and the generic reader and writer they drive.
//
// Index: [messages] [scalar values] [lists and maps] [records] [key tables]
//        [public entry points]

#include "tesk_config/codec.hpp"

#include "codec/toml_depth.hpp"
#include "codec/tree.hpp"
#include "tesk_util/text.hpp"

#include <fmt/format.h>

#include <bitset>
#include <cmath>
#include <limits>
#include <span>
#include <type_traits>

namespace tesk_config {
namespace codec {
namespace {

using Kind = InNode::Kind;
using Status = std::expected<void, ConfigReadError>;

// Passed by reference through each reader down to the nested records. The array form of a record
// is the one place that looks at `mode`, where it decides whether extra elements are an error.
struct Ctx {
  Mode mode;
};

// [messages]
std::unexpected<ConfigReadError> failure(std::string message) {
  // A failure starts with its message alone. `at` adds the position, the map and record readers
  // put keys in front of the path, and `read_base_document` attaches the text, each while the
  // error travels outwards.
  return std::unexpected<ConfigReadError>(ConfigReadError{std::move(message), {}, std::nullopt, std::nullopt});
}

std::unexpected<ConfigReadError> invalid_type(const InNode& n, std::string_view expected) {
  return failure(fmt::format("invalid type: {}, expected {}", describe(n), expected));
}

std::unexpected<ConfigReadError> invalid_value(const InNode& n, std::string_view expected) {
  return failure(fmt::format("invalid value: {}, expected {}", describe(n), expected));
}

// A failure below `n` that has no position yet points at `n`.
Status at(Status st, const InNode& n) {
  // Callers wrap one level after another, so the innermost call sets the span first and the outer
  // ones leave it alone. The error then marks the bad value and not the table around it.
  if (!st && !st.error().span) st.error().span = n.span;
  return st;
}

// [scalar values]
Status read_value(const InNode& n, bool& out, const Ctx&) {
  // Kinds are not converted into each other: 0, 1 or the string "true" is refused for a boolean,
  // just as a number is refused for a string.
  if (n.kind != Kind::Bool) return invalid_type(n, "a boolean");
  out = n.b;
  return {};
}

Status read_value(const InNode& n, std::string& out, const Ctx&) {
  if (n.kind != Kind::String) return invalid_type(n, "a string");
  out = n.s;
  return {};
}

std::optional<double> number_of(const InNode& n) {
  // Integers are accepted where a float is expected, so `5` reads as 5.0. Beyond 2^53 the cast
  // rounds to a nearby double. Strings that spell a number are not numbers here.
  switch (n.kind) {
    case Kind::Int:
      return static_cast<double>(n.i);
    case Kind::UInt:
      return static_cast<double>(n.u);
    case Kind::Float:
      return n.f;
    default:
      return std::nullopt;
  }
}

// Narrowing a double beyond the float range is undefined behaviour in C++,
// so the overflow is rounded by hand as IEEE 754 rounds it: up to half a unit
// above the largest float (3.4028235e38, the largest float's own shortest
// text, lies there) gives the largest float; from the midpoint on, infinity.
float narrow(double v) {
  constexpr float kMax = std::numeric_limits<float>::max();
  // The largest float plus half its unit in the last place, 2^128 - 2^103.
  constexpr double kOverflow = 0x1.ffffffp127;
  // Must come first: comparisons with NaN are false, so a NaN would slip past both range tests
  // below.
  if (std::isnan(v)) return std::numeric_limits<float>::quiet_NaN();
  const double mag = std::fabs(v);
  constexpr float kInf = std::numeric_limits<float>::infinity();
  // The midpoint itself counts as overflow, since the largest float has an odd mantissa and a tie
  // rounds to even. For example 3.5e38 gives infinity here, which the plain float reader then
  // refuses, while 3.4028235e38 passes on to the next line and becomes the largest float.
  if (mag >= kOverflow) return v < 0 ? -kInf : kInf;
  if (mag > static_cast<double>(kMax)) return v < 0 ? -kMax : kMax;
  return static_cast<float>(v);
}

// A key that must hold a number refuses NaN and infinities: the JSON forms
// would write them as null, which no reader accepts, and the next start would
// then drop the whole user overlay.
Status read_value(const InNode& n, double& out, const Ctx&) {
  const auto v = number_of(n);
  if (!v) return invalid_type(n, "f64");
  // TOML can spell `inf` and `nan` as ordinary floats, so the kind check above does not prove the
  // number finite.
  if (!std::isfinite(*v)) return invalid_value(n, "a finite f64");
  out = *v;
  return {};
}

// An integer goes to 32 bits in one rounding step: through a double first,
// an integer beyond 2^53 can be rounded twice and land on the wrong neighbour.
std::optional<float> float_of(const InNode& n) {
  // For example 2^60 + 2^36 + 1 lies just above the midpoint of two floats and rounds up to 2^60 +
  // 2^37. A double would first drop the 1, leaving an exact tie that rounds to even, down to 2^60.
  switch (n.kind) {
    case Kind::Int:
      return static_cast<float>(n.i);
    case Kind::UInt:
      return static_cast<float>(n.u);
    case Kind::Float:
      return narrow(n.f);
    default:
      return std::nullopt;
  }
}

Status read_value(const InNode& n, float& out, const Ctx&) {
  const auto v = float_of(n);
  if (!v) return invalid_type(n, "f32");
  // Tested after narrowing, so a number that is finite as a double but too large for a float, such
  // as 1e39, is refused as well.
  if (!std::isfinite(*v)) return invalid_value(n, "a finite f32");
  out = *v;
  return {};
}

template <class U>
  requires std::is_same_v<U, std::uint32_t> || std::is_same_v<U, std::uint64_t>
Status read_value(const InNode& n, U& out, const Ctx&) {
  constexpr std::string_view name = sizeof(U) == 4 ? "u32" : "u64";
  constexpr auto max = std::numeric_limits<U>::max();
  switch (n.kind) {
    case Kind::Int:
      // The sign has to be tested before the cast: -1 would become 2^64 - 1, which is not above
      // the u64 maximum and would pass. For u32, 4294967295 is accepted and 4294967296 refused.
      if (n.i < 0 || static_cast<std::uint64_t>(n.i) > max) return invalid_value(n, name);
      out = static_cast<U>(n.i);
      return {};
    case Kind::UInt:
      if (n.u > max) return invalid_value(n, name);
      out = static_cast<U>(n.u);
      return {};
    default:
      // A float ends up here even when it holds a whole number: 5.0 is a type error, and nothing
      // is rounded or truncated.
      return invalid_type(n, name);
  }
}

// Optional values: JSON null is absent. A non-finite position has no place to
// be, so it reads as absent too (it is written as null anyway).
template <class T>
Status read_value(const InNode& n, std::optional<T>& out, const Ctx& c) {
  if (n.kind == Kind::Null) {
    out.reset();
    return {};
  }
  // Floating types do not go through the plain readers, because those turn a non-finite number
  // into an error, and here it has to become an absent value.
  if constexpr (std::is_floating_point_v<T>) {
    std::optional<T> v;
    if constexpr (std::is_same_v<T, float>) {
      v = float_of(n);
    } else {
      v = number_of(n);
    }
    if (!v) return invalid_type(n, std::is_same_v<T, float> ? "f32" : "f64");
    const T narrowed = *v;
    // For a float this sees the narrowed number, so 1e39 overflows to infinity and reads as absent
    // too. A value of the wrong kind, such as a string, was already refused above.
    if (std::isfinite(narrowed)) {
      out = narrowed;
    } else {
      out.reset();
    }
    return {};
  } else {
    // Read into a local first, so a failure leaves `out` as it was.
    T value{};
    if (auto st = read_value(n, value, c); !st) return st;
    out = std::move(value);
    return {};
  }
}

// [lists and maps]
Status read_value(const InNode& n, std::vector<std::string>& out, const Ctx& c) {
  if (n.kind != Kind::Array) return invalid_type(n, "a sequence");
  // The list is filled aside and moved into `out` at the end, so one bad element does not leave a
  // half-read list behind.
  std::vector<std::string> list(n.items.size());
  for (std::size_t i = 0; i < n.items.size(); ++i) {
    // The failing element is marked by its span alone; its index does not enter the key path.
    if (auto st = at(read_value(n.items[i], list[i], c), n.items[i]); !st) return st;
  }
  out = std::move(list);
  return {};
}

template <class V>
Status read_value(const InNode& n, std::unordered_map<std::string, V>& out, const Ctx& c) {
  if (n.kind != Kind::Table) return invalid_type(n, "a map");
  std::unordered_map<std::string, V> map;
  map.reserve(n.items.size());
  // `keys` and `items` run in parallel: the key at `i` belongs to the item at `i`.
  for (std::size_t i = 0; i < n.items.size(); ++i) {
    V value{};
    if (auto st = at(read_value(n.items[i], value, c), n.items[i]); !st) {
      // Inserted at the front because the error travels from the inside out: a failure under key
      // `b` of a map under key `a` collects `b` first, then `a`, and reads a, b.
      st.error().key_path.insert(st.error().key_path.begin(), n.keys[i]);
      return st;
    }
    // If a key occurs twice the later value wins, unlike in a record, where a second occurrence is
    // an error.
    map.insert_or_assign(n.keys[i], std::move(value));
  }
  out = std::move(map);
  return {};
}

// [records]
enum class Missing : std::uint8_t {
  Default,         // the member's key default (see `reset`)
  Required,        // "missing field", and required in the array form
  Optional,        // absent in a table, required in the array form
  OptionalAbsent,  // absent in both forms
};

// One row of a key table. The readers and writers are plain function pointers, so a lambda stored
// here cannot capture anything; the member it works on has to be fixed at compile time, as `field`
// does.
template <class T>
struct Field {
  std::string_view key;
  Missing missing;
  Status (*read)(T&, const InNode&, const Ctx&);
  void (*write)(const T&, OutNode&);
  // Sets the key default where it differs from the record default that a
  // value-initialised record already holds.
  void (*reset)(T&) = nullptr;
  // A second name accepted on reading a table. Writing uses `key`, so a file that used the alias
  // comes back with the main name.
  std::string_view alias{};
};

template <class T>
struct Record {
  std::string_view expecting;    // "struct UiConfig"
  // Used when the array form lacks an element that is required there. Records in which no row is
  // `Required` or `Optional` cannot reach that message and leave it empty.
  std::string_view length_text;  // "struct UiConfig with 15 elements"
  // Row order carries meaning: the array form matches elements to rows by position, so moving or
  // inserting a row changes how existing arrays are read. The span does not own the rows, which
  // must outlive it.
  std::span<const Field<T>> fields;
};

// The reading form of one `mag_spread_km` row.
struct Raw {
  std::optional<double> min_magnitude;
  std::optional<double> max_magnitude;
  // Stands in for `min_magnitude` when that one is absent or null; if both are given,
  // `min_magnitude` wins.
  std::optional<double> magnitude;
  double max_km = 0.0;
};

// Has no general definition. Each record gets its own specialisation from `TESK_RECORD` below,
// after the key tables, while the readers that call it come before them.
template <class T>
const Record<T>& record_of();

template <class T>
inline constexpr bool kIsRecord = false;

template <class T>
concept IsRecord = kIsRecord<T>;

// A new record has to be named here and also be given a key table and a `TESK_RECORD` line. The
// list is what makes `IsRecord` true and so selects the generic record reader and writer.
#define TESK_RECORDS(X)                                                                                    \
  X(UiConfig) X(PerformanceConfig) X(WindowConfig) X(MapConfig) X(AudioConfig) X(Raw) X(TravelConfig)      \
  X(LocalConfig) X(TeskSourceConfig) X(WolfxSourceConfig) X(P2pSourceConfig) X(FssnSourceConfig)          \
  X(PancakesSourceConfig) X(StationsConfig) X(TyphoonSourceConfig) X(SourcesConfig) X(FiltersConfig)      \
  X(LogConfig) X(AppConfig)
#define TESK_DECLARE_RECORD(Type)               \
  template <>                                   \
  inline constexpr bool kIsRecord<Type> = true; \
  template <>                                   \
  const Record<Type>& record_of<Type>();
// The specialisations must be declared before the first use that would instantiate the general
// templates; a later declaration would make the program ill-formed.
TESK_RECORDS(TESK_DECLARE_RECORD)
#undef TESK_DECLARE_RECORD

template <class T>
  requires IsRecord<T>
Status read_value(const InNode& n, T& out, const Ctx& c);

// Writers of values.
void write_value(bool v, OutNode& o) {
  o.kind = OutNode::Kind::Bool;
  o.b = v;
}
// Callers must pass a real std::string: a string literal would convert to bool sooner than to
// std::string and pick the overload above.
void write_value(const std::string& v, OutNode& o) {
  o.kind = OutNode::Kind::String;
  o.s = v;
}
void write_value(double v, OutNode& o) {
  o.kind = OutNode::Kind::F64;
  o.f = v;
}
// The separate kind keeps the precision known after the value is stored in `f`: 0.1f widened to
// double is about 0.10000000149, and only the kind tells that 0.1 was meant as a float.
void write_value(float v, OutNode& o) {
  o.kind = OutNode::Kind::F32;
  o.f = v;
}
// Both unsigned widths share one kind, so the tree does not remember whether a number came from 32
// or 64 bits.
void write_value(std::uint32_t v, OutNode& o) {
  o.kind = OutNode::Kind::UInt;
  o.u = v;
}
void write_value(std::uint64_t v, OutNode& o) {
  o.kind = OutNode::Kind::UInt;
  o.u = v;
}
template <class T>
void write_value(const std::optional<T>& v, OutNode& o) {
  // An empty optional still fills its slot in the parent, marked `Absent`, so the parent's `keys`
  // and `items` stay aligned.
  if (v) {
    write_value(*v, o);
  } else {
    o.kind = OutNode::Kind::Absent;
  }
}
void write_value(const std::vector<std::string>& v, OutNode& o) {
  o.kind = OutNode::Kind::Array;
  o.items.resize(v.size());
  for (std::size_t i = 0; i < v.size(); ++i) write_value(v[i], o.items[i]);
}
template <class V>
void write_value(const std::unordered_map<std::string, V>& v, OutNode& o) {
  o.kind = OutNode::Kind::Object;
  o.keys.reserve(v.size());
  o.items.resize(v.size());
  std::size_t i = 0;
  // The order of an unordered map is unspecified, so the entries reach the tree in no stable
  // order. Key and item are added in the same step, which keeps them paired.
  for (const auto& [k, value] : v) {
    o.keys.push_back(k);
    write_value(value, o.items[i++]);
  }
}
template <class T>
  requires IsRecord<T>
void write_value(const T& v, OutNode& o);

// A row bound becomes a value that must be held, so unlike a window position
// it refuses a non-finite number instead of reading it as absent.
Status read_bound(const InNode& n, std::optional<double>& out, const Ctx& c) {
  if (n.kind == Kind::Null) {
    out.reset();
    return {};
  }
  double v = 0.0;
  if (auto st = read_value(n, v, c); !st) return st;
  out = v;
  return {};
}

// A row is first read as `Raw` and then resolved. For example { magnitude = 5, max_km = 300 }
// becomes min 5, max 9.5, distance 300. With neither `min_magnitude` nor `magnitude`, the error
// names the first and points at the row.
Status read_value(const InNode& n, std::vector<MagSpreadPoint>& out, const Ctx& c) {
  if (n.kind != Kind::Array) return invalid_type(n, "a sequence");
  std::vector<MagSpreadPoint> rows;
  rows.reserve(n.items.size());
  for (const auto& item : n.items) {
    Raw raw;
    // A row may also be an array, read by position as min_magnitude, max_magnitude, magnitude,
    // max_km. All four places are then needed: three elements fail with "invalid length 3,
    // expected struct Raw with 4 elements".
    if (auto st = at(read_value(item, raw, c), item); !st) return st;
    const auto min = raw.min_magnitude ? raw.min_magnitude : raw.magnitude;
    if (!min) return at(failure("missing field `min_magnitude`"), item);
    rows.push_back(MagSpreadPoint{*min, raw.max_magnitude.value_or(9.5), raw.max_km});
  }
  out = std::move(rows);
  return {};
}

void write_value(const std::vector<MagSpreadPoint>& v, OutNode& o) {
  o.kind = OutNode::Kind::Array;
  o.items.resize(v.size());
  for (std::size_t i = 0; i < v.size(); ++i) {
    OutNode& row = o.items[i];
    row.kind = OutNode::Kind::Object;
    // The names must stay in step with the item indexes below. Rows are written in their resolved
    // form, without `magnitude`, and read back to the same three values.
    row.keys = {"min_magnitude", "max_magnitude", "max_km"};
    row.items.resize(3);
    write_value(v[i].min_magnitude, row.items[0]);
    write_value(v[i].max_magnitude, row.items[1]);
    write_value(v[i].max_km, row.items[2]);
  }
}

// Accepts a table, matched by key, or an array, matched by row position. Both forms fill a local
// record that starts from its member defaults, and `out` changes only once everything has been
// read, so a failure leaves the caller's record as it was.
template <class T>
  requires IsRecord<T>
Status read_value(const InNode& n, T& out, const Ctx& c) {
  const Record<T>& rec = record_of<T>();
  const auto fields = rec.fields;
  T value{};
  if (n.kind == Kind::Table) {
    // Holds one bit per row, so a table may have at most 32 rows before this has to be widened;
    // the longest ones now have 15.
    std::bitset<32> taken;
    for (std::size_t e = 0; e < n.items.size(); ++e) {
      const std::string& key = n.keys[e];
      std::size_t f = 0;
      while (f < fields.size() && fields[f].key != key && (fields[f].alias.empty() || fields[f].alias != key)) ++f;
      if (f == fields.size()) continue;  // keys a record does not know are skipped unread
      // An alias shares the bit of its row. A table with both `jma_volcano` and `jma_atom`
      // therefore fails at the second one, and the message names the main key, `jma_volcano`.
      if (taken[f]) {
        return at(failure(fmt::format("duplicate field `{}`", fields[f].key)), n.items[e]);
      }
      taken.set(f);
      if (auto st = at(fields[f].read(value, n.items[e], c), n.items[e]); !st) {
        // Puts in the key as the document spells it, so an alias shows up in the path under the
        // name the user wrote.
        st.error().key_path.insert(st.error().key_path.begin(), key);
        return st;
      }
    }
    // Runs after the whole table has been seen, since keys may come in any order. Rows marked
    // `Optional` or `OptionalAbsent` pass without an error.
    for (std::size_t f = 0; f < fields.size(); ++f) {
      if (taken[f]) continue;
      if (fields[f].missing == Missing::Required) {
        // Carries no span of its own: the enclosing reader's `at` points it at this table. For the
        // outermost record nothing wraps the call, so the error has no position.
        return failure(fmt::format("missing field `{}`", fields[f].key));
      }
      // Applies when the record is present but the key is not. If the whole record is left out,
      // this code does not run for it and the outer record's default stands.
      if (fields[f].missing == Missing::Default && fields[f].reset != nullptr) fields[f].reset(value);
    }
  } else if (n.kind == Kind::Array) {
    const std::size_t count = n.items.size();
    for (std::size_t f = 0; f < fields.size(); ++f) {
      if (f < count) {
        // In this form an error gets a span but no key, as the element was found by position.
        if (auto st = at(fields[f].read(value, n.items[f], c), n.items[f]); !st) return st;
        continue;
      }
      switch (fields[f].missing) {
        case Missing::Required:
        case Missing::Optional:
          // The number given is the position of the first missing element that is needed, not the
          // count. A `UiConfig` array holding just the theme takes the default for `language` and
          // fails at the third row with "invalid length 2".
          return failure(fmt::format("invalid length {}, expected {}", f, rec.length_text));
        case Missing::Default:
          if (fields[f].reset != nullptr) fields[f].reset(value);
          break;
        case Missing::OptionalAbsent:
          break;
      }
    }
    // The base document drops extra elements; the value trees refuse them.
    if (count > fields.size() && c.mode != Mode::BaseDocument) {
      return failure(fmt::format("invalid length {}, expected fewer elements in array", count));
    }
  } else {
    return invalid_type(n, rec.expecting);
  }
  out = std::move(value);
  return {};
}

template <class T>
  requires IsRecord<T>
void write_value(const T& v, OutNode& o) {
  const auto fields = record_of<T>().fields;
  o.kind = OutNode::Kind::Object;
  o.keys.reserve(fields.size());
  // One item per row, default values included: nothing is left out for being equal to its default.
  // The items exist before the loop, so each writer fills its own slot in place.
  o.items.resize(fields.size());
  for (std::size_t f = 0; f < fields.size(); ++f) {
    o.keys.emplace_back(fields[f].key);
    fields[f].write(v, o.items[f]);
  }
}

// [key tables]
template <class>
struct MemberOf;
// Splits the type of a member pointer into the class and the member's type, so that a table row
// can name `&UiConfig::theme` and have the record type deduced.
template <class C, class M>
struct MemberOf<M C::*> {
  using Owner = C;
  using Type = M;
};

template <auto Member>
using OwnerOf = typename MemberOf<decltype(Member)>::Owner;

// The member is a template argument and not a parameter, which leaves the two lambdas without
// captures and lets them convert to the function pointers of `Field`.
template <auto Member>
constexpr Field<OwnerOf<Member>> field(std::string_view key, Missing missing,
                                       void (*reset)(OwnerOf<Member>&) = nullptr, std::string_view alias = {}) {
  using Owner = OwnerOf<Member>;
  // The member's declared type picks the `read_value` and `write_value` overloads. Changing that
  // type in the struct changes which input the key accepts, with no edit to the table.
  return Field<Owner>{
      key,
      missing,
      [](Owner& o, const InNode& n, const Ctx& c) { return read_value(n, o.*Member, c); },
      [](const Owner& o, OutNode& out) { write_value(o.*Member, out); },
      reset,
      alias,
  };
}

constexpr auto D = Missing::Default;
// One missing key of this kind fails the whole document: each enclosing reader passes the error
// up, and none falls back to a default. A key added to an existing record as `R` makes files
// without it unreadable.
constexpr auto R = Missing::Required;
constexpr auto O = Missing::Optional;
constexpr auto A = Missing::OptionalAbsent;

const Field<UiConfig> kUi[] = {
    field<&UiConfig::theme>("theme", R),
    field<&UiConfig::language>("language", D),
    field<&UiConfig::show_nied_clock>("show_nied_clock", R),
    field<&UiConfig::sidebar_default_tab>("sidebar_default_tab", R),
    field<&UiConfig::show_sidebar>("show_sidebar", D),
    field<&UiConfig::intensity_scale>("intensity_scale", R),
    field<&UiConfig::always_on_top>("always_on_top", D),
    field<&UiConfig::auto_follow_eew>("auto_follow_eew", D),
    field<&UiConfig::auto_zoom_waves>("auto_zoom_waves", D),
    field<&UiConfig::show_wave_rings>("show_wave_rings", D),
    field<&UiConfig::show_legend>("show_legend", D),
    field<&UiConfig::show_volcanoes>("show_volcanoes", D),
    field<&UiConfig::show_typhoons>("show_typhoons", D),
    field<&UiConfig::show_faults>("show_faults", D),
    field<&UiConfig::typhoon_forecast_agency>("typhoon_forecast_agency", D),
};

const Field<PerformanceConfig> kPerformance[] = {
    field<&PerformanceConfig::device>("device", D),
    field<&PerformanceConfig::profile>("profile", D),
    field<&PerformanceConfig::target_fps>("target_fps", D),
};

const Field<WindowConfig> kWindow[] = {
    field<&WindowConfig::width>("width", D),
    field<&WindowConfig::height>("height", D),
    field<&WindowConfig::x>("x", A),
    field<&WindowConfig::y>("y", A),
    field<&WindowConfig::maximized>("maximized", D),
};

const Field<MapConfig> kMap[] = {
    field<&MapConfig::basemap>("basemap", D),
    field<&MapConfig::projection>("projection", D),
    field<&MapConfig::geodata_dir>("geodata_dir", D),
    field<&MapConfig::tile_base>("tile_base", R),
    field<&MapConfig::tile_source>("tile_source", R),
    field<&MapConfig::default_lon>("default_lon", R),
    field<&MapConfig::default_lat>("default_lat", R),
    field<&MapConfig::default_zoom>("default_zoom", R),
};

const Field<AudioConfig> kAudio[] = {
    field<&AudioConfig::event_pack>("event_pack", R),
    field<&AudioConfig::countdown_pack>("countdown_pack", R),
    field<&AudioConfig::master_volume>("master_volume", R),
    field<&AudioConfig::countdown_volume>("countdown_volume", R),
    field<&AudioConfig::mute>("mute", R),
    field<&AudioConfig::tts_enabled>("tts_enabled", D),
};

// The bounds use `read_bound` because the reader for optional doubles would turn an infinite
// `max_magnitude` into an absent one, and so into 9.5. Their writers are empty since rows are
// written straight from `MagSpreadPoint`, not from `Raw`.
const Field<Raw> kRaw[] = {
    {"min_magnitude", O, [](Raw& r, const InNode& n, const Ctx& c) { return read_bound(n, r.min_magnitude, c); },
     [](const Raw&, OutNode&) {}},
    {"max_magnitude", O, [](Raw& r, const InNode& n, const Ctx& c) { return read_bound(n, r.max_magnitude, c); },
     [](const Raw&, OutNode&) {}},
    {"magnitude", O, [](Raw& r, const InNode& n, const Ctx& c) { return read_bound(n, r.magnitude, c); },
     [](const Raw&, OutNode&) {}},
    field<&Raw::max_km>("max_km", R),
};

const Field<TravelConfig> kTravel[] = {
    field<&TravelConfig::primary>("primary", R),
    field<&TravelConfig::fallback>("fallback", R),
    field<&TravelConfig::linear_last_resort>("linear_last_resort", R),
    field<&TravelConfig::mag_spread_km>("mag_spread_km", D),
};

// Both keys may be left out of a table, but the array form needs both places: a one-element array
// fails with "invalid length 1".
const Field<LocalConfig> kLocal[] = {
    field<&LocalConfig::latitude>("latitude", O),
    field<&LocalConfig::longitude>("longitude", O),
};

// No row is needed in either form, so an empty table and an empty array both give the record
// default.
const Field<TeskSourceConfig> kTesk[] = {
    field<&TeskSourceConfig::enabled>("enabled", D),
    field<&TeskSourceConfig::eew_enabled>("eew_enabled", D),
    field<&TeskSourceConfig::record_enabled>("record_enabled", D),
    field<&TeskSourceConfig::jma_eew>("jma_eew", D),
    field<&TeskSourceConfig::cea_eew>("cea_eew", D),
    field<&TeskSourceConfig::cwa_eew>("cwa_eew", D),
    field<&TeskSourceConfig::kma_eew>("kma_eew", D),
    field<&TeskSourceConfig::sa_eew>("sa_eew", D),
    field<&TeskSourceConfig::early_est_eew>("early_est_eew", D),
    field<&TeskSourceConfig::ws_url>("ws_url", D),
    field<&TeskSourceConfig::access_token>("access_token", A),
    field<&TeskSourceConfig::refresh_token>("refresh_token", A),
    field<&TeskSourceConfig::refresh_expire_at>("refresh_expire_at", D),
    field<&TeskSourceConfig::station_enabled>("station_enabled", D),
    field<&TeskSourceConfig::station_ws_url>("station_ws_url", D),
};

const Field<WolfxSourceConfig> kWolfx[] = {
    field<&WolfxSourceConfig::enabled>("enabled", D),
    field<&WolfxSourceConfig::eew_enabled>("eew_enabled", D),
    field<&WolfxSourceConfig::eqlist_enabled>("eqlist_enabled", D),
    field<&WolfxSourceConfig::jma_eew>("jma_eew", D),
    field<&WolfxSourceConfig::sc_eew>("sc_eew", D),
    field<&WolfxSourceConfig::fj_eew>("fj_eew", D),
    field<&WolfxSourceConfig::cq_eew>("cq_eew", D),
    field<&WolfxSourceConfig::cenc_eew>("cenc_eew", D),
    field<&WolfxSourceConfig::cwa_eew>("cwa_eew", D),
    field<&WolfxSourceConfig::cenc_eqlist>("cenc_eqlist", D),
    field<&WolfxSourceConfig::jma_eqlist>("jma_eqlist", D),
    field<&WolfxSourceConfig::ws_urls>("ws_urls", D),
    field<&WolfxSourceConfig::http_eqlist>("http_eqlist", D),
};

const Field<P2pSourceConfig> kP2p[] = {
    field<&P2pSourceConfig::enabled>("enabled", D),
    field<&P2pSourceConfig::http_history>("http_history", D),
    field<&P2pSourceConfig::ws_url>("ws_url", D),
    field<&P2pSourceConfig::poll_secs>("poll_secs", D),
};

const Field<FssnSourceConfig> kFssn[] = {
    field<&FssnSourceConfig::enabled>("enabled", D),
    field<&FssnSourceConfig::ws_url>("ws_url", D),
};

// `enabled` is on in the record default (the record absent) but off when a
// present record leaves the key out.
const Field<PancakesSourceConfig> kPancakes[] = {
    field<&PancakesSourceConfig::enabled>("enabled", D, [](PancakesSourceConfig& r) { r.enabled = false; }),
    field<&PancakesSourceConfig::base_url>("base_url", D),
    field<&PancakesSourceConfig::ws_url>("ws_url", D),
    field<&PancakesSourceConfig::client_id>("client_id", D),
    field<&PancakesSourceConfig::gq_min_magnitude>("gq_min_magnitude", D),
    field<&PancakesSourceConfig::gq>("gq", D),
    field<&PancakesSourceConfig::jma_volcano>("jma_volcano", D, nullptr, "jma_atom"),
};

// Likewise `kma_enabled`.
const Field<StationsConfig> kStations[] = {
    field<&StationsConfig::jma_enabled>("jma_enabled", D),
    field<&StationsConfig::jma_source>("jma_source", D),
    field<&StationsConfig::jma_tesk_ws>("jma_tesk_ws", D),
    field<&StationsConfig::snet_enabled>("snet_enabled", D),
    field<&StationsConfig::snet_source>("snet_source", D),
    field<&StationsConfig::snet_tesk_ws>("snet_tesk_ws", D),
    field<&StationsConfig::kma_enabled>("kma_enabled", D, [](StationsConfig& r) { r.kma_enabled = false; }),
    field<&StationsConfig::kma_tesk_ws>("kma_tesk_ws", D),
};

const Field<TyphoonSourceConfig> kTyphoon[] = {
    field<&TyphoonSourceConfig::enabled>("enabled", D),
    field<&TyphoonSourceConfig::url>("url", D),
    field<&TyphoonSourceConfig::poll_secs>("poll_secs", D),
};

// The first three records must be present even though their own keys all have defaults: an empty
// `tesk` table is enough, while leaving it out is an error.
const Field<SourcesConfig> kSources[] = {
    field<&SourcesConfig::tesk>("tesk", R),
    field<&SourcesConfig::wolfx>("wolfx", R),
    field<&SourcesConfig::p2pquake>("p2pquake", R),
    field<&SourcesConfig::fssn>("fssn", D),
    field<&SourcesConfig::pancakes>("pancakes", D),
    field<&SourcesConfig::stations>("stations", D),
    field<&SourcesConfig::typhoon>("typhoon", D),
};

const Field<FiltersConfig> kFilters[] = {
    field<&FiltersConfig::record_enabled>("record_enabled", D),
    field<&FiltersConfig::record_mag>("record_mag", D),
    field<&FiltersConfig::place_whitelist>("place_whitelist", D),
};

const Field<LogConfig> kLog[] = {
    field<&LogConfig::enabled>("enabled", D),
    field<&LogConfig::level>("level", D),
    field<&LogConfig::dir>("dir", D),
    field<&LogConfig::console>("console", D),
    field<&LogConfig::keep_days>("keep_days", D),
};

// The root of the document. `performance`, `window`, `filters` and `log` may be missing; the other
// six may not. That includes `local`, whose own keys are optional, so an empty `local` table
// satisfies it.
const Field<AppConfig> kApp[] = {
    field<&AppConfig::ui>("ui", R),
    field<&AppConfig::performance>("performance", D),
    field<&AppConfig::window>("window", D),
    field<&AppConfig::map>("map", R),
    field<&AppConfig::audio>("audio", R),
    field<&AppConfig::travel>("travel", R),
    field<&AppConfig::local>("local", R),
    field<&AppConfig::sources>("sources", R),
    field<&AppConfig::filters>("filters", D),
    field<&AppConfig::log>("log", D),
};

// The record description is a local static, built once on the first call. Its span refers to the
// key table at namespace scope, which lives as long as the program.
#define TESK_RECORD(Type, table, length)                                      \
  template <>                                                                 \
  const Record<Type>& record_of<Type>() {                                     \
    static const Record<Type> r{"struct " #Type, length, std::span(table)}; \
    return r;                                                                 \
  }
// The element counts in these texts are typed by hand and must follow the number of rows in the
// table.
TESK_RECORD(UiConfig, kUi, "struct UiConfig with 15 elements")
TESK_RECORD(PerformanceConfig, kPerformance, "")
TESK_RECORD(WindowConfig, kWindow, "")
TESK_RECORD(MapConfig, kMap, "struct MapConfig with 8 elements")
TESK_RECORD(AudioConfig, kAudio, "struct AudioConfig with 6 elements")
TESK_RECORD(Raw, kRaw, "struct Raw with 4 elements")
TESK_RECORD(TravelConfig, kTravel, "struct TravelConfig with 4 elements")
TESK_RECORD(LocalConfig, kLocal, "struct LocalConfig with 2 elements")
TESK_RECORD(TeskSourceConfig, kTesk, "")
TESK_RECORD(WolfxSourceConfig, kWolfx, "")
TESK_RECORD(P2pSourceConfig, kP2p, "")
TESK_RECORD(FssnSourceConfig, kFssn, "")
TESK_RECORD(PancakesSourceConfig, kPancakes, "")
TESK_RECORD(StationsConfig, kStations, "")
TESK_RECORD(TyphoonSourceConfig, kTyphoon, "")
TESK_RECORD(SourcesConfig, kSources, "struct SourcesConfig with 7 elements")
TESK_RECORD(FiltersConfig, kFilters, "")
TESK_RECORD(LogConfig, kLog, "")
TESK_RECORD(AppConfig, kApp, "struct AppConfig with 10 elements")
#undef TESK_RECORD
#undef TESK_RECORDS

}  // namespace

template <class T>
ReadResult<T> read_record(const InNode& root, Mode mode) {
  T out{};
  const Ctx ctx{mode};
  if (auto st = read_value(root, out, ctx); !st) {
    // Errors from JSON trees leave without a key path; the two TOML modes keep theirs.
    if (mode == Mode::JsonTree) st.error().key_path.clear();
    return std::unexpected(std::move(st.error()));
  }
  return out;
}

template <class T>
OutNode write_record(const T& record) {
  OutNode out;
  write_value(record, out);
  return out;
}

}  // namespace codec

// [public entry points]
ReadResult<AppConfig> read_base_document(std::string_view text) {
  // Has to run before `toml::parse`, so that text nested too deep does not reach the parser. The
  // value returned is used as a byte offset, marked by a one-byte span.
  if (const auto line = codec::find_too_deep_toml_line(text)) {
    return std::unexpected(ConfigReadError{fmt::format("keys nested deeper than {} levels", codec::kMaxTomlKeyDepth),
                                           {},
                                           ByteSpan{*line, *line + 1},
                                           std::string(text)});
  }
  toml::table root;
  try {
    root = toml::parse(text);
  } catch (const toml::parse_error& e) {
    ConfigReadError err{std::string(e.description()), {}, std::nullopt, std::string(text)};
    // The parser reports a line and a column, both counted from 1, while a span holds byte offsets
    // into the text, so the position is converted below.
    const auto& pos = e.source().begin;
    // Reuse the document walk's position arithmetic through a one-byte span.
    std::size_t line = 1;
    std::size_t at = 0;
    // Stops just after the newline that ends the line before, or at the end of the text if there
    // are fewer lines.
    while (at < text.size() && line < pos.line) {
      if (text[at++] == '\n') ++line;
    }
    // Each step passes one character, not one byte: after the lead byte the inner loop skips UTF-8
    // continuation bytes (10xxxxxx). In `é=x`, column 2 is thus byte offset 2. The newline test
    // keeps the position on its line.
    for (std::size_t col = 1; col < pos.column && at < text.size() && text[at] != '\n'; ++col) {
      ++at;
      while (at < text.size() && (static_cast<unsigned char>(text[at]) & 0xC0U) == 0x80U) ++at;
    }
    // For an error at the end of the input `at` equals the text's size, so the span then covers
    // the place just past the last byte.
    err.span = ByteSpan{at, at + 1};
    return std::unexpected(std::move(err));
  }
  auto result = codec::read_record<AppConfig>(codec::from_base_document(root, text), codec::Mode::BaseDocument);
  // The error takes its own copy, because `text` is a view that may end before the error is shown.
  // The depth and syntax errors above carry a copy too.
  if (!result) result.error().document_text = std::string(text);
  return result;
}

template <class T>
ReadResult<T> deserialize_toml(const toml::node& node) {
  return codec::read_record<T>(codec::from_toml_tree(node), codec::Mode::TomlTree);
}

template <class T>
ReadResult<T> deserialize_json(const nlohmann::json& value) {
  return codec::read_record<T>(codec::from_json(value), codec::Mode::JsonTree);
}

template <class T>
std::string serialize_pretty(const T& record) {
  return codec::to_pretty_json(codec::write_record(record));
}

template <class T>
nlohmann::json serialize_json(const T& record) {
  return codec::to_json(codec::write_record(record));
}

// Unlike the two JSON writers this one can fail, and it hands back the message as a string for the
// caller to check.
template <class T>
std::expected<toml::table, std::string> serialize_toml(const T& record) {
  return codec::to_toml(codec::write_record(record));
}

// The template bodies are in this source file, so other files can link against just the types
// instantiated here. A new public record needs a line in this list too; `Raw` is internal and has
// none.
#define TESK_INSTANTIATE(Type)                                                       \
  template ReadResult<Type> deserialize_toml<Type>(const toml::node&);               \
  template ReadResult<Type> deserialize_json<Type>(const nlohmann::json&);           \
  template std::string serialize_pretty<Type>(const Type&);                          \
  template nlohmann::json serialize_json<Type>(const Type&);                         \
  template std::expected<toml::table, std::string> serialize_toml<Type>(const Type&);
TESK_INSTANTIATE(AppConfig)
TESK_INSTANTIATE(UiConfig)
TESK_INSTANTIATE(PerformanceConfig)
TESK_INSTANTIATE(WindowConfig)
TESK_INSTANTIATE(MapConfig)
TESK_INSTANTIATE(AudioConfig)
TESK_INSTANTIATE(TravelConfig)
TESK_INSTANTIATE(LocalConfig)
TESK_INSTANTIATE(SourcesConfig)
TESK_INSTANTIATE(TeskSourceConfig)
TESK_INSTANTIATE(WolfxSourceConfig)
TESK_INSTANTIATE(P2pSourceConfig)
TESK_INSTANTIATE(FssnSourceConfig)
TESK_INSTANTIATE(PancakesSourceConfig)
TESK_INSTANTIATE(StationsConfig)
TESK_INSTANTIATE(TyphoonSourceConfig)
TESK_INSTANTIATE(FiltersConfig)
TESK_INSTANTIATE(LogConfig)
#undef TESK_INSTANTIATE

}  // namespace tesk_config
