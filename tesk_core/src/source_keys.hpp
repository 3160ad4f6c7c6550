#pragma once
// Memo of the agency family, group key and feed priority per source text, for
// one list operation. A store holds a handful of distinct sources, while a merge
// compares every pair of reports: deriving the family once per source keeps
// an upsert into a full list within microseconds.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "tesk_core/agency.hpp"

namespace tesk_core::detail {

class SourceKeys {
 public:
  // Group keys are static texts.
  std::string_view group_key(std::string_view source) { return entry(source).group; }
  std::uint8_t priority(std::string_view source) { return entry(source).priority; }
  AgencyFamily family(std::string_view source) { return entry(source).family; }

 private:
  struct Entry {
    std::string source;
    std::string_view group;
    std::uint8_t priority = 0;
    AgencyFamily family = AgencyFamily::Other;
  };
  const Entry& entry(std::string_view source);

  std::vector<Entry> entries_;
};

}  // namespace tesk_core::detail
