// The store management dialogs offscreen, driven as the operator does: import, edit and delete with
// the files the openssl tool makes, the name checks, a failed Browse, a failed save undone, the
// records journalled; PNGs of the dialogs.
#include <gtest/gtest.h>

#include <QApplication>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "app/paths.h"
#include "app/quendalapp.h"
#include "certificates/dialogs/cacertificateimportdialog.h"
#include "certificates/dialogs/cacertificatemanagementdialog.h"
#include "certificates/dialogs/crlmanagementdialog.h"
#include "certificates/resource.h"
#include "certificates/stores.h"
#include "journal/journal.h"
#include "platform/base/paths.h"
#include "platform/testing/fixture.h"
#include "platform/testing/gui.h"
#include "platform/ui/presenter.h"

namespace ui = nbx::ui;
using namespace nbx::certificates;
using nbx::test::run;

namespace {

// Binary mode keeps the CR LF line ends of the store, which the tests compare byte for byte. A
// file that cannot be opened reads as empty text, not as an error.
std::string ReadAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream os;
  os << in.rdbuf();
  return os.str();
}

// The folder is made on each call, which does no harm when it is already there. With NBX_BUILD_DIR
// unset, import_crl.png lands in ./artifacts/certificates under the current directory.
std::string Artifact(const std::string& name) {
  const char* build = std::getenv("NBX_BUILD_DIR");
  const std::string folder = std::string(build ? build : ".") + "/artifacts/certificates";
  std::filesystem::create_directories(folder);
  return folder + "/" + name;
}

// The multi-line box is tried first, then a single-line one, so a caller need not know which kind
// an id has. Lines of a multi-line box come back joined by a plain \n, whatever line ends the
// dialog was given.
std::string Text(QWidget* root, int id) {
  if (auto* p = nbx::test::findControl<QPlainTextEdit>(root, id)) return p->toPlainText().toStdString();
  return nbx::test::control<QLineEdit>(root, id)->text().toStdString();
}
// Asking for a plain QWidget lets one helper serve buttons and edit boxes alike. Qt also reports a
// control as disabled when its parent is.
bool Enabled(QWidget* root, int id) { return nbx::test::control<QWidget>(root, id)->isEnabled(); }

// Each test gets a fresh object of this fixture, hence its own home folder, scripted answers and
// application. Helpers that run openssl check with EXPECT, so they return their path even after a
// failure; the test then goes on and fails where the file is used.
class StoreDialogs : public ::testing::Test {
 protected:
  // A failed ASSERT in here makes the framework skip the test body, so no test runs without its
  // folders and its key.
  void SetUp() override {
    nbx::journal::close();
    // These are the folders that receive the copies of imported files; they must exist before a
    // dialog imports anything.
    for (const std::string& d : {GetUserObjectsDirectory(), GetUserCaCertificatesDirectory(),
                                 GetUserOcspCertificatesDirectory(), GetUserCrlDirectory()})
      ASSERT_TRUE(nbx::paths::makeDirs(d));
    key = home.path("key.pem");
    // One P-256 key serves all the certificates and the CRL of a test. That is what lets Crl()
    // sign for a certificate made by Certificate().
    ASSERT_EQ(run({"openssl", "genpkey", "-algorithm", "EC", "-pkeyopt", "ec_paramgen_curve:P-256", "-out", key}).exitCode, 0);
  }
  // Makes a self-signed certificate, so the issuer the dialogs show is the subject given here.
  // openssl takes the serial as decimal unless it starts with 0x: "0x11" is later shown as "11".
  std::string Certificate(const std::string& name, const std::string& serial, const std::string& subject) {
    const std::string out = home.path(name);
    EXPECT_EQ(run({"openssl", "req", "-x509", "-key", key, "-out", out, "-subj", subject, "-days", "30",
                   "-set_serial", serial}).exitCode, 0);
    return out;
  }
  // Makes an empty CRL signed by the given CA. The ca certificate must come from Certificate(),
  // because openssl needs the private key to match it. The output name is fixed, so a second call
  // in one test would replace the first CRL.
  std::string Crl(const std::string& ca, const std::string& number) {
    // Each of these temporary streams closes at the end of its statement, so all three files are
    // complete on disk before openssl starts.
    std::ofstream(home.path("ca.cnf")) << "[ca]\ndefault_ca = d\n[d]\ndatabase = " << home.path("index.txt")
                                       << "\ncrlnumber = " << home.path("crlnumber")
                                       << "\ndefault_md = sha256\ndefault_crl_days = 7\n";
    // Opening the stream is enough to create the file. The empty database means no revoked
    // certificate, but openssl refuses to run without it.
    std::ofstream(home.path("index.txt")).flush();
    // openssl reads this file as hexadecimal: "04D2" gives CRL number 1234.
    std::ofstream(home.path("crlnumber")) << number << "\n";
    const std::string out = home.path("crl.pem");
    EXPECT_EQ(run({"openssl", "ca", "-config", home.path("ca.cnf"), "-gencrl", "-keyfile", key, "-cert", ca, "-out",
                   out}).exitCode, 0);
    return out;
  }
  // Gives the messages in the order they were raised since the last clear(). Comparing the whole
  // vector therefore also proves that no other message came up.
  std::vector<unsigned> Ids() const {
    std::vector<unsigned> ids;
    for (const auto& m : presenter.messages()) ids.push_back(m.stringId);
    return ids;
  }
  // The search resumes one character after each hit, so overlapping matches count too: "aa" is
  // found twice in "aaa".
  static std::size_t Count(const std::string& text, const std::string& what) {
    std::size_t n = 0;
    for (auto at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
    return n;
  }
  // The journal is closed first so that what it holds is in its files before they are read. The
  // text covers all the journal's files, so counts taken from it add up over the whole test: a
  // later check must expect the earlier records as well.
  std::string Journal() {
    nbx::journal::close();
    std::string text;
    for (const auto& f : nbx::journal::files()) text += ReadAll(nbx::paths::join(nbx::journal::folder(), f.name));
    return text;
  }
  // An import through the dialog: the file chosen at Browse, the name and comments typed, OK.
  template <class Dialog>
  void Import(Dialog& d, int importId, const std::string& file, const std::string& name, int nameId = IDC_CA_NAME,
              int browseId = IDC_CA_BROWSE, int commentsId = IDC_CA_COMMENTS) {
    // The answer is queued before the command, because OnCommand does not return until the modal
    // dialog is closed and Browse asks for the file in between.
    presenter.answerFiles({file});
    nbx::test::driveModals([&] { d.OnCommand(importId); return 0; },
                           {[&](QWidget* w) {
                             nbx::test::click(w, browseId);
                             nbx::test::type(w, nameId, name);
                             // The comments derive from the name, "about Second" for "Second", so
                             // each imported row has a text of its own.
                             nbx::test::type(w, commentsId, "about " + name);
                             nbx::test::click(w, ui::kIdOk);
                           }});
  }
  // The third argument of SetItemState is the mask of the bits to change: state 0 with the
  // selected mask clears the row and leaves its other states alone. Clearing comes first, so
  // exactly the given rows end up selected, whatever was selected before.
  static void Select(ui::ListCtrl& list, std::initializer_list<int> rows) {
    for (int i = 0; i < list.GetItemCount(); ++i) list.SetItemState(i, 0, ui::kLvisSelected);
    for (int r : rows) list.SetItemState(r, ui::kLvisSelected, ui::kLvisSelected);
  }

  // Members are built from top to bottom and destroyed in reverse. The home folder is thus there
  // before the application and outlives it, and scope goes before the presenter it refers to. Keep
  // this order when adding members.
  nbx::test::TempHome home;
  ui::ScriptedPresenter presenter;
  ui::PresenterScope scope{presenter};
  CQuendalApp app;
  std::string key;
};

// One long scenario on a single dialog and a single store: each step starts from the rows, files
// and journal the previous one left, so steps cannot be moved or dropped on their own. Row 0 stays
// "Root CA"; row 1 is the one that gets edited.
TEST_F(StoreDialogs, ImportEditDeleteOfCaCertificates) {
  const std::string first = Certificate("first.pem", "0x0A0B", "/C=FR/O=Org/CN=Root");
  const std::string second = Certificate("second.pem", "0x11", "/CN=Second");
  CACertificateManagementDialog d(nullptr, 0);
  ASSERT_TRUE(d.initialize());
  ui::ListCtrl& list = *d.ListControl();
  EXPECT_EQ(list.GetItemCount(), 0);
  EXPECT_FALSE(Enabled(&d, IDC_CA_EDIT));
  EXPECT_FALSE(Enabled(&d, IDC_CA_DELETE));
  EXPECT_TRUE(presenter.messages().empty()) << "no store file: an empty list and no message";

  // The import dialog shows the file's values in their display forms.
  presenter.answerFiles({first});
  // The second argument lists what to do in the modal dialog that the first one opens. Checks
  // written there run while that dialog is up, and those after the call run once it has closed.
  nbx::test::driveModals([&] { d.OnCommand(IDC_CA_IMPORT); return 0; },
                         {[&](QWidget* w) {
                           EXPECT_FALSE(Enabled(w, ui::kIdOk));
                           nbx::test::click(w, IDC_CA_BROWSE);
                           EXPECT_TRUE(Enabled(w, ui::kIdOk));
                           EXPECT_EQ(Text(w, IDC_CA_SERIAL), "0A:0B");
                           // The subject was given as /C=FR/O=Org/CN=Root; the box shows the parts
                           // from last to first, one to a line.
                           EXPECT_EQ(Text(w, IDC_CA_ISSUER), "CN=Root\nO=Org\nC=FR");
                           EXPECT_EQ(Text(w, IDC_CA_FILE), first);
                           // A SHA-1 digest has 20 bytes: 40 hexadecimal digits and 19 colons make
                           // 59 characters.
                           EXPECT_EQ(Text(w, IDC_CA_SHA1).size(), 59u);
                           nbx::test::type(w, IDC_CA_NAME, "Root CA");
                           nbx::test::type(w, IDC_CA_COMMENTS, "the root");
                           w->grab().save(QString::fromStdString(Artifact("import_ca_certificate.png")));
                           nbx::test::click(w, ui::kIdOk);
                         }});
  // Printing the last message tells why an import was refused. The empty test is needed because
  // back() on an empty list is undefined.
  ASSERT_EQ(list.GetItemCount(), 1) << (presenter.messages().empty() ? "" : presenter.messages().back().text);
  EXPECT_EQ(list.GetItemText(0, 0), "Root CA");
  EXPECT_EQ(list.GetItemText(0, 3), "the root");
  // The copy is named after the typed name, with no extension, and not after the chosen file
  // first.pem. Renaming the record must therefore move this file.
  const std::string copy = GetUserCaCertificatesDirectory() + "/Root CA";
  EXPECT_EQ(ReadAll(copy), ReadAll(first));
  EXPECT_EQ(d.Records()[0]->GetFileName(), copy);
  EXPECT_EQ(d.Records()[0]->GetSerialNumber(), "0A0B") << "the record keeps the store's form";
  Import(d, IDC_CA_IMPORT, second, "Second");
  ASSERT_EQ(list.GetItemCount(), 2);
  std::string journal = Journal();
  // One record for each import, the "Root CA" one and the "Second" one.
  EXPECT_EQ(Count(journal, "Import CA Certificate"), 2u);
  EXPECT_NE(journal.find("CA Certificate name : Root CA"), std::string::npos);

  // Two rows selected: Delete only; Edit takes the last selected row.
  Select(list, {0, 1});
  EXPECT_FALSE(Enabled(&d, IDC_CA_EDIT));
  EXPECT_TRUE(Enabled(&d, IDC_CA_DELETE));
  d.grab().save(QString::fromStdString(Artifact("ca_certificate_management.png")));

  // Edit with nothing changed: nothing saved, nothing journalled.
  const std::string store = ReadAll(StoreFilePath(StoreKind::CaCertificates));
  // The command is sent straight to the dialog, so it runs although the Edit button is disabled
  // with two rows selected.
  nbx::test::driveModals([&] { d.OnCommand(IDC_CA_EDIT); return 0; },
                         {[&](QWidget* w) {
                           EXPECT_EQ(Text(w, IDC_CA_NAME), "Second");
                           // Editing changes the name and comments of a record; the certificate
                           // itself cannot be exchanged, so Browse is off.
                           EXPECT_FALSE(Enabled(w, IDC_CA_BROWSE));
                           EXPECT_EQ(Text(w, IDC_CA_SERIAL), "11");
                           nbx::test::click(w, ui::kIdOk);
                         }});
  // A count of 0 also holds for all that came before, since the journal text covers the test from
  // its start.
  EXPECT_EQ(Count(Journal(), "Modify CA Certificate"), 0u);

  // The comments only: saved and journalled, the copy keeps its name.
  Select(list, {1});
  nbx::test::driveModals([&] { d.OnCommand(IDC_CA_EDIT); return 0; }, {[&](QWidget* w) {
                           // A store record takes one line of the file, so the line break typed
                           // here has to be written as something else: it is saved as a space. The
                           // \r\n expected below shows that the comments end their line.
                           nbx::test::type(w, IDC_CA_COMMENTS, "line one\nline two");
                           nbx::test::click(w, ui::kIdOk);
                         }});
  EXPECT_NE(ReadAll(StoreFilePath(StoreKind::CaCertificates)), store);
  EXPECT_NE(ReadAll(StoreFilePath(StoreKind::CaCertificates)).find("line one line two\r\n"), std::string::npos);
  EXPECT_TRUE(std::filesystem::exists(GetUserCaCertificatesDirectory() + "/Second"));
  EXPECT_EQ(Count(Journal(), "Modify CA Certificate"), 1u);

  // A rename moves the copy; a rename whose save fails is undone (the store held by a reader).
  Select(list, {1});
  {
    // The lock lives until the closing brace, which spans the whole edit including the save at OK.
    // Without the inner block it would also make the later saves fail.
    StoreShareLock reader(StoreFilePath(StoreKind::CaCertificates), false);
    nbx::test::driveModals([&] { d.OnCommand(IDC_CA_EDIT); return 0; }, {[&](QWidget* w) {
                             nbx::test::type(w, IDC_CA_NAME, "Renamed");
                             nbx::test::click(w, ui::kIdOk);
                           }});
  }
  // Only the last message is compared, because the presenter has not been cleared since the test
  // began.
  EXPECT_EQ(Ids().back(), IDS_WRITE_OPEN_FAILED);
  // By the time the save fails the new name has already been applied, so undoing must reach four
  // places: the record's name, its file name, the copy on disk and the row of the list.
  EXPECT_EQ(d.Records()[1]->GetName(), "Second");
  EXPECT_EQ(d.Records()[1]->GetFileName(), GetUserCaCertificatesDirectory() + "/Second");
  EXPECT_TRUE(std::filesystem::exists(GetUserCaCertificatesDirectory() + "/Second"));
  EXPECT_EQ(list.GetItemText(1, 0), "Second");
  // A copy that cannot take the new name (a file of that name is there): refused, the record and its
  // copy as they were, nothing saved nor journalled.
  {
    // The file has no record in the store, so the duplicate name check has nothing to object to.
    // The clash comes up only when the copy is to be moved.
    const std::string taken = GetUserCaCertificatesDirectory() + "/Taken";
    std::ofstream(taken) << "another file";
    const std::string before = ReadAll(StoreFilePath(StoreKind::CaCertificates));
    // The journal already holds a record of the comments edit, so the check further down compares
    // with this count and not with 0.
    const std::size_t modified = Count(Journal(), "Modify CA Certificate");
    presenter.clear();
    nbx::test::driveModals([&] { d.OnCommand(IDC_CA_EDIT); return 0; }, {[&](QWidget* w) {
                             nbx::test::type(w, IDC_CA_NAME, "Taken");
                             nbx::test::click(w, ui::kIdOk);
                           }});
    EXPECT_EQ(Ids(), std::vector<unsigned>{IDS_COPY_FAILED});
    EXPECT_EQ(d.Records()[1]->GetName(), "Second");
    EXPECT_EQ(d.Records()[1]->GetFileName(), GetUserCaCertificatesDirectory() + "/Second");
    EXPECT_TRUE(std::filesystem::exists(GetUserCaCertificatesDirectory() + "/Second"));
    // The file in the way must not be overwritten by the move.
    EXPECT_EQ(ReadAll(taken), "another file");
    EXPECT_EQ(ReadAll(StoreFilePath(StoreKind::CaCertificates)), before);
    EXPECT_EQ(Count(Journal(), "Modify CA Certificate"), modified);
    EXPECT_EQ(list.GetItemText(1, 0), "Second");
    std::filesystem::remove(taken);
  }
  // Row 1 is still selected. The very rename that failed under the lock now succeeds, which shows
  // that the two refusals left the record usable.
  nbx::test::driveModals([&] { d.OnCommand(IDC_CA_EDIT); return 0; }, {[&](QWidget* w) {
                           nbx::test::type(w, IDC_CA_NAME, "Renamed");
                           nbx::test::click(w, ui::kIdOk);
                         }});
  EXPECT_EQ(list.GetItemText(1, 0), "Renamed");
  EXPECT_TRUE(std::filesystem::exists(GetUserCaCertificatesDirectory() + "/Renamed"));
  EXPECT_FALSE(std::filesystem::exists(GetUserCaCertificatesDirectory() + "/Second"));

  // A Delete whose save fails (the store held by a reader) deletes nothing: records, rows, copies
  // and store stay, and nothing is journalled.
  Select(list, {0, 1});
  {
    // Read before the lock is taken, so that the comparison at the end does not depend on reading
    // a locked store.
    const std::string before = ReadAll(StoreFilePath(StoreKind::CaCertificates));
    StoreShareLock reader(StoreFilePath(StoreKind::CaCertificates), false);
    presenter.clear();
    // The answer has to be queued before the command, as the confirmation is asked inside it.
    presenter.answerMessages({ui::kIdYes});
    d.OnCommand(IDC_CA_DELETE);
    // The question comes first and the save is tried only after Yes. Two rows are selected, yet
    // there is one question and one failure, so the deletion is saved as a whole and not row by
    // row.
    EXPECT_EQ(Ids(), (std::vector<unsigned>{IDS_CA_CONFIRM_DELETE, IDS_WRITE_OPEN_FAILED}));
    ASSERT_EQ(d.Records().size(), 2u);
    EXPECT_EQ(d.Records()[0]->GetName(), "Root CA");
    EXPECT_EQ(d.Records()[1]->GetName(), "Renamed");
    EXPECT_EQ(list.GetItemCount(), 2);
    EXPECT_TRUE(std::filesystem::exists(copy));
    EXPECT_TRUE(std::filesystem::exists(GetUserCaCertificatesDirectory() + "/Renamed"));
    EXPECT_EQ(ReadAll(StoreFilePath(StoreKind::CaCertificates)), before);
    // An import or edit is journalled after it succeeds and so is a delete: the failed one leaves
    // no trace here.
    EXPECT_EQ(Count(Journal(), "Delete CA Certificate"), 0u);
  }

  // Delete both after Yes: rows, records, copies and store entries go, one record each.
  Select(list, {0, 1});
  // Clearing drops the two messages of the failed attempt, so the next check sees this attempt
  // alone.
  presenter.clear();
  presenter.answerMessages({ui::kIdYes});
  d.OnCommand(IDC_CA_DELETE);
  EXPECT_EQ(Ids(), (std::vector<unsigned>{IDS_CA_CONFIRM_DELETE}));
  EXPECT_EQ(list.GetItemCount(), 0);
  EXPECT_TRUE(d.Records().empty());
  EXPECT_FALSE(std::filesystem::exists(copy));
  // An emptied store is not removed: the file stays with its version line.
  EXPECT_EQ(ReadAll(StoreFilePath(StoreKind::CaCertificates)), "VERSION=1\r\n");
  // The two records stem from this one command, one for each certificate, though the operator was
  // asked once.
  EXPECT_EQ(Count(Journal(), "Delete CA Certificate"), 2u);
  // With the rows gone nothing is selected, so the button follows.
  EXPECT_FALSE(Enabled(&d, IDC_CA_DELETE));
}

// Covers the checks the import dialog makes by itself, without the management dialog around it.
// Each name gets a new dialog, so nothing typed or refused in one case carries over to the next.
TEST_F(StoreDialogs, NamesRefusedAtOkAndAFailedBrowse) {
  const std::string file = Certificate("cert.pem", "0x01", "/CN=Root");
  CACertificateList existing;
  // Only the name is filled in, since that is what the duplicate check needs.
  existing.push_back(std::make_unique<CACertificate>("", "Taken", "", "", "", "", "", "", "", ""));
  // The limits are tried on both sides: 32 letters pass and 33 do not. "taken" is accepted beside
  // "Taken", so the duplicate check is case sensitive.
  struct Case {
    std::string name;
    unsigned message;  // 0: accepted
  } cases[] = {{"", IDS_CA_EMPTY_NAME},      {std::string(33, 'a'), IDS_CA_BAD_NAME}, {"Root.CA", IDS_CA_BAD_NAME},
               {"Taken", IDS_CA_DUPLICATE}, {"taken", 0},                        {std::string(32, 'a'), 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    presenter.clear();
    presenter.answerFiles({file});
    CACertificateImportAndEditDialog dialog(nullptr, "Import CA certificate");
    // The dialog is given the address of the list, so the list is declared outside the loop and
    // outlives each dialog.
    dialog.SetList(&existing);
    const int result = nbx::test::runModal(dialog, [&] {
      nbx::test::click(&dialog, IDC_CA_BROWSE);
      nbx::test::type(&dialog, IDC_CA_NAME, c.name);
      nbx::test::click(&dialog, ui::kIdOk);
    });
    if (c.message) {
      // runModal gives -1 when the steps have run and the dialog was not closed by them, which is
      // how a refusal at OK shows up.
      EXPECT_EQ(result, -1) << "the dialog stays open";
      ASSERT_EQ(Ids(), (std::vector<unsigned>{c.message}));
      // The empty name and the bad name are both answered with the naming rule in the text; a
      // duplicate breaks no such rule.
      if (c.message != IDS_CA_DUPLICATE) {
        EXPECT_NE(presenter.messages()[0].text.find("at most 32 characters"), std::string::npos);
      }
    } else {
      EXPECT_EQ(result, ui::kIdOk);
      EXPECT_TRUE(presenter.messages().empty());
    }
  }

  // A DER file is no certificate: message 86, the boxes and texts as before, OK still disabled.
  const std::string der = home.path("cert.der");
  // The same certificate in its binary encoding: the contents are valid, so what is refused is the
  // form of the file.
  ASSERT_EQ(run({"openssl", "x509", "-in", file, "-outform", "DER", "-out", der}).exitCode, 0);
  presenter.clear();
  presenter.answerFiles({der});
  CACertificateImportAndEditDialog dialog(nullptr, "Import CA certificate");
  nbx::test::runModal(dialog, [&] {
    nbx::test::click(&dialog, IDC_CA_BROWSE);
    EXPECT_FALSE(dialog.IsBusy());
    EXPECT_EQ(Text(&dialog, IDC_CA_FILE), "");
    EXPECT_FALSE(Enabled(&dialog, ui::kIdOk));
    // Field 0 is the path. It must not keep the refused file, or the dialog would hold a path that
    // its boxes do not show.
    EXPECT_EQ(dialog.Fields()[0], "") << "the file's path is put back";
    // OK is disabled, so this click must not add a message: the final check expects the one from
    // Browse and nothing more.
    nbx::test::click(&dialog, ui::kIdOk);
  });
  EXPECT_EQ(Ids(), (std::vector<unsigned>{IDS_CA_INVALID}));
}

// The CRL dialog is followed from import to the file on disk. Then the certificate dialog is
// opened on its other store, to show that the two stores do not mix.
TEST_F(StoreDialogs, CrlsAndTheOcspStore) {
  const std::string ca = Certificate("ca.pem", "1", "/C=FR/O=Org/CN=Root CA");
  const std::string crl = Crl(ca, "04D2");
  {
    CRLManagementDialog d(nullptr);
    ASSERT_TRUE(d.initialize());
    presenter.answerFiles({crl});
    nbx::test::driveModals([&] { d.OnCommand(IDC_CRL_IMPORT); return 0; },
                           {[&](QWidget* w) {
                             nbx::test::click(w, IDC_CRL_BROWSE);
                             // The number file held hexadecimal 04D2. The dialog shows the decimal
                             // value 1234, split into pairs of digits like a serial number.
                             EXPECT_EQ(Text(w, IDC_CRL_SERIAL), "12:34");
                             EXPECT_EQ(Text(w, IDC_CRL_ISSUER), "CN=Root CA\nO=Org\nC=FR");
                             nbx::test::type(w, IDC_CRL_NAME, "Main CRL");
                             w->grab().save(QString::fromStdString(Artifact("import_crl.png")));
                             nbx::test::click(w, ui::kIdOk);
                           }});
    ASSERT_EQ(d.ListControl()->GetItemCount(), 1);
    EXPECT_TRUE(std::filesystem::exists(GetUserCrlDirectory() + "/Main CRL"));
    d.ListControl()->SetItemState(0, ui::kLvisSelected, ui::kLvisSelected);
    nbx::test::driveModals([&] { d.OnCommand(IDC_CRL_EDIT); return 0; },
                           {[&](QWidget* w) {
                             EXPECT_EQ(Text(w, IDC_CRL_SERIAL), "12:34");
                             EXPECT_EQ(Text(w, IDC_CRL_SHA1).size(), 59u) << "colon-separated, as after Browse";
                             // No lower case digits: the fingerprint looks the same at Edit as it
                             // does after Browse.
                             EXPECT_EQ(Text(w, IDC_CRL_SHA1).find_first_of("abcdef"), std::string::npos);
                           }});
    d.grab().save(QString::fromStdString(Artifact("crl_management.png")));
  }
  CRLList back;
  // Loading into a new list reads what is on disk, so it proves that the import was saved and not
  // just shown.
  ASSERT_EQ(LoadCrlStore(back), 1);
  ASSERT_EQ(back.size(), 1u);
  // The store holds the number in decimal and without the colon of the display form.
  EXPECT_EQ(back[0]->GetNumber(), "1234");
  EXPECT_EQ(Count(Journal(), "Import CRL"), 1u);

  // The second argument picks the store: 0 opened the CA certificates in the first test, 1 opens
  // the OCSP ones.
  CACertificateManagementDialog ocsp(nullptr, 1);
  ASSERT_TRUE(ocsp.initialize());
  EXPECT_EQ(ocsp.GetWindowText(), "OCSP certificates management");
  // The class and control ids are those of the CA store, so the default ids of Import() fit here
  // too.
  Import(ocsp, IDC_CA_IMPORT, ca, "Responder");
  EXPECT_TRUE(std::filesystem::exists(GetUserOcspCertificatesDirectory() + "/Responder"));
  // This test imports no CA certificate, so a CA store file here would mean that the import went
  // to the wrong store.
  EXPECT_FALSE(std::filesystem::exists(StoreFilePath(StoreKind::CaCertificates)));
  ocsp.ListControl()->SetItemState(0, ui::kLvisSelected, ui::kLvisSelected);
  presenter.clear();
  // The counterpart of the Yes in the first test: the question is asked, and nothing happens after
  // No.
  presenter.answerMessages({ui::kIdNo});
  ocsp.OnCommand(IDC_CA_DELETE);
  EXPECT_EQ(Ids(), (std::vector<unsigned>{IDS_CA_CONFIRM_DELETE}));
  EXPECT_EQ(ocsp.ListControl()->GetItemCount(), 1) << "No keeps it";
  const std::string journal = Journal();
  EXPECT_EQ(Count(journal, "Import OCSP Certificate"), 1u);
  // The two kinds are journalled under different titles, so this 0 shows that the record was not
  // written under the CA one.
  EXPECT_EQ(Count(journal, "Import CA Certificate"), 0u);
}

}  // namespace
