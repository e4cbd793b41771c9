// Sign, encrypt and wrap through CCryptoSession (and the card stand-in) beside the same calls made
// straight on the token module.
#include <benchmark/benchmark.h>

#include <dlfcn.h>

#include <cstdio>
#include <memory>

#include "kelvet/cryptosession.h"
#include "kelvet/pkcscontext.h"
#include "platform/testing/fixture.h"
#include "platform/testing/tokens.h"

namespace {

struct Bench {
  nbx::test::TempHome home{true};
  nbx::test::Token token;
  std::unique_ptr<CCryptoSession> session;
  CK_FUNCTION_LIST_PTR module = nullptr;  // the token module itself
  CK_SESSION_HANDLE raw = 0;
  CCryptoKey hmacKey, aesKey, des3Key, dataKey;
  CK_OBJECT_HANDLE rawHmac = 0, rawAes = 0, rawDes3 = 0;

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

void BM_SignSession(benchmark::State& st) {
  CK_MECHANISM m{CKM_SHA256_HMAC, nullptr, 0};
  CBuffer out;
  for (auto _ : st) B().session->Sign(m, B().hmacKey, kData, out);
  st.SetItemsProcessed(st.iterations());
}
void BM_SignModule(benchmark::State& st) {
  CK_MECHANISM m{CKM_SHA256_HMAC, nullptr, 0};
  unsigned char out[32];
  for (auto _ : st) {
    CK_ULONG n = sizeof out;
    B().module->C_SignInit(B().raw, &m, B().rawHmac);
    B().module->C_Sign(B().raw, const_cast<unsigned char*>(kData.Data()), kData.Length(), nullptr, &n);
    B().module->C_Sign(B().raw, const_cast<unsigned char*>(kData.Data()), kData.Length(), out, &n);
  }
  st.SetItemsProcessed(st.iterations());
}
void BM_EncryptSession(benchmark::State& st) {
  unsigned char iv[16] = {};
  CK_MECHANISM m{CKM_AES_CBC, iv, 16};
  CBuffer out;
  for (auto _ : st) B().session->Encrypt(m, B().aesKey, kData, out);
  st.SetItemsProcessed(st.iterations());
}
void BM_EncryptModule(benchmark::State& st) {
  unsigned char iv[16] = {};
  CK_MECHANISM m{CKM_AES_CBC, iv, 16};
  unsigned char out[64];
  for (auto _ : st) {
    CK_ULONG n = sizeof out;
    B().module->C_EncryptInit(B().raw, &m, B().rawAes);
    B().module->C_Encrypt(B().raw, const_cast<unsigned char*>(kData.Data()), kData.Length(), nullptr, &n);
    B().module->C_Encrypt(B().raw, const_cast<unsigned char*>(kData.Data()), kData.Length(), out, &n);
  }
  st.SetItemsProcessed(st.iterations());
}
// The system's DES3-ECB wrap of a 32-byte key under KNBX through the stand-in ...
void BM_WrapStandIn(benchmark::State& st) {
  CK_MECHANISM m{CKM_DES3_ECB, nullptr, 0};
  for (auto _ : st) benchmark::DoNotOptimize(B().session->Wrap(m, B().des3Key, B().dataKey));
  st.SetItemsProcessed(st.iterations());
}
// ... beside the module's DES3-ECB encryption of 32 bytes.
void BM_WrapAsModuleEncryption(benchmark::State& st) {
  CK_MECHANISM m{CKM_DES3_ECB, nullptr, 0};
  unsigned char out[32];
  for (auto _ : st) {
    CK_ULONG n = sizeof out;
    B().module->C_EncryptInit(B().raw, &m, B().rawDes3);
    B().module->C_Encrypt(B().raw, const_cast<unsigned char*>(kData.Data()), 32, out, &n);
  }
  st.SetItemsProcessed(st.iterations());
}

BENCHMARK(BM_SignSession);
BENCHMARK(BM_SignModule);
BENCHMARK(BM_EncryptSession);
BENCHMARK(BM_EncryptModule);
BENCHMARK(BM_WrapStandIn);
BENCHMARK(BM_WrapAsModuleEncryption);

}  // namespace

BENCHMARK_MAIN();
