#include "support/test_cert.hpp"

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <stdexcept>
#include <system_error>

namespace tesk_test {

const TestCert& test_cert() {
  // The folder (which holds a private key) goes with the test process that
  // made it; left behind, a full run would leave hundreds in the temporary
  // folder.
  struct OwnedCert {
    std::filesystem::path dir =
        std::filesystem::temp_directory_path() / ("tesk_net_cert_" + std::to_string(static_cast<long>(::getpid())));
    TestCert cert{(dir / "cert.pem").string(), (dir / "key.pem").string()};
    OwnedCert() {
      std::filesystem::create_directories(dir);
      const std::string cmd = "openssl req -x509 -newkey rsa:2048 -nodes -days 2 -subj /CN=localhost "
                              "-addext subjectAltName=DNS:localhost,IP:127.0.0.1 -keyout '" +
                              cert.key_file + "' -out '" + cert.cert_file + "' >/dev/null 2>&1";
      if (std::system(cmd.c_str()) != 0) throw std::runtime_error("openssl req failed");
    }
    OwnedCert(const OwnedCert&) = delete;
    OwnedCert& operator=(const OwnedCert&) = delete;
    ~OwnedCert() {
      std::error_code ec;
      std::filesystem::remove_all(dir, ec);
    }
  };
  static const OwnedCert owned;
  return owned.cert;
}

}  // namespace tesk_test
