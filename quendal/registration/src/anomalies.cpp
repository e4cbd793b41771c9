/*
 * Appends dated records to the anomalies log in the home folder and prepares the texts that go
 * into them. FormatAnomalyText escapes its arguments and sets them into a resource text;
 * WriteAnomalyLog stamps a finished text and adds it to the file.
 */
#include "registration/anomalies.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <mutex>
#include <vector>

#include "app/helpers.h"
#include "dravit/dravit.h"
#include "platform/base/format.h"
#include "platform/base/paths.h"
#include "platform/base/time.h"
#include "platform/ui/strings.h"
#include "report.h"
#include "registration/resource.h"

std::string GetAnomaliesLogPath() { return nbx::paths::join(nbx::paths::home(), "anomalies.log"); }

// A time of 0 stands for now.
void WriteAnomalyLog(const std::string& text, std::int64_t time) {
  static std::mutex m;
  if (time == 0) time = nbx::time::now();
  std::string record = nbx::time::formatCtime(time) + " ";
  // The text's own line breaks end on disk as CR LF like every line of the file.
  for (std::size_t i = 0; i < text.size(); ++i) {
    // A lone LF gains a CR, while a CR LF already there is kept: "a\nb" and "a\r\nb" end up the
    // same.
    if (text[i] == '\n' && (i == 0 || text[i - 1] != '\r')) record += '\r';
    record += text[i];
  }
  record += "\r\n\r\n";
  std::string path = GetAnomaliesLogPath();
  std::lock_guard<std::mutex> lock(m);
  std::ofstream out(path, std::ios::binary | std::ios::app);
  if (out) out.write(record.data(), static_cast<std::streamsize>(record.size()));
  if (out) out.flush();
  // Tested after the flush, so a failed open, write or flush all arrive here, and the record
  // survives in the report.
  if (!out)
    nbx::registration::Report(DRAVIT_ERROR, "WriteAnomalyLog() : cannot write " + path + " (" +
                                                std::strerror(errno) + "); record lost: " + record);
}

std::string EscapeAnomalyInsert(const std::string& text) {
  std::string out;
  for (unsigned char c : text) {
    // Bytes from 0x80 up pass unchanged, which keeps UTF-8 text whole. A line feed becomes the
    // four characters \x0A, so an argument cannot start a new line in the log.
    if (c < 0x20 || c == 0x7F) {
      char buf[5];
      std::snprintf(buf, sizeof buf, "\\x%02X", c);
      out += buf;
    } else {
      out += static_cast<char>(c);
    }
  }
  return out;
}

std::string FormatAnomalyText(unsigned id, std::initializer_list<std::string> args) {
  std::vector<std::string> escaped;
  // The arguments alone are escaped; line breaks of the resource text itself remain.
  for (const std::string& a : args) escaped.push_back(EscapeAnomalyInsert(a));
  return nbx::insertArgs(nbx::registration::RegistrationText::text(id), escaped);
}
