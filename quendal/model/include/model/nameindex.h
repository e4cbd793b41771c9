#pragma once
// The objects of one program-wide list by name, each name's objects in list order. Brought up to
// date on use from the list's counts of arrivals and departures and a count of renames kept by the
// objects' class: N more arrivals alone are the N last objects; a departure made through Remove is
// followed in place while the index is in step; anything else rebuilds it from the list.
#include <cstddef>
#include <cstdint>
#include <iterator>
#include <string>
#include <unordered_map>
#include <vector>

#include "model/objectlist.h"

template <class T>
class CObjectNameIndex {
 public:
  using List = CObjectList<T>;

  // The listed objects named `name`, in list order; null when none. `nameOf(T*)` gives an
  // object's name as the list's look-ups compare it.
  template <class NameOf>
  const std::vector<T*>* Find(List& l, const std::string& name, std::uint64_t renames, NameOf nameOf) {
    if (!built_ || l.removed() != removed_ || renames != renames_) {
      byName_.clear();
      for (T* p : l) byName_[nameOf(p)].push_back(p);
    } else if (l.appended() != appended_) {
      auto it = l.end();
      std::advance(it, -static_cast<std::ptrdiff_t>(l.appended() - appended_));
      for (; it != l.end(); ++it) byName_[nameOf(*it)].push_back(*it);
    }
    built_ = true;
    appended_ = l.appended();
    removed_ = l.removed();
    renames_ = renames;
    auto found = byName_.find(name);
    return found == byName_.end() || found->second.empty() ? nullptr : &found->second;
  }

  // Takes `p`, named `name`, off `l`; true when it was listed.
  bool Remove(List& l, const T* p, const std::string& name, std::uint64_t renames) {
    const bool followed = built_ && l.appended() == appended_ && l.removed() == removed_ && renames == renames_;
    if (!l.remove(p)) return false;
    if (!followed) return true;
    if (auto found = byName_.find(name); found != byName_.end()) std::erase(found->second, p);
    removed_ = l.removed();
    return true;
  }

 private:
  bool built_ = false;
  std::uint64_t appended_ = 0, removed_ = 0, renames_ = 0;
  std::unordered_map<std::string, std::vector<T*>> byName_;
};
