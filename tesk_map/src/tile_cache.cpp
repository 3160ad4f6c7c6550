#include "tesk_map/tile_cache.hpp"

#include "tesk_util/detached.hpp"

#include <pthread.h>

#include <algorithm>
#include <cmath>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <new>
#include <string>
#include <string_view>
#include <system_error>
#include <utility>
#include <vector>

#include <curl/curl.h>
#include <fmt/format.h>

#include "layer_log.hpp"
#include "tesk_map/geo.hpp"
#include "tesk_util/address.hpp"
#include "tesk_util/num.hpp"
#include "tesk_util/decoder.hpp"

namespace tesk_map::tile_cache {

// ---------------------------------------------------------------------------
// Decoding and fetching (fetch threads)
// ---------------------------------------------------------------------------

namespace {

bool curl_ready() {
  static std::once_flag once;
  static bool ok = false;
  std::call_once(once, [] { ok = curl_global_init(CURL_GLOBAL_DEFAULT) == CURLE_OK; });
  return ok;
}

// Tile addresses refused before any request (one that reads two ways): every
// tile of such a source is refused alike, so the first refusal of each kind
// and host is written where the user looks (info), the rest at debug. Any
// fetch thread; the memory is capped, past which every line is at debug.
class RefusedAddresses {
 public:
  bool first(std::string identity) {
    std::lock_guard lock(mutex_);
    if (seen_.size() >= kMaxRemembered) return false;
    if (std::find(seen_.begin(), seen_.end(), identity) != seen_.end()) return false;
    seen_.push_back(std::move(identity));
    return true;
  }

 private:
  static constexpr std::size_t kMaxRemembered = 32;
  std::mutex mutex_;
  std::vector<std::string> seen_;
};

RefusedAddresses& refused_addresses() {
  static RefusedAddresses refused;
  return refused;
}

// The reason and what would be the host (after the last "@", before the
// path): the same for every tile of one source. It stays in memory only.
std::string refusal_identity(std::string_view url, std::string_view error) {
  const std::size_t at = url.rfind('@');
  const std::size_t scheme_end = url.find("://");
  std::string_view host = url.substr(at != std::string_view::npos   ? at + 1
                                     : scheme_end != std::string_view::npos ? scheme_end + 3
                                                                            : 0);
  host = host.substr(0, host.find('/'));
  return fmt::format("{} {}", error, host);
}

struct Body {
  CURL* easy = nullptr;
  std::vector<std::uint8_t> bytes;
  bool too_large = false;
};

// The buffer is sized once from the announced length where there is one,
// else grown by doubling but never past the body limit: a body of a few MB
// then costs its own size in flight, not up to three times that while a
// doubling copies (eight fetches at a time make that count).
size_t on_body(char* data, size_t size, size_t count, void* user) {
  auto* b = static_cast<Body*>(user);
  const std::size_t n = size * count;
  if (n > kMaxBodyBytes - b->bytes.size()) {
    b->too_large = true;
    return 0;
  }
  const std::size_t need = b->bytes.size() + n;
  if (need > b->bytes.capacity()) {
    curl_off_t announced = -1;
    std::size_t want = std::max(need, std::min(kMaxBodyBytes, 2 * b->bytes.capacity()));
    if (b->bytes.empty() && curl_easy_getinfo(b->easy, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &announced) == CURLE_OK &&
        announced > 0 && static_cast<std::uint64_t>(announced) <= kMaxBodyBytes) {
      want = std::max(need, static_cast<std::size_t>(announced));
    }
    // No exception may cross libcurl's frames: a failed allocation ends the
    // transfer, and the tile fails.
    try {
      b->bytes.reserve(want);
    } catch (const std::bad_alloc&) {
      return 0;
    }
  }
  b->bytes.insert(b->bytes.end(), data, data + n);
  return n;
}

}  // namespace

std::optional<Image> decode_tile(std::span<const std::uint8_t> body, tesk_util::decoder::Pool& pool,
                                 tesk_util::decoder::Work* work) {
  if (body.empty() || body.size() > kMaxBodyBytes) return std::nullopt;
  auto pixels = pool.decode_pixels(body, tesk_util::decoder::Output::Rgba, kDecodeLimits, work);
  if (!pixels) return std::nullopt;
  Image img;
  img.width = static_cast<int>(pixels->width);
  img.height = static_cast<int>(pixels->height);
  img.rgba = std::move(pixels->samples);
  return img;
}

std::optional<Image> decode_tile(std::span<const std::uint8_t> body) {
  return decode_tile(body, tesk_util::decoder::lane_pool());
}

std::optional<Image> fetch_tile(const std::string& url, long timeout_ms) {
  if (!curl_ready()) return std::nullopt;
  // libcurl reads an address by the encoded rule, which takes part of an
  // unencoded password for the host or path (and looks that up); it gets the
  // address as the program reads it, which the log masks by the same rule.
  // The address goes last in each line: the log's mask reads a user-info to
  // the line's last "@", and an error text may hold one.
  const auto parts = tesk_util::address::split(url);
  if (!parts) {
    const std::string error = parts.error().display();
    const bool first = refused_addresses().first(refusal_identity(url, error));
    layer_log::line(layer_log::kTiles, first ? spdlog::level::info : spdlog::level::debug, "tile fetch err",
                    {{"error", error}, {"url", url}});
    return std::nullopt;
  }
  const std::string address = tesk_util::address::encoded(*parts);
  std::unique_ptr<CURL, decltype(&curl_easy_cleanup)> easy(curl_easy_init(), &curl_easy_cleanup);
  if (!easy) return std::nullopt;
  CURL* c = easy.get();
  Body body;
  body.easy = c;
  char error[CURL_ERROR_SIZE] = {};
  curl_easy_setopt(c, CURLOPT_URL, address.c_str());
  curl_easy_setopt(c, CURLOPT_USERAGENT, "Quorvel/0.1");
  curl_easy_setopt(c, CURLOPT_TIMEOUT_MS, timeout_ms);
  curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
  // Only the configured address: no redirects elsewhere, no other schemes.
  curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, 0L);
  curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(c, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(kMaxBodyBytes));
  curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, &on_body);
  curl_easy_setopt(c, CURLOPT_WRITEDATA, &body);
  curl_easy_setopt(c, CURLOPT_ERRORBUFFER, error);
  const CURLcode rc = curl_easy_perform(c);
  long status = 0;
  curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &status);
  if (rc != CURLE_OK) {
    // An over-long body is a bad tile, not a transport fault.
    if (!body.too_large && rc != CURLE_FILESIZE_EXCEEDED) {
      layer_log::line(layer_log::kTiles, spdlog::level::debug, "tile fetch err",
                      {{"error", error[0] != '\0' ? error : curl_easy_strerror(rc)}, {"url", url}});
    }
    return std::nullopt;
  }
  if (status < 200 || status > 299) {
    layer_log::line(layer_log::kTiles, spdlog::level::debug, "tile http fail",
                    {{"status", std::to_string(status)}, {"url", url}});
    return std::nullopt;
  }
  return decode_tile(body.bytes);
}

// ---------------------------------------------------------------------------
// Tile grid
// ---------------------------------------------------------------------------

std::uint32_t TileGrid::wrap_x(std::int32_t x) const {
  const auto nn = static_cast<std::int64_t>(n);
  return static_cast<std::uint32_t>(((x % nn) + nn) % nn);
}

TileGrid tile_grid(const ImRect& rect, double lon, double lat, double zoom) {
  using tesk_util::num::saturating_cast;
  TileGrid g;
  if (!std::isfinite(zoom) || !std::isfinite(lon) || !std::isfinite(lat)) return g;
  g.z = static_cast<std::uint8_t>(std::clamp(std::floor(zoom), 0.0, 18.0));
  g.n = 1u << g.z;
  g.scale = std::exp2(zoom - g.z);
  const double world = 256.0 * static_cast<double>(g.n);
  const double phi = std::clamp(lat, -kFlatLatLimit, kFlatLatLimit) * kDegToRad;
  const double s = std::sin(phi);
  g.cx = (lon + 180.0) / 360.0 * world;
  g.cy = (0.5 - std::log((1.0 + s) / (1.0 - s)) / (4.0 * kPi)) * world;
  const double hw = rect.GetWidth() / 2.0 / g.scale;
  const double hh = rect.GetHeight() / 2.0 / g.scale;
  g.x0 = saturating_cast<std::int32_t>(std::floor((g.cx - hw) / 256.0)) - 1;
  g.x1 = saturating_cast<std::int32_t>(std::floor((g.cx + hw) / 256.0)) + 1;
  const std::int32_t last = static_cast<std::int32_t>(g.n) - 1;
  g.y0 = std::clamp(saturating_cast<std::int32_t>(std::floor((g.cy - hh) / 256.0)) - 1, 0, last);
  g.y1 = std::clamp(saturating_cast<std::int32_t>(std::floor((g.cy + hh) / 256.0)) + 1, 0, last);
  // A view so far out that it repeats the world a thousand times shows
  // nothing useful; it is not worth a million placeholder squares.
  if (static_cast<std::int64_t>(g.x1) - g.x0 > 1024) g.x1 = g.x0 - 1;
  return g;
}

// ---------------------------------------------------------------------------
// Channel and cache
// ---------------------------------------------------------------------------

class FetchChannel {
 public:
  struct Result {
    std::uint64_t epoch = 0;
    TileId id;
    std::unique_ptr<Image> image;  // none on failure
  };
  void send(Result r) {
    {
      std::lock_guard lock(mutex_);
      if (receiver_alive_) queue_.push_back(std::move(r));
    }
    running_.fetch_sub(1, std::memory_order_acq_rel);
  }
  std::optional<Result> try_receive() {
    std::lock_guard lock(mutex_);
    if (queue_.empty()) return std::nullopt;
    Result r = std::move(queue_.front());
    queue_.pop_front();
    return r;
  }
  void close_receiver() {
    std::lock_guard lock(mutex_);
    receiver_alive_ = false;
    queue_.clear();
  }
  std::atomic<std::size_t>& running() { return running_; }

 private:
  std::mutex mutex_;
  std::deque<Result> queue_;
  bool receiver_alive_ = true;
  std::atomic<std::size_t> running_{0};
};

namespace {

std::string trim_slashes(std::string_view base) {
  while (!base.empty() && base.back() == '/') base.remove_suffix(1);
  return std::string(base);
}

}  // namespace

// ---------------------------------------------------------------------------
// Fetch threads
// ---------------------------------------------------------------------------

struct FetchWorkers::Shared {
  std::mutex mutex;
  std::condition_variable wake;
  std::deque<std::function<void()>> jobs;
  std::size_t max_threads = 1;
  std::size_t threads = 0;  // running now
  std::size_t idle = 0;     // of which waiting for a job
  std::size_t started = 0;  // over the set's life
  bool closed = false;
  std::string name;
};

void FetchWorkers::run(const std::shared_ptr<Shared>& shared) {
  auto& s = *shared;
  pthread_setname_np(pthread_self(), s.name.c_str());
  std::unique_lock lock(s.mutex);
  for (;;) {
    ++s.idle;
    s.wake.wait(lock, [&] { return s.closed || !s.jobs.empty(); });
    --s.idle;
    if (s.closed) break;
    std::function<void()> job = std::move(s.jobs.front());
    s.jobs.pop_front();
    lock.unlock();
    job();
    // What the job holds (the cache's channel among it) goes before the
    // next wait.
    job = nullptr;
    lock.lock();
  }
  --s.threads;
}

FetchWorkers::FetchWorkers(std::size_t max_threads, std::string_view thread_name)
    : shared_(std::make_shared<Shared>()) {
  shared_->max_threads = std::max<std::size_t>(max_threads, 1);
  // Thread names are at most 15 bytes.
  shared_->name = std::string(thread_name.substr(0, 15));
}

FetchWorkers::~FetchWorkers() { close(); }

void FetchWorkers::submit(std::function<void()> job) {
  std::unique_lock lock(shared_->mutex);
  if (shared_->closed) return;
  shared_->jobs.push_back(std::move(job));
  if (shared_->idle > 0 || shared_->threads >= shared_->max_threads) {
    lock.unlock();
    shared_->wake.notify_one();
    return;
  }
  ++shared_->threads;
  ++shared_->started;
  lock.unlock();
  try {
    tesk_util::detached::spawn([shared = shared_] { run(shared); });
  } catch (const std::system_error&) {
    lock.lock();
    --shared_->threads;
    --shared_->started;
    // Another thread will come for the job; with none, the caller keeps it.
    if (shared_->threads > 0) return;
    shared_->jobs.pop_back();
    throw;
  }
}

void FetchWorkers::close() {
  {
    std::lock_guard lock(shared_->mutex);
    shared_->closed = true;
    shared_->jobs.clear();
  }
  shared_->wake.notify_all();
}

std::size_t FetchWorkers::threads_started() const {
  std::lock_guard lock(shared_->mutex);
  return shared_->started;
}

namespace {

void fetch_job(std::string url, std::function<void(std::optional<Image>)> done) {
  std::optional<Image> image;
  try {
    image = fetch_tile(url);
  } catch (const std::exception&) {
    image.reset();
  }
  done(std::move(image));
}

}  // namespace

TileCache::TileCache(std::string_view base, std::string_view style,
                     std::shared_ptr<marker_icons::TextureSink> textures)
    : channel_(std::make_shared<FetchChannel>()),
      base_(trim_slashes(base)),
      style_(style),
      textures_(std::move(textures)),
      workers_(std::make_shared<FetchWorkers>(kMaxInFlight)) {
  fetcher_ = [workers = workers_](std::string url, std::function<void(std::optional<Image>)> done) {
    workers->submit([url = std::move(url), done = std::move(done)]() mutable {
      fetch_job(std::move(url), std::move(done));
    });
  };
}

TileCache::~TileCache() {
  channel_->close_receiver();
  workers_->close();
}

void TileCache::set_source(std::string_view base, std::string_view style) {
  std::string b = trim_slashes(base);
  if (b == base_ && style == style_) return;
  base_ = std::move(b);
  style_ = std::string(style);
  clear();
}

void TileCache::clear() {
  // As with eviction: the frame being built may already draw these textures.
  for (auto& [id, state] : tiles_) {
    if (auto* ready = std::get_if<Ready>(&state)) retired_.push_back(std::move(*ready));
  }
  tiles_.clear();
  lru_.clear();
  queue_.clear();
  failed_.clear();
  ++epoch_;
}

void TileCache::set_capacity(std::size_t slots) {
  capacity_ = slots;
  evict_overflow();
}

void TileCache::evict_overflow() {
  while (lru_.size() > capacity_) {
    const TileId id = lru_.front();
    lru_.pop_front();
    const auto it = tiles_.find(id);
    if (it == tiles_.end()) continue;
    // The frame being built may already draw this texture: free it only
    // after that frame has been rendered.
    if (auto* ready = std::get_if<Ready>(&it->second)) retired_.push_back(std::move(*ready));
    tiles_.erase(it);
  }
}

const TileState* TileCache::state(const TileId& id) const {
  const auto it = tiles_.find(id);
  return it == tiles_.end() ? nullptr : &it->second;
}

std::size_t TileCache::ready_count() const {
  return static_cast<std::size_t>(std::count_if(tiles_.begin(), tiles_.end(), [](const auto& kv) {
    return std::holds_alternative<Ready>(kv.second);
  }));
}

std::size_t TileCache::failed_count() const {
  return static_cast<std::size_t>(std::count_if(tiles_.begin(), tiles_.end(), [](const auto& kv) {
    return std::holds_alternative<Failed>(kv.second);
  }));
}

void TileCache::remember_failed(const TileId& id) {
  failed_.push_back(id);
  while (failed_.size() > kMaxFailed) {
    const TileId old = failed_.front();
    failed_.pop_front();
    // An entry failed again later is still in the order further back.
    if (std::find(failed_.begin(), failed_.end(), old) != failed_.end()) continue;
    const auto it = tiles_.find(old);
    if (it != tiles_.end() && std::holds_alternative<Failed>(it->second)) tiles_.erase(it);
  }
}

std::size_t TileCache::running() const { return channel_->running().load(std::memory_order_acquire); }

void TileCache::touch(const TileId& id) {
  const auto it = std::find(lru_.begin(), lru_.end(), id);
  if (it != lru_.end()) {
    if (std::next(it) == lru_.end()) return;
    lru_.erase(it);
  }
  lru_.push_back(id);
}

bool TileCache::poll() {
  const bool taken = take_results();
  spawn_jobs();
  return taken;
}

bool TileCache::take_results() {
  bool taken = false;
  while (auto r = channel_->try_receive()) {
    // Fetched for a source or a cache content that is gone.
    if (r->epoch != epoch_) continue;
    taken = true;
    std::optional<Ready> texture;
    if (r->image && textures_) {
      const std::string name = fmt::format("tile-{}-{}-{}", r->id.z, r->id.x, r->id.y);
      if (auto id = textures_->create(name, r->image->width, r->image->height, r->image->rgba)) {
        texture.emplace(textures_, *id, r->image->width, r->image->height);
      }
    }
    if (!texture) {
      tiles_.insert_or_assign(r->id, TileState(Failed{}));
      remember_failed(r->id);
      continue;
    }
    tiles_.insert_or_assign(r->id, TileState(std::move(*texture)));
    touch(r->id);
    evict_overflow();
  }
  return taken;
}

void TileCache::spawn_jobs() {
  std::atomic<std::size_t>& running = channel_->running();
  while (running.load(std::memory_order_acquire) < kMaxInFlight && !queue_.empty()) {
    const TileId id = queue_.front();
    const auto it = tiles_.find(id);
    auto* pending = it == tiles_.end() ? nullptr : std::get_if<Pending>(&it->second);
    if (pending == nullptr || pending->started) {
      queue_.pop_front();
      continue;
    }
    std::string url = fmt::format("{}/{}/{}/{}/{}", base_, style_, id.z, id.x, id.y);
    running.fetch_add(1, std::memory_order_acq_rel);
    std::shared_ptr<FetchChannel> channel = channel_;
    const std::uint64_t epoch = epoch_;
    try {
      fetcher_(std::move(url), [channel, epoch, id](std::optional<Image> image) {
        channel->send({epoch, id, image ? std::make_unique<Image>(std::move(*image)) : nullptr});
      });
    } catch (const std::system_error& e) {
      // No thread now: the tile stays queued and is tried again next frame.
      running.fetch_sub(1, std::memory_order_acq_rel);
      layer_log::line(layer_log::kTiles, spdlog::level::debug, "tile fetch spawn failed",
                      {{"error", e.what()}});
      return;
    }
    pending->started = true;
    queue_.pop_front();
  }
}

void TileCache::request(const TileGrid& g) {
  // The queue becomes this view's tiles that no fetch has yet, row by row
  // from the north-west; a tile that only an earlier view wanted leaves the
  // table too, so that it is asked for afresh if it is seen again.
  const std::uint64_t frame = ++frame_;
  std::deque<TileId> wanted;
  for (std::int32_t y = g.y0; y <= g.y1; ++y) {
    for (std::int32_t x = g.x0; x <= g.x1; ++x) {
      const TileId id{g.wrap_x(x), static_cast<std::uint32_t>(y), g.z};
      auto it = tiles_.find(id);
      if (it == tiles_.end()) {
        if (wanted.size() >= kMaxQueued) continue;
        it = tiles_.emplace(id, TileState(Pending{})).first;
      }
      auto* pending = std::get_if<Pending>(&it->second);
      if (pending == nullptr || pending->started || pending->frame == frame) continue;
      if (wanted.size() >= kMaxQueued) continue;
      pending->frame = frame;
      wanted.push_back(id);
    }
  }
  for (const TileId& id : queue_) {
    const auto it = tiles_.find(id);
    if (it == tiles_.end()) continue;
    const auto* pending = std::get_if<Pending>(&it->second);
    if (pending != nullptr && !pending->started && pending->frame != frame) tiles_.erase(it);
  }
  queue_ = std::move(wanted);
  if (!flying_) spawn_jobs();
}

Placeholders placeholder_colors(Rgba map_bg) {
  // Dark map: a failed square is black, a clear step below a loading one,
  // which the white map texts read on as well.
  if (!is_light_ground(map_bg)) return {{16, 18, 22, 255}, {0, 0, 0, 255}};
  // Loading: a third of the way to white, a paler shade of the ground.
  // Failed: a grey without the ground's hue, a little darker than the ground,
  // so that a server that does not deliver shows at a glance; 94 % of the
  // ground's mean keeps the muted map texts above 4.5:1 on it.
  const auto lift = [](std::uint8_t c) { return static_cast<std::uint8_t>(c + (255 - c) / 3); };
  const auto grey = static_cast<std::uint8_t>((map_bg.r + map_bg.g + map_bg.b) * 94 / 300);
  return {{lift(map_bg.r), lift(map_bg.g), lift(map_bg.b), 255}, {grey, grey, grey, 255}};
}

std::optional<int> TileCache::paint(ImDrawList& painter, const ImRect& rect, double lon, double lat,
                                    double zoom) {
  // The previous frame, which may have drawn them, has been rendered.
  retired_.clear();
  // Fetches start only once this view's tiles are known: the queue may still
  // hold the previous view's.
  const bool taken = take_results();
  const TileGrid g = tile_grid(rect, lon, lat, zoom);
  request(g);
  if (!g.empty()) {
    painter.PushClipRect(rect.Min, rect.Max, true);
    const ImVec2 c = rect.GetCenter();
    const auto s = static_cast<float>(g.scale);
    const float side = 256.0f * s;
    for (std::int32_t y = g.y0; y <= g.y1; ++y) {
      for (std::int32_t x = g.x0; x <= g.x1; ++x) {
        const float left = static_cast<float>(x * 256.0 - g.cx) * s + c.x;
        const float top = static_cast<float>(y * 256.0 - g.cy) * s + c.y;
        const ImVec2 a(left, top);
        const ImVec2 b(left + side, top + side);
        const TileId id{g.wrap_x(x), static_cast<std::uint32_t>(y), g.z};
        const auto it = tiles_.find(id);
        if (it == tiles_.end() || std::holds_alternative<Pending>(it->second)) {
          painter.AddRectFilled(a, b, to_im_col(placeholders_.pending));
        } else if (std::holds_alternative<Failed>(it->second)) {
          painter.AddRectFilled(a, b, to_im_col(placeholders_.failed));
        } else {
          const ImTextureID tex = std::get<Ready>(it->second).id();
          touch(id);
          evict_overflow();
          painter.AddImage(tex, a, b, ImVec2(0.0f, 0.0f), ImVec2(1.0f, 1.0f), IM_COL32_WHITE);
        }
      }
    }
    painter.PopClipRect();
  }
  // Tiles still on their way: come back for them.
  if (taken || running() > 0 || !queue_.empty()) return 50;
  return std::nullopt;
}

}  // namespace tesk_map::tile_cache
