#pragma once
// Helpers of the model tests: hand-written archive bytes, loading and storing through memory.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "model/host.h"
#include "model/keys.h"
#include "model/services.h"
#include "model/vpndevice.h"
#include "platform/archive/archive.h"
#include "platform/ui/presenter.h"

// Archive bytes written by hand, as the stored format lays them out.
struct Bytes {
  std::vector<std::uint8_t> b;
  Bytes& u8(std::uint8_t v) {
    b.push_back(v);
    return *this;
  }
  Bytes& u16(std::uint16_t v) { return u8(v & 0xFF).u8(v >> 8); }
  Bytes& u32(std::uint32_t v) { return u16(v & 0xFFFF).u16(v >> 16); }
  Bytes& str(const std::string& s) {
    u8(static_cast<std::uint8_t>(s.size()));
    for (char c : s) u8(static_cast<std::uint8_t>(c));
    return *this;
  }
  Bytes& count(std::uint16_t n) { return u16(n); }
  // A new object of a new class (schema 1).
  Bytes& newClass(const std::string& name) {
    u16(0xFFFF).u16(1).u16(static_cast<std::uint16_t>(name.size()));
    for (char c : name) u8(static_cast<std::uint8_t>(c));
    return *this;
  }
  Bytes& oldClass(std::uint16_t classIndex) { return u16(static_cast<std::uint16_t>(0x8000 | classIndex)); }
  Bytes& ref(std::uint16_t index) { return u16(index); }
  Bytes& null() { return u16(0); }
  Bytes& buffer(const std::vector<std::uint8_t>& bytes) {
    u32(static_cast<std::uint32_t>(bytes.size()));
    b.insert(b.end(), bytes.begin(), bytes.end());
    return *this;
  }
  Bytes& zeros(std::size_t n) {
    b.insert(b.end(), n, 0);
    return *this;
  }
};

// The host of the model tests: the default one, the workstation at 127.0.0.1 unless a test says
// otherwise (nullopt: the host name does not resolve).
struct TestModelHost : DefaultModelHost {
  std::optional<std::vector<std::uint32_t>> workstation = std::vector<std::uint32_t>{0x7F000001};
  bool workstationAddresses(std::vector<std::uint32_t>& a) override {
    if (!workstation) return false;
    a = *workstation;
    return true;
  }
};

// The host in force as the default host it derives from (every model test's host does).
inline DefaultModelHost& TestHost() { return dynamic_cast<DefaultModelHost&>(modelHost()); }

// Reads one object reference of the given version; the archive's objects stay the caller's.
template <class T>
T* LoadObject(const std::vector<std::uint8_t>& bytes, int version) {
  TestHost().setDocumentVersion(version);
  ClearKeyListsReadFlags();
  ClearDeviceListReadFlag();
  nbx::archive::MemoryFile f(bytes.data(), bytes.size());
  nbx::archive::Archive ar(f, nbx::archive::Archive::load);
  try {
    T* p = ar.ReadObject<T>();
    TestHost().setDocumentVersion(kCurrentDocumentVersion);
    return p;
  } catch (...) {
    // A failed load: what the archive made goes, as the document does it.
    DefaultAppValues().openingDocument = 1;
    for (nbx::archive::Object* o : ar.CreatedObjects()) delete o;
    DefaultAppValues().openingDocument = 0;
    TestHost().setDocumentVersion(kCurrentDocumentVersion);
    throw;
  }
}

inline std::vector<std::uint8_t> StoreObject(const nbx::archive::Object* p) {
  TestHost().setDocumentVersion(kCurrentDocumentVersion);
  ClearKeyListsWrittenFlags();
  ClearDeviceListWrittenFlag();
  nbx::archive::MemoryFile f;
  {
    nbx::archive::Archive ar(f, nbx::archive::Archive::store);
    ar.WriteObject(p);
    ar.Close();
  }
  return std::vector<std::uint8_t>(f.Data(), f.Data() + f.Size());
}

// Every model test starts from an empty program-wide state, the current version and a host of its
// own: a TestModelHost, or the fixture's (declared before the state) that derives from it.
struct ModelState {
  TestModelHost ownHost;
  TestModelHost& host;
  ScopedModelHost hostScope;
  nbx::ui::ScriptedPresenter presenter;
  nbx::ui::PresenterScope scope{presenter};
  ModelState() : ModelState(ownHost) {}
  explicit ModelState(TestModelHost& h) : host(h), hostScope(h) {
    host.setDocumentVersion(kCurrentDocumentVersion);
    DefaultAppValues().activeViewKind = 1;
    DefaultAppValues().configurationLoaded = 1;
    ClearSpiTable();
    ResetKeyNameCounters();
    KeyNameState& st = GetKeyNameState();
    st.freeKdNames.clear();
    st.freeAesKdNames.clear();
    st.freeKaNames.clear();
    st.freeSha1KaNames.clear();
  }
  ModelState(const ModelState&) = delete;
  ModelState& operator=(const ModelState&) = delete;
};

// The topology and domain view roots of a test, installed as the document's and cleared after.
struct ViewRoots {
  CXelTreeItem* topology = new CXelTreeItem(CXelTunnel::GetInstance(), nullptr);
  CXelTreeItem* domains = new CXelTreeItem(CXelForward::GetInstance(), nullptr);
  ViewRoots() {
    modelHost().setViewRoot(RootTopology, topology);
    modelHost().setViewRoot(RootDomain, domains);
  }
  ~ViewRoots() {
    g_nContentsClearing = 1;
    domains->DeleteSubtree();
    topology->DeleteSubtree();
    CXelTunnel::DeleteInstance();
    CXelForward::DeleteInstance();
    g_nContentsClearing = 0;
    modelHost().setViewRoot(RootTopology, nullptr);
    modelHost().setViewRoot(RootDomain, nullptr);
  }
  ViewRoots(const ViewRoots&) = delete;
  ViewRoots& operator=(const ViewRoots&) = delete;
};
