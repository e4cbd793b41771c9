#pragma once
// An IPsec algorithm choice: one code of the algorithm table, its keyword in the IPsec
// configuration files and its display name.
#include <optional>
#include <string>

enum : int {
  kIpsecAes256Cbc = 0,
  kIpsecAes256Gcm = 1,
  kIpsecAes256Ctr = 2,
  kIpsecHmacSha1 = 10,
  kIpsecHmacSha256 = 11,
  kIpsecModp1536 = 20,
  kIpsecEcp256 = 21,
  kIpsecBrainpoolP256r1 = 22,
  kIpsecPrfSha256 = 30,
  kIpsecEsnAuto = 40,
  kIpsecEsn = 41,
  kIpsecNoEsn = 42,
  kIpsecEcdsa = 50,
  kIpsecEcsdsa = 51,
};

class IpsecAlgorithm {
 public:
  explicit IpsecAlgorithm(int code = kIpsecAes256Cbc) : m_code(code) {}
  int GetCode() const { return m_code; }
  bool operator==(const IpsecAlgorithm&) const = default;

 private:
  int m_code;
};
// A record's algorithm choice: a code, or none.
using OptionalIpsecAlgorithm = std::optional<IpsecAlgorithm>;

// The display text of a code ("AES256-CBC"); empty for a code outside the table.
std::string GetIpsecAlgorithmDisplayName(int code);
// The keyword of a code ("aes256"); empty for a code outside the table.
std::string GetIpsecAlgorithmKeyword(int code);
// The choice whose keyword is exactly the text (case-sensitive); none for any other text.
OptionalIpsecAlgorithm ParseIpsecAlgorithmKeyword(const std::string& keyword);
// Whether Full IPsec DR mode allows the keyword for a parameter of that kind: 1 IKE encryption,
// 2 IKE integrity, 3 IKE Diffie-Hellman, 4 IKE PRF, 5 to 8 the ESP encryption, integrity,
// Diffie-Hellman and ESN, 9 the certificate algorithm (4 and 9 allow any text; other kinds none).
bool IsFullIpsecDrAlgorithmKeyword(int kind, const std::string& keyword);
