/*
 * Holds each imported certificate or CRL as a plain set of strings, with no parsing or checking. A
 * record is filled through its full constructor or field by field through the setters, and
 * whatever text is given is kept as it stands. Each list owns its records through unique_ptr, so
 * growing or reordering a list leaves a raw pointer to a record valid, while erasing the entry
 * ends it. Such a list cannot be copied whole, and comparing two lists compares pointers, not
 * contents.
 */
#pragma once
// The records of the CA certificate, OCSP certificate and CRL stores, and the lists that own them.
#include <memory>
#include <string>
#include <vector>

// A CA or OCSP certificate of a store. Fields 4 to 10 come from the imported file and never change;
// the name and the comments are the operator's, and the file path follows the name.
class CACertificate {
 public:
  CACertificate() = default;
  // All ten parameters are strings, so two swapped arguments still compile; the order is that of
  // the fields below.
  CACertificate(std::string fileName, std::string name, std::string comments, std::string issuer,
                std::string serialNumber, std::string subject, std::string startDate, std::string expirationDate,
                std::string sha1, std::string sha256)
      : m_fileName(std::move(fileName)), m_name(std::move(name)), m_comments(std::move(comments)),
        m_issuer(std::move(issuer)), m_serialNumber(std::move(serialNumber)), m_subject(std::move(subject)),
        m_startDate(std::move(startDate)), m_expirationDate(std::move(expirationDate)), m_sha1(std::move(sha1)),
        m_sha256(std::move(sha256)) {}

  // The getters return copies, so a pointer taken from a result's c_str() dies with that
  // temporary.
  std::string GetFileName() const { return m_fileName; }
  std::string GetName() const { return m_name; }
  std::string GetComments() const { return m_comments; }
  std::string GetIssuer() const { return m_issuer; }
  std::string GetSerialNumber() const { return m_serialNumber; }
  std::string GetSubject() const { return m_subject; }
  std::string GetStartDate() const { return m_startDate; }
  std::string GetExpirationDate() const { return m_expirationDate; }
  std::string GetSha1() const { return m_sha1; }
  std::string GetSha256() const { return m_sha256; }

  void SetFileName(const std::string& v) { m_fileName = v; }
  // Changes the name alone; a rename must also call SetFileName, or the path keeps the former
  // name.
  void SetName(const std::string& v) { m_name = v; }
  void SetComments(const std::string& v) { m_comments = v; }
  void SetIssuer(const std::string& v) { m_issuer = v; }
  void SetSerialNumber(const std::string& v) { m_serialNumber = v; }
  void SetSubject(const std::string& v) { m_subject = v; }
  void SetStartDate(const std::string& v) { m_startDate = v; }
  void SetExpirationDate(const std::string& v) { m_expirationDate = v; }
  void SetSha1(const std::string& v) { m_sha1 = v; }
  void SetSha256(const std::string& v) { m_sha256 = v; }

  // Compares all ten fields, so two records of the same certificate differ when only their
  // comments do.
  bool operator==(const CACertificate&) const = default;

 private:
  // The dates are text, DD/MM/YYYY as the file reader gives them, so comparing strings does not
  // order them: "02/01/2030" sorts before "31/12/2025".
  std::string m_fileName, m_name, m_comments, m_issuer, m_serialNumber, m_subject, m_startDate, m_expirationDate,
      m_sha1, m_sha256;
};

// A CRL of the store; its serial number is the CRL number, in decimal.
class CRL {
 public:
  CRL() = default;
  // Nine strings, one fewer than for a certificate, as there is no subject: the serial number
  // comes straight after the issuer.
  CRL(std::string fileName, std::string name, std::string comments, std::string issuer, std::string serialNumber,
      std::string lastUpdate, std::string nextUpdate, std::string sha1, std::string sha256)
      : m_fileName(std::move(fileName)), m_name(std::move(name)), m_comments(std::move(comments)),
        m_issuer(std::move(issuer)), m_serialNumber(std::move(serialNumber)), m_lastUpdate(std::move(lastUpdate)),
        m_nextUpdate(std::move(nextUpdate)), m_sha1(std::move(sha1)), m_sha256(std::move(sha256)) {}

  std::string GetFileName() const { return m_fileName; }
  std::string GetName() const { return m_name; }
  std::string GetComments() const { return m_comments; }
  std::string GetIssuer() const { return m_issuer; }
  std::string GetSerialNumber() const { return m_serialNumber; }
  // Reads the same field as GetSerialNumber, so SetSerialNumber changes both results. Against a
  // device's hexadecimal form use SameCrlNumber: the stored "16" is the device's "10".
  std::string GetNumber() const { return m_serialNumber; }
  std::string GetLastUpdate() const { return m_lastUpdate; }
  // For a CRL without nextUpdate the file reader supplies the UTC date of the reading, which
  // nothing here marks as different from a real one.
  std::string GetNextUpdate() const { return m_nextUpdate; }
  std::string GetSha1() const { return m_sha1; }
  std::string GetSha256() const { return m_sha256; }

  void SetFileName(const std::string& v) { m_fileName = v; }
  void SetName(const std::string& v) { m_name = v; }
  void SetComments(const std::string& v) { m_comments = v; }
  void SetIssuer(const std::string& v) { m_issuer = v; }
  void SetSerialNumber(const std::string& v) { m_serialNumber = v; }
  void SetLastUpdate(const std::string& v) { m_lastUpdate = v; }
  void SetNextUpdate(const std::string& v) { m_nextUpdate = v; }
  void SetSha1(const std::string& v) { m_sha1 = v; }
  void SetSha256(const std::string& v) { m_sha256 = v; }

  bool operator==(const CRL&) const = default;

 private:
  std::string m_fileName, m_name, m_comments, m_issuer, m_serialNumber, m_lastUpdate, m_nextUpdate, m_sha1, m_sha256;
};

// A store in memory: its records in store order, owned by the list.
using CACertificateList = std::vector<std::unique_ptr<CACertificate>>;
using CRLList = std::vector<std::unique_ptr<CRL>>;
