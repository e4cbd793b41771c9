/*
 * Keeps the records around ZRT keys: a small text file in a folder under home, and profile entries
 * in the Generated, Recorded and Installed sections. The file is built from the generation entries
 * plus the next recording number, and its first line is later read back into the profile as the
 * identification. Writing the file does not advance the stored number, so the increment has to
 * come after the write for both to agree. Functions that return int answer 1 when done and 0 on
 * failure, except the folder test, where 1 means a file was found.
 */
#include "registration/zrt.h"

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>

#include "app/helpers.h"
#include "app/paths.h"
#include "app/quendalapp.h"
#include "platform/base/paths.h"
#include "platform/registry/registry.h"
#include "platform/ui/presenter.h"
#include "platform/ui/strings.h"
#include "report.h"
#include "registration/resource.h"

using namespace nbx::registration;

namespace {

constexpr const char* kGenerated = "Generated";
constexpr const char* kRecorded = "Recorded";
constexpr const char* kInstalled = "Installed";
constexpr const char* kRecordingNumber = "Keys recording number";
constexpr const char* kIdentificationEntry = "Keys identification";

std::string label(unsigned id) { return nbx::registration::RegistrationText::text(id); }

}  // namespace

std::string GetZrtIdentificationFolder() { return nbx::paths::inHome("ZRT Keys"); }
std::string GetZrtIdentificationFilePath() {
  return nbx::paths::join(GetZrtIdentificationFolder(), "ZRT_zrt_identification");
}

int WriteZrtIdentificationFile() {
  CQuendalApp& a = *GetQuendalApp();
  std::string date = a.GetProfileString(kGenerated, "Keys generation date", "");
  std::string generation = std::to_string(a.GetProfileInt(kGenerated, "Keys generation number", 0));
  // Written as the stored number plus one, with the profile left alone: if 4 is stored the file
  // says 5, and IncrementZrtRecordingNumber then stores 5. Incrementing first would make the file
  // say 6.
  std::string recording = std::to_string(a.GetProfileInt(kRecorded, kRecordingNumber, 0) + 1);
  std::string path = GetZrtIdentificationFilePath();
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  if (!out) {
    RegistrationText::message(nbx::registration::IDS_FILE_OPEN_FAILED, nbx::ui::kMbIconError, {path, std::strerror(errno)});
    return 0;
  }
  // This line must stay first, because RecordZrtIdentification copies only the first line into the
  // profile.
  out << date << " #" << generation << " #" << recording << "\r\n";
  out << label(IDS_ZRT_GENERATION_DATE) << " : " << date << " - " << label(IDS_ZRT_GENERATION_NUMBER) << " : "
      << generation << "\r\n";
  out << label(IDS_ZRT_RECORDING_DATE) << " : " << FormatCurrentDateTime(1) << " - "
      << label(IDS_ZRT_RECORDING_NUMBER) << " : " << recording << "\r\n";
  out << label(IDS_ZRT_USER_NAME) << " : " << a.m_strUserName;
  // Flushing here pushes the buffered text out, so a failed write turns into a 0 result instead of
  // going unnoticed in the destructor.
  return out.flush() ? 1 : 0;
}

int IncrementZrtRecordingNumber() {
  CQuendalApp& a = *GetQuendalApp();
  a.WriteProfileInt(kRecorded, kRecordingNumber, a.GetProfileInt(kRecorded, kRecordingNumber, 0) + 1);
  return 1;
}

int RecordZrtIdentification() {
  std::string path = GetZrtIdentificationFilePath();
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    RegistrationText::message(nbx::registration::IDS_FILE_OPEN_FAILED, nbx::ui::kMbIconError, {path, std::strerror(errno)});
    return 0;
  }
  std::string line;
  std::getline(in, line);
  // The stream is binary, so getline stops at the line feed and leaves the carriage return. The
  // empty test comes first because back() needs at least one character.
  if (!line.empty() && line.back() == '\r') line.pop_back();
  GetQuendalApp()->WriteProfileString(kRecorded, kIdentificationEntry, line);
  return 1;
}

int SetInstalledZrtKeys(const std::string& text) {
  GetQuendalApp()->WriteProfileString(kInstalled, "ZRT keys", text);
  return 1;
}

int ClearZrtKeyRecords() {
  CQuendalApp& a = *GetQuendalApp();
  a.WriteProfileString(kInstalled, "ZRT keys", "");
  a.WriteProfileString(kGenerated, "ZRT keys", "");
  return 1;
}

int SetInstalledZodPersoKeys(const std::string& text) {
  CQuendalApp& a = *GetQuendalApp();
  std::string key = nbx::registry::appSection(a.m_pszRegistryKey, a.m_pszProfileName, kInstalled);
  if (!nbx::registry::openKey(nbx::registry::Root::CurrentUser, key)) return 0;
  return nbx::registry::setString(nbx::registry::Root::CurrentUser, key, "ZOD perso keys", text) ? 1 : 0;
}

int FolderHoldsFiles(const std::string& folder) {
  std::error_code ec;
  // With the error_code form a missing or unreadable folder yields 0 rather than an exception.
  std::filesystem::recursive_directory_iterator it(folder, ec), end;
  if (ec) return 0;
  for (; it != end; it.increment(ec)) {
    if (ec) return 0;
    // Directories do not count, so a tree of empty subfolders gives 0. The first regular file at
    // any depth ends the walk.
    if (it->is_regular_file(ec)) return 1;
  }
  return 0;
}
