/*
 * Turns the flat run of tags and values held for one script element into typed parameter values.
 * ParseChildren drives the work: it takes items through NextChild and sends each tag to the name,
 * to a bound parameter or to the handler for unbound tags. The readers pull further items through
 * the same cursor, m_parsePos, so whatever one consumes is gone for the loop, and whatever it
 * leaves comes back there. A refused item is reported and remembered while parsing goes on; the
 * completeness check and EndParse run only when nothing was refused.
 */
#include "scripts/descriptor.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <cstdint>
#include <vector>

#include "resource.h"
#include "scripts/differences.h"
#include "scripts/engine.h"
#include "scripts/vocabulary.h"

using namespace nbx::scripts;

// The processing state is sampled once, here, and kept in m_afterProcessingStart; SetEarlyCommands
// runs only for descriptors built before processing started.
CObjDescriptorHeader::CObjDescriptorHeader(int type, int nameRequired)
    : m_afterProcessingStart(IsProcessingStarted() ? 1 : 0), m_name(nameRequired), m_type(type) {
  if (!m_afterProcessingStart) SetEarlyCommands();
}

CObjDescriptorHeader::~CObjDescriptorHeader() = default;

std::string CObjDescriptorHeader::GetTagName() const { return g_Tags.GetTagName(m_type); }

namespace {
// One buffer per thread, so it needs no lock. It passes between descriptors by swap, which keeps
// its capacity and avoids a new allocation for each element.
std::vector<CTagOrParam>& spareChildren() {
  thread_local std::vector<CTagOrParam> spare;
  return spare;
}
}  // namespace

// Call this while m_children is empty: the swap puts the old contents into the spare buffer, and
// the next descriptor on this thread to adopt it would start with those items.
void CObjDescriptorHeader::adoptSpareChildren() {
  m_children.swap(spareChildren());
  // A command's element holds tens of items; the security commands hundreds.
  if (m_children.capacity() < 64) m_children.reserve(64);
}

// Pointers handed out by NextChild, and references to the text inside those items, are invalid
// after this call.
void CObjDescriptorHeader::DeleteChildItems() {
  m_children.clear();
  m_parsePos = 0;
  std::vector<CTagOrParam>& spare = spareChildren();
  // The larger of the two buffers stays as the spare. With a spare of 64 and a list of 300, the
  // 300 is kept and the 64 is freed by the swap with a temporary below.
  if (spare.capacity() < m_children.capacity()) spare.swap(m_children);
  std::vector<CTagOrParam>().swap(m_children);
}

// The result points into m_children, so the list must not change while a caller holds it. At the
// end it returns null and leaves the cursor alone, so further calls also give null.
const CTagOrParam* CObjDescriptorHeader::NextChild() {
  if (m_parsePos >= m_children.size()) return nullptr;
  return &m_children[m_parsePos++];
}

// An empty or unfinished element is accepted without touching m_name; CheckConsistency then
// decides whether the name is missing. After a value, the closing tag is left for the main loop,
// which passes it back here and has it accepted by the first test.
bool CObjDescriptorHeader::ParseNameParameter(const CTagOrParam& item) {
  if (!item.IsTagStart()) return true;
  const CTagOrParam* next = NextChild();
  if (!next || next->IsTagEnd()) return true;
  if (!next->IsValue()) {
    ShowScriptMessage(IDS_SCRIPT_TAG_UNEXPECTED, {next->GetText(), item.GetText()});
    return false;
  }
  m_name.SetValue(next->GetText());
  return true;
}

bool CObjDescriptorHeader::Apply(int, int) {
  ShowScriptMessage(IDS_SCRIPT_APPLY_MISSING, {GetTagName(), m_name.GetValue()});
  return false;
}

// End tags are accepted silently because the matching start tag has already been reported;
// otherwise one unknown element would give two messages.
bool CObjDescriptorHeader::ParseUnboundTag(const CTagOrParam& item, int) {
  if (item.IsTagEnd()) return true;
  ShowScriptMessage(IDS_SCRIPT_INVALID_TAG, {item.GetText(), GetTagName()});
  return false;
}

// A refused item does not stop the loop, so one pass can report several errors. EndCurrentCreation
// runs on success and failure alike, after EndParse when that is called.
bool CObjDescriptorHeader::ParseChildren() {
  bool result = true;
  m_parsePos = 0;
  // The first binding of each tag, by tag number, for the commands with many parameters.
  constexpr std::size_t kDirectLookupFrom = 16, kTagLimit = 512;
  // Filled only when direct is true, and read only then. It holds positions in m_bindings, so that
  // list must not be reordered or shortened while the loop runs.
  std::array<std::int16_t, kTagLimit> bindingOfTag;
  // The upper limit keeps every position within a 16-bit signed entry, and each tag must be a
  // valid index from 0 to 511. If one binding fails this, all lookups use the linear search.
  const bool direct = m_bindings.size() >= kDirectLookupFrom && m_bindings.size() < 0x7FFF &&
                      std::all_of(m_bindings.begin(), m_bindings.end(), [](const SParamBinding& x) {
                        return x.tag >= 0 && static_cast<std::size_t>(x.tag) < kTagLimit;
                      });
  if (direct) {
    bindingOfTag.fill(-1);
    // Filled from the back so that the first binding wins, as in the linear search: for a tag
    // bound at positions 3 and 9, 9 is written first and then replaced by 3.
    for (std::size_t i = m_bindings.size(); i-- > 0;)
      bindingOfTag[static_cast<std::size_t>(m_bindings[i].tag)] = static_cast<std::int16_t>(i);
  }
  auto bindingFor = [&](int tag) {
    if (!direct)
      return std::find_if(m_bindings.begin(), m_bindings.end(), [tag](const SParamBinding& x) { return x.tag == tag; });
    // The bindings' tags were range-checked, but this one comes from the script, so it is checked
    // before indexing. Out of range means unbound.
    const std::int16_t i = tag >= 0 && static_cast<std::size_t>(tag) < kTagLimit ? bindingOfTag[static_cast<std::size_t>(tag)] : -1;
    return i >= 0 ? m_bindings.begin() + i : m_bindings.end();
  };
  while (const CTagOrParam* item = NextChild()) {
    // Text reaching this level was not taken by a reader, for example the value of a parameter
    // refused before it was read.
    if (item->IsValue()) continue;
    const int tag = TagIdOf(*item);
    bool ok;
    // Tested before the bindings, so a binding for TAG_NAME would not be reached.
    if (tag == TAG_NAME) {
      ok = ParseNameParameter(*item);
    } else {
      auto b = bindingFor(tag);
      if (b == m_bindings.end()) {
        ok = ParseUnboundTag(*item, tag);
      } else {
        // The check runs for start tags only, and a refusal skips the reader, leaving the value
        // unread. End tags go straight to the reader, so ParseOwnParameter must cope with both.
        ok = (!item->IsTagStart() || CheckBeforeParameter(*b, *item)) &&
             (b->kind == EParamKind::Own ? ParseOwnParameter(*b, *item) : readParameter(*b, *item));
        if (!ok) OnParameterRefused(*b, *item);
      }
    }
    if (!ok) result = false;
  }
  // Skipped after a refusal, so a mandatory parameter whose value was just refused is not reported
  // again as missing.
  if (result) result = CheckConsistency();
  if (result) EndParse();
  EndCurrentCreation();
  return result;
}

// Gives a single message for the element, however many parameters are missing. Each binding needs
// a non-null param here, including the Group and Own kinds.
bool CObjDescriptorHeader::CheckConsistency() {
  bool missing = m_name.IsMissing();
  for (const auto& b : m_bindings) missing = missing || b.param->IsMissing();
  if (!missing) return true;
  ShowScriptMessage(IDS_SCRIPT_MANDATORY, {GetTagName()});
  return false;
}

// Removes every binding of the tag, which also drops its parameter from the mandatory check. The
// tag is then handled by ParseUnboundTag.
void CObjDescriptorHeader::Unbind(int tag) {
  m_bindings.erase(std::remove_if(m_bindings.begin(), m_bindings.end(), [tag](const SParamBinding& b) { return b.tag == tag; }),
                   m_bindings.end());
}

// Returns false so that a reader can report and refuse in one return statement.
bool CObjDescriptorHeader::unexpectedValue(const std::string& value, const std::string& paramTag) {
  ShowScriptMessage(IDS_SCRIPT_PARAM_UNEXPECTED, {value, paramTag});
  return false;
}

// Takes the item after a tag start: a value, or an end tag (an empty element).
bool CObjDescriptorHeader::readValue(const CTagOrParam& start, const std::string& paramTag, std::string& value,
                                     bool& empty) {
  const CTagOrParam* next = NextChild();
  // Running out of items counts as empty. For an empty element the end tag has been consumed and
  // value is left as it was; after a real value the end tag is still to come.
  empty = !next || next->IsTagEnd();
  if (empty) return true;
  if (!next->IsValue()) {
    ShowScriptMessage(IDS_SCRIPT_TAG_UNEXPECTED, {next->GetText(), paramTag});
    return false;
  }
  value = next->GetText();
  return true;
}

// Reads the child elements of a composite parameter up to its end tag; each field's first value.
bool CObjDescriptorHeader::readFields(const CTagOrParam& start, const std::vector<int>& fields,
                                      std::vector<std::string>& values) {
  // Results follow the order of fields, not the order in the script; a field that is absent or
  // empty leaves an empty string.
  values.assign(fields.size(), std::string());
  std::vector<bool> seen(fields.size(), false);
  while (const CTagOrParam* item = NextChild()) {
    if (item->IsValue()) continue;
    if (item->IsTagEnd()) {
      // Only the composite's own end tag finishes the read. The end tags of its fields, left
      // behind by readValue, are skipped.
      if (item->GetText() == start.GetText()) return true;
      continue;
    }
    const int tag = TagIdOf(*item);
    auto f = std::find(fields.begin(), fields.end(), tag);
    if (f == fields.end()) {
      ShowScriptMessage(IDS_SCRIPT_TAG_UNEXPECTED, {item->GetText(), start.GetText()});
      return false;
    }
    std::string value;
    bool empty;
    if (!readValue(*item, item->GetText(), value, empty)) return false;
    const auto i = static_cast<std::size_t>(f - fields.begin());
    // An empty occurrence does not count as the first value: an empty threshold followed by one
    // holding 5 yields 5.
    if (!empty && !seen[i]) {
      values[i] = value;
      seen[i] = true;
    }
  }
  return true;
}

// Stricter than readFields: expects exactly one start, value and end triple per field, in any
// order. An optionalLast of 0 means there is no optional sub-element; otherwise values gets one
// extra slot at the back for it.
bool CObjDescriptorHeader::readElementFields(const CTagOrParam& start, const std::vector<int>& fields,
                                             std::vector<std::string>& values, bool& empty, int optionalLast) {
  values.assign(fields.size() + (optionalLast ? 1 : 0), std::string());
  std::vector<bool> seen(fields.size(), false);
  const std::string& element = start.GetText();
  std::string repeated;
  empty = false;
  for (std::size_t n = 0; n < fields.size(); ++n) {
    const CTagOrParam* sub = NextChild();
    // Only an end tag in first position makes the element empty; after one or more fields it is an
    // error.
    if (n == 0 && sub && sub->IsTagEnd() && sub->GetText() == element) {
      empty = true;
      return true;
    }
    // The element may end early: its end tag is then the unexpected item, and nothing past it is read.
    if (!sub || !sub->IsTagStart()) {
      ShowScriptMessage(IDS_SCRIPT_TAG_UNEXPECTED, {sub ? sub->GetText() : element, element});
      return false;
    }
    auto f = std::find(fields.begin(), fields.end(), TagIdOf(*sub));
    if (f == fields.end()) {
      ShowScriptMessage(IDS_SCRIPT_TAG_UNEXPECTED, {sub->GetText(), element});
      return false;
    }
    const CTagOrParam* value = NextChild();
    if (!value || !value->IsValue()) {
      ShowScriptMessage(IDS_SCRIPT_TAG_UNEXPECTED, {sub->GetText(), element});
      return false;
    }
    const CTagOrParam* end = NextChild();
    if (!end || !end->IsTagEnd() || end->GetText() != sub->GetText()) {
      ShowScriptMessage(IDS_SCRIPT_TAG_UNEXPECTED, {end ? end->GetText() : element, element});
      return false;
    }
    const auto i = static_cast<std::size_t>(f - fields.begin());
    // As many triples are read as there are fields, so a repeat also means another field is
    // missing. Without a repeat, each field was given exactly once.
    if (seen[i] && repeated.empty()) repeated = sub->GetText();
    seen[i] = true;
    values[i] = value->GetText();
  }
  // Every sub-element is read before a repeat is refused.
  if (!repeated.empty()) {
    ShowScriptMessage(IDS_SCRIPT_DUPLICATED_FIELD, {element, repeated});
    return false;
  }
  // Here the element's own end tag stays unread and the main loop takes it. With an optional
  // sub-element it is consumed below, since it has to be read to tell whether the optional part is
  // present.
  if (!optionalLast) return true;
  // The optional sub-element, then the element's end.
  const CTagOrParam* sub = NextChild();
  if (sub && sub->IsTagEnd() && sub->GetText() == element) return true;
  if (!sub || !sub->IsTagStart() || TagIdOf(*sub) != optionalLast) {
    ShowScriptMessage(IDS_SCRIPT_TAG_UNEXPECTED, {sub ? sub->GetText() : element, element});
    return false;
  }
  const CTagOrParam* value = NextChild();
  // The end tag is fetched only after a real value; otherwise end stays null and the next test
  // refuses the element.
  const CTagOrParam* end = value && value->IsValue() ? NextChild() : nullptr;
  if (!end || !end->IsTagEnd() || end->GetText() != sub->GetText()) {
    ShowScriptMessage(IDS_SCRIPT_TAG_UNEXPECTED, {sub->GetText(), element});
    return false;
  }
  values.back() = value->GetText();
  const CTagOrParam* close = NextChild();
  if (!close || !close->IsTagEnd() || close->GetText() != element) {
    ShowScriptMessage(IDS_SCRIPT_TAG_UNEXPECTED, {close ? close->GetText() : element, element});
    return false;
  }
  return true;
}

namespace {

// A decimal of the script format: digits, after a minus sign for a negative value.
bool allDigits(const std::string& s) {
  // The size comparison refuses both an empty string and a lone minus sign.
  const std::size_t from = !s.empty() && s[0] == '-' ? 1 : 0;
  return s.size() > from && std::all_of(s.begin() + static_cast<std::ptrdiff_t>(from), s.end(),
                                        [](char c) { return c >= '0' && c <= '9'; });
}

// Both tests must pass: ParseDecimal reports whether it got a number, and allDigits limits the
// spelling to the script format. The output is written even when the result is false.
bool parseDigits(const std::string& s, int& out) {
  bool number = false;
  out = ParseDecimal(s, &number);
  return number && allDigits(s);
}

// Decimal digits only, within the 32-bit range.
bool parseUnsignedDigits(const std::string& s, int& out) {
  return !s.empty() && s[0] != '-' && parseDigits(s, out);
}

}  // namespace

// Each case casts b.param to a concrete class without a check, so the kind of a binding must match
// the real type of its parameter.
bool CObjDescriptorHeader::readParameter(const SParamBinding& b, const CTagOrParam& item) {
  const std::string& tag = item.GetText();
  // Nothing is consumed for a group, so its inner tags return to the main loop and are looked up
  // as parameters in their own right.
  if (b.kind == EParamKind::Group) return true;
  if (!item.IsTagStart()) return true;
  std::string value;
  bool empty = false;
  auto keywordOk = [&](const std::string& v) {
    // A null or empty keyword list accepts any value. Text parameters go through this test too.
    return !b.keywords || b.keywords->empty() || std::find(b.keywords->begin(), b.keywords->end(), v) != b.keywords->end();
  };
  switch (b.kind) {
    case EParamKind::Text:
    case EParamKind::Keyword: {
      if (!readValue(item, tag, value, empty)) return false;
      if (empty) return true;
      if (!keywordOk(value)) return unexpectedValue(value, tag);
      static_cast<CParameterString*>(b.param)->SetValue(value);
      return true;
    }
    // Joins successive values with line breaks, so "a" and "b" give "a\r\nb". Unlike Text, an
    // empty element still sets the parameter, to an empty string.
    case EParamKind::MultiLineText: {
      std::string joined;
      bool first = true;
      while (const CTagOrParam* next = NextChild()) {
        if (next->IsTagEnd()) break;
        if (!next->IsValue()) {
          ShowScriptMessage(IDS_SCRIPT_TAG_UNEXPECTED, {next->GetText(), tag});
          return false;
        }
        if (!first) joined += "\r\n";
        joined += next->GetText();
        first = false;
      }
      static_cast<CParameterString*>(b.param)->SetValue(joined);
      return true;
    }
    case EParamKind::KeywordList:
    case EParamKind::TextList:
    case EParamKind::TextSeries: {
      if (!readValue(item, tag, value, empty)) return false;
      if (empty) return true;
      auto* list = static_cast<CParameterStringList*>(b.param);
      // Each element adds one value, so a list is built from repeated elements. Only KeywordList
      // refuses a value that is already present.
      if (b.kind == EParamKind::KeywordList) {
        if (!keywordOk(value)) return unexpectedValue(value, tag);
        if (list->Find(value)) {
          ShowScriptMessage(IDS_SCRIPT_DUPLICATED_VALUE, {tag, value});
          return false;
        }
      }
      if (b.kind == EParamKind::TextSeries)
        list->AppendValue(value);
      else
        list->AddValue(value);
      return true;
    }
    case EParamKind::Decimal: {
      if (!readValue(item, tag, value, empty)) return false;
      if (empty) return true;
      int n;
      if (!parseUnsignedDigits(value, n)) return unexpectedValue(value, tag);
      static_cast<CParameterInt*>(b.param)->SetValue(n);
      return true;
    }
    case EParamKind::Range: {
      // Two port numbers, low then high, separated by any run of blanks, commas, tabs or line
      // feeds; a missing second number is 0, later tokens are ignored.
      if (!readValue(item, tag, value, empty)) return false;
      if (empty) return true;
      std::vector<std::string> tokens;
      std::size_t from = 0;
      while (tokens.size() < 2) {
        from = value.find_first_not_of(" ,\t\n\r", from);
        if (from == std::string::npos) break;
        const std::size_t to = value.find_first_of(" ,\t\n\r", from);
        tokens.push_back(value.substr(from, to == std::string::npos ? std::string::npos : to - from));
        // When the token reached the end of the text this is npos, and the next search then finds
        // nothing and ends the loop.
        from = to;
      }
      auto port = [](const std::string& t, int& out) { return parseUnsignedDigits(t, out) && out <= 65535; };
      int low = 0, high = 0;
      // "80, 443" gives 80 and 443, while "443 80" is refused. A lone "80" is refused as well,
      // because high stays 0; a lone "0" passes.
      if (tokens.empty() || !port(tokens[0], low) || (tokens.size() > 1 && !port(tokens[1], high)) || high < low)
        return unexpectedValue(value, tag);
      static_cast<CParameterDoubleInt*>(b.param)->SetValues(low, high);
      return true;
    }
    case EParamKind::Hexadecimal: {
      // A DSCP code: "0x" or "0X" and hexadecimal digits ("0x" alone is 0), six bits at most.
      if (!readValue(item, tag, value, empty)) return false;
      if (empty) return true;
      if (value.size() < 2 || value[0] != '0' || (value[1] != 'x' && value[1] != 'X')) return unexpectedValue(value, tag);
      unsigned code = 0;
      for (std::size_t i = 2; i < value.size(); ++i) {
        const auto c = static_cast<unsigned char>(value[i]);
        if (!std::isxdigit(c)) return unexpectedValue(value, tag);
        code = code * 16 + static_cast<unsigned>(std::isdigit(c) ? c - '0' : std::tolower(c) - 'a' + 10);
        // Tested after each digit, so code cannot overflow however long the text is. "0x2E" gives
        // 2, then 2 * 16 + 14 = 46; "0x40" reaches 64 and is refused.
        if (code > 63) return unexpectedValue(value, tag);
      }
      static_cast<CParameterInt*>(b.param)->SetValue(static_cast<int>(code));
      return true;
    }
    case EParamKind::Alarm: {
      std::vector<std::string> v;
      if (!readFields(item, {TAG_THRESHOLD, TAG_PERIOD}, v)) return false;
      int threshold = 0;
      // A missing threshold stays 0 and a negative one is accepted. The period has no such
      // default: even an empty text goes to ParsePeriodKeyword, and a negative result refuses it.
      if (!v[0].empty() && !parseDigits(v[0], threshold)) return unexpectedValue(v[0], "threshold");
      const int period = ParsePeriodKeyword(v[1]);
      if (period < 0) return unexpectedValue(v[1], "period");
      static_cast<CParameterDoubleInt*>(b.param)->SetValues(threshold, period);
      return true;
    }
    case EParamKind::Routes: {
      std::vector<std::string> v;
      // The indexes of v below follow this list of tags, so the two must be changed together.
      if (!readElementFields(item, {TAG_DESTINATION, TAG_NETMASK, TAG_GATEWAY, TAG_INTERFACE}, v, empty)) return false;
      if (empty) return true;
      CRoute r;
      r.SetDestination(v[0]);
      r.SetNetmask(v[1]);
      r.SetGateway(v[2]);
      r.SetInterface(v[3]);
      static_cast<CParameterRouteList*>(b.param)->AddRoute(r);
      return true;
    }
    case EParamKind::Vlans:
    case EParamKind::VrrpVlans: {
      std::vector<std::string> v;
      const bool vrrp = b.kind == EParamKind::VrrpVlans;
      const std::vector<int> fields = vrrp ? std::vector<int>{TAG_VNUMBER, TAG_VADDRESS, TAG_VNETMASK}
                                           : std::vector<int>{TAG_NUMBER, TAG_ADDRESS, TAG_NETMASK_VLAN};
      if (!readElementFields(item, fields, v, empty, vrrp ? TAG_VVIRTUAL_INTERFACE_ID : 0)) return false;
      if (empty) return true;
      CVLan vlan;
      vlan.SetNumber(v[0]);
      vlan.SetAddress(v[1]);
      vlan.SetNetMask(v[2]);
      // Only the VRRP form has a fourth entry, so vrrp has to be tested before v[3] is read.
      vlan.SetVirtualInterfaceId(vrrp && !v[3].empty() ? v[3] : "0");
      static_cast<CParameterVlanList*>(b.param)->AddValue(vlan);
      return true;
    }
    case EParamKind::PortList: {
      auto* ports = static_cast<CParameterStringIntList*>(b.param);
      for (const auto& a : item.GetAttributes())
        if (a.name == "type" && ports->GetText().empty()) ports->SetText(a.value);
      // Done before any port is read, so an element without ports is marked too.
      ports->MarkSet();
      while (const CTagOrParam* next = NextChild()) {
        if (next->IsValue()) continue;
        if (next->IsTagEnd()) {
          if (next->GetText() == tag) return true;
          continue;
        }
        if (TagIdOf(*next) != TAG_PORT) {
          ShowScriptMessage(IDS_SCRIPT_TAG_UNEXPECTED, {next->GetText(), tag});
          return false;
        }
        if (!readValue(*next, next->GetText(), value, empty)) return false;
        // The end tag of the empty port was already consumed by readValue, so the loop goes on
        // with the next item.
        if (empty) continue;
        int port;
        if (!parseDigits(value, port)) return unexpectedValue(value, next->GetText());
        ports->AddValue(port);
      }
      return true;
    }
    case EParamKind::Group:
      return true;
  }
  return true;
}
