// Converts the JMA2001 travel-time table from its published text form into the
// program's JSON table: jma2001_convert <tjma2001.txt> <jma2001.json>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <sstream>

#include "jma2001.hpp"
#include "table_text.hpp"

int main(int argc, char** argv) {
  // Wrong usage exits with 2, a failed read, conversion or write with 1.
  if (argc != 3) {
    std::cerr << "usage: jma2001_convert <tjma2001.txt> <jma2001.json>\n";
    return 2;
  }
  std::ifstream in(argv[1], std::ios::binary);
  if (!in) {
    std::cerr << "cannot read " << argv[1] << "\n";
    return 1;
  }
  std::stringstream text;
  text << in.rdbuf();
  // The temporary string lives until the call returns, which is long enough for the views taken
  // into it during parsing.
  auto table = travel_tables::convert_jma2001(text.str());
  if (!table) {
    std::cerr << argv[1] << ": " << table.error().display() << "\n";
    return 1;
  }
  // The target is touched only once the conversion has succeeded, so bad input leaves an existing
  // table as it was.
  if (auto written = travel_tables::write_file_atomically(argv[2], travel_tables::write_table_json(*table));
      !written) {
    std::cerr << "cannot " << written.error().display() << "\n";
    return 1;
  }
  std::cout << table->depths_km.size() << " depths x " << table->distances_km.size() << " distances\n";
  return 0;
}
