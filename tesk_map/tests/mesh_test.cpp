/*
 * Checks that triangles collected by a builder become a mesh of chunks small enough for 16-bit
 * indices, and that replaying the mesh into an ImGui draw list reproduces them. Draw lists are
 * read back the way a renderer would, resolving indices through each command's vertex offset, so a
 * wrong offset shows up as wrong corners. Replay tests need a headless ImGui context with a frame
 * begun before they fetch a draw list, and they render to close that frame.
 */
#include "tesk_map/mesh.hpp"

#include <imgui_internal.h>

#include <gtest/gtest.h>

#include <vector>

#include "support/headless_imgui.hpp"

namespace {

using tesk_map::MeshBuilder;

// Checks that every command's indices stay inside the vertex buffer from its
// vertex offset on, as the renderer will read them.
void expect_indices_valid(const ImDrawList& list) {
  for (const ImDrawCmd& cmd : list.CmdBuffer) {
    for (unsigned i = 0; i < cmd.ElemCount; ++i) {
      // Indices are relative to the command's vertex offset, so the sum is what must stay below
      // the buffer size. A failed assertion leaves only this helper; the calling test carries on.
      const unsigned v = cmd.VtxOffset + list.IdxBuffer[static_cast<int>(cmd.IdxOffset + i)];
      ASSERT_LT(v, static_cast<unsigned>(list.VtxBuffer.Size));
    }
  }
}

TEST(MeshBuilder, SplitsIntoSixteenBitChunks) {
  MeshBuilder b;
  // 70000 separate triangles make 210000 vertices. Three 16-bit ranges hold 3 * 65536 = 196608, so
  // a fourth chunk is needed.
  for (int i = 0; i < 70000; ++i) {
    const float x = static_cast<float>(i % 1000);
    const float y = static_cast<float>(i / 1000);
    b.add_triangle(ImVec2(x, y), ImVec2(x + 1, y), ImVec2(x, y + 1), IM_COL32(255, 0, 0, 255));
  }
  EXPECT_EQ(b.vertex_count(), 210000u);
  const auto mesh = b.finish();
  ASSERT_TRUE(mesh);
  EXPECT_EQ(b.finish(), nullptr);  // the builder is empty again
  EXPECT_EQ(mesh->chunks.size(), 4u);
  for (const auto& c : mesh->chunks) EXPECT_LE(c.vertices.size(), MeshBuilder::kMaxChunkVertices);
  EXPECT_EQ(mesh->index_count(), 210000u);
}

TEST(MeshBuilder, RefusesGroupsThatCannotBeIndexed) {
  MeshBuilder b;
  // One vertex too many, with indices that are themselves valid, so only the group's size can
  // cause the refusal.
  std::vector<ImDrawVert> many(MeshBuilder::kMaxChunkVertices + 1);
  const std::uint32_t idx[3] = {0, 1, 2};
  EXPECT_FALSE(b.add_group(many, idx));
  std::vector<ImDrawVert> three(3);
  // Index 3 is one past the last of three vertices.
  const std::uint32_t bad[3] = {0, 1, 3};
  EXPECT_FALSE(b.add_group(three, bad));
  // A refused group leaves nothing behind, so the builder still counts as empty.
  EXPECT_EQ(b.finish(), nullptr);
}

TEST(AddMesh, ReplaysLargeMeshShiftedWithValidIndices) {
  tesk_map::test::HeadlessImGui gui;
  MeshBuilder b;
  for (int i = 0; i < 50000; ++i) {
    const float x = static_cast<float>(i % 500);
    b.add_triangle(ImVec2(x, 1), ImVec2(x + 1, 1), ImVec2(x, 2), IM_COL32(1, 2, 3, 4));
  }
  const auto mesh = b.finish();
  ASSERT_TRUE(mesh);

  gui.new_frame();
  ImDrawList* list = ImGui::GetBackgroundDrawList();
  list->AddRectFilled(ImVec2(0, 0), ImVec2(10, 10), IM_COL32_WHITE);  // something before it
  const int before = list->VtxBuffer.Size;
  tesk_map::add_mesh(*list, *mesh, ImVec2(100.0f, 50.0f));
  ASSERT_EQ(list->VtxBuffer.Size - before, 150000);
  // 150000 vertices exceed two 16-bit ranges (131072), so at least three vertex offsets are
  // needed. The bound is loose because the rectangle drawn earlier may or may not share a command.
  EXPECT_GE(list->CmdBuffer.Size, 3);
  expect_indices_valid(*list);
  // The first triangle starts at (0, 1), so the shift of (100, 50) puts it at (100, 51).
  const ImDrawVert& first = list->VtxBuffer[before];
  EXPECT_FLOAT_EQ(first.pos.x, 100.0f);
  EXPECT_FLOAT_EQ(first.pos.y, 51.0f);
  EXPECT_EQ(first.col, IM_COL32(1, 2, 3, 4));
  // Untextured: every vertex samples the atlas's white pixel.
  EXPECT_EQ(first.uv.x, list->_Data->TexUvWhitePixel.x);
  EXPECT_EQ(first.uv.y, list->_Data->TexUvWhitePixel.y);
  gui.render();
}

TEST(AddMesh, WithoutVertexOffsetsDrawsOnlyWhatFits) {
  tesk_map::test::HeadlessImGui gui;
  // Must be cleared before the frame begins, because ImGui copies this capability into its draw
  // lists' flags at that point.
  ImGui::GetIO().BackendFlags &= ~ImGuiBackendFlags_RendererHasVtxOffset;
  MeshBuilder b;
  for (int i = 0; i < 40000; ++i) {
    b.add_triangle(ImVec2(1, 1), ImVec2(2, 1), ImVec2(1, 2), IM_COL32(1, 2, 3, 4));
  }
  const auto mesh = b.finish();
  ASSERT_EQ(mesh->chunks.size(), 2u);
  gui.new_frame();
  ImDrawList* list = ImGui::GetBackgroundDrawList();
  const int before = list->VtxBuffer.Size;
  tesk_map::add_mesh(*list, *mesh);
  // The 120000 vertices fill two chunks. Without offsets a 16-bit index cannot reach the second,
  // so it is left out whole rather than drawn with wrapped indices.
  EXPECT_EQ(list->VtxBuffer.Size - before, static_cast<int>(mesh->chunks[0].vertices.size()));
  expect_indices_valid(*list);
  gui.render();
}

// The triangles a draw list will draw from vertex `from` on, as the
// renderer reads them: each index resolved through its command's vertex
// offset, with the command's clip rectangle and texture.
struct DrawnCorner {
  float x, y, u, v;
  ImU32 col;
  ImVec4 clip;
  ImTextureID tex;
  // Floats are compared exactly; the expected corners come from the same additions on the same
  // values, so no tolerance is needed.
  bool operator==(const DrawnCorner& o) const {
    return x == o.x && y == o.y && u == o.u && v == o.v && col == o.col && clip.x == o.clip.x &&
           clip.y == o.clip.y && clip.z == o.clip.z && clip.w == o.clip.w && tex == o.tex;
  }
};
std::vector<DrawnCorner> drawn_from(const ImDrawList& list, unsigned from) {
  std::vector<DrawnCorner> out;
  for (const ImDrawCmd& cmd : list.CmdBuffer) {
    for (unsigned i = 0; i < cmd.ElemCount; ++i) {
      const unsigned at = cmd.VtxOffset + list.IdxBuffer[static_cast<int>(cmd.IdxOffset + i)];
      // Filters on the resolved vertex, not on the command, because one command can hold both
      // earlier shapes and the start of the mesh.
      if (at < from) continue;
      const ImDrawVert& v = list.VtxBuffer[static_cast<int>(at)];
      out.push_back({v.pos.x, v.pos.y, v.uv.x, v.uv.y, v.col, cmd.ClipRect, cmd.TextureId});
    }
  }
  return out;
}

// However the list is filled before it, a replayed mesh draws its own
// triangles in its own order, shifted, under the list's clip and texture;
// what came before draws as it did.
TEST(AddMesh, DrawsTheMeshesOwnTrianglesWhateverCameBefore) {
  struct Case {
    const char* name;
    bool vertex_offsets;
    int rects_before;  // four vertices each
    int triangles;
  };
  // 100 triangles (300 vertices) fit in one chunk even after three rectangles (12 vertices), so
  // the case without offsets still expects the whole mesh. 30000 triangles make 90000 vertices and
  // force a second chunk.
  const Case cases[] = {
      {"empty list", true, 0, 100},
      {"after other shapes", true, 3, 100},
      {"two chunks after other shapes", true, 3, 30000},
      {"no vertex offsets, after other shapes", false, 3, 100},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    tesk_map::test::HeadlessImGui gui;
    if (!c.vertex_offsets) ImGui::GetIO().BackendFlags &= ~ImGuiBackendFlags_RendererHasVtxOffset;
    MeshBuilder b;
    for (int i = 0; i < c.triangles; ++i) {
      // Column and row together give each triangle its own position, so a lost, repeated or
      // reordered one changes the comparison.
      const auto x = static_cast<float>(i % 300);
      const auto y = static_cast<float>(i / 300);
      b.add_triangle(ImVec2(x, y), ImVec2(x + 1, y), ImVec2(x, y + 0.5f), IM_COL32(i % 256, 7, 9, 255));
    }
    const auto mesh = b.finish();
    ASSERT_TRUE(mesh);
    gui.new_frame();
    ImDrawList* list = ImGui::GetBackgroundDrawList();
    for (int i = 0; i < c.rects_before; ++i) {
      list->AddRectFilled(ImVec2(10.0f * i, 0), ImVec2(10.0f * i + 5, 5), IM_COL32(200, 0, 0, 255));
    }
    const auto before = drawn_from(*list, 0);
    const auto from = static_cast<unsigned>(list->VtxBuffer.Size);
    // Taken before the replay, as the state the mesh's commands must be drawn under.
    const ImVec4 clip = list->_CmdHeader.ClipRect;
    const ImTextureID tex = list->_CmdHeader.TextureId;
    tesk_map::add_mesh(*list, *mesh, ImVec2(3.0f, -2.0f));
    expect_indices_valid(*list);

    std::vector<DrawnCorner> want;
    const ImVec2 white = list->_Data->TexUvWhitePixel;
    for (const auto& chunk : mesh->chunks) {
      for (const ImDrawIdx i : chunk.indices) {
        const ImDrawVert& v = chunk.vertices[i];
        // The texture coordinates expected are the atlas's white pixel, not those stored in the
        // chunk.
        want.push_back({v.pos.x + 3.0f, v.pos.y - 2.0f, white.x, white.y, v.col, clip, tex});
      }
    }
    EXPECT_EQ(drawn_from(*list, from), want);
    auto still = drawn_from(*list, 0);
    // Earlier shapes come first in command order, so cutting the list to its old length leaves
    // just their corners. With no rectangles both sides are empty.
    still.resize(before.size());
    EXPECT_EQ(still, before);
    gui.render();
  }
}

TEST(MeshBuilder, CapturesToolkitTessellation) {
  tesk_map::test::HeadlessImGui gui;
  gui.new_frame();
  ImDrawList scratch(ImGui::GetDrawListSharedData());
  // A draw list made by hand has no command, clip or texture state until it is reset and given
  // them. This follows the start of the frame, which sets the full-screen clip rectangle that is
  // pushed next.
  scratch._ResetForNewFrame();
  scratch.PushClipRectFullScreen();
  scratch.PushTextureID(ImGui::GetIO().Fonts->TexID);
  const ImVec2 pts[3] = {{10, 10}, {200, 40}, {300, 300}};
  scratch.AddPolyline(pts, 3, IM_COL32(9, 9, 9, 255), 0, 2.0f);
  MeshBuilder b;
  b.append_draw_list(scratch);
  const auto mesh = b.finish();
  ASSERT_TRUE(mesh);
  // Compared with the scratch list's own counts, so the test does not depend on how ImGui
  // tessellates a line.
  EXPECT_EQ(mesh->vertex_count(), static_cast<std::size_t>(scratch.VtxBuffer.Size));
  EXPECT_EQ(mesh->index_count(), static_cast<std::size_t>(scratch.IdxBuffer.Size));
  gui.render();
}

}  // namespace
