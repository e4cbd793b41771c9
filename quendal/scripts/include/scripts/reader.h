#pragma once
// The script reader: libxml2's SAX2 parser reports a script's elements, text and processing
// instructions to the content handler, which hands them to the engine. Network access, entity
// substitution and DTD loading are off, and a document type declaration is refused.
#include <string>
#include <string_view>
#include <vector>

#include "scripts/parameters.h"

// Result codes of the handlers and of a reading. SCRIPT_E_FAIL: the cause has been shown.
enum : long {
  SCRIPT_S_OK = 0,
  SCRIPT_E_FAIL = static_cast<long>(0x80004005L),
  SCRIPT_E_OUTOFMEMORY = static_cast<long>(0x8007000EL),
  SCRIPT_E_XML = static_cast<long>(0xC00CE000L),  // the text is not well-formed XML
};

class SAXContentHandlerImpl {
 public:
  virtual ~SAXContentHandlerImpl() = default;
  virtual long startDocument() { return SCRIPT_S_OK; }
  virtual long endDocument() { return SCRIPT_S_OK; }
  virtual long startElement(const std::string& localName, std::vector<CAttribute> attributes) { return SCRIPT_S_OK; }
  virtual long endElement(const std::string& localName) { return SCRIPT_S_OK; }
  virtual long characters(const std::string& text) { return SCRIPT_S_OK; }
  virtual long processingInstruction(const std::string& target, const std::string& data) { return SCRIPT_S_OK; }
};

class CXConfContent : public SAXContentHandlerImpl {
 public:
  long startDocument() override { return SCRIPT_S_OK; }
  long startElement(const std::string& localName, std::vector<CAttribute> attributes) override;
  long endElement(const std::string& localName) override;
  // One call per run of character data between two other events.
  long characters(const std::string& text) override;
  long processingInstruction(const std::string& target, const std::string& data) override;
  // The same, on program text the caller keeps alive for the call.
  long startTag(std::string_view localName, std::vector<CAttribute> attributes);
  long endTag(std::string_view localName);
  long characterRun(std::string_view text);

  // What the tag table says of an element name; a caller that sees the same name again may keep it.
  struct STagFacts {
    const std::string* known = nullptr;  // the table's copy of the name; null for an unknown tag
    int id = -1;
    bool command = false;
  };
  static STagFacts LookUpTag(std::string_view localName);
  long startTag(std::string_view localName, const STagFacts& facts, std::vector<CAttribute> attributes);
  long endTag(std::string_view localName, const STagFacts& facts);
};

class SAXErrorHandlerImpl {
 public:
  virtual ~SAXErrorHandlerImpl() = default;
  // Shows "Parsing error - line %d, column %d - " and the parser's message.
  virtual long error(int line, int column, const std::string& message);
  virtual long fatalError(int line, int column, const std::string& message) { return error(line, column, message); }
  virtual long ignorableWarning(int, int, const std::string&) { return SCRIPT_S_OK; }
};

class SAXDTDHandlerImpl {
 public:
  virtual ~SAXDTDHandlerImpl() = default;
  // A document type declaration: refused with its message, and the reading stops.
  virtual long documentType(int line);
};

// Reads a script into the engine's registry 1; the expected configuration type must be set. On any
// result but SCRIPT_S_OK the registry has been cleared.
long ReadConfigurationScript(const std::string& path);
long ReadConfigurationScriptText(std::string_view bytes);

// White space trimmed as the reader trims values: blank, tab, LF, CR, VT, FF.
std::string TrimScriptText(std::string_view text);
