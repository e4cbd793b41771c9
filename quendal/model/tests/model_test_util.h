#pragma once
// Helpers of the model tests: hand-written archive bytes, loading and storing through memory.
#include <cstdint>
#include <string>
#include <vector>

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

// Reads one object reference of the given version; the archive's objects stay the caller's.
template <class T>
T* LoadObject(const std::vector<std::uint8_t>& bytes, int version) {
  SetDocumentVersion(version);
  ClearKeyListsReadFlags();
  ClearDeviceListReadFlag();
  nbx::archive::MemoryFile f(bytes.data(), bytes.size());
  nbx::archive::Archive ar(f, nbx::archive::Archive::load);
  try {
    T* p = ar.ReadObject<T>();
    SetDocumentVersion(kCurrentDocumentVersion);
    return p;
  } catch (...) {
    // A failed load: what the archive made goes, as the document does it.
    GetQuendalApp().openingDocument = 1;
    for (nbx::archive::Object* o : ar.CreatedObjects()) delete o;
    GetQuendalApp().openingDocument = 0;
    SetDocumentVersion(kCurrentDocumentVersion);
    throw;
  }
}

inline std::vector<std::uint8_t> StoreObject(const nbx::archive::Object* p) {
  SetDocumentVersion(kCurrentDocumentVersion);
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

// Every model test starts from an empty program-wide state and the current version.
struct ModelState {
  nbx::ui::ScriptedPresenter presenter;
  nbx::ui::PresenterScope scope{presenter};
  ModelState() {
    SetDocumentVersion(kCurrentDocumentVersion);
    GetQuendalApp().activeViewKind = 1;
    GetQuendalApp().configurationLoaded = 1;
    ClearSpiTable();
    ResetKeyNameCounters();
    KeyNameState& st = GetKeyNameState();
    st.freeKdNames.clear();
    st.freeAesKdNames.clear();
    st.freeKaNames.clear();
    st.freeSha1KaNames.clear();
    SetWorkstationAddressSource([](std::vector<std::uint32_t>& a) {
      a = {0x7F000001};
      return true;
    });
  }
  ~ModelState() { SetWorkstationAddressSource(nullptr); }
};

// The topology and domain view roots of a test, installed as the document's and cleared after.
struct ViewRoots {
  CXelTreeItem* topology = new CXelTreeItem(CXelTunnel::GetInstance(), nullptr);
  CXelTreeItem* domains = new CXelTreeItem(CXelForward::GetInstance(), nullptr);
  ViewRoots() {
    SetViewRootItem(RootTopology, topology);
    SetViewRootItem(RootDomain, domains);
  }
  ~ViewRoots() {
    g_nContentsClearing = 1;
    domains->DeleteSubtree();
    topology->DeleteSubtree();
    CXelTunnel::DeleteInstance();
    CXelForward::DeleteInstance();
    g_nContentsClearing = 0;
    SetViewRootItem(RootTopology, nullptr);
    SetViewRootItem(RootDomain, nullptr);
  }
  ViewRoots(const ViewRoots&) = delete;
  ViewRoots& operator=(const ViewRoots&) = delete;
};
