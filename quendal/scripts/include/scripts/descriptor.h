#pragma once
// The base of every script command: its parsed items while its element is open, its name, its
// difference records, and the parse loop shared by all commands with the per-kind readers.
#include <memory>
#include <string>
#include <vector>

#include "scripts/parameters.h"

class CBaseParameterDiff;

// How a parameter's element is read.
enum class EParamKind {
  Text,           // one value, stored unchanged (first value wins)
  MultiLineText,  // every value up to the end tag, joined by CR LF
  Keyword,        // one of the binding's keywords
  KeywordList,    // repeated keyword, a repeat refused
  TextList,       // repeated name, kept once
  TextSeries,     // repeated text, every value kept in order
  Decimal,        // digits only
  Range,          // two decimals separated by one blank
  Hexadecimal,    // "0x" and hexadecimal digits
  Group,          // an element that only holds other parameters
  Alarm,          // threshold and period children
  Routes,         // destination, netmask, gateway, interface children
  Vlans,          // Number, Address, NetMask children
  VrrpVlans,      // VNumber, VAddress, VNetMask, VVirtualInterfaceId children
  PortList,       // attribute type, port children
  Own,            // read by the command's ParseOwnParameter, at its start and end tags
};

struct SParamBinding {
  int tag;
  EParamKind kind;
  CParameterHeader* param;
  const std::vector<std::string>* keywords = nullptr;  // Keyword kinds; null accepts any text
};

class CObjDescriptorHeader {
 public:
  CObjDescriptorHeader(int type, int nameRequired);
  virtual ~CObjDescriptorHeader();
  CObjDescriptorHeader(const CObjDescriptorHeader&) = delete;
  CObjDescriptorHeader& operator=(const CObjDescriptorHeader&) = delete;

  virtual std::string GetDescription() { return {}; }
  virtual bool IsDuplicateOf(CObjDescriptorHeader*) { return false; }
  virtual bool IsSameObject(CObjDescriptorHeader*) { return false; }
  virtual bool IsSameVrrpGroup(CObjDescriptorHeader*) { return false; }
  virtual bool ComputeDifferences(CObjDescriptorHeader*) { return true; }
  bool HasDifferences(CObjDescriptorHeader* other) { return !ComputeDifferences(other); }
  virtual void WriteToScript() = 0;
  // Reads the parameters from the child items, checks the required ones and ends the creation.
  virtual bool ParseChildren();
  virtual bool Apply(int registry, int pass);

  int GetType() const { return m_type; }
  std::string GetTagName() const;
  std::vector<std::unique_ptr<CBaseParameterDiff>>& GetParameterDiffList() { return m_diffs; }
  void AddChildItem(std::unique_ptr<CTagOrParam> item) { AddChildItem(std::move(*item)); }
  void AddChildItem(CTagOrParam&& item) {
    if (m_children.capacity() == 0) adoptSpareChildren();
    m_children.push_back(std::move(item));
  }
  void DeleteChildItems();
  int GetChildCount() const { return static_cast<int>(m_children.size()); }
  virtual bool ParseNameParameter(const CTagOrParam& item);
  // The "behind" parameter of the commands that place an object; null for the others.
  virtual CParameterString* GetBehindParameter() { return nullptr; }
  const std::vector<SParamBinding>& GetBindings() const { return m_bindings; }

  std::int32_t m_afterProcessingStart;
  std::int32_t m_reserved = 0;
  CParameterString m_name;

 protected:
  // Declares a parameter's tag and reader; in member order.
  void Bind(int tag, EParamKind kind, CParameterHeader& param, const std::vector<std::string>* keywords = nullptr) {
    m_bindings.push_back({tag, kind, &param, keywords});
  }
  void ReserveBindings(std::size_t count) { m_bindings.reserve(count); }
  // Withdraws a tag's binding: the tag then goes to ParseUnboundTag.
  void Unbind(int tag);
  // Runs after the loop when every item was accepted: the mandatory parameters are there (61296).
  virtual bool CheckConsistency();
  // A child tag that no binding names: 61284 and FALSE. The device commands hand it to their family.
  virtual bool ParseUnboundTag(const CTagOrParam& item, int tag);
  // The next child item at the parse position, advancing it; null at the end.
  const CTagOrParam* NextChild();
  // The number of child items not read yet.
  std::size_t RemainingChildren() const { return m_children.size() - m_parsePos; }
  // Reads a parameter bound with EParamKind::Own; called with its start and its end tag.
  virtual bool ParseOwnParameter(const SParamBinding&, const CTagOrParam&) { return true; }
  // Called after the mandatory check passed.
  virtual void EndParse() {}
  // Runs at a parameter's tag start, before its value is read (also for an empty element); FALSE
  // after a message refuses the parameter.
  virtual bool CheckBeforeParameter(const SParamBinding&, const CTagOrParam&) { return true; }
  // A bound parameter's reader refused the item (its message shown).
  virtual void OnParameterRefused(const SParamBinding&, const CTagOrParam&) {}

  // The value after a parameter's start tag; `empty` for an empty element. FALSE (61283 shown) for
  // a nested element.
  bool readValue(const CTagOrParam& start, const std::string& paramTag, std::string& value, bool& empty);
  bool unexpectedValue(const std::string& value, const std::string& paramTag);

 private:
  bool readParameter(const SParamBinding& b, const CTagOrParam& item);
  bool readFields(const CTagOrParam& start, const std::vector<int>& fields, std::vector<std::string>& values);
  // A route or VLAN element: exactly one of each sub-element, any order, each with a value.
  // An optional trailing sub-element, when given, comes last and fills the value after the fields'.
  bool readElementFields(const CTagOrParam& start, const std::vector<int>& fields, std::vector<std::string>& values,
                         bool& empty, int optionalLast = 0);

  int m_type;
  std::vector<std::unique_ptr<CBaseParameterDiff>> m_diffs;
  std::vector<CTagOrParam> m_children;
  // Commands are read one at a time: the storage of the last one's items serves the next.
  void adoptSpareChildren();
  std::size_t m_parsePos = 0;  // index of the next child item
  std::vector<SParamBinding> m_bindings;
};
