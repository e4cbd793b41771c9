// The key-profile table.
#include "kelvet/keyprofile.h"

#include <iterator>

#include "cryptoraise.h"
#include "platform/pkcs11/card.h"

namespace {

// Marks a mechanism column as absent, and the accessors below raise on it. Zero could not serve,
// since PKCS#11 gives the value 0 to a real mechanism, CKM_RSA_PKCS_KEY_PAIR_GEN.
constexpr CK_MECHANISM_TYPE kNoMech = CK_UNAVAILABLE_INFORMATION;

// Bits of the usage column; Build turns each one into its own CKA_ attribute, kUseX into
// CKA_DERIVE. They are combined with |, so each must stay a separate power of two: the KeyNbx row
// has 16 + 32 + 1 + 2 = 51, which is wrap, unwrap, encrypt and decrypt.
enum : unsigned { kUseE = 1, kUseD = 2, kUseS = 4, kUseV = 8, kUseW = 16, kUseU = 32, kUseX = 64 };

// Fixed initialisation vectors of the table.
const unsigned char kIvLocalFile[8] = {0x4E, 0x42, 0x58, 0x4C, 0x46, 0x49, 0x56, 0x31};
// One DES block, the vector length CBC needs. The rows repeat the 8 by hand, so the array and that
// number must change together.
const unsigned char kIvDes3[8] = {0x4E, 0x42, 0x58, 0x44, 0x45, 0x53, 0x49, 0x56};
// One AES block; the rows that use it carry the length 16 beside the pointer.
const unsigned char kIvAes[16] = {0x4E, 0x42, 0x58, 0x41, 0x45, 0x53, 0x49, 0x56,
                                  0x30, 0x31, 0x32, 0x33, 0x34, 0x35, 0x36, 0x37};

}  // namespace

// One line of kRows. The table fills it by position, so the order of these fields is the order of
// the columns there, and moving or inserting a field means changing every row. The pointers refer
// to the constant vectors above and own nothing.
struct SKeyProfileRow {
  int type;
  int env;
  CK_MECHANISM_TYPE gen;     // generation mechanism, kNoMech: none
  CK_MECHANISM_TYPE derive;  // derivation of Generate(text), kNoMech: none
  CK_KEY_TYPE keyType;
  CK_ULONG len;              // CKA_VALUE_LEN, 0 when the type fixes it
  bool token;
  bool priv;
  bool extractable;
  unsigned usage;
  bool unwrap;               // has an unwrap template
  CK_MECHANISM_TYPE wrap;
  // Null together with a length of 0 when the mechanism takes no vector, as with DES3-ECB;
  // cipherIv follows the same rule.
  const unsigned char* wrapIv;
  CK_ULONG wrapIvLen;
  CK_MECHANISM_TYPE cipher;
  const unsigned char* cipherIv;
  CK_ULONG cipherIvLen;
  CK_MECHANISM_TYPE sign;
};

namespace {

// Each of these two macros fills three columns at once: mechanism, vector and vector length. A row
// with NOWRAP, NOCIPHER thus covers six fields, from wrap to cipherIvLen, and only sign is left to
// give.
#define NOWRAP kNoMech, nullptr, 0
#define NOCIPHER kNoMech, nullptr, 0
// Rows marked "chosen" are named by the callers without their mechanisms; the mechanism is one the
// card performs.
const SKeyProfileRow kRows[] = {
    // type env gen derive keyType len token priv extr usage unwrap wrap cipher sign
    // Master key "KNBX": triple-DES token key, wraps with DES3-ECB.
    {KeyNbx, NoEnv, CKM_DES3_KEY_GEN, kNoMech, CKK_DES3, 0, true, true, false, kUseW | kUseU | kUseE | kUseD, true,
     CKM_DES3_ECB, nullptr, 0, CKM_DES3_ECB, nullptr, 0, kNoMech},
    // Base keys of JXB and DES3 ZEPH devices (chosen: DES3-ECB wrap, DES3-CBC cipher).
    {KeyBase, NoEnv, CKM_DES3_KEY_GEN, kNoMech, CKK_DES3, 0, true, true, true, kUseW | kUseU | kUseE | kUseD, true, CKM_DES3_ECB,
     nullptr, 0, CKM_DES3_CBC, kIvDes3, 8, kNoMech},
    {KeyBase, DevJxb, CKM_DES3_KEY_GEN, kNoMech, CKK_DES3, 0, true, true, true, kUseW | kUseU | kUseE | kUseD, true, CKM_DES3_ECB,
     nullptr, 0, CKM_DES3_CBC, kIvDes3, 8, kNoMech},
    {KeyBase, DevZeph, CKM_DES3_KEY_GEN, kNoMech, CKK_DES3, 0, true, true, true, kUseW | kUseU | kUseE | kUseD, true,
     CKM_DES3_ECB, nullptr, 0, CKM_DES3_CBC, kIvDes3, 8, kNoMech},
    // The JXB base key comes from the secure pad: NoKey of DevJxb has only that unwrap mechanism.
    {NoKey, DevJxb, kNoMech, kNoMech, CKK_DES3, 0, false, false, true, 0, false, nbx::pkcs11::kMechJxbPad, nullptr,
     0, NOCIPHER, kNoMech},
    // Data keys Kd (DES3, session; chosen: DES3-CBC with the table's vector).
    {KeyData, NoEnv, CKM_DES3_KEY_GEN, kNoMech, CKK_DES3, 0, false, false, true, kUseE | kUseD, true, NOWRAP, CKM_DES3_CBC,
     kIvDes3, 8, kNoMech},
    {KeyData, DevJxb, CKM_DES3_KEY_GEN, kNoMech, CKK_DES3, 0, false, false, true, kUseE | kUseD, true, NOWRAP,
     CKM_DES3_CBC, kIvDes3, 8, kNoMech},
    {KeyData, DevZeph, CKM_DES3_KEY_GEN, kNoMech, CKK_DES3, 0, false, false, true, kUseE | kUseD, true, NOWRAP,
     CKM_DES3_CBC, kIvDes3, 8, kNoMech},
    {KeyData, NetZephOnly, CKM_DES3_KEY_GEN, kNoMech, CKK_DES3, 0, false, false, true, kUseE | kUseD, true, NOWRAP,
     CKM_DES3_CBC, kIvDes3, 8, kNoMech},
    // Authentication keys Ka (16-byte generic secret, MD5-HMAC).
    {KeyAuthentication, NoEnv, CKM_GENERIC_SECRET_KEY_GEN, kNoMech, CKK_GENERIC_SECRET, 16, false, false, true,
     kUseS | kUseV, true, NOWRAP, NOCIPHER, CKM_MD5_HMAC},
    {KeyAuthentication, DevJxb, CKM_GENERIC_SECRET_KEY_GEN, kNoMech, CKK_GENERIC_SECRET, 16, false, false, true,
     kUseS | kUseV, true, NOWRAP, NOCIPHER, CKM_MD5_HMAC},
    {KeyAuthentication, DevZeph, CKM_GENERIC_SECRET_KEY_GEN, kNoMech, CKK_GENERIC_SECRET, 16, false, false, true,
     kUseS | kUseV, true, NOWRAP, NOCIPHER, CKM_MD5_HMAC},
    {KeyAuthentication, NetZephOnly, CKM_GENERIC_SECRET_KEY_GEN, kNoMech, CKK_GENERIC_SECRET, 16, false, false,
     true, kUseS | kUseV, true, NOWRAP, NOCIPHER, CKM_MD5_HMAC},
    // Client-group keys: triple-DES token keys, base of the client derivation.
    {KeyClientGroup, NoEnv, CKM_DES3_KEY_GEN, kNoMech, CKK_DES3, 0, true, true, true, kUseX | kUseW | kUseU, true,
     CKM_DES3_ECB, nullptr, 0, NOCIPHER, kNoMech},
    // Client passwords (chosen: AES-CBC-PAD with the table's vector).
    {KeyPassClient, NoEnv, CKM_AES_KEY_GEN, kNoMech, CKK_AES, 32, true, true, true, kUseE | kUseD, true, NOWRAP,
     CKM_AES_CBC_PAD, kIvAes, 16, kNoMech},
    {KeyPassClient, DevZeph, CKM_AES_KEY_GEN, kNoMech, CKK_AES, 32, true, true, true, kUseE | kUseD, true, NOWRAP,
     CKM_AES_CBC_PAD, kIvAes, 16, kNoMech},
    // Rights keys of the users-and-profiles file.
    {KeyIntegrityLocalFile, NoEnv, CKM_GENERIC_SECRET_KEY_GEN, kNoMech, CKK_GENERIC_SECRET, 16, true, false, true,
     kUseS | kUseV, false, NOWRAP, NOCIPHER, CKM_MD5_HMAC},
    {KeyCipherLocalFile, NoEnv, CKM_DES3_KEY_GEN, kNoMech, CKK_DES3, 0, true, false, false, kUseE | kUseD, false, NOWRAP,
     CKM_DES3_CBC, kIvLocalFile, 8, kNoMech},
    // ZEPH keys (32-byte, extractable).
    {KeyIntegritySHA1, DevZeph, CKM_GENERIC_SECRET_KEY_GEN, kNoMech, CKK_GENERIC_SECRET, 32, false, false, true,
     kUseS | kUseV, true, NOWRAP, NOCIPHER, CKM_SHA_1_HMAC},
    {KeyCipherAES, DevZeph, CKM_AES_KEY_GEN, kNoMech, CKK_AES, 32, false, false, true, kUseE | kUseD, true, NOWRAP,
     CKM_AES_CBC, kIvAes, 16, kNoMech},
    {KeyBase_Kbi, DevZeph, CKM_GENERIC_SECRET_KEY_GEN, kNoMech, CKK_GENERIC_SECRET, 32, true, true, true, kUseS | kUseV,
     true, NOWRAP, NOCIPHER, CKM_SHA_1_HMAC},
    {KeyBase_Kbc, DevZeph, CKM_AES_KEY_GEN, kNoMech, CKK_AES, 32, true, true, true, kUseW | kUseU, true, CKM_AES_CBC,
     kIvAes, 16, NOCIPHER, kNoMech},
    {KeyDataAES, NoEnv, CKM_AES_KEY_GEN, kNoMech, CKK_AES, 32, false, false, true, kUseE | kUseD, true, NOWRAP, CKM_AES_CBC,
     kIvAes, 16, kNoMech},
    {KeyDataAES, DevZeph, CKM_AES_KEY_GEN, kNoMech, CKK_AES, 32, false, false, true, kUseE | kUseD, true, NOWRAP,
     CKM_AES_CBC, kIvAes, 16, kNoMech},
    {KeyAuthenticationSHA1, NoEnv, CKM_GENERIC_SECRET_KEY_GEN, kNoMech, CKK_GENERIC_SECRET, 32, false, false, true,
     kUseS | kUseV, true, NOWRAP, NOCIPHER, CKM_SHA_1_HMAC},
    {KeyAuthenticationSHA1, DevZeph, CKM_GENERIC_SECRET_KEY_GEN, kNoMech, CKK_GENERIC_SECRET, 32, false, false,
     true, kUseS | kUseV, true, NOWRAP, NOCIPHER, CKM_SHA_1_HMAC},
    {KeyAuthenticationSHA1, NetZephOnly, CKM_GENERIC_SECRET_KEY_GEN, kNoMech, CKK_GENERIC_SECRET, 32, false, false,
     true, kUseS | kUseV, true, NOWRAP, NOCIPHER, CKM_SHA_1_HMAC},
    // Administration-flow keys derived from the serial text with the card's mechanism.
    {KeyAdminCipherDerived, DevZeph, kNoMech, nbx::pkcs11::kMechDeriveSerial, CKK_AES, 32, false, false, true,
     kUseW | kUseU | kUseE | kUseD, false, CKM_AES_CBC, kIvAes, 16, CKM_AES_CBC, kIvAes, 16, kNoMech},
    {KeyAdminIntegrityDerived, DevZeph, kNoMech, nbx::pkcs11::kMechDeriveSerial, CKK_GENERIC_SECRET, 32, false,
     false, true, kUseS | kUseV, false, NOWRAP, NOCIPHER, CKM_SHA_1_HMAC},
    // Wrap of the file-encryption session key (chosen: AES key wrap with padding).
    {KeyFileWrap, NoEnv, CKM_AES_KEY_GEN, kNoMech, CKK_AES, 32, true, true, true, kUseW | kUseU, true,
     CKM_AES_KEY_WRAP_PAD, nullptr, 0, NOCIPHER, kNoMech},
    {KeyIntegritySHA256, DevZeph, CKM_GENERIC_SECRET_KEY_GEN, kNoMech, CKK_GENERIC_SECRET, 32, false, false, true,
     kUseS | kUseV, true, NOWRAP, NOCIPHER, CKM_SHA256_HMAC},
    {KeyBase_KbiSHA256, DevZeph, CKM_GENERIC_SECRET_KEY_GEN, kNoMech, CKK_GENERIC_SECRET, 32, true, true, true,
     kUseS | kUseV, true, NOWRAP, NOCIPHER, CKM_SHA256_HMAC},
};
#undef NOWRAP
#undef NOCIPHER

// Matches type and environment exactly, without falling back to NoEnv: KeyDataAES has rows for
// NoEnv and DevZeph, so asking for it with DevJxb gives null. If a pair were listed twice, the
// first row would win. The result points into the static table, so profiles can share and copy it
// freely.
const SKeyProfileRow* FindRow(int type, int env) {
  for (const auto& r : kRows)
    if (r.type == type && r.env == env) return &r;
  return nullptr;
}

}  // namespace

// A pair without a row is not refused here: m_row stays null, the templates stay empty, and the
// first request for a template or mechanism raises instead.
CKeyProfile::CKeyProfile(EKeyProfileType type, EKeyProfileEnvironment env, const CBuffer& id)
    : m_type(type), m_env(env), m_id(id), m_row(FindRow(type, env)) {
  Build();
}

// The templates are not copied, because their attributes point at members of the source object and
// would dangle once it is gone. Build makes new ones that point into this object.
CKeyProfile::CKeyProfile(const CKeyProfile& o) : m_type(o.m_type), m_env(o.m_env), m_id(o.m_id), m_row(o.m_row) {
  m_param = o.m_param;
  Build();
}

// As in the copy constructor, the templates are built anew. This has to come after m_id and m_row
// are replaced, since the attributes take the address of the identifier's bytes and their values
// from the row.
CKeyProfile& CKeyProfile::operator=(const CKeyProfile& o) {
  if (this != &o) {
    m_type = o.m_type;
    m_env = o.m_env;
    m_id = o.m_id;
    m_row = o.m_row;
    m_param = o.m_param;
    Build();
  }
  return *this;
}

CKeyProfile::~CKeyProfile() = default;

// Fills the two attribute templates from the row. The attributes hold raw pointers to members of
// this object, so the members must be set before the call, and any later change of m_id or m_row
// needs another call. Clearing first keeps a rebuilt profile from holding attributes of its former
// row.
void CKeyProfile::Build() {
  m_generate.clear();
  m_unwrap.clear();
  if (!m_row) return;
  m_class = CKO_SECRET_KEY;
  m_keyType = m_row->keyType;
  m_valueLen = m_row->len;
  // Gives the address of a one-byte PKCS#11 boolean. A masked usage value converts to bool first:
  // for usage 51, 51 & kUseW is 16 and gives true, while 51 & kUseS is 0 and gives false.
  auto flag = [&](bool v) { return v ? &m_true : &m_false; };
  // Every key is sensitive, whatever its row, so the token does not reveal its value in plain. The
  // extractable column then decides whether it may leave the token wrapped under another key.
  std::vector<CK_ATTRIBUTE> base = {
      {CKA_CLASS, &m_class, sizeof m_class},
      {CKA_KEY_TYPE, &m_keyType, sizeof m_keyType},
      {CKA_TOKEN, flag(m_row->token), 1},
      {CKA_PRIVATE, flag(m_row->priv), 1},
      {CKA_SENSITIVE, &m_true, 1},
      {CKA_EXTRACTABLE, flag(m_row->extractable), 1},
      {CKA_ENCRYPT, flag(m_row->usage & kUseE), 1},
      {CKA_DECRYPT, flag(m_row->usage & kUseD), 1},
      {CKA_SIGN, flag(m_row->usage & kUseS), 1},
      {CKA_VERIFY, flag(m_row->usage & kUseV), 1},
      {CKA_WRAP, flag(m_row->usage & kUseW), 1},
      {CKA_UNWRAP, flag(m_row->usage & kUseU), 1},
      {CKA_DERIVE, flag(m_row->usage & kUseX), 1},
  };
  // Without an identifier the attribute is left out rather than sent with length 0.
  if (!m_id.IsEmpty()) base.push_back({CKA_ID, const_cast<unsigned char*>(m_id.Data()), m_id.Length()});
  // The unwrap template is taken before the length is added, because the length of an unwrapped
  // key follows from the wrapped data. For KeyDataAES with an identifier, m_unwrap has 13 + 1 = 14
  // attributes and m_generate 15, with CKA_VALUE_LEN 32. For a DES3 row the length is 0 and both
  // have 14.
  m_unwrap = base;
  m_generate = base;
  if (m_valueLen) m_generate.push_back({CKA_VALUE_LEN, &m_valueLen, sizeof m_valueLen});
}

// The result borrows m_generate: it is valid only while this profile lives and is not assigned to.
// Rows made by derivation have no generation mechanism and raise here; they need the overload with
// a text.
SCryptoKeyProfile CKeyProfile::Generate() {
  if (!m_row || m_row->gen == kNoMech) KELVET_RAISE("Key generation not expected", CKR_OK);
  SCryptoKeyProfile p;
  p.mechanism = {m_row->gen, nullptr, 0};
  p.pTemplate = m_generate.data();
  p.ulCount = m_generate.size();
  return p;
}

// The text is copied into m_param because the mechanism keeps only a pointer to it. A second call
// replaces that text, so use the result of one call before making the next.
SCryptoKeyProfile CKeyProfile::Generate(const std::string& param) {
  if (!m_row || m_row->derive == kNoMech) KELVET_RAISE("Key generation not expected", CKR_OK);
  m_param = param;
  SCryptoKeyProfile p;
  p.mechanism = {m_row->derive, m_param.data(), m_param.size()};
  p.pTemplate = m_generate.data();
  p.ulCount = m_generate.size();
  return p;
}

// Gives the template for a key that arrives wrapped. The mechanism is the one that would generate
// such a key, not the one that unwraps it. The result borrows m_unwrap under the same lifetime
// rule as Generate.
SCryptoKeyProfile CKeyProfile::GenerateUnwrap() {
  if (!m_row || !m_row->unwrap) KELVET_RAISE("Key generation with unwrap not expected", CKR_OK);
  SCryptoKeyProfile p;
  p.mechanism = {m_row->gen, nullptr, 0};
  p.pTemplate = m_unwrap.data();
  p.ulCount = m_unwrap.size();
  return p;
}

// Describes how this key wraps others, not how it is wrapped itself. The cast is there because
// CK_MECHANISM takes a non-const pointer.
CK_MECHANISM CKeyProfile::Wrap() {
  if (!m_row || m_row->wrap == kNoMech) KELVET_RAISE("Wrap not expected", CKR_OK);
  return {m_row->wrap, const_cast<unsigned char*>(m_row->wrapIv), m_row->wrapIvLen};
}

// The vector belongs to the static table, so unlike the templates this result stays valid after
// the profile is gone.
CK_MECHANISM CKeyProfile::Cipher() {
  if (!m_row || m_row->cipher == kNoMech) KELVET_RAISE("Cipher not expected", CKR_OK);
  return {m_row->cipher, const_cast<unsigned char*>(m_row->cipherIv), m_row->cipherIvLen};
}

// The signing mechanisms in the table are all HMACs, which take no parameter.
CK_MECHANISM CKeyProfile::Sign() {
  if (!m_row || m_row->sign == kNoMech) KELVET_RAISE("Sign not expected", CKR_OK);
  return {m_row->sign, nullptr, 0};
}
