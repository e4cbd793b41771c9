#pragma once
// The small shared helpers of the certificates, CRLs and packages: date texts, distinguished names
// line by line, fingerprints, store names, the look-ups in the stores' lists, a file's card digest.
#include <cstddef>
#include <ctime>
#include <string>

#include "certificates/records.h"
#include "kelvet/buffer.h"

// "%02d/%02d/%d" of the day, month + 1 and year + 1900.
std::string FormatDate(const std::tm& date);
// A device's date record: 32-bit big-endian words, the fifth the day, the sixth the month (0-11), the
// seventh the year - 1900. Empty for a record shorter than seven words.
std::string FormatNetworkDate(const unsigned char* record, std::size_t size);
// One part per line (CR LF between): with '/' and lastFirst the one-line form, last part first (a
// '/' inside a value stays); with ',' the parts in their order.
std::string SplitDistinguishedName(const std::string& text, char separator, bool lastFirst);
// Pairs of characters, upper-cased, joined by ":" ("12345": "12:34:5").
std::string FormatFingerprint(const std::string& text);
// At most 32 letters, digits, "-", "_" or blanks (the empty name passes).
bool IsValidStoreName(const std::string& name);
inline constexpr int kMaxStoreNameLength = 32;

// The first record whose split issuer and serial equal the texts exactly: 1 with its name and
// comments, else 0.
int FindCaCertificateByIssuerAndSerial(const CACertificateList& list, const std::string& issuer,
                                       const std::string& serial, std::string& name, std::string& comments);
// Whether a CRL number of the store (decimal digits) and one a device reports (hexadecimal digits,
// "07" for 7) are the same number.
bool SameCrlNumber(const std::string& stored, const std::string& reported);
// The same over CRL records, the split issuer equal and the CRL number the same number as the
// device's (`number` in the devices' hexadecimal form).
int FindCrlByIssuerAndNumber(const CRLList& list, const std::string& issuer, const std::string& number,
                             std::string& name, std::string& comments);
// The first record of that exact name, or null.
CACertificate* FindCaCertificateByName(const CACertificateList& list, const std::string& name);
CRL* FindCrlByName(const CRLList& list, const std::string& name);

// The file's digest on the manager's card session (CKM_SHA256: 32 bytes); empty after message 12
// (short read) or 62870 (card error).
CBuffer ComputeFileDigest(const std::string& path, unsigned long mechanism);
