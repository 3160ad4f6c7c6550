/*
 * Turns a load failure into one line of text, prefixed for file and JSON errors.
 */
#include "tesk_travel/error.hpp"

namespace tesk_travel {

std::string TravelError::display() const {
  switch (kind) {
    case Kind::Io:
      return "io: " + detail;
    case Kind::Json:
      return "json: " + detail;
    case Kind::EmptyGrid:
      return "表为空或网格无效";
  }
  return detail;
}

}  // namespace tesk_travel
