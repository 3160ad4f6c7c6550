#pragma once
// Layers that record how the viewport drives them, and a texture sink that
// hands out ids without a GPU.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "tesk_map/layer_hooks.hpp"
#include "tesk_map/marker_icons.hpp"

namespace tesk_map::test {

// The x offset serves as a tag: the first vertex of the finished mesh tells which paint built it.
inline SharedMesh one_triangle_mesh(float x) {
  MeshBuilder b;
  b.add_triangle(ImVec2(x, 0), ImVec2(x + 1, 0), ImVec2(x, 1), IM_COL32(1, 2, 3, 255));
  return b.finish();
}

// Copyable on purpose of use: assigning a fresh object over it clears all counters while the
// viewport keeps its pointer.
class FakeBasemap final : public BasemapLayer {
 public:
  bool poll() override {
    ++polls;
    // One-shot: an armed delivery is reported by a single poll, and the flag must be set again for
    // the next one.
    const bool r = deliver_next_poll;
    deliver_next_poll = false;
    return r;
  }
  void paint(ImDrawList&, const projection::ViewCtx& view, const VectorStyle& style,
             PaintQuality quality) override {
    ++paints;
    last_view = view;
    last_style = style;
    last_quality = quality;
    // A new mesh for each paint, placed at x = paints: the first sits at 1, the second at 2.
    // Seeing x = 1 after more frames means the cached mesh was reused without painting.
    mesh = one_triangle_mesh(static_cast<float>(paints));
  }
  SharedMesh cached_mesh() const override { return mesh; }
  std::uint64_t generation() const override { return gen; }

  int polls = 0;
  int paints = 0;
  bool deliver_next_poll = false;
  // Painting leaves this alone; it changes only when a test sets it.
  std::uint64_t gen = 1;
  SharedMesh mesh;
  std::optional<projection::ViewCtx> last_view;
  VectorStyle last_style;
  PaintQuality last_quality = PaintQuality::Balanced;
};

class FakeFaults final : public FaultLayer {
 public:
  bool poll() override {
    const bool r = deliver_next_poll;
    deliver_next_poll = false;
    return r;
  }
  void paint(ImDrawList&, const projection::ViewCtx&, bool dark_, PaintQuality quality,
             bool moving_) override {
    ++paints;
    dark = dark_;
    last_quality = quality;
    // Kept as a history, one entry per paint, so a test can check the order of moving and resting
    // paints and not just the last state.
    moving.push_back(moving_);
    // Starts at 101, so fault meshes stay distinct from basemap meshes until the basemap has
    // painted 101 times.
    mesh = one_triangle_mesh(100.0f + static_cast<float>(paints));
  }
  SharedMesh cached_mesh() const override { return mesh; }
  std::uint64_t generation() const override { return gen; }

  int paints = 0;
  bool deliver_next_poll = false;
  bool dark = false;
  std::uint64_t gen = 1;
  std::vector<bool> moving;
  SharedMesh mesh;
  PaintQuality last_quality = PaintQuality::Balanced;
};

class FakeTiles final : public TileLayer {
 public:
  std::optional<int> paint(ImDrawList&, const ImRect&, double, double, double) override {
    ++paints;
    return std::nullopt;
  }
  void clear() override { ++clears; }
  void set_capacity(std::size_t slots) override { capacity = slots; }
  int paints = 0;
  int clears = 0;
  std::size_t capacity = 0;
};

class FakeCoast final : public CoastLayer {
 public:
  std::optional<int> paint(ImDrawList&, const projection::ViewCtx&,
                           std::span<const tesk_core::TsunamiArea>, std::int64_t) override {
    ++paints;
    // A fixed value whatever the areas or the time, so a test can recognise it in what the
    // viewport makes of it.
    return 250;
  }
  int paints = 0;
};

class FakeStations final : public StationLayer {
 public:
  void paint(ImDrawList&, const projection::ViewCtx&, std::span<const tesk_core::StationSample>,
             std::optional<std::string_view> code, const marker_icons::MarkerIcons&,
             PaintQuality q, const overlay::LabelInk&, const tesk_core::StationStaleness& s) override {
    ++paints;
    staleness = s;
    // The code arrives as a view that may not outlive the call, so its text is copied.
    highlight = code ? std::optional<std::string>(*code) : std::nullopt;
    quality = q;
  }
  int paints = 0;
  std::optional<std::string> highlight;
  PaintQuality quality = PaintQuality::Balanced;
  tesk_core::StationStaleness staleness;
};

class FakeVolcanoes final : public VolcanoLayer {
 public:
  void paint(ImDrawList&, const projection::ViewCtx&, std::span<const tesk_core::VolcanoNotice>,
             bool, std::size_t, const overlay::LabelInk&) override {
    ++paints;
  }
  int paints = 0;
};

class FakeTyphoons final : public TyphoonLayer {
 public:
  std::optional<overlay::TyphoonHoverHit> paint(ImDrawList&, const projection::ViewCtx&,
                                                std::span<const tesk_core::TyphoonInfo>,
                                                std::string_view,
                                                std::optional<ImVec2>) override {
    ++paints;
    overlay::TyphoonHoverHit hit;
    // Reports a hit on each paint, even with no pointer position or typhoon passed in.
    hit.id = "2601";
    return hit;
  }
  int paints = 0;
};

// Hands out increasing ids and remembers what it was given.
class FakeTextureSink final : public marker_icons::TextureSink {
 public:
  struct Created {
    std::string name;
    int width;
    int height;
  };
  std::optional<ImTextureID> create(std::string_view name, int width, int height,
                                    std::span<const std::uint8_t> rgba) override {
    // Four bytes a pixel: a 16 × 16 icon must bring exactly 1024 bytes. A mismatch is refused
    // before anything is recorded, so neither `created` nor `live` changes.
    if (rgba.size() != static_cast<std::size_t>(width) * static_cast<std::size_t>(height) * 4) {
      return std::nullopt;
    }
    created.push_back({std::string(name), width, height});
    ++live;
    // `created` never shrinks on destroy, so ids run 101, 102, ... without reuse, and none is
    // zero.
    return reinterpret_cast<ImTextureID>(static_cast<std::uintptr_t>(created.size() + 100));
  }
  // The id is not looked up; live == 0 means as many destroys as successful creates.
  void destroy(ImTextureID) override { --live; }
  std::vector<Created> created;
  int live = 0;
};

}  // namespace tesk_map::test
