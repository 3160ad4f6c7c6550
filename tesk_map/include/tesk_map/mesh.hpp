#pragma once
// Triangle meshes of the static map layers (basemap outlines, faults), built
// once for a view and replayed into the frame's draw list until the view
// changes. A built mesh is immutable and shared by reference count, so the
// layer's own cache, the viewport's static cache and a background builder can
// all hold it. Built on any thread; replayed on the user-interface thread.
//
// The toolkit indexes vertices with 16 bits, so a mesh is kept in chunks of
// at most 65,536 vertices; the draw list starts a new vertex offset per chunk
// when needed. Meshes are untextured: replay points every vertex at the font
// atlas's white pixel of the current frame (the atlas may be rebuilt between
// frames when glyphs are added).

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include <imgui.h>

namespace tesk_map {

struct MeshChunk {
  std::vector<ImDrawVert> vertices;
  std::vector<ImDrawIdx> indices;  // into this chunk's vertices
};

struct MapMesh {
  std::vector<MeshChunk> chunks;

  std::size_t vertex_count() const;
  std::size_t index_count() const;
  bool empty() const { return chunks.empty(); }
};

using SharedMesh = std::shared_ptr<const MapMesh>;

class MeshBuilder {
 public:
  static constexpr std::size_t kMaxChunkVertices = 65536;

  // A group of vertices with indices local to the group (0 is its first
  // vertex); a group never straddles two chunks. Groups larger than a chunk
  // are refused (returns false).
  bool add_group(std::span<const ImDrawVert> vertices, std::span<const std::uint32_t> indices);
  void add_triangle(ImVec2 a, ImVec2 b, ImVec2 c, ImU32 col);
  // An open polyline as one quad per segment (no joins, no anti-aliasing:
  // seams of joins are hidden below a pixel at the widths the map uses).
  void add_polyline(std::span<const ImVec2> points, ImU32 col, float thickness);
  // Every untextured triangle of a draw list (for shapes tessellated by the
  // toolkit itself, such as anti-aliased polylines).
  void append_draw_list(const ImDrawList& list);

  std::size_t vertex_count() const;
  // The mesh built so far; the builder is empty afterwards. None when empty.
  SharedMesh finish();

 private:
  MeshChunk& chunk_for(std::size_t vertices);
  MapMesh mesh_;
};

// Appends `mesh` to `list`, every vertex moved by `offset` (a pan of the view
// it was built for).
void add_mesh(ImDrawList& list, const MapMesh& mesh, ImVec2 offset = ImVec2(0.0f, 0.0f));

}  // namespace tesk_map
