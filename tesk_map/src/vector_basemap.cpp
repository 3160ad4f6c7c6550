/*
 * Loads map outlines on a background thread and hands them to VectorBasemap. start_load spawns a
 * detached loader that reads the world layer, then the regional and national ones, trying file
 * names in order of preference. Each result travels as a packet through a mutex-guarded
 * LoadChannel, and poll moves it into the layers. A generation number marks which load a packet
 * belongs to, so results of a replaced load are dropped. The owner has to keep calling poll, or
 * nothing arrives.
 */
#include "tesk_map/vector_basemap.hpp"

#include "tesk_util/detached.hpp"

#include <fcntl.h>
#include <pthread.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <deque>
#include <exception>
#include <mutex>
#include <set>
#include <system_error>
#include <utility>
#include <variant>

#include <fmt/format.h>
#include "tesk_util/nlohmann_json.hpp"

#include "basemap_log.hpp"
#include "tesk_map/basemap_geography.hpp"
#include "tesk_map/strict_json.hpp"
#include "tesk_map/topojson.hpp"
#include "tesk_util/text.hpp"

namespace tesk_map::vector_basemap {

namespace fs = std::filesystem;
using spdlog::level::info;
using spdlog::level::warn;

// ---------------------------------------------------------------------------
// [SECTION] Loader channel
// ---------------------------------------------------------------------------

using Packet = std::variant<WorldPacket, RegionalPacket>;

// Unbounded, one sender (the loader thread), one receiver (the basemap). The
// sender learns that the receiver is gone at its next send; the receiver
// learns that the sender is gone (finished, or died without a result).
class LoadChannel {
 public:
  // Returns false once the receiver has closed, and the packet is discarded; load_packets uses
  // this to skip the second, now pointless, half of its work.
  bool send(std::uint64_t generation, Packet packet) {
    std::lock_guard lock(mutex_);
    if (!receiver_alive_) return false;
    queue_.emplace_back(generation, std::move(packet));
    return true;
  }
  // Doesn't wait for a packet: an empty queue returns at once, so poll is not held up while files
  // are being read.
  std::optional<std::pair<std::uint64_t, Packet>> try_receive() {
    std::lock_guard lock(mutex_);
    if (queue_.empty()) return std::nullopt;
    auto item = std::move(queue_.front());
    queue_.pop_front();
    return item;
  }
  // Nothing queued and the sender gone.
  bool drained_and_closed() {
    // Both conditions are read under one lock. A sender that has finished but left packets behind
    // doesn't count as closed until they have been taken out.
    std::lock_guard lock(mutex_);
    return queue_.empty() && !sender_alive_;
  }
  // Leaves the queue alone, so packets sent before the thread ended can still be received.
  void close_sender() {
    std::lock_guard lock(mutex_);
    sender_alive_ = false;
  }
  void close_receiver() {
    std::lock_guard lock(mutex_);
    receiver_alive_ = false;
    // Frees queued geometry right away instead of keeping it until the loader thread lets go of
    // the channel.
    queue_.clear();
  }

 private:
  std::mutex mutex_;
  std::deque<std::pair<std::uint64_t, Packet>> queue_;
  // Both flags go from true to false once and never back; a new load gets a new channel.
  bool sender_alive_ = true;
  bool receiver_alive_ = true;
};

namespace {

// ---------------------------------------------------------------------------
// [SECTION] GeoJSON basemap records
// ---------------------------------------------------------------------------

constexpr std::string_view kCollectionFields[] = {"features"};
// The index is what read_feature_collection sees: 0 is properties, which it skips, and 1 is
// geometry.
constexpr std::string_view kFeatureFields[] = {"properties", "geometry"};
constexpr std::string_view kGeometryFields[] = {"type", "coordinates"};

// Appends the rings of one geometry to out. The coordinates are kept as a tree until the record
// ends, because "type", which decides how to read them, may come after them. Types other than
// Polygon and MultiPolygon add nothing.
void read_geometry_into(json::Reader& r, std::vector<RingSet>& out) {
  static constexpr json::Record rec{"Geometry", kGeometryFields, 0b11, 2};
  std::string type;
  nlohmann::json coordinates;
  json::read_record(r, rec, [&](std::size_t i) {
    if (i == 0) {
      type = r.read_string("a string");
    } else {
      coordinates = r.read_value();
    }
  });
  if (type == "Polygon") {
    for (RingSet& rs : polygon_ringsets(coordinates)) out.push_back(std::move(rs));
  } else if (type == "MultiPolygon" && coordinates.is_array()) {
    // A MultiPolygon is an array of Polygon coordinate arrays, so its members go through the same
    // conversion one at a time.
    for (const auto& member : coordinates) {
      for (RingSet& rs : polygon_ringsets(member)) out.push_back(std::move(rs));
    }
  }
}

// Features are converted one by one as they are read, so only one feature's
// coordinate tree is held at a time.
std::vector<RingSet> read_feature_collection(json::Reader& r) {
  static constexpr json::Record collection{"FeatureCollection", kCollectionFields, 0b1, 1};
  static constexpr json::Record feature{"Feature", kFeatureFields, 0, 2};
  std::vector<RingSet> out;
  json::read_record(r, collection, [&](std::size_t) {
    r.begin_array("a sequence of struct Feature");
    while (r.next_element()) {
      json::read_record(r, feature, [&](std::size_t i) {
        // A null geometry is legal in GeoJSON and is passed over. The value still has to be
        // consumed, or the reader would not stand at the next member.
        if (i == 0 || r.at_null()) {
          r.skip_value();
        } else {
          read_geometry_into(r, out);
        }
      });
    }
  });
  return out;
}

bool ends_with(std::string_view s, std::string_view suffix) {
  // The size test must come first: with a shorter s the subtraction would wrap around and substr
  // would throw.
  return s.size() >= suffix.size() && s.substr(s.size() - suffix.size()) == suffix;
}

// File names on Linux are plain bytes, so they are made valid UTF-8 before they go into a log line
// or status text.
std::string path_text(const fs::path& p) { return tesk_util::text::sanitize_utf8(p.string()); }

// Far beyond any basemap (the finest world layer is a few megabytes).
constexpr std::size_t kMaxFileBytes = std::size_t{1} << 30;
// Entries the "日本" folder walk looks at before it stops.
constexpr std::size_t kMaxWalkEntries = 100'000;

// Linux allows 15 characters plus the terminator and refuses longer names. The loader's name is
// exactly 15 long, so a longer one would silently have no effect.
void name_thread(const char* name) { pthread_setname_np(pthread_self(), name); }

}  // namespace

// ---------------------------------------------------------------------------
// [SECTION] File loaders
// ---------------------------------------------------------------------------

std::optional<fs::path> first_existing(const fs::path& dir, std::span<const std::string_view> names) {
  // The order of names is the order of preference. The error_code overload makes a path that can't
  // be examined count as absent instead of throwing.
  for (std::string_view name : names) {
    fs::path p = dir / fs::path(std::string(name));
    std::error_code ec;
    if (fs::is_regular_file(p, ec)) return p;
  }
  return std::nullopt;
}

tesk_util::Result<std::string> read_text_file(const fs::path& path) {
  // Opened without blocking and read only when it is a regular file: a pipe
  // or a device under a basemap name must not stall the loader for ever.
  const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return tesk_util::fail(std::error_code(errno, std::generic_category()).message());
  // Closes the descriptor on each of the returns below, including the failing ones.
  struct FdGuard {
    int fd;
    ~FdGuard() { ::close(fd); }
  } guard{fd};
  struct stat st {};
  // Asks the open descriptor, not the path, so type and size belong to the very file that is read
  // even if the path is replaced meanwhile.
  if (::fstat(fd, &st) != 0) return tesk_util::fail(std::error_code(errno, std::generic_category()).message());
  if (!S_ISREG(st.st_mode)) return tesk_util::fail("not a regular file");
  // Checked before the buffer is sized, so a huge file fails with a message instead of a huge
  // allocation.
  if (st.st_size > static_cast<off_t>(kMaxFileBytes)) {
    return tesk_util::fail(fmt::format("file larger than {} bytes", kMaxFileBytes));
  }
  std::string text;
  text.resize(static_cast<std::size_t>(st.st_size));
  std::size_t got = 0;
  // read may deliver less than asked, so it is repeated from the offset reached: a 1000-byte file
  // may arrive as 600 and then 400. Bytes appended after fstat are not read, because the buffer
  // keeps the size seen there.
  while (got < text.size()) {
    const ssize_t n = ::read(fd, text.data() + got, text.size() - got);
    if (n < 0) {
      if (errno == EINTR || errno == EAGAIN) continue;
      return tesk_util::fail(std::error_code(errno, std::generic_category()).message());
    }
    if (n == 0) break;  // shrank while reading
    got += static_cast<std::size_t>(n);
  }
  // Cuts off the zero bytes left at the end if the file became shorter while it was read.
  text.resize(got);
  if (!tesk_util::text::is_valid_utf8(text)) return tesk_util::fail("stream did not contain valid UTF-8");
  return text;
}

tesk_util::Result<std::vector<RingSet>> load_file(const fs::path& path) {
  auto text = read_text_file(path);
  if (!text) return std::unexpected(std::move(text.error()));
  return rings_from_geojson(*text);
}

tesk_util::Result<std::vector<RingSet>> rings_from_geojson(std::string_view text) {
  return json::read_document<std::vector<RingSet>>(text, [](json::Reader& r) { return read_feature_collection(r); });
}

// Chooses the parser by file name, ignoring ASCII case: "World.Topo.JSON" is read as TopoJSON and
// "world.geo.json" as GeoJSON. A name that isn't valid UTF-8 goes to the GeoJSON reader without a
// look at its ending.
tesk_util::Result<std::vector<RingSet>> load_any_map(const fs::path& path) {
  const std::string name = path.filename().string();
  if (name.empty() || !tesk_util::text::is_valid_utf8(name)) return load_file(path);
  const std::string lower = tesk_util::text::ascii_lower(name);
  if (!ends_with(lower, ".topo.json") && !ends_with(lower, ".topojson")) return load_file(path);
  auto text = read_text_file(path);
  if (!text) return std::unexpected(std::move(text.error()));
  auto polygons = topojson::load_region_polygons(*text);
  if (!polygons) return std::unexpected(std::move(polygons.error()));
  std::vector<RingSet> out;
  for (const auto& p : *polygons) {
    for (RingSet& rs : ringsets_from_polygon(p.outer, p.holes)) out.push_back(std::move(rs));
  }
  return out;
}

// Empty both when the file is missing and when it fails, but the counters differ: a missing file
// changes neither, a broken one raises files and skipped. A file that parses to no rings is a
// success and returns an empty list, so callers don't move on to their next source.
std::optional<std::vector<RingSet>> try_load_rings(const fs::path& path, std::size_t& files, std::size_t& skipped,
                                                   std::string_view label) {
  std::error_code ec;
  if (!fs::is_regular_file(path, ec)) return std::nullopt;
  ++files;
  auto rings = load_file(path);
  if (!rings) {
    ++skipped;
    basemap_log::line(warn, "底图加载失败",
                      {{"path", path_text(path)}, {"error", rings.error().display()}, {"label", std::string(label)}});
    return std::nullopt;
  }
  basemap_log::line(info, "loaded basemap layer",
                    {{"path", path_text(path)}, {"rings", std::to_string(rings->size())}, {"label", std::string(label)}});
  return std::move(*rings);
}

// The fine map in dir is preferred; the names under "regional" are tried if it is missing or can't
// be parsed. A failure is logged and counted but not passed on, so a packet results in either case
// and the caller can go on to the regional data.
WorldPacket load_world_lods(const fs::path& dir) {
  static constexpr std::string_view kFine[] = {"medium.global.modified.geo.json", "medium.global.modified.geojson",
                                               "medium.global.geo.json"};
  static constexpr std::string_view kFallback[] = {"medium.global.modified.topo.json", "world.geo.json",
                                                   "world.geojson"};
  std::vector<RingSet> rings;
  std::size_t tried = 0;
  std::size_t failed = 0;
  bool loaded = false;
  if (auto fine = first_existing(dir, kFine)) {
    ++tried;
    auto r = load_any_map(*fine);
    if (r) {
      basemap_log::line(info, "loaded fine world basemap GeoJSON",
                        {{"path", path_text(*fine)}, {"rings", std::to_string(r->size())}});
      rings = std::move(*r);
      loaded = true;
    } else {
      ++failed;
      basemap_log::line(warn, "精细世界底图加载失败，回退区域",
                        {{"path", path_text(*fine)}, {"error", r.error().display()}});
    }
  }
  if (!loaded) {
    if (auto fallback = first_existing(dir / "regional", kFallback)) {
      ++tried;
      auto r = load_any_map(*fallback);
      if (r) {
        basemap_log::line(info, "loaded regional world basemap",
                          {{"path", path_text(*fallback)}, {"rings", std::to_string(r->size())}});
        rings = std::move(*r);
        loaded = true;
      } else {
        ++failed;
        basemap_log::line(warn, "区域世界底图加载失败", {{"path", path_text(*fallback)}, {"error", r.error().display()}});
      }
    }
  }
  for (RingSet& patch : builtin_diaoyu_patches()) rings.push_back(std::move(patch));
  // Runs after the patches have been added, so it sees the complete world list.
  rings = strip_zangnan_corridor_from_world(std::move(rings));
  WorldPacket out;
  // Counted before the rings are moved into the layer below.
  out.rings = rings.size();
  // If the fine file fails and the fallback loads, tried is 2 and failed is 1, so files is 3 and
  // skipped is 1.
  out.files = loaded ? tried + 1 : tried;  // the patches count as a file
  out.skipped = failed;
  out.layer.levels[0] = std::move(rings);
  return out;
}

// Tries three sources in turn: one file under "regional", the files below the "日本" folder, and the
// globalquake file. A source that can't be read leads on to the next, while files and skipped keep
// adding up over the attempts.
std::vector<RingSet> load_jp_pref_rings(const fs::path& dir, std::size_t& files, std::size_t& skipped) {
  static constexpr std::string_view kJapan[] = {"jp.pref.topo.json", "jp_pref.geo.json", "jp_pref.geojson"};
  if (auto path = first_existing(dir / "regional", kJapan)) {
    ++files;
    auto r = load_any_map(*path);
    if (r) {
      auto jp = strip_jp_diaoyu_rings(std::move(*r));
      basemap_log::line(info, "loaded regional jp pref", {{"path", path_text(*path)}, {"rings", std::to_string(jp.size())}});
      return jp;
    }
    ++skipped;
    basemap_log::line(warn, "区域日本区划加载失败", {{"path", path_text(*path)}, {"error", r.error().display()}});
  }

  const fs::path folder = dir / fs::path("日本");
  std::error_code ec;
  if (fs::is_directory(folder, ec)) {
    // Links are followed; a directory reached twice (a link cycle, or two
    // links to one place) is walked once.
    std::set<std::pair<dev_t, ino_t>> visited;
    std::vector<fs::path> stack{folder};
    std::vector<fs::path> found;
    std::size_t entries = 0;
    // Folders wait on a stack instead of in recursive calls, so deep nesting can't exhaust the
    // thread's stack. The entry limit is tested here too, because the break in the inner loop
    // leaves just one folder.
    while (!stack.empty() && entries <= kMaxWalkEntries) {
      fs::path current = std::move(stack.back());
      stack.pop_back();
      struct stat st {};
      // stat follows links, so device and inode name the real folder whatever path led to it; a
      // failed insert means it was walked before.
      if (::stat(current.c_str(), &st) != 0 || !visited.insert({st.st_dev, st.st_ino}).second) continue;
      fs::directory_iterator it(current, ec);
      // An unreadable folder is passed over and the walk goes on with the others.
      if (ec) continue;
      for (; it != fs::directory_iterator(); it.increment(ec)) {
        if (ec || ++entries > kMaxWalkEntries) break;
        const fs::path& p = it->path();
        std::error_code type_ec;
        if (fs::is_directory(p, type_ec)) {
          stack.push_back(p);
          continue;
        }
        const std::string name = p.filename().string();
        if (!tesk_util::text::is_valid_utf8(name)) continue;
        const std::string lower = tesk_util::text::ascii_lower(name);
        if (ends_with(lower, ".geojson") || ends_with(lower, ".json")) found.push_back(p);
      }
    }
    if (entries > kMaxWalkEntries) {
      // A link to somewhere huge (the root, a home folder) would keep the
      // loader walking for minutes; what was found so far is used.
      basemap_log::line(warn, "日本 GeoJSON 目录过大，停止遍历",
                        {{"path", path_text(folder)}, {"entries", std::to_string(kMaxWalkEntries)}});
    }
    // Directory order is not defined, so sorting gives the same ring order on each run.
    std::sort(found.begin(), found.end());
    std::vector<RingSet> collected;
    for (const fs::path& p : found) {
      ++files;
      auto r = load_file(p);
      if (r) {
        for (RingSet& rs : *r) collected.push_back(std::move(rs));
      } else {
        ++skipped;
        basemap_log::line(warn, "跳过日本 GeoJSON", {{"path", path_text(p)}, {"error", r.error().display()}});
      }
    }
    // A folder that yields no rings at all doesn't count as a result, and the last source below
    // gets its turn.
    if (!collected.empty()) {
      auto jp = strip_jp_diaoyu_rings(std::move(collected));
      basemap_log::line(info, "loaded jp prefs from 日本/", {{"rings", std::to_string(jp.size())}});
      return jp;
    }
  }

  if (auto r = try_load_rings(dir / "globalquake" / "jp-prefectures.geojson", files, skipped,
                              "loaded GlobalQuake jp-prefectures (fallback)")) {
    return strip_jp_diaoyu_rings(std::move(*r));
  }
  return {};
}

// Joins Chinese and Japanese rings in one list. For China the second source is tried when the
// first is missing or broken, not when it loads without rings.
RegionalRings load_regional_rings(const fs::path& dir) {
  static constexpr std::string_view kChina[] = {"cn.province.topo.json", "cn_province.geo.json",
                                                "cn_province.geojson"};
  RegionalRings out;
  if (auto r = try_load_rings(dir / "globalquake" / "cn-prefectures.geojson", out.files, out.skipped,
                              "GlobalQuake cn-prefectures")) {
    for (RingSet& rs : *r) out.rings.push_back(std::move(rs));
  } else if (auto path = first_existing(dir / "regional", kChina)) {
    ++out.files;
    auto cn = load_any_map(*path);
    if (cn) {
      basemap_log::line(info, "regional cn province", {{"path", path_text(*path)}, {"rings", std::to_string(cn->size())}});
      for (RingSet& rs : *cn) out.rings.push_back(std::move(rs));
    } else {
      ++out.skipped;
      basemap_log::line(warn, "区域中国省界加载失败", {{"path", path_text(*path)}, {"error", cn.error().display()}});
    }
  }
  for (RingSet& rs : load_jp_pref_rings(dir, out.files, out.skipped)) out.rings.push_back(std::move(rs));
  basemap_log::line(info, "regional admin rings loaded (provincial only)",
                    {{"total", std::to_string(out.rings.size())},
                     {"files", std::to_string(out.files)},
                     {"skipped", std::to_string(out.skipped)}});
  return out;
}

RegionalPacket build_regional_packet(const fs::path& dir) {
  RegionalRings regional = load_regional_rings(dir);
  std::vector<RingSet> patches = builtin_diaoyu_patches();
  // Dissolved before the patches are appended, so the patches don't take part in the merging; they
  // are then added to both lists as they are.
  std::vector<RingSet> national = dissolve_national_outlines(regional.rings);
  // Copied here because the next loop moves the same patches away; the two loops can't change
  // places.
  for (const RingSet& p : patches) national.push_back(p);
  for (RingSet& p : patches) regional.rings.push_back(std::move(p));
  RegionalPacket out;
  out.rings = regional.rings.size();
  out.files = regional.files;
  out.skipped = regional.skipped;
  // Levels 0 and 2 get the same rings and level 1 stays empty. The copy has to come before the
  // move, as it does for the national rings.
  out.regional.levels[0] = regional.rings;
  out.regional.levels[2] = std::move(regional.rings);
  out.national.levels[0] = national;
  out.national.levels[2] = std::move(national);
  return out;
}

// ---------------------------------------------------------------------------
// [SECTION] VectorBasemap: loading and polling
// ---------------------------------------------------------------------------

bool LayerLods::has_rings() const {
  return std::any_of(levels.begin(), levels.end(), [](const auto& l) { return !l.empty(); });
}

VectorBasemap::VectorBasemap() = default;
// The loader thread is detached and shares ownership of the channel, so it may outlive this
// object. Closing the receiver makes its next send fail, which ends the work early without waiting
// for it here.
VectorBasemap::~VectorBasemap() {
  if (loader_) loader_->close_receiver();
}
VectorBasemap::VectorBasemap(VectorBasemap&&) noexcept = default;
// Written out so that a load still running for the old contents is told to stop before its channel
// is let go. A new member has to be added to this list by hand, whereas the move constructor picks
// it up by itself.
VectorBasemap& VectorBasemap::operator=(VectorBasemap&& other) noexcept {
  if (this != &other) {
    if (loader_) loader_->close_receiver();
    loader_ = std::move(other.loader_);
    world_ = std::move(other.world_);
    regional_ = std::move(other.regional_);
    national_ = std::move(other.national_);
    status_text_ = std::move(other.status_text_);
    mesh_cache_ = std::move(other.mesh_cache_);
    scratch_ = std::move(other.scratch_);
    dir_ = std::move(other.dir_);
    generation_ = other.generation_;
    world_ready_ = other.world_ready_;
    regional_ready_ = other.regional_ready_;
    globe_ = other.globe_;
    status_ = other.status_;
  }
  return *this;
}

// Drops the layers together with the mesh cache and the ready flags, which would otherwise
// describe geometry that is gone. Status and generation are left to the caller.
void VectorBasemap::clear_geometry() {
  for (LayerLods* layer : {&world_, &regional_, &national_}) {
    for (auto& level : layer->levels) level.clear();
  }
  mesh_cache_.reset();
  world_ready_ = false;
  regional_ready_ = false;
}

// Installs finished layers without a loader. Raising the generation makes poll discard packets of
// a load started earlier, so they can't overwrite these layers.
void VectorBasemap::set_layers(LayerLods world, LayerLods regional, LayerLods national) {
  world_ = std::move(world);
  regional_ = std::move(regional);
  national_ = std::move(national);
  world_ready_ = world_.has_rings();
  regional_ready_ = regional_.has_rings() || national_.has_rings();
  mesh_cache_.reset();
  ++generation_;
}

// Ends the current load as failed. Layers that were already installed stay, so a world map that
// arrived before the failure can still be shown.
void VectorBasemap::fail_loader(std::string text) {
  if (loader_) loader_->close_receiver();
  loader_.reset();
  status_ = BasemapStatus::Failed;
  status_text_ = std::move(text);
}

namespace {

// The world goes first so that it can be installed while the regional files are still being read.
// If the first send is refused, the regional packet isn't built.
void load_packets(LoadChannel& channel, const fs::path& dir, std::uint64_t generation) {
  WorldPacket world = load_world_lods(dir);
  if (channel.send(generation, std::move(world))) channel.send(generation, build_regional_packet(dir));
}

}  // namespace

void VectorBasemap::load_dir(const fs::path& dir, bool globe) { start_load(dir, globe, &load_packets); }

void VectorBasemap::start_load(const fs::path& dir, bool globe, LoaderBody body) {
  std::error_code ec;
  if (!fs::is_directory(dir, ec)) {
    basemap_log::line(warn, "geodata 目录不存在，矢量底图未加载", {{"path", path_text(dir)}});
    status_ = BasemapStatus::Failed;
    status_text_ = fmt::format("geodata 不存在：{}", path_text(dir));
    return;
  }
  // Switching between globe and flat map counts as a different load, even for the same folder.
  const bool same = dir_ && *dir_ == dir && globe_ && *globe_ == globe;
  // A loader whose thread has ended without a result will never finish.
  const bool loader_gone = !loader_ || loader_->drained_and_closed();
  const bool running = (status_ == BasemapStatus::Loading || status_ == BasemapStatus::WorldReady) && !loader_gone;
  // Makes repeated calls with the same arguments cheap while a load is under way or after it has
  // brought a world layer. A failed load, or one whose thread died, is started again by the next
  // call.
  if (same && ((status_ == BasemapStatus::Done && world_ready_) || running)) return;
  // When the same load is repeated, the old geometry stays in place until new packets replace it.
  if (!same) clear_geometry();

  // Raised before the thread starts, which gets its own copy, so poll can tell this load's packets
  // from those of earlier ones.
  ++generation_;
  dir_ = dir;
  globe_ = globe;
  status_ = BasemapStatus::Loading;
  status_text_ = globe ? "正在加载球体底图…" : "正在加载平面底图…";

  auto channel = std::make_shared<LoadChannel>();
  // Tells the previous loader to stop at its next send. Each load has its own channel, so the two
  // can't mix their packets.
  if (loader_) loader_->close_receiver();
  loader_ = channel;
  const std::uint64_t generation = generation_;
  try {
    // The lambda holds copies and a share of the channel but not this object, which may therefore
    // be moved or destroyed while the thread runs.
    tesk_util::detached::spawn([channel, dir, generation, body] {
      name_thread("quorvel-geodata");
      // An exception that leaves a thread function ends the whole program, so it is logged here
      // and the load simply stops.
      try {
        body(*channel, dir, generation);
      } catch (const std::exception& e) {
        basemap_log::line(spdlog::level::err, "basemap loader failed", {{"error", e.what()}});
      } catch (...) {
        basemap_log::line(spdlog::level::err, "basemap loader failed", {{"error", "unknown exception"}});
      }
      // Reached after success and after a caught exception alike. Without it, poll would wait for
      // ever for a loader that died.
      channel->close_sender();
    });
  } catch (const std::system_error& e) {
    basemap_log::line(warn, "basemap loader thread spawn failed", {{"error", e.what()}});
    // No thread exists to close the sender side, so the channel is dropped here and the status set
    // at once.
    fail_loader(fmt::format("矢量底图加载线程无法启动：{}", e.what()));
  }
}

// Takes over what the loader has finished so far and returns true if a packet was installed.
// Returns false without a load in progress.
bool VectorBasemap::poll() {
  if (!loader_) return false;
  // This second reference keeps the channel alive when loader_ is reset further down.
  std::shared_ptr<LoadChannel> channel = loader_;
  bool installed = false;
  bool complete = false;
  while (auto item = channel->try_receive()) {
    auto& [generation, packet] = *item;
    // A packet from before the last load or set_layers call is dropped, and the queue is read on.
    if (generation != generation_) continue;
    // The cached meshes belong to the layers about to be replaced.
    mesh_cache_.reset();
    installed = true;
    if (auto* world = std::get_if<WorldPacket>(&packet)) {
      world_ = std::move(world->layer);
      world_ready_ = world_.has_rings();
      status_ = BasemapStatus::WorldReady;
      status_text_ = world_ready_ ? fmt::format("世界底图就绪（{} 环），正在加载区划…", world->rings)
                                  : "世界底图为空，正在加载区划…";
      basemap_log::line(info, "vector world layer ready",
                        {{"rings", std::to_string(world->rings)},
                         {"files", std::to_string(world->files)},
                         {"skipped", std::to_string(world->skipped)}});
    } else {
      auto& regional = std::get<RegionalPacket>(packet);
      regional_ = std::move(regional.regional);
      national_ = std::move(regional.national);
      regional_ready_ = regional_.has_rings() || national_.has_rings();
      // One usable layer is enough: a missing world file with good regional data still ends as
      // Done, and the load fails when neither has rings.
      const bool done = world_ready_ || regional_ready_;
      status_ = done ? BasemapStatus::Done : BasemapStatus::Failed;
      status_text_ = done ? "" : "矢量底图加载失败（无可用几何）";
      basemap_log::line(info, "vector basemap fully loaded",
                        {{"rings", std::to_string(regional.rings)},
                         {"files", std::to_string(regional.files)},
                         {"skipped", std::to_string(regional.skipped)},
                         {"world", std::to_string(world_.levels[2].size())},
                         {"regional", std::to_string(regional_.levels[2].size())},
                         {"national", std::to_string(national_.levels[2].size())}});
      complete = true;
      // The regional packet is the last of a load, so nothing after it is waited for.
      break;
    }
  }
  // Tested before the closed check, because after the last packet the thread has often ended
  // already, and a finished load would look like an interrupted one. A packet that comes in after
  // the loop leaves the queue non-empty, so the channel doesn't count as closed and the next poll
  // picks it up.
  if (complete) {
    channel->close_receiver();
    loader_.reset();
  } else if (channel->drained_and_closed()) {
    // The thread ended without its last packet: it will never send it.
    basemap_log::line(warn, "basemap loader ended without result", {{"generation", std::to_string(generation_)}});
    fail_loader("矢量底图加载中断");
  }
  return installed;
}

BasemapMode apply_basemap_settings(VectorBasemap& basemap, std::string_view basemap_setting, std::string_view theme,
                                   bool tile_address_set, const fs::path& geodata_dir, bool globe) {
  const BasemapMode mode = resolve_basemap_mode(basemap_setting, theme, tile_address_set);
  // Outlines are needed in each mode but Tiles, and on the globe even then. Calling this again
  // with unchanged settings doesn't restart a running or finished load, because start_load checks
  // for that.
  if (mode != BasemapMode::Tiles || globe) basemap.load_dir(geodata_dir, globe);
  return mode;
}

}  // namespace tesk_map::vector_basemap
