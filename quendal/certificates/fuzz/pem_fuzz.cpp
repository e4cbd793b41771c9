// Fuzz target of the certificate and CRL file readers: any bytes as the imported file, read as a
// certificate and as a CRL; every value read must have the form the stores hold.
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <string>

#include "certificates/readers.h"

namespace {
bool Hex(const std::string& text, std::size_t size) {
  return text.size() == size && text.find_first_not_of("0123456789abcdef") == std::string::npos;
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const std::string path = [] {
    char name[] = "/tmp/nbx-pem-fuzz-XXXXXX";
    const int fd = ::mkstemp(name);
    if (fd >= 0) ::close(fd);
    return std::string(name);
  }();
  FILE* f = std::fopen(path.c_str(), "wb");
  if (!f) return 0;
  std::fwrite(data, 1, size, f);
  std::fclose(f);
  std::string issuer, serial, subject, start, end, sha1, sha256;
  if (ReadCertificateFile(path, issuer, serial, subject, start, end, sha1, sha256) &&
      (!Hex(sha1, 40) || !Hex(sha256, 64) || serial.empty()))
    std::abort();
  std::string number, last, next;
  sha1.clear();
  sha256.clear();
  if (ReadCrlFile(path, issuer, number, last, next, sha1, sha256) && (!Hex(sha1, 40) || !Hex(sha256, 64) || number.empty()))
    std::abort();
  return 0;
}
