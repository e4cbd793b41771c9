// The package files: the store of 200 packages of 20 tunnels loaded with their parameter files
// beside a plain read of the same bytes; one package of 20 tunnels generated and packed beside the
// archive writer alone on the same files; the archives of 100, 1,000 and 5,000 Halvex devices
// secured on a software token (on tmpfs) beside the module's own generate, encrypt, wrap and
// destroy calls on the same data.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "app/paths.h"
#include "bench_main.h"
#include "certificates/packages.h"
#include "document/backuptar.h"
#include "kelvet/keyprofile.h"
#include "kelvet/pkcscontext.h"
#include "model/host.h"
#include "model/osmaldevice.h"
#include "platform/testing/card_session.h"

namespace {
namespace fs = std::filesystem;

OptionalIpsecAlgorithm A(int code) { return IpsecAlgorithm(code); }

VPNInformation Tunnel(int i) {
  VPNInformation r;
  r.SetRemoteDeviceAddress(0x0A000000u + i);
  r.SetRemoteIkeId("peer-" + std::to_string(i));
  r.SetIkeLifetime(3600);
  r.SetIkeEncryption(A(kIpsecAes256Gcm));
  r.SetIkeDhGroup(A(kIpsecEcp256));
  r.SetIkePrf(A(kIpsecPrfSha256));
  r.SetCertificateAuthentication(1);
  r.SetLocalSubnetAddress(0xC0A80000u + (i << 8));
  r.SetLocalSubnetMask(0xFFFFFF00);
  r.SetRemoteSubnetAddress(0xAC100000u + (i << 8));
  r.SetRemoteSubnetMask(0xFFFFFF00);
  r.SetEspLifetime(28800);
  r.SetEspEncryption(A(kIpsecAes256Ctr));
  r.SetEspIntegrity(A(kIpsecHmacSha256));
  r.SetEspDhGroup(A(kIpsecEcp256));
  r.SetEspEsn(A(kIpsecEsn));
  return r;
}

// The open card session, the model host, the saved store and the growing list of devices that the
// benchmarks share. The devices and the host refer to the session by raw pointer, so the card must
// stay open as long as they are in use.
struct Environment {
  nbx::test::CardSession card{true};
  DefaultModelHost host;
  std::unique_ptr<ScopedModelHost> scoped;
  CCryptoKey baseKey;
  std::vector<std::unique_ptr<COsmalDevice>> devices;
  std::vector<std::string> storeFiles;

  Environment() {
    if (!card.open(kLkc4ModuleName, {"NBX"})) std::abort();
    // The PIN goes in with its explicit length, and the const_cast is there because the PKCS#11
    // call takes a non-const pointer. A login belongs to the application's sessions on the token
    // as a whole, so one is enough.
    const std::string& pin = card.token().userPin;
    if (CPkcsContext::GetInstancePkcsContext()->GetFunctionList()->C_Login(
            *card.session, CKU_USER, reinterpret_cast<CK_UTF8CHAR_PTR>(const_cast<char*>(pin.data())), pin.size()) !=
        CKR_OK)
      std::abort();
    // Held by pointer so that the destructor can end the scope before it closes the card.
    scoped = std::make_unique<ScopedModelHost>(host);
    host.setSlotCryptoSession(0, card.session.get());
    // One wrapping key for all devices. The module benchmark wraps with the same key, so both
    // sides do the same kind of wrap.
    baseKey = card.session->Key(CKeyProfile(KeyFileWrap, NoEnv, CBuffer("BASE", 4)).Generate());
    fs::create_directories(GetUserObjectsDirectory());
    fs::create_directories(GetUserPackagesDirectory());
    // The store: 200 packages of 20 tunnels.
    const VPNInformationList tunnels = [] {
      VPNInformationList list;
      for (int i = 0; i < 20; ++i) list.push_back(Tunnel(i));
      return list;
    }();
    PackageList list;
    for (int p = 0; p < 200; ++p) {
      const std::string name = "package-" + std::to_string(p);
      auto package = std::make_shared<Package>(nullptr, PackageArchivePath(name), PackageParamsPath(name), name, "",
                                               0x0A000001, "", &tunnels);
      if (!WritePackageParameterFile("", package.get())) std::abort();
      // Collects what a store load reads: 200 parameter files here and Packages.dat below, 201
      // files for the plain read.
      storeFiles.push_back(package->GetParamsPath());
      list.push_back(package);
    }
    if (!SavePackageStore(list)) std::abort();
    storeFiles.push_back(GetUserObjectsDirectory() + "/Packages.dat");
    // Generated once up front, so that a package that cannot be packed stops the run before
    // anything is measured.
    if (!GeneratePackageArchive(*list.front())) std::abort();
  }
  // Devices go first and the host scope second, because both depend on the session that close()
  // ends.
  ~Environment() {
    devices.clear();
    scoped.reset();
    card.close();
  }
  // `n` Halvex devices choosing one package of a 10 KB archive, sharing the base key.
  std::vector<COsmalDevice*> halvexDevices(std::size_t n) {
    // The same 10,240 bytes that the module benchmark encrypts. The file is written only if it is
    // not there yet.
    const std::string archive = GetUserPackagesDirectory() + "/bench.tar";
    if (!fs::exists(archive)) std::ofstream(archive, std::ios::binary) << std::string(10240, 'a');
    auto package = std::make_shared<Package>();
    package->SetArchivePath(archive);
    // The list only grows: after a run with 100 devices, a run with 1,000 adds 900. Devices from
    // earlier calls keep their earlier package, which names the same archive.
    while (devices.size() < n) {
      devices.push_back(std::make_unique<COsmalDevice>(2));
      devices.back()->SetCryptoSession(card.session.get());
      devices.back()->SetBaseKeys(baseKey, CCryptoKey());
      devices.back()->SetAttachedPackage(package);
    }
    std::vector<COsmalDevice*> out;
    // Exactly the first n, even when an earlier call has made more.
    for (std::size_t i = 0; i < n; ++i) out.push_back(devices[i].get());
    return out;
  }
};
// Built on the first call and never deleted, so it lives until the process ends and plays no part
// in the order of static destruction.
Environment& env() {
  static Environment* e = new Environment;
  return *e;
}

void BM_LoadPackageStore(benchmark::State& state) {
  env();
  for (auto _ : state) {
    PackageList list;
    // The size is checked as well, so a partly loaded store is reported as an error and not as a
    // fast load.
    if (!LoadPackageStore(list, 0) || list.size() != 200) state.SkipWithError("store not loaded");
  }
}
BENCHMARK(BM_LoadPackageStore)->Unit(benchmark::kMillisecond);

void BM_PlainReadOfTheStoreFiles(benchmark::State& state) {
  // Calling env() here writes the files before the loop starts.
  const auto& files = env().storeFiles;
  for (auto _ : state) {
    std::size_t bytes = 0;
    for (const std::string& f : files) {
      std::ifstream in(f, std::ios::binary);
      // Each file is read whole into a string, and the summed size is used below so that the reads
      // cannot be optimized away.
      bytes += std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()).size();
    }
    benchmark::DoNotOptimize(bytes);
  }
}
BENCHMARK(BM_PlainReadOfTheStoreFiles)->Unit(benchmark::kMillisecond);

void BM_GeneratePackageArchive(benchmark::State& state) {
  PackageList list;
  // The environment writes the store, so it has to come before the load.
  env();
  LoadPackageStore(list, 0);
  for (auto _ : state)
    if (!GeneratePackageArchive(*list.front())) state.SkipWithError("not generated");
}
BENCHMARK(BM_GeneratePackageArchive)->Unit(benchmark::kMillisecond);

void BM_WriteTarArchiveAlone(benchmark::State& state) {
  PackageList list;
  env();
  LoadPackageStore(list, 0);
  std::vector<PackageFile> files;
  // The contents are built once, outside the loop, which leaves only the archive writer in the
  // measured part.
  BuildPackageFiles(*list.front(), files);
  const std::string folder = env().card.home.path("tarred");
  fs::create_directories(folder);
  std::vector<nbx::backup::TarSource> members;
  for (const PackageFile& f : files) {
    // The temporary stream is closed at the end of the statement, so the file is complete on disk
    // before the archive writer opens it.
    std::ofstream(folder + "/" + f.name, std::ios::binary) << f.bytes;
    // The name inside the archive, then the path to read from.
    members.push_back({f.name, folder + "/" + f.name});
  }
  std::string error;
  for (auto _ : state)
    if (!nbx::backup::WriteTarArchive(env().card.home.path("alone.tar"), members, "", error))
      state.SkipWithError("not written");
}
BENCHMARK(BM_WriteTarArchiveAlone)->Unit(benchmark::kMillisecond);

void BM_SecurePackageArchives(benchmark::State& state) {
  // New devices and the archive file are made here, before the loop.
  const auto devices = env().halvexDevices(static_cast<std::size_t>(state.range(0)));
  for (auto _ : state) {
    // A fresh list per iteration, so paths do not pile up.
    std::vector<std::string> paths;
    if (!SecurePackageArchives(devices, paths)) state.SkipWithError("not secured");
  }
  state.SetItemsProcessed(state.iterations() * state.range(0));
}
// A fixed iteration count makes the library append "/iterations:1" to the benchmark's name, which
// is why kPeers and afterRatios spell it out. Changing the count means changing those strings.
BENCHMARK(BM_SecurePackageArchives)->Arg(100)->Arg(1000)->Arg(5000)->Iterations(1)->Unit(benchmark::kMillisecond);

// The module's calls alone, per device: generate a session key, encrypt the archive, wrap the key,
// destroy it.
void BM_ModuleCallsAlone(benchmark::State& state) {
  Environment& e = env();
  CK_FUNCTION_LIST_PTR f = CPkcsContext::GetInstancePkcsContext()->GetFunctionList();
  const CK_SESSION_HANDLE session = *e.card.session;
  const std::string archive(10240, 'a');
  // CBC padding adds 1 to 16 bytes. 10,240 is a multiple of 16, so a whole block is added and the
  // result takes 10,256 bytes.
  std::string out(archive.size() + 16, '\0');
  unsigned char iv[16] = {1};
  // Wrapping a 32-byte key with padding yields 40 bytes, which fits.
  unsigned char wrapped[64];
  CK_OBJECT_CLASS cls = CKO_SECRET_KEY;
  CK_KEY_TYPE type = CKK_AES;
  CK_ULONG length = 32;
  CK_BBOOL yes = CK_TRUE, no = CK_FALSE;
  // The template holds pointers to the locals above, so they must live as long as it is used.
  // CKA_TOKEN false makes a session object, CKA_ENCRYPT permits the encryption, and without
  // CKA_EXTRACTABLE the key could not be wrapped.
  CK_ATTRIBUTE tmpl[] = {{CKA_CLASS, &cls, sizeof cls},      {CKA_KEY_TYPE, &type, sizeof type},
                         {CKA_VALUE_LEN, &length, sizeof length}, {CKA_TOKEN, &no, sizeof no},
                         {CKA_ENCRYPT, &yes, sizeof yes},     {CKA_EXTRACTABLE, &yes, sizeof yes}};
  for (auto _ : state) {
    for (int64_t d = 0; d < state.range(0); ++d) {
      CK_MECHANISM gen{CKM_AES_KEY_GEN, nullptr, 0};
      CK_OBJECT_HANDLE key = 0;
      CK_MECHANISM cbc{CKM_AES_CBC_PAD, iv, sizeof iv};
      CK_MECHANISM wrap{CKM_AES_KEY_WRAP_PAD, nullptr, 0};
      // Each length goes in as the buffer's size and comes back as the bytes written, so both are
      // set again for every device.
      CK_ULONG n = out.size(), w = sizeof wrapped;
      // The chain stops at the first call that fails. The 6 is the number of entries in the
      // template and must follow it. Destroying the key in each round keeps session objects from
      // piling up over 5,000 devices.
      if (f->C_GenerateKey(session, &gen, tmpl, 6, &key) != CKR_OK || f->C_EncryptInit(session, &cbc, key) != CKR_OK ||
          f->C_Encrypt(session, reinterpret_cast<CK_BYTE_PTR>(const_cast<char*>(archive.data())), archive.size(),
                       reinterpret_cast<CK_BYTE_PTR>(out.data()), &n) != CKR_OK ||
          f->C_WrapKey(session, &wrap, e.baseKey, key, wrapped, &w) != CKR_OK ||
          f->C_DestroyObject(session, key) != CKR_OK)
        state.SkipWithError("module call failed");
    }
  }
  state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_ModuleCallsAlone)->Arg(100)->Arg(1000)->Arg(5000)->Iterations(1)->Unit(benchmark::kMillisecond);

// Pairs each benchmark with its plain counterpart by full name. The calls are chained with &&, so
// each one is reached only if those before it returned true.
const bool kPeers =
    nbx::bench::comparePeer("BM_LoadPackageStore", "BM_PlainReadOfTheStoreFiles") &&
    nbx::bench::comparePeer("BM_GeneratePackageArchive", "BM_WriteTarArchiveAlone") &&
    nbx::bench::comparePeer("BM_SecurePackageArchives/100/iterations:1", "BM_ModuleCallsAlone/100/iterations:1") &&
    nbx::bench::comparePeer("BM_SecurePackageArchives/1000/iterations:1", "BM_ModuleCallsAlone/1000/iterations:1") &&
    nbx::bench::comparePeer("BM_SecurePackageArchives/5000/iterations:1", "BM_ModuleCallsAlone/5000/iterations:1");

}  // namespace

namespace nbx::bench {
void afterRatios() {
  // A prefix below and one of these sizes together spell a full benchmark name, such as
  // "BM_ModuleCallsAlone/100/iterations:1".
  const char* const sizes[] = {"100/iterations:1", "1000/iterations:1", "5000/iterations:1"};
  printGrowth({"BM_SecurePackageArchives/", "BM_ModuleCallsAlone/"}, sizes, 26);
}
}  // namespace nbx::bench
