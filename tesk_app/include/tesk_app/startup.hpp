#pragma once
// The decisions start-up takes from the configuration before the window
// opens: whether a hub is wanted, where the geodata lives, which list the
// store focuses first, and the token checks of the "config ready" line.
// Pure functions over configuration values; any thread.

#include "tesk_config/config.hpp"
#include "tesk_config/sources.hpp"
#include "tesk_core/state.hpp"

#include <filesystem>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

namespace quorvel {

// True when some feed can produce events. The Wolfx switch counts only
// together with one of its eight message-type switches; its `eew_enabled` and
// `eqlist_enabled` switches play no part. Also decides after a save whether a
// new hub starts.
bool hub_rule(const tesk_config::SourcesConfig& sources);

// An absolute `dir` unchanged; a relative one (also "") under `root`.
std::filesystem::path resolve_geodata_dir(std::string_view dir, const std::filesystem::path& root);
// The same under this process's resource root.
std::filesystem::path resolve_geodata_dir(std::string_view dir);

// The list the store focuses first, from `ui.sidebar_default_tab`.
tesk_core::ListKind focus_kind_for_tab(std::string_view tab);

// Whether a configured token looks like one of the own service's: trimmed, it
// begins with `prefix`. Only this truth value is ever logged, never the token.
bool token_looks_valid(const std::optional<std::string>& token, std::string_view prefix);

// `rows` sorted stably by `min_magnitude`; a row whose `min_magnitude` is not
// a number keeps its place relative to every other row.
std::vector<tesk_core::MagSpreadPoint> sorted_spread_rows(std::span<const tesk_core::MagSpreadPoint> rows);

// Replaces `stored` with the sorted copy of `configured` unless both hold
// the same rows, compared exactly (a NaN never equals, so such a table is
// replaced every time). Returns whether it replaced.
bool sync_spread_points(std::vector<tesk_core::MagSpreadPoint>& stored,
                        std::span<const tesk_core::MagSpreadPoint> configured);

// The directory of station tables handed to the hub: "stations" under
// `media_dir` when it is an existing folder.
std::optional<std::filesystem::path> stations_dir_of(const std::filesystem::path& media_dir);

}  // namespace quorvel
