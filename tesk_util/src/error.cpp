#include "tesk_util/error.hpp"

namespace tesk_util {

std::string Error::display() const {
  std::string out;
  // Every cause follows ": ", even after an empty message, so the chain's
  // shape survives in the text.
  for (std::size_t i = 0; i < chain_.size(); ++i) {
    if (i > 0) out += ": ";
    out += chain_[i];
  }
  return out;
}

}  // namespace tesk_util
