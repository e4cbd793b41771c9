/*
 * Keeps the table that maps class names to their ClassInfo records. A Registration adds its entry
 * when constructed and takes it out when destroyed, and FromName looks entries up, all under one
 * mutex. IsDerivedFrom needs no table, since it follows the base pointers from the class itself up
 * to the root.
 */
#include "platform/archive/object.h"

#include <cstdio>
#include <cstdlib>
#include <map>
#include <mutex>
#include <string>

namespace nbx::archive {
namespace {

struct ClassRegistry {
  std::mutex mutex;
  std::map<std::string, const ClassInfo*, std::less<>> byName;
};

ClassRegistry& registry() {
  // Built on first use, so a Registration running during static initialization finds it ready
  // whatever the order of the .cpp files.
  static ClassRegistry r;
  return r;
}

}  // namespace

bool ClassInfo::IsDerivedFrom(const ClassInfo* other) const {
  for (const ClassInfo* c = this; c != nullptr; c = c->base)
    if (c == other) return true;
  return false;
}

const ClassInfo* ClassInfo::FromName(std::string_view name) {
  ClassRegistry& r = registry();
  std::lock_guard lock(r.mutex);
  auto it = r.byName.find(name);
  return it == r.byName.end() ? nullptr : it->second;
}

Registration::Registration(const ClassInfo& info) : info_(&info) {
  std::string_view name(info.name);
  // A reader refuses names of 64 characters or more, so such a class could never be read back.
  if (name.empty() || name.size() >= 64) {
    std::fprintf(stderr, "nbx_archive: class name \"%s\" cannot be stored\n", info.name);
    std::abort();
  }
  ClassRegistry& r = registry();
  std::lock_guard lock(r.mutex);
  auto [it, inserted] = r.byName.emplace(std::string(name), &info);
  // Registering the same ClassInfo again is accepted; a different one under a taken name aborts.
  if (!inserted && it->second != &info) {
    std::fprintf(stderr, "nbx_archive: class \"%s\" registered twice\n", info.name);
    std::abort();
  }
}

Registration::~Registration() {
  ClassRegistry& r = registry();
  std::lock_guard lock(r.mutex);
  auto it = r.byName.find(std::string_view(info_->name));
  if (it != r.byName.end() && it->second == info_) r.byName.erase(it);
}

const ClassInfo& Object::classInfo() {
  static const ClassInfo info{"CObject", 0xFFFF, 0, nullptr, nullptr};
  return info;
}

}  // namespace nbx::archive
