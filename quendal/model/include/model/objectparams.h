#pragma once
// Edit records: a change of an object's basic properties, compared with the object and applied to
// it; renames through them, and the marking of the devices a change concerns.
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

class CVpnObject;
class CVpnDomain;
class CVpnBaseManager;
class CVpnManager;
class CVpnSubManager;
class CVpnYrt;
class CVpnDevice;
class CVpnSystem;
class CXelTreeItem;

class CVpnObjectParams {
 public:
  enum : std::uint32_t { kName = 0x1, kAddress = 0x2, kMinimalSecurity = 0x4, kSecurityLevel = 0x2 };
  explicit CVpnObjectParams(std::uint32_t setMask) : m_setMask(setMask) {}
  virtual ~CVpnObjectParams() = default;
  CVpnObjectParams(const CVpnObjectParams&) = delete;
  CVpnObjectParams& operator=(const CVpnObjectParams&) = delete;

  // The bits of the set values that differ from the object; 0 when nothing differs.
  virtual std::uint32_t DiffersFromObject() const = 0;
  // Writes each set value into the object.
  virtual void ApplyToObject() = 0;
  virtual CVpnObject* GetObject() const = 0;
  bool IsSet(std::uint32_t bits) const { return (m_setMask & bits) == bits; }
  std::uint32_t GetSetMask() const { return m_setMask; }

 protected:
  std::uint32_t m_setMask;
};

// Locale-aware, case-sensitive name comparison; a null name counts as empty.
bool NamesDiffer(const char* a, const char* b);

class CVpnDomainParams : public CVpnObjectParams {
 public:
  CVpnDomainParams(CVpnDomain* domain, std::uint32_t setMask, const char* name, std::uint16_t level = 0)
      : CVpnObjectParams(setMask), m_domain(domain), m_name(name), m_level(level) {}
  std::uint32_t DiffersFromObject() const override;
  void ApplyToObject() override;
  CVpnObject* GetObject() const override;

 private:
  CVpnDomain* m_domain;
  const char* m_name;
  std::uint16_t m_level;
};

// The record of the three manager kinds: name (bit 1) and address (bit 2).
class CVpnBaseManagerParams : public CVpnObjectParams {
 public:
  std::uint32_t DiffersFromObject() const override;
  void ApplyToObject() override;
  CVpnObject* GetObject() const override;

 protected:
  CVpnBaseManagerParams(CVpnBaseManager* manager, std::uint32_t setMask, const char* name, std::uint32_t address)
      : CVpnObjectParams(setMask), m_manager(manager), m_name(name), m_address(address) {}
  CVpnBaseManager* m_manager;
  const char* m_name;
  std::uint32_t m_address;
};

class CVpnManagerParams : public CVpnBaseManagerParams {
 public:
  CVpnManagerParams(CVpnManager* manager, std::uint32_t setMask, const char* name, std::uint32_t address = 0);
};
class CVpnSubManagerParams : public CVpnBaseManagerParams {
 public:
  CVpnSubManagerParams(CVpnSubManager* manager, std::uint32_t setMask, const char* name, std::uint32_t address = 0);
};
class CVpnYrtParams : public CVpnBaseManagerParams {
 public:
  CVpnYrtParams(CVpnYrt* yrt, std::uint32_t setMask, const char* name, std::uint32_t address = 0);
};

class CVpnDeviceParams : public CVpnObjectParams {
 public:
  CVpnDeviceParams(CVpnDevice* device, std::uint32_t setMask, const char* name, std::uint32_t address = 0)
      : CVpnObjectParams(setMask), m_device(device), m_name(name), m_address(address) {}
  std::uint32_t DiffersFromObject() const override;
  void ApplyToObject() override;
  CVpnObject* GetObject() const override;

 private:
  CVpnDevice* m_device;
  const char* m_name;
  std::uint32_t m_address;
};

// Name (bit 1), address (bit 2), minimal security (bit 4); the mask goes with bits 1 and 2 together.
class CVpnSystemParams : public CVpnObjectParams {
 public:
  CVpnSystemParams(CVpnSystem* system, std::uint32_t setMask, const char* name, std::uint32_t address = 0,
                   std::uint32_t mask = 0, std::uint16_t minimalSecurity = 0)
      : CVpnObjectParams(setMask),
        m_system(system),
        m_name(name),
        m_address(address),
        m_mask(mask),
        m_minimalSecurity(minimalSecurity) {}
  std::uint32_t DiffersFromObject() const override;
  void ApplyToObject() override;
  CVpnObject* GetObject() const override;

 private:
  CVpnSystem* m_system;
  const char* m_name;
  std::uint32_t m_address;
  std::uint32_t m_mask;
  std::uint16_t m_minimalSecurity;
};

// ---- Document operations ------------------------------------------------------------------------

// Runs the document's name check of the object's family (the host's); 1 when the name may be given.
int CheckObjectName(std::uint32_t typeCode, CVpnObject* object, const std::string& name);

// Applies the record when it differs from its object, redraws the object's items and marks the
// document modified; always 1.
int ApplyObjectParams(CVpnObjectParams& record);

int RenameDomain(CVpnDomain* domain, const std::string& name);
int RenameManager(CVpnManager* manager, const std::string& name);
int RenameSubManager(CVpnSubManager* manager, const std::string& name);
int RenameYrt(CVpnYrt* yrt, const std::string& name);
int RenameDevice(CVpnDevice* device, const std::string& name);
// Every system of the list that bears the old name; the AND of the answers.
int RenameSystem(CVpnSystem* system, const std::string& name);
int SetSystemsMinimalSecurity(CVpnSystem* system, std::uint16_t level);

// The views' label-edit entries: an existing object, and one just created under a generated name.
int RenameObject(CVpnObject* object, const std::string& name);
int RenameNewObject(CVpnObject* object, const std::string& name);

// ---- Marking devices ----------------------------------------------------------------------------

// Update needed on the device's status record, then its items redrawn.
void MarkDevice(CVpnDevice* device);
// While one is open on this thread, devices that are marked have their items redrawn once, in the
// order first marked, when the outermost closes, and a change of an object under a container whose
// rule concerns every device below it marks those devices once. For a run of removals that deletes
// no device: each system removed used to redraw every device of its domain.
class CDeviceMarkBatch {
 public:
  CDeviceMarkBatch();
  ~CDeviceMarkBatch();
  CDeviceMarkBatch(const CDeviceMarkBatch&) = delete;
  CDeviceMarkBatch& operator=(const CDeviceMarkBatch&) = delete;
};
void MarkAllDevicesToUpdate();
void MarkDevicesByModelState();
int DeviceSecuresManager(CVpnDevice* device);
// The devices a change of the object concerns, for each of its items under the active domain
// root; flag 1 restricts a centralized domain to its root devices. Always 1.
int MarkDevicesConcernedByObject(CVpnObject* object, int flag);
// direct nonzero: the same for the item's object; else the rule for that one item.
void MarkDevicesForItem(CXelTreeItem* item, int direct, int flag);
// Walk callbacks (context: the name, a const char*); both continue the walk.
int MarkDevicesOfNamedObject(CXelTreeItem* root, CXelTreeItem* item, void* name);
int MarkParentDeviceOfNamedObject(CXelTreeItem* root, CXelTreeItem* item, void* name);
// The devices of the role's domains that the object's servers of that role concern.
int MarkDevicesConcernedByServerRole(CVpnObject* object, std::uint32_t role);
// The same for the names that differ between the object's old and new server lists of the role (a
// device's list, or a domain's selected server).
void MarkDevicesForServerListChange(CVpnObject* device, const std::vector<std::string>& oldNames,
                                    const std::vector<std::string>& newNames, std::uint32_t role);
// 1 when an audit server is directly behind the device.
int DeviceSecuresYrt(CVpnDevice* device);
// Update needed (no redraw) on every device of the main list in front of an audit server.
void MarkDevicesProtectingYrt();
