/*
 * Maps each known IPsec algorithm code to its configuration keyword and to the resource id of its
 * display name. One constant table serves the lookups: code to name and code to keyword go through
 * Find, while parsing scans the keywords directly. A separate check decides whether a keyword is
 * allowed in full IPsec DR mode, without consulting the table.
 */
#include "certificates/ipsec.h"

#include "certificates/resource.h"

using namespace nbx::certificates;

namespace {
struct AlgorithmEntry {
  int code;
  const char* keyword;
  unsigned displayId;
};
constexpr AlgorithmEntry kAlgorithms[] = {
    {kIpsecAes256Cbc, "aes256", IDS_ALG_AES256_CBC},     {kIpsecAes256Gcm, "aes256gcm128", IDS_ALG_AES256_GCM},
    {kIpsecAes256Ctr, "aes256ctr", IDS_ALG_AES256_CTR},  {kIpsecHmacSha1, "sha1", IDS_ALG_HMAC_SHA1},
    {kIpsecHmacSha256, "sha256", IDS_ALG_HMAC_SHA256},   {kIpsecModp1536, "modp1536", IDS_ALG_MODP1536},
    {kIpsecEcp256, "ecp256", IDS_ALG_ECP256},            {kIpsecBrainpoolP256r1, "ecp256bp", IDS_ALG_BRAINPOOL},
    {kIpsecPrfSha256, "prfsha256", IDS_ALG_PRF_SHA256},  {kIpsecEsnAuto, "esn-noesn", IDS_ALG_AUTO},
    {kIpsecEsn, "esn", IDS_ALG_ESN},                     {kIpsecNoEsn, "noesn", IDS_ALG_NO_ESN},
    {kIpsecEcdsa, "ecdsa", IDS_ALG_ECDSA},               {kIpsecEcsdsa, "ecsdsa", IDS_ALG_ECSDSA},
};
const AlgorithmEntry* Find(int code) {
  for (const AlgorithmEntry& e : kAlgorithms)
    if (e.code == code) return &e;
  return nullptr;
}
}  // namespace

std::string GetIpsecAlgorithmDisplayName(int code) {
  const AlgorithmEntry* e = Find(code);
  return e ? CertificateText::text(e->displayId) : std::string();
}

std::string GetIpsecAlgorithmKeyword(int code) {
  const AlgorithmEntry* e = Find(code);
  return e ? e->keyword : std::string();
}

// The match is exact and case-sensitive; an empty or unknown keyword gives nullopt.
OptionalIpsecAlgorithm ParseIpsecAlgorithmKeyword(const std::string& keyword) {
  for (const AlgorithmEntry& e : kAlgorithms)
    if (keyword == e.keyword) return IpsecAlgorithm(e.code);
  return std::nullopt;
}

// The kinds are the checkKind values of the parameter file's key table: 1 to 4 for IKE encryption,
// integrity, Diffie-Hellman and PRF, 5 to 8 for ESP encryption, integrity, Diffie-Hellman and ESN,
// 9 for the certificate algorithm. Kind 1 with "aes256" fails; kinds 4 and 9 pass with any
// keyword.
bool IsFullIpsecDrAlgorithmKeyword(int kind, const std::string& keyword) {
  switch (kind) {
    case 1:
    case 5: return keyword == "aes256gcm128" || keyword == "aes256ctr";
    case 2:
    case 6: return keyword == "sha256";
    case 3:
    case 7: return keyword == "ecp256" || keyword == "ecp256bp";
    case 4:
    case 9: return true;
    case 8: return keyword == "esn";
    default: return false;
  }
}
