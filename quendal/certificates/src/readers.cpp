/*
 * Reads one PEM certificate or CRL through OpenSSL and hands its names, dates, number and
 * fingerprints back as strings. Both readers follow the same path: open a BIO, parse the object,
 * then convert one field at a time with the helpers, stopping at the first that fails with a line
 * on stdout and result 0. Outputs are filled as the fields succeed, so after a 0 some may already
 * hold new text. Smart pointers own the OpenSSL objects, so the early returns release them.
 */
#include "certificates/readers.h"

#include <openssl/bio.h>
#include <openssl/bn.h>
#include <openssl/crypto.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <cstdio>
#include <ctime>
#include <memory>

#include "certificates/helpers.h"

namespace {

template <auto Free>
struct Deleter {
  // A templated call lets the deleter take whatever pointer type the free function accepts;
  // unique_ptr does not call it for null.
  template <class T>
  void operator()(T* p) const { Free(p); }
};
using Bio = std::unique_ptr<BIO, Deleter<BIO_free>>;
using X509Ptr = std::unique_ptr<X509, Deleter<X509_free>>;
using CrlPtr = std::unique_ptr<X509_CRL, Deleter<X509_CRL_free>>;
using AsnInteger = std::unique_ptr<ASN1_INTEGER, Deleter<ASN1_INTEGER_free>>;
using BigNum = std::unique_ptr<BIGNUM, Deleter<BN_free>>;
// OPENSSL_free is a macro, so it cannot be passed as the template argument of Deleter and needs a
// type of its own.
struct OpenSslFree {
  void operator()(char* p) const { OPENSSL_free(p); }
};
using OpenSslText = std::unique_ptr<char, OpenSslFree>;

void Line(const char* text) {
  std::fputs(text, stdout);
  std::fputc('\n', stdout);
  std::fflush(stdout);
}

Bio OpenFile(const std::string& path) {
  Bio bio(BIO_new(BIO_s_file()));
  if (!bio || BIO_read_filename(bio.get(), path.c_str()) <= 0) {
    Line("Error reading file");
    return nullptr;
  }
  return bio;
}

// The null test matters: ASN1_TIME_to_tm reads a null time as the current time and would report
// success.
bool TimeText(const ASN1_TIME* time, std::string& out) {
  std::tm tm{};
  if (!time || ASN1_TIME_to_tm(time, &tm) != 1) return false;
  out = FormatDate(tm);
  return true;
}

bool NameText(const X509_NAME* name, std::string& out) {
  if (!name) return false;
  // With a null buffer OpenSSL allocates the text itself, which is why it must be released by
  // OPENSSL_free.
  OpenSslText text(X509_NAME_oneline(name, nullptr, 0));
  if (!text) return false;
  out = text.get();
  return true;
}

// The integer as upper-case hexadecimal or decimal text; false after its own diagnostic line.
bool AsnIntegerToText(const ASN1_INTEGER* integer, std::string& text, bool hexadecimal) {
  BigNum bn(ASN1_INTEGER_to_BN(integer, nullptr));
  if (!bn) {
    Line("ERROR: Cannot convert ASN1_INTEGER into BIGNUM");
    return false;
  }
  // Both conversions allocate their result. The value 10 becomes "0A" in hexadecimal, whole bytes
  // at a time, and "10" in decimal.
  OpenSslText converted(hexadecimal ? BN_bn2hex(bn.get()) : BN_bn2dec(bn.get()));
  if (!converted) {
    Line("ERROR: Cannot convert BIGNUM into char*");
    return false;
  }
  text = converted.get();
  return true;
}

// The digest call is a parameter because certificates and CRLs have different OpenSSL functions; a
// length other than the expected one counts as failure.
template <class Digest>
bool Fingerprint(Digest digest, const EVP_MD* md, unsigned expected, std::string& out) {
  unsigned char bytes[EVP_MAX_MD_SIZE];
  unsigned length = 0;
  if (digest(md, bytes, &length) != 1 || length != expected) return false;
  out = FormatHexBytes(bytes, length);
  return true;
}

}  // namespace

std::string FormatHexBytes(const unsigned char* bytes, std::size_t count) {
  static const char digits[] = "0123456789abcdef";
  std::string out;
  out.reserve(count * 2);
  for (std::size_t i = 0; i < count; ++i) {
    // High half first, leading zeros kept: 0xA5 gives 'a' then '5', and 0x07 gives "07".
    out += digits[bytes[i] >> 4];
    out += digits[bytes[i] & 0x0F];
  }
  return out;
}

int ReadCertificateFile(std::string path, std::string& issuer, std::string& serial, std::string& subject,
                        std::string& startDate, std::string& endDate, std::string& sha1, std::string& sha256) {
  Bio bio = OpenFile(path);
  if (!bio) return 0;
  X509Ptr cert(PEM_read_bio_X509_AUX(bio.get(), nullptr, nullptr, nullptr));
  // A failed parse leaves entries in the thread's OpenSSL error queue, where a later call could
  // mistake them for its own.
  ERR_clear_error();
  if (!cert) return 0;
  if (!TimeText(X509_get0_notBefore(cert.get()), startDate)) return Line("Error start date"), 0;
  if (!TimeText(X509_get0_notAfter(cert.get()), endDate)) return Line("Error end date"), 0;
  if (!NameText(X509_get_issuer_name(cert.get()), issuer)) return Line("Error issuer"), 0;
  // The get0 results belong to the certificate and must not be freed here.
  const ASN1_INTEGER* number = X509_get0_serialNumber(cert.get());
  if (!number || !AsnIntegerToText(number, serial, true)) return Line("Error serial number"), 0;
  if (!NameText(X509_get_subject_name(cert.get()), subject)) return Line("Error subject"), 0;
  auto digest = [&](const EVP_MD* md, unsigned char* out, unsigned* len) { return X509_digest(cert.get(), md, out, len); };
  if (!Fingerprint(digest, EVP_sha1(), 20, sha1)) return Line("Error SHA1"), 0;
  if (!Fingerprint(digest, EVP_sha256(), 32, sha256)) return Line("Error SHA256"), 0;
  return 1;
}

int ReadCrlFile(std::string path, std::string& issuer, std::string& crlNumber, std::string& lastUpdate,
                std::string& nextUpdate, std::string& sha1, std::string& sha256) {
  Bio bio = OpenFile(path);
  if (!bio) return 0;
  CrlPtr crl(PEM_read_bio_X509_CRL(bio.get(), nullptr, nullptr, nullptr));
  ERR_clear_error();
  if (!crl) return 0;
  if (!NameText(X509_CRL_get_issuer(crl.get()), issuer)) return Line("Error issuer"), 0;
  // Unlike the get0 calls, this returns a new object that the caller must free. It is null when
  // the CRL has no number extension, and the read then fails.
  AsnInteger number(static_cast<ASN1_INTEGER*>(X509_CRL_get_ext_d2i(crl.get(), NID_crl_number, nullptr, nullptr)));
  std::string numberText;
  if (!number || !AsnIntegerToText(number.get(), numberText, false)) return Line("Error serial number"), 0;
  crlNumber = numberText;
  if (!TimeText(X509_CRL_get0_lastUpdate(crl.get()), lastUpdate)) return Line("Error lst update"), 0;
  const ASN1_TIME* next = X509_CRL_get0_nextUpdate(crl.get());
  if (next) {
    if (!TimeText(next, nextUpdate)) return Line("Error next update"), 0;
  } else {
    // The next update is optional in a CRL. Without one the current time stands in, taken in UTC
    // like the times converted by TimeText.
    const std::time_t now = std::time(nullptr);
    std::tm tm{};
    if (!gmtime_r(&now, &tm)) return Line("Error next update"), 0;
    nextUpdate = FormatDate(tm);
  }
  auto digest = [&](const EVP_MD* md, unsigned char* out, unsigned* len) {
    return X509_CRL_digest(crl.get(), md, out, len);
  };
  if (!Fingerprint(digest, EVP_sha1(), 20, sha1)) return Line("Error SHA1"), 0;
  if (!Fingerprint(digest, EVP_sha256(), 32, sha256)) return Line("Error SHA256"), 0;
  return 1;
}
