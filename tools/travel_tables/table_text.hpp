#pragma once
// Writing a travel table as the compact JSON text the program reads: one row
// of times per line, numbers with at most three decimals (milliseconds, the
// precision of both sources).

#include <filesystem>
#include <string>
#include <string_view>

#include "tesk_travel/table.hpp"
#include "tesk_util/error.hpp"

namespace travel_tables {

// Up to three decimals, trailing zeros dropped ("0.416", "12.5", "700").
std::string number_text(double v);

std::string write_table_json(const tesk_travel::TravelTable& table);

// Writes `text` to a temporary file beside `target`, syncs it and renames it
// over `target` (mode 0644): an interrupted run leaves the committed table
// whole, never a truncated one that would load as a broken table.
tesk_util::Result<void> write_file_atomically(const std::filesystem::path& target, std::string_view text);

}  // namespace travel_tables
