#pragma once
// The script writers: libxml2's text writer in indent mode collects the script in memory; the text
// is written as Windows-1252 bytes declared ISO-8859-1, with CR LF line ends, to a temporary file in
// the target's folder that replaces the target only when the whole document was written.
#include <functional>
#include <string>

#include "scripts/commands.h"

class COsmalConf;
struct _xmlTextWriter;
struct _xmlBuffer;

class CXConfWriter {
 public:
  explicit CXConfWriter(const std::string& path);
  virtual ~CXConfWriter();
  CXConfWriter(const CXConfWriter&) = delete;
  CXConfWriter& operator=(const CXConfWriter&) = delete;

  // 1 when the XML writer or the output file could not be made.
  int GetErrorFlag() const { return m_error; }
  // Whether any write so far failed.
  bool HasFailed() const { return m_failed; }

  // Each returns libxml2's result (negative on failure); a failure is remembered and reported by
  // EndDocument, which then leaves the target file as it was.
  int StartDocument();
  int EndDocument();
  // EndDocument in two steps: the document written beside the target, then put in its place.
  int FinishDocument();
  int CommitDocument();
  // Puts two finished documents in place together. When both are in one folder, a process killed
  // meanwhile leaves a marker there, and the next writer or reader of a script of that folder
  // finishes the pair (CompletePendingPair): both targets are then of the old export or both of
  // the new one. Documents of two folders are put in place one after the other.
  static int CommitTogether(CXConfWriter& first, CXConfWriter& second);
  static void CompletePendingPair(const std::string& scriptPath);
  // Called after each document is finished and after each target is replaced (tests).
  static void SetStageHook(std::function<void()> hook);
  int StartElement(const std::string& name, const std::string& attributeName = {}, const std::string& attributeValue = {});
  int EndElement(const std::string& name);
  int Characters(const std::string& text);
  int ProcessingInstruction(const std::string& target, const std::string& data);
  int NewLine();

  int WriteDevice(CTDeviceDescriptor& d);
  int WriteZephFamilyParameters(CZephFamilyDescriptor& d);
  int WriteMorlFamilyParameters(CMorlFamilyDescriptor& d);
  int WriteOsmalInterfaces(COsmalConf& conf);
  int WriteSupervisor(CSupervisorDescriptor& d);
  int WriteSystem(CSystemDescriptor& d);
  int WriteSubnet(CSubnetDescriptor& d);
  int WriteManager(CManagerDescriptor& d) { return writeStation(d); }
  int WriteSubmanager(CSubmanagerDescriptor& d) { return writeStation(d); }
  int WriteYrt(CYrtDescriptor& d) { return writeStation(d); }
  int WriteClientGroup(CClientGroupDescriptor& d);
  int WriteClient(CClientDescriptor& d);
  int WriteQuilGroup(CQuilGroupDescriptor& d);
  int WriteVrrpGroup(CVrrpGroupDescriptor& d);
  int WriteCopy(CCopyDescriptor& d);
  int WriteSetNetworkZeph(CSetNetworkZephDescriptor& d);
  int WriteQosRule(CQosRuleDescriptor& d);
  int WriteDomain(CDomainDescriptor& d);
  int WriteAddToDomain(CAddToDomainDescriptor& d);
  int WriteAddToSpecialDomain(CAddToSpecialDomainDescriptor& d);
  int WriteSetSecurityZeph(CSetSecurityZephDescriptor& d);
  int WriteSetSecurityHost(CSetSecurityHostDescriptor& d);
  int WriteSetSecurityDomain(CSetSecurityDomainDescriptor& d);
  int WriteSetSecurityManager(CSetSecurityManagerDescriptor&) { return 0; }

 protected:
  std::string m_configurationType;
  int m_error = 0;

 private:
  int check(int rc);
  int writeStation(CStationDescriptor& d);
  int open(CObjDescriptorHeader& d);
  int close(CObjDescriptorHeader& d);
  int element(const char* tag, const std::string& text);
  int param(const char* tag, const CParameterString& p);
  int param(const char* tag, const CParameterInt& p);
  int param(const char* tag, const CParameterStringList& p);
  int param(const char* tag, const CParameterIntList& p);
  int writeVlans(const char* tag, const CParameterVlanList& p, bool vrrp);
  void writeAddresses(const std::array<CParameterString*, 12>& addresses);
  void discard();
  // Drops the written document and shows that the target could not be written; -1.
  int fail();

  std::string m_path, m_tempPath;
  int m_fd = -1;
  bool m_failed = false;
  _xmlBuffer* m_buffer = nullptr;
  _xmlTextWriter* m_writer = nullptr;
};

// The network script's writer; at most one at a time.
class CXConfWriterNetwork : public CXConfWriter {
 public:
  // Replaces the current writer by a writer of the path; leaves none when it cannot start. Returns
  // the current writer (null then).
  static CXConfWriterNetwork* Create(const std::string& path);
  ~CXConfWriterNetwork() override;

 private:
  explicit CXConfWriterNetwork(const std::string& path);
};

class CXConfWriterSecurity : public CXConfWriter {
 public:
  static CXConfWriterSecurity* Create(const std::string& path);
  ~CXConfWriterSecurity() override;

 private:
  explicit CXConfWriterSecurity(const std::string& path);
};
