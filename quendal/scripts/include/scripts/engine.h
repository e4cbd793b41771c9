#pragma once
// The descriptor engine: the registry of command lists, the reader's state, the factory and the
// open command, the cross-checks that order a script's commands, and the two-pass apply.
// The registry and state are program-wide and unlocked: one reader, export or apply at a time.
#include <array>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "scripts/descriptor.h"

class CTDeviceDescriptor;
class CXConfWriterNetwork;
class CXConfWriterSecurity;

using CDescriptorList = std::vector<std::unique_ptr<CObjDescriptorHeader>>;

enum ERegistryList : int {
  LIST_NETWORK_PROFILES = 0,
  LIST_SECURITY_PROFILES = 1,
  LIST_DEVICES = 2,
  LIST_HOST_PROFILES = 3,
  LIST_SUPERVISORS = 4,
  LIST_SYSTEMS = 5,
  LIST_MANAGERS = 6,
  LIST_SUBMANAGERS = 7,
  LIST_YRTS = 8,
  LIST_CLIENT_GROUPS = 9,
  LIST_QUIL_GROUPS = 10,
  LIST_CLIENTS = 11,
  LIST_VRRP = 12,
  LIST_DOMAINS = 13,
  LIST_COPIES = 14,
  LIST_SET_NETWORK_ZEPH = 15,
  LIST_SET_NETWORK_MANAGER = 16,
  LIST_ADD_TO_DOMAIN = 17,
  LIST_ADD_TO_SPECIAL_DOMAIN = 18,
  LIST_SET_SECURITY_ZEPH = 19,
  LIST_SET_SECURITY_HALVEX = 20,
  LIST_SET_SECURITY_HOST = 21,
  LIST_SET_SECURITY_MANAGER = 22,
  LIST_SET_SECURITY_DOMAIN = 23,
  LIST_QOS = 24,
  LIST_NETWORK_SIDE = 25,
  LIST_SECURITY_SIDE = 26,
  LIST_COUNT = 27,
};

using CDescriptorRegistry = std::array<CDescriptorList, LIST_COUNT>;

// Factory and open command (registry 1).
bool CreateDescriptor(std::unique_ptr<CTagOrParam> item);
bool AddChildTagToCurrent(std::unique_ptr<CTagOrParam> item);
bool AddChildValueToCurrent(std::unique_ptr<CTagOrParam> item);
bool AddChildTagToCurrent(CTagOrParam&& item);
bool AddChildValueToCurrent(CTagOrParam&& item);
bool ParseCurrentDescriptor();
void EndCurrentCreation();
CObjDescriptorHeader* GetCurrentDescriptor();
bool CheckScriptAtRootEnd();

// Registry access.
CDescriptorRegistry& GetRegistry(int registry);
CDescriptorList* GetDescriptorList(int type, int registry);
CDescriptorList* GetDescriptorSideList(int type, int registry);
CDescriptorList& GetNetworkSideList(int registry);
CDescriptorList& GetSecuritySideList(int registry);
// While one is open, the name lookups below answer through an index of each list they search, built
// on first use and brought up to date with the commands appended since (a list that shrank or
// changed in front of its indexed part is indexed again). Names must not change while it is open:
// open it only where commands are appended whole (the export's walk, the VRRP hand-out).
class CDescriptorLookupPass {
 public:
  CDescriptorLookupPass();
  ~CDescriptorLookupPass();
  CDescriptorLookupPass(const CDescriptorLookupPass&) = delete;
  CDescriptorLookupPass& operator=(const CDescriptorLookupPass&) = delete;
};
// The commands of the list named `name`, in list order, from the open pass's index; null with
// `indexed` false when no pass is open.
const std::vector<CObjDescriptorHeader*>* IndexedDescriptorsNamed(const CDescriptorList& list, const std::string& name,
                                                                 bool& indexed);
// The first command of the list with that exact name that `accept` takes; null when there is none.
template <typename Accept>
CObjDescriptorHeader* FirstDescriptorNamed(const CDescriptorList& list, const std::string& name, Accept accept) {
  bool indexed = false;
  const std::vector<CObjDescriptorHeader*>* named = IndexedDescriptorsNamed(list, name, indexed);
  if (indexed) {
    if (named)
      for (CObjDescriptorHeader* d : *named)
        if (accept(*d)) return d;
    return nullptr;
  }
  for (const auto& d : list)
    if (d->m_name.GetValue() == name && accept(*d)) return d.get();
  return nullptr;
}
bool FindDescriptorByName(const CDescriptorList& list, const std::string& name, CObjDescriptorHeader*& out);
bool FindDescriptorInLists(std::initializer_list<const CDescriptorList*> lists, const std::string& name);
CTDeviceDescriptor* FindDeviceDescriptor(int type, const std::string& name, int registry, int listKind);
bool IsBehindDevice(CObjDescriptorHeader* descriptor);
// The first command of class T (or derived from it) with that exact name, in the per-type list of
// `type` (which 1) or its side list (which 2); null when there is none.
template <typename T>
T* FindCommandByName(int type, const std::string& name, int registry, int which) {
  const CDescriptorList* list = which == 2 ? GetDescriptorSideList(type, registry) : GetDescriptorList(type, registry);
  if (!list) return nullptr;
  CObjDescriptorHeader* d =
      FirstDescriptorNamed(*list, name, [](CObjDescriptorHeader& c) { return dynamic_cast<T*>(&c) != nullptr; });
  return d ? dynamic_cast<T*>(d) : nullptr;
}

// Checks, apply and clearing.
bool CheckNetworkDescriptors(int registry);
bool CheckSecurityDescriptors(int registry);
bool ApplyDescriptors(int registry, bool clearWhenDone);
void ClearRegistry(int registry, bool resetReader);
void ResetReaderState();

// Configuration types and flags.
void SetExpectedConfigurationType(const std::string& type);
void SetApplyConfigurationType(const std::string& type);
std::string GetApplyConfigurationType();
std::string GetFileConfigurationType();
bool SetFileConfigurationType(const std::string& value);
bool IsProcessingStarted();
void SetProcessingStarted();
bool HasEarlyCommands();
void SetEarlyCommands();
int GetReuseBaseKeys();
void SetReuseBaseKeys(int value);
std::vector<std::string>& GetScriptNameList();

CXConfWriterNetwork* GetNetworkScriptWriter();
CXConfWriterSecurity* GetSecurityScriptWriter();

// Groups the engine's program-wide state; constructing it only clears the open command.
class CDescriptorsManagement {
 public:
  CDescriptorsManagement();
};

// Messages of the engine and the commands, from this module's string table, with the error icon
// unless given.
int ShowScriptMessage(unsigned id, const std::vector<std::string>& args = {}, bool warning = false);
