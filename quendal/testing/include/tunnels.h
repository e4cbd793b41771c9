#pragma once
// A package tunnel for the tests: certificate authentication (no key for the card), every choice set;
// `compliant` picks algorithms that Full IPsec DR mode accepts.
#include <cstdint>

#include "certificates/packages.h"

namespace nbx::test {

inline VPNInformation Tunnel(std::uint32_t remote, bool compliant) {
  VPNInformation r;
  r.SetRemoteDeviceAddress(remote);
  r.SetRemoteIkeId("CN=peer");
  r.SetUdpEncapsulation(1);
  r.SetIkeLifetime(3600);
  r.SetIkeEncryption(IpsecAlgorithm(compliant ? kIpsecAes256Gcm : kIpsecAes256Cbc));
  if (!compliant) r.SetIkeIntegrity(IpsecAlgorithm(kIpsecHmacSha1));
  r.SetIkeDhGroup(IpsecAlgorithm(compliant ? kIpsecEcp256 : kIpsecModp1536));
  r.SetIkePrf(IpsecAlgorithm(kIpsecPrfSha256));
  r.SetCertificateAuthentication(1);
  r.SetCertificateAlgorithm(IpsecAlgorithm(kIpsecEcdsa));
  r.SetDeadPeerDetection(1);
  r.SetDpdDelay(30);
  r.SetLocalSubnetAddress(0x0A010000);
  r.SetLocalSubnetMask(0xFFFF0000);
  r.SetRemoteSubnetAddress(0x0A020000);
  r.SetRemoteSubnetMask(0xFFFF0000);
  r.SetEspLifetime(3600);
  r.SetEspEncryption(IpsecAlgorithm(compliant ? kIpsecAes256Gcm : kIpsecAes256Cbc));
  if (!compliant) r.SetEspIntegrity(IpsecAlgorithm(kIpsecHmacSha1));
  r.SetEspDhGroup(IpsecAlgorithm(compliant ? kIpsecEcp256 : kIpsecModp1536));
  r.SetEspEsn(IpsecAlgorithm(compliant ? kIpsecEsn : kIpsecEsnAuto));
  return r;
}

}  // namespace nbx::test
