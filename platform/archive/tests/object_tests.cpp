// Object references, class records, the class registry, and cut or damaged input.
#include <algorithm>
#include <cstring>

#include "archive_test_util.h"

using namespace archive_test;
using nbx::archive::Archive;
using nbx::archive::ArchiveException;
using nbx::archive::classOf;
using nbx::archive::Object;

class CTestDocument : public Object {
  NBX_DECLARE_CLASS(CTestDocument)
};

// The links between nodes are plain pointers and a node deletes none of them. On the storing side
// Tree or the test frees the nodes; after a load the test hands the archive to deleteCreated.
class CTestNode : public Object {
  NBX_DECLARE_CLASS(CTestNode)
 public:
  std::string name;
  CTestNode* parent = nullptr;
  std::vector<CTestNode*> children;
  // Stays 0 until a load fills it, so a test can compare it with the schema number in the stream.
  std::uint32_t schemaRead = 0;

  CTestNode* add(CTestNode* child) {
    child->parent = this;
    children.push_back(child);
    return child;
  }
  // The two branches must keep the same field order: name, parent reference, child list. Storing
  // the child list writes a child in full where it first appears, so storing a root stores its
  // tree.
  void Serialize(Archive& ar) override {
    if (ar.IsStoring()) {
      ar << name << parent;
      nbx::archive::WriteObjectList<CTestNode>(ar, children);
    } else {
      // An object that names its class by index has no schema of its own in the stream; the value
      // then comes from the class record read earlier.
      schemaRead = ar.GetObjectSchema();
      ar >> name >> parent;
      nbx::archive::ReadObjectList<CTestNode>(ar, children);
    }
  }
};

class CTestLeaf : public CTestNode {
  NBX_DECLARE_CLASS(CTestLeaf)
 public:
  std::int32_t value = 0;
  // The base part comes first in both directions. A leaf "c" under object 3 with value 7 gives 01
  // 'c', 03 00 for the parent, 00 00 for no children, then 07 00 00 00.
  void Serialize(Archive& ar) override {
    CTestNode::Serialize(ar);
    if (ar.IsStoring())
      ar << value;
    else
      ar >> value;
  }
};

// Schema 0, not versionable: the form of the model's root class.
class CTestFixed : public Object {
  // It has no Serialize override, and the tests that load it supply a class record with nothing
  // behind it.
  NBX_DECLARE_CLASS(CTestFixed)
};

// A base that no reader may create.
class CTestAbstract : public Object {
  // Registered without the creatable flag: the name can be looked up, but an object record that
  // uses it must fail with badClass.
  NBX_DECLARE_CLASS(CTestAbstract)
};

// The third argument is the schema stored after FF FF in a class record, hence the 01 00 in the
// expected bytes below. CTestLeaf gives CTestNode as its base, which is what lets a leaf be read
// where a node is expected.
NBX_IMPLEMENT_CLASS(CTestDocument, nbx::archive::Object, 1, nbx::archive::kVersionable | nbx::archive::kCreatable)
NBX_IMPLEMENT_CLASS(CTestNode, nbx::archive::Object, 1, nbx::archive::kVersionable | nbx::archive::kCreatable)
NBX_IMPLEMENT_CLASS(CTestLeaf, CTestNode, 1, nbx::archive::kVersionable | nbx::archive::kCreatable)
NBX_IMPLEMENT_CLASS(CTestFixed, nbx::archive::Object, 0, nbx::archive::kCreatable)
NBX_IMPLEMENT_CLASS(CTestAbstract, nbx::archive::Object, 1, 0)

namespace {

// A root "r" with two children, the leaf "c" holding 7 and the plain node "d". The root lives
// inside the struct while the children are on the heap and are deleted by the destructor; leaf and
// other merely point at them.
struct Tree {
  CTestNode root;
  CTestLeaf* leaf;
  CTestNode* other;
  Tree() {
    root.name = "r";
    leaf = static_cast<CTestLeaf*>(root.add(new CTestLeaf));
    leaf->name = "c";
    leaf->value = 7;
    other = root.add(new CTestNode);
    other->name = "d";
  }
  ~Tree() {
    for (CTestNode* c : root.children) delete c;
  }
};

}  // namespace

TEST(ArchiveObjects, RegistryKnowsClassesByNameWithTheirTraits) {
  const nbx::archive::ClassInfo* leaf = nbx::archive::ClassInfo::FromName("CTestLeaf");
  // An assertion and not an expectation, because the lines below dereference leaf and a failed
  // lookup returns null.
  ASSERT_EQ(leaf, classOf<CTestLeaf>());
  EXPECT_TRUE(leaf->IsDerivedFrom(classOf<CTestNode>()));
  EXPECT_TRUE(leaf->IsDerivedFrom(classOf<Object>()));
  EXPECT_FALSE(classOf<CTestNode>()->IsDerivedFrom(leaf));
  EXPECT_TRUE(leaf->IsVersionable());
  EXPECT_FALSE(classOf<CTestFixed>()->IsVersionable());
  EXPECT_FALSE(classOf<CTestAbstract>()->IsCreatable());
  EXPECT_EQ(nbx::archive::ClassInfo::FromName("CTestMissing"), nullptr);
  std::unique_ptr<Object> o(leaf->CreateObject());
  EXPECT_TRUE(o->IsKindOf(classOf<CTestNode>()));
  EXPECT_EQ(o->GetRuntimeClass(), leaf);
}

TEST(ArchiveObjects, ParentAndChildReferToEachOtherByteForByte) {
  Tree t;
  Bytes got = stored([&](Archive& ar) {
    // The document class record takes index 1, so the classes and objects that follow count from
    // 2.
    ar.SerializeClass(classOf<CTestDocument>());
    // Storing the root already writes both children inside its list. The leaf that follows is
    // therefore a bare back reference, and the null pointer is index 0.
    ar << &t.root << t.leaf << static_cast<const Object*>(nullptr);
  });
  // Classes and objects share one count, in the order they first appear: 1 document class, 2 node
  // class, 3 root, 4 leaf class, 5 leaf, 6 node "d". FF FF opens a new class, followed by its
  // schema and name length. A known class is its index with the top bit set, so class 2 is 0x8002,
  // stored as 02 80; an object is its bare index.
  Bytes want = hex("FF FF 01 00 0D 00 'CTestDocument'"                    // class 1
                   "FF FF 01 00 09 00 'CTestNode' 01 'r' 00 00 02 00"     // class 2, root 3
                   "FF FF 01 00 09 00 'CTestLeaf' 01 'c' 03 00 00 00 07 00 00 00"  // class 4, leaf 5
                   "02 80 01 'd' 03 00 00 00"                              // node 6
                   "05 00 00 00");                                          // the leaf again, null
  EXPECT_EQ(got, want);

  nbx::archive::MemoryFile file(want.data(), want.size());
  Archive ar(file, Archive::load);
  ar.SerializeClass(classOf<CTestDocument>());
  CTestNode* root = nullptr;
  CTestLeaf* leaf = nullptr;
  CTestNode* none = root;
  // The second read meets 05 00 and must yield the object made while the root's children were
  // read, not a new one.
  ar >> root >> leaf >> none;
  ASSERT_NE(root, nullptr);
  EXPECT_EQ(root->name, "r");
  EXPECT_EQ(root->parent, nullptr);
  ASSERT_EQ(root->children.size(), 2u);
  EXPECT_EQ(root->children[0], leaf);
  // The child refers to object 3 while the root is still in the middle of its own Serialize, so
  // the reader has to enter an object in its table before it loads the fields.
  EXPECT_EQ(leaf->parent, root);
  EXPECT_EQ(leaf->value, 7);
  EXPECT_EQ(root->children[1]->GetRuntimeClass(), classOf<CTestNode>());
  EXPECT_EQ(root->children[1]->parent, root);
  EXPECT_EQ(none, nullptr);
  // Root, leaf and "d". Class records take up indexes but are not objects, and the back reference
  // creates nothing.
  EXPECT_EQ(ar.CreatedObjects().size(), 3u);
  deleteCreated(ar);
}

// Indexes from 0x7FFF on take the escape, for objects and for classes: n plain nodes, then two
// leaves (a new class, then the same class), a reference to the first leaf and one to the last node.
TEST(ArchiveObjects, IndexEscapesFrom0x7FFF) {
  // With 0x7FFB nodes the objects run from 3 to 0x7FFD, so the leaf class is 0x7FFE and still fits
  // the short form: 0x8000 | 0x7FFE is FE FF. One node more makes it 0x7FFF, whose short form
  // would be FF FF, the new class mark. It is written as FF 7F and the 32-bit index with the top
  // bit set, FF 7F 00 80. Object 0x7FFF needs the escape too, because its short form is the escape
  // itself.
  struct Case {
    std::uint32_t nodes;
    const char* leafClassTag;  // the second leaf's class reference
    const char* leafRef;
    const char* lastNodeRef;
  } cases[] = {
      {0x7FFB, "FE FF", "FF 7F FF 7F 00 00", "FD 7F"},              // class 0x7FFE, leaf 0x7FFF, node 0x7FFD
      {0x7FFC, "FF 7F FF 7F 00 80", "FF 7F 00 80 00 00", "FE 7F"},  // class 0x7FFF, leaf 0x8000, node 0x7FFE
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.nodes);
    // Sized once and not changed afterwards, so the addresses by which the nodes are referred to
    // stay the same. The nodes have no parent or children, so one store adds exactly one object.
    std::vector<CTestNode> nodes(c.nodes);
    CTestLeaf leaf1, leaf2;
    auto writeNodes = [&](Archive& ar) {
      ar.SerializeClass(classOf<CTestDocument>());
      for (const CTestNode& n : nodes) ar << &n;
    };
    // The same nodes are stored alone first to learn how long the uninteresting part is; after
    // that only the tail has to be spelled out.
    Bytes prefix = stored(writeNodes);
    Bytes all = stored([&](Archive& ar) {
      writeNodes(ar);
      ar << &leaf1 << &leaf2 << &leaf1 << &nodes.back();
    });
    ASSERT_GT(all.size(), prefix.size());
    ASSERT_TRUE(std::equal(prefix.begin(), prefix.end(), all.begin()));
    // An empty leaf: one byte of name length, two for the null parent, two for the child count and
    // four for the value.
    Bytes leafBody = hex("00 00 00 00 00 00 00 00 00");
    Bytes want = hex("FF FF 01 00 09 00 'CTestLeaf'") + leafBody + hex(c.leafClassTag) + leafBody + hex(c.leafRef) +
                 hex(c.lastNodeRef);
    EXPECT_EQ(Bytes(all.begin() + static_cast<std::ptrdiff_t>(prefix.size()), all.end()), want);

    nbx::archive::MemoryFile file(all.data(), all.size());
    Archive ar(file, Archive::load);
    ar.SerializeClass(classOf<CTestDocument>());
    CTestNode* last = nullptr;
    // The variable is overwritten on each turn and ends up at the last node, the one the final
    // reference has to find again.
    for (std::uint32_t i = 0; i < c.nodes; ++i) ar >> last;
    CTestLeaf *l1, *l2, *again;
    CTestNode* lastAgain;
    ar >> l1 >> l2 >> again >> lastAgain;
    EXPECT_NE(l1, l2);
    EXPECT_EQ(again, l1);
    EXPECT_EQ(lastAgain, last);
    deleteCreated(ar);
  }
}

TEST(ArchiveObjects, VersionableClassesAcceptAnySchemaAndTellIt) {
  // There is no document record here, so the node class is index 1. The first object follows a
  // class record with schema 5; the second says only 01 80, class 1, and must still report 5.
  Bytes in = hex("FF FF 05 00 09 00 'CTestNode' 00 00 00 00 00  01 80 00 00 00 00 00");
  CTestNode *a = nullptr, *b = nullptr;
  EXPECT_EQ(loadCause(in,
                      [&](Archive& ar) {
                        ar >> a >> b;
                        EXPECT_EQ(a->schemaRead, 5u);
                        EXPECT_EQ(b->schemaRead, 5u);
                      }),
            ArchiveException::none);
  // Schema 0 of the non-versionable class is its own; any other is refused.
  EXPECT_EQ(loadCause(hex("FF FF 00 00 0A 00 'CTestFixed'"), [](Archive& ar) { ar.ReadObject(nullptr); }),
            ArchiveException::none);
  // The same bytes as above but for the schema, 1 where the class is registered with 0.
  EXPECT_EQ(loadCause(hex("FF FF 01 00 0A 00 'CTestFixed'"), [](Archive& ar) { ar.ReadObject(nullptr); }),
            ArchiveException::badSchema);
}

TEST(ArchiveObjects, DamagedReferencesFailWithTheirCause) {
  // Asks for a CTestNode, so the cases using it fail either in decoding the reference or in the
  // lookup of the class.
  auto readNode = [](Archive& ar) { ar.ReadObject<CTestNode>(); };
  // A null class accepts an object of whatever class. The first read takes the good node and fills
  // the table with class 1 and object 2; the second meets the damaged reference.
  auto readTwo = [](Archive& ar) {
    ar.ReadObject(nullptr);
    ar.ReadObject(nullptr);
  };
  // Wants a class record of CTestDocument itself; null, an object index or another class's record
  // is refused.
  auto docClass = [](Archive& ar) { ar.SerializeClass(classOf<CTestDocument>()); };
  const std::string node = "FF FF 01 00 09 00 'CTestNode' 00 00 00 00 00 ";  // class 1, object 2
  // Input ending inside a class name counts as badClass, while input ending in the schema before
  // it is endOfFile. An index of the wrong sort, 02 80 for object 2 or 01 00 for class 1, is
  // badIndex just like one not yet given out.
  struct Case {
    const char* name;
    std::string bytes;
    std::function<void(Archive&)> read;
    int cause;
  } cases[] = {
      {"unknown class", "FF FF 01 00 04 00 'CFoo'", readNode, ArchiveException::badClass},
      {"name of 63 characters", "FF FF 01 00 3F 00 '" + std::string(63, 'A') + "'", readNode,
       ArchiveException::badClass},
      {"name of 64 characters", "FF FF 01 00 40 00 '" + std::string(64, 'A') + "'", readNode,
       ArchiveException::badClass},
      {"name cut short", "FF FF 01 00 09 00 'CTest'", readNode, ArchiveException::badClass},
      {"schema cut short", "FF FF 01", readNode, ArchiveException::endOfFile},
      {"class not of the expected kind", node, [](Archive& ar) { ar.ReadObject<CTestLeaf>(); },
       ArchiveException::badClass},
      {"document record naming another class", "FF FF 01 00 09 00 'CTestNode'", docClass, ArchiveException::badClass},
      {"object where the class record is required", "03 00", docClass, ArchiveException::badIndex},
      {"null where the class record is required", "00 00", docClass, ArchiveException::badIndex},
      {"object index not read yet", "05 00", readNode, ArchiveException::badIndex},
      {"big object index not read yet", "FF 7F 09 00 00 00", readNode, ArchiveException::badIndex},
      {"class index 0", "00 80", readNode, ArchiveException::badIndex},
      {"class index not read yet", "03 80", readNode, ArchiveException::badIndex},
      {"class index naming an object", node + "02 80", readTwo, ArchiveException::badIndex},
      {"object index naming a class", node + "01 00", readTwo, ArchiveException::badIndex},
      {"back reference of another kind", node + "02 00",
       [](Archive& ar) {
         // The first read accepts the node; the second finds the same object by its index but
         // wants a leaf, so the kind has to be checked on back references as well as on new
         // objects.
         ar.ReadObject(nullptr);
         ar.ReadObject<CTestLeaf>();
       },
       ArchiveException::badClass},
      {"class that cannot be created", "FF FF 01 00 0D 00 'CTestAbstract'", [](Archive& ar) { ar.ReadObject(nullptr); },
       ArchiveException::badClass},
      {"count of null references beyond the input", "FF FF FF FF FF FF 00 00 00 00",
       [](Archive& ar) {
         // The count bytes are all ones and hardly any input follows, so the read has to stop with
         // an error and not trust the count.
         std::vector<CTestNode*> l;
         nbx::archive::ReadObjectList<CTestNode>(ar, l);
       },
       ArchiveException::endOfFile},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(loadCause(hex(c.bytes), c.read), c.cause);
  }
}

TEST(ArchiveObjects, NestingBeyondTheLimitFailsWithoutExhaustingTheStack) {
  // A chain of nodes, each the only child of the one before.
  auto chain = [](int depth) {
    // The first node brings the class record, then an empty name, a null parent and a child count
    // of 1. Later nodes name the class as 01 80.
    Bytes b = hex("FF FF 01 00 09 00 'CTestNode' 00 00 00 01 00");
    const Bytes next = hex("01 80 00 00 00 01 00");
    for (int i = 1; i < depth; ++i) b.insert(b.end(), next.begin(), next.end());
    // The last node also announces one child, and this null reference is it. A chain of 3 is 20 +
    // 2 * 7 + 2 = 36 bytes.
    return b + hex("00 00");
  };
  // Keeps the limit from being set too low: a hundred levels have to load.
  EXPECT_EQ(loadCause(chain(100), [](Archive& ar) { ar.ReadObject<CTestNode>(); }), ArchiveException::none);
  // The input is well formed and complete, so depth alone is what stops this read.
  EXPECT_EQ(loadCause(chain(Archive::kMaxReadDepth + 10), [](Archive& ar) { ar.ReadObject<CTestNode>(); }),
            ArchiveException::genericException);
}

// One stream of every kind of field; cut at every position it fails with end of file, or with bad
// class when the cut falls inside a class name; whole, it reads back.
TEST(ArchiveObjects, InputCutAtEveryPositionFailsWithItsCause) {
  Tree t;
  std::uint8_t record[40];
  // The cast keeps the low byte, 39 * 7 = 273 becoming 17, and the forty bytes still all differ,
  // so a shifted read shows up.
  for (int i = 0; i < 40; ++i) record[i] = static_cast<std::uint8_t>(i * 7);
  Bytes bytes = stored([&](Archive& ar) {
    ar.SerializeClass(classOf<CTestDocument>());
    // 300 characters are more than a single length byte can express, so the string needs a longer
    // length form than the short names do.
    ar << std::uint32_t{58} << std::int64_t{-1} << std::string(300, 't');
    // 0x10000 is the first count that does not fit in 16 bits. The count of 2 after it belongs to
    // the two entries that follow.
    ar.WriteCount(0x10000);
    ar.WriteCount(2);
    ar << std::uint32_t{0xAABBCCDD} << std::uint32_t{0x11223344};  // opaque 4-byte entries
    ar.Write(record, sizeof record);
    ar.WriteBlob(hex("01 02 03 04 05"));
    // The length is given because the text begins with a NUL; without it the string would be
    // empty.
    ar.WriteByteString(std::string("\x00\x01\xFF", 3));
    ar << nbx::archive::OleDateTime{0, 45000.5};
    ar << &t.root << t.leaf << std::uint32_t{1} << std::uint32_t{0};
  });

  // Mirrors the writes above field by field. On cut input the exception leaves at the read that
  // runs out, so the expectations after it are not reached with half-read values.
  auto read = [&](Archive& ar) {
    ar.SerializeClass(classOf<CTestDocument>());
    std::uint32_t version, w1, w2, session, next;
    std::int64_t date;
    std::string text, raw;
    ar >> version >> date >> text;
    EXPECT_EQ(ar.ReadCount(), 0x10000u);
    EXPECT_EQ(ar.ReadCount(), 2u);
    ar >> w1 >> w2;
    std::uint8_t rec[40];
    ar.ReadExact(rec, sizeof rec);
    EXPECT_EQ(std::memcmp(rec, record, 40), 0);
    EXPECT_EQ(ar.ReadBlob(), hex("01 02 03 04 05"));
    ar.ReadByteString(raw);
    nbx::archive::OleDateTime d;
    ar >> d;
    CTestNode* root = ar.ReadObject<CTestNode>();
    CTestLeaf* leaf = ar.ReadObject<CTestLeaf>();
    ar >> session >> next;
    EXPECT_EQ(version, 58u);
    EXPECT_EQ(date, -1);
    EXPECT_EQ(text, std::string(300, 't'));
    EXPECT_EQ(w2, 0x11223344u);
    EXPECT_EQ(raw, std::string("\x00\x01\xFF", 3));
    EXPECT_EQ(d.date, 45000.5);
    EXPECT_EQ(root->children[0], leaf);
    EXPECT_EQ(leaf->value, 7);
    EXPECT_EQ(session, 1u);
  };
  // The whole stream must load first, or the causes found for the cuts would mean nothing.
  ASSERT_EQ(loadCause(bytes, read), ArchiveException::none);

  std::vector<std::pair<std::size_t, std::size_t>> names;
  for (std::string n : {"CTestDocument", "CTestNode", "CTestLeaf"}) {
    // The first match is the class record, since later uses of a class are by index.
    auto it = std::search(bytes.begin(), bytes.end(), n.begin(), n.end());
    ASSERT_NE(it, bytes.end()) << n;
    auto at = static_cast<std::size_t>(it - bytes.begin());
    names.emplace_back(at, at + n.size());
  }
  for (std::size_t k = 0; k < bytes.size(); ++k) {
    // The range is half open. A cut at its start leaves the name length with no characters, a bad
    // class; a cut at its end leaves the name whole, and the next field hits the end of file.
    bool inName = std::any_of(names.begin(), names.end(), [&](auto r) { return k >= r.first && k < r.second; });
    int want = inName ? ArchiveException::badClass : ArchiveException::endOfFile;
    ASSERT_EQ(loadCause(bytes, k, read), want)
        << "cut at " << k << " of " << bytes.size();
  }
}
