#include "platform/ui/strings.h"

#include <cstdio>
#include <map>
#include <mutex>
#include <shared_mutex>
#include <unordered_map>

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

}  // namespace

void registerStrings(std::string_view module, std::initializer_list<StringEntry> table) {
  auto& t = tables();
  std::unique_lock lock(t.mu);
  auto& m = t.byModule[std::string(module)];
  m.clear();
  for (const auto& [id, text] : table) m[id] = text;
}

std::string resourceModule() { return t_module; }

std::string setResourceModule(std::string_view module) {
  std::string prev = t_module;
  t_module = std::string(module);
  return prev;
}

std::string loadString(unsigned id) { return loadString(t_module, id); }

std::string loadString(std::string_view module, unsigned id) {
  auto& t = tables();
  std::shared_lock lock(t.mu);
  auto m = t.byModule.find(module);
  if (m != t.byModule.end()) {
    auto e = m->second.find(id);
    if (e != m->second.end()) return e->second;
  }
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
