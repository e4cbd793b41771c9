/*
 * Pins down the application's small helpers by feeding them literal input and comparing the exact
 * result: address parsing and formatting, path splitting, message texts, one-byte flags, thread
 * start and configuration names. Most cases call a helper directly. The message cases go through a
 * scripted presenter, which hands out queued answers and records each box for the checks that
 * follow. The case of a thread that cannot start runs in a child process, because there the helper
 * ends the program.
 */
#include <gtest/gtest.h>

#include <sstream>

#include "app/helpers.h"
#include "app/resource.h"
#include "dravit/dravit.h"
#include "platform/archive/archive.h"
#include "platform/archive/exceptions.h"
#include "platform/archive/file.h"
#include "platform/testing/fixture.h"
#include "platform/ui/presenter.h"
#include "test_presenter.h"

namespace {

constexpr std::uint32_t kError = 0xFFFFFFFFu;
// The operands are unsigned, so a first part of 128 or more shifts into the top bit without signed
// overflow. For example, ip(10, 0, 0, 1) is 0x0A000001.
constexpr std::uint32_t ip(unsigned a, unsigned b, unsigned c, unsigned d) { return a << 24 | b << 16 | c << 8 | d; }

TEST(ParseIpAddress, Cases) {
  struct Case {
    const char* text;
    std::uint32_t value;
  } cases[] = {
      {"", 0},
      {"10.0.0.1", ip(10, 0, 0, 1)},
      {" 10. 0. 0. 1  ", ip(10, 0, 0, 1)},
      {"\t192.168.1.20\t", ip(192, 168, 1, 20)},
      {"0.0.0.0", 0},
      {"255.255.255.255", kError},
      {"10.0.0", kError},
      {"10.0.0.1x", kError},
      {"10.0.0.1 x", kError},
      {"10.0.0.256", kError},
      {"10.-1.0.0", kError},
      {"10 .0.0.1", kError},
      {"10..0.1", kError},
      {"10.0.0.1.2", kError},
      {"99999999999999999999.0.0.1", kError},
      {"abc", kError},
  };
  // The quotes in the failure text make leading and trailing blanks visible.
  for (const auto& c : cases) EXPECT_EQ(ParseIpAddress(c.text), c.value) << '"' << c.text << '"';
}

// Leading zeros must not select octal: "010" is 10, not 8, and "099" is 99 although 9 is no octal
// digit. Empty text is an error here, whereas ParseIpAddress turns it into 0.
TEST(ParsePaddedIpAddress, DecimalNotOctal) {
  struct Case {
    const char* text;
    std::uint32_t value;
  } cases[] = {
      {"192.168.099.002", ip(192, 168, 99, 2)},
      {"010.000.000.001", ip(10, 0, 0, 1)},
      {"000.000.000.000", 0},
      {"192.168.1.20", ip(192, 168, 1, 20)},
      {"255.255.255.255", kError},
      {"1x2.000.000.001", kError},
      {"", kError},
  };
  for (const auto& c : cases) EXPECT_EQ(ParsePaddedIpAddress(c.text), c.value) << '"' << c.text << '"';
  EXPECT_EQ(StripAddressZeros("192.168.001.010"), "192.168.1.10");
  // A part made up of zeros keeps one of them, and zeros after the first other digit stay: "000"
  // becomes "0" and "100" is unchanged.
  EXPECT_EQ(StripAddressZeros("000.070.007.100"), "0.70.7.100");
  // Short input is read no further than its end.
  EXPECT_EQ(StripAddressZeros("01"), "1");
}

TEST(FormatIpAddress, PlainAndPadded) {
  EXPECT_EQ(FormatIpAddress(ip(10, 0, 0, 1)), "10.0.0.1");
  EXPECT_EQ(FormatIpAddress(ip(10, 0, 0, 1), true), "010.000.000.001");
  EXPECT_EQ(FormatIpAddress(kError), "255.255.255.255");
  for (std::uint32_t a : {ip(1, 2, 3, 4), ip(192, 168, 99, 2), ip(255, 0, 255, 0)}) {
    EXPECT_EQ(ParseIpAddress(FormatIpAddress(a)), a);
    EXPECT_EQ(ParsePaddedIpAddress(FormatIpAddress(a, true)), a);
  }
}

TEST(GetPathFolder, LengthAndCopy) {
  char buf[260];
  // Without a buffer the result is the size needed: seven characters of "C:\Prog" plus the
  // terminator give 8. With a buffer that is large enough it is 0.
  EXPECT_EQ(GetPathFolder("C:\\Prog\\nbx.exe"), 8u);
  EXPECT_EQ(GetPathFolder("C:\\Prog\\nbx.exe", buf, sizeof buf), 0u);
  EXPECT_STREQ(buf, "C:\\Prog");
  EXPECT_EQ(GetPathFolder("/home/u/nbx"), 8u);
  GetPathFolder("nbx", buf, sizeof buf);
  EXPECT_STREQ(buf, "");
  // Four bytes hold three characters and the terminator, so the folder is cut to "C:\" and still
  // ends properly.
  char small[4];
  GetPathFolder("C:\\Prog\\nbx.exe", small, sizeof small);
  EXPECT_STREQ(small, "C:\\");
}

TEST(FileExceptionCause, Texts) {
  EXPECT_EQ(FormatFileExceptionCause(0), "Error = 0");
  EXPECT_EQ(FormatFileExceptionCause(1), "Generic Error");
  EXPECT_EQ(FormatFileExceptionCause(8), "DirectoryFull");
  EXPECT_EQ(FormatFileExceptionCause(14), "End Of File");
  EXPECT_EQ(FormatFileExceptionCause(15), "Error = 15");
  // The text follows the cause alone; the 13 passed beside it does not show up in the result.
  EXPECT_EQ(FormatFileExceptionCause(nbx::archive::FileException(nbx::archive::FileException::accessDenied, 13, "f")),
            "Access Denied");
}

TEST(MessageBoxes, TextCaptionTypeAndAnswer) {
  nbx::ui::ScriptedPresenter p;
  nbx::ui::PresenterScope scope(p);
  // Only the first box has a queued answer. The two after it get the presenter's default, OK.
  p.answerMessages({nbx::ui::kIdNo});
  EXPECT_EQ(MessageBoxId1(IDS_UNSUPPORTED_OPTION, "foo", 260), nbx::ui::kIdNo);
  EXPECT_EQ(MessageBoxIdNumber(IDS_WAIT_FAILED, -1, 16), nbx::ui::kIdOk);
  EXPECT_EQ(MessageBoxIdNumberPair(IDS_INTEGER_RANGE, -5, 7, 48), nbx::ui::kIdOk);
  auto m = p.messages();
  ASSERT_EQ(m.size(), 3u);
  EXPECT_EQ(m[0].text, "Unsupported command line option:\n  -foo\n\nDo you want to continue?");
  EXPECT_EQ(m[0].caption, "Veldmark Domain Manager");
  EXPECT_EQ(m[0].style, 260u);
  EXPECT_EQ(m[0].stringId, IDS_UNSUPPORTED_OPTION);
  EXPECT_EQ(m[1].text, "MsgWaitForMultipleObjects() failed - error: -1.\nApplication will be stopped.");
  EXPECT_EQ(m[2].text, "Please enter an integer between -5 and 7.");

  std::string s;
  FormatStringNumber(s, IDS_RELEASE_MUTEX_FAILED, -288);
  EXPECT_EQ(s, "ReleaseMutex() failed - error: -288. Application will be stopped.");
  // Arguments the text has no place for are dropped: only "a" and "b" appear.
  FormatString5(s, IDS_CREATE_DIRECTORY_FAILED, "a", "b", "c", "d", "e");
  EXPECT_EQ(s, "CreateDirectory(a) failed. - error: b.");
  // Each "%1" is replaced, while "%%" stays as two signs instead of shrinking to one as in printf.
  FormatTextNumber(s, "%1%% of %1", -3);
  EXPECT_EQ(s, "-3%% of -3");
}

TEST(SerializeBoolAsByte, OneByteEachWay) {
  nbx::archive::MemoryFile out;
  {
    nbx::archive::Archive ar(out, nbx::archive::Archive::store);
    int on = 0x101, off = 0;
    SerializeBoolAsByte(ar, on);
    SerializeBoolAsByte(ar, off);
    ar.Close();
  }
  // The length is given because the expected text holds a zero byte, which would otherwise end it
  // after one character.
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(out.Data()), out.Size()), std::string("\x01\x00", 2));
  const char bytes[] = {7, 0};
  nbx::archive::MemoryFile in(bytes, 2);
  nbx::archive::Archive ar(in, nbx::archive::Archive::load);
  // Starting from 5, a value that neither load may leave behind, shows that both variables are
  // written. The stored 7 comes back as 1.
  int a = 5, b = 5;
  SerializeBoolAsByte(ar, a);
  SerializeBoolAsByte(ar, b);
  EXPECT_EQ(a, 1);
  EXPECT_EQ(b, 0);
}

nbx::win::DWORD returnSeven(void*) { return 7; }

TEST(BeginThreadOrExit, StartsTheThread) {
  // Started suspended, so that it cannot end and delete itself before it is told to stay.
  nbx::win::WinThread* t =
      BeginThreadOrExit(returnSeven, nullptr, nbx::win::THREAD_PRIORITY_NORMAL, 0, nbx::win::CREATE_SUSPENDED);
  ASSERT_NE(t, nullptr);
  // With automatic deletion off, the object and its handle outlive the thread, so the exit code
  // can be read and the test must delete the object itself.
  t->m_bAutoDelete = false;
  t->ResumeThread();
  nbx::win::WaitForSingleObject(t->m_hThread, nbx::win::INFINITE);
  nbx::win::DWORD code = 0;
  nbx::win::GetExitCodeThread(t->m_hThread, &code);
  EXPECT_EQ(code, 7u);
  delete t;
}

TEST(BeginThreadOrExitDeathTest, NoThreadEndsTheProgramWithOne) {
  // This style starts the test program afresh for the child instead of only forking, which suits a
  // process that may already have threads.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        nbx::test::TempHome home;
        PrintingPresenter::install();
        BeginThreadOrExit(nullptr, nullptr);
      },
      ::testing::ExitedWithCode(1), "BOX 16: AfxBeginThread\\(\\) failed - error: Invalid argument\\.\nApplication will be stopped\\.");
}

TEST(IsValidConfigurationName, LettersDigitsDashAndUnderscoreUpToThirtyTwo) {
  const struct {
    const char* name;
    bool valid;
  } cases[] = {{"", true},          {"snat-1_B", true}, {"Root CA", false},  {"a.b", false},
               {"\xc3\xa9t\xc3\xa9", false}, {"abc/", false},    {"tab\t", false}};
  for (const auto& c : cases) EXPECT_EQ(c.valid, IsValidConfigurationName(c.name)) << c.name;
  // The limit is inclusive: 32 characters pass and 33 fail.
  EXPECT_TRUE(IsValidConfigurationName(std::string(32, 'x')));
  EXPECT_FALSE(IsValidConfigurationName(std::string(33, 'x')));
}

}  // namespace
