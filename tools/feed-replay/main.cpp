// feed-replay: feed frames in, events out.
//
// Reads JSON lines {"feed": "<name>", "frame": "<raw text>"} from a file or
// standard input, runs each frame through the decoder of its feed with the
// default source settings (or those of a settings file: the same JSON as the
// per-user "settings.json", merged over the defaults as the program merges
// that file, so that a kind that is off by default can be switched on), and
// writes every resulting event as one JSON line with all its fields. Station feeds keep their station lists between lines,
// as a live connection does. For HTTP polls the frame is the response body.
//
// Feeds: wolfx, wolfx-cwa, wolfx-cenc-list, tesk, fssn, pancakes, p2pquake,
// kmoni, s-net (or snet), kma-station (or kma).
//
//   feed-replay [--place-dir DIR] [--settings FILE] [FILE]
//
// Without FILE, or with FILE "-", the lines come from standard input; "-"
// is refused as the value of an option, which cannot be standard input too.
// Each option may be given once.

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <string>
#include <string_view>

#include "tesk_util/nlohmann_json.hpp"
#include <spdlog/sinks/stdout_color_sinks.h>
#include <spdlog/spdlog.h>

#include "tesk_config/config.hpp"
#include "tesk_config/sources.hpp"
#include "tesk_net/adapter/fssn.hpp"
#include "tesk_net/adapter/p2pquake.hpp"
#include "tesk_net/adapter/pancakes.hpp"
#include "tesk_net/adapter/stations.hpp"
#include "tesk_net/adapter/tesk.hpp"
#include "tesk_net/adapter/wolfx.hpp"
#include "tesk_net/bus.hpp"
#include "tesk_net/json.hpp"
#include "tesk_net/place.hpp"

namespace {

using nlohmann::ordered_json;
using tesk_net::bus::NetEvent;

const char* kind_name(tesk_core::IntensityKind k) { return k == tesk_core::IntensityKind::Jma ? "Jma" : "Cn"; }

const char* link_name(tesk_core::LinkState s) {
  switch (s) {
    case tesk_core::LinkState::Connected: return "Connected";
    case tesk_core::LinkState::Connecting: return "Connecting";
    case tesk_core::LinkState::Failed: return "Failed";
  }
  return "Failed";
}

ordered_json to_json(const tesk_core::EewReport& r) {
  return ordered_json{{"source", r.source},     {"event_id", r.event_id},
                      {"place", r.place},       {"intensity_text", r.intensity_text},
                      {"magnitude", r.magnitude}, {"depth_km", r.depth_km},
                      {"lat", r.lat},           {"lon", r.lon},
                      {"origin_ms", r.origin_ms}, {"final_seen_ms", r.final_seen_ms},
                      {"serial", r.serial},     {"intensity_kind", kind_name(r.intensity_kind)},
                      {"is_final", r.is_final}, {"is_cancel", r.is_cancel},
                      {"is_assumption", r.is_assumption}, {"is_warning", r.is_warning},
                      {"level", r.level}, {"depth_unknown", r.depth_unknown}};
}

ordered_json to_json(const tesk_core::EqRecord& r) {
  ordered_json felt = ordered_json::array();
  for (const auto& f : r.felt) felt.push_back({{"prefecture", f.prefecture}, {"level", f.level}});
  return ordered_json{{"source", r.source},       {"place", r.place},
                      {"time_text", r.time_text}, {"intensity_text", r.intensity_text},
                      {"magnitude", r.magnitude}, {"lat", r.lat},
                      {"lon", r.lon},             {"depth_km", r.depth_km},
                      {"origin_ms", r.origin_ms}, {"intensity_kind", kind_name(r.intensity_kind)},
                      {"is_automatic", r.is_automatic}, {"magnitude_unknown", r.magnitude_unknown},
                      {"hypocenter_unknown", r.hypocenter_unknown}, {"level", r.level},
                      {"origin_to_minute", r.origin_to_minute}, {"quake_number", r.quake_number},
                      {"intensity_estimated", r.intensity_estimated}, {"issued_ms", r.issued_ms},
                      {"felt", felt}, {"intensity_of_flash", r.intensity_of_flash}};
}

ordered_json to_json(const tesk_core::StationSample& s) {
  return ordered_json{{"code", s.code},   {"name", s.name}, {"intensity_text", s.intensity_text},
                      {"lat", s.lat},     {"lon", s.lon},   {"value", s.value},
                      {"intensity_kind", kind_name(s.intensity_kind)}, {"level", s.level}};
}

ordered_json to_json(const tesk_core::TsunamiInfo& t) {
  ordered_json areas = ordered_json::array();
  for (const auto& a : t.areas) areas.push_back({{"name", a.name}, {"grade", a.grade}});
  return ordered_json{{"title", t.title},         {"grade", t.grade},       {"area_text", t.area_text},
                      {"areas", areas},           {"source", t.source},     {"issued_ms", t.issued_ms},
                      {"expire_ms", t.expire_ms}, {"is_cancel", t.is_cancel}, {"priority", t.priority}};
}

ordered_json to_json(const tesk_core::VolcanoNotice& v) {
  return ordered_json{{"source", v.source},       {"name", v.name},         {"title", v.title},
                      {"time_text", v.time_text}, {"issued_ms", v.issued_ms}, {"lat", v.lat},
                      {"lon", v.lon}};
}

ordered_json to_json(const NetEvent& event) {
  return std::visit(
      [](const auto& e) -> ordered_json {
        using T = std::decay_t<decltype(e)>;
        if constexpr (std::is_same_v<T, NetEvent::Health>) {
          return {{"event", "Health"}, {"source", std::string(e.source)}, {"state", link_name(e.state)}};
        } else if constexpr (std::is_same_v<T, NetEvent::Eew>) {
          return {{"event", "Eew"}, {"report", to_json(e.report)}};
        } else if constexpr (std::is_same_v<T, NetEvent::Record>) {
          return {{"event", "Record"}, {"record", to_json(e.record)}};
        } else if constexpr (std::is_same_v<T, NetEvent::Stations>) {
          ordered_json samples = ordered_json::array();
          for (const auto& s : e.samples) samples.push_back(to_json(s));
          return {{"event", "Stations"},
                  {"source", std::string(e.source)},
                  {"samples", samples},
                  {"data_ms", e.data_ms ? ordered_json(*e.data_ms) : ordered_json(nullptr)}};
        } else if constexpr (std::is_same_v<T, NetEvent::StationClock>) {
          return {{"event", "StationClock"},
                  {"source", std::string(e.source)},
                  {"data_ms", e.data_ms ? ordered_json(*e.data_ms) : ordered_json(nullptr)}};
        } else if constexpr (std::is_same_v<T, NetEvent::Tsunami>) {
          return {{"event", "Tsunami"}, {"info", to_json(e.info)}};
        } else if constexpr (std::is_same_v<T, NetEvent::Volcano>) {
          return {{"event", "Volcano"}, {"notice", to_json(e.notice)}};
        } else {
          return {{"event", "Typhoons"}, {"count", e.list.size()}};
        }
      },
      event.value);
}

struct Replay {
  tesk_config::SourcesConfig sources;
  std::vector<tesk_net::adapter::KmoniMeta> kmoni;
  tesk_net::adapter::SnetFrameState snet;
  std::vector<tesk_net::adapter::KmoniMeta> kma;

  bool run(const tesk_net::bus::EventSender& tx, std::string_view feed, std::string_view frame) {
    namespace a = tesk_net::adapter;
    if (feed == "wolfx") {
      a::ingest_wolfx_frame(tx, frame, sources.wolfx);
    } else if (feed == "wolfx-cwa") {
      a::ingest_wolfx_cwa_eew(tx, frame);
    } else if (feed == "wolfx-cenc-list") {
      if (auto body = tesk_net::json::parse(frame)) a::ingest_wolfx_cenc_eqlist_value(tx, *body);
    } else if (feed == "tesk") {
      a::ingest_tesk_frame(tx, frame, &sources.tesk);
    } else if (feed == "fssn") {
      a::ingest_fssn_frame(tx, frame);
    } else if (feed == "pancakes") {
      a::ingest_pancakes_event(tx, frame, sources.pancakes);
    } else if (feed == "p2pquake") {
      a::ingest_p2p_items(tx, frame);
    } else if (feed == "kmoni") {
      a::ingest_kmoni_frame(kmoni, tx, frame);
    } else if (feed == "s-net" || feed == "snet") {
      a::ingest_snet_frame(snet, tx, frame);
    } else if (feed == "kma-station" || feed == "kma") {
      a::ingest_kma_station_frame(kma, tx, frame);
    } else {
      return false;
    }
    return true;
  }
};

}  // namespace

int main(int argc, char** argv) {
  std::filesystem::path place_dir = std::filesystem::path(TESK_BUILD_RESOURCE_ROOT) / "media" / "place";
  std::string input_path;
  std::string settings_path;
  bool place_dir_given = false;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--place-dir" || arg == "--settings") {
      // An empty value would silently mean "the defaults" or "here".
      if (i + 1 == argc || argv[i + 1][0] == '\0') {
        std::cerr << "feed-replay: " << arg << " needs a value\n";
        return 2;
      }
      // Taking the last of two would replay with settings the user did not
      // mean half the time.
      const bool given = arg == "--place-dir" ? place_dir_given : !settings_path.empty();
      if (given) {
        std::cerr << "feed-replay: " << arg << " given twice\n";
        return 2;
      }
      // "-" means standard input on this command line, and the options read
      // only named files and folders: taken as a name, it would read a stray
      // file "-" in the working folder (as TOML, for its lack of ".json").
      // A file of that name is "./-".
      if (std::string_view(argv[i + 1]) == "-") {
        std::cerr << "feed-replay: " << arg
                  << " - : standard input cannot be read here; name the file (./- for one called \"-\")\n";
        return 2;
      }
      if (arg == "--place-dir") {
        place_dir = argv[++i];
        place_dir_given = true;
      } else {
        settings_path = argv[++i];
      }
    } else if (arg == "-h" || arg == "--help") {
      std::cout << "usage: feed-replay [--place-dir DIR] [--settings FILE] [FILE]\n"
                   "reads {\"feed\": ..., \"frame\": ...} lines from FILE (standard input without\n"
                   "FILE or with \"-\"), prints one JSON line per event\n"
                   "--settings: a settings.json whose source switches the decoders follow\n"
                   "(\"-\" is standard input, refused as an option's value)\n";
      return 0;
    } else if (arg.size() > 1 && arg[0] == '-') {
      // A misspelt option must not be read as the input file.
      std::cerr << "feed-replay: unknown option " << arg << " (see --help)\n";
      return 2;
    } else if (arg.empty()) {
      std::cerr << "feed-replay: the input file name is empty\n";
      return 2;
    } else if (!input_path.empty()) {
      std::cerr << "feed-replay: only one input file may be given (" << input_path << ", " << arg << ")\n";
      return 2;
    } else {
      input_path = arg;
    }
  }
  // Standard output carries events only; log lines go to standard error.
  spdlog::set_default_logger(spdlog::stderr_color_mt("feed-replay"));
  tesk_net::place::load_from_dir(place_dir);

  // "-" is standard input, as for most tools; a file of that name is "./-".
  const bool from_stdin = input_path.empty() || input_path == "-";
  std::ifstream file;
  if (!from_stdin) {
    file.open(input_path);
    if (!file) {
      std::cerr << "feed-replay: cannot open " << input_path << "\n";
      return 2;
    }
  }
  std::istream& in = from_stdin ? std::cin : file;

  auto [tx, rx] = tesk_net::bus::channel();
  Replay replay;
  if (!settings_path.empty()) {
    tesk_config::AppConfig config = tesk_config::AppConfig::defaults();
    if (auto merged = config.apply_user_overlay_file(settings_path); !merged) {
      std::cerr << "feed-replay: settings " << settings_path << ": " << merged.error().display() << "\n";
      return 2;
    }
    config.migrate_removed_station_sources();
    replay.sources = std::move(config.sources);
  }
  std::string line;
  int line_no = 0;
  int bad_lines = 0;
  while (std::getline(in, line)) {
    ++line_no;
    if (line.find_first_not_of(" \t\r") == std::string::npos) continue;
    const auto entry = tesk_net::json::parse(line);
    const auto field = [&](const char* key) -> const nlohmann::json* {
      if (!entry || !entry->is_object()) return nullptr;
      const auto it = entry->find(key);
      return it == entry->end() ? nullptr : &*it;
    };
    const nlohmann::json* feed = field("feed");
    const nlohmann::json* frame = field("frame");
    if (feed == nullptr || frame == nullptr || !feed->is_string() || !frame->is_string()) {
      std::cerr << "feed-replay: line " << line_no << ": expected {\"feed\": text, \"frame\": text}\n";
      ++bad_lines;
      continue;
    }
    if (!replay.run(tx, feed->get_ref<const std::string&>(), frame->get_ref<const std::string&>())) {
      std::cerr << "feed-replay: line " << line_no << ": unknown feed " << feed->dump() << "\n";
      ++bad_lines;
      continue;
    }
    while (true) {
      auto got = rx.try_recv();
      if (!std::holds_alternative<NetEvent>(got)) break;
      std::cout << to_json(std::get<NetEvent>(got)).dump(-1, ' ', false, ordered_json::error_handler_t::replace)
                << "\n";
    }
  }
  std::cout.flush();
  return bad_lines == 0 ? 0 : 1;
}
