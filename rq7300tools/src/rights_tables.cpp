// The rights vocabulary of each domain: rights pages, their entries, slots, texts and command
// numbers; and the rights fields of the journal records.
#include "rq7300tools/rights_tables.h"

#include <vector>

namespace {

// Highest command number the lookup in GetCommandSlot can hold. The map is filled from the pages
// without a bounds check, so a page entry with a larger command needs this limit raised first.
constexpr unsigned kMaxCommand = 181;

using K = RightsEntryKind;

// An entry holds the slot in the profile's rights, the kind, the string id and the command number,
// with -1 for no command. A category may have a command of its own, as slot 29 has 14, or just
// stand before its commands, as slot 21 does before 22, 23, 67 and 68. Hidden slot 71 still takes
// part in the command lookup and in journal field 0.
const RightsEntry kPage0[] = {
    {21, K::kCategory, 133, -1},
    {22, K::kCommand, 134, 0},
    {23, K::kCommand, 135, 1},
    {67, K::kCommand, 194, 4},
    {68, K::kCommand, 197, 5},
    {24, K::kCategory, 312, -1},
    {69, K::kCommand, 313, 6},
    {70, K::kCommand, 314, 7},
    {25, K::kCommand, 315, 8},
    {26, K::kCommand, 316, 9},
    {27, K::kCommand, 317, 10},
    {28, K::kCommand, 318, 11},
    {71, K::kHidden, 320, 13},
    {29, K::kCategory, 217, 14},
    {30, K::kCategory, 218, 15},
    {31, K::kCategory, 236, 16},
    {32, K::kCategory, 282, 17},
    {72, K::kCategory, 283, 18},
    {73, K::kCategory, 300, 19},
    {74, K::kCategory, 311, 20},
    {33, K::kCategory, 298, 21},
};
// Slot numbers belong to one domain. Slot 61 is command 24 here, while on the first YRT page it is
// command 12.
const RightsEntry kPage1[] = {
    {0, K::kCategory, 213, 22},
    {1, K::kCategory, 214, 23},
    {61, K::kCategory, 221, 24},
};
// The slots do not follow the order of the entries. Slot 18 is absent, so no entry here gives
// command 41; GetCommandSlot adds that pair itself.
const RightsEntry kPage2[] = {
    {2, K::kCategory, 299, 42},
    {3, K::kCategory, 301, 43},
    {62, K::kCategory, 67, 25},
    {63, K::kCategory, 125, 26},
    {64, K::kCategory, 39, 27},
    {65, K::kCategory, 263, 28},
    {4, K::kCategory, 264, 29},
    {66, K::kCategory, 267, 30},
    {5, K::kCategory, 268, -1},
    {6, K::kCommand, 270, 31},
    {7, K::kCommand, 271, 32},
    {8, K::kCommand, 272, 33},
    {9, K::kCategory, 348, -1},
    {10, K::kCommand, 345, 34},
    {11, K::kCommand, 346, 35},
    {12, K::kCommand, 347, 36},
    {13, K::kCategory, 269, -1},
    {14, K::kCommand, 273, 37},
    {15, K::kCommand, 274, 38},
    {16, K::kCommand, 275, 39},
    {17, K::kCategory, 276, 40},
    {19, K::kCategory, 332, 45},
    {20, K::kCategory, 329, 44},
};
// Many slots that CheckRightsNbx tests are defined here, among them 37, whose absence raises the
// save configuration warning. Renumbering a slot therefore means changing the check and the
// journal fields too. Slot 90 and command 58 have no entry and are paired in GetCommandSlot.
const RightsEntry kPage3[] = {
    {75, K::kCategory, 69, -1},
    {76, K::kCommand, 76, 46},
    {77, K::kCommand, 77, 47},
    {78, K::kCommand, 79, 48},
    {79, K::kCommand, 219, 49},
    {80, K::kCategory, 70, -1},
    {81, K::kCommand, 60, 50},
    {82, K::kCommand, 82, 51},
    {83, K::kCommand, 83, 52},
    {84, K::kCommand, 85, 53},
    {85, K::kCommand, 220, 54},
    {86, K::kCategory, 71, -1},
    {87, K::kCommand, 88, 55},
    {88, K::kCommand, 89, 56},
    {89, K::kCommand, 90, 57},
    {91, K::kCommand, 91, 59},
    {92, K::kCommand, 93, 60},
    {93, K::kCommand, 140, 61},
    {94, K::kCommand, 223, 62},
    {95, K::kCategory, 72, -1},
    {96, K::kCommand, 96, 63},
    {97, K::kCommand, 97, 64},
    {98, K::kCommand, 99, 65},
    {99, K::kCommand, 100, 66},
    {100, K::kCommand, 222, 67},
    {101, K::kCategory, 73, -1},
    {102, K::kCommand, 102, 68},
    {103, K::kCommand, 103, 69},
    {104, K::kCategory, 74, 71},
    {105, K::kCategory, 126, -1},
    {106, K::kCommand, 297, 72},
    {107, K::kCommand, 141, 73},
    {39, K::kCommand, 129, 75},
    {108, K::kCommand, 130, 76},
    {109, K::kCommand, 131, 77},
    {110, K::kCommand, 143, 74},
    {111, K::kCommand, 146, 70},
    {112, K::kCategory, 127, -1},
    {113, K::kCommand, 80, 78},
    {114, K::kCommand, 86, 79},
    {116, K::kCommand, 265, 80},
    {117, K::kCommand, 41, 81},
    {118, K::kCommand, 288, 82},
    {119, K::kCommand, 58, 83},
    {120, K::kCommand, 94, 84},
    {121, K::kCommand, 137, 85},
    {122, K::kCommand, 138, 86},
    {126, K::kCommand, 42, 87},
    {127, K::kCommand, 139, 88},
    {128, K::kCommand, 95, 89},
    {115, K::kCategory, 343, -1},
    {124, K::kCommand, 339, 175},
    {125, K::kCommand, 340, 176},
    {123, K::kCommand, 342, 177},
    {34, K::kCategory, 75, -1},
    {35, K::kCommand, 104, 90},
    {36, K::kCommand, 105, 91},
    {37, K::kCommand, 106, 92},
    {38, K::kCommand, 107, 93},
    {129, K::kCategory, 195, 95},
    {40, K::kCategory, 235, 96},
    {41, K::kCategory, 294, 97},
    {42, K::kCategory, 333, 98},
    {43, K::kCategory, 334, 99},
    {44, K::kCategory, 335, 100},
};
// Command numbers need not rise with the slots: slot 145 has command 114 and slot 146 has 113.
// Code that starts from a command should go through GetCommandSlot rather than compute the slot.
const RightsEntry kPage4[] = {
    {130, K::kCategory, 46, -1},
    {131, K::kCommand, 109, 101},
    {132, K::kCommand, 110, 102},
    {133, K::kCommand, 111, 103},
    {134, K::kCommand, 132, 104},
    {142, K::kCommand, 180, 105},
    {135, K::kCategory, 290, -1},
    {136, K::kCommand, 291, 109},
    {137, K::kCommand, 292, 110},
    {138, K::kCommand, 293, 111},
    {139, K::kCategory, 350, 106},
    {140, K::kCategory, 351, 107},
    {141, K::kCategory, 352, 108},
    {143, K::kCategory, 181, -1},
    {144, K::kCommand, 182, 112},
    {145, K::kCommand, 183, 114},
    {146, K::kCommand, 184, 113},
    {147, K::kCommand, 185, 115},
    {45, K::kCategory, 229, -1},
    {46, K::kCommand, 226, 116},
    {47, K::kCommand, 227, 117},
    {48, K::kCommand, 228, 118},
    {148, K::kCategory, 108, -1},
    {149, K::kCommand, 116, 119},
    {150, K::kCommand, 117, 120},
    {151, K::kCommand, 118, 121},
    {164, K::kCategory, 187, -1},
    {165, K::kCommand, 188, 122},
    {166, K::kCommand, 189, 123},
    {167, K::kCommand, 190, 124},
    {168, K::kCommand, 191, 125},
    {169, K::kCommand, 192, 126},
    {170, K::kCommand, 193, 127},
    {171, K::kCategory, 237, -1},
    {172, K::kCommand, 238, 128},
    {173, K::kCommand, 239, 129},
    {174, K::kCommand, 240, 130},
    {152, K::kCategory, 52, -1},
    {153, K::kCommand, 120, 131},
    {154, K::kCommand, 121, 132},
    {155, K::kCategory, 321, -1},
    {156, K::kCommand, 322, 133},
    {157, K::kCommand, 323, 134},
    {158, K::kCommand, 324, 135},
    {159, K::kCommand, 325, 136},
    {160, K::kCommand, 326, 137},
    {161, K::kCategory, 47, -1},
    {162, K::kCommand, 49, 138},
    {163, K::kCommand, 50, 139},
};
// Every entry is a category with its own command. Slot 54 is the right that nine rows of the first
// table in CheckRightsNbx require, and slots 52 and 53 are both required by slot 153.
const RightsEntry kPage5[] = {
    {49, K::kCategory, 53, 140},
    {50, K::kCategory, 186, 141},
    {51, K::kCategory, 54, 142},
    {52, K::kCategory, 122, 143},
    {53, K::kCategory, 289, 144},
    {54, K::kCategory, 136, 145},
    {55, K::kCategory, 101, 94},
    {56, K::kCategory, 123, 153},
    {57, K::kCategory, 124, 154},
    {58, K::kCategory, 284, 155},
    {59, K::kCategory, 285, 156},
    {60, K::kCategory, 295, 157},
};
// First page of YRT. It repeats many NBX slots with the same texts and commands, but not the same
// kinds: slot 32 is a category for NBX and hidden here.
const RightsEntry kPage6[] = {
    {21, K::kCategory, 133, -1},
    {22, K::kCommand, 134, 0},
    {23, K::kCommand, 135, 1},
    {24, K::kCategory, 312, -1},
    {25, K::kCommand, 315, 8},
    {26, K::kCommand, 316, 9},
    {27, K::kCommand, 317, 10},
    {28, K::kCommand, 318, 11},
    {61, K::kCategory, 319, 12},
    {29, K::kCategory, 217, 14},
    {30, K::kCategory, 218, 15},
    {31, K::kCategory, 236, 16},
    {32, K::kHidden, 282, 17},
    {33, K::kCategory, 298, 21},
};
// The same two slots, texts and commands as at the start of the NBX scripting page.
const RightsEntry kPage7[] = {
    {0, K::kCategory, 213, 22},
    {1, K::kCategory, 214, 23},
};
// Slot 18 is present here as a hidden entry with command 41, so YRT gets this pair from its page
// while NBX gets it by hand.
const RightsEntry kPage8[] = {
    {2, K::kCategory, 299, 42},
    {3, K::kCategory, 301, 43},
    {4, K::kCategory, 264, 29},
    {5, K::kCategory, 268, -1},
    {6, K::kCommand, 270, 31},
    {7, K::kCommand, 271, 32},
    {8, K::kCommand, 272, 33},
    {9, K::kCategory, 348, -1},
    {10, K::kCommand, 345, 34},
    {11, K::kCommand, 346, 35},
    {12, K::kCommand, 347, 36},
    {13, K::kCategory, 269, -1},
    {14, K::kCommand, 273, 37},
    {15, K::kCommand, 274, 38},
    {16, K::kCommand, 275, 39},
    {17, K::kCategory, 276, 40},
    {18, K::kHidden, 281, 41},
    {19, K::kCategory, 332, 45},
    {20, K::kCategory, 329, 44},
};
// Slots 41 to 44 are hidden on the page, yet CheckRightsYrt reads them and kYrtJournal3 records
// them. Slot 39 has no entry; GetCommandSlot pairs it with command 75.
const RightsEntry kPage9[] = {
    {34, K::kCategory, 75, -1},
    {35, K::kCommand, 104, 90},
    {36, K::kCommand, 105, 91},
    {37, K::kCommand, 106, 92},
    {38, K::kCommand, 107, 93},
    {40, K::kCategory, 235, 96},
    {41, K::kHidden, 294, 97},
    {42, K::kHidden, 333, 98},
    {43, K::kHidden, 334, 99},
    {44, K::kHidden, 335, 100},
};
// These four entries have the same slots and commands as their counterparts on the NBX monitoring
// page.
const RightsEntry kPage10[] = {
    {45, K::kCategory, 229, -1},
    {46, K::kCommand, 226, 116},
    {47, K::kCommand, 227, 117},
    {48, K::kCommand, 228, 118},
};
// Slots 62 to 69 differ from the NBX slots of the same numbers: 63 is command 146 here and command
// 26 for NBX. A rights vector makes sense only together with its domain.
const RightsEntry kPage11[] = {
    {49, K::kCategory, 53, 140},
    {50, K::kCategory, 186, 141},
    {51, K::kCategory, 54, 142},
    {52, K::kCategory, 122, 143},
    {53, K::kCategory, 289, 144},
    {54, K::kCategory, 136, 145},
    {55, K::kCategory, 101, 94},
    {62, K::kCategory, 230, -1},
    {63, K::kCommand, 231, 146},
    {64, K::kCommand, 62848, 147},
    {65, K::kCommand, 232, 148},
    {66, K::kCommand, 233, 149},
    {67, K::kCommand, 234, 150},
    {68, K::kCommand, 62849, 151},
    {69, K::kCommand, 62850, 152},
    {56, K::kCategory, 123, 153},
    {57, K::kCategory, 124, 154},
    {58, K::kHidden, 284, 155},
    {59, K::kHidden, 285, 156},
    {60, K::kCategory, 295, 157},
};
// ZRT numbers its slots from 0 again. CheckRightsZrt relies on slots 1, 2 and 4 of this page,
// which are commands 0, 1 and 3.
const RightsEntry kPage12[] = {
    {0, K::kCategory, 133, -1},
    {1, K::kCommand, 134, 0},
    {2, K::kCommand, 135, 1},
    {3, K::kCommand, 144, 2},
    {4, K::kCommand, 145, 3},
    {5, K::kCategory, 217, 14},
    {6, K::kCategory, 218, 15},
    {7, K::kCategory, 286, 158},
    {8, K::kCategory, 287, 159},
    {9, K::kCategory, 246, 160},
    {10, K::kCategory, 247, 161},
    {11, K::kCategory, 248, 162},
    {12, K::kCategory, 249, 163},
    {13, K::kCategory, 250, 164},
    {14, K::kCategory, 251, 165},
    {15, K::kCategory, 252, 166},
};
// Command 98 is slot 21 here but slot 42 for NBX and YRT, which is why GetCommandSlot keeps a
// separate map for each domain.
const RightsEntry kPage13[] = {
    {16, K::kCategory, 253, 167},
    {17, K::kCategory, 254, 168},
    {18, K::kCategory, 266, 169},
    {19, K::kCategory, 330, 171},
    {20, K::kCategory, 331, 172},
    {21, K::kCategory, 336, 98},
    {22, K::kCategory, 337, 170},
};
// These seven entries equal the first seven of the ZRT management page, so the ZRT and ZOD checks
// can test the same slots.
const RightsEntry kPage14[] = {
    {0, K::kCategory, 133, -1},
    {1, K::kCommand, 134, 0},
    {2, K::kCommand, 135, 1},
    {3, K::kCommand, 144, 2},
    {4, K::kCommand, 145, 3},
    {5, K::kCategory, 217, 14},
    {6, K::kCategory, 218, 15},
};
// Slots 7 and 8 continue the numbering of the page before, with commands 173 and 174; in ZRT these
// slots are commands 158 and 159.
const RightsEntry kPage15[] = {
    {7, K::kCategory, 255, 173},
    {8, K::kCategory, 256, 174},
};
// Command 0 is a real command, not a mark for none. It leads to slot 0 here and to slot 22 for
// NBX.
const RightsEntry kPage16[] = {
    {0, K::kCategory, 69, 0},
};
// The last number of a row is the entry count of its page array, written by hand because the
// pointer does not carry the size. Adding or removing an entry means changing it too: a count too
// high reads past the array, and one too low drops the last entries from the command lookup.
const RightsPage kNbxPages[] = {
    {"ProfilePropertyPageNbx_NbxManagement", 61, "NBX management", kPage0, 21},
    {"ProfilePropertyPageNbx_Scripting", 62, "Scripting", kPage1, 3},
    {"ProfilePropertyPageNbx_Ciphering", 63, "Ciphering", kPage2, 23},
    {"ProfilePropertyPageNbx_Definition", 64, "Definition", kPage3, 65},
    {"ProfilePropertyPageNbx_Monitoring", 65, "Monitoring", kPage4, 49},
    {"ProfilePropertyPageNbx_Supervision", 66, "Supervision", kPage5, 12},
};
const RightsPage kYrtPages[] = {
    {"ProfilePropertyPageYrt_YrtManagement", 257, "YRT Management", kPage6, 14},
    {"ProfilePropertyPageYrt_Scripting", 258, "Scripting", kPage7, 2},
    {"ProfilePropertyPageYrt_Ciphering", 259, "Ciphering", kPage8, 19},
    {"ProfilePropertyPageYrt_Definition", 260, "Definition", kPage9, 10},
    {"ProfilePropertyPageYrt_Monitoring", 261, "Monitoring", kPage10, 4},
    {"ProfilePropertyPageYrt_Supervision", 262, "Supervision", kPage11, 20},
};
const RightsPage kZrtPages[] = {
    {"ProfilePropertyPageZrt_ZrtManagement", 241, "ZRT Management", kPage12, 16},
    {"ProfilePropertyPageZrt_Personalization", 242, "Personalization", kPage13, 7},
};
const RightsPage kZodPages[] = {
    {"ProfilePropertyPageZod_ZodManagement", 243, "ZOD Management", kPage14, 7},
    {"ProfilePropertyPageZod_KeyManagement", 244, "Keys Management", kPage15, 2},
};
// A domain with one page of one entry and no journal fields.
const RightsPage kQzmPages[] = {
    {"ProfilePropertyPageQzm_NbxManagement", 61, "NBX management", kPage16, 1},
};
// An item pairs a slot with the string id of the name to record, and the order here is the order
// of the names in the record. Fields 0 to 5 follow the six NBX pages and hold mainly categories;
// the later fields hold the commands below them.
const JournalRight kNbxJournal0[] = {{21,133}, {24,312}, {71,320}, {29,217}, {30,218}, {31,236}, {32,282}, {72,283}, {73,300}, {74,311}, {33,298}};
const JournalRight kNbxJournal1[] = {{0,213}, {1,214}, {61,221}};
// Slot 18 is recorded under string 281 although no NBX page has an entry for it.
const JournalRight kNbxJournal2[] = {{2,299}, {3,301}, {62,67}, {63,125}, {64,39}, {65,263}, {4,264}, {66,267}, {5,268}, {9,348}, {13,269}, {17,276}, {18,281}, {19,332}, {20,329}};
const JournalRight kNbxJournal3[] = {{75,69}, {80,70}, {86,71}, {95,72}, {101,73}, {104,74}, {105,126}, {112,127}, {115,343}, {34,75}, {129,195}, {40,235}, {41,294}, {42,333}, {43,334}, {44,335}};
const JournalRight kNbxJournal4[] = {{130,46}, {135,290}, {139,350}, {140,351}, {141,352}, {144,181}, {45,229}, {148,108}, {164,187}, {171,237}, {152,52}, {155,321}, {161,47}};
const JournalRight kNbxJournal5[] = {{49,53}, {50,186}, {51,54}, {52,122}, {53,289}, {54,136}, {55,101}, {56,123}, {57,124}, {58,284}, {59,285}, {60,295}};
// The commands that follow category 21 on the first page: a profile with slots 22 and 67 on and 23
// and 68 off records the texts 134 and 194 in this field.
const JournalRight kNbxJournal6[] = {{22,134}, {23,135}, {67,194}, {68,197}};
const JournalRight kNbxJournal7[] = {{69,313}, {70,314}, {25,315}, {26,316}, {27,317}, {28,318}};
const JournalRight kNbxJournal8[] = {{6,270}, {7,271}, {8,272}};
const JournalRight kNbxJournal9[] = {{10,345}, {11,346}, {12,347}};
const JournalRight kNbxJournal10[] = {{14,273}, {15,274}, {16,275}};
const JournalRight kNbxJournal12[] = {{76,76}, {124,339}, {77,77}, {78,79}, {79,219}, {124,339}};
const JournalRight kNbxJournal13[] = {{81,60}, {82,82}, {83,83}, {84,85}, {85,220}, {125,340}};
const JournalRight kNbxJournal14[] = {{87,88}, {88,89}, {89,90}, {91,91}, {92,93}, {93,140}, {94,223}};
const JournalRight kNbxJournal15[] = {{96,96}, {97,97}, {98,99}, {99,100}, {100,222}};
const JournalRight kNbxJournal16[] = {{102,102}, {103,103}};
const JournalRight kNbxJournal17[] = {{106,297}, {107,141}, {39,129}, {108,130}, {109,131}, {110,143}, {111,146}};
const JournalRight kNbxJournal18[] = {{113,80}, {114,86}, {116,265}, {117,41}, {118,288}, {119,58}, {120,94}, {121,137}, {122,138}, {126,42}, {127,139}, {128,95}};
const JournalRight kNbxJournal20[] = {{35,104}, {36,105}, {37,106}, {38,107}};
const JournalRight kNbxJournal21[] = {{131,109}, {132,110}, {133,111}, {134,132}, {142,180}};
const JournalRight kNbxJournal22[] = {{136,291}, {137,292}, {138,293}};
const JournalRight kNbxJournal23[] = {{144,182}, {145,183}, {146,184}, {147,185}};
const JournalRight kNbxJournal24[] = {{46,226}, {47,227}, {48,228}};
const JournalRight kNbxJournal25[] = {{149,116}, {150,117}, {151,118}};
const JournalRight kNbxJournal26[] = {{165,188}, {166,189}, {167,190}, {168,191}, {169,192}, {170,193}};
const JournalRight kNbxJournal27[] = {{172,238}, {173,239}, {174,240}};
const JournalRight kNbxJournal28[] = {{153,120}, {154,121}};
const JournalRight kNbxJournal29[] = {{156,322}, {157,323}, {158,324}, {159,325}, {160,326}};
const JournalRight kNbxJournal30[] = {{162,49}, {163,50}};
// The position in this array is the field number in the record, and the numbers in the array names
// match it. Positions 11 and 19 have no rights, but their empty rows keep the later fields in
// place. The last row, 30, goes into modification lists but not into creation records.
const JournalField kNbxJournal[] = {
    {kNbxJournal0, 11},
    {kNbxJournal1, 3},
    {kNbxJournal2, 15},
    {kNbxJournal3, 16},
    {kNbxJournal4, 13},
    {kNbxJournal5, 12},
    {kNbxJournal6, 4},
    {kNbxJournal7, 6},
    {kNbxJournal8, 3},
    {kNbxJournal9, 3},
    {kNbxJournal10, 3},
    {nullptr, 0},
    {kNbxJournal12, 6},
    {kNbxJournal13, 6},
    {kNbxJournal14, 7},
    {kNbxJournal15, 5},
    {kNbxJournal16, 2},
    {kNbxJournal17, 7},
    {kNbxJournal18, 12},
    {nullptr, 0},
    {kNbxJournal20, 4},
    {kNbxJournal21, 5},
    {kNbxJournal22, 3},
    {kNbxJournal23, 4},
    {kNbxJournal24, 3},
    {kNbxJournal25, 3},
    {kNbxJournal26, 6},
    {kNbxJournal27, 3},
    {kNbxJournal28, 2},
    {kNbxJournal29, 5},
    {kNbxJournal30, 2},
};
// Hidden slot 32 is not recorded here, while hidden slots 41 to 44 are in kYrtJournal3. Being
// hidden on a page therefore does not decide whether a right is recorded.
const JournalRight kYrtJournal0[] = {{21,133}, {24,312}, {61,319}, {29,217}, {30,218}, {31,236}, {33,298}};
const JournalRight kYrtJournal1[] = {{0,213}, {1,214}};
const JournalRight kYrtJournal2[] = {{2,299}, {3,301}, {4,264}, {5,268}, {9,348}, {13,269}, {17,276}, {18,281}, {19,332}, {20,329}};
const JournalRight kYrtJournal3[] = {{34,75}, {40,235}, {41,294}, {42,333}, {43,334}, {44,335}};
const JournalRight kYrtJournal4[] = {{49,53}, {50,186}, {51,54}, {52,122}, {53,289}, {54,136}, {55,101}, {62,230}, {56,123}, {57,124}, {60,295}};
const JournalRight kYrtJournal5[] = {{22,134}, {23,135}};
const JournalRight kYrtJournal6[] = {{25,315}, {26,316}, {27,317}, {28,318}};
const JournalRight kYrtJournal7[] = {{6,270}, {7,271}, {8,272}};
const JournalRight kYrtJournal8[] = {{14,273}, {15,274}, {16,275}};
const JournalRight kYrtJournal9[] = {{35,104}, {36,105}, {37,106}, {38,107}};
const JournalRight kYrtJournal10[] = {{46,226}, {47,227}, {48,228}};
const JournalRight kYrtJournal11[] = {{63,231}, {64,62848}, {65,232}, {66,233}, {67,234}, {68,62849}, {69,62850}};
// Twelve fields: the first five follow the pages except Monitoring, whose commands are field 10.
// WriteCreateProfile leaves out the last row, field 11.
const JournalField kYrtJournal[] = {
    {kYrtJournal0, 7},
    {kYrtJournal1, 2},
    {kYrtJournal2, 10},
    {kYrtJournal3, 6},
    {kYrtJournal4, 11},
    {kYrtJournal5, 2},
    {kYrtJournal6, 4},
    {kYrtJournal7, 3},
    {kYrtJournal8, 3},
    {kYrtJournal9, 4},
    {kYrtJournal10, 3},
    {kYrtJournal11, 7},
};
// The categories of the first ZRT page. Its four commands, slots 1 to 4, have their own field in
// kZrtJournal2.
const JournalRight kZrtJournal0[] = {{0,133}, {5,217}, {6,218}, {7,286}, {8,287}, {9,246}, {10,247}, {11,248}, {12,249}, {13,250}, {14,251}, {15,252}};
const JournalRight kZrtJournal1[] = {{16,253}, {17,254}, {18,266}, {19,330}, {20,331}, {21,336}, {22,337}};
const JournalRight kZrtJournal2[] = {{1,134}, {2,135}, {3,144}, {4,145}};
// The three fields go into both the creation record and the modification lists, unlike the last
// field of NBX and YRT.
const JournalField kZrtJournal[] = {
    {kZrtJournal0, 12},
    {kZrtJournal1, 7},
    {kZrtJournal2, 4},
};
const JournalRight kZodJournal0[] = {{0,133}, {5,217}, {6,218}};
const JournalRight kZodJournal1[] = {{7,255}, {8,256}};
const JournalRight kZodJournal2[] = {{1,134}, {2,135}, {3,144}, {4,145}};
// Built like the ZRT fields: the categories of the first page, then the second page, then the
// commands of the first page.
const JournalField kZodJournal[] = {
    {kZodJournal0, 3},
    {kZodJournal1, 2},
    {kZodJournal2, 4},
};
// Page counts in the order of the domain numbers, NBX, YRT, ZRT, ZOD and QZM. They must match the
// rows of the page arrays above, since GetCommandSlot walks the pages by these counts.
const int kPageCounts[] = {6, 6, 2, 2, 1};
}  // namespace

// The domain must be 0 to 4, as it is used as an index without a check. The reference is to a
// static table and stays valid after the call.
const RightsDomainTable& GetRightsDomainTable(int domain) {
  // The third value is the number of slots, one more than the highest slot. For NBX the pages hold
  // 21 + 3 + 23 + 65 + 49 + 12 = 173 entries, and slots 18 and 90, which are on no page, make it
  // 175. YRT has 69 entries and slot 39, giving 70. QZM has no journal fields, so RightsFields
  // returns an empty list for it.
  static const RightsDomainTable tables[] = {
      {kNbxPages, kPageCounts[0], 175, kNbxJournal, 31},
      {kYrtPages, kPageCounts[1], 70, kYrtJournal, 12},
      {kZrtPages, kPageCounts[2], 23, kZrtJournal, 3},
      {kZodPages, kPageCounts[3], 9, kZodJournal, 3},
      {kQzmPages, kPageCounts[4], 1, nullptr, 0},
  };
  return tables[domain];
}

// Gives the index in a profile's rights for a command, or -1 when the domain or the command is
// unknown or the domain has no such command. For example, command 14 of domain 0 gives slot 29,
// and command 12 of domain 0 gives -1.
int GetCommandSlot(int domain, unsigned command) {
  if (domain < 0 || domain > 4) return -1;
  // Command number -> slot of each domain, built once from the pages; slots that no page holds but
  // the check reads are added by hand.
  static const std::vector<std::vector<int>> maps = [] {
    // One more element than the highest command, so that kMaxCommand itself is a valid index.
    // Commands not filled in below keep -1.
    std::vector<std::vector<int>> m(5, std::vector<int>(kMaxCommand + 1, -1));
    for (int d = 0; d < 5; ++d) {
      const RightsDomainTable& t = GetRightsDomainTable(d);
      // Entries with command -1 are skipped, since that number would index before the start of the
      // map. If two entries of a domain shared a command, the later one would win.
      for (int p = 0; p < t.pageCount; ++p)
        for (int e = 0; e < t.pages[p].count; ++e)
          if (t.pages[p].entries[e].command >= 0) m[d][t.pages[p].entries[e].command] = t.pages[p].entries[e].slot;
    }
    // The first index is the domain: commands 41 and 58 of NBX lead to slots 18 and 90, and
    // command 75 of YRT to slot 39. Without these lines the three lookups would give -1.
    m[0][41] = 18;
    m[0][58] = 90;
    m[1][75] = 39;
    return m;
  }();
  // The command is unsigned, so a negative number passed by a caller arrives as a very large one
  // and is rejected here as well.
  if (command > kMaxCommand) return -1;
  return maps[domain][command];
}
