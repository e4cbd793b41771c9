// The command line and the services file.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "app/accessors.h"
#include "app/cmdline.h"
#include "app/quendalapp.h"
#include "platform/testing/fixture.h"
#include "platform/ui/presenter.h"

namespace fs = std::filesystem;
using Cmd = CQuendalCommandLineInfo;

namespace {

// The tests feed argument lists to CQuendalCommandLineInfo and small text files to the
// application's services loader, then check the resulting fields, port table and messages. Each
// test gets a fresh temporary home folder, under which the default document and a program-folder
// services file are looked for. Messages go to a scripted presenter, which holds the queued
// answers and records the texts. A command line is handled in a fixed order: default paths first,
// then parsing, then Validate, which settles the shell command.
struct CommandLine : ::testing::Test {
  // Declared first, so the folder exists before the application object is constructed and is
  // removed after it.
  nbx::test::TempHome home;
  nbx::ui::ScriptedPresenter presenter;
  nbx::ui::PresenterScope scope{presenter};
  CQuendalApp app;
};

TEST_F(CommandLine, Table) {
  // No document is created at this path, so the rows without a file argument stay at FileNew with
  // an empty file name.
  std::string doc = home.home() + "/Configuration/nbx_data.nbx";
  // Option names match in any case. An option without its value keeps the default: in "-services
  // -mgrpath /m" the second word is taken as an option, not as a path. Answering No makes the line
  // invalid and drops what follows, so "/x" is not stored; Yes goes on to the file.
  struct Case {
    std::vector<std::string> args;
    std::vector<int> answers;  // to the question for an unsupported option
    int valid;
    Cmd::ShellCommand command;
    std::string file, services, manager;
    int install;
    std::size_t questions;
  } cases[] = {
      {{}, {}, 1, Cmd::FileNew, "", "/etc/services", "", 0, 0},
      {{"-services"}, {}, 1, Cmd::FileNew, "", "/etc/services", "", 0, 0},
      {{"-SERVICES", "/srv/services", "-MgrPath", "/mgr"}, {}, 1, Cmd::FileNew, "", "/srv/services", "/mgr", 0, 0},
      {{"-mgrpath", "/mgr", "/work/a.nbx"}, {}, 1, Cmd::FileOpen, "/work/a.nbx", "/etc/services", "/mgr", 0, 0},
      {{"/work/a.nbx"}, {}, 1, Cmd::FileOpen, "/work/a.nbx", "/etc/services", "", 0, 0},
      {{"-Install"}, {}, 1, Cmd::FileNew, "", "/etc/services", "", 1, 0},
      {{"-foo", "-services", "/x"}, {nbx::ui::kIdNo}, 0, Cmd::FileNew, "", "/etc/services", "", 0, 1},
      {{"-foo", "/work/b.nbx"}, {nbx::ui::kIdYes}, 1, Cmd::FileOpen, "/work/b.nbx", "/etc/services", "", 0, 1},
      {{"-services", "-mgrpath", "/m"}, {}, 1, Cmd::FileNew, "", "/etc/services", "/m", 0, 0},
  };
  for (const auto& c : cases) {
    // The rows share one presenter, so old messages are cleared to keep the count and
    // messages()[0] about this row.
    presenter.clear();
    for (int a : c.answers) presenter.answerMessages({a});
    Cmd cmd;
    cmd.SetDefaultDocumentPath();
    cmd.SetDefaultServicesPath();
    cmd.ParseCommandLine(c.args);
    std::string label = c.args.empty() ? "(none)" : c.args.front() + "...";
    EXPECT_EQ(cmd.Validate(), c.valid) << label;
    EXPECT_EQ(cmd.m_nShellCommand, c.command) << label;
    EXPECT_EQ(cmd.m_strFileName, c.file) << label;
    EXPECT_EQ(cmd.m_strServicesPath, c.services) << label;
    EXPECT_EQ(cmd.m_strManagerPath, c.manager) << label;
    EXPECT_EQ(cmd.m_bInstall, c.install) << label;
    EXPECT_EQ(cmd.m_strDefaultDocumentPath, doc) << label;
    ASSERT_EQ(presenter.messages().size(), c.questions) << label;
    if (c.questions) {
      EXPECT_EQ(presenter.messages()[0].text, "Unsupported command line option:\n  -foo\n\nDo you want to continue?");
      EXPECT_EQ(presenter.messages()[0].style, 260u);
    }
  }
}

TEST_F(CommandLine, NoIsTheDefaultAnswer) {
  Cmd cmd;
  // No answer is queued, so the presenter falls back to the question's default button, and the
  // result is that of No.
  cmd.ParseCommandLine({"-foo", "/work/c.nbx", "-install"});
  EXPECT_EQ(cmd.Validate(), 0);
  EXPECT_EQ(cmd.m_strFileName, "") << "every later argument is ignored";
  EXPECT_EQ(cmd.m_bInstall, 0);
}

TEST_F(CommandLine, DefaultDocumentOpenedOnlyWhenItExists) {
  Cmd cmd;
  // Setting the path succeeds although the file does not exist; Validate decides whether it is
  // opened.
  ASSERT_EQ(cmd.SetDefaultDocumentPath(), 1);
  EXPECT_EQ(cmd.Validate(), 1);
  EXPECT_EQ(cmd.m_nShellCommand, Cmd::FileNew);
  fs::create_directories(home.home() + "/Configuration");
  // The temporary stream is closed at the end of the statement, so the file is on disk before the
  // next Validate.
  std::ofstream(home.home() + "/Configuration/nbx_data.nbx") << "x";
  Cmd again;
  again.SetDefaultDocumentPath();
  EXPECT_EQ(again.Validate(), 1);
  EXPECT_EQ(again.m_nShellCommand, Cmd::FileOpen);
  EXPECT_EQ(again.m_strFileName, home.home() + "/Configuration/nbx_data.nbx");
  EXPECT_EQ(GetDocumentPath(), "") << "the application's record is not this one";

  // The mode is set before the path is worked out. The document then lies directly in the home
  // folder with "-new" added, not under Configuration.
  SetNewConfigurationMode(1);
  app.m_CmdInfo.SetDefaultDocumentPath();
  EXPECT_EQ(GetDocumentPath(), home.home() + "/nbx_data.nbx-new");
}

TEST_F(CommandLine, ServicesFileInTheProgramFolderFirst) {
  std::ofstream(home.home() + "/services") << "x 1/tcp\n";
  Cmd cmd;
  EXPECT_EQ(cmd.SetDefaultServicesPath(), 1);
  EXPECT_EQ(cmd.m_strServicesPath, home.home() + "/services");
}

TEST_F(CommandLine, ServicesFileTable) {
  // "long" and 251 letters make 255 characters, the length at which the reader cuts a line. "fill
  // 22/tcp" is then read as a line of its own and replaces "ssh" at port 22.
  std::string longLine = "long" + std::string(251, 'x') + "fill 22/tcp\n";  // the second piece is a line
  std::ofstream(home.path("services"))
      << "# Network services\n"
      << "alpha 80/tcp\n"
      << "beta\t80/udp  www  # the later name wins\n"
      << "big 70000/tcp\n"
      << "#commented 99/tcp\n"
      << "   \n"
      << "noport\n"
      << "slashonly /\n"
      << "ssh 22/tcp\n"
      << longLine << "last 7/tcp";
  ASSERT_EQ(app.LoadServicesFile(home.path("services")), 1);
  const auto& t = app.GetServicesTable();
  EXPECT_EQ(t.at(80), "beta");
  // Only the low 16 bits of a port are kept: 70000 - 65536 = 4464.
  EXPECT_EQ(t.at(4464), "big");
  EXPECT_EQ(t.count(99), 0u);
  EXPECT_EQ(t.at(22), "fill");
  EXPECT_EQ(t.at(7), "last");
  // The ports are 80, 4464, 22 and 7. The comment, the blank line and the two lines without a port
  // number add nothing.
  EXPECT_EQ(t.size(), 4u);
  EXPECT_TRUE(presenter.messages().empty());
}

TEST_F(CommandLine, ServicesFileThatCannotBeRead) {
  // This entry must survive all three failed loads, so a failure may not clear the table.
  app.m_ServicesByPort[1] = "kept";
  EXPECT_EQ(app.LoadServicesFile(home.path("missing")), 0);
  EXPECT_EQ(app.LoadServicesFile(""), 0);
  fs::create_directories(home.path("a-folder"));
  EXPECT_EQ(app.LoadServicesFile(home.path("a-folder")), 0);
  auto m = presenter.messages();
  ASSERT_EQ(m.size(), 3u);
  EXPECT_NE(m[0].text.find("File Not Found"), std::string::npos) << m[0].text;
  EXPECT_EQ(m[0].style, nbx::ui::kMbIconError);
  EXPECT_EQ(app.GetServicesTable().at(1), "kept");
}

}  // namespace
