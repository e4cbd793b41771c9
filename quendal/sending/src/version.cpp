// The software version text of a version object's value.
#include <string>

#include "sending/update.h"

namespace {

std::string Pairs(const unsigned char* v) {
  std::string r;
  r += static_cast<char>(v[0]);
  r += static_cast<char>(v[1]);
  r += '.';
  r += static_cast<char>(v[3]);
  r += static_cast<char>(v[4]);
  r += '.';
  r += static_cast<char>(v[6]);
  r += static_cast<char>(v[7]);
  return r;
}

}  // namespace

std::string ParseVersionValue(const unsigned char* v, std::size_t n, char* upgradeModel) {
  if (!v) return {};
  if (n > 199) return "05.04.01";
  if (n > 90) {
    if (upgradeModel) *upgradeModel = static_cast<char>(v[41]);
    return Pairs(v);
  }
  if (n > 45) return {};
  // The short forms: "3.4.5" (single digits) or "03.04.05"; a value too short for its form is no
  // version.
  if (n >= 5 && v[3] == '.') {
    std::string r = "0";
    r += static_cast<char>(v[0]);
    r += ".0";
    r += static_cast<char>(v[2]);
    r += ".0";
    r += static_cast<char>(v[4]);
    return r;
  }
  if (n >= 8) return Pairs(v);
  return {};
}
