// Linked into test binaries that sit outside the program's folder and decode
// through pools that name no decoder (the shared ones included): they start
// the build's decoder with the test bodies, which decodes every other body
// as the program's does.

#include "tesk_util/decoder.hpp"

namespace {

const bool kUsesTestDecoder = [] {
  tesk_util::decoder::use_program(TESK_TEST_DECODER);
  return true;
}();

}  // namespace
