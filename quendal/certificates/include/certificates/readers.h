#pragma once
// The certificate and CRL file readers: the first PEM block of a file, its values as the stores hold
// them. Each output is assigned as soon as it is obtained, so after a failure the earlier ones hold
// their new values. Failures write one diagnostic line to standard output and show nothing.
#include <string>

// 1 when every value was read: one-line issuer and subject, upper-case hexadecimal serial, dates
// DD/MM/YYYY in UTC, lower-case SHA-1 and SHA-256 of the DER form.
int ReadCertificateFile(std::string path, std::string& issuer, std::string& serial, std::string& subject,
                        std::string& startDate, std::string& endDate, std::string& sha1, std::string& sha256);
// The same for a CRL: the CRL number in decimal; a CRL without nextUpdate gives today's UTC date.
int ReadCrlFile(std::string path, std::string& issuer, std::string& crlNumber, std::string& lastUpdate,
                std::string& nextUpdate, std::string& sha1, std::string& sha256);

// `count` bytes as lower-case hexadecimal pairs.
std::string FormatHexBytes(const unsigned char* bytes, std::size_t count);
