#pragma once
// Text drawing that keeps the font atlas complete: each helper notes the
// glyphs of its text with the context before the toolkit lays it out.
// User-interface thread, inside a frame.
//
// Texts from feeds can be of any length. Every helper here first cuts its
// text to a fixed number of bytes (at a character boundary), so laying out a
// hostile place name costs no more than laying out a long honest one.

#include "tesk_ui/context.hpp"

#include <imgui.h>

#include <cstddef>
#include <string>
#include <string_view>

namespace tesk_ui {

// A line of text at the cursor, like ImGui::TextUnformatted.
void label(Context& ctx, std::string_view text);

// Text centred horizontally in the current window's content region.
void centered_label(Context& ctx, std::string_view text);

}  // namespace tesk_ui

namespace tesk_ui::text {

// What one line may hold before it is cut; a line is clipped to its width
// long before this.
inline constexpr std::size_t kMaxLineBytes = 512;
// What a wrapped block may hold (some twenty lines of a list row).
inline constexpr std::size_t kMaxBlockBytes = 2048;

// The longest prefix of `s` of at most `max_bytes` bytes that ends at a
// character boundary.
std::string_view bounded(std::string_view s, std::size_t max_bytes);

// Laid-out size of one line (no wrapping) at `size_px`; notes the glyphs.
// `font` null: the current font.
ImVec2 measure(Context& ctx, std::string_view s, float size_px, ImFont* font = nullptr);

// Laid-out size of `s` wrapped at `wrap_width` at `size_px`, as `sized_label`
// lays it out (a block bounded to `kMaxBlockBytes`; one empty line for an
// empty text); notes the glyphs.
ImVec2 measure_wrapped(Context& ctx, std::string_view s, float size_px, float wrap_width);

// `s` cut so that it fits `max_width` at `size_px`, with "…" at the end when
// it was cut. Bounded cost: the text is first bounded, then measured once.
std::string fit_with_ellipsis(Context& ctx, std::string_view s, float size_px, float max_width);

enum class Anchor : std::uint8_t { LeftTop, CenterCenter, RightCenter, LeftCenter, CenterTop };

// Paints one line at `pos` anchored as given; allocates nothing in the layout.
// `font` null: the current font.
void paint(Context& ctx, ImDrawList& dl, ImVec2 pos, Anchor anchor, std::string_view s,
           float size_px, ImU32 color, ImFont* font = nullptr);

// A line at the cursor, allocating its size; `max_width` > 0 cuts it with an
// ellipsis, `wrap_width` > 0 wraps it instead.
void sized_label(Context& ctx, std::string_view s, float size_px, ImU32 color, float max_width = 0.0F,
                 float wrap_width = 0.0F);

}  // namespace tesk_ui::text
