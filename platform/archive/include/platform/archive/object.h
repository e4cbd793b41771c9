#pragma once
// Stands in for the framework's serializable object root and run-time classes. Every persistent
// class derives from nbx::archive::Object and describes itself with a ClassInfo: the name written in
// class records, the schema, whether other schemas are accepted (versionable), whether a reader may
// create it from its record (creatable) and its base class. Classes register by name when their
// library loads, so a reader finds them from a class record.
//
// Declaring a class (header), then defining its class information (one .cpp file):
//
//   class CXelTreeItem : public nbx::archive::Object {
//     NBX_DECLARE_CLASS(CXelTreeItem)
//    public:
//     void Serialize(nbx::archive::Archive& ar) override;
//   };
//
//   NBX_IMPLEMENT_CLASS(CXelTreeItem, nbx::archive::Object, 1,
//                       nbx::archive::kVersionable | nbx::archive::kCreatable)
//
//   void CXelTreeItem::Serialize(nbx::archive::Archive& ar) {
//     if (ar.IsStoring()) {
//       ar << m_object << m_parent << m_expandAction;  // references, then an int32_t
//       nbx::archive::WriteObjectList<CXelTreeItem>(ar, m_children);
//     } else {
//       ar >> m_object >> m_parent >> m_expandAction;  // m_object: CXelObject*, checked on reading
//       nbx::archive::ReadObjectList<CXelTreeItem>(ar, m_children);
//     }
//   }
//
// NBX_DECLARE_CLASS leaves the access public. NBX_IMPLEMENT_CLASS goes in the namespace of the
// class, with its unqualified name; that name is the one
// written to files. A creatable class needs a default constructor. A class only used as a base
// (never read from a file) gives flags 0. nbx::archive::classOf<T>() gives a class's ClassInfo;
// obj->IsKindOf(classOf<T>()) tests the derivation.
#include <cstdint>
#include <string_view>

namespace nbx::archive {

class Archive;
class Object;

enum ClassFlags : unsigned {
  kVersionable = 1,  // any schema is accepted on reading; the one read is given by GetObjectSchema
  kCreatable = 2,    // a reader may create the object from its class record
};

struct ClassInfo {
  const char* name;
  std::uint16_t schema;
  unsigned flags;
  const ClassInfo* base;
  Object* (*create)();  // null when not creatable

  bool IsVersionable() const { return (flags & kVersionable) != 0; }
  bool IsCreatable() const { return create != nullptr; }
  bool IsDerivedFrom(const ClassInfo* other) const;
  Object* CreateObject() const { return create ? create() : nullptr; }
  // The registered class of that name, or null.
  static const ClassInfo* FromName(std::string_view name);
};

// Enters a class in the registry for the lifetime of the object (a static one per class).
class Registration {
 public:
  explicit Registration(const ClassInfo& info);
  ~Registration();
  Registration(const Registration&) = delete;
  Registration& operator=(const Registration&) = delete;

 private:
  const ClassInfo* info_;
};

class Object {
 public:
  Object() = default;
  virtual ~Object() = default;
  Object(const Object&) = default;
  Object& operator=(const Object&) = default;

  virtual const ClassInfo* GetRuntimeClass() const { return &classInfo(); }
  // Writes or reads the object's own fields; the base writes nothing.
  virtual void Serialize(Archive&) {}
  bool IsKindOf(const ClassInfo* c) const { return GetRuntimeClass()->IsDerivedFrom(c); }

  static const ClassInfo& classInfo();
};

template <class T>
const ClassInfo* classOf() {
  return &T::classInfo();
}

namespace detail {
template <class T, unsigned Flags>
constexpr Object* (*creatorFor())() {
  if constexpr ((Flags & kCreatable) != 0)
    return []() -> Object* { return new T; };
  else
    return nullptr;
}
}  // namespace detail

}  // namespace nbx::archive

#define NBX_DECLARE_CLASS(Class)                                                   \
 public:                                                                           \
  static const ::nbx::archive::ClassInfo& classInfo();                             \
  const ::nbx::archive::ClassInfo* GetRuntimeClass() const override { return &classInfo(); }

#define NBX_IMPLEMENT_CLASS(Class, Base, schemaNumber, classFlags)                            \
  const ::nbx::archive::ClassInfo& Class::classInfo() {                                       \
    static const ::nbx::archive::ClassInfo info{                                              \
        #Class, static_cast<std::uint16_t>(schemaNumber), static_cast<unsigned>(classFlags),  \
        &Base::classInfo(), ::nbx::archive::detail::creatorFor<Class, (classFlags)>()};       \
    return info;                                                                              \
  }                                                                                           \
  static const ::nbx::archive::Registration nbxArchiveRegistration_##Class{Class::classInfo()};
