#pragma once
// The vector basemap: country, province and prefecture outlines from polygon
// files in the geodata directory, held as three layers (world, regional,
// national) and painted as outline strokes on the flat map and the globe.
//
// `VectorBasemap` lives on the user-interface thread and has no lock. Each
// `load_dir` starts one detached loader thread ("quorvel-geodata") that reads
// the files, prepares the rings and sends exactly two packets by value (the
// world layer, then the regional and national layers) over its own channel;
// `poll`, once per frame, installs what has arrived. A newer load drops the
// older channel, whose thread then ends at its next send.

#include <array>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <imgui.h>
#include <imgui_internal.h>

#include "tesk_map/basemap_outlines.hpp"
#include "tesk_map/basemap_rings.hpp"
#include "tesk_map/basemap_style.hpp"
#include "tesk_map/layer_hooks.hpp"
#include "tesk_map/mesh.hpp"
#include "tesk_map/paint_quality.hpp"
#include "tesk_map/projection.hpp"
#include "tesk_util/error.hpp"

namespace tesk_map::vector_basemap {

// One layer at three levels of detail.
struct LayerLods {
  std::array<std::vector<RingSet>, 3> levels;
  bool has_rings() const;
};

enum class BasemapStatus : std::uint8_t { Idle = 0, Loading = 1, WorldReady = 2, Done = 3, Failed = 4 };

struct WorldPacket {
  LayerLods layer;
  std::size_t rings = 0;
  std::size_t files = 0;
  std::size_t skipped = 0;
};
struct RegionalPacket {
  LayerLods regional;
  LayerLods national;
  std::size_t rings = 0;
  std::size_t files = 0;
  std::size_t skipped = 0;
};

// The painter's cached mesh and the view it stands for.
struct BasemapMeshCache {
  // None for a view with nothing to draw (an empty mesh is cached too).
  std::shared_ptr<MapMesh> mesh;
  std::uint64_t key = 0;
  std::uint64_t pan_key = 0;
  double zoom = 0.0;
  double lon = 0.0;  // centre the vertices currently correspond to
  double lat = 0.0;
  // Flat map: the screen area the mesh covers, in the coordinates it was
  // built in, and how far panning has moved it since; a view that pans out
  // of the covered area is rebuilt.
  ImRect covered;
  ImVec2 shifted{0.0f, 0.0f};
};

class LoadChannel;  // the loader's unbounded channel (private)

class VectorBasemap final : public BasemapLayer {
 public:
  VectorBasemap();
  ~VectorBasemap() override;
  VectorBasemap(VectorBasemap&&) noexcept;
  VectorBasemap& operator=(VectorBasemap&&) noexcept;

  // Starts a load of `dir` (or decides that none is needed). Never blocks on
  // file reading.
  void load_dir(const std::filesystem::path& dir, bool globe);
  // Installs what the loader has sent; true when a packet of the current
  // load was installed (the map then asks for a repaint within 50 ms).
  bool poll() override;
  void clear_geometry();

  // Paints the outlines for the view into `dl`, clipped to the view's
  // rectangle, at the window's pixel density.
  void paint(ImDrawList& dl, const projection::ViewCtx& view, const VectorStyle& style,
             PaintQuality quality) override;
  // The same at a given pixel density (pixels per point).
  void paint_at(ImDrawList& dl, float pixels_per_point, const projection::ViewCtx& view,
                const VectorStyle& style, PaintQuality quality);
  SharedMesh cached_mesh() const override;

  const LayerLods& world() const { return world_; }
  const LayerLods& regional() const { return regional_; }
  const LayerLods& national() const { return national_; }
  BasemapStatus status() const { return status_; }
  const std::string& status_text() const { return status_text_; }
  std::uint64_t generation() const override { return generation_; }
  bool world_ready() const { return world_ready_; }
  bool regional_ready() const { return regional_ready_; }
  const std::optional<BasemapMeshCache>& mesh_cache() const { return mesh_cache_; }

  // Installs layers directly (tests and benchmarks of the painter).
  void set_layers(LayerLods world, LayerLods regional, LayerLods national);

 private:
  std::shared_ptr<LoadChannel> loader_;
  LayerLods world_;
  LayerLods regional_;
  LayerLods national_;
  std::string status_text_;
  std::optional<BasemapMeshCache> mesh_cache_;
  // Rebuilds tessellate into this list and keep its buffers: fresh buffers of
  // megabytes each time cost more in page faults than the tessellation.
  std::unique_ptr<ImDrawList> scratch_;
  std::optional<std::filesystem::path> dir_;
  std::uint64_t generation_ = 0;
  bool world_ready_ = false;
  bool regional_ready_ = false;
  std::optional<bool> globe_;
  BasemapStatus status_ = BasemapStatus::Idle;

  void fail_loader(std::string text);
  // The loader thread's work: sends the packets of `generation` on `channel`.
  using LoaderBody = void (*)(LoadChannel& channel, const std::filesystem::path& dir, std::uint64_t generation);
  void start_load(const std::filesystem::path& dir, bool globe, LoaderBody body);
  friend struct VectorBasemapTestAccess;
};

// The outline strokes of one rebuild, in drawing order (flat: per world copy
// the world, national and regional layers; globe: the three layers).
// `covered` receives the flat map's screen area that they cover.
std::vector<OutlineShape> plan_shapes(const VectorBasemap& basemap, const projection::ViewCtx& view,
                                      const VectorStyle& style, PaintQuality quality, ImRect* covered = nullptr);

// Starts the load that the settings ask for: with mode Tiles on the flat map
// none (the layers keep what they hold); otherwise load_dir. Returns the mode.
// `tile_address_set` as for resolve_basemap_mode.
BasemapMode apply_basemap_settings(VectorBasemap& basemap, std::string_view basemap_setting,
                                   std::string_view theme, bool tile_address_set,
                                   const std::filesystem::path& geodata_dir, bool globe);

// ---- file loaders (loader thread) ----

std::optional<std::filesystem::path> first_existing(const std::filesystem::path& dir,
                                                    std::span<const std::string_view> names);
// Whole file as text; unreadable or not UTF-8 is a read error.
tesk_util::Result<std::string> read_text_file(const std::filesystem::path& path);
// GeoJSON basemap layer.
tesk_util::Result<std::vector<RingSet>> load_file(const std::filesystem::path& path);
// The same from a file's whole text.
tesk_util::Result<std::vector<RingSet>> rings_from_geojson(std::string_view text);
// Either format, chosen by the file name (".topo.json", ".topojson").
tesk_util::Result<std::vector<RingSet>> load_any_map(const std::filesystem::path& path);
// None when the file does not exist (nothing counted) or fails (logged).
std::optional<std::vector<RingSet>> try_load_rings(const std::filesystem::path& path, std::size_t& files,
                                                   std::size_t& skipped, std::string_view label);
WorldPacket load_world_lods(const std::filesystem::path& dir);
struct RegionalRings {
  std::vector<RingSet> rings;
  std::size_t files = 0;
  std::size_t skipped = 0;
};
RegionalRings load_regional_rings(const std::filesystem::path& dir);
std::vector<RingSet> load_jp_pref_rings(const std::filesystem::path& dir, std::size_t& files, std::size_t& skipped);
// The second packet, built from the regional rings.
RegionalPacket build_regional_packet(const std::filesystem::path& dir);

}  // namespace tesk_map::vector_basemap
