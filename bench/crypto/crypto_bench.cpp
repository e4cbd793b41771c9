// Sign, encrypt and wrap through CCryptoSession (and the card stand-in) beside the same calls made
// straight on the token module.
#include <benchmark/benchmark.h>

#include <dlfcn.h>
#include <time.h>

#include <chrono>

#include <cstdio>
#include <cstring>
#include <memory>
#include <type_traits>
#include <utility>

#include "bench_ratio.h"
#include "kelvet/cryptosession.h"
#include "kelvet/pkcscontext.h"
#include "platform/pkcs11/card.h"
#include "platform/testing/fixture.h"
#include "platform/testing/tokens.h"

namespace {

// Calls counted by the hooks below: those the session makes into the card stand-in, and those that
// reach the token module (from the stand-in, straight through the stand-in's list, or from the peers).
struct Calls {
  unsigned long card = 0, module = 0;
};
Calls gCalls;

template <auto M, class Fn>
struct Hook;
template <auto M, class... A>
struct Hook<M, CK_RV (*)(A...)> {
  static inline CK_RV (*module)(A...) = nullptr;  // the token module's function
  static inline CK_RV (*card)(A...) = nullptr;    // the stand-in's own, when it has one
  static CK_RV onModule(A... a) {
    ++gCalls.module;
    return module(a...);
  }
  static CK_RV onCard(A... a) {
    ++gCalls.card;
    return card(a...);
  }
  static CK_RV onBoth(A... a) {
    ++gCalls.card;
    ++gCalls.module;
    return module(a...);
  }
  static void install(CK_FUNCTION_LIST* mod, CK_FUNCTION_LIST* ours) {
    module = mod->*M;
    mod->*M = &onModule;
    if (ours->*M == module) {
      ours->*M = &onBoth;  // the stand-in passes the call straight to the module
    } else {
      card = ours->*M;
      ours->*M = &onCard;
    }
  }
};
template <auto M>
void hook(CK_FUNCTION_LIST* mod, CK_FUNCTION_LIST* ours) {
  Hook<M, std::remove_reference_t<decltype(std::declval<CK_FUNCTION_LIST&>().*M)>>::install(mod, ours);
}

// Counts the calls of both function lists (entered once, before any benchmark runs).
void countCalls(CK_FUNCTION_LIST* mod, CK_FUNCTION_LIST* ours) {
#define NBX_HOOK(f) hook<&CK_FUNCTION_LIST::f>(mod, ours)
  NBX_HOOK(C_GetSessionInfo);
  NBX_HOOK(C_OpenSession);
  NBX_HOOK(C_CloseSession);
  NBX_HOOK(C_Login);
  NBX_HOOK(C_Logout);
  NBX_HOOK(C_CreateObject);
  NBX_HOOK(C_CopyObject);
  NBX_HOOK(C_DestroyObject);
  NBX_HOOK(C_GetAttributeValue);
  NBX_HOOK(C_SetAttributeValue);
  NBX_HOOK(C_FindObjectsInit);
  NBX_HOOK(C_FindObjects);
  NBX_HOOK(C_FindObjectsFinal);
  NBX_HOOK(C_EncryptInit);
  NBX_HOOK(C_Encrypt);
  NBX_HOOK(C_DecryptInit);
  NBX_HOOK(C_Decrypt);
  NBX_HOOK(C_DigestInit);
  NBX_HOOK(C_Digest);
  NBX_HOOK(C_SignInit);
  NBX_HOOK(C_Sign);
  NBX_HOOK(C_GenerateKey);
  NBX_HOOK(C_WrapKey);
  NBX_HOOK(C_UnwrapKey);
  NBX_HOOK(C_DeriveKey);
  NBX_HOOK(C_GenerateRandom);
#undef NBX_HOOK
}

struct Bench {
  nbx::test::TempHome home{true};
  nbx::test::Token token;
  std::unique_ptr<CCryptoSession> session;
  CK_FUNCTION_LIST_PTR module = nullptr;  // the token module itself
  CK_SESSION_HANDLE raw = 0;
  CCryptoKey hmacKey, aesKey, des3Key, dataKey;
  CK_OBJECT_HANDLE rawHmac = 0, rawAes = 0, rawDes3 = 0;
  CK_OBJECT_HANDLE trusted = 0;  // the card stand-in's trusted wrapping key

  Bench() {
    nbx::test::setCardModule(kLkc4ModuleName);
    token = nbx::test::makeToken("NBX");
    if (!CPkcsContext::CreateInstance() || !CCryptoService::Open()) std::abort();
    int index = 0;
    CCryptoSession::GetQorvSlotNumber("NBX", index);
    session = std::make_unique<CCryptoSession>(index);
    auto* pin = reinterpret_cast<CK_UTF8CHAR_PTR>(token.userPin.data());
    CPkcsContext::GetInstancePkcsContext()->GetFunctionList()->C_Login(*session, CKU_USER, pin, token.userPin.size());
    CBuffer v32(nullptr, 32, 7), v24(nullptr, 24, 9);
    CKeyProfile ps(KeyIntegritySHA256, DevZeph), pc(KeyCipherAES, DevZeph), pn(KeyNbx, NoEnv, CBuffer("KNBX", 4));
    CKeyProfile pd(KeyDataAES, DevZeph);
    hmacKey = session->Key(ps.Generate(), v32);
    aesKey = session->Key(pc.Generate(), v32);
    des3Key = session->Key(pn.Generate(), v24);
    dataKey = session->Key(pd.Generate(), v32);
    void* dl = dlopen(nbx::pkcs11::kDefaultTokenModule, RTLD_NOW | RTLD_NOLOAD);
    auto get = reinterpret_cast<CK_C_GetFunctionList>(dlsym(dl, "C_GetFunctionList"));
    get(&module);
    module->C_OpenSession(token.slot, CKF_SERIAL_SESSION | CKF_RW_SESSION, nullptr, nullptr, &raw);
    rawHmac = Plain(CKK_GENERIC_SECRET, 32, CKA_SIGN);
    rawAes = Plain(CKK_AES, 32, CKA_ENCRYPT);
    rawDes3 = Plain(CKK_DES3, 24, CKA_ENCRYPT);
    CK_ATTRIBUTE q{CKA_LABEL, const_cast<char*>(nbx::pkcs11::kTrustedKeyLabel),
                   std::strlen(nbx::pkcs11::kTrustedKeyLabel)};
    CK_ULONG found = 0;
    module->C_FindObjectsInit(raw, &q, 1);
    module->C_FindObjects(raw, &trusted, 1, &found);
    module->C_FindObjectsFinal(raw);
    countCalls(module, CPkcsContext::GetInstancePkcsContext()->GetFunctionList());
  }
  ~Bench() {
    module->C_CloseSession(raw);
    session.reset();
    CCryptoService::Close();
    CPkcsContext::DeleteInstance();
  }
  CK_OBJECT_HANDLE Plain(CK_KEY_TYPE type, CK_ULONG len, CK_ATTRIBUTE_TYPE use) {
    CK_OBJECT_CLASS cls = CKO_SECRET_KEY;
    CK_BBOOL yes = CK_TRUE, no = CK_FALSE;
    std::vector<unsigned char> value(len, 7);
    CK_ATTRIBUTE t[] = {{CKA_CLASS, &cls, sizeof cls}, {CKA_KEY_TYPE, &type, sizeof type}, {CKA_TOKEN, &no, 1},
                        {CKA_PRIVATE, &no, 1}, {use, &yes, 1}, {CKA_VALUE, value.data(), len}};
    CK_OBJECT_HANDLE h = 0;
    module->C_CreateObject(raw, t, 6, &h);
    return h;
  }
};

Bench& B() {
  static Bench* b = new Bench;  // lives for the program
  return *b;
}

const CBuffer kData(nullptr, 64, 0x5a);

// This thread's processor time in seconds (the module runs in this thread).
double cpuSeconds() {
  timespec ts{};
  ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
  return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) / 1e9;
}

// The timed loop, on its own so that callgrind can count it alone
// (--toggle-collect='*timedLoop*BM_WrapStandIn*').
template <class F>
[[gnu::noinline]] void timedLoop(benchmark::State& st, F& step) {
  for (auto _ : st) step();
}

// Runs `step` for every iteration and records its rate under `name`, with the card and module
// calls of one iteration.
template <class F>
void measure(benchmark::State& st, const char* name, F step) {
  B();  // made before the loop
  const Calls before = gCalls;
  double start = cpuSeconds();
  timedLoop(st, step);
  nbx::bench::recordRate(name, st, static_cast<double>(st.iterations()), cpuSeconds() - start);
  st.SetItemsProcessed(st.iterations());
  const double n = st.iterations() ? static_cast<double>(st.iterations()) : 1.0;
  st.counters["card_calls"] = static_cast<double>(gCalls.card - before.card) / n;
  st.counters["module_calls"] = static_cast<double>(gCalls.module - before.module) / n;
}

// Each beside the fewest module calls it needs: the operation's start and the one call into a
// buffer that holds its result.
void BM_SignSession(benchmark::State& st) {
  CK_MECHANISM m{CKM_SHA256_HMAC, nullptr, 0};
  CBuffer out;
  measure(st, "sign/session", [&] { B().session->Sign(m, B().hmacKey, kData, out); });
}
void BM_SignModule(benchmark::State& st) {
  CK_MECHANISM m{CKM_SHA256_HMAC, nullptr, 0};
  unsigned char out[32];
  measure(st, "sign/module", [&] {
    CK_ULONG n = sizeof out;
    B().module->C_SignInit(B().raw, &m, B().rawHmac);
    B().module->C_Sign(B().raw, const_cast<unsigned char*>(kData.Data()), kData.Length(), out, &n);
  });
}
void BM_EncryptSession(benchmark::State& st) {
  unsigned char iv[16] = {};
  CK_MECHANISM m{CKM_AES_CBC, iv, 16};
  CBuffer out;
  measure(st, "encrypt/session", [&] { B().session->Encrypt(m, B().aesKey, kData, out); });
}
void BM_EncryptModule(benchmark::State& st) {
  unsigned char iv[16] = {};
  CK_MECHANISM m{CKM_AES_CBC, iv, 16};
  unsigned char out[64];
  measure(st, "encrypt/module", [&] {
    CK_ULONG n = sizeof out;
    B().module->C_EncryptInit(B().raw, &m, B().rawAes);
    B().module->C_Encrypt(B().raw, const_cast<unsigned char*>(kData.Data()), kData.Length(), out, &n);
  });
}
// The system's DES3-ECB wrap of a 32-byte key under KNBX through the stand-in ...
void BM_WrapStandIn(benchmark::State& st) {
  CK_MECHANISM m{CKM_DES3_ECB, nullptr, 0};
  measure(st, "wrap/stand-in", [&] { benchmark::DoNotOptimize(B().session->Wrap(m, B().des3Key, B().dataKey)); });
}
// ... beside the module's DES3-ECB encryption of 32 bytes.
void BM_WrapAsModuleEncryption(benchmark::State& st) {
  CK_MECHANISM m{CKM_DES3_ECB, nullptr, 0};
  unsigned char out[32];
  measure(st, "wrap as module encryption", [&] {
    CK_ULONG n = sizeof out;
    B().module->C_EncryptInit(B().raw, &m, B().rawDes3);
    B().module->C_Encrypt(B().raw, const_cast<unsigned char*>(kData.Data()), 32, out, &n);
  });
}

// ... beside the fewest module calls such a wrap needs: the two keys' values taken through the
// trusted key (the cipher itself then runs on the host).
void BM_WrapFewestModuleCalls(benchmark::State& st) {
  CK_MECHANISM m{CKM_AES_KEY_WRAP_PAD, nullptr, 0};
  unsigned char out[64];
  measure(st, "wrap/fewest module calls", [&] {
    for (CK_OBJECT_HANDLE k : {static_cast<CK_OBJECT_HANDLE>(B().des3Key), static_cast<CK_OBJECT_HANDLE>(B().dataKey)}) {
      CK_ULONG n = sizeof out;
      if (B().module->C_WrapKey(B().raw, &m, B().trusted, k, out, &n) != CKR_OK) st.SkipWithError("trusted wrap");
    }
  });
}

BENCHMARK(BM_SignSession);
BENCHMARK(BM_SignModule);
BENCHMARK(BM_EncryptSession);
BENCHMARK(BM_EncryptModule);
BENCHMARK(BM_WrapStandIn);
BENCHMARK(BM_WrapAsModuleEncryption);
BENCHMARK(BM_WrapFewestModuleCalls);

const bool kPeers = nbx::bench::comparePeer("sign/session", "sign/module") &&
                    nbx::bench::comparePeer("encrypt/session", "encrypt/module") &&
                    nbx::bench::comparePeer("wrap/stand-in", "wrap as module encryption") &&
                    nbx::bench::comparePeer("wrap/stand-in", "wrap/fewest module calls");

}  // namespace
