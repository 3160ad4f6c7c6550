#pragma once
// The loopback peers' TLS certificate, apart from the peers themselves so that
// a program using one peer need not build the other.

#include <string>

namespace tesk_test {

// Self-signed certificate for "localhost" and 127.0.0.1, made once per test
// process with the openssl tool.
struct TestCert {
  std::string cert_file;
  std::string key_file;
};
const TestCert& test_cert();

}  // namespace tesk_test
