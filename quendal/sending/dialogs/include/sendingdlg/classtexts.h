#pragma once
// The texts under which the generated-classes dialog and its "classes.log" show a security class:
// its column texts, its name (found from the model when the class names no object), its domain rows,
// the count texts, and the device box text of a device. Free of Qt.
#include <cstdint>
#include <string>
#include <vector>

struct CVpnClass;
class CVpnClassList;
class CVpnDevice;
class CXelObject;

// The columns of the classes list, in order.
enum EClassColumn : int {
  ClassColumnName,
  ClassColumnAddress,
  ClassColumnMask,
  ClassColumnAction,
  ClassColumnChannel,
  ClassColumnGateway,
  ClassColumnSpi,
  ClassColumnMtu,
  ClassColumnCompress,
  ClassColumnAllIp,
  ClassColumnPorts,
  ClassColumnCount
};
std::vector<std::string> ClassColumnTexts(const CVpnClass& c);
// The name of a class: its object's, else the device, system or manager found by its address.
std::string ClassName(const CVpnClass& c);
// The action letter (0 D .. 8 T, other codes "?"), "+" behind it when the flag is set.
std::string ClassActionText(const CVpnClass& c);
// The object whose property sheet a double click on the class opens; null when none.
CXelObject* ClassOwner(const CVpnClass& c);

// One row of the domains list of a class.
struct ClassDomainRow {
  std::string name, security, type, structure;
  int image = -1;              // -1: none
  bool colored = false;        // text in `color` (0x00BBGGRR)
  std::uint32_t color = 0;
};
// The class is valid in every domain.
bool ClassInAllDomains(const CVpnClass& c);
std::vector<ClassDomainRow> ClassDomainRows(const CVpnClass& c);

// "No class", "1 class", "%1 classes", from the three tab-separated texts.
struct ClassCountTexts {
  std::string none = "No class", one = "1 class", many = "%1 classes";
  static ClassCountTexts FromStatic(const std::string& tabSeparated);
  std::string Format(std::size_t n) const;
};

// The device box text of a device: its name, a blank and its status suffix when it has one.
std::string ClassListDeviceText(CVpnDevice* device);
// The suffixes a typed device name is tried with, in order, the bare name first.
std::vector<std::string> ClassListDeviceSuffixes();

// The complete listing of "classes.log" (CR LF lines, UTF-8: the writer converts it).
std::string FormatClassListing(CVpnClassList& list);
// Writes the listing to <report folder>/VQlog/classes.log as Windows-1252, replacing it; false
// when the file cannot be written (nothing is shown).
bool WriteClassListing(CVpnClassList& list);
