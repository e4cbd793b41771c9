// The store index and the load array under many objects: bytes pinned against a writer kept here
// (a plain hash map of pointers), identity kept on the way back, pointer patterns that crowd the index.
#include <cstring>
#include <memory>
#include <unordered_map>

#include "archive_test_util.h"

using namespace archive_test;
using nbx::archive::Archive;
using nbx::archive::classOf;
using nbx::archive::ClassInfo;
using nbx::archive::Object;

class CIndexItem : public Object {
  NBX_DECLARE_CLASS(CIndexItem)
 public:
  std::string name;
  CIndexItem* back = nullptr;  // an item stored before
  CIndexItem* next = nullptr;  // an item stored later: written inside this one
  void Serialize(Archive& ar) override {
    ar.SerializeText(name);
    ar.SerializeObject(back);
    ar.SerializeObject(next);
  }
};

class CIndexLeaf : public CIndexItem {
  NBX_DECLARE_CLASS(CIndexLeaf)
};

// Nothing but the object's own address: packed in an array, 8 bytes apart.
class CIndexTiny : public Object {
  NBX_DECLARE_CLASS(CIndexTiny)
};

NBX_IMPLEMENT_CLASS(CIndexItem, nbx::archive::Object, 1, nbx::archive::kVersionable | nbx::archive::kCreatable)
NBX_IMPLEMENT_CLASS(CIndexLeaf, CIndexItem, 2, nbx::archive::kVersionable | nbx::archive::kCreatable)
NBX_IMPLEMENT_CLASS(CIndexTiny, nbx::archive::Object, 1, nbx::archive::kCreatable)

namespace {

// The stored form of objects, written with a std::unordered_map for the running index.
class ReferenceWriter {
 public:
  Bytes out;
  void object(const Object* o) {
    if (o == nullptr) return word(0);
    if (auto it = index_.find(o); it != index_.end()) return tag(it->second, false);
    const ClassInfo* c = o->GetRuntimeClass();
    if (auto it = index_.find(c); it != index_.end()) {
      tag(it->second, true);
    } else {
      word(0xFFFF);
      word(c->schema);
      word(static_cast<std::uint16_t>(std::strlen(c->name)));
      out.insert(out.end(), c->name, c->name + std::strlen(c->name));
      index_[c] = next_++;
    }
    index_[o] = next_++;
    if (auto* item = dynamic_cast<const CIndexItem*>(o)) {
      out.push_back(static_cast<std::uint8_t>(item->name.size()));
      out.insert(out.end(), item->name.begin(), item->name.end());
      object(item->back);
      object(item->next);
    }
  }

 private:
  std::unordered_map<const void*, std::uint32_t> index_;
  std::uint32_t next_ = 1;
  void word(std::uint16_t w) {
    out.push_back(static_cast<std::uint8_t>(w));
    out.push_back(static_cast<std::uint8_t>(w >> 8));
  }
  void tag(std::uint32_t i, bool isClass) {
    if (i < 0x7FFF) return word(static_cast<std::uint16_t>(isClass ? 0x8000 | i : i));
    word(0x7FFF);
    std::uint32_t d = isClass ? 0x80000000u | i : i;
    for (int k = 0; k < 4; ++k) out.push_back(static_cast<std::uint8_t>(d >> (8 * k)));
  }
};

// n items on the heap, every third a leaf; each refers back to one stored earlier (far or near),
// and every fourth to the item after it.
std::vector<std::unique_ptr<CIndexItem>> makeItems(std::size_t n) {
  std::vector<std::unique_ptr<CIndexItem>> items;
  for (std::size_t i = 0; i < n; ++i) {
    items.push_back(i % 3 == 2 ? std::make_unique<CIndexLeaf>() : std::make_unique<CIndexItem>());
    items.back()->name = "item-" + std::to_string(i);
  }
  for (std::size_t i = 1; i < n; ++i) {
    items[i]->back = items[i % 5 == 0 ? (i * 7919) % i : i - 1].get();
    if (i % 4 == 0 && i + 1 < n) items[i]->next = items[i + 1].get();
  }
  return items;
}

}  // namespace

// 100,000 items with shared references, each stored once then referred to: with the count (the
// index made big enough at once) and without (grown from its first size), the same bytes as the
// reference writer's; read back, the same graph with one object per item.
TEST(ArchiveIndex, ManySharedReferencesRoundTripByteForByte) {
  const std::size_t n = 100000;
  auto items = makeItems(n);
  ReferenceWriter ref;
  for (const auto& item : items) ref.object(item.get());
  for (bool counted : {true, false}) {
    SCOPED_TRACE(counted ? "counted" : "not counted");
    Bytes got = stored([&](Archive& ar) {
      if (counted) ar.WriteCount(static_cast<std::uint32_t>(n));
      for (const auto& item : items) ar.WriteObject(item.get());
    });
    std::size_t countBytes = counted ? 6 : 0;  // FF FF and the DWORD count
    ASSERT_EQ(got.size(), ref.out.size() + countBytes);
    ASSERT_TRUE(std::equal(ref.out.begin(), ref.out.end(), got.begin() + static_cast<std::ptrdiff_t>(countBytes)));
  }

  Bytes in = stored([&](Archive& ar) {
    for (const auto& item : items) ar.WriteObject(item.get());
  });
  nbx::archive::MemoryFile file(in.data(), in.size());
  Archive ar(file, Archive::load);
  std::vector<CIndexItem*> back;
  for (std::size_t i = 0; i < n; ++i) back.push_back(ar.ReadObject<CIndexItem>());
  std::unordered_map<const CIndexItem*, std::size_t> position;
  for (std::size_t i = 0; i < n; ++i) position[items[i].get()] = i;
  auto same = [&](const CIndexItem* original, const CIndexItem* read) {
    return original == nullptr ? read == nullptr : read == back[position.at(original)];
  };
  std::size_t wrong = 0;
  for (std::size_t i = 0; i < n; ++i) {
    const CIndexItem& o = *items[i];
    const CIndexItem& r = *back[i];
    if (r.name != o.name || r.GetRuntimeClass() != o.GetRuntimeClass() || !same(o.back, r.back) || !same(o.next, r.next))
      ++wrong;
  }
  EXPECT_EQ(wrong, 0u);
  EXPECT_EQ(ar.CreatedObjects().size(), n);
  deleteCreated(ar);
}

// Objects packed 8 bytes apart: two share each home slot, and the slots of a whole run of them
// are taken. Each is stored once and referred to after, and reads back as one object.
TEST(ArchiveIndex, PackedObjectsKeepTheirIdentity) {
  const std::size_t n = 70000;
  std::vector<CIndexTiny> tiny(n);
  static_assert(sizeof(CIndexTiny) == 8);
  ReferenceWriter ref;
  for (const auto& t : tiny) ref.object(&t);
  for (std::size_t i = n; i-- > 0;) ref.object(&tiny[i]);
  Bytes got = stored([&](Archive& ar) {
    for (const auto& t : tiny) ar.WriteObject(&t);
    for (std::size_t i = n; i-- > 0;) ar.WriteObject(&tiny[i]);
  });
  ASSERT_EQ(got, ref.out);

  nbx::archive::MemoryFile file(got.data(), got.size());
  Archive ar(file, Archive::load);
  std::vector<Object*> first;
  for (std::size_t i = 0; i < n; ++i) first.push_back(ar.ReadObject(classOf<CIndexTiny>()));
  std::size_t wrong = 0;
  for (std::size_t i = n; i-- > 0;) wrong += ar.ReadObject(classOf<CIndexTiny>()) != first[i];
  EXPECT_EQ(wrong, 0u);
  EXPECT_EQ(ar.CreatedObjects().size(), n);
  deleteCreated(ar);
}

// Pointer patterns that crowd the index (the keys are never dereferenced), from a small first size
// so that it grows past it many times: every key found with its index, keys never added not found.
TEST(ArchiveIndex, CrowdedPointerPatternsAreAllFound) {
  struct Pattern {
    const char* name;
    std::uintptr_t stride;
  } patterns[] = {
      {"8 bytes apart", 8},                   // two keys a home slot, runs of taken slots
      {"16 bytes apart", 16},                 // one a home slot, every slot of a run taken
      {"4 KiB apart", 4096},                  // the same offset in each 64 KiB
      {"64 KiB apart", 64 * 1024},            // one key a 64 KiB block, all at the same offset
      {"1 MiB apart", 1024 * 1024},
      {"table size apart", 16 * 262144},      // the stride of the home slots' wrap at 100,000 keys
  };
  const std::uint32_t n = 100000;
  for (const Pattern& p : patterns) {
    SCOPED_TRACE(p.name);
    nbx::archive::detail::PointerIndex index(16, false);
    const std::uintptr_t base = 0x7f0000000000u;
    auto key = [&](std::uint32_t i) { return reinterpret_cast<const void*>(base + i * p.stride); };
    for (std::uint32_t i = 0; i < n; ++i) {
      auto& slot = index.slotFor(key(i));
      ASSERT_EQ(slot.key, nullptr) << i;
      index.add(slot, key(i), i + 1);
    }
    EXPECT_EQ(index.size(), n);
    EXPECT_GE(index.slotCount(), 2u * n);
    std::uint32_t wrong = 0, found = 0;
    for (std::uint32_t i = 0; i < n; ++i) {
      wrong += index.find(key(i)) != i + 1;
      // Between the keys (odd addresses, before the first and after the last): never added.
      found += index.find(reinterpret_cast<const void*>(base + i * p.stride + 1)) != 0;
    }
    found += index.find(reinterpret_cast<const void*>(base - p.stride)) != 0;
    EXPECT_EQ(wrong, 0u);
    EXPECT_EQ(found, 0u);
    index.insert(key(7), 99);  // a key added again takes the new index
    EXPECT_EQ(index.find(key(7)), 99u);
    EXPECT_EQ(index.size(), n);
  }
}
