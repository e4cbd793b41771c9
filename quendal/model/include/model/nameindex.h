#pragma once
// The objects of one program-wide list by a key (a name, an address), each key's objects in list
// order; an object may bear several keys (listed once under each). Brought up to date on use from the list's counts of arrivals and departures and a count of
// key edits kept by the objects' class: N more arrivals alone are the N last objects; a departure
// made through Remove (or followed with InStep and Forget) is followed in place while the index is
// in step; anything else rebuilds it from the list.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <iterator>
#include <string>
#include <type_traits>
#include <unordered_map>
#include <vector>

#include "model/objectlist.h"

template <class T, class Key = std::string, class Hash = std::hash<Key>>
class CObjectKeyIndex {
 public:
  using List = CObjectList<T>;

  // The listed objects keyed `key`, in list order; null when none. `keyOf(T*)` gives an object's
  // key as the list's look-ups compare it, or a range of its keys.
  template <class KeyOf>
  const std::vector<T*>* Find(List& l, const Key& key, std::uint64_t edits, KeyOf keyOf) {
    if (!built_ || l.removed() != removed_ || edits != edits_) {
      byKey_.clear();
      for (T* p : l) add(p, keyOf);
    } else if (l.appended() != appended_) {
      auto it = l.end();
      std::advance(it, -static_cast<std::ptrdiff_t>(l.appended() - appended_));
      for (; it != l.end(); ++it) add(*it, keyOf);
    }
    built_ = true;
    appended_ = l.appended();
    removed_ = l.removed();
    edits_ = edits;
    auto found = byKey_.find(key);
    return found == byKey_.end() || found->second.empty() ? nullptr : &found->second;
  }

  // Whether a departure from `l` made now can be followed in place (see Forget).
  bool InStep(const List& l, std::uint64_t edits) const {
    return built_ && l.appended() == appended_ && l.removed() == removed_ && edits == edits_;
  }
  // After `p`, keyed `key`, left `l` while the index was in step.
  void Forget(const List& l, const T* p, const Key& key) {
    if (auto found = byKey_.find(key); found != byKey_.end()) std::erase(found->second, p);
    removed_ = l.removed();
  }
  // The same for an object of several keys.
  template <class Keys>
  void ForgetKeys(const List& l, const T* p, const Keys& keys) {
    for (const Key& key : keys) Forget(l, p, key);
  }

  // Takes `p`, keyed `key`, off `l`; true when it was listed.
  bool Remove(List& l, const T* p, const Key& key, std::uint64_t edits) {
    const bool followed = InStep(l, edits);
    if (!l.remove(p)) return false;
    if (followed) Forget(l, p, key);
    return true;
  }

 private:
  template <class KeyOf>
  void add(T* p, KeyOf& keyOf) {
    if constexpr (std::is_convertible_v<std::invoke_result_t<KeyOf&, T*>, const Key&>) {
      byKey_[keyOf(p)].push_back(p);
    } else {
      for (const Key& key : keyOf(p)) {
        std::vector<T*>& listed = byKey_[key];
        if (listed.empty() || listed.back() != p) listed.push_back(p);
      }
    }
  }

  bool built_ = false;
  std::uint64_t appended_ = 0, removed_ = 0, edits_ = 0;
  std::unordered_map<Key, std::vector<T*>, Hash> byKey_;
};

template <class T>
using CObjectNameIndex = CObjectKeyIndex<T, std::string>;
