// Byte-exact encodings of numbers, counts, texts, byte strings, dates and blobs, both directions.
#include <cmath>

#include "archive_test_util.h"

using namespace archive_test;
using nbx::archive::Archive;
using nbx::archive::ArchiveException;
using nbx::archive::OleDateTime;

namespace {

// One row of the round trip table: write must produce exactly the expected bytes, and readAndCheck
// must get the value back from those same bytes.
struct EncodingCase {
  const char* name;
  std::function<void(Archive&)> write;
  Bytes expected;
  std::function<void(Archive&)> readAndCheck;
};

Bytes lengthPrefixed(const Bytes& prefix, std::size_t n, char fill) {
  Bytes b = prefix;
  b.insert(b.end(), n, static_cast<std::uint8_t>(fill));
  return b;
}

// The length takes one byte up to 254, then FF and a word, then FF FF FF and four bytes. The word
// form stops at 65533 because 65534 would be stored as FF FE FF, the very bytes that open the
// UTF-16 form. The lambdas capture n by value because they run after this function has returned.
EncodingCase textOfLength(std::size_t n, const char* prefix, const char* name) {
  return {name, [n](Archive& ar) { ar << std::string(n, 'x'); }, lengthPrefixed(hex(prefix), n, 'x'),
          [n](Archive& ar) {
            std::string s;
            ar >> s;
            EXPECT_EQ(s, std::string(n, 'x'));
          }};
}

// A count below 65535 takes two bytes. The word FF FF announces a four-byte count, so 65535 itself
// needs the long form: FF FF FF FF 00 00. The hex text also serves as the name of the case.
EncodingCase countOf(std::uint32_t n, const char* bytes) {
  return {bytes, [n](Archive& ar) { ar.WriteCount(n); }, hex(bytes),
          [n](Archive& ar) { EXPECT_EQ(ar.ReadCount(), n); }};
}

std::string allBytes() {
  std::string s;
  // The counter is an int because an 8-bit one would wrap before reaching 256 and the loop would
  // not end.
  for (int i = 0; i < 256; ++i) s += static_cast<char>(i);
  return s;
}

Bytes asBytes(const std::string& s) { return Bytes(s.begin(), s.end()); }

std::vector<EncodingCase> encodingCases() {
  // Numbers are stored low byte first, so 0x1234 gives 34 12 and the signed -2 gives FE FF FF FF.
  std::vector<EncodingCase> v = {
      {"byte", [](Archive& ar) { ar << std::uint8_t{0xAB}; }, hex("AB"),
       [](Archive& ar) {
         std::uint8_t b;
         ar >> b;
         EXPECT_EQ(b, 0xAB);
       }},
      {"word", [](Archive& ar) { ar << std::uint16_t{0x1234}; }, hex("34 12"),
       [](Archive& ar) {
         std::uint16_t w;
         ar >> w;
         EXPECT_EQ(w, 0x1234);
       }},
      {"dword", [](Archive& ar) { ar << std::uint32_t{0x12345678}; }, hex("78 56 34 12"),
       [](Archive& ar) {
         std::uint32_t d;
         ar >> d;
         EXPECT_EQ(d, 0x12345678u);
       }},
      {"negative int", [](Archive& ar) { ar << std::int32_t{-2}; }, hex("FE FF FF FF"),
       [](Archive& ar) {
         std::int32_t i;
         ar >> i;
         EXPECT_EQ(i, -2);
       }},
      {"no date", [](Archive& ar) { ar << std::int64_t{-1}; }, hex("FF FF FF FF FF FF FF FF"),
       [](Archive& ar) {
         std::int64_t t;
         ar >> t;
         EXPECT_EQ(t, -1);
       }},
      {"date", [](Archive& ar) { ar << std::int64_t{0x0102030405060708}; }, hex("08 07 06 05 04 03 02 01"),
       [](Archive& ar) {
         std::int64_t t;
         ar >> t;
         EXPECT_EQ(t, 0x0102030405060708);
       }},
      {"double", [](Archive& ar) { ar << 1.5; }, hex("00 00 00 00 00 00 F8 3F"),
       [](Archive& ar) {
         double d;
         ar >> d;
         // 1.5 has an exact binary form, so comparing with equality is sound here.
         EXPECT_EQ(d, 1.5);
       }},
      countOf(0, "00 00"),
      countOf(65534, "FE FF"),
      countOf(65535, "FF FF FF FF 00 00"),
      countOf(0x12345, "FF FF 45 23 01 00"),
      textOfLength(0, "00", "text 0"),
      textOfLength(254, "FE", "text 254"),
      textOfLength(255, "FF FF 00", "text 255"),
      textOfLength(65533, "FF FD FF", "text 65533"),
      textOfLength(65534, "FF FF FF FE FF 00 00", "text 65534"),
      textOfLength(65535, "FF FF FF FF FF 00 00", "text 65535"),
      {"text in Windows-1252", [](Archive& ar) { ar << "\xC3\xA9\xE2\x82\xAC"; }, hex("02 E9 80"),
       [](Archive& ar) {
         // In memory the text is UTF-8, five bytes for two characters; the file holds one code
         // page byte for each, E9 and 80, so the stored length is 2.
         std::string s;
         ar >> s;
         EXPECT_EQ(s, "\xC3\xA9\xE2\x82\xAC");  // é€
       }},
      {"byte string of every value", [](Archive& ar) { ar.WriteByteString(allBytes()); },
       hex("FF 00 01") + asBytes(allBytes()),
       [](Archive& ar) {
         // A byte string skips the code page: the values above 0x7F come back unchanged, where
         // reading with >> would turn them into UTF-8. Its 256 bytes need the word length, FF 00
         // 01.
         std::string s;
         ar.ReadByteString(s);
         EXPECT_EQ(s, allBytes());
       }},
      {"OLE date", [](Archive& ar) { ar << OleDateTime{OleDateTime::valid, 1.5}; },
       hex("00 00 00 00 00 00 00 00 00 00 F8 3F"),
       [](Archive& ar) {
         // The status comes first as four bytes, then the eight bytes of the double.
         OleDateTime d;
         ar >> d;
         EXPECT_EQ(d, (OleDateTime{OleDateTime::valid, 1.5}));
       }},
      {"null OLE date", [](Archive& ar) { ar << OleDateTime{OleDateTime::null, 0.0}; },
       hex("02 00 00 00 00 00 00 00 00 00 00 00"),
       [](Archive& ar) {
         OleDateTime d;
         ar >> d;
         EXPECT_EQ(d.status, OleDateTime::null);
       }},
      {"blob", [](Archive& ar) { ar.WriteBlob(hex("AA BB CC")); }, hex("03 00 00 00 AA BB CC"),
       [](Archive& ar) { EXPECT_EQ(ar.ReadBlob(), hex("AA BB CC")); }},
      {"string list", [](Archive& ar) { nbx::archive::WriteStringList(ar, {"a", "bc"}); },
       hex("02 00 01 'a' 02 'bc'"),
       [](Archive& ar) {
         // The list starts with a two-byte count, and each text then carries its own length: 02
         // 00, 01 'a', 02 'bc'.
         std::vector<std::string> l;
         nbx::archive::ReadStringList(ar, l);
         EXPECT_EQ(l, (std::vector<std::string>{"a", "bc"}));
       }},
  };
  return v;
}

}  // namespace

TEST(ArchiveEncoding, WritesAndReadsEachFormExactly) {
  for (const EncodingCase& c : encodingCases()) {
    SCOPED_TRACE(c.name);
    Bytes got = stored(c.write);
    EXPECT_EQ(got, c.expected);
    // A small buffer makes every value cross buffer boundaries on both sides.
    EXPECT_EQ(stored(c.write, 64), c.expected);
    // The check inside readAndCheck reports a wrong value by itself; the cause compared here shows
    // that no archive exception cut the read short.
    EXPECT_EQ(loadCause(c.expected, c.readAndCheck), ArchiveException::none);
    EXPECT_EQ(loadCause(c.expected, c.expected.size(), c.readAndCheck, 64), ArchiveException::none);
  }
}

TEST(ArchiveEncoding, TextsTheCodePageCannotHoldBecomeQuestionMarks) {
  // The two UTF-8 bytes of the omega become a single question mark, one for the character and not
  // one for each byte, so the length is 2.
  EXPECT_EQ(stored([](Archive& ar) { ar << "a\xCE\xA9"; }), hex("02 'a?'"));  // aΩ
}

TEST(ArchiveEncoding, EveryByteValueOfAStoredTextRoundTrips) {
  Bytes file = hex("FF 00 01") + asBytes(allBytes());
  // The text is UTF-8 between the two steps, so each byte from 0x80 up must map to a character
  // that maps back to the same byte, even the five values Windows-1252 leaves undefined.
  std::string text;
  ASSERT_EQ(loadCause(file, [&](Archive& ar) { ar >> text; }), ArchiveException::none);
  EXPECT_EQ(stored([&](Archive& ar) { ar << text; }), file);
}

// Texts taken whole from the buffer and texts that run past its end read alike, and a byte above
// 0x7F anywhere in a text sends it through the code page.
TEST(ArchiveEncoding, TextsAcrossTheReadBufferAndTheirCodePageBytes) {
  std::vector<std::string> texts;
  // Each length gives one plain text and one variant for each of its first 17 positions, with the
  // high byte there. Length 9 gives 10 texts, length 200 gives 18, and the list holds 153 in all.
  for (std::size_t n : {0u, 1u, 7u, 8u, 9u, 15u, 16u, 17u, 63u, 64u, 65u, 200u}) {
    texts.push_back(std::string(n, 'a'));
    for (std::size_t at = 0; at < n && at < 17; ++at) {
      std::string t(n, 'b');
      t[at] = '\xE9';  // é in the code page
      texts.push_back(t);
    }
  }
  // Stored as byte strings so that 0xE9 reaches the file as it is; alone it is not valid UTF-8,
  // which is what << takes.
  Bytes file = stored([&](Archive& ar) {
    for (const std::string& t : texts) ar.WriteByteString(t);
  });
  for (std::size_t buffer : {64u, 100u, 4096u}) {
    // Declared outside the lambda because a failed ASSERT there only leaves the lambda. The loop
    // then stops early, and the check after the load shows how far it got.
    std::size_t i = 0;
    ASSERT_EQ(loadCause(file, file.size(),
                        [&](Archive& ar) {
                          for (; i < texts.size(); ++i) {
                            std::string t;
                            ar >> t;
                            // The byte E9 comes back as the two UTF-8 bytes C3 A9, so the expected
                            // text grows by one. A text holds at most one such byte.
                            std::string expected = texts[i];
                            if (auto at = expected.find('\xE9'); at != std::string::npos)
                              expected.replace(at, 1, "\xC3\xA9");
                            ASSERT_EQ(t, expected) << "text " << i << ", buffer " << buffer;
                          }
                        },
                        buffer),
              ArchiveException::none);
    EXPECT_EQ(i, texts.size());
  }
}

TEST(ArchiveEncoding, ReadsTheUtf16FormThroughTheCodePage) {
  // After the mark FF FE FF comes the length in characters, not bytes: one byte, FF and a word, or
  // FF FF FF and four bytes. The cases use the longer forms even for a length of 1. In the first,
  // 'A' 00, AC 20 and A9 03 are three UTF-16 units, and the omega becomes a question mark even in
  // the UTF-8 result, because the code page cannot hold it.
  struct Case {
    const char* bytes;
    std::string text;   // UTF-8 result
    std::string ansi;   // byte-string result
  } cases[] = {
      {"FF FE FF 03 'A' 00 AC 20 A9 03", "A\xE2\x82\xAC?", "A\x80?"},  // A € Ω
      {"FF FE FF FF 01 00 'B' 00", "B", "B"},
      {"FF FE FF FF FF FF 01 00 00 00 'C' 00", "C", "C"},
      {"FF FE FF 00", "", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.bytes);
    std::string text, bytes;
    // The same bytes are loaded twice, each time by a new archive, since one read uses them up.
    EXPECT_EQ(loadCause(hex(c.bytes), [&](Archive& ar) { ar >> text; }), ArchiveException::none);
    EXPECT_EQ(text, c.text);
    EXPECT_EQ(loadCause(hex(c.bytes), [&](Archive& ar) { ar.ReadByteString(bytes); }), ArchiveException::none);
    EXPECT_EQ(bytes, c.ansi);
  }
}

TEST(ArchiveEncoding, OleDateKeepsItsOwnValue) {
  // 45000.75 days: 15 March 2023 18:00 local time.
  OleDateTime d{OleDateTime::valid, 45000.75};
  // The number of seconds is not checked, only that turning it back gives the same date.
  std::int64_t s = d.ToSeconds();
  EXPECT_EQ(OleDateTime::FromSeconds(s), d);
  // -1 stands for no date in both directions: it reads as null, and an invalid date gives -1
  // whatever its value.
  EXPECT_EQ(OleDateTime::FromSeconds(-1).status, OleDateTime::null);
  EXPECT_EQ((OleDateTime{OleDateTime::invalid, 3.0}).ToSeconds(), -1);
}

TEST(ArchiveEncoding, LengthsBeyondTheInputEndTheReadWithoutAllocatingThem) {
  struct Case {
    const char* bytes;
    bool blob;
  } cases[] = {
      {"FF FF FF F0 FF FF FF 'abc'", false},        // text of 0xFFFFFFF0 bytes
      {"FF FE FF FF FF FF F0 FF FF 7F 'a'", false},  // UTF-16 text of 0x7FFFFFF0 characters
      {"FF FF FF FF 'abc'", true},                   // blob
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.bytes);
    // loadCause catches only archive exceptions, so a std::bad_alloc from trying to make room for
    // the claimed length would escape it and fail the test.
    int cause = loadCause(hex(c.bytes), [&](Archive& ar) {
      std::string s;
      if (c.blob)
        ar.ReadBlob();
      else
        ar >> s;
    });
    EXPECT_EQ(cause, ArchiveException::endOfFile);
  }
}

TEST(ArchiveEncoding, DirectionAndStateErrors) {
  // Writing to a loading archive, reading from a storing one, using a closed one.
  Bytes none;
  // The input is empty, yet the cause is readOnly and not endOfFile: the direction decides.
  EXPECT_EQ(loadCause(none, [](Archive& ar) { ar << std::uint16_t{1}; }), ArchiveException::readOnly);
  EXPECT_EQ(loadCause(none, [](Archive& ar) { ar.WriteObject(nullptr); }), ArchiveException::readOnly);
  nbx::archive::MemoryFile file;
  Archive ar(file, Archive::store);
  std::uint32_t d;
  try {
    ar >> d;
    FAIL() << "read from a storing archive";
  } catch (const ArchiveException& e) {
    // The cause names what the archive allows: a storing one is writeOnly, a loading one readOnly.
    EXPECT_EQ(e.cause(), ArchiveException::writeOnly);
  }
  ar.Close();
  try {
    ar << d;
    FAIL() << "write to a closed archive";
  } catch (const ArchiveException& e) {
    EXPECT_EQ(e.cause(), ArchiveException::genericException);
  }
}

TEST(ArchiveEncoding, FixedBufferReportsBufferFull) {
  std::uint8_t buffer[8];
  // With three arguments the file writes into the caller's buffer; size 0 means that it starts
  // empty.
  nbx::archive::MemoryFile file(buffer, sizeof buffer, 0);
  Archive ar(file, Archive::store, 64);
  ar << std::uint32_t{1} << std::uint32_t{2};
  ar.Flush();
  // The first number fills bytes 0 to 3, so byte 4 is the low byte of the second. The buffer is
  // now exactly full.
  EXPECT_EQ(buffer[4], 2);
  // This stays outside the try because the byte only waits in the archive's own 64-byte buffer;
  // the file refuses it at the Flush.
  ar << std::uint8_t{3};
  try {
    ar.Flush();
    FAIL() << "no room left";
  } catch (const ArchiveException& e) {
    EXPECT_EQ(e.cause(), ArchiveException::bufferFull);
  }
}

TEST(ArchiveEncoding, MemoryViewIsReadOnly) {
  const std::uint8_t bytes[] = {1, 2};
  // Two arguments with a pointer first select the form that reads in place.
  nbx::archive::MemoryFile view(bytes, sizeof bytes);
  Archive ar(view, Archive::store);
  ar << std::uint8_t{9};
  try {
    ar.Flush();
    FAIL() << "wrote into the caller's bytes";
  } catch (const nbx::archive::FileException& e) {
    // The refusal comes from the file, so it is a FileException, unlike the ArchiveException of a
    // full buffer.
    EXPECT_EQ(e.cause(), nbx::archive::FileException::accessDenied);
  }
  EXPECT_EQ(bytes[0], 1);
}

// With and without a size hint, below and beyond it; up to the hint the bytes never move.
TEST(ArchiveEncoding, GrowingMemoryFileKeepsEveryByte) {
  // The loop writes 10000 numbers of four bytes, 40000 bytes in all: the hints are none, an exact
  // fit, and one outgrown after a quarter of the data.
  for (std::size_t hint : {std::size_t{0}, std::size_t{40000}, std::size_t{10000}}) {
    nbx::archive::MemoryFile file(1024, hint);
    const std::uint8_t* start = file.Data();
    {
      // The inner scope ends the archive before the size is checked; until then the last bytes may
      // still sit in its buffer.
      Archive ar(file, Archive::store);
      for (std::uint32_t i = 0; i < 10000; ++i) ar << i;
    }  // flushed on delete
    ASSERT_EQ(file.Size(), 40000u);
    if (hint >= 40000) {
      EXPECT_EQ(file.Data(), start);
    }
    // Writing left the file's single position at the end, so loading must first go back to the
    // start.
    file.Seek(0, nbx::archive::File::begin);
    Archive in(file, Archive::load);
    for (std::uint32_t i = 0; i < 10000; ++i) {
      std::uint32_t v;
      in >> v;
      ASSERT_EQ(v, i) << hint;
    }
  }
}
