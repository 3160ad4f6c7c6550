#include "tesk_map/mesh.hpp"

#include <cmath>
#include <cstring>

#include <imgui_internal.h>

namespace tesk_map {

std::size_t MapMesh::vertex_count() const {
  std::size_t n = 0;
  for (const auto& c : chunks) n += c.vertices.size();
  return n;
}

std::size_t MapMesh::index_count() const {
  std::size_t n = 0;
  for (const auto& c : chunks) n += c.indices.size();
  return n;
}

MeshChunk& MeshBuilder::chunk_for(std::size_t vertices) {
  if (mesh_.chunks.empty() || mesh_.chunks.back().vertices.size() + vertices > kMaxChunkVertices) {
    mesh_.chunks.emplace_back();
  }
  return mesh_.chunks.back();
}

bool MeshBuilder::add_group(std::span<const ImDrawVert> vertices,
                            std::span<const std::uint32_t> indices) {
  if (vertices.empty() || vertices.size() > kMaxChunkVertices) return false;
  for (std::uint32_t i : indices) {
    if (i >= vertices.size()) return false;
  }
  MeshChunk& chunk = chunk_for(vertices.size());
  const std::size_t base = chunk.vertices.size();
  chunk.vertices.insert(chunk.vertices.end(), vertices.begin(), vertices.end());
  // No reserve for this group alone: one to the exact size at every call
  // would move the whole chunk each time, a chunk of triangles in time
  // quadratic in its size; growing as it fills keeps it linear.
  for (std::uint32_t i : indices) chunk.indices.push_back(static_cast<ImDrawIdx>(base + i));
  return true;
}

void MeshBuilder::add_triangle(ImVec2 a, ImVec2 b, ImVec2 c, ImU32 col) {
  const ImVec2 uv(0.0f, 0.0f);
  const ImDrawVert v[3] = {{a, uv, col}, {b, uv, col}, {c, uv, col}};
  const std::uint32_t idx[3] = {0, 1, 2};
  add_group(v, idx);
}

void MeshBuilder::add_polyline(std::span<const ImVec2> points, ImU32 col, float thickness) {
  if (points.size() < 2 || !(thickness > 0.0f)) return;
  const float half = thickness * 0.5f;
  const ImVec2 uv(0.0f, 0.0f);
  for (std::size_t i = 0; i + 1 < points.size(); ++i) {
    const ImVec2 a = points[i];
    const ImVec2 b = points[i + 1];
    float dx = b.x - a.x;
    float dy = b.y - a.y;
    const float len = std::sqrt(dx * dx + dy * dy);
    if (!(len > 0.0f)) continue;
    dx /= len;
    dy /= len;
    const ImVec2 n(-dy * half, dx * half);
    const ImDrawVert v[4] = {{ImVec2(a.x + n.x, a.y + n.y), uv, col},
                             {ImVec2(b.x + n.x, b.y + n.y), uv, col},
                             {ImVec2(b.x - n.x, b.y - n.y), uv, col},
                             {ImVec2(a.x - n.x, a.y - n.y), uv, col}};
    const std::uint32_t idx[6] = {0, 1, 2, 0, 2, 3};
    add_group(v, idx);
  }
}

void MeshBuilder::append_draw_list(const ImDrawList& list) {
  std::vector<std::uint32_t> local;
  for (const ImDrawCmd& cmd : list.CmdBuffer) {
    if (cmd.UserCallback != nullptr || cmd.ElemCount == 0) continue;
    // One command's indices point into [VtxOffset, VtxOffset + 65536).
    std::uint32_t lo = UINT32_MAX;
    std::uint32_t hi = 0;
    for (unsigned i = 0; i < cmd.ElemCount; ++i) {
      const std::uint32_t v = cmd.VtxOffset + list.IdxBuffer[static_cast<int>(cmd.IdxOffset + i)];
      lo = v < lo ? v : lo;
      hi = v > hi ? v : hi;
    }
    local.clear();
    for (unsigned i = 0; i < cmd.ElemCount; ++i) {
      local.push_back(cmd.VtxOffset + list.IdxBuffer[static_cast<int>(cmd.IdxOffset + i)] - lo);
    }
    add_group(std::span<const ImDrawVert>(list.VtxBuffer.Data + lo, hi - lo + 1), local);
  }
}

std::size_t MeshBuilder::vertex_count() const { return mesh_.vertex_count(); }

SharedMesh MeshBuilder::finish() {
  if (mesh_.chunks.empty()) return nullptr;
  auto out = std::make_shared<const MapMesh>(std::move(mesh_));
  mesh_ = {};
  return out;
}

void add_mesh(ImDrawList& list, const MapMesh& mesh, ImVec2 offset) {
  const ImVec2 white = list._Data->TexUvWhitePixel;
  for (const MeshChunk& chunk : mesh.chunks) {
    const int vtx_count = static_cast<int>(chunk.vertices.size());
    const int idx_count = static_cast<int>(chunk.indices.size());
    if (vtx_count == 0 || idx_count == 0) continue;
    // A renderer without vertex offsets cannot index past 65,536 vertices:
    // draw what fits rather than wrap the indices onto wrong vertices.
    if ((list.Flags & ImDrawListFlags_AllowVtxOffset) == 0 &&
        list._VtxCurrentIdx + static_cast<unsigned>(vtx_count) > MeshBuilder::kMaxChunkVertices) {
      return;
    }
    // With vertex offsets the chunk starts a block of its own, so its
    // indices are copied as they are rather than rebased one by one: a
    // basemap replayed each frame is tens of thousands of them. That costs
    // a draw command per chunk, against a copy the compiler cannot
    // vectorise. Without, it goes behind the vertices already there.
    if ((list.Flags & ImDrawListFlags_AllowVtxOffset) != 0 && list._VtxCurrentIdx != 0) {
      list._CmdHeader.VtxOffset = static_cast<unsigned>(list.VtxBuffer.Size);
      list._OnChangedVtxOffset();
    }
    list.PrimReserve(idx_count, vtx_count);
    ImDrawVert* vtx = list._VtxWritePtr;
    for (const ImDrawVert& v : chunk.vertices) {
      vtx->pos = ImVec2(v.pos.x + offset.x, v.pos.y + offset.y);
      vtx->uv = white;
      vtx->col = v.col;
      ++vtx;
    }
    const ImDrawIdx base = static_cast<ImDrawIdx>(list._VtxCurrentIdx);
    ImDrawIdx* idx = list._IdxWritePtr;
    if (base == 0) {
      std::memcpy(idx, chunk.indices.data(), chunk.indices.size() * sizeof(ImDrawIdx));
      idx += idx_count;
    } else {
      for (ImDrawIdx i : chunk.indices) *idx++ = static_cast<ImDrawIdx>(base + i);
    }
    list._VtxWritePtr = vtx;
    list._IdxWritePtr = idx;
    list._VtxCurrentIdx += static_cast<unsigned>(vtx_count);
  }
}

}  // namespace tesk_map
