// The topology file and the groups file: what the document stores of its own, in which order and
// from which format version on, and the handling of archive errors.
#include <algorithm>
#include <set>

#include "document/document.h"
#include "document/mirrorfile.h"
#include "document/resource.h"
#include "document_internal.h"
#include "model/clients.h"
#include "model/keys.h"
#include "model/osmaldevice.h"
#include "model/services.h"
#include "model/vpndevice.h"
#include "model/xelobject.h"
#include "model/zephdevice.h"
#include "platform/ui/presenter.h"
#include "document/selectivedisplay.h"

using nbx::archive::Archive;
using nbx::archive::ArchiveException;
using nbx::archive::DiskFile;
using nbx::archive::FileException;
using nbx::archive::Object;

NBX_IMPLEMENT_CLASS(CQuendalDocument, nbx::archive::Object, 1, nbx::archive::kVersionable)

namespace {

constexpr std::size_t kGroupsBufferSize = 4096;

// The retry-list element format: device references, or 4-byte values before version 27 (dropped).
void writeRetryList(Archive& ar, const CRetryList& list) {
  ar.WriteCount(static_cast<std::uint32_t>(list.size()));
  for (CZephDevice* d : list) ar.WriteObject(d);
}
// Reads a whole list even when into is null: the entries must be consumed so that the next field
// starts at the right place in the archive. From version 27 an entry is a device reference, and a
// null one is skipped. Before that it is a plain word, so a version 26 list of three entries
// consumes three words and adds nothing.
void readRetryEntries(Archive& ar, std::uint32_t v, CRetryList* into) {
  for (std::uint32_t n = ar.ReadCount(); n > 0; --n) {
    if (v >= 27) {
      auto* d = ar.ReadObject<CZephDevice>();
      if (into && d) into->push_back(d);
    } else {
      std::uint32_t dropped;
      ar >> dropped;
    }
  }
}
void readRetryList(Archive& ar, std::uint32_t v, int code) {
  CRetryList& list = GetRetryList(code);
  // Cleared before reading, so the list holds just what the file gives and not entries from an
  // earlier state.
  list.clear();
  readRetryEntries(ar, v, &list);
}
// A null into consumes the values without keeping them, which is how loadDocument steps over lists
// it no longer uses.
void readOpaqueList(Archive& ar, std::vector<std::uint32_t>* into) {
  for (std::uint32_t n = ar.ReadCount(); n > 0; --n) {
    std::uint32_t value;
    ar >> value;
    if (into) into->push_back(value);
  }
}

// One function serves both directions, so the order of the fields cannot differ between storing
// and loading.
void serializeFamilyState(Archive& ar, FamilySoftwareState& s) {
  ar.SerializeText(s.installToken);
  if (ar.IsStoring())
    ar << s.installTokenNumber;
  else
    ar >> s.installTokenNumber;
  ar.SerializeText(s.updateDirectory);
  ar.SerializeText(s.softwareFolder);
}

void setRoot(int slot, CXelTreeItem* item) {
  DocumentRoot(slot) = item;
}

// A root slot holds a tree of its own: an item without parent that no other slot holds.
void checkRoots(std::initializer_list<int> slots) {
  std::set<CXelTreeItem*> seen;
  for (int slot : slots)
    if (CXelTreeItem* root = DocumentRoot(slot); root && (root->GetParent() || !seen.insert(root).second))
      throw ArchiveException(ArchiveException::badIndex);
}

// A family is never a null reference: every clearing walks the list.
void readSelectiveDisplayFamilies(Archive& ar, CSelectiveDisplayFamilyList& list) {
  for (std::uint32_t n = ar.ReadCount(); n > 0; --n) {
    auto* family = ar.ReadObject<CSelectiveDisplayFamily>();
    if (!family) throw ArchiveException(ArchiveException::badIndex);
    list.push_back(family);
  }
}

}  // namespace

std::uint32_t GetCurrentFileFormatVersion() { return kCurrentFileFormatVersion; }
std::uint32_t GetArchiveFileVersion() { return GetDocumentValues().currentFileVersion; }

// Entry 0 is the fallback for causes outside 1 to 7. Cause 7 gives the bad version text, while 8,
// which runArchive passes for an archive exception without a cause, gives the unknown error text.
unsigned ArchiveErrorMessageId(int cause, bool groupsFile) {
  static constexpr unsigned topology[] = {IDS_FILE_UNKNOWN_ERROR, IDS_FILE_UNSPECIFIED_ERROR, IDS_FILE_READ_ERROR,
                                          IDS_FILE_END_OF_FILE,   IDS_FILE_WRITE_ERROR,       IDS_FILE_BAD_FORMAT,
                                          IDS_FILE_BAD_OBJECT,    IDS_FILE_BAD_VERSION};
  static constexpr unsigned groups[] = {IDS_GROUPS_UNKNOWN_ERROR, IDS_GROUPS_UNSPECIFIED_ERROR, IDS_GROUPS_READ_ERROR,
                                        IDS_GROUPS_END_OF_FILE,   IDS_GROUPS_WRITE_ERROR,       IDS_GROUPS_BAD_FORMAT,
                                        IDS_GROUPS_BAD_OBJECT,    IDS_GROUPS_BAD_VERSION};
  const unsigned* table = groupsFile ? groups : topology;
  return cause >= 1 && cause <= 7 ? table[cause] : table[0];
}

void CQuendalDocument::Serialize(Archive& ar) {
  ar.SerializeClass(nbx::archive::classOf<CQuendalDocument>());
  if (ar.IsStoring())
    storeDocument(ar);
  else
    loadDocument(ar);
}

// Writes every field without a version test, in exactly the order in which loadDocument reads
// them. A new field needs a higher format version and a matching version test on the loading side,
// or older files would be read out of step.
void CQuendalDocument::storeDocument(Archive& ar) {
  DocumentValues& values = GetDocumentValues();
  values.currentFileVersion = GetCurrentFileFormatVersion();
  ar << values.currentFileVersion;
  for (int slot : {RootSlotDomain, RootSlotTopology, RootSlotRealDomain, RootSlotRealTopology})
    ar.WriteObject(DocumentRoot(slot));
  SerializeQosRules(ar);
  ar << values.reservedWord << values.reservedTime;
  const auto& reserved = GetReservedDeviceList();
  ar.WriteCount(static_cast<std::uint32_t>(reserved.size()));
  for (std::uint32_t value : reserved) ar << value;
  writeRetryList(ar, GetRetryList(1));
  ar << values.changeKeysAtDate;
  for (int code : {2, 3, 4, 5, 6, 9}) writeRetryList(ar, GetRetryList(code));
  for (int family : {FamilyZeph, FamilyZeph3, FamilyHalvex, FamilyMorl})
    serializeFamilyState(ar, GetFamilySoftwareState(family));
  nbx::archive::WriteObjectList<CSelectiveDisplayFamily>(ar, GetSelectiveDisplayFamilies());
  writeRetryList(ar, GetRetryList(12));
  ar << values.updateAtDate;
  ar << GetSNATByDSCPFileDigest();
  // The groups go to a file of their own at this point of the sequence, and loadDocument reads
  // them at the same point. Nothing about them is written to the topology archive, so a missing
  // groups file does not shift the session fields that follow.
  if (!m_groupsFileName.empty() && m_groupsFileName != kNoGroupsFile) storeGroupsFile();
  ar << m_sessionCount << m_nextSessionIndex;
}

void CQuendalDocument::storeGroupsFile() {
  FileException error(FileException::none, 0, m_groupsFileName);
  std::unique_ptr<CQuendalMirrorFile> file =
      GetFile(m_groupsFileName, DiskFile::modeCreate | DiskFile::modeReadWrite | DiskFile::shareExclusive, &error);
  if (!file) {
    // Reported once; the topology file is still completed so that it stays readable.
    ReportFileError(error, true);
    return;
  }
  {
    // The inner block ends the archive's life before Finish is called and the file is moved, since
    // the archive works on that file.
    Archive ar(*file, Archive::store | Archive::bNoFlushOnDelete, kGroupsBufferSize);
    ar.SetDocument(this);
    nbx::archive::WriteObjectList<CVpnClientGroup>(ar, *GetClientGroupListOfPlane(1));
    nbx::archive::WriteObjectList<CVpnClientGroup>(ar, *GetClientGroupListOfPlane(2));
    ar.Close();
  }
  // Replaced only once the topology file is complete.
  file->Finish();
  // Handed to runArchive, which commits it together with the topology file, or to abortFiles when
  // a later step of the store throws.
  m_pendingGroupsFile = std::move(file);
}

// Follows the order of storeDocument, with each part read only from the version that introduced
// it. For parts a file is too old to have, the lists are emptied and the session fields get
// defaults. An exception leaves the document partly filled, and runArchive then calls
// ReleaseHalfRead.
void CQuendalDocument::loadDocument(Archive& ar) {
  DocumentValues& values = GetDocumentValues();
  std::uint32_t v;
  ar >> v;
  // A later format would be read as this one and saved back without what it added.
  if (v > GetCurrentFileFormatVersion()) throw ArchiveException(ArchiveException::badSchema, ar.GetFile()->GetFilePath());
  values.currentFileVersion = v;

  // The roots go into their slots before checkRoots looks at them. If the check throws,
  // ReleaseHalfRead empties the slots again, because these items are among the objects the archive
  // created.
  setRoot(RootSlotDomain, ar.ReadObject<CXelTreeItem>());
  setRoot(RootSlotTopology, ar.ReadObject<CXelTreeItem>());
  // Cleared for old versions too, as a file before version 13 brings no rules to replace the
  // present ones.
  ClearQosRules();
  if (v >= 13) {
    setRoot(RootSlotRealDomain, ar.ReadObject<CXelTreeItem>());
    setRoot(RootSlotRealTopology, ar.ReadObject<CXelTreeItem>());
    checkRoots({RootSlotDomain, RootSlotTopology, RootSlotRealDomain, RootSlotRealTopology});
    SerializeQosRules(ar);
  } else {
    checkRoots({RootSlotDomain, RootSlotTopology});
  }
  ar >> values.reservedWord >> values.reservedTime;
  if (v >= 2) {
    auto& reserved = GetReservedDeviceList();
    reserved.clear();
    readOpaqueList(ar, &reserved);
    // Versions 11 to 53 stored three more lists here. A version 30 file has them read and dropped,
    // while for version 54 the next thing read is already retry list 1.
    if (v >= 11 && v < 54)
      for (int i = 0; i < 3; ++i) readOpaqueList(ar, nullptr);
    // The clearing stands outside the version test, here and for the lists below: a version 3 file
    // has no retry list 1, so the list must end up empty and not keep old entries.
    GetRetryList(1).clear();
    if (v >= 4) {
      readRetryList(ar, v, 1);
      ar >> values.changeKeysAtDate;
    }
    GetRetryList(2).clear();
    GetRetryList(3).clear();
    if (v >= 13) {
      readRetryList(ar, v, 2);
      readRetryList(ar, v, 3);
    }
    GetRetryList(4).clear();
    GetRetryList(5).clear();
    if (v >= 16) {
      readRetryList(ar, v, 4);
      readRetryList(ar, v, 5);
    }
    GetRetryList(6).clear();
    if (v >= 37) readRetryList(ar, v, 6);
    GetRetryList(9).clear();
    if (v >= 29) readRetryList(ar, v, 9);
    if (v >= 6) {
      // Versions 6 to 27 stored two retry lists ahead of this family's state. They are consumed
      // and dropped; in version 27 their entries are device references, in earlier ones plain
      // words.
      if (v < 28)
        for (int i = 0; i < 2; ++i) readRetryEntries(ar, v, nullptr);
      serializeFamilyState(ar, GetFamilySoftwareState(FamilyZeph));
    }
    if (v >= 41) serializeFamilyState(ar, GetFamilySoftwareState(FamilyZeph3));
    if (v >= 45) serializeFamilyState(ar, GetFamilySoftwareState(FamilyHalvex));
    if (v >= 15) {
      // The same applies to the one list that versions 15 to 27 stored ahead of this family's
      // state.
      if (v < 28) readRetryEntries(ar, v, nullptr);
      serializeFamilyState(ar, GetFamilySoftwareState(FamilyMorl));
    }
    if (v >= 38) {
      ClearSelectiveDisplayFamilies();
      readSelectiveDisplayFamilies(ar, GetSelectiveDisplayFamilies());
    }
    GetRetryList(12).clear();
    if (v >= 39) {
      readRetryList(ar, v, 12);
      ar >> values.updateAtDate;
    }
    if (v >= 58) {
      std::string text;
      ar >> text;
      SetSNATByDSCPFileDigest(text);
    }
  }
  // The mark is deliberately not reset when loadGroupsFile throws: runArchive asks for it to
  // decide which file the error belongs to, and abortFiles resets it afterwards.
  SetReadingGroupsFile(1);
  loadGroupsFile(v);
  SetReadingGroupsFile(0);
  if (v >= 40) {
    ar >> m_sessionCount >> m_nextSessionIndex;
  } else {
    // Files before version 40 hold no session fields, so they start as one session with index 0.
    m_sessionCount = 1;
    m_nextSessionIndex = 0;
  }
}

// Does nothing when no groups file is named. It takes the version from the topology file, as the
// groups file carries none of its own; the second plane's list is read from version 13 on.
void CQuendalDocument::loadGroupsFile(std::uint32_t v) {
  if (m_groupsFileName.empty() || m_groupsFileName == kNoGroupsFile) return;
  FileException error(FileException::none, 0, m_groupsFileName);
  std::unique_ptr<CQuendalMirrorFile> file =
      GetFile(m_groupsFileName, DiskFile::modeRead | DiskFile::shareDenyWrite, &error);
  if (!file) return;  // passed over without a message
  Archive ar(*file, Archive::load | Archive::bNoFlushOnDelete, kGroupsBufferSize);
  ar.SetDocument(this);
  // The groups read are appended; a null reference adds nothing.
  auto readGroups = [&](int plane) {
    for (std::uint32_t n = ar.ReadCount(); n > 0; --n)
      if (auto* g = ar.ReadObject<CVpnClientGroup>()) GetClientGroupListOfPlane(plane)->push_back(g);
  };
  try {
    readGroups(1);
    if (v >= 13) readGroups(2);
  } catch (...) {
    // This archive is destroyed while the exception leaves the function, and runArchive can ask
    // only its own archive for created objects. They are therefore noted here, so that
    // ReleaseHalfRead can delete the groups as well.
    m_loaded.insert(m_loaded.end(), ar.CreatedObjects().begin(), ar.CreatedObjects().end());
    throw;
  }
  ar.Close();
  ReleaseFile(std::move(file), false);
}

// ---- Running an archive on a file ---------------------------------------------------------------

bool CQuendalDocument::runArchive(const std::string& path, bool storing, DocumentFileError* error) {
  // Cause 0 stands for a file error, whose own cause is put in fileError by the callers and which
  // has no message number here. Any other cause is an archive error.
  auto fail = [&](int cause, bool groups, const std::string& name) {
    if (error) {
      error->cause = cause;
      error->groupsFile = groups;
      error->fileName = name;
      error->messageId = cause ? ArchiveErrorMessageId(cause, groups) : 0;
    }
    return false;
  };
  // A save killed between the renames of its pair is finished first.
  CQuendalMirrorFile::CompletePendingPairs(path);
  FileException fileError(FileException::none, 0, path);
  const unsigned flags = storing ? DiskFile::modeCreate | DiskFile::modeReadWrite | DiskFile::shareExclusive
                                 : DiskFile::modeRead | DiskFile::shareDenyWrite;
  std::unique_ptr<CQuendalMirrorFile> file = GetFile(path, flags, &fileError);
  if (!file) {
    if (error) error->fileError = fileError.cause();
    return fail(0, false, path);
  }
  // The old contents go only after the file has been opened, so a path that cannot be opened
  // leaves the present document as it was.
  if (!storing) DeleteContents();
  m_loaded.clear();
  m_pendingGroupsFile.reset();
  std::unique_ptr<Archive> ar;
  try {
    ar = std::make_unique<Archive>(*file, storing ? Archive::store | Archive::bNoFlushOnDelete : Archive::load);
    ar->SetDocument(this);
    // The object count of the last successful run is given as the expected size of this one.
    ar->ReserveKnownObjects(m_archivedObjects);
    Serialize(*ar);
    ar->Close();
    m_archivedObjects = ar->ObjectCount();
    // The archive is destroyed before its file is committed or released.
    ar.reset();
    if (m_pendingGroupsFile) {
      // Reached only when both archives have closed without an exception, so a store that fails
      // earlier replaces neither file.
      std::unique_ptr<CQuendalMirrorFile> groups = std::move(m_pendingGroupsFile);
      CQuendalMirrorFile::CommitTogether(*file, *groups);
    }
    ReleaseFile(std::move(file), false);
    return true;
  } catch (const ArchiveException& e) {
    // Asked before abortFiles, which resets the mark.
    const bool groups = !storing && IsGroupsFileInProgress();
    const std::string name = groups ? m_groupsFileName : path;
    // The list of created objects belongs to the archive and has to be copied before the reset
    // below. Those of a failed groups archive are already in m_loaded.
    if (!storing && ar) m_loaded.insert(m_loaded.end(), ar->CreatedObjects().begin(), ar->CreatedObjects().end());
    ar.reset();
    abortFiles(std::move(file));
    if (!storing) ReleaseHalfRead();
    // A cause of none would read as a file error to the caller, so it becomes 8, which has the
    // fallback message.
    return fail(e.cause() == ArchiveException::none ? 8 : e.cause(), groups, name);
  } catch (const FileException& e) {
    if (!storing && ar) m_loaded.insert(m_loaded.end(), ar->CreatedObjects().begin(), ar->CreatedObjects().end());
    ar.reset();
    abortFiles(std::move(file));
    if (!storing) ReleaseHalfRead();
    if (error) error->fileError = e.cause();
    // The name comes from the exception, as the failing file may be the groups file and not path.
    return fail(0, false, e.fileName());
  }
}

// Releases whichever files are still held, with the flag that the successful paths pass as false.
// Either pointer may be null.
void CQuendalDocument::abortFiles(std::unique_ptr<CQuendalMirrorFile> file) {
  if (file) ReleaseFile(std::move(file), true);
  if (m_pendingGroupsFile) ReleaseFile(std::move(m_pendingGroupsFile), true);
  SetReadingGroupsFile(0);
}

// Undoes a failed load in two stages: first every root, retry list, group list and family list
// drops its pointers to created objects, then the objects are deleted. Deleting first would leave
// the document with dangling pointers.
void CQuendalDocument::ReleaseHalfRead() {
  std::vector<Object*> loaded;
  loaded.swap(m_loaded);
  const std::set<Object*> created(loaded.begin(), loaded.end());
  // Compares plain addresses through void, so it holds only for types whose Object base lies at
  // the very start of the object.
  auto isCreated = [&](const void* p) { return created.count(static_cast<Object*>(const_cast<void*>(p))) != 0; };
  for (int slot = 0; slot < 5; ++slot)
    if (isCreated(DocumentRoot(slot))) setRoot(slot, nullptr);
  for (int code = 1; code <= 17; ++code)
    std::erase_if(GetRetryList(code), [&](CZephDevice* d) { return isCreated(d); });
  for (int plane = 1; plane <= 2; ++plane) {
    // Collected first and removed afterwards, because removing inside the loop would disturb the
    // list being walked.
    std::vector<CVpnClientGroup*> drop;
    for (CVpnClientGroup* g : *GetClientGroupListOfPlane(plane))
      if (isCreated(g)) drop.push_back(g);
    for (CVpnClientGroup* g : drop) GetClientGroupListOfPlane(plane)->remove(g);
  }
  std::erase_if(GetSelectiveDisplayFamilies(), [&](CSelectiveDisplayFamily* f) { return isCreated(f); });

  // Items first lose their links, so that objects and items go in any order without touching
  // one another; the model's objects skip their card and list clean-up meanwhile.
  const int opening = IsOpeningDocument();
  const std::uint32_t clearing = g_nContentsClearing;
  SetOpeningDocument(1);
  g_nContentsClearing = 1;
  std::vector<CXelTreeItem*> items;
  for (Object* o : loaded)
    if (o->IsKindOf(nbx::archive::classOf<CXelTreeItem>())) {
      auto* item = static_cast<CXelTreeItem*>(o);
      items.push_back(item);
    }
  // All items lose their links before the first deletion below; an item deleted earlier could
  // otherwise still be reached from its parent or children.
  for (CXelTreeItem* item : items) item->ForgetLinks();
  for (Object* o : loaded)
    if (!o->IsKindOf(nbx::archive::classOf<CXelTreeItem>())) delete o;
  for (CXelTreeItem* item : items) delete item;
  g_nContentsClearing = clearing;
  SetOpeningDocument(opening);
}

void CQuendalDocument::reportArchiveError(const DocumentFileError& e) {
  if (e.cause) {
    DocumentMessageBox(e.messageId, nbx::ui::kMbOk);
    GetDocumentServices().ExitProgram(2);
  }
}

bool CQuendalDocument::ReadDocument(const std::string& path, DocumentFileError* error) {
  ClearKeyListsReadFlags();
  ClearDeviceListReadFlag();
  // Each device looks its base keys up as it is read: one listing of the card answers them all.
  const CBaseKeyIndexScope keyIndex;
  const bool ok = runArchive(path, false, error);
  // The flag is cleared only on success; a failed run leaves it as it stands.
  if (ok) SetModifiedFlag(0);
  return ok;
}

bool CQuendalDocument::WriteDocument(const std::string& path, DocumentFileError* error) {
  ClearKeyListsWrittenFlags();
  ClearDeviceListWrittenFlag();
  const bool ok = runArchive(path, true, error);
  if (ok) SetModifiedFlag(0);
  return ok;
}

// The framework's handling of a failed open or save: an archive error ends the program, a file
// error is reported.
int CQuendalDocument::finishFileOperation(bool ok, const DocumentFileError& error, bool saving) {
  if (ok) return 1;
  if (error.cause)
    reportArchiveError(error);
  else
    ReportFileErrorCause(error.fileError, error.fileName, saving);
  return 0;
}

int CQuendalDocument::OnOpenDocument(const std::string& path) {
  DocumentFileError error;
  const bool ok = ReadDocument(path, &error);
  return finishFileOperation(ok, error, false);
}

int CQuendalDocument::OnSaveDocument(const std::string& path) {
  GetDocumentServices().SetWaitCursor(true);
  DocumentFileError error;
  const bool ok = WriteDocument(path, &error);
  // Restored before finishFileOperation, which may show a message and wait for the user.
  GetDocumentServices().SetWaitCursor(false);
  return finishFileOperation(ok, error, true);
}
