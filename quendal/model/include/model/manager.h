/*
 * Holds the managing stations of the model: a common base keeps the name, address, timing values
 * and the station's own Kd and Ka keys, and three derived classes vary the type name, the image
 * and the rule for deletion. Sub-managers and YRTs are made through Create, found again by address
 * or name, and listed by kind; the manager has GetOrCreate and CreateRoot instead. The free
 * functions hand out the local station as a base pointer, so a caller tells its class through the
 * virtual tests, while the root is typed as a CVpnManager.
 */
#pragma once
// Managers, sub-managers and audit servers (YRT), the local and the root manager.
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "model/keys.h"
#include "model/objectlist.h"
#include "model/services.h"
#include "model/xelobject.h"

// The embedded key objects cannot be copied, so a station cannot be either; pass it by pointer or
// reference.
class CVpnBaseManager : public CVpnObject {
  NBX_DECLARE_CLASS(CVpnBaseManager)
 public:
  CVpnBaseManager();
  ~CVpnBaseManager() override;

  void Serialize(nbx::archive::Archive& ar) override;
  // The pointer reaches into m_name, so it dangles after SetName or the station's destruction;
  // copy the text to keep it.
  const char* GetName() const override { return m_name.c_str(); }
  int OpenPropertySheet(int allowedSecurityTypes, int parentWindow, int startPage) override;
  int CanModify() override { return !IsAnyOperationInProgress(); }
  int CanDelete(int) override { return 0; }
  // Inside the base constructor or destructor this answers 0 even for a sub-manager, since C++
  // does not reach the override there; the same holds for IsYrt.
  virtual int IsSubManager() const { return 0; }
  virtual int IsYrt() const { return 0; }

  // Assigns the text and nothing more: the host's name check and modified notification are not
  // called from here.
  void SetName(const std::string& name) { m_name = name; }
  std::uint32_t GetAddress() const { return m_address; }
  void SetAddress(std::uint32_t a) { m_address = a; }
  int IsSecurized() const { return m_securized != 0; }
  // Folds any non-zero value to 1, so 5 is stored as 1.
  void SetSecurized(int f) { m_securized = f ? 1 : 0; }
  std::uint32_t GetNumberOfAttempts() const { return m_attempts; }
  void SetNumberOfAttempts(std::uint32_t n) { m_attempts = n; }
  std::uint32_t GetAcknowledgementTimeout() const { return m_ackTimeout; }
  void SetAcknowledgementTimeout(std::uint32_t s) { m_ackTimeout = s; }
  std::uint32_t GetSessionKeyLifeTime() const { return m_keyLife; }
  void SetSessionKeyLifeTime(std::uint32_t s) { m_keyLife = s; }
  int GetListKind() const { return m_listKind; }
  // The key lives inside the station. Never call SaveByAddress on it, because that hands a heap
  // object to the map of saved objects; CopyFrom into a new key and save that one.
  CVpnKd& GetKd() { return m_kd; }
  CVpnKa& GetKa() { return m_ka; }

  bool IsThisWorkstation() const;
  bool IsShownTwiceInTopology();
  bool IsPlacedTwice() { return IsShownTwiceInTopology(); }

 protected:
  // The common display of the three stations with the class's image.
  void displayInfo(XelDisplayInfo& info, int image);
  std::string m_name;
  std::int32_t m_listKind = 1;
  std::uint32_t m_securized = 0;
  std::uint32_t m_address = 0;
  std::uint32_t m_ackTimeout = 30;
  std::uint32_t m_attempts = 3;
  std::uint32_t m_keyLife = 600;
  CVpnKd m_kd;
  CVpnKa m_ka;
};

class CVpnManager : public CVpnBaseManager {
  NBX_DECLARE_CLASS(CVpnManager)
 public:
  CVpnManager();
  CVpnManager(const std::string& name, std::uint32_t address);
  CVpnManager(const std::string& name, std::uint32_t address, std::uint32_t ackTimeout, std::uint32_t attempts,
              std::uint32_t keyLife);
  ~CVpnManager() override;
  void Serialize(nbx::archive::Archive& ar) override;
  // Counts tree items rather than asking about a running operation: with 2 items the answer is 0,
  // with 3 it is 1.
  int CanDelete(int) override { return GetTreeItemCount() > 2 ? 1 : 0; }
  void GetDisplayInfo(XelDisplayInfo& info) override { displayInfo(info, kImageManager); }
  std::string GetTypeName() const override;
  static const nbx::archive::ClassInfo* GetThisClass() { return &classInfo(); }

  static CVpnManager* GetOrCreate(const std::string& name, std::uint32_t address);
  static CVpnManager* CreateRoot(const std::string& name, std::uint32_t address, std::uint32_t ackTimeout,
                                 std::uint32_t attempts, std::uint32_t keyLife);

 private:
  void record();
};

class CVpnSubManager : public CVpnBaseManager {
  NBX_DECLARE_CLASS(CVpnSubManager)
 public:
  using List = CObjectList<CVpnSubManager>;
  CVpnSubManager() = default;
  CVpnSubManager(const std::string& name, std::uint32_t address, int securized);
  ~CVpnSubManager() override;
  void Serialize(nbx::archive::Archive& ar) override;
  int CanDelete(int) override { return !IsAnyOperationInProgress(); }
  void GetDisplayInfo(XelDisplayInfo& info) override { displayInfo(info, kImageSubManager); }
  std::string GetTypeName() const override;
  int IsSubManager() const override { return 1; }

  static CVpnSubManager* Create(const std::string& name, std::uint32_t address, int securized);
  static CVpnSubManager* FindByAddress(std::uint32_t address);
  static CVpnSubManager* FindByName(const std::string& name);
  // The list holds bare pointers, and taking one out does not delete the object. A removal
  // invalidates the iterator to that entry, so step past a station before destroying it in a loop.
  static List* GetList();
  static List* GetListOfKind(int kind);
};

class CVpnYrt : public CVpnBaseManager {
  NBX_DECLARE_CLASS(CVpnYrt)
 public:
  using List = CObjectList<CVpnYrt>;
  CVpnYrt() = default;
  CVpnYrt(const std::string& name, std::uint32_t address);
  ~CVpnYrt() override;
  void Serialize(nbx::archive::Archive& ar) override;
  int CanDelete(int) override { return !IsAnyOperationInProgress(); }
  void GetDisplayInfo(XelDisplayInfo& info) override { displayInfo(info, kImageYrt); }
  std::string GetTypeName() const override;
  int IsYrt() const override { return 1; }

  // Null when a key can be neither taken over nor generated.
  static CVpnYrt* Create(const std::string& name, std::uint32_t address);
  static CVpnYrt* FindByAddress(std::uint32_t address);
  static CVpnYrt* FindByName(const std::string& name);
  static List* GetList();
  static List* GetListOfKind(int kind);

 private:
  bool m_keysFailed = false;
};

CVpnBaseManager* GetLocalManager(int quiet);
void SetLocalManager(CVpnBaseManager* station);
CVpnManager* GetRootManager();
void DeletePendingManager();
void SetRootManagerAddressFromHost();
CVpnSubManager::List* GetConfigSubManagerList();
CVpnYrt::List* GetConfigYrtList();
// The workstation's addresses without the one the personalisation product holds.
bool GetUsableWorkstationAddresses(std::vector<std::uint32_t>& out);
