// Configuration images: what a dump writes, and the dumps of a run read back.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <vector>

#include "app/paths.h"
#include "update_run.h"
#include "model/classlist.h"
#include "model/domain.h"
#include "model/keys.h"
#include "model/services.h"
#include "model/system.h"
#include "sending/builder.h"
#include "sending/mibimage.h"

using namespace sendtest;

// With no bits set, the generation 4 and 5 images are written without their last 524 bytes.
// 0x1000000 brings back the first four of these, 2654428 - 520, and 0x2000000 brings back all of
// them, with or without the other bit. Generation 7 is written whole in every case.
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
  // A new image for each case, because marked bits add up and would carry over into the next size.
  for (const auto& c : cases) {
    auto image = CreateMibImage(c.model);
    image->MarkChangedClasses(c.bits);
    EXPECT_EQ(image->GetBytesToWrite(), c.bytes) << c.model << " " << std::hex << c.bits;
  }
  // The same layout set to generation 3 is written whole whatever the recorded sections.
  VpnMibV3_4 third;
  // The size follows the generation word and not the type: the same object gives 2654428, then
  // 2653904 once it is set to generation 4.
  third.SetGeneration(3);
  EXPECT_EQ(2654428u, third.GetBytesToWrite());
  third.SetGeneration(4);
  EXPECT_EQ(2654428u - 524, third.GetBytesToWrite());
}

// The larger layout has 20000 instead of 5000 rows in the class and key tables. The key table
// therefore starts at 324 + 20000 * 368 = 7360324 instead of 324 + 5000 * 368 = 1840324, and the
// sections behind both tables move by 15000 * (368 + 148).
TEST(MibImage, SectionsOfEachGeneration) {
  const struct {
    int model;
    MibField field;
    std::size_t offset, size;  // size 0: the generation has no such section
  } cases[] = {
      {ModelZeph, MibField::KeyTable, 1840324, 5000 * 148},
      {ModelZeph, MibField::UpdateDomainRows, 2628036, 80},
      {ModelZeph, MibField::DomainEntries, 2629044, 512 * 48},
      {ModelZeph, MibField::Interfaces, 2653708, 40},
      {ModelZeph, MibField::VrrpVlanRows, 2654172, 256},
      {ModelZeph, MibField::QuilGroups, 0, 0},
      {ModelZeph3, MibField::KeyTable, 7360324, 20000 * 148},
      {ModelZeph3, MibField::ClientGroups, 10320332, 100 * 472},
      {ModelZeph3, MibField::OptionBlock, 10367536, 33},
      {ModelZeph3, MibField::DomainEntries, 10369044, 512 * 48},
      {ModelZeph3, MibField::VrrpVlanRows, 10394172, 256},
      {ModelHalvex, MibField::DomainEntries, 10369044, 512 * 48},
      {ModelHalvex, MibField::SnmpSupervisors, 10393624, 80},
      {ModelHalvex, MibField::Interfaces, 0, 0},
      {ModelHalvex, MibField::Cryptography, 0, 0},
      {ModelHalvex, MibField::VlanRows, 10396140, 320},
      {ModelHalvex, MibField::QuilGroups, 10396468, 2000 * 728},
      {ModelHalvex, MibField::VrrpVlanRows, 11852472, 320},
  };
  for (const auto& c : cases) {
    auto image = CreateMibImage(c.model);
    std::size_t offset = 0, size = 0;
    const bool has = image->Offset(c.field, offset, size);
    // A size of 0 in the table stands for a section that Offset must refuse; its output values are
    // then not looked at.
    EXPECT_EQ(has, c.size != 0) << c.model << " " << static_cast<int>(c.field);
    if (has) {
      EXPECT_EQ(std::make_pair(offset, size), std::make_pair(c.offset, c.size)) << c.model;
    }
  }
  // Rows beyond a section are not recorded: 16 VLAN rows in generation 4, 20 in generation 7.
  for (const auto& [model, room] : {std::pair{ModelZeph, 16u}, std::pair{ModelHalvex, 20u}}) {
    auto image = CreateMibImage(model);
    const unsigned char row[16] = {1};
    // Twenty-five tries per image: the call returns true for rows 0 to 15, or 0 to 19, and false
    // for the rest.
    for (unsigned i = 0; i < 25; ++i)
      EXPECT_EQ(image->AddRow(MibField::VlanRows, MibField::VlanCount, 16, row, 16, 0x2000000), i < room);
    // Refused rows must not raise the count, which would otherwise reach 25 and point past the
    // section.
    EXPECT_EQ(image->GetWord(MibField::VlanCount), room);
  }
}

// The named accessors reach their fields at the layout's places: areas by address, words by
// their setters (which return the image), the two read-only words as the raw image holds them.
TEST(MibImage, NamedAccessorsReachTheirFieldsInEachGeneration) {
  for (int model : {ModelZeph, ModelZeph3, ModelHalvex}) {
    SCOPED_TRACE(model);
    auto image = CreateMibImage(model);
    VpnMibBase& m = *image;
    // The extra 15000 class and key rows of the larger layouts, 7740000 bytes in all. The fields
    // behind the tables move by this much: offset 2627532, for instance, becomes 10367532.
    const std::size_t shift = model == ModelZeph ? 0 : 15000 * (368 + 148);
    unsigned char* raw = m.GetRawImage();
    const struct {
      unsigned char* area;
      std::size_t offset;
    } areas[] = {
        {m.GetArea8(), 16},
        {m.GetArea272(), 24},
        {m.GetArea6(), 313},
        {m.GetRecords472(), 2580332 + shift},
        {m.GetAreaA(), 2627536 + shift},
        {m.GetAreaD(), 2627952 + shift},
        {m.GetAreaE(), 2628036 + shift},
        {m.GetAreaF(), 2628120 + shift},
        {m.GetAreaK(), 2628788 + shift},
        {m.GetAreaL(), 2653624 + shift},
    };
    // The distance from the start of the raw image is compared, so an area kept beside the image
    // would fail too.
    for (const auto& a : areas) EXPECT_EQ(a.area - raw, static_cast<std::ptrdiff_t>(a.offset));
    // Generation 7 has its own sections after the shared part: no DHCP rows, its own VLAN count.
    if (model == ModelHalvex) {
      EXPECT_EQ(m.GetAreaO(), nullptr);
      // Writing a word that the layout lacks is accepted without effect: it reads back as 0.
      m.SetWordM(5);
      EXPECT_EQ(m.GetWordM(), 0u) << "no further words in generation 7";
      m.SetWordP2(3);
      std::uint32_t vlans = 0;
      // This word lies directly before the VLAN rows at 10396140, so SetWordP2 reaches the
      // generation's own VLAN count.
      std::memcpy(&vlans, raw + 10396136, 4);
      EXPECT_EQ(vlans, 3u);
    } else {
      EXPECT_EQ(m.GetAreaO() - raw, static_cast<std::ptrdiff_t>(2653824 + shift));
      m.SetWordM(5);
      std::uint32_t further = 0;
      // The bytes are read straight from the raw image, since a setter and getter sharing the same
      // wrong offset would agree with each other. Copying also avoids reading a word through a
      // byte pointer.
      std::memcpy(&further, raw + 2653752 + shift, 4);
      EXPECT_EQ(further, 5u);
      EXPECT_EQ(m.GetWordM(), 5u);
      m.SetWordN(4).SetWordP1(1).SetWordP2(2);
      const struct {
        std::uint32_t got;
        std::size_t offset;
      } tail[] = {{m.GetWordN(), 2653820}, {m.GetWordP1(), 2653904}, {m.GetWordP2(), 2653908}};
      // The expected value runs 4, 1, 2, in the order in which the three words were set and stand
      // in the table.
      std::uint32_t expected = 4;
      for (const auto& t : tail) {
        std::uint32_t stored = 0;
        std::memcpy(&stored, raw + t.offset + shift, 4);
        EXPECT_EQ(t.got, expected) << t.offset;
        EXPECT_EQ(stored, expected) << t.offset;
        expected = expected == 4 ? 1 : 2;
      }
    }
    // The chain must end at the same object, which shows that the setters return the image and not
    // a copy. The generation word becomes 4 for all three models, yet the offsets below stay those
    // of the model the image was made for.
    EXPECT_EQ(&m.SetGeneration(4).SetBuilderWord1(1).SetBuilderWord2(86).SetGeneralWord(3).SetCountA(5), &m);
    m.SetCountD(8).SetCountE(9).SetCountF(10);
    m.SetWordH(2).SetWordJ1(11).SetWordJ2(12).SetWordJ3(13).SetWordJ4(14).SetWordJ5(15).SetCountL(7);
    m.SetWordB1(21).SetWordB2(22).SetWordB3(23).SetWordB4(24);
    // The values differ from one another, apart from a few small ones, so a word stored in its
    // neighbour's place is noticed.
    const struct {
      std::uint32_t got;
      std::size_t offset;
      std::uint32_t value;
    } words[] = {
        {m.GetBuilderWord1(), 4, 1},         {m.GetBuilderWord2(), 8, 86},
        {m.GetGeneralWord(), 296, 3},        {m.GetCountA(), 2627532 + shift, 5},
        {m.GetCountD(), 2628032 + shift, 8},  {m.GetCountE(), 2628116 + shift, 9},
        {m.GetCountF(), 2628200 + shift, 10}, {m.GetWordH(), 2628756 + shift, 2},  {m.GetWordJ1(), 2628768 + shift, 11},
        {m.GetWordJ2(), 2628772 + shift, 12}, {m.GetWordJ3(), 2628776 + shift, 13},
        {m.GetWordJ4(), 2628780 + shift, 14}, {m.GetWordJ5(), 2628784 + shift, 15},
        {m.GetCountL(), 2653704 + shift, 7},  {m.GetWordB1(), 2627576 + shift, 21},
        {m.GetWordB2(), 2627700 + shift, 22}, {m.GetWordB3(), 2627824 + shift, 23},
        {m.GetWordB4(), 2627948 + shift, 24},
    };
    for (const auto& w : words) {
      EXPECT_EQ(w.got, w.value) << w.offset;
      std::uint32_t stored = 0;
      std::memcpy(&stored, raw + w.offset, 4);
      EXPECT_EQ(stored, w.value) << w.offset;
    }
    EXPECT_EQ(m.GetWord(MibField::Generation), 4u);
    // These two words are written directly into the image. Four different bytes in each value
    // would reveal a swapped order or a shifted offset.
    const std::uint32_t i1 = 0x01020304, i2 = 0x0A0B0C0D;
    std::memcpy(raw + 2628760 + shift, &i1, 4);
    std::memcpy(raw + 2628764 + shift, &i2, 4);
    EXPECT_EQ(m.GetWordI1(), i1);
    EXPECT_EQ(m.GetWordI2(), i2);
    // Marking a class twice leaves the mask as the first time made it.
    m.MarkChangedClasses(0x8);
    m.MarkChangedClasses(0x8);
    m.MarkChangedClasses(0x1);
    // 0x8 or 0x1 gives 0x9; adding the three marks would give 0x11.
    EXPECT_EQ(m.GetChangedClasses(), 0x9u);
  }
}

TEST(MibImage, FieldsWithoutARawPlaceAreNeitherDumpedNorLoaded) {
  for (int model : {ModelZeph, ModelHalvex}) {
    SCOPED_TRACE(model);
    auto image = CreateMibImage(model);
    VpnMibBase& m = *image;
    // These fields are filled with values other than zero, so a copy of them in the raw image
    // would break the all-zero check below.
    std::memset(m.GetArea17(), 0x17, 17);
    std::memset(m.GetAreaC(), 0x0C, 80);
    EXPECT_EQ(&m.SetWordG(7), &m);
    const unsigned char* raw = m.GetRawImage();
    EXPECT_TRUE(std::all_of(raw, raw + m.GetRawImageSize(), [](unsigned char b) { return b == 0; }));
    // An image read back from a dump keeps what was set beside it.
    std::FILE* f = std::tmpfile();
    ASSERT_NE(nullptr, f);
    // A dump full of 0xFF differs from each value set above, so a field that Load overwrote would
    // show.
    std::vector<unsigned char> dumped(m.GetRawImageSize(), 0xFF);
    ASSERT_EQ(std::fwrite(dumped.data(), 1, dumped.size(), f), dumped.size());
    // The same file is written and read, so the position has to go back to the start before Load.
    std::rewind(f);
    EXPECT_EQ(m.Load(f, dumped.size()), dumped.size());
    std::fclose(f);
    EXPECT_EQ(m.GetWordG(), 7u);
    // The last byte of each area is looked at, which catches a load that runs over just the end.
    EXPECT_EQ(m.GetArea17()[16], 0x17);
    EXPECT_EQ(m.GetAreaC()[79], 0x0C);
    EXPECT_EQ(m.GetWordB1(), 0xFFFFFFFFu) << "a placed field comes from the dump";
  }
}

class Dump : public UpdateRun {
 protected:
  // The audit data folder of the test's home.
  std::string Folder() {
    // The user directory has to exist before the audit folder is asked for.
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
  // A leftover of an earlier run, there to show that the folder is cleaned.
  std::ofstream(folder + "/old.mib") << "earlier";
  // Dumps are off by default; this flag turns them on, and the collect flag does the same in the
  // Halvex test below.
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
  // Key names without stored keys: the names reach the record and the key table.
  CVpnKd kd("KD000001", "KDAES001", CBuffer(), CBuffer(), nullptr);
  CVpnKa ka("KA000001", "KASHA001", CBuffer(), CBuffer(), 1);
  for (const Case& c : cases) {
    CZephDevice* d = AddDevice(c.name, c.address, c.model, nullptr, c.model == ModelHalvex);
    // One class per device, using the two keys above, gives a class count of 1 and a single entry
    // in the key table.
    auto* k = new CVpnClass;
    k->address = 0x0A010200;
    k->security = 6;
    k->kd = &kd;
    k->ka = &ka;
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
    // The file holds the image without its last 524 bytes for generations 4 and 5, as no section
    // there was recorded, and the whole image for generation 7.
    const std::size_t bytes = image->GetRawImageSize() - (c.generation == 7 ? 0 : 524);
    std::FILE* f = std::fopen(path.c_str(), "rb");
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(image->Load(f, bytes), bytes);
    // The domain root rows follow the image: one per table-form domain row (none while packed).
    const std::uint32_t domains = image->GetWord(MibField::DomainEntryCount);
    EXPECT_EQ(domains, c.generation == 4 ? 0u : 2u);
    // The exact size shows that nothing else follows: the image, then no root rows for generation
    // 4 and two for the others.
    EXPECT_EQ(std::filesystem::file_size(path), bytes + domains * kDomainRootRowSize);
    std::string roots(domains * kDomainRootRowSize, '\0');
    // Load has left the file position at the end of the image, so this read starts at the first
    // root row.
    EXPECT_EQ(std::fread(roots.data(), 1, roots.size(), f), roots.size());
    std::fclose(f);
    if (domains == 2) {
      EXPECT_EQ(roots.substr(0, 4), std::string("\x01\0\0\0", 4));  // the fixed rows 1 and 3
      EXPECT_EQ(roots.substr(kDomainRootRowSize, 4), std::string("\x03\0\0\0", 4));
      EXPECT_EQ(image->GetBytes(MibField::DomainEntries).substr(0, 12), std::string("\x01\0\0\0\x01\0\0\0\x01\0\0\0", 12));
      EXPECT_TRUE(image->GetChangedClasses() & 0x800);
    }
    EXPECT_EQ(image->GetWord(MibField::Generation), static_cast<std::uint32_t>(c.generation));
    EXPECT_EQ(image->GetWord(MibField::DeviceKind), c.kind);
    EXPECT_EQ(image->GetWord(MibField::CardMode), devices[c.name]->IsSmartCardMode() ? 1u : 2u);
    EXPECT_EQ(image->GetWord(MibField::ClassCount), 1u);
    EXPECT_TRUE(image->GetChangedClasses() & 0x1);
    // The closing zero byte is compared as well, so a longer name starting with the same letters
    // does not pass.
    EXPECT_EQ(image->GetBytes(MibField::DeviceName).substr(0, std::strlen(c.name) + 1), std::string(c.name) + '\0');
    std::string sent;
    for (const auto& o : received[c.address])
      if (o.oid == "128.25.0") sent = o.bytes;
    // The class in the image must be the very record the device received, which ties the dump to
    // what was sent.
    EXPECT_EQ(image->GetBytes(MibField::ClassTable).substr(0, kClassRecordSize), sent);
    // Its keys in the key table: the four (name, key) pairs.
    EXPECT_EQ(image->GetBytes(MibField::KeyTable).substr(0, 8), "KD000001");
    // Four pairs of an 8-byte name and a key area are taken from offsets 16, 60, 132 and 164 of
    // the class record: 40 + 40 + 28 + 40 = 148 bytes, one key table entry.
    EXPECT_EQ(image->GetBytes(MibField::KeyTable).substr(0, kKeyTableEntrySize),
              sent.substr(16, 40) + sent.substr(60, 40) + sent.substr(132, 28) + sent.substr(164, 40));
    // Generations 4 and 5 keep the interface addresses, in network order.
    if (c.generation != 7) {
      EXPECT_EQ(image->GetBytes(MibField::Interfaces).substr(0, 4), std::string("\x7f\0\0", 3) + static_cast<char>(c.address[8] - '0'));
    }
  }
}

// With neither the analysis nor the collect flag set, the run completes as usual but leaves the
// folder alone: the old file stays and no image is added.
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

// A Halvex device with ports, VLANs, VRRP and a QUIL group: nbxsim receives what the builder makes
// of it, and its image keeps the VLAN, VRRP VLAN and QUIL rows.
TEST_F(Dump, HalvexRunIsReceivedAsBuiltAndItsImageKeepsItsRows) {
  ASSERT_TRUE(OpenCard());
  const std::string folder = Folder();
  ASSERT_FALSE(folder.empty());
  // The collect flag alone is enough for the image to be written.
  app->m_bYrtFilesGenerationForCollect = 1;
  COsmalDevice* h = AddPortedHalvex("halvex", 0x7F000004);
  ASSERT_NE(h, nullptr);
  CZephDevice* peer = AddDevice("peer", "127.0.0.5", ModelZeph3);
  // The group lists the Halvex device itself as well as its peer.
  h->SetVrrpGroupDevices({h, peer});
  CVpnDomain* updates = CVpnDomain::Create("updates", 6);
  // The domain with role 16 and the system beneath it are what the update domain row checked at
  // the end comes from.
  updates->SetRole(16);
  CXelTreeItem* domainItem = GetDomainViewRootItem()->AddChild(updates);
  domainItem->AddChild(h);
  domainItem->AddChild(CVpnSystem::Create("upd", 0x0A000010, 0xFFFFFFFF, 6));
  StartSim({{"127.0.0.4", "06.01.10"}, {"127.0.0.5", "05.04.01"}});
  RunAll();
  EXPECT_EQ(RowState("halvex"), kTaskStateCompleted);
  EXPECT_EQ(RowState("peer"), kTaskStateCompleted);

  // What the device took, object by object, is what the builder makes for its version.
  UpdateRunParameters params;
  params.classList = &doc->GetClassList();
  // A second interrogation for the same device is taken through the same steps as in the run:
  // version, preparation, formatting. Its objects serve as the expected ones.
  CVpnInterrogationsBeforeUpdate r(h, &params, nullptr);
  r.SetVersion("06.01.10");
  r.PrepareConfigurationRequest("06.01.10");
  // Cleared before formatting, so that this rebuild does not write an image over the one read
  // below.
  app->m_bYrtFilesGenerationForCollect = 0;
  ASSERT_EQ(r.FormatConfiguration(0), 1);
  const auto& built = r.GetConfigurationRequest()->Objects();
  const auto received = ReadReceived()["127.0.0.4"];
  // The loop indexes both lists with one counter, so a difference in length has to stop the test
  // here.
  ASSERT_EQ(received.size(), built.size());
  for (std::size_t i = 0; i < built.size(); ++i) {
    SCOPED_TRACE(received[i].oid);
    // nbxsim notes the identifiers without the common arc, which is put back for the comparison.
    EXPECT_EQ(std::string(KELVET_ARC ".") + received[i].oid, built[i].Oid());
    if (received[i].oid == "128.16.0" || received[i].oid == "128.17.0") continue;  // date and time
    EXPECT_EQ(received[i].bytes, std::string(reinterpret_cast<const char*>(built[i].Data()), built[i].Size()));
  }

  const std::string path = folder + "/127.0.0.4.mib";
  ASSERT_TRUE(std::filesystem::exists(path));
  auto image = CreateMibImage(ModelHalvex);
  std::FILE* f = std::fopen(path.c_str(), "rb");
  ASSERT_NE(f, nullptr);
  EXPECT_EQ(image->Load(f, image->GetRawImageSize()), image->GetRawImageSize());
  std::fclose(f);
  // Builds the expected bytes of a row from its words, lowest byte first.
  auto le = [](std::initializer_list<std::uint32_t> words) {
    std::string b;
    for (std::uint32_t w : words)
      for (int i = 0; i < 4; ++i) b += static_cast<char>(w >> (8 * i));
    return b;
  };
  EXPECT_EQ(image->GetWord(MibField::VlanCount), 1u);
  EXPECT_EQ(image->GetBytes(MibField::VlanRows).substr(0, kVlanRowSize), le({1, 10, 0x0A0A0001, 0xFFFFFF00}));
  EXPECT_EQ(image->GetWord(MibField::VrrpVlanCount), 1u);
  // A VRRP VLAN row has five words, one more than a plain VLAN row, so the address starts at byte
  // 12 and not 8.
  EXPECT_EQ(image->GetBytes(MibField::VrrpVlanRows).substr(0, kPortVlanRowSize),
            le({1, 1, 20, 0x0A140001, 0xFFFFFF00}));
  EXPECT_EQ(image->GetWord(MibField::QuilGroupCount), 1u);
  const std::string quil = image->GetBytes(MibField::QuilGroups).substr(0, kQuilGroupRowSize);
  EXPECT_EQ(quil.substr(0, 12), std::string("quil-halvex\0", 12));
  // This address is in network order, unlike the words built by `le`, which would give 01 00 64
  // 0A.
  EXPECT_EQ(quil.substr(544, 4), std::string("\x0a\x64\x00\x01", 4));  // the range's first address, as sent
  EXPECT_EQ(quil.substr(560, 8), le({600, 33}));                       // time-out and group word
  // Domains are bits counted from 1 with the highest bit of a byte first: 33 - 1 = 32, so byte 32
  // / 8 = 4 and bit 0, which is 0x80.
  EXPECT_EQ(quil[568 + 4], '\x80');                                    // domain 33
  EXPECT_EQ(image->GetWord(MibField::UpdateDomainCount), 1u);
  EXPECT_EQ(image->GetBytes(MibField::UpdateDomainRows).substr(0, 8), le({0x0A000010, 0}));
  // The mask joins three bits, 0x8000000, 0x2000000 and 0x400. All of them must be set, while
  // further bits are allowed.
  EXPECT_EQ(image->GetChangedClasses() & 0xA000400u, 0xA000400u);
  // The group holds plain device pointers, one of them to `h` itself, so it is emptied before the
  // fixture is torn down.
  h->SetVrrpGroupDevices({});
}
