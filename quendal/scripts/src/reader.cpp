#include "scripts/reader.h"

#include <libxml/parser.h>
#include <libxml/parserInternals.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <new>

#include "codepage.h"
#include "platform/registry/registry.h"
#include "resource.h"
#include "scripts/engine.h"
#include "scripts/vocabulary.h"
#include "scripts/writer.h"

using namespace nbx::scripts;

namespace {

bool isBlank(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

// Without the blanks, tabs, LF, VT, FF and CR at either end.
std::string_view trimmed(std::string_view text) {
  std::size_t first = 0, end = text.size();
  while (first < end && isBlank(text[first])) ++first;
  while (end > first && isBlank(text[end - 1])) --end;
  return text.substr(first, end - first);
}

long refuse() {
  ClearRegistry(1, true);
  return SCRIPT_E_FAIL;
}

}  // namespace

std::string TrimScriptText(std::string_view text) { return std::string(trimmed(text)); }

long CXConfContent::startElement(const std::string& name, std::vector<CAttribute> attributes) {
  return startTag(name, std::move(attributes));
}

long CXConfContent::endElement(const std::string& name) { return endTag(name); }

long CXConfContent::characters(const std::string& raw) { return characterRun(raw); }

CXConfContent::STagFacts CXConfContent::LookUpTag(std::string_view name) {
  STagFacts facts;
  facts.known = g_Tags.FindTagName(name, &facts.id);
  facts.command = IsCommandTagName(name);
  return facts;
}

long CXConfContent::startTag(std::string_view name, std::vector<CAttribute> attributes) {
  return startTag(name, LookUpTag(name), std::move(attributes));
}

long CXConfContent::endTag(std::string_view name) { return endTag(name, LookUpTag(name)); }

long CXConfContent::startTag(std::string_view name, const STagFacts& facts, std::vector<CAttribute> attributes) {
  if (!facts.known) {
    ShowScriptMessage(IDS_SCRIPT_UNKNOWN_TAG, {std::string(name)});
    return refuse();
  }
  if (facts.command) {
    if (!CreateDescriptor(
            std::make_unique<CTagOrParam>(facts.known, facts.id, CTagOrParam::TagStart, std::move(attributes))))
      return refuse();
    return SCRIPT_S_OK;
  }
  if (name != "root") {
    if (!AddChildTagToCurrent(CTagOrParam(facts.known, facts.id, CTagOrParam::TagStart, std::move(attributes))))
      return refuse();
    return SCRIPT_S_OK;
  }
  if (GetFileConfigurationType().empty()) {
    ShowScriptMessage(IDS_SCRIPT_PI_MISSING, {"configuration_type", "root"});
    return SCRIPT_E_FAIL;
  }
  return SCRIPT_S_OK;
}

long CXConfContent::endTag(std::string_view name, const STagFacts& facts) {
  if (name == "root") {
    if (!CheckScriptAtRootEnd()) return refuse();
    ResetReaderState();
    return SCRIPT_S_OK;
  }
  if (!facts.command) {
    if (!AddChildTagToCurrent(facts.known ? CTagOrParam(facts.known, facts.id, CTagOrParam::TagEnd)
                                          : CTagOrParam(std::string(name), CTagOrParam::TagEnd)))
      return refuse();
    return SCRIPT_S_OK;
  }
  if (!ParseCurrentDescriptor()) return refuse();
  return SCRIPT_S_OK;
}

long CXConfContent::characterRun(std::string_view raw) {
  const std::string_view text = trimmed(raw);
  if (text.empty()) return SCRIPT_S_OK;
  if (g_Tags.GetTagId(text) >= 0) {
    ShowScriptMessage(IDS_SCRIPT_VALUE_IS_TAG, {std::string(text)});
    return refuse();
  }
  if (!AddChildValueToCurrent(CTagOrParam(std::string(text), CTagOrParam::Value))) return refuse();
  return SCRIPT_S_OK;
}

long CXConfContent::processingInstruction(const std::string& rawTarget, const std::string& rawData) {
  const std::string target = TrimScriptText(rawTarget), data = TrimScriptText(rawData);
  if (target == "configuration_type") {
    if (data != "network" && data != "security_policy") {
      ShowScriptMessage(IDS_SCRIPT_INVALID_CONFIGURATION_TYPE, {data});
      return SCRIPT_E_FAIL;
    }
    if (!GetFileConfigurationType().empty()) {
      ShowScriptMessage(IDS_SCRIPT_PI_TWICE, {target});
      return SCRIPT_E_FAIL;
    }
    return SetFileConfigurationType(data) ? SCRIPT_S_OK : SCRIPT_E_FAIL;
  }
  if (target == "processing") {
    if (data != "start") {
      ShowScriptMessage(IDS_SCRIPT_INVALID_ACTION, {data});
      return SCRIPT_E_FAIL;
    }
    if (IsProcessingStarted()) {
      ShowScriptMessage(IDS_SCRIPT_PI_TWICE, {target});
      return SCRIPT_E_FAIL;
    }
    SetProcessingStarted();
  }
  return SCRIPT_S_OK;
}

long SAXErrorHandlerImpl::error(int line, int column, const std::string& message) {
  ShowScriptMessage(IDS_SCRIPT_PARSING_ERROR, {std::to_string(line), std::to_string(column), message});
  return SCRIPT_S_OK;
}

long SAXDTDHandlerImpl::documentType(int line) {
  ShowScriptMessage(IDS_SCRIPT_DOCTYPE, {std::to_string(line)});
  return SCRIPT_E_FAIL;
}

namespace {

// What the parser's callbacks share during one reading.
// The tag facts of the element names met so far, by the parser's pointer to the name: the parser
// keeps one copy of each name in its dictionary for the whole reading, so a name it owns there is
// looked up once. Direct-mapped; a clash replaces the older entry.
class TagFactsCache {
 public:
  // The facts kept for `raw`; null when none are.
  const CXConfContent::STagFacts* find(const xmlChar* raw) const {
    const Entry& e = entryOf(raw);
    return e.key == raw ? &e.facts : nullptr;
  }
  CXConfContent::STagFacts lookUp(xmlParserCtxtPtr parser, const xmlChar* raw, std::string_view name) {
    Entry& e = entryOf(raw);
    if (e.key == raw) return e.facts;
    const CXConfContent::STagFacts facts = CXConfContent::LookUpTag(name);
    // Only names the dictionary holds stay at their address unchanged until the reading ends.
    if (parser && parser->dict && xmlDictOwns(parser->dict, raw) == 1) e = {raw, facts};
    return facts;
  }

 private:
  struct Entry {
    const xmlChar* key = nullptr;
    CXConfContent::STagFacts facts;
  };
  Entry& entryOf(const xmlChar* raw) { return m_entries[(reinterpret_cast<std::uintptr_t>(raw) >> 3) % m_entries.size()]; }
  const Entry& entryOf(const xmlChar* raw) const {
    return m_entries[(reinterpret_cast<std::uintptr_t>(raw) >> 3) % m_entries.size()];
  }
  std::array<Entry, 256> m_entries{};
};

struct ParseContext {
  xmlParserCtxtPtr parser = nullptr;
  TagFactsCache tagFacts;
  CXConfContent content;
  SAXErrorHandlerImpl errors;
  SAXDTDHandlerImpl dtd;
  std::string text;  // character data since the last other event
  long result = SCRIPT_S_OK;
  std::size_t maxValue = 0;
};

// The longest value a script may hold, far above any real one: a setting of the user key.
std::size_t maxScriptValue() {
  const auto v = nbx::registry::getDword(nbx::registry::Root::CurrentUser,
                                         "Software\\Corvane\\Veldmark Domain Manager\\Settings", "MaxScriptValueLength");
  return v && *v ? *v : std::size_t{1} << 20;
}

ParseContext& ctx(void* p) { return *static_cast<ParseContext*>(p); }

std::string str(const xmlChar* s) { return s ? FromScriptCharacters(reinterpret_cast<const char*>(s)) : std::string(); }

// Parser text as program text: the parser's own bytes when the two agree, else converted into `store`.
std::string_view programText(std::string_view utf8, std::string& store) {
  if (utf8.find('\xC2') == std::string_view::npos) return utf8;
  store = FromScriptCharacters(utf8);
  return store;
}

std::string_view programText(const xmlChar* s, std::string& store) {
  return s ? programText(std::string_view(reinterpret_cast<const char*>(s)), store) : std::string_view();
}

// The facts of the parser's element name `raw` and its program text in `name` (in `store` when
// converted). A known name kept from before is the tag table's copy, the same text.
CXConfContent::STagFacts elementFacts(ParseContext& c, const xmlChar* raw, std::string& store, std::string_view& name) {
  if (raw)
    if (const CXConfContent::STagFacts* kept = c.tagFacts.find(raw); kept && kept->known) {
      name = *kept->known;
      return *kept;
    }
  name = programText(raw, store);
  return raw ? c.tagFacts.lookUp(c.parser, raw, name) : CXConfContent::LookUpTag(name);
}

void stop(ParseContext& c, long rc) {
  if (rc == SCRIPT_S_OK || c.result != SCRIPT_S_OK) return;
  c.result = rc;
  xmlStopParser(c.parser);
}

// Runs one handler call; an allocation failure clears the registry and ends the reading.
template <typename F>
void guarded(ParseContext& c, F f) {
  if (c.result != SCRIPT_S_OK) return;
  try {
    stop(c, f());
  } catch (const std::bad_alloc&) {
    ClearRegistry(1, true);
    stop(c, SCRIPT_E_OUTOFMEMORY);
  }
}

void flushText(ParseContext& c) {
  // A run of blanks alone (the layout between elements) holds no value.
  if (trimmed(c.text).empty()) {
    c.text.clear();
    return;
  }
  guarded(c, [&] {
    std::string converted;
    return c.content.characterRun(programText(c.text, converted));
  });
  c.text.clear();
}

void onStartElement(void* p, const xmlChar* localName, const xmlChar*, const xmlChar*, int, const xmlChar**,
                    int attributeCount, int, const xmlChar** attributes) {
  ParseContext& c = ctx(p);
  flushText(c);
  guarded(c, [&] {
    std::vector<CAttribute> list;
    for (int i = 0; i < attributeCount; ++i) {
      const xmlChar** a = attributes + 5 * i;
      const std::string_view value(reinterpret_cast<const char*>(a[3]), static_cast<std::size_t>(a[4] - a[3]));
      list.push_back({str(a[0]), FromScriptCharacters(value)});
    }
    std::string converted;
    std::string_view name;
    const CXConfContent::STagFacts facts = elementFacts(c, localName, converted, name);
    return c.content.startTag(name, facts, std::move(list));
  });
}

void onEndElement(void* p, const xmlChar* localName, const xmlChar*, const xmlChar*) {
  ParseContext& c = ctx(p);
  flushText(c);
  guarded(c, [&] {
    std::string converted;
    std::string_view name;
    const CXConfContent::STagFacts facts = elementFacts(c, localName, converted, name);
    return c.content.endTag(name, facts);
  });
}

void onCharacters(void* p, const xmlChar* ch, int len) {
  ParseContext& c = ctx(p);
  if (c.result != SCRIPT_S_OK) return;
  // Refused as soon as it passes the limit, before more of it is gathered.
  if (c.text.size() + static_cast<std::size_t>(len) > c.maxValue) {
    std::string().swap(c.text);
    ShowScriptMessage(IDS_SCRIPT_VALUE_TOO_LONG,
                      {std::to_string(xmlSAX2GetLineNumber(c.parser)), std::to_string(c.maxValue)});
    stop(c, SCRIPT_E_FAIL);
    return;
  }
  c.text.append(reinterpret_cast<const char*>(ch), static_cast<std::size_t>(len));
}

void onProcessingInstruction(void* p, const xmlChar* target, const xmlChar* data) {
  ParseContext& c = ctx(p);
  flushText(c);
  guarded(c, [&] { return c.content.processingInstruction(str(target), str(data)); });
}

void onEndDocument(void* p) { flushText(ctx(p)); }

void onInternalSubset(void* p, const xmlChar*, const xmlChar*, const xmlChar*) {
  ParseContext& c = ctx(p);
  guarded(c, [&] { return c.dtd.documentType(xmlSAX2GetLineNumber(c.parser)); });
}

void onStructuredError(void* p, xmlErrorPtr error) {
  ParseContext& c = ctx(p);
  if (c.result != SCRIPT_S_OK || !error || error->level == XML_ERR_WARNING) return;
  std::string message = error->message ? error->message : "";
  while (!message.empty() && (message.back() == '\n' || message.back() == '\r')) message.pop_back();
  const int line = error->line > 0 ? error->line : 0, column = error->int2 > 0 ? error->int2 : 0;
  if (error->level == XML_ERR_FATAL)
    c.errors.fatalError(line, column, message);
  else
    c.errors.error(line, column, message);
}

// One reading: the parser and its handlers' context, fed in pieces.
class ScriptReading {
 public:
  // The parser refuses to look ahead over more than its limit in one piece, which a large exported
  // topology exceeds: the bytes go to it in pieces of this size.
  static constexpr std::size_t kPiece = 1 << 16;

  ScriptReading() {
    xmlInitParser();
    m_context.maxValue = maxScriptValue();
    std::memset(&m_sax, 0, sizeof m_sax);
    m_sax.initialized = XML_SAX2_MAGIC;
    m_sax.startElementNs = onStartElement;
    m_sax.endElementNs = onEndElement;
    m_sax.characters = onCharacters;
    m_sax.cdataBlock = onCharacters;
    m_sax.processingInstruction = onProcessingInstruction;
    m_sax.endDocument = onEndDocument;
    m_sax.internalSubset = onInternalSubset;
    m_sax.serror = onStructuredError;
  }
  ScriptReading(const ScriptReading&) = delete;
  ScriptReading& operator=(const ScriptReading&) = delete;
  ~ScriptReading() { freeParser(); }

  bool start() {
    xmlParserCtxtPtr parser = xmlCreatePushParserCtxt(&m_sax, &m_context, nullptr, 0, nullptr);
    m_context.parser = parser;
    if (!parser) return false;
    xmlCtxtUseOptions(parser, XML_PARSE_NONET);
    parser->replaceEntities = 0;
    parser->loadsubset = 0;
    parser->validate = 0;
    return true;
  }
  // Whether the next piece goes to the parser on its own; once not, all the rest goes as the last.
  bool takesPieces() const {
    return m_context.result == SCRIPT_S_OK && m_context.parser->wellFormed && !m_context.parser->disableSAX;
  }
  void piece(const char* data, std::size_t size) { xmlParseChunk(m_context.parser, data, static_cast<int>(size), 0); }
  // The last piece (an empty document still reaches the parser, which reports it), and the result.
  long finish(const char* data, std::size_t size) {
    static const char kNothing = 0;
    xmlParseChunk(m_context.parser, size ? data : &kNothing, static_cast<int>(size), 1);
    const bool wellFormed = m_context.parser->wellFormed != 0;
    freeParser();
    long result = m_context.result;
    if (result == SCRIPT_S_OK && !wellFormed) result = SCRIPT_E_XML;
    if (result != SCRIPT_S_OK) ClearRegistry(1, true);
    return result;
  }

 private:
  void freeParser() {
    xmlParserCtxtPtr parser = m_context.parser;
    if (!parser) return;
    if (parser->myDoc) xmlFreeDoc(parser->myDoc);
    xmlFreeParserCtxt(parser);
    m_context.parser = nullptr;
  }

  ParseContext m_context;
  xmlSAXHandler m_sax;
};

// A file read in order up to its end or its first read error.
class FileBytes {
 public:
  explicit FileBytes(const std::string& path) : m_fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC)) {}
  FileBytes(const FileBytes&) = delete;
  FileBytes& operator=(const FileBytes&) = delete;
  ~FileBytes() {
    if (m_fd >= 0) ::close(m_fd);
  }
  bool opened() const { return m_fd >= 0; }
  // The size of a regular file; -1 for anything else.
  long long regularSize() const {
    struct stat st {};
    return ::fstat(m_fd, &st) == 0 && S_ISREG(st.st_mode) ? static_cast<long long>(st.st_size) : -1;
  }
  // Appends `count` bytes, fewer only at the end or at the first error.
  void append(std::string& bytes, std::size_t count) {
    while (count > 0 && !m_ended) {
      const std::size_t at = bytes.size(), step = std::min(count, kStep);
      bytes.resize(at + step);
      const ssize_t n = ::read(m_fd, bytes.data() + at, step);
      const std::size_t got = n > 0 ? static_cast<std::size_t>(n) : 0;
      bytes.resize(at + got);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) m_ended = true;
      count -= got;
    }
  }
  void appendRest(std::string& bytes) {
    while (!m_ended) append(bytes, kStep);
  }

 private:
  static constexpr std::size_t kStep = 1 << 16;
  int m_fd;
  bool m_ended = false;
};

}  // namespace

long ReadConfigurationScriptText(std::string_view bytes) {
  ScriptReading reading;
  if (bytes.size() > static_cast<std::size_t>(INT32_MAX)) return SCRIPT_E_OUTOFMEMORY;
  if (!reading.start()) return SCRIPT_E_OUTOFMEMORY;
  std::size_t done = 0;
  while (bytes.size() - done > ScriptReading::kPiece && reading.takesPieces()) {
    reading.piece(bytes.data() + done, ScriptReading::kPiece);
    done += ScriptReading::kPiece;
  }
  return reading.finish(bytes.data() + done, bytes.size() - done);
}

long ReadConfigurationScript(const std::string& path) {
  CXConfWriter::CompletePendingPair(path);
  FileBytes file(path);
  if (!file.opened()) {
    ShowScriptMessage(IDS_SCRIPT_READ_FAILED, {path});
    ClearRegistry(1, true);
    return SCRIPT_E_FAIL;
  }
  const long long size = file.regularSize();
  if (size < 0 || size > INT32_MAX) {
    std::string bytes;
    file.appendRest(bytes);
    return ReadConfigurationScriptText(bytes);
  }
  // A regular file goes to the parser in the pieces of its whole text, each read when it is needed:
  // a full piece is held until the next shows whether it is the last.
  ScriptReading reading;
  if (!reading.start()) return SCRIPT_E_OUTOFMEMORY;
  std::string held, next;
  held.reserve(ScriptReading::kPiece);
  next.reserve(ScriptReading::kPiece);
  file.append(held, ScriptReading::kPiece);
  while (held.size() == ScriptReading::kPiece) {
    if (!reading.takesPieces()) {
      file.appendRest(held);
      break;
    }
    next.clear();
    file.append(next, ScriptReading::kPiece);
    if (next.empty()) break;
    reading.piece(held.data(), held.size());
    held.swap(next);
  }
  return reading.finish(held.data(), held.size());
}
