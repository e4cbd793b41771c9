/*
 * Keeps string tables by module name and looks texts up for the calling thread's current module. A
 * lookup tries the thread's own cache first, without a lock, and then the shared tables under a
 * reader lock. Registration replaces a table under the writer lock and raises g_generation, which
 * makes threads drop their caches at their next lookup.
 */
#include "platform/ui/strings.h"

#include <atomic>
#include <cstdio>
#include <map>
#include <mutex>
#include <shared_mutex>
#include <unordered_map>
#include <vector>

namespace nbx::ui {
namespace {

struct Tables {
  std::shared_mutex mu;
  std::map<std::string, std::unordered_map<unsigned, const char*>, std::less<>> byModule;
};

Tables& tables() {
  static Tables t;
  return t;
}

thread_local std::string t_module = "nbx";

// Bumped by each registration: a thread's texts found before it are looked up again.
std::atomic<unsigned> g_generation{0};

// The texts this thread has found, by module (the texts outlive the program).
struct FoundTexts {
  std::string module;
  std::unordered_map<unsigned, const char*> byId;
};
struct ThreadTexts {
  unsigned generation = 0;
  std::vector<FoundTexts> modules;
  // The returned reference holds until the next call: a later push_back or clear of `modules` can
  // invalidate it.
  std::unordered_map<unsigned, const char*>& of(std::string_view module) {
    const unsigned now = g_generation.load(std::memory_order_acquire);
    if (now != generation) {
      modules.clear();
      generation = now;
    }
    for (FoundTexts& m : modules)
      if (m.module == module) return m.byId;
    modules.push_back({std::string(module), {}});
    return modules.back().byId;
  }
};
thread_local ThreadTexts t_found;

}  // namespace

void registerStrings(std::string_view module, std::initializer_list<StringEntry> table) {
  auto& t = tables();
  std::unique_lock lock(t.mu);
  auto& m = t.byModule[std::string(module)];
  // The new table replaces the old one whole, so ids absent from it are gone. If an id occurs
  // twice in the list, the later text wins.
  m.clear();
  for (const auto& [id, text] : table) m[id] = text;
  g_generation.fetch_add(1, std::memory_order_release);
}

std::string resourceModule() { return t_module; }

std::string setResourceModule(std::string_view module) {
  std::string prev = t_module;
  t_module = std::string(module);
  return prev;
}

std::string loadString(unsigned id) { return loadString(t_module, id); }

std::string loadString(std::string_view module, unsigned id) {
  auto& found = t_found.of(module);
  if (auto f = found.find(id); f != found.end()) return f->second;
  auto& t = tables();
  std::shared_lock lock(t.mu);
  auto m = t.byModule.find(module);
  if (m != t.byModule.end()) {
    auto e = m->second.find(id);
    if (e != m->second.end()) {
      found.emplace(id, e->second);
      return e->second;
    }
  }
  // A failed lookup is not cached, so asking again repeats the diagnostic.
  std::fprintf(stderr, "string table: no string %u in module \"%.*s\"\n", id, static_cast<int>(module.size()),
               module.data());
  return {};
}

bool hasString(std::string_view module, unsigned id) {
  auto& t = tables();
  std::shared_lock lock(t.mu);
  auto m = t.byModule.find(module);
  return m != t.byModule.end() && m->second.count(id) != 0;
}

}  // namespace nbx::ui
