// What the document takes from the application: its string table and message boxes, file-error
// texts, paths, the QoS rules and the document pointer. Kept apart from the model's headers.
#include "app/accessors.h"
#include "app/helpers.h"
#include "app/paths.h"
#include "app/quendalapp.h"
#include "document_internal.h"
#include "platform/ui/presenter.h"

int DocumentMessageBox(unsigned id, unsigned style) { return MessageBoxId(id, style); }

void ReportFileErrorCause(int cause, const std::string& fileName, bool saving) {
  nbx::ui::messageBox(std::string(saving ? "Failed to save document " : "Failed to open document ") + fileName +
                          ":\n" + FormatFileExceptionCause(cause),
                      nbx::ui::kMbOk | nbx::ui::kMbIconError);
}

std::string AppDocumentPath() { return GetDocumentPath(); }
CQuendalDocument* AppDocument() { return GetAppDocument(); }
int AppBackgroundOperationRunning() { return IsBackgroundOperationRunning(); }

bool DailyBackupPath(const std::string& savedFile, std::string& backup) {
  static constexpr std::string_view kGroups = ".nbxgrp";
  const bool groups = savedFile.size() >= kGroups.size() &&
                      savedFile.compare(savedFile.size() - kGroups.size(), kGroups.size(), kGroups) == 0;
  return groups ? GetDailyClientGroupsBackupPath(backup) : GetDailyBackupPath(backup);
}

void SerializeQosRules(nbx::archive::Archive& ar) { g_QosRules.Serialize(ar); }
void ClearQosRules() { g_QosRules.RemoveAll(); }
