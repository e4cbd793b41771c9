#pragma once
// Edit records and renames of clients, client groups and QUILC groups.
#include <array>
#include <cstdint>
#include <string>

#include "model/objectparams.h"

class CVpnClient;
class CVpnClientGroup;
class CVpnQuilGroup;

// Name (bit 1).
class CVpnClientParams : public CVpnObjectParams {
 public:
  CVpnClientParams(CVpnClient* client, std::uint32_t setMask, const char* name)
      : CVpnObjectParams(setMask), m_client(client), m_name(name) {}
  std::uint32_t DiffersFromObject() const override;
  void ApplyToObject() override;
  CVpnObject* GetObject() const override;

 private:
  CVpnClient* m_client;
  const char* m_name;
};

// Name (bit 1); applying it also renames the group each of the group's clients keeps.
class CVpnClientGroupParams : public CVpnObjectParams {
 public:
  CVpnClientGroupParams(CVpnClientGroup* group, std::uint32_t setMask, const char* name)
      : CVpnObjectParams(setMask), m_group(group), m_name(name) {}
  std::uint32_t DiffersFromObject() const override;
  void ApplyToObject() override;
  CVpnObject* GetObject() const override;

 private:
  CVpnClientGroup* m_group;
  const char* m_name;
};

// A text, the name (bit 2) and six further values, the texts held by the record; only the name is
// compared and applied.
class CVpnQuilGroupParams : public CVpnObjectParams {
 public:
  enum : std::uint32_t { kQuilName = 0x2 };
  using Values = std::array<std::int32_t, 6>;
  // What the document fills in beside the name.
  static constexpr Values kDocumentValues = {-1, -1, 7, 30, 600, 600};
  CVpnQuilGroupParams(CVpnQuilGroup* group, std::uint32_t setMask, const std::string& name,
                      const std::string& text = std::string(), const Values& values = kDocumentValues)
      : CVpnObjectParams(setMask), m_group(group), m_text(text), m_name(name), m_values(values) {}
  std::uint32_t DiffersFromObject() const override;
  void ApplyToObject() override;
  CVpnObject* GetObject() const override;
  const std::string& GetText() const { return m_text; }
  const std::string& GetName() const { return m_name; }
  const Values& GetValues() const { return m_values; }

 private:
  CVpnQuilGroup* m_group;
  std::string m_text;
  std::string m_name;
  Values m_values;
};

// The group a client's name check takes: the group of the list in force that bears the group name
// the client keeps; null when there is none.
CVpnClientGroup* GetClientGroupOfClient(const CVpnClient* client);

int RenameClientGroup(CVpnClientGroup* group, const std::string& name);
int RenameClient(CVpnClient* client, const std::string& name);
// Every QUILC group of the list in force that bears the old name; the AND of the answers.
int RenameQuilGroup(CVpnQuilGroup* group, const std::string& name);
