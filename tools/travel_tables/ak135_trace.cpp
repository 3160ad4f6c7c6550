// Computes first-arrival P and S travel times from a layered velocity model:
//   ak135_trace <model.txt> <ak135.json>     write the table
//   ak135_trace --reach <model.txt>          print each depth's mantle reach
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>

#include "ak135.hpp"
#include "grid.hpp"
#include "table_text.hpp"

namespace {

// Returns false only when the file cannot be opened, and then leaves out untouched; an empty file
// gives an empty string.
bool read_file(const char* path, std::string& out) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  std::stringstream s;
  s << in.rdbuf();
  out = s.str();
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  // Both forms take two arguments, so the first one alone picks the mode. The count is tested
  // before argv[1] is read.
  const bool reach = argc == 3 && std::string(argv[1]) == "--reach";
  if (argc != 3) {
    std::cerr << "usage: ak135_trace <model.txt> <ak135.json> | --reach <model.txt>\n";
    return 2;
  }
  const char* model_path = reach ? argv[2] : argv[1];
  std::string text;
  if (!read_file(model_path, text)) {
    std::cerr << "cannot read " << model_path << "\n";
    return 1;
  }
  auto model = travel_tables::parse_velocity_model(text);
  if (!model) {
    std::cerr << model_path << ": " << model.error().display() << "\n";
    return 1;
  }
  // Both modes use the same depths, so the printed reach shows how far the distance axis may run
  // for the rows of the written table.
  const auto depths = travel_tables::ak135_depths_km();
  if (reach) {
    const auto p = travel_tables::mantle_reach_km(*model, false, depths);
    const auto s = travel_tables::mantle_reach_km(*model, true, depths);
    for (std::size_t k = 0; k < depths.size(); ++k) {
      // Distance over radius is the angle in radians, and the factor is 180/pi: 10700 km / 6371 km
      // = 1.6795, or about 96.2 deg.
      std::cout << depths[k] << " km: P " << p[k] << " km (" << p[k] / travel_tables::kEarthRadiusKm * 57.29577951308232
                << " deg), S " << s[k] << " km\n";
    }
    return 0;
  }
  auto table = travel_tables::trace_first_arrivals(*model, depths, travel_tables::ak135_distances_km());
  if (!table) {
    std::cerr << table.error().display() << "\n";
    return 1;
  }
  // Reached only after the whole trace has succeeded, so a failed trace leaves an existing table
  // alone. The message reads on from the "write <target>" context that write_file_atomically adds.
  if (auto written = travel_tables::write_file_atomically(argv[2], travel_tables::write_table_json(*table));
      !written) {
    std::cerr << "cannot " << written.error().display() << "\n";
    return 1;
  }
  std::cout << table->depths_km.size() << " depths x " << table->distances_km.size() << " distances\n";
  return 0;
}
