#include "tesk_util/error.hpp"

namespace tesk_util {

std::string Error::display() const {
  std::string out;
  for (const auto& part : chain_) {
    if (!out.empty()) out += ": ";
    out += part;
  }
  return out;
}

}  // namespace tesk_util
