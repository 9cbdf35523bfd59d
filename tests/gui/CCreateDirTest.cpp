// The new directory dialog on its own and as the browser's Create Directory
// button uses it: the proposed name, the path label, Create and Cancel, the
// node that a new directory gets, and the message box of a failure.
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QToolButton>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>
#include "BrowserFixture.h"
#include "os/OsCodes.h"

namespace {

// Shows the dialog as the browser does (modal) and hands it to `look` once it
// is up; `look` closes it.
void WithCreateDlg(const char* basePath, std::function<void(TCreateDlg&)> look) {
    TCreateDlg create;
    ASSERT_TRUE(create.SetBasePath(basePath));
    bool ran = false;
    WhenModal([&] {
        ran = true;
        ASSERT_EQ(QApplication::activeModalWidget(), &create);
        look(create);
        if (create.isVisible()) create.reject();
    });
    create.exec();
    EXPECT_TRUE(ran);
}

// What the operator types into the open dialog before pressing a button.
struct Typing {
    const char* name;   // replaces "New Folder"; null keeps it
    bool create = true; // Create, or Cancel
};

} // namespace

TEST(TCreateDlg, ProposesANameAndFollowsTheTyping) {
    ModalGuard guard;
    WithCreateDlg("C:\\Exports", [](TCreateDlg& d) {
        EXPECT_EQ(d.windowTitle(), "Create New Directory");
        EXPECT_EQ(d.size(), QSize(452, 123));
        EXPECT_EQ(d.EditDir->text(), "New Folder");
        EXPECT_EQ(d.EditDir->selectedText(), "New Folder");
        EXPECT_EQ(d.focusWidget(), d.EditDir);
        EXPECT_EQ(d.LabPath->text(), "C:\\Exports\\New Folder");
        EXPECT_TRUE(d.OKBtn->isEnabled());
        EXPECT_EQ(d.OKBtn->text(), "Create");
        EXPECT_TRUE(d.OKBtn->isDefault());

        QTest::keyClick(d.EditDir, Qt::Key_Backspace); // the selection goes
        EXPECT_EQ(d.LabPath->text(), "C:\\Exports\\");
        EXPECT_FALSE(d.OKBtn->isEnabled());

        QTest::keyClicks(d.EditDir, "Run 7");
        EXPECT_EQ(d.LabPath->text(), "C:\\Exports\\Run 7");
        EXPECT_TRUE(d.OKBtn->isEnabled());
        EXPECT_EQ(d.NewPath(), "C:\\Exports\\Run 7");
    });
}

// A path too long for the label keeps its drive and its new name in sight;
// the tooltip holds it whole. The dialog keeps its size.
TEST(TCreateDlg, ALongPathIsShortenedInTheMiddle) {
    ModalGuard guard;
    const std::string base =
        "C:\\" + std::string(60, 'a') + "\\" + std::string(60, 'b') + "\\" + std::string(60, 'c');
    WithCreateDlg(base.c_str(), [&](TCreateDlg& d) {
        const QString whole = QString::fromStdString(base + "\\New Folder");
        EXPECT_EQ(d.NewPath(), whole);
        EXPECT_EQ(d.LabPath->toolTip(), whole);
        const QString shown = d.LabPath->text();
        EXPECT_LT(shown.size(), whole.size());
        EXPECT_TRUE(shown.startsWith("C:\\aaa")) << shown.toStdString();
        EXPECT_TRUE(shown.endsWith("\\New Folder")) << shown.toStdString();
        EXPECT_TRUE(shown.contains(QChar(0x2026))) << shown.toStdString();
        EXPECT_LE(d.LabPath->fontMetrics().horizontalAdvance(shown), d.LabPath->width());
        EXPECT_EQ(d.size(), QSize(452, 123));

        QTest::keyClicks(d.EditDir, "X");
        EXPECT_EQ(d.LabPath->toolTip(), QString::fromStdString(base + "\\X"));
        EXPECT_TRUE(d.LabPath->text().endsWith("\\X"));
    });
    // A short path shows whole.
    WithCreateDlg("C:\\Exports", [](TCreateDlg& d) {
        EXPECT_EQ(d.LabPath->text(), "C:\\Exports\\New Folder");
        EXPECT_EQ(d.LabPath->toolTip(), "C:\\Exports\\New Folder");
    });
}

TEST(TCreateDlg, EnterCreatesAndEscapeCancels) {
    ModalGuard guard;
    const struct {
        int key;
        int result;
    } cases[] = {{Qt::Key_Return, QDialog::Accepted}, {Qt::Key_Escape, QDialog::Rejected}};
    for (const auto& c : cases) {
        TCreateDlg create;
        create.SetBasePath("C:");
        WhenModal([&] { QTest::keyClick(create.EditDir, static_cast<Qt::Key>(c.key)); });
        EXPECT_EQ(create.exec(), c.result) << c.key;
    }
}

TEST(TCreateDlg, ABasePathThatDoesNotFitIsRefusedWhole) {
    TestApp();
    TCreateDlg create;
    ASSERT_TRUE(create.SetBasePath("C:\\Short"));
    const std::string fits(255, 'a'), tooLong(256, 'a');
    EXPECT_TRUE(create.SetBasePath(fits.c_str()));
    EXPECT_EQ(std::string(create.BasePath), fits);
    EXPECT_FALSE(create.SetBasePath(tooLong.c_str()));
    EXPECT_EQ(std::string(create.BasePath), fits);
}

// ---- the browser's Create Directory button ---------------------------------

class Create : public BrowserTest {
  protected:
    // Presses Create Directory in the browser and works the dialog.
    void Press(Typing typing) {
        bool ran = false;
        WhenModal([&, typing] {
            auto* create = qobject_cast<TCreateDlg*>(QApplication::activeModalWidget());
            ASSERT_NE(create, nullptr);
            ran = true;
            shownBase = create->LabPath->text().toStdString();
            if (typing.name) {
                create->EditDir->selectAll();
                QTest::keyClicks(create->EditDir, QString::fromLatin1(typing.name));
            }
            QTest::mouseClick(typing.create ? create->OKBtn : create->CancelBtn, Qt::LeftButton);
        });
        QTest::mouseClick(dlg->BtnCreate, Qt::LeftButton);
        EXPECT_TRUE(ran);
    }
    ModalGuard guard;
    std::string shownBase;
};

TEST_F(Create, MakesTheDirectoryAndSelectsItsNode) {
    drive.MakeDir("Exports/Old");
    Open("G:\\Exports");
    Press({nullptr});
    EXPECT_EQ(shownBase, "G:\\Exports\\New Folder");
    EXPECT_TRUE(std::filesystem::is_directory(drive.Host("Exports/New Folder")));
    QTreeWidgetItem* made = Node("Exports/New Folder");
    ASSERT_NE(made, nullptr);
    EXPECT_EQ(made->childCount(), 0);
    EXPECT_EQ(TDlgDirectory::ImageIndex(made), 0);
    EXPECT_EQ(dlg->Tv->currentItem(), made);
    EXPECT_EQ(dlg->CurrentPath, "G:\\Exports\\New Folder");
    EXPECT_EQ(dlg->LabPath->text(), "G:\\Exports\\New Folder");
    EXPECT_EQ(dlg->CreatedPath, "G:\\Exports\\New Folder");
    EXPECT_EQ(dlg->Status, 0);
    EXPECT_TRUE(RecordedBoxes().empty());

    // The same name again under the same directory.
    Click(Node("Exports"));
    Press({nullptr});
    ASSERT_EQ(RecordedBoxes().size(), 1u);
    EXPECT_EQ(RecordedBoxes()[0].caption, "Error Message");
    EXPECT_EQ(RecordedBoxes()[0].text,
              "!Error. Unable to Create Directory: (120) Os: Directory already exists");
    EXPECT_EQ(RecordedBoxes()[0].icon, QMessageBox::Critical);
    EXPECT_EQ(dlg->Status, OS_DIR_EXISTS);
    EXPECT_EQ(dlg->CreatedPath, "");
    EXPECT_EQ(Texts(Node("Exports")), QStringList({"New Folder", "Old"}));
    EXPECT_EQ(dlg->CurrentPath, "G:\\Exports");
}

// The name is taken as typed: no display form, and a backslash makes a path.
TEST_F(Create, TakesTheNameAsTyped) {
    drive.MakeDir("a");
    const struct {
        const char* name;
        const char* path; // on the host, below G:
        int32_t status;
    } cases[] = {
        {"new folder", "new folder", 0},
        {"a\\b", "a/b", 0},
        {"missing\\b", "missing/b", OS_PATH_NOT_FOUND},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        RecordedBoxes().clear();
        Open("G:");
        Press({c.name});
        EXPECT_EQ(dlg->Status, c.status);
        EXPECT_EQ(std::filesystem::is_directory(drive.Host(c.path)), c.status == 0);
        if (c.status == 0) {
            QTreeWidgetItem* made = dlg->Tv->currentItem();
            ASSERT_NE(made, nullptr);
            EXPECT_EQ(made->text(0), QString::fromLatin1(c.name));
            EXPECT_EQ(made->parent(), DriveNode());
            EXPECT_EQ(dlg->CurrentPath, std::string("G:\\") + c.name);
            EXPECT_TRUE(RecordedBoxes().empty());
        } else {
            ASSERT_EQ(RecordedBoxes().size(), 1u);
            EXPECT_EQ(RecordedBoxes()[0].text,
                      "!Error. Unable to Create Directory: (103) Os: Path not found");
            EXPECT_EQ(dlg->CurrentPath, "G:");
        }
    }
}

TEST_F(Create, CancelChangesNothing) {
    Open("G:");
    Press({"Never", false});
    EXPECT_FALSE(drive.Exists("Never"));
    EXPECT_EQ(DriveNode()->childCount(), 0);
    EXPECT_EQ(dlg->CurrentPath, "G:");
    EXPECT_EQ(dlg->CreatedPath, "");
    EXPECT_TRUE(RecordedBoxes().empty());
}

// The directory is made below the current path, and its node goes there
// too; the arrow keys move the path with the highlight, so the two agree.
TEST_F(Create, TheNewNodeGoesUnderTheCurrentPath) {
    drive.MakeDir("Alpha");
    drive.MakeDir("Beta");
    Open("G:\\Beta");
    QTest::keyClick(dlg->Tv, Qt::Key_Up);
    ASSERT_EQ(dlg->Tv->currentItem(), Node("Alpha"));
    Press({"Made"});
    EXPECT_TRUE(drive.Exists("Alpha/Made"));
    EXPECT_NE(Node("Alpha/Made"), nullptr);
    EXPECT_EQ(dlg->CurrentPath, "G:\\Alpha\\Made");
    EXPECT_FALSE(drive.Exists("Beta/Made"));
}

// Names an NTFS volume refuses are refused on every host with the code and
// text Windows gives; nothing is made and the tree keeps what it had.
TEST_F(Create, NamesWindowsRefusesAreInvalidPathNames) {
    drive.MakeDir("Exports/Old");
    for (const char* name : {"bad*name", "what?", "a:b", "a|b", "say \"hi\"", "<x>", "CON", "nul",
                             "Aux.txt", "com1", "LPT9.log", "dot.", "sp "}) {
        SCOPED_TRACE(name);
        RecordedBoxes().clear();
        Open("G:\\Exports");
        Press({name});
        ASSERT_EQ(RecordedBoxes().size(), 1u);
        EXPECT_EQ(RecordedBoxes()[0].text,
                  "!Error. Unable to Create Directory: (109) Os: Invalid path name");
        EXPECT_EQ(dlg->Status, OS_INVALID_PATH_NAME);
        EXPECT_EQ(dlg->CreatedPath, "");
        EXPECT_EQ(Texts(Node("Exports")), QStringList({"Old"}));
        EXPECT_EQ(dlg->CurrentPath, "G:\\Exports");
    }
    EXPECT_EQ(drive.Entries("Exports"), std::vector<std::string>({"Old"}));
}

// Below a folder whose name is no valid text here (byte 0xE9 under UTF-8)
// the new directory is made in that folder, from the bytes of its name.
TEST_F(Create, BelowAFolderWhoseNameIsNoText) {
#ifdef _WIN32
    GTEST_SKIP() << "every byte is text in a Windows code page";
#else
    const std::string odd = "caf\xE9";
    drive.MakeDir(odd);
    Open("G:\\" + odd);
    Press({"Made"});
    EXPECT_EQ(dlg->Status, 0);
    EXPECT_TRUE(std::filesystem::is_directory(drive.Host(odd + "/Made")));
    EXPECT_EQ(dlg->CreatedPath, "G:\\" + odd + "\\Made");
    EXPECT_EQ(dlg->CurrentPath, "G:\\" + odd + "\\Made");
    EXPECT_EQ(drive.Entries(""), std::vector<std::string>({odd}));
#endif
}

// A directory made under a node that was not listed yet is not listed twice
// when the node is expanded later.
TEST_F(Create, AnExpansionAfterACreationListsEachDirectoryOnce) {
    drive.MakeDir("Parent/Old");
    Open("G:");
    Click(Node("Parent"));
    Press({"Made"});
    dlg->Tv->expandItem(Node("Parent"));
    EXPECT_EQ(Texts(Node("Parent")), QStringList({"Made", "Old"}));
}

// A current path longer than the dialog's base path field is never cut: the
// creation is refused with a message box and nothing is made. Windows neither
// makes nor lists a directory with so long a path (its limits are 248 and 260
// characters), so the test sets the current path itself, as a deeper
// directory of the tree would on other hosts.
TEST_F(Create, ACurrentPathTooLongForTheBasePathIsRefused) {
    const std::string longName(120, 'n');
    drive.MakeDir(longName + "/" + longName);
    const std::string deepest = "G:\\" + longName + "\\" + longName;
    Open(deepest);
    ASSERT_EQ(dlg->CurrentPath, deepest);
    QTreeWidgetItem* current = dlg->Tv->currentItem();
    ASSERT_NE(current, nullptr);
    dlg->CurrentPath = deepest + "\\" + longName.substr(0, 20);
    ASSERT_GT(dlg->CurrentPath.size(), 255u);

    QTest::mouseClick(dlg->BtnCreate, Qt::LeftButton); // no dialog comes up
    ASSERT_EQ(RecordedBoxes().size(), 1u);
    EXPECT_EQ(RecordedBoxes()[0].text,
              "!Error. Unable to Create Directory: (43) Os: Buffer too small");
    EXPECT_EQ(dlg->Status, OS_BUFFER_TOO_SMALL);
    EXPECT_EQ(current->childCount(), 0);
    EXPECT_TRUE(drive.Entries(longName + "/" + longName).empty());
}
