/*
 * Gives the device tables and the file push their shared text, lookup and digest functions. The
 * issuer of a store record and the one a device reports are written differently, so
 * SplitDistinguishedName brings both to one form, one part per line, before the finders compare
 * them. The finders walk a loaded list and take the first match. ComputeFileDigest hashes a whole
 * file through the main crypto session and reports failure as an empty buffer.
 */
#include "certificates/helpers.h"

#include <cstdio>
#include <fstream>
#include <iterator>

#include <openssl/bn.h>

#include "certificates/resource.h"
#include "dravit/dravit.h"
#include "kelvet/cryptosession.h"
#include "model/services.h"
#include "model/slotnumber.h"
#include "platform/ui/presenter.h"

using nbx::certificates::CertificateText;

std::string FormatDate(const std::tm& date) {
  char text[48];
  // Wide sums: a device's date words can be any 32-bit value.
  std::snprintf(text, sizeof text, "%02d/%02lld/%lld", date.tm_mday, static_cast<long long>(date.tm_mon) + 1,
                static_cast<long long>(date.tm_year) + 1900);
  return text;
}

std::string FormatNetworkDate(const unsigned char* record, std::size_t size) {
  // The three words used start at bytes 16, 20 and 24, most significant byte first, so 28 bytes
  // are needed. The empty text tells the caller that the record is too short.
  if (!record || size < 28) return {};
  auto word = [&](std::size_t at) {
    return static_cast<int>(std::uint32_t(record[at]) << 24 | std::uint32_t(record[at + 1]) << 16 |
                            std::uint32_t(record[at + 2]) << 8 | std::uint32_t(record[at + 3]));
  };
  std::tm tm{};
  tm.tm_mday = word(16);
  tm.tm_mon = word(20);
  tm.tm_year = word(24);
  return FormatDate(tm);
}

std::string SplitDistinguishedName(const std::string& input, char separator, bool lastFirst) {
  // Separators at both ends are dropped and the parts joined by CR LF. The store's
  // "/C=FR/O=A/B/CN=x", split at '/' last part first, and a device's "CN=x,O=A/B,C=FR", split at
  // ',' in order, both give the lines CN=x, O=A/B and C=FR.
  const std::size_t first = input.find_first_not_of(separator);
  if (first == std::string::npos) return {};
  const std::string text = input.substr(first, input.find_last_not_of(separator) - first + 1);
  const bool slash = separator == '/';
  constexpr std::size_t npos = std::string::npos;
  std::string out;
  if (!lastFirst) {
    std::size_t start = 0;
    for (;;) {
      std::size_t found = text.find(separator, start);
      if (slash && found != npos) {
        // A slash may belong to a value. In "O=A/B/CN=x" the first slash meets another one before
        // the next '=', so the cut moves on to the second and "A/B" stays whole.
        const std::size_t equals = text.find('=', found + 1);
        for (std::size_t next = text.find(separator, found + 1); next != npos && (equals == npos || equals > next);
             next = text.find(separator, found + 1))
          found = next;
      }
      if (found != npos && found > 0) {
        out += text.substr(start, found - start) + "\r\n";
        start = found + 1;
      } else {
        const std::size_t last = text.rfind(separator);
        out += last == npos ? text : text.substr(last + 1);
        return out;
      }
    }
  }
  std::size_t end = text.size();
  for (;;) {
    std::size_t found = end == 0 ? npos : text.rfind(separator, end - 1);
    if (slash) {
      // The same test from the right: the piece up to `end` must contain a '=', else the cut moves
      // to an earlier slash.
      const std::size_t equals = end == 0 ? npos : text.rfind('=', end - 1);
      while (found != npos && found > 0 && equals != npos && equals < found)
        found = text.rfind(separator, found - 1);
    }
    if (found != npos && found > 0) {
      out += text.substr(found + 1, end - found - 1) + "\r\n";
      end = found;
    } else {
      out += text.substr(0, end);
      return out;
    }
  }
}

std::string FormatFingerprint(const std::string& text) {
  std::string out;
  // Pairs of characters in upper case with colons between: "a1b2c" gives "A1:B2:C".
  for (std::size_t i = 0; i < text.size(); i += 2) {
    for (std::size_t j = i; j < i + 2 && j < text.size(); ++j)
      out += static_cast<char>(text[j] >= 'a' && text[j] <= 'z' ? text[j] - 'a' + 'A' : text[j]);
    if (i + 2 < text.size()) out += ':';
  }
  return out;
}

bool IsValidStoreName(const std::string& name) {
  // An empty name passes. Dots and slashes do not, so a valid name holds neither a path nor an
  // extension.
  if (name.size() > static_cast<std::size_t>(kMaxStoreNameLength)) return false;
  for (const char c : name) {
    const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
                    c == '_' || c == ' ';
    if (!ok) return false;
  }
  return true;
}

namespace {
// `issuer` must already be split, last part of the store's form first. `name` and `comments` are
// written only on a match.
template <class List, class Same>
int FindByIssuerAndSerial(const List& list, const std::string& issuer, const std::string& serial, std::string& name,
                          std::string& comments, Same same) {
  for (const auto& r : list)
    if (SplitDistinguishedName(r->GetIssuer(), '/', true) == issuer && same(r->GetSerialNumber(), serial)) {
      name = r->GetName();
      comments = r->GetComments();
      return 1;
    }
  return 0;
}
// The pointer belongs to the list and is null when no name is equal, case included. The cast gives
// both returns one type; decltype does not evaluate front(), so an empty list is fine.
template <class List>
auto* FindByName(const List& list, const std::string& name) {
  for (const auto& r : list)
    if (r->GetName() == name) return r.get();
  return static_cast<decltype(list.front().get())>(nullptr);
}
}  // namespace

int FindCaCertificateByIssuerAndSerial(const CACertificateList& list, const std::string& issuer,
                                       const std::string& serial, std::string& name, std::string& comments) {
  return FindByIssuerAndSerial(list, issuer, serial, name, comments,
                               [](const std::string& a, const std::string& b) { return a == b; });
}
bool SameCrlNumber(const std::string& stored, const std::string& reported) {
  auto parse = [](const std::string& text, int (*read)(BIGNUM**, const char*)) {
    BIGNUM* n = nullptr;
    // OpenSSL returns how many characters it read, so "12x" gives 2 against a length of 3 and is
    // refused. The store holds the number in decimal, the device reports it in hexadecimal: "26"
    // and "1A" are equal. Text that cannot be read equals nothing.
    if (text.empty() || read(&n, text.c_str()) != static_cast<int>(text.size())) {
      BN_free(n);
      return static_cast<BIGNUM*>(nullptr);
    }
    return n;
  };
  BIGNUM* a = parse(stored, BN_dec2bn);
  BIGNUM* b = parse(reported, BN_hex2bn);
  const bool same = a && b && BN_cmp(a, b) == 0;
  BN_free(a);
  BN_free(b);
  return same;
}
int FindCrlByIssuerAndNumber(const CRLList& list, const std::string& issuer, const std::string& number,
                             std::string& name, std::string& comments) {
  return FindByIssuerAndSerial(list, issuer, number, name, comments, SameCrlNumber);
}
CACertificate* FindCaCertificateByName(const CACertificateList& list, const std::string& name) {
  return FindByName(list, name);
}
CRL* FindCrlByName(const CRLList& list, const std::string& name) { return FindByName(list, name); }

CBuffer ComputeFileDigest(const std::string& path, unsigned long mechanism) {
  // Opened at the end so that tellg gives the length; -1 stands for a file that did not open.
  std::ifstream in(path, std::ios::binary | std::ios::ate);
  const std::streamoff length = in ? static_cast<std::streamoff>(in.tellg()) : -1;
  std::string bytes;
  if (length >= 0) {
    in.seekg(0);
    bytes.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }
  // Fewer bytes than the length mean a read cut short, which must not yield a digest. An empty
  // file passes and is hashed.
  if (length < 0 || static_cast<std::streamoff>(bytes.size()) < length) {
    CertificateText::message(nbx::certificates::IDS_READ_ERROR_FROM_FILE, nbx::ui::kMbOk, {path});
    return CBuffer();
  }
  try {
    CCryptoSession* session = GetSlotCryptoSession(GetMainCryptoSessionIndex());
    // Thrown so that a missing session ends in the same message as a failed digest.
    if (!session) throw CDravitException();
    CK_MECHANISM mech{mechanism, nullptr, 0};
    return session->Digest(mech, CBuffer(bytes.data(), bytes.size()));
  } catch (const CDravitException&) {
    CertificateText::message(nbx::certificates::IDS_CRYPTO_ERROR, nbx::ui::kMbIconError);
    return CBuffer();
  }
}
