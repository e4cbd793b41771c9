#pragma once
// A program-wide list of model objects: in the order they joined, each at most once, with removal
// in constant time (objects leave their lists when they are destroyed, in any order).
#include <cstddef>
#include <cstdint>
#include <iterator>
#include <list>
#include <unordered_map>
#include <vector>

template <class T>
class CObjectList {
 public:
  using iterator = typename std::list<T*>::iterator;
  using const_iterator = typename std::list<T*>::const_iterator;
  using value_type = T*;
  CObjectList() = default;
  CObjectList(const CObjectList&) = delete;
  CObjectList& operator=(const CObjectList&) = delete;

  iterator begin() { return items_.begin(); }
  iterator end() { return items_.end(); }
  const_iterator begin() const { return items_.begin(); }
  const_iterator end() const { return items_.end(); }
  std::size_t size() const { return items_.size(); }
  bool empty() const { return items_.empty(); }
  T* front() const { return items_.front(); }
  T* back() const { return items_.back(); }
  bool contains(const T* p) const { return index_.count(const_cast<T*>(p)) != 0; }
  // Appends unless already listed.
  void push_back(T* p) {
    if (contains(p)) return;
    index_.emplace(p, items_.insert(items_.end(), p));
    ++appended_;
  }
  // How many objects have joined and left the list since it was made: an unchanged count of
  // departures and N more arrivals mean the N last objects are the new ones.
  std::uint64_t appended() const { return appended_; }
  std::uint64_t removed() const { return removed_; }
  // True when it was listed.
  bool remove(const T* p) {
    auto it = index_.find(const_cast<T*>(p));
    if (it == index_.end()) return false;
    items_.erase(it->second);
    index_.erase(it);
    ++removed_;
    return true;
  }
  void clear() {
    removed_ += items_.size();
    items_.clear();
    index_.clear();
  }

 private:
  std::list<T*> items_;
  std::unordered_map<T*, iterator> index_;
  std::uint64_t appended_ = 0, removed_ = 0;
};

// The objects whose name or address their setters changed while someone listens (an index of the
// names and addresses); past `kMaxObjects` only the overflow is kept.
struct NameAddressEditLog {
  static constexpr std::size_t kMaxObjects = 256;
  int listeners = 0;
  bool overflowed = false;
  std::vector<const void*> objects;
};
inline NameAddressEditLog& NameAddressEdits() {
  static NameAddressEditLog log;
  return log;
}
// `object` is the most derived object (dynamic_cast<const void*>).
inline void NoteNameAddressEdit(const void* object) {
  NameAddressEditLog& log = NameAddressEdits();
  if (!log.listeners) return;
  if (log.objects.size() < NameAddressEditLog::kMaxObjects)
    log.objects.push_back(object);
  else
    log.overflowed = true;
}

// The two program-wide lists of one kind of object, by list kind: 1 the configuration list, 2 the
// real list. Made on first use and never destroyed, so that objects may still leave them while the
// program exits. `Tag` tells apart two pairs of the same list type.
template <class List, class Tag = List>
List& ProgramWideList(int kind) {
  static auto* lists = new List[2];
  return lists[kind - 1];
}
