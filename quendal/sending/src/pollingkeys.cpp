// The change of systems keys: the new keys of every system, device and audit server, the key
// records of one device's classes and the sending step that carries them with the change date.
#include <cstring>
#include <map>
#include <memory>

#include "app/quendalapp.h"
#include "common.h"
#include "dravit/dravit.h"
#include "kelvet/comrequest.h"
#include "model/classlist.h"
#include "model/keys.h"
#include "model/manager.h"
#include "model/system.h"
#include "model/zephdevice.h"
#include "platform/ui/presenter.h"
#include "pollingcommon.h"
#include "quendaltask/tasks.h"
#include "sending/builder.h"
#include "sending/polling.h"
#include "sending/pollingkeys.h"

namespace win = nbx::win;
using namespace nbx::polling;

namespace {

// The second generation is skipped when the first fails, so false means that at least one of the
// two keys has no new value.
bool RegenerateKeys(CVpnKd& kd, CVpnKa& ka) { return kd.GenerateNextKeys() && ka.GenerateNextKeys(); }

// The value a key record carries: the keys prepared for the change, else the current ones.
const CBuffer& NextOr(const CBuffer& next, const CBuffer& current) { return next.IsEmpty() ? current : next; }

// A wrap output too long for its field fails the device as a card failure does.
struct KeyFieldOverrun {};
void PutKeyField(unsigned char* at, std::size_t room, const CBuffer& key) {
  // Tested before the copy, so nothing is written past the field. A shorter key leaves the rest of
  // its field at zero, because the records start zeroed.
  if (key.Size() > room) throw KeyFieldOverrun{};
  std::memcpy(at, key.Data(), key.Size());
}
void PutKeyName(unsigned char* at, const std::string& name) {
  // Names take at most 8 bytes and have no terminator when full: "ABC" leaves five zero bytes, and
  // a name of ten characters loses its last two.
  std::memcpy(at, name.data(), std::min<std::size_t>(8, name.size()));
}

int TranswrapLevel() {
  CQuendalApp* app = GetQuendalApp();
  // Without the application object the level is 0, which is below the threshold in
  // CollectClassKeys.
  return app ? app->m_nTokenStatusValue : 0;
}

}  // namespace

// Systems, devices and audit servers are handled in that order, and the first failure skips the
// rest. A missing list is not a failure. Returns 0 when all keys were generated and -1 otherwise.
int GenerateNewSystemKeys(CQuendalTasks* tasks) {
  if (tasks) {
    tasks->SetMessage(PollingText::format(IDS_POLL_GENERATING_KEYS));
    tasks->EnableStop(0);
  }
  bool ok = true;
  if (CVpnSystem::List* systems = GetConfigSystemList()) {
    for (CVpnSystem* s : *systems)
      if (!(ok = RegenerateKeys(s->GetKd(), s->GetKa()))) break;
    // Systems of one name share their keys: the first of each name gives them to the others.
    std::map<std::string, CVpnSystem*> first;
    // A separate pass, run once every system has its new keys. With systems A, B and A, the third
    // drops its own new keys and takes those of the first; without this, two systems of one name
    // would end with different keys.
    if (ok)
      for (CVpnSystem* s : *systems) {
        auto [it, inserted] = first.emplace(s->GetName(), s);
        if (inserted) continue;
        s->GetKd().CopyFrom(it->second->GetKd());
        s->GetKa().CopyFrom(it->second->GetKa());
      }
  }
  if (ok)
    if (CZephDevice::List* devices = GetZephDeviceList())
      for (CZephDevice* d : *devices)
        if (!(ok = RegenerateKeys(d->GetKd(), d->GetKa()))) break;
  if (ok)
    if (CVpnYrt::List* yrts = GetConfigYrtList())
      for (CVpnYrt* y : *yrts)
        if (!(ok = RegenerateKeys(y->GetKd(), y->GetKa()))) break;
  if (ok) return 0;
  if (tasks) {
    // The rows are removed so that only the failure message remains.
    tasks->RemoveAllTasks();
    tasks->SetMessage(PollingText::format(IDS_POLL_GENERATING_KEYS_FAILED));
  }
  return -1;
}

// Adds one key record for a class entry. Returns 1 when the entry is done, also when it needs no
// keys, and 0 when no keys are found or the wrapping fails.
int CollectClassKeys(CVpnDevice* device, const std::string& answeredVersion, CVpnClass* entry,
                     std::vector<CBuffer>& records) {
  if (entry->security == 1 || entry->security == 8) return 1;  // no keys
  CVpnKd* kd = nullptr;
  CVpnKa* ka = nullptr;
  if (CVpnSystem* s = CVpnSystem::FindByAddress(entry->address, ~entry->inverseMask, 1)) {
    kd = &s->GetKd();
    ka = &s->GetKa();
  } else if (CVpnYrt* y = CVpnYrt::FindByAddress(entry->address)) {
    kd = &y->GetKd();
    ka = &y->GetKa();
  } else if (entry->kd && entry->ka) {
    kd = entry->kd;
    ka = entry->ka;
  } else {
    return 0;
  }
  CVpnDevice& d = *device;
  try {
    // The version selects the layout: "04.01.22" gets the short record and "04.01.23" the long
    // one. An empty version sorts first and gets the short one.
    if (answeredVersion.compare("04.01.23") < 0) {
      unsigned char rec[kShortKeyRecordSize] = {};
      // Short layout: name at 0, data key at 8, name at 32, authentication key at 40, so the
      // fields end at byte 60.
      PutKeyName(rec + 0, kd->GetKdName());
      PutKeyField(rec + 8, 24,
                  RewrapForDevice(d, NextOr(kd->GetKdNextValue(), kd->GetKdValue()), KeyData, NetZephOnly,
                                  kd->GetKdName(), true, false));
      PutKeyName(rec + 32, ka->GetKaName());
      PutKeyField(rec + 40, 20,
                  RewrapForDevice(d, NextOr(ka->GetKaNextValue(), ka->GetKaValue()), KeyAuthentication, NoEnv,
                                  ka->GetKaName(), true, false));
      records.emplace_back(rec, sizeof rec);
      return 1;
    }
    // Passed on only for the AES and SHA1 keys; the two older kinds get false.
    const bool trans = TranswrapLevel() >= 152;
    unsigned char rec[kLongKeyRecordSize] = {};
    // Long layout: four pairs of name and key, with names at 0, 40, 80 and 108. The key fields are
    // 32 bytes, except the 20 bytes at 88, and the last ends at byte 148. Each offset is the end
    // of the field before it.
    PutKeyName(rec + 0, kd->GetKdName());
    PutKeyField(rec + 8, 32,
                RewrapForDevice(d, NextOr(kd->GetKdNextValue(), kd->GetKdValue()), KeyData, NetZephOnly,
                                kd->GetKdName(), false, false));
    PutKeyName(rec + 40, kd->GetAesKdName());
    PutKeyField(rec + 48, 32,
                RewrapForDevice(d, NextOr(kd->GetAesKdNextValue(), kd->GetAesKdValue()), KeyDataAES, DevZeph,
                                kd->GetAesKdName(), true, trans));
    PutKeyName(rec + 80, ka->GetKaName());
    PutKeyField(rec + 88, 20,
                RewrapForDevice(d, NextOr(ka->GetKaNextValue(), ka->GetKaValue()), KeyAuthentication, NoEnv,
                                ka->GetKaName(), true, false));
    PutKeyName(rec + 108, ka->GetSha1KaName());
    PutKeyField(rec + 116, 32,
                RewrapForDevice(d, NextOr(ka->GetSha1KaNextValue(), ka->GetSha1KaValue()), KeyAuthenticationSHA1,
                                DevZeph, ka->GetSha1KaName(), true, trans));
    records.emplace_back(rec, sizeof rec);
    return 1;
  } catch (const CDravitException&) {
  } catch (const KeyFieldOverrun&) {
  }
  // Both kinds of failure end here. No partial record is added, because the record is appended
  // only after its last field is filled.
  PollingText::message(IDS_POLL_SENDING_CRYPTO_ERROR, nbx::ui::kMbIconError);
  return 0;
}

win::DWORD SendNewKeysJob(void* p) {
  // Cast in two steps: the void pointer came from the base type, and only a cast from that base
  // finds the derived object correctly.
  auto& q = *static_cast<SChangeKeysAtRequest*>(static_cast<SDeviceTaskRequest*>(p));
  PollTaskMessage(q.tasks, IDS_POLL_SENDING_KEYS);
  if (q.tasks) q.tasks->EnableStop(1);
  win::DWORD code = 1;
  for (CVpnInterrogationsBeforeAction* r : q.run->Records()) {
    CVpnDevice* d = r->m_pDevice;
    // The version the device answered earlier in the run, which selects the record layout for all
    // its entries.
    const std::string version = q.run->GetAnsweredVersion(d->GetName());
    std::vector<CBuffer> records;
    const int walked = q.classStore ? q.classStore->ForEachEntryOfKey(d, [&](CVpnClassList::Key, CVpnClass* entry) {
      return CollectClassKeys(d, version, entry, records);
    })
                                    : 0;
    // Without a class store, after a walk that returned 0 or with no record collected, nothing is
    // sent: the row ends as a warning and the device leaves the latest results.
    if (!walked || records.empty()) {
      EndRow(r, kTaskStateCancelled, IDS_POLL_NO_KEYS, kTaskLevelWarning);
      RemoveLatestResult(PollChangeSystemKeys, d);
      q.run->RemoveRecord(r);
      // The step's code stays that of the requests sent before: the answers of the devices
      // already served may have emptied the run by now.
      continue;
    }
    try {
      // Attempts become retries: 3 gives 2, and 0 stays 0 instead of wrapping.
      std::unique_ptr<CComRequest> request(NewDeviceRequest(d, SNMP_PDU_SET, q.timeout, q.attempts ? q.attempts - 1 : 0,
                                                            q.run->GetWindowHandle(), WM_POLL_NEW_KEYS_ANSWER,
                                                            reinterpret_cast<win::LPARAM>(r)));
      AppendPollingDateTime(*request);
      for (std::size_t i = 0; i < records.size(); ++i) {
        // The record's size tells its layout and so its arc. Indexes start at 1: two short records
        // go to the objects ending in .2.1.2.1 and .2.1.2.2.
        const char* arc = records[i].Size() == kShortKeyRecordSize ? KELVET_ARC ".128.90.2.1.2." : KELVET_ARC ".128.90.4.1.2.";
        CSnmpMibObject o(arc + std::to_string(i + 1), SNMP_SYNTAX_OCTETS);
        o = records[i];
        *request << o;
      }
      CSnmpMibObject date(KELVET_ARC ".128.90.3.0", SNMP_SYNTAX_OCTETS);
      // The date is sent as the whole fixed-size array, in the object where SendCancel later puts
      // its cancel word.
      date = CBuffer(q.date, sizeof q.date);
      *request << date;
      if (r->m_pTasks) r->m_pTasks->SetTaskState(r->m_task, kTaskStateExecuting);
      FlushPollingRequest(*request, q.tasks);
      code = 0;
    } catch (const CDravitException&) {
      // The request was not sent, so the record is closed through the answers window and the loop
      // goes on with the next device.
      LocalCryptoError(r);
      code = 1;
      continue;
    }
    if (q.tasks) q.tasks->CancelComOperationIfStopped();
  }
  return code;
}
