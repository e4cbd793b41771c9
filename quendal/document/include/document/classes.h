#pragma once
#include <functional>
// The security classes of an update run: the class requests and their merges, the generation rules
// within and outside the security domains, and the computing phase that runs them on the domain
// threads and hands the registry to the sending. Free of Qt.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "document/updateparams.h"
#include "model/classlist.h"

class CQuendalTasks;
class CVpnDomain;
class CVpnDevice;
class CVpnKd;
class CVpnKa;
class CXelObject;
class CXelTreeItem;

// The requests a domain thread records, applied later on the phase's thread in domain order.
class ClassJournal;

// The state of one generator. Without a journal its requests go to the registry at once.
struct ClassGenerationContext {
  ClassUpdateParams* params = nullptr;
  CVpnDomain* domain = nullptr;     // none in the out-of-domain, tunnel and forward rules
  CVpnDevice* owner = nullptr;      // set by the rules on the way down
  CXelTreeItem* item = nullptr;     // likewise
  ClassJournal* journal = nullptr;  // the domain thread's record, or none
  int step = 0;                     // the rule's step number (a domain thread's exit code)

  void Init(ClassUpdateParams* p, CVpnDomain* d) {
    params = p;
    domain = d;
    owner = nullptr;
    item = nullptr;
  }
};

// ---- Class records and merging --------------------------------------------------------------------

// Reserved domain numbers of AddClass's kind (0: the context's domain).
enum : std::uint32_t {
  kClassKindAdministration = 1,
  kClassKindSecurizedManager = 2,
  kClassKindRootOrTransparent = 3,
  kClassKindAllDomains = 1280,
};

// The class that now carries the request, or none when the owner's class limit was exceeded (then
// message 62480 was shown and the appended class stays in the registry).
CVpnClass* AddClass(ClassGenerationContext& context, CVpnDevice* owner, CXelObject* object, std::uint32_t address,
                    std::uint32_t inverseMask, std::uint32_t peerAddress, std::uint16_t spi, CVpnKd* kd, CVpnKa* ka,
                    std::uint16_t security, char side, std::uint16_t mtu, std::uint32_t kind,
                    std::uint32_t supervisorMark, std::int32_t slot = -1);
// Merges a non-empty port list into the owner's port map for the class; 0 (and warning 381 on the
// task) when the class holds ports of the other mode.
int MergeClassPorts(ClassGenerationContext& context, CVpnDevice* owner, CVpnClass* record, const CPortList& ports);
// The side of a class asked from two sides: the same, else '2'.
char MergeClassSide(char oldSide, char newSide);
// A task message on the n-th task index of the block.
void AddRequestTaskMessage(ClassUpdateParams* params, int n, const std::string& text, unsigned level);
// The X, X and U policy codes of the device's basic parameters: 0 Drop, 1 Forward; an unknown
// text gives Drop (and is logged).
void GetDevicePolicyCodes(CVpnDevice* device, std::uint8_t out[3]);
// 1 Verify, 0 Don't verify; an unknown text gives Verify (and is logged).
std::uint8_t GetDeviceVerifyCode(CVpnDevice* device);

// ---- Generation rules ---------------------------------------------------------------------------------
// Each builds its own context (the journal given, or none) and answers 1, or 0 at the first
// refused request.

// Within a standard security domain (its item in the domain view).
int GenerateSystemClasses(ClassUpdateParams* params, CXelTreeItem* domainItem, ClassJournal* journal = nullptr);
int GenerateCascadeClasses(ClassUpdateParams* params, CXelTreeItem* domainItem, ClassJournal* journal = nullptr);
int GeneratePeerClasses(ClassUpdateParams* params, CXelTreeItem* domainItem, ClassJournal* journal = nullptr);
int GenerateForwardDomainClasses(ClassUpdateParams* params, CXelTreeItem* domainItem, ClassJournal* journal = nullptr);
int GenerateTransitClasses(ClassUpdateParams* params, CXelTreeItem* domainItem, ClassJournal* journal = nullptr);
// Within a role domain.
int GenerateRoleServerClasses(ClassUpdateParams* params, CXelTreeItem* domainItem, ClassJournal* journal = nullptr);
int GenerateRoleCascadeClasses(ClassUpdateParams* params, CXelTreeItem* domainItem, ClassJournal* journal = nullptr);
int GenerateRoleTransitClasses(ClassUpdateParams* params, CXelTreeItem* domainItem, ClassJournal* journal = nullptr);
// The organisational objects of the domain view's root.
int GenerateTunnelClasses(ClassUpdateParams* params, CXelTreeItem* domainRoot);
int GenerateForwardObjectClasses(ClassUpdateParams* params, CXelTreeItem* domainRoot);
// Outside the domains: the topology view's root ...
int GenerateManagerClasses(ClassUpdateParams* params, CXelTreeItem* topologyRoot);
int GenerateManagerAccessClasses(ClassUpdateParams* params, CXelTreeItem* topologyRoot);
int GenerateSupervisorClasses(ClassUpdateParams* params, CXelTreeItem* topologyRoot);
int GenerateVrrpClasses(ClassUpdateParams* params, CXelTreeItem* topologyRoot);
int GenerateTrapSupervisorClasses(ClassUpdateParams* params, CXelTreeItem* topologyRoot);
// ... and the served groups, from the domain view's root (always 1).
int RegisterDomainClientGroups(ClassUpdateParams* params, CXelTreeItem* domainRoot);
int RegisterDomainQuilGroups(ClassUpdateParams* params, CXelTreeItem* domainRoot);
int RegisterDeviceClientGroups(ClassUpdateParams* params, CXelTreeItem* domainRoot);
int RegisterDeviceQuilGroups(ClassUpdateParams* params, CXelTreeItem* domainRoot);

// Applies a domain's recorded requests in order; 0 when all went in, else the step number of the
// rule whose request was refused (the rest is not applied). `applied`, when given, hears the count
// of requests applied so far between two batches of them (no lock held).
int ApplyClassJournal(ClassJournal& journal, ClassUpdateParams* params,
                      const std::function<void(std::size_t applied)>& applied = {});
// The number of requests a journal holds.
std::size_t ClassJournalSize(const ClassJournal& journal);
std::unique_ptr<ClassJournal, void (*)(ClassJournal*)> MakeClassJournal(CVpnDomain* domain);

// ---- The computing phase ------------------------------------------------------------------------------

// 0 computed (or stopped before the phase), 2 failed or ended with errors, 3 stopped by the user or
// declined after warnings.
enum : int { kClassesComputed = 0, kClassesFailed = 2, kClassesCancelled = 3 };
int ComputeDeviceClasses(CQuendalTasks* tasks, ClassUpdateParams* params);
// 1 on success, 0 on failure or stop.
int RunClassesComputingPhase(ClassUpdateParams* params, CQuendalTasks* tasks);
// The standard domains, then the role domains, each on its own worker thread; 1 when every rule
// succeeded.
int GenerateClassesByDomain(ClassUpdateParams* params);
// More than 15 port lists on a device: its lists are dropped, with warning 383. Never fails.
int CheckPortListCounts(ClassUpdateParams* params);
// Every device of the topology view joins the registry's device list.
int RegisterClassDevices(ClassUpdateParams* params);
// The number of classes of all devices; 0 when none are computed.
std::size_t GetSecurityClassCount(CVpnClassList* list);
// Destroys one class record; 1. For CVpnClassList::ForEachEntry before RemoveAll.
int ReleaseClass(const void* owner, CVpnClass* record, void* context);
