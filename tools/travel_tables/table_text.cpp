/*
 * Builds the JSON text by appending to one string, so that the layout and the digits of each
 * number are set here; the JSON library is used only to quote the name. Axes and grid rows go
 * through the same list writer, which formats each value with number_text.
 */
#include "table_text.hpp"

#include "tesk_util/nlohmann_json.hpp"

#include "tesk_util/file.hpp"
#include "tesk_util/num.hpp"

namespace travel_tables {
namespace {

void append_list(std::string& out, const std::vector<double>& values) {
  out += '[';
  for (std::size_t i = 0; i < values.size(); ++i) {
    if (i) out += ',';
    out += number_text(values[i]);
  }
  out += ']';
}

// The comma follows every row but the last, as JSON allows no trailing comma.
void append_grid(std::string& out, const std::vector<std::vector<double>>& rows) {
  out += "[\n";
  for (std::size_t i = 0; i < rows.size(); ++i) {
    append_list(out, rows[i]);
    out += i + 1 < rows.size() ? ",\n" : "\n";
  }
  out += ']';
}

}  // namespace

std::string number_text(double v) {
  std::string s = tesk_util::num::fixed(v, 3);
  // A value such as -0.0004 rounds to "-0.000", which trimming would turn into "-0".
  if (s == "-0.000") return "0";
  while (s.back() == '0') s.pop_back();
  // Trimming stops at the point, so 700.000 becomes "700." and then "700", keeping its own zeros.
  if (s.back() == '.') s.pop_back();
  return s;
}

std::string write_table_json(const tesk_travel::TravelTable& table) {
  std::string out = "{\"name\":";
  out += nlohmann::json(table.name).dump();
  out += ",\n\"depths_km\":";
  append_list(out, table.depths_km);
  out += ",\n\"distances_km\":";
  append_list(out, table.distances_km);
  out += ",\n\"p_times_s\":";
  append_grid(out, table.p_times_s);
  out += ",\n\"s_times_s\":";
  append_grid(out, table.s_times_s);
  out += "}\n";
  return out;
}

tesk_util::Result<void> write_file_atomically(const std::filesystem::path& target, std::string_view text) {
  namespace fs = std::filesystem;
  // A resource file, read by whoever runs the program.
  constexpr fs::perms kMode = fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read |
                              fs::perms::others_read;
  return tesk_util::with_context(tesk_util::file::write_atomically(target, text, kMode), "write " + target.string());
}

}  // namespace travel_tables
