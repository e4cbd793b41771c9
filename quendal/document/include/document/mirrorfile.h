#pragma once
// The document's safe-save file: a file opened for creation is written to a temporary file beside
// the target and replaces it only when closed complete; aborting throws the copy away. A committed
// write is then copied to the day's backup in "Backup Files". Files opened for reading are plain.
#include <functional>
#include <string>

#include "platform/archive/file.h"

class CQuendalMirrorFile : public nbx::archive::DiskFile {
 public:
  explicit CQuendalMirrorFile(unsigned flags) : m_flags(flags) {}
  ~CQuendalMirrorFile() override;

  bool Open(const std::string& path, unsigned flags, nbx::archive::FileException* error = nullptr);
  std::uint64_t GetLength() const override;
  void Write(const void* data, std::size_t n) override;
  // Replaces the target with the new content (flushed to disk), then makes the backup copy.
  void Close() override;
  // Writes the temporary file out without replacing the target yet.
  void Finish();
  // Replaces the target with the finished copy, then makes the backup copy.
  void Commit();
  // Throws the new content away; the target stays as it was.
  void Abort();
  std::string GetFilePath() const override { return m_target; }
  bool IsMirrored() const { return !m_temporary.empty(); }

  // Replaces the targets of two files opened for creation together (the topology file and its
  // groups file, in one folder), recorded in PairMarker(first's target) meanwhile, then makes
  // their backup copies together. Files in two folders are committed one after the other.
  static void CommitTogether(CQuendalMirrorFile& first, CQuendalMirrorFile& second);
  static std::string PairMarker(const std::string& topologyPath);
  // Finishes the pairs a killed save left: the document's files and the day's backup copies.
  static void CompletePendingPairs(const std::string& topologyPath);

  // Test hook: called at each stage of a save ("write", "finished", "replaced").
  static void SetStageHook(std::function<void(const char* stage)> hook);

 private:
  unsigned m_flags;
  std::string m_target;
  std::string m_temporary;
  bool m_finished = false;
};
