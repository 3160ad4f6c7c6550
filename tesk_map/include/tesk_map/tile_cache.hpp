#pragma once
// The raster basemap of the flat map: the 256-pixel Web Mercator tiles that
// cover the view, fetched over HTTP(S) from the configured tile address by a
// few long-lived "tile-fetch" threads, turned into textures, kept up to a
// capacity in least-recently-drawn order and painted, with flat placeholders
// where a tile is missing or failed.
//
// Only the view on screen is waiting to be fetched: each frame the queue
// becomes that view's missing tiles, and whatever an earlier view wanted and
// had not started is forgotten (asked for again if it comes back into view).
// A pan or a wave zoom thus costs the tile service the tiles it shows as it
// goes, not every tile it passed over, and a camera flight only the tiles
// where it ends.
//
// `TileCache` belongs to the user-interface thread and has no lock. A fetch
// job owns its address, its tile id and a handle to the cache's channel; it
// sends one result. Results are stamped with the cache's epoch: one from
// before a clear (or a change of source) is dropped, and one sent after the
// cache is gone goes nowhere. At most 8 fetches run at any time, counted by
// the jobs themselves, so a clear does not let more start while the old ones
// still run.

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <variant>
#include <vector>

#include <imgui.h>
#include <imgui_internal.h>

#include "tesk_map/layer_hooks.hpp"
#include "tesk_map/marker_icons.hpp"
#include "tesk_util/decoder.hpp"

namespace tesk_map::tile_cache {

struct TileId {
  std::uint32_t x = 0;
  std::uint32_t y = 0;
  std::uint8_t z = 0;
  friend bool operator==(const TileId&, const TileId&) = default;
};

struct TileIdHash {
  std::size_t operator()(const TileId& id) const noexcept {
    return std::hash<std::uint64_t>{}((static_cast<std::uint64_t>(id.z) << 58) ^
                                      (static_cast<std::uint64_t>(id.y) << 29) ^ id.x);
  }
};

struct Pending {
  bool started = false;     // a fetch job has it
  std::uint64_t frame = 0;  // the last view that queued it
};
struct Failed {};
using Ready = marker_icons::Texture;
using TileState = std::variant<Pending, Ready, Failed>;

using Image = marker_icons::RgbaImage;

// Limits on what a tile server may send: a tile is a small square image.
inline constexpr int kMaxTileSide = 1024;
static_assert(kMaxTileSide <= static_cast<int>(tesk_util::decoder::kMaxSide));
inline constexpr std::size_t kMaxBodyBytes = 4u << 20;
// Encoders write one scan, or about ten for a progressive picture.
inline constexpr std::size_t kMaxJpegScans = 100;
// What one decode may allocate, the image libraries' own allocations
// included; a body that asks for more is a failed tile.
inline constexpr std::size_t kDecodeBudgetBytes = std::size_t{32} << 20;
inline constexpr std::size_t kMaxInFlight = 8;
// Waiting tiles, all of one view: more than a 4K screen shows at level scale.
inline constexpr std::size_t kMaxQueued = 256;
// Failed tiles remembered (and so not asked for again); past this the oldest
// are forgotten, so that a long life on a failing service stays bounded.
inline constexpr std::size_t kMaxFailed = 2048;
inline constexpr tesk_util::decoder::Limits kDecodeLimits{static_cast<std::uint32_t>(kMaxTileSide),
                                                          kDecodeBudgetBytes,
                                                          static_cast<std::uint32_t>(kMaxJpegScans)};
inline constexpr long kFetchTimeoutMs = 12000;

// Decodes a PNG, JPEG, GIF (first frame) or WebP body into RGBA in a decoder
// process (tesk_util/decoder.hpp), after checking from its header that both
// sides are within 1..kMaxTileSide, that a PNG's data inflates to no more
// than that header needs and that a JPEG has at most kMaxJpegScans scans,
// within kDecodeBudgetBytes. None for anything else, and for a decode that
// crashed, overran or timed out.
// `work`, where given, receives what the decode cost the decoder process.
std::optional<Image> decode_tile(std::span<const std::uint8_t> body, tesk_util::decoder::Pool& pool,
                                 tesk_util::decoder::Work* work = nullptr);
// The same in the program's tile lane pool.
std::optional<Image> decode_tile(std::span<const std::uint8_t> body);

// One blocking GET with the user agent "Quorvel/0.1" and a total time-out;
// the decoded image or none. `timeout_ms` is for tests.
std::optional<Image> fetch_tile(const std::string& url, long timeout_ms = kFetchTimeoutMs);

// The tile grid of a view.
struct TileGrid {
  std::uint8_t z = 0;
  std::uint32_t n = 1;  // tiles per row and column
  double scale = 1.0;   // screen points per level-z pixel
  double cx = 0.0;      // centre in level-z pixels
  double cy = 0.0;
  std::int32_t x0 = 0;  // columns, unwrapped, inclusive
  std::int32_t x1 = -1;
  std::int32_t y0 = 0;  // rows, clamped, inclusive
  std::int32_t y1 = -1;
  bool empty() const { return x1 < x0 || y1 < y0; }
  std::uint32_t wrap_x(std::int32_t x) const;
};
TileGrid tile_grid(const ImRect& rect, double lon, double lat, double zoom);

// The squares drawn where a tile is still on its way or failed; a failed
// square is always the darker of the two. On the dark map both are darker
// than the background (black once failed); on a light map, near-black
// squares would hide the dark texts drawn over the map, so they stay near the
// background's lightness: a paler shade of it while loading, a darker
// neutral grey once failed.
struct Placeholders {
  Rgba pending;
  Rgba failed;
};
Placeholders placeholder_colors(Rgba map_bg);

// A fixed set of long-lived threads that run fetch jobs. A thread per tile
// made each decoded image in an allocator arena of its own thread, freed
// elsewhere, and the arenas grew with the hours; a few threads that live as
// long as the cache keep the same few arenas busy. Threads start as jobs need
// them, up to `max_threads`, and end when the set is closed or destroyed
// (jobs still waiting are dropped; one running finishes first).
class FetchWorkers {
 public:
  explicit FetchWorkers(std::size_t max_threads, std::string_view thread_name = "tile-fetch");
  ~FetchWorkers();
  FetchWorkers(const FetchWorkers&) = delete;
  FetchWorkers& operator=(const FetchWorkers&) = delete;

  // Throws std::system_error when no thread runs and none can be started.
  void submit(std::function<void()> job);
  void close();
  // Threads started over the set's life.
  std::size_t threads_started() const;

 private:
  struct Shared;
  static void run(const std::shared_ptr<Shared>& shared);
  std::shared_ptr<Shared> shared_;
};

class FetchChannel;  // results of the fetch threads (private)

class TileCache final : public TileLayer {
 public:
  // Starts one fetch of `url`, off the calling thread, which must call `done`
  // once with its image (or none). Throws std::system_error when it cannot
  // start.
  using Fetcher = std::function<void(std::string url, std::function<void(std::optional<Image>)> done)>;

  TileCache(std::string_view base, std::string_view style,
            std::shared_ptr<marker_icons::TextureSink> textures);
  ~TileCache() override;
  TileCache(const TileCache&) = delete;
  TileCache& operator=(const TileCache&) = delete;

  // Trailing "/" of the base are removed; an unchanged source keeps the tiles.
  void set_source(std::string_view base, std::string_view style);
  const std::string& base() const { return base_; }
  const std::string& style() const { return style_; }

  std::optional<int> paint(ImDrawList& painter, const ImRect& rect, double center_lon,
                           double center_lat, double zoom) override;
  void set_background(Rgba map_bg) override { placeholders_ = placeholder_colors(map_bg); }
  void set_camera_flying(bool flying) override { flying_ = flying; }
  void clear() override;
  void set_capacity(std::size_t slots) override;
  std::size_t capacity() const { return capacity_; }

  // Takes finished fetches without blocking, then starts queued ones; true
  // when a result was taken.
  bool poll();
  void spawn_jobs();
  void evict_overflow();

  const TileState* state(const TileId& id) const;
  std::size_t ready_count() const;
  std::size_t queued() const { return queue_.size(); }
  std::size_t failed_count() const;
  std::size_t running() const;
  const std::deque<TileId>& lru() const { return lru_; }

  void set_fetcher(Fetcher fetcher) { fetcher_ = std::move(fetcher); }

 private:
  bool take_results();
  void request(const TileGrid& grid);
  void touch(const TileId& id);
  void remember_failed(const TileId& id);

  std::shared_ptr<FetchChannel> channel_;
  std::string base_;
  std::string style_;
  std::deque<TileId> lru_;
  std::deque<TileId> queue_;
  std::unordered_map<TileId, TileState, TileIdHash> tiles_;
  std::vector<Ready> retired_;  // evicted or cleared while a frame may still draw them
  std::deque<TileId> failed_;   // failed tiles, oldest first (some may since have changed)
  std::uint64_t frame_ = 0;     // views requested so far
  bool flying_ = false;         // fetches wait for the flight's end
  std::size_t capacity_ = 256;
  Placeholders placeholders_ = placeholder_colors(Rgba{32, 33, 36, 255});
  std::uint64_t epoch_ = 0;
  std::shared_ptr<marker_icons::TextureSink> textures_;
  std::shared_ptr<FetchWorkers> workers_;
  Fetcher fetcher_;
};

}  // namespace tesk_map::tile_cache
