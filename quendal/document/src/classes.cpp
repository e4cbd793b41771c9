// Security class records: the request that creates or reinforces a class, the port-list merge, the
// policy codes of the sending, and the replay of a domain thread's journal.
#include <mutex>

#include "app/helpers.h"
#include "app/quendalapp.h"
#include "classes_internal.h"
#include "document/resource.h"
#include "dravit/dravit.h"
#include "model/domain.h"
#include "model/keys.h"
#include "model/resource.h"
#include "model/services.h"
#include "model/system.h"
#include "model/vpndevice.h"
#include "model/xelobject.h"
#include "platform/ui/presenter.h"
#include "quendaltask/tasks.h"

namespace classes {

namespace {

// Used while no application object exists (a tool or a test without one).
std::recursive_mutex& fallbackLock() {
  // Recursive, so that a thread already holding it can take it again.
  static std::recursive_mutex m;
  return m;
}

}  // namespace

namespace {

// Set while this thread holds the lock for a batch of requests: the requests' own locks are free.
thread_local int t_batch = 0;

// releaseLock chooses between the two locks afresh, so the application object and its mutex must
// not come or go while the lock is held.
void takeLock() {
  CQuendalApp* app = GetQuendalApp();
  if (app && app->m_hThreadsMutex)
    app->WaitOnThreadsMutex();
  else
    fallbackLock().lock();
}

void releaseLock() {
  CQuendalApp* app = GetQuendalApp();
  if (app && app->m_hThreadsMutex)
    app->ReleaseThreadsMutex();
  else
    fallbackLock().unlock();
}

}  // namespace

// Does nothing inside a batch, whose lock already covers the call. A batch must not begin or end
// between this and the matching UnlockClasses, or the lock count goes wrong.
void LockClasses() {
  if (!t_batch) takeLock();
}

void UnlockClasses() {
  if (!t_batch) releaseLock();
}

// Batches nest: only the outermost takes the lock, and only its destructor lets it go.
ClassesBatch::ClassesBatch() {
  if (!t_batch) takeLock();
  ++t_batch;
}

ClassesBatch::~ClassesBatch() {
  if (--t_batch == 0) releaseLock();
}

void ClassesBatch::Yield(const std::function<void()>& between) {
  // A nested batch cannot give the lock away, since the outer one still relies on it; `between`
  // then runs with the lock held.
  if (t_batch != 1) {
    if (between) between();
    return;
  }
  // Cleared before `between` runs, so that any LockClasses made there really takes the lock.
  t_batch = 0;
  releaseLock();
  if (between) between();
  takeLock();
  t_batch = 1;
}

// Saves the whole nesting depth: at depth 2 the count drops to 0 and returns to 2 at the end of
// the scope, so the enclosing batches still count down correctly. Outside a batch both ends do
// nothing.
OutsideClassesBatch::OutsideClassesBatch() : depth_(t_batch) {
  if (!depth_) return;
  t_batch = 0;
  releaseLock();
}

OutsideClassesBatch::~OutsideClassesBatch() {
  if (!depth_) return;
  takeLock();
  t_batch = depth_;
}

// AddClass takes and frees the lock itself, and the follow-ups take it again. Within a batch
// neither does, so other threads see the class only with its follow-ups made.
CVpnClass* Apply(ClassGenerationContext& context, const ClassRequest& r) {
  CVpnClass* c = AddClass(context, r.owner, r.object, r.address, r.inverseMask, r.peerAddress, r.spi, r.kd, r.ka,
                          r.security, r.side, r.mtu, r.kind, r.supervisorMark);
  if (!c) return nullptr;
  {
    ClassesLock lock;
    if (r.compress && c->security != 1) c->compress = 1;
    if (r.zeroPortMode) c->portMode = 0;
    if (r.alsoDomain) c->AddDomain(r.alsoDomain);
    if (r.withPorts && r.ports.IsEmpty()) c->portMode = static_cast<std::uint32_t>(r.ports.allowed);
  }
  // Called outside the scope above because MergeClassPorts locks for itself and may post a
  // message. A failed merge still returns the class.
  if (r.withPorts && !r.ports.IsEmpty()) MergeClassPorts(context, r.owner, c, r.ports);
  return c;
}

namespace {
constexpr std::size_t kBatch = 4096;
bool stopped(const ClassUpdateParams* params) { return params && params->tasks && params->tasks->IsStopped(); }
}  // namespace

int Submit(ClassGenerationContext& context, ClassRequest&& request) {
  if (context.journal) {
    // Stop ends a domain's rules between two batches of requests (the phase then reports the stop).
    if (context.journal->Entries().size() % kBatch == kBatch - 1 && stopped(context.params)) return 0;
    // The request keeps raw pointers to its device, object and keys, so these must live until the
    // journal is replayed.
    context.journal->Entries().push_back({context.step, std::move(request), {}});
    return 1;
  }
  return Apply(context, request) ? 1 : 0;
}

// A recorded step runs after the caller has returned, so it must not capture the caller's locals
// by reference, and should work on the context it is handed.
int SubmitStep(ClassGenerationContext& context, std::function<int(ClassGenerationContext&)> step) {
  if (context.journal) {
    context.journal->Entries().push_back({context.step, {}, std::move(step)});
    return 1;
  }
  return step(context);
}

}  // namespace classes

using classes::ClassesLock;

namespace {

// A WARNING record of the report channel, when it admits WARNING.
void reportClassWarning(const std::string& text) {
  ReportRecord(DRAVIT_WARNING, "quendaldocument_classes", __LINE__, text);
}

bool isPlaceholderKd(const CVpnKd* kd) { return kd && kd->GetKdName() == "GV223817"; }

// A system whose item in the topology view lies directly under an item of the root's object.
bool sitsUnderTopologyRoot(CXelObject* system) {
  CXelTreeItem* root = GetTopologyViewRootItem();
  if (!root) return false;
  const auto* items = system->GetTreeItems(root);
  if (!items) return false;
  // A system may have several items in the view, and one is enough. Parents are compared by
  // object, not by item.
  for (CXelTreeItem* item : *items)
    if (item->GetParent() && item->GetParent()->GetObject() == root->GetObject()) return true;
  return false;
}

void applyAllProtocols(const ClassGenerationContext& context, CVpnClass* c) {
  if (context.domain && context.domain->IsAllProtocolsSecured() && c->security != 1) c->allProtocols = 1;
}

}  // namespace

// Equal sides stay as they are, and different ones give '2': 'A' with 'B' gives '2', and '2' with
// 'A' remains '2'.
char MergeClassSide(char oldSide, char newSide) { return oldSide == newSide ? oldSide : '2'; }

// Looks up the owner's record for the address and mask, then either strengthens it or appends a
// new one. Returns null only when the new record takes the device over its class limit.
CVpnClass* AddClass(ClassGenerationContext& context, CVpnDevice* owner, CXelObject* object, std::uint32_t address,
                    std::uint32_t inverseMask, std::uint32_t peerAddress, std::uint16_t spi, CVpnKd* kd, CVpnKa* ka,
                    std::uint16_t security, char side, std::uint16_t mtu, std::uint32_t kind,
                    std::uint32_t supervisorMark, std::int32_t slot) {
  // These four kinds are used as the domain number themselves; any other value is replaced by the
  // domain's attribute, or 0 without a domain.
  const std::uint32_t n = (kind == 1 || kind == 2 || kind == 3 || kind == CVpnClass::kAllDomains)
                              ? kind
                              : (context.domain ? context.domain->GetDomainAttribute() : 0);
  CVpnClassList* list = context.params->classList;
  // Locked by hand because the limit message must be shown unlocked. Each return below therefore
  // has to go through create or done, which unlock.
  classes::LockClasses();

  // Creation; the full form also sets the Internet-system and all-protocols marks.
  auto create = [&](bool full) -> CVpnClass* {
    auto* c = new CVpnClass;
    c->object = object;
    c->address = address;
    c->inverseMask = inverseMask;
    c->peerAddress = peerAddress;
    c->spi = spi;
    c->kd = kd;
    c->ka = ka;
    c->security = security;
    c->side = side;
    c->mtu = mtu;
    c->supervisorMark = supervisorMark;
    c->slot = slot;
    const int count = list->AppendDeviceClass(owner, c);
    const int limit = owner->GetMaxClassCount();
    // Compared after the append, so reaching the limit is allowed: with a limit of 100, the 101st
    // class is refused.
    if (count > limit) {
      classes::UnlockClasses();
      // Inside a batch the UnlockClasses above does nothing, and this object is what frees the
      // lock. Outside a batch it is the other way round.
      classes::OutsideClassesBatch unlocked;  // no lock held while the box waits
      MessageBoxId2(IDS_CLASS_LIMIT_OF_DEVICE, owner->GetName(), std::to_string(limit));
      return nullptr;
    }
    if (full) {
      if (side == 'B' && object && object->GetTypeCode() == kTypeSystem)
        c->internetSystem = sitsUnderTopologyRoot(object) ? 1 : 0;
      applyAllProtocols(context, c);
    }
    c->AddDomain(n);
    classes::UnlockClasses();
    return c;
  };
  auto done = [&](CVpnClass* c) {
    c->AddDomain(n);
    classes::UnlockClasses();
    return c;
  };

  CVpnClass* e = nullptr;
  if (security == 1 && address == 0 && supervisorMark == 1) e = list->FindFlaggedClass(owner, 0, inverseMask);
  if (!e) e = list->FindClass(owner, address, inverseMask);
  if (!e) return create(true);

  // A different object on the other side must not share this record: one already on the requested
  // side is used, or else a new one is made.
  if (e->object && object && e->object != object && e->side != side) {
    CVpnClass* e2 = list->FindClassOfSide(owner, address, inverseMask, side);
    if (!e2) return create(true);
    e = e2;
  }
  // Requests of level 1 and level 8 do not share a record. Level 8 asked for over any other level
  // likewise gets a level 8 record of its own.
  if (security == 1 && e->security == 8) return create(false);
  if (security == 8 && e->security == 8) {
    e->side = MergeClassSide(e->side, side);
    return done(e);
  }
  if (security == 8) {
    CVpnClass* e2 = list->FindClassOfLevel(owner, address, inverseMask, 8);
    if (e2) return done(e2);
    return create(false);
  }
  // Remembers that a level 4 or 6 request was merged, whatever level results from the next line.
  if (security == 4 || security == 6) e->des3Merged = 1;
  e->security = GetHigherSecurityLevel(e->security, security);
  // Only a side 'B' request that names a peer may replace the peer data; others leave it alone.
  if (side == 'B' && peerAddress != 0) {
    e->ka = ka;
    e->peerAddress = peerAddress;
    e->spi = spi;
  }
  if (security == 1 && e->security == 1 && e->side != side && e->supervisorMark != supervisorMark)
    return create(false);
  // A record that still has the placeholder takes the keys of this request. A null kd does not
  // count as a placeholder and is left as it is.
  if (isPlaceholderKd(e->kd)) {
    e->kd = kd;
    e->ka = ka;
  }
  if (e->security == 1 && e->address == 0 &&
      ((e->supervisorMark == 1 && supervisorMark == 0) || (e->supervisorMark == 0 && supervisorMark == 1)))
    e->supervisorMark = 2;
  e->supervisorMark |= supervisorMark;
  e->side = MergeClassSide(e->side, side);
  applyAllProtocols(context, e);
  return done(e);
}

void AddRequestTaskMessage(ClassUpdateParams* params, int, const std::string& text, unsigned level) {
  if (params && params->tasks) params->tasks->SetTaskMessage(static_cast<unsigned>(params->taskIndex), text, level);
}

int MergeClassPorts(ClassGenerationContext& context, CVpnDevice* owner, CVpnClass* record, const CPortList& ports) {
  int answer;
  {
    ClassesLock lock;
    answer = context.params->classList->AssignPorts(owner, record, ports);
  }
  // AssignPorts answers 0 on success while this function answers 1. The message is built after the
  // lock is gone.
  if (answer == 0) return 1;
  std::string text;
  FormatString4(text, IDS_CANNOT_MERGE_PORT_LISTS, FormatIpAddress(record->address, true),
                FormatIpAddress(record->inverseMask, true), owner->GetName(),
                FormatIpAddress(owner->GetMainAddress(), true));
  AddRequestTaskMessage(context.params, 0, text, kTaskLevelWarning);
  return 0;
}

namespace {

// The stored text must equal the resource text exactly; anything else is reported and treated as
// Drop.
std::uint8_t policyCode(const std::string& text, const CVpnDevice* device, const char* which) {
  if (text == ConsoleText::text(IDS_POLICY_DROP)) return 0;
  if (text == ConsoleText::text(IDS_POLICY_FORWARD)) return 1;
  reportClassWarning(std::string("GetDevicePolicyCodes() : device \"") + device->GetName() + "\": unknown " + which +
                " policy \"" + text + "\", Drop used");
  return 0;
}

}  // namespace

void GetDevicePolicyCodes(CVpnDevice* device, std::uint8_t out[3]) {
  // Fills all three places of `out`. The X code is copied, not worked out twice, so an unknown
  // text is reported once.
  out[0] = policyCode(device->m_xPolicy, device, "X");
  out[1] = out[0];
  out[2] = policyCode(device->m_uPolicy, device, "U");
}

std::uint8_t GetDeviceVerifyCode(CVpnDevice* device) {
  if (device->m_sPolicy == ConsoleText::text(IDS_POLICY_VERIFY)) return 1;
  if (device->m_sPolicy == ConsoleText::text(IDS_POLICY_DONT_VERIFY)) return 0;
  reportClassWarning(std::string("GetDeviceVerifyCode() : device \"") + device->GetName() + "\": unknown S policy \"" +
                device->m_sPolicy + "\", Verify used");
  return 1;
}

// ---- Journals ---------------------------------------------------------------------------------------

std::unique_ptr<ClassJournal, void (*)(ClassJournal*)> MakeClassJournal(CVpnDomain* domain) {
  // The deleter is a plain function made here, so code that sees only a declaration of
  // ClassJournal can still destroy one.
  return {new ClassJournal(domain), [](ClassJournal* j) { delete j; }};
}

std::size_t ClassJournalSize(const ClassJournal& journal) {
  return const_cast<ClassJournal&>(journal).Entries().size();
}

// Returns 0 when all entries were applied, else the step of the entry where it ended, or 1 if that
// step is 0. Entries applied before that point are not undone.
int ApplyClassJournal(ClassJournal& journal, ClassUpdateParams* params,
                      const std::function<void(std::size_t)>& applied) {
  ClassGenerationContext context;
  context.Init(params, journal.Domain());
  // The registry's lock is taken once for a batch of requests, let go between batches; Stop ends
  // the replay there.
  classes::ClassesBatch batch;
  std::size_t n = 0;
  for (ClassJournal::Entry& e : journal.Entries()) {
    // Yields before entries 4097, 8193 and so on, so a journal of exactly 4096 entries never
    // yields. `applied` gets the number of entries done, and runs without the lock when this batch
    // is the outermost.
    if (n && n % classes::kBatch == 0) {
      batch.Yield(applied ? std::function<void()>([&] { applied(n); }) : std::function<void()>());
      if (classes::stopped(params)) return e.step ? e.step : 1;
    }
    ++n;
    context.step = e.step;
    // A recorded step takes precedence; the entry's request is then just the default one and is
    // not applied.
    const int ok = e.deferred ? e.deferred(context) : (classes::Apply(context, e.request) ? 1 : 0);
    if (!ok) return e.step ? e.step : 1;
  }
  return 0;
}

std::size_t GetSecurityClassCount(CVpnClassList* list) { return list ? list->GetTotalCount() : 0; }

// Frees a record that AddClass made with new; the pointer must not be used afterwards.
int ReleaseClass(const void*, CVpnClass* record, void*) {
  delete record;
  return 1;
}
