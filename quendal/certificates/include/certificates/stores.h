#pragma once
// The CA certificate, OCSP certificate and CRL stores: one text file each in the per-user "Objects"
// folder (Windows-1252, CR LF lines, "VERSION=1" then per record an empty line, 19 hyphens and its
// fields), and beside it a folder holding a copy of every imported file under the record's name.
// Loads and saves take the store's share lock, so a load never meets a save half done: a load
// meeting a save fails with message 70, a save meeting a load with 79. Saves replace the file whole.
#include <string>
#include <string_view>
#include <vector>

#include "certificates/records.h"

namespace nbx::certificates {

enum class StoreKind { CaCertificates, OcspCertificates, Crls };

inline StoreKind CertificateKind(int ocsp) { return ocsp ? StoreKind::OcspCertificates : StoreKind::CaCertificates; }
// "CA_Certificates.dat", "OCSP_Certificates.dat", "CRLs.dat".
const char* StoreFileName(StoreKind kind);
// The store file's full path; empty when there is no per-user folder.
std::string StoreFilePath(StoreKind kind);
// The kind's folder of copies ("CA certificates", "OCSP certificates", "CRLs"); empty when none.
std::string FolderOfCopies(StoreKind kind);

// Held while a store file is read (shared) or written (exclusive); never waits. Any store file of
// the per-user "Objects" folder (the package store's too) is locked through it.
class StoreShareLock {
 public:
  StoreShareLock(const std::string& storePath, bool exclusive);
  ~StoreShareLock();
  StoreShareLock(const StoreShareLock&) = delete;
  StoreShareLock& operator=(const StoreShareLock&) = delete;
  bool held() const { return m_fd >= 0; }

 private:
  int m_fd = -1;
};
// The text that stands for the system's description of a store held by another party.
std::string StoreInUseText();

// The lines of a store file after its version line, read under the share lock by the loading rules:
// 1 with the lines; 0 (message 68, 70 or 69 shown, or none when the file is missing or its first
// line lacks "VERSION="). An empty file gives 1 and no line. Lines are UTF-8.
int ReadStoreLines(const std::string& fileName, std::vector<std::string>& lines);
// Writes "VERSION=1" and each group (an empty line, the separator, its fields) to the store file:
// 1, else 0 after message 68, 79 or 80. Line breaks inside a field are written as blanks.
int WriteStoreGroups(const std::string& fileName, const std::vector<std::vector<std::string>>& groups);

// A whole store file (any folder) under its share lock: 1 with its bytes, else 0 after message 70
// or 69 (the caller tests that it exists).
int ReadSharedFile(const std::string& path, std::string& bytes);
// Replaces a store file whole under its share lock: 1, else 0 after `openFailedId` (the folder not
// writable, the file in use) or 80 (the write failed; the former file kept).
int ReplaceSharedFile(const std::string& path, const std::string& bytes, unsigned openFailedId);

// The pure steps of the two above: a store file's bytes to its lines after the version line (false
// when the first line lacks "VERSION="; an empty file has none), and the bytes of a save.
bool ParseStoreBytes(std::string_view bytes, std::vector<std::string>& lines);
std::string FormatStoreGroups(const std::vector<std::vector<std::string>>& groups);
// The records of the lines after the version line; a last record cut short is left out.
void BuildCaCertificates(const std::vector<std::string>& lines, CACertificateList& list);
void BuildCrls(const std::vector<std::string>& lines, CRLList& list);
// The field lines of a record in the store's order.
std::vector<std::string> StoreFields(const CACertificate& r);
std::vector<std::string> StoreFields(const CRL& r);

// ---- the stored copies
// The kind's folder, "/" and the name; with no folder: message 68 and "/" + name.
std::string GetStoredFilePath(StoreKind kind, const std::string& name);
// Whether `path` names a file directly inside the kind's folder of copies.
bool IsStoredCopyPath(StoreKind kind, const std::string& path);
// Copies `source` over the stored copy of `name` (replaced whole) and sets `destination`; false
// with errno set (message 68 first when there is no folder).
bool CopyFileIntoStore(StoreKind kind, const std::string& source, const std::string& name, std::string& destination);
// Renames a stored copy; never replaces an existing one; false for a name that is no plain file name.
bool RenameStoredFile(StoreKind kind, const std::string& oldName, const std::string& newName);
// Deletes the stored copy `path`; a path outside the kind's folder is refused with a message naming it.
bool DeleteStoredFile(StoreKind kind, const std::string& path);

template <class Record>
bool CopyIntoStore(StoreKind kind, Record& record) {
  std::string destination;
  if (!CopyFileIntoStore(kind, record.GetFileName(), record.GetName(), destination)) return false;
  record.SetFileName(destination);
  return true;
}

}  // namespace nbx::certificates

// The loaders append the store's records in file order (the list keeps what it held): 1 on success.
int LoadCaCertificateStore(CACertificateList& list, int ocsp);
int LoadCrlStore(CRLList& list);
// Rewrites the store file from the list: 1 on success.
int SaveCaCertificateStore(const CACertificateList& list, int ocsp);
int SaveCrlStore(const CRLList& list);
