// Fuzz target of the secured envelope as devices and the console read it: the first byte picks the
// decoder. 0: a seal, which encodes back to what decodes the same; 1: a plain value, then the same
// bytes unpadded; 2 and above: a message, its seal and values checked as a device checks a request
// and as the console checks an answer.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "kelvet/envelope.h"

namespace {

bool SameSeal(const kelvet::Seal& a, const kelvet::Seal& b) {
  return a.kind == b.kind && a.cipher == b.cipher && a.mac == b.mac && a.time == b.time && a.nonce == b.nonce &&
         a.answered == b.answered && a.part == b.part && a.count == b.count && a.iv == b.iv &&
         a.wrappedKm == b.wrappedKm && a.wrappedKi == b.wrappedKi && a.macValue == b.macValue;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 1) return 0;
  const std::string rest(reinterpret_cast<const char*>(data) + 1, size - 1);
  if (data[0] == 0) {
    kelvet::Seal s, back;
    if (!kelvet::DecodeSeal(rest, &s)) return 0;
    if (!kelvet::DecodeSeal(kelvet::EncodeSeal(s), &back) || !SameSeal(s, back)) std::abort();
    return 0;
  }
  if (data[0] == 1) {
    nbx::snmp::Value v;
    if (kelvet::ValueFromPlain(rest, &v)) {
      nbx::snmp::Value back;
      if (!kelvet::ValueFromPlain(kelvet::PlainValue(v), &back) || back.syntax != v.syntax) std::abort();
    }
    for (std::size_t block : {8, 16}) {
      std::string d = rest;
      if (kelvet::Unpad(&d, block) && kelvet::Pad(d, block) != rest) std::abort();
    }
    return 0;
  }
  nbx::snmp::Pdu pdu;
  std::string community;
  if (!nbx::snmp::decode(rest, &pdu, &community)) return 0;
  kelvet::DeviceKeys keys;
  keys.des3 = std::string(24, '\x11');
  keys.kbc = std::string(32, '\x22');
  keys.kbi = std::string(32, '\x33');
  kelvet::OpenedRequest opened = kelvet::OpenRequest(pdu, keys);
  if (opened.ok && opened.bindings.size() + 1 != pdu.vbl.size()) std::abort();
  for (const auto& vb : pdu.vbl) {
    kelvet::Seal s;
    if (vb.value.syntax == nbx::snmp::kOctets && kelvet::DecodeSeal(vb.value.bytes, &s))
      (void)kelvet::SealedBytes(nbx::snmp::kPduResponse, pdu.vbl, s);
  }
  return 0;
}
