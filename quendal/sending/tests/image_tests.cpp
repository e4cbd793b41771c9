// Configuration images: what a dump writes, and the dumps of a run read back.
#include <cstdio>
#include <filesystem>
#include <fstream>

#include "app/paths.h"
#include "fixture.h"
#include "model/classlist.h"
#include "sending/builder.h"
#include "sending/mibimage.h"

using namespace sendtest;

TEST(MibImage, BytesToWriteByGenerationAndRecordedSections) {
  const struct {
    int model;
    std::uint32_t bits;
    std::size_t bytes;
  } cases[] = {
      {ModelZeph, 0, 2654428 - 4 - 520},         {ModelZeph, 0x1000000, 2654428 - 520},
      {ModelZeph, 0x2000000, 2654428},           {ModelZeph, 0x3000000, 2654428},
      {ModelZeph3, 0, 10394428 - 524},           {ModelZeph3, 0x2000000, 10394428},
      {ModelHalvex, 0, 11852792},                {ModelHalvex, 0x3000000, 11852792},
  };
  for (const auto& c : cases) {
    auto image = CreateMibImage(c.model);
    image->MarkChangedClasses(c.bits);
    EXPECT_EQ(image->GetBytesToWrite(), c.bytes) << c.model << " " << std::hex << c.bits;
  }
}

class Dump : public UpdateRun {
 protected:
  // The audit data folder of the test's home.
  std::string Folder() {
    std::filesystem::create_directories(GetYrtUserDirectory());
    std::string folder = GetAuditDataDirectory();
    EXPECT_FALSE(folder.empty());
    return folder;
  }
};

TEST_F(Dump, EachGenerationIsDumpedAndReadBackWithLoad) {
  ASSERT_TRUE(OpenCard());
  const std::string folder = Folder();
  ASSERT_FALSE(folder.empty());
  std::ofstream(folder + "/old.mib") << "earlier";
  app->m_bYrtFilesGenerationForAnalysis = 1;
  struct Case {
    const char* name;
    const char* address;
    int model;
    int generation;
    std::uint32_t kind;
  } cases[] = {{"zeph", "127.0.0.2", ModelZeph, 4, 86},
               {"zeph3", "127.0.0.3", ModelZeph3, 5, 72},
               {"halvex", "127.0.0.4", ModelHalvex, 7, 97}};
  for (const Case& c : cases) {
    CZephDevice* d = AddDevice(c.name, c.address, c.model, nullptr, c.model == ModelHalvex);
    auto* k = new CVpnClass;
    k->address = 0x0A010200;
    k->security = 1;
    doc->GetClassList().Add(d, k);
  }
  StartSim({{"127.0.0.2", "04.02.10"}, {"127.0.0.3", "05.04.01"}, {"127.0.0.4", "06.01.10"}});
  RunAll();
  EXPECT_FALSE(std::filesystem::exists(folder + "/old.mib"));  // the run cleaned the folder first
  auto received = ReadReceived();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(RowState(c.name), kTaskStateCompleted);
    const std::string path = folder + "/" + c.address + ".mib";
    ASSERT_TRUE(std::filesystem::exists(path));
    auto image = CreateMibImage(c.model);
    EXPECT_EQ(std::filesystem::file_size(path), image->GetRawImageSize() - (c.generation == 7 ? 0 : 524));
    std::FILE* f = std::fopen(path.c_str(), "rb");
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(image->Load(f, image->GetRawImageSize()), std::filesystem::file_size(path));
    std::fclose(f);
    EXPECT_EQ(image->GetWord(MibField::Generation), static_cast<std::uint32_t>(c.generation));
    EXPECT_EQ(image->GetWord(MibField::DeviceKind), c.kind);
    EXPECT_EQ(image->GetWord(MibField::CardMode), devices[c.name]->IsSmartCardMode() ? 1u : 2u);
    EXPECT_EQ(image->GetWord(MibField::ClassCount), 1u);
    EXPECT_TRUE(image->GetChangedClasses() & 0x1);
    EXPECT_EQ(image->GetBytes(MibField::DeviceName).substr(0, std::strlen(c.name) + 1), std::string(c.name) + '\0');
    std::string sent;
    for (const auto& o : received[c.address])
      if (o.oid == "128.25.0") sent = o.bytes;
    EXPECT_EQ(image->GetBytes(MibField::ClassTable).substr(0, kClassRecordSize), sent);
  }
}

TEST_F(Dump, WithBothFlagsClearNothingIsWrittenOrCleaned) {
  ASSERT_TRUE(OpenCard());
  const std::string folder = Folder();
  ASSERT_FALSE(folder.empty());
  std::ofstream(folder + "/kept.mib") << "earlier";
  AddDevice("zeph", "127.0.0.2", ModelZeph);
  StartSim({{"127.0.0.2"}});
  RunAll();
  EXPECT_EQ(RowState("zeph"), kTaskStateCompleted);
  EXPECT_TRUE(std::filesystem::exists(folder + "/kept.mib"));
  EXPECT_FALSE(std::filesystem::exists(folder + "/127.0.0.2.mib"));
}
