// Linked into every benchmark: they sit outside the program's folder, and
// those that decode start the build's decoder, the one the program ships.

#include "tesk_util/decoder.hpp"

namespace {

const bool kUsesBuildDecoder = [] {
  tesk_util::decoder::use_program(TESK_BUILD_DECODER);
  return true;
}();

}  // namespace
