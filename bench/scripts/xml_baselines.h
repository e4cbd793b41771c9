#pragma once
// The XML baselines of the scripts' benches: a SAX parse with empty handlers and a bare
// xmlTextWriter of the same file.
#include <libxml/parser.h>
#include <libxml/xmlwriter.h>

#include <chrono>
#include <cstring>
#include <string>

namespace bench_scripts {

using Clock = std::chrono::steady_clock;
inline double ms(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

// Every child element with its text, and the children of the elements that hold elements.
inline void writeChildren(xmlTextWriterPtr w, xmlNodePtr parent) {
  for (xmlNodePtr p = parent->children; p; p = p->next) {
    if (p->type != XML_ELEMENT_NODE) continue;
    if (p->children && p->children->type == XML_TEXT_NODE && !p->children->next) {
      xmlTextWriterWriteElement(w, p->name, p->children->content);
    } else {
      xmlTextWriterStartElement(w, p->name);
      writeChildren(w, p);
      xmlTextWriterEndElement(w);
    }
  }
}

// SAX handlers that take every element and text and do nothing with them.
inline xmlSAXHandler emptySaxHandler() {
  xmlSAXHandler sax;
  std::memset(&sax, 0, sizeof sax);
  sax.initialized = XML_SAX2_MAGIC;
  sax.startElementNs = [](void*, const xmlChar*, const xmlChar*, const xmlChar*, int, const xmlChar**, int, int,
                          const xmlChar**) {};
  sax.endElementNs = [](void*, const xmlChar*, const xmlChar*, const xmlChar*) {};
  sax.characters = [](void*, const xmlChar*, int) {};
  return sax;
}

inline double saxEmpty(const std::string& script) {
  xmlSAXHandler sax = emptySaxHandler();
  const auto t = Clock::now();
  xmlParserCtxtPtr ctxt = xmlCreatePushParserCtxt(&sax, nullptr, nullptr, 0, nullptr);
  xmlCtxtUseOptions(ctxt, XML_PARSE_NONET);
  xmlParseChunk(ctxt, script.data(), static_cast<int>(script.size()), 1);
  xmlFreeParserCtxt(ctxt);
  return ms(Clock::now() - t);
}

// The same file through a bare text writer, element by element from the parsed document; 0 when
// the script does not parse.
inline double bareWriter(const std::string& script, const std::string& path, const char* type = "network") {
  xmlDocPtr doc = xmlReadMemory(script.data(), static_cast<int>(script.size()), nullptr, nullptr, XML_PARSE_NONET);
  if (!doc) return 0;
  const auto t = Clock::now();
  xmlTextWriterPtr w = xmlNewTextWriterFilename(path.c_str(), 0);
  xmlTextWriterSetIndent(w, 1);
  xmlTextWriterStartDocument(w, "1.0", "ISO-8859-1", "yes");
  xmlTextWriterWritePI(w, BAD_CAST "configuration_type", BAD_CAST type);
  xmlTextWriterWritePI(w, BAD_CAST "processing", BAD_CAST "start");
  xmlTextWriterStartElement(w, BAD_CAST "root");
  for (xmlNodePtr c = xmlDocGetRootElement(doc)->children; c; c = c->next) {
    if (c->type != XML_ELEMENT_NODE) continue;
    xmlTextWriterStartElement(w, c->name);
    writeChildren(w, c);
    xmlTextWriterEndElement(w);
  }
  xmlTextWriterEndDocument(w);
  xmlFreeTextWriter(w);
  const double elapsed = ms(Clock::now() - t);
  xmlFreeDoc(doc);
  return elapsed;
}

}  // namespace bench_scripts
