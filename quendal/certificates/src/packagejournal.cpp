/*
 * Copies a package and its VPN records into plain value structs for the journal. Algorithm choices
 * become their keywords, while addresses, lifetimes and flags are taken over as they are. The two
 * functions are independent, so the caller goes through the tunnels itself.
 */
#include "certificates/packagejournal.h"

#include "packagetexts.h"

using namespace nbx::certificates;

JournalPackageValues PackageJournalValues(const Package& package) {
  return {package.GetName(), package.GetDeviceName(), package.GetLocalIpsecAddress(), package.GetLocalIkeId()};
}

JournalVpnValues VpnJournalValues(const VPNInformation& r) {
  JournalVpnValues v;
  v.remoteAddress = r.GetRemoteDeviceAddress();
  v.remoteIkeId = r.GetRemoteIkeId();
  v.udpEncapsulation = r.GetUdpEncapsulation();
  v.ikeLifetime = r.GetIkeLifetime();
  v.certificate = r.GetCertificateAuthentication();
  v.preSharedKey = r.GetPreSharedKeyAuthentication();
  // Only the presence of a key is recorded; the key itself must not get into the journal values.
  v.keySet = !r.GetPreSharedKey().empty();
  v.ikeEncryption = KeywordOf(r.GetIkeEncryption());
  v.ikeIntegrity = KeywordOf(r.GetIkeIntegrity());
  v.ikeDhGroup = KeywordOf(r.GetIkeDhGroup());
  v.ikePrf = KeywordOf(r.GetIkePrf());
  v.deadPeerDetection = r.GetDeadPeerDetection();
  v.dpdDelay = r.GetDpdDelay();
  v.espLifetime = r.GetEspLifetime();
  v.localSubnetAddress = r.GetLocalSubnetAddress();
  v.localSubnetMask = r.GetLocalSubnetMask();
  v.remoteSubnetAddress = r.GetRemoteSubnetAddress();
  v.remoteSubnetMask = r.GetRemoteSubnetMask();
  v.espEncryption = KeywordOf(r.GetEspEncryption());
  v.espIntegrity = KeywordOf(r.GetEspIntegrity());
  v.espDhGroup = KeywordOf(r.GetEspDhGroup());
  v.espEsn = KeywordOf(r.GetEspEsn());
  return v;
}
