#pragma once
// What the class rules and the phase share: one class request with what follows it, the journal of
// a domain thread, and the registry lock.
#include <functional>
#include <vector>

#include "document/classes.h"
#include "model/classlist.h"

namespace classes {

// One AddClass request and the changes the rule makes to the class it gets.
struct ClassRequest {
  CVpnDevice* owner = nullptr;
  CXelObject* object = nullptr;
  std::uint32_t address = 0;
  std::uint32_t inverseMask = 0;
  std::uint32_t peerAddress = 0;
  std::uint16_t spi = 0;
  CVpnKd* kd = nullptr;
  CVpnKa* ka = nullptr;
  std::uint16_t security = 0;
  char side = 'A';
  std::uint16_t mtu = 0;
  std::uint32_t kind = 0;
  std::uint32_t supervisorMark = 0;
  // Compression of the device the rule names: set on the class unless it is Forward.
  bool compress = false;
  bool zeroPortMode = false;
  // A further domain number marked in the class (0 none).
  std::uint32_t alsoDomain = 0;
  // The object's port list: merged when not empty, else its mode goes to the class.
  bool withPorts = false;
  CPortList ports;
};

// The registry lock: the application's threads mutex.
void LockClasses();
void UnlockClasses();
struct ClassesLock {
  ClassesLock() { LockClasses(); }
  ~ClassesLock() { UnlockClasses(); }
  ClassesLock(const ClassesLock&) = delete;
  ClassesLock& operator=(const ClassesLock&) = delete;
};

// Holds the registry lock over a batch of requests applied on this thread, so that each request
// does not take it again; Yield lets other threads have it between two batches (running `between`
// meanwhile).
class ClassesBatch {
 public:
  ClassesBatch();
  ~ClassesBatch();
  ClassesBatch(const ClassesBatch&) = delete;
  ClassesBatch& operator=(const ClassesBatch&) = delete;
  void Yield(const std::function<void()>& between = {});
};
// Lets a batch's lock go for a while (a message box), taken again at the end of the scope.
class OutsideClassesBatch {
 public:
  OutsideClassesBatch();
  ~OutsideClassesBatch();
  OutsideClassesBatch(const OutsideClassesBatch&) = delete;
  OutsideClassesBatch& operator=(const OutsideClassesBatch&) = delete;

 private:
  int depth_;
};

// The request at once (no journal) or recorded; 0 only when applied and refused.
int Submit(ClassGenerationContext& context, ClassRequest&& request);
// A step whose look-ups read the registry: run at once, or recorded and run in its turn.
int SubmitStep(ClassGenerationContext& context, std::function<int(ClassGenerationContext&)> step);
// AddClass and the request's follow-ups; the class, or none when refused.
CVpnClass* Apply(ClassGenerationContext& context, const ClassRequest& request);

}  // namespace classes

class ClassJournal {
 public:
  explicit ClassJournal(CVpnDomain* domain) : domain_(domain) {}
  struct Entry {
    int step = 0;
    classes::ClassRequest request;
    std::function<int(ClassGenerationContext&)> deferred;
  };
  CVpnDomain* Domain() const { return domain_; }
  std::vector<Entry>& Entries() { return entries_; }

 private:
  CVpnDomain* domain_;
  std::vector<Entry> entries_;
};
