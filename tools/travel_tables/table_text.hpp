#pragma once
// Writing a travel table as the compact JSON text the program reads: one row
// of times per line, numbers with at most three decimals (milliseconds, the
// precision of both sources).

#include <string>

#include "tesk_travel/table.hpp"

namespace travel_tables {

// Up to three decimals, trailing zeros dropped ("0.416", "12.5", "700").
std::string number_text(double v);

std::string write_table_json(const tesk_travel::TravelTable& table);

}  // namespace travel_tables
