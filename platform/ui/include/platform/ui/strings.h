#pragma once
// Stands in for per-module string resources: each module compiles in its own table of (id, text)
// and registers it by module name; lookups go to the current resource module, which callers switch
// and restore. Texts are UTF-8. Free of Qt.
#include <initializer_list>
#include <string>
#include <string_view>
#include <utility>

namespace nbx::ui {

using StringEntry = std::pair<unsigned, const char*>;

// Registers (or replaces) the table of `module`. The texts must outlive the program (literals).
void registerStrings(std::string_view module, std::initializer_list<StringEntry> table);

// The current resource module of the calling thread (default: the program's, "nbx").
std::string resourceModule();
// Makes `module` current for the calling thread; returns the previous one.
std::string setResourceModule(std::string_view module);

// The text of `id` in the current module. A missing id gives an empty text and a diagnostic on
// standard error naming the module and the id.
std::string loadString(unsigned id);
std::string loadString(std::string_view module, unsigned id);
bool hasString(std::string_view module, unsigned id);

// Switches the resource module for the life of the object.
class ResourceScope {
 public:
  explicit ResourceScope(std::string_view module) : prev_(setResourceModule(module)) {}
  ~ResourceScope() { setResourceModule(prev_); }
  ResourceScope(const ResourceScope&) = delete;
  ResourceScope& operator=(const ResourceScope&) = delete;

 private:
  std::string prev_;
};

}  // namespace nbx::ui
