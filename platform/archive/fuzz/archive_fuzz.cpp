// Fuzz target of the archive reader: any input either reads or fails with an archive error, never a
// crash, a hang or a leak; what was read writes out again in a form that reads back to the same bytes.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "platform/archive/archive.h"

using nbx::archive::Archive;
using nbx::archive::Object;

class CFuzzDocument : public Object {
  NBX_DECLARE_CLASS(CFuzzDocument)
};

class CFuzzNode : public Object {
  NBX_DECLARE_CLASS(CFuzzNode)
 public:
  std::string name;
  CFuzzNode* parent = nullptr;
  std::vector<CFuzzNode*> children;
  void Serialize(Archive& ar) override {
    ar.SerializeText(name);
    ar.SerializeObject(parent);
    if (ar.IsStoring())
      nbx::archive::WriteObjectList<CFuzzNode>(ar, children);
    else
      nbx::archive::ReadObjectList<CFuzzNode>(ar, children);
  }
};

class CFuzzLeaf : public CFuzzNode {
  NBX_DECLARE_CLASS(CFuzzLeaf)
 public:
  std::string password;
  std::vector<std::uint8_t> blob;
  nbx::archive::OleDateTime created;
  std::int64_t date = -1;
  std::vector<std::string> list;
  void Serialize(Archive& ar) override {
    CFuzzNode::Serialize(ar);
    ar.SerializeByteString(password);
    if (ar.IsStoring()) {
      ar.WriteBlob(blob);
      ar << created << date;
      nbx::archive::WriteStringList(ar, list);
    } else {
      blob = ar.ReadBlob();
      ar >> created >> date;
      nbx::archive::ReadStringList(ar, list);
    }
  }
};

// Schema 0 and not versionable; and a class no reader may create.
class CFuzzFixed : public Object {
  NBX_DECLARE_CLASS(CFuzzFixed)
};
class CFuzzAbstract : public CFuzzNode {
  NBX_DECLARE_CLASS(CFuzzAbstract)
};

NBX_IMPLEMENT_CLASS(CFuzzDocument, nbx::archive::Object, 1, nbx::archive::kVersionable | nbx::archive::kCreatable)
NBX_IMPLEMENT_CLASS(CFuzzNode, nbx::archive::Object, 1, nbx::archive::kVersionable | nbx::archive::kCreatable)
NBX_IMPLEMENT_CLASS(CFuzzLeaf, CFuzzNode, 1, nbx::archive::kVersionable | nbx::archive::kCreatable)
NBX_IMPLEMENT_CLASS(CFuzzFixed, nbx::archive::Object, 0, nbx::archive::kCreatable)
NBX_IMPLEMENT_CLASS(CFuzzAbstract, CFuzzNode, 1, 0)

namespace {

struct Content {
  std::uint32_t version = 0;
  std::vector<Object*> roots;
  std::vector<std::uint8_t> record;
};

// The layout of a document-like file: class record, version, raw record, then counted roots.
void readContent(Archive& ar, Content& c) {
  ar.SerializeClass(nbx::archive::classOf<CFuzzDocument>());
  ar >> c.version;
  c.record.resize(c.version & 0x3F);
  ar.ReadExact(c.record.data(), c.record.size());
  for (std::uint32_t n = ar.ReadCount(); n > 0; --n) c.roots.push_back(ar.ReadObject(nullptr));
}

void writeContent(Archive& ar, const Content& c) {
  ar.SerializeClass(nbx::archive::classOf<CFuzzDocument>());
  ar << c.version;
  ar.Write(c.record.data(), c.record.size());
  ar.WriteCount(static_cast<std::uint32_t>(c.roots.size()));
  for (const Object* o : c.roots) ar.WriteObject(o);
}

std::vector<std::uint8_t> store(const Content& c) {
  nbx::archive::MemoryFile file;
  Archive ar(file, Archive::store);
  writeContent(ar, c);
  ar.Close();
  return file.Detach();
}

// Reads `data`; answers true with the content when the whole layout read. `created` receives every
// object made, which the caller deletes.
bool load(const std::uint8_t* data, std::size_t size, Content& c, std::vector<Object*>& created) {
  nbx::archive::MemoryFile file(data, size);
  Archive ar(file, Archive::load, 256);
  bool ok = true;
  try {
    readContent(ar, c);
  } catch (const nbx::archive::ArchiveException&) {
    ok = false;
  }
  created.insert(created.end(), ar.CreatedObjects().begin(), ar.CreatedObjects().end());
  return ok;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::vector<Object*> created;
  Content first;
  if (load(data, size, first, created)) {
    std::vector<std::uint8_t> once = store(first);
    Content second;
    if (!load(once.data(), once.size(), second, created)) {
      std::fprintf(stderr, "stored content does not read back\n");
      std::abort();
    }
    if (store(second) != once) {
      std::fprintf(stderr, "content read back stores differently\n");
      std::abort();
    }
  }
  for (Object* o : created) delete o;
  return 0;
}
