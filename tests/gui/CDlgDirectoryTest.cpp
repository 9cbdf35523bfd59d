// The directory browser on real directory trees: drives, the fill along the
// start path, lazy expansion, Quit Expanding, selection, free space, and what
// DlgDirectorySelect hands back.
#ifndef _WIN32
#include <sys/wait.h>
#include <unistd.h>
#endif
#include <QComboBox>
#include <QLabel>
#include <QPushButton>
#include <QRegularExpression>
#include <QToolButton>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <vector>
#include "BrowserFixture.h"
#include "forms/ScreenCursor.h"
#include "os/Os.h"
#include "os/OsCodes.h"
#include "os/OsFile.h"

namespace {

// A tree most cases use:
//   G:\Data\inner   G:\Data2\x   G:\Exports\Run1\deep   G:\Exports\a.md
//   G:\Exports\b.txt   G:\Empty   G:\REPORTS   G:\notes.md
void MakeTree(const DriveFiles& drive) {
    drive.MakeDir("Data/inner");
    drive.MakeDir("Data2/x");
    drive.MakeDir("Exports/Run1/deep");
    drive.WriteFile("Exports/a.md", "md");
    drive.WriteFile("Exports/b.txt", "txt");
    drive.MakeDir("Empty");
    drive.MakeDir("REPORTS");
    drive.WriteFile("notes.md", "md");
}

// The code of a listing that worked. An empty directory lists nothing at all
// (101) on a drive root, and "." and ".." (which are never handed on) below one.
bool ListedOrEmpty(int32_t status) {
    return status == 0 || status == OS_FILE_NOT_FOUND;
}

bool HasPlaceholderOnly(const QTreeWidgetItem* node) {
    return node && node->childCount() == 1 && node->child(0)->text(0) == "@@Dummy";
}

} // namespace

using Browser = BrowserTest;

TEST_F(Browser, OffersFixedAndNetworkDrivesOnlyAndFillsTheChosenOne) {
    drive.MakeDir("OnG");
    std::filesystem::create_directories(networkRoot + "/OnE");
    TDlgDirectory& d = Open("G:");

    QStringList items;
    for (int i = 0; i < d.CbDrives->count(); ++i)
        items << d.CbDrives->itemText(i);
    // The system's C: is offered too; removable D: and CD F: are left out.
    EXPECT_EQ(items, QStringList({"C:\\", "E:\\", "G:\\"}));
    EXPECT_EQ(d.CbDrives->currentText(), "G:\\");
    EXPECT_EQ(Texts(DriveNode()), QStringList({"OnG"}));

    d.CbDrives->setCurrentIndex(1);
    emit d.CbDrives->activated(1);
    ASSERT_EQ(d.Tv->topLevelItemCount(), 1);
    EXPECT_EQ(DriveNode()->text(0), "E:");
    EXPECT_EQ(Texts(DriveNode()), QStringList({"OnE"}));
    EXPECT_EQ(d.CurrentPath, "E:");
    EXPECT_EQ(d.LabPath->text(), "E:");
    EXPECT_EQ(d.Tv->currentItem(), DriveNode());
}

// The fill descends along the start path as far as the names on disk match it
// exactly, and selects the deepest directory it reached.
TEST_F(Browser, OpensTheTreeAlongTheStartPath) {
    MakeTree(drive);
    const struct {
        const char* start;
        const char* node; // texts below the drive node
        const char* current;
    } cases[] = {
        {"G:\\Exports\\Missing\\Deeper", "Exports", "G:\\Exports"},
        {"G:\\Data2\\x", "Data2/X", "G:\\Data2\\x"},
        {"G:\\Data2\\y", "Data2", "G:\\Data2"},
        {"G:\\exports", "", "G:"}, // letter case differs: stays at the drive
        {"G:", "", "G:"},
        {"G:\\", "", "G:"},
        {"G:\\Exports\\Run1\\deep", "Exports/Run1/Deep", "G:\\Exports\\Run1\\deep"},
        {"G:\\REPORTS", "Reports", "G:\\REPORTS"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.start);
        TDlgDirectory& d = Open(c.start);
        QTreeWidgetItem* expected = Node(c.node);
        ASSERT_NE(expected, nullptr);
        EXPECT_EQ(d.Tv->currentItem(), expected);
        EXPECT_TRUE(expected->isSelected());
        EXPECT_EQ(d.CurrentPath, c.current);
        EXPECT_EQ(d.LabPath->text(), c.current);
        EXPECT_TRUE(d.BtnOK->isEnabled());
        EXPECT_TRUE(ListedOrEmpty(d.Status)) << d.Status;
        EXPECT_TRUE(DriveNode()->isExpanded());
        if (expected != DriveNode()) {
            EXPECT_TRUE(expected->isExpanded());
        }
        EXPECT_EQ(d.Tv->topLevelItemCount(), 1);
        EXPECT_EQ(DriveNode()->text(0), "G:");
    }
}

TEST_F(Browser, ListsTheWayDownAtOnceAndEverythingElseLater) {
    MakeTree(drive);
    Open("G:\\Data2\\x");

    // Only directories, sorted, in their display form.
    EXPECT_EQ(Texts(DriveNode()), QStringList({"Data", "Data2", "Empty", "Exports", "Reports"}));
    // 'Data' is a prefix of 'Data2' but not on the way: it waits for an expansion.
    EXPECT_TRUE(HasPlaceholderOnly(Node("Data")));
    EXPECT_TRUE(HasPlaceholderOnly(Node("Exports")));
    EXPECT_TRUE(HasPlaceholderOnly(Node("Empty")));
    EXPECT_EQ(Texts(Node("Data2")), QStringList({"X"}));
    ASSERT_NE(Node("Data2/X"), nullptr);
    EXPECT_EQ(Node("Data2/X")->childCount(), 0); // listed and empty

    EXPECT_EQ(TDlgDirectory::ImageIndex(DriveNode()), 1);
    EXPECT_EQ(TDlgDirectory::ImageIndex(Node("Data2")), 1);
    EXPECT_EQ(TDlgDirectory::ImageIndex(Node("Data")), 0);
    EXPECT_EQ(TDlgDirectory::NodePath(Node("Data2/X")), "G:\\Data2\\x");
    EXPECT_EQ(TDlgDirectory::NodePath(DriveNode()), "G:");
}

// The fill leaves out the entries Windows keeps for itself, by their full
// path with exact letter case; an expansion lists whatever is there. (The
// name in other letters is in a directory of its own: on Windows it would be
// the same directory as "$Recycle.Bin".)
TEST_F(Browser, HidesSystemEntriesWhileFillingOnly) {
    for (const char* dir : {"$Recycle.Bin", "$Windows.~BT", "$GetCurrent", "Keep/$Recycle.Bin",
                            "Keep/$Windows.~WS", "Keep/Mine", "Plain/$recycle.bin"})
        drive.MakeDir(dir);
    Open("G:\\Keep");
    EXPECT_EQ(Texts(DriveNode()), QStringList({"Keep", "Plain"}));
    EXPECT_EQ(Texts(Node("Keep")), QStringList({"Mine"}));

    Open("G:\\Plain");
    EXPECT_EQ(Texts(Node("Plain")), QStringList({"$recycle.bin"}));

    Open("G:");
    EXPECT_EQ(Texts(DriveNode()), QStringList({"Keep", "Plain"}));
    dlg->Tv->expandItem(Node("Keep"));
    EXPECT_EQ(Texts(Node("Keep")), QStringList({"$Recycle.Bin", "$Windows.~WS", "Mine"}));
}

TEST_F(Browser, ShowsNamesInTheirDisplayForm) {
    const struct {
        const char* name;
        const char* shown;
    } cases[] = {
        {"REPORTS", "Reports"},
        {"reports", "Reports"},
        {"MyReports", "MyReports"},
        {"2024", "2024"},
        {"2024A", "2024a"},
        {"a1", "A1"},
        {"_X_Y", "_x_y"},
        {"x", "X"},
        // Control characters another account put in a name are shown, not
        // obeyed (a line break, a terminal's escape).
        {"a\nb", "a\\x0Ab"},
        {"OLD\x1b[2J", "OLD\\x1B[2J"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(TDlgDirectory::DisplayName(c.name), QString::fromLatin1(c.shown)) << c.name;
}

// The host's file names are case-sensitive, so paths are built from the names
// as listed, never from what the tree shows.
TEST_F(Browser, PathsKeepTheNamesAsListed) {
    drive.MakeDir("REPORTS/RUN1");
    drive.MakeDir("reports2");
    Open("G:");
    QTreeWidgetItem* reports = Node("Reports");
    ASSERT_NE(reports, nullptr);
    dlg->Tv->expandItem(reports);
    ASSERT_EQ(Texts(reports), QStringList({"Run1"}));
    Click(Node("Reports/Run1"));
    EXPECT_EQ(dlg->CurrentPath, "G:\\REPORTS\\RUN1");
    EXPECT_EQ(dlg->LabPath->text(), "G:\\REPORTS\\RUN1");
}

TEST_F(Browser, ExpandsADirectoryOnlyWhenAsked) {
    drive.MakeDir("Data/b");
    drive.MakeDir("Data/A");
    drive.WriteFile("Data/f.txt", "x");
    Open("G:");
    QTreeWidgetItem* data = Node("Data");
    ASSERT_TRUE(HasPlaceholderOnly(data));

    dlg->Tv->expandItem(data);
    EXPECT_TRUE(data->isExpanded());
    EXPECT_EQ(Texts(data), QStringList({"A", "B"})); // files are not listed in directory mode
    EXPECT_TRUE(HasPlaceholderOnly(Node("Data/A")));
    EXPECT_EQ(TDlgDirectory::ImageIndex(data), 1);
    EXPECT_FALSE(dlg->BtnQuitExpanding->isVisible());
    EXPECT_EQ(dlg->CurrentPath, "G:"); // expanding is not choosing

    dlg->Tv->collapseItem(data);
    EXPECT_EQ(TDlgDirectory::ImageIndex(data), 0);
    drive.MakeDir("Data/c");
    dlg->Tv->expandItem(data); // read once: a second expansion does not list again
    EXPECT_EQ(Texts(data), QStringList({"A", "B"}));
}

// An expansion that yields no child is refused: the node stays closed, loses
// its placeholder and keeps the listing's code as the status.
TEST_F(Browser, RefusesAnExpansionThatYieldsNothing) {
    drive.MakeDir("Empty");
    drive.MakeDir("FilesOnly");
    drive.WriteFile("FilesOnly/a.md", "x");
    drive.MakeDir("Gone");
    const struct {
        const char* dir;
        int32_t status;
    } cases[] = {
        {"Empty", -1}, // either code of ListedOrEmpty
        {"FilesOnly", 0},
        {"Gone", OS_PATH_NOT_FOUND}, // removed after the fill
    };
    Open("G:");
    std::filesystem::remove(drive.Host("Gone"));
    for (const auto& c : cases) {
        SCOPED_TRACE(c.dir);
        QTreeWidgetItem* node = Node(c.dir);
        ASSERT_TRUE(HasPlaceholderOnly(node));
        dlg->Tv->expandItem(node);
        EXPECT_FALSE(node->isExpanded());
        EXPECT_EQ(node->childCount(), 0);
        if (c.status == -1) {
            EXPECT_TRUE(ListedOrEmpty(dlg->Status)) << dlg->Status;
        } else {
            EXPECT_EQ(dlg->Status, c.status);
        }
        EXPECT_EQ(TDlgDirectory::ImageIndex(node), 0);
    }
}

TEST_F(Browser, RefusesAnExpansionOfAnUnreadableDirectory) {
#ifdef _WIN32
    GTEST_SKIP() << "made unreadable through POSIX permissions and another user";
#else
    drive.MakeDir("Locked/inside");
    ::chmod(drive.Root().c_str(), 0755);
    ::chmod(drive.Host("Locked").c_str(), 0);
    Open("G:");
    QTreeWidgetItem* locked = Node("Locked");
    ASSERT_TRUE(HasPlaceholderOnly(locked));

    // Permissions do not bind the superuser: the listing runs as nobody.
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        if (geteuid() == 0 && setuid(65534) != 0) _exit(2);
        dlg->Tv->expandItem(locked);
        if (locked->isExpanded() || locked->childCount() != 0) _exit(3);
        _exit(dlg->Status == OS_ACCESS_DENIED ? 0 : 4);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    ::chmod(drive.Host("Locked").c_str(), 0755);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0) << "2: no setuid, 3: expanded, 4: wrong status";
#endif
}

namespace {
// Stands in for the application's message step during a listing: it lets Qt
// run as usual and, on the given call, hands the operator's input to `act`.
struct ListingInput {
    static inline int calls = 0;
    static inline int actOnCall = 0;
    static inline std::function<void()> act;
    static void Step() {
        ++calls;
        if (calls == actOnCall && act) act();
        FormsProcessMessages();
    }
};
class ListingInputScope {
  public:
    ListingInputScope(int onCall, std::function<void()> act) {
        ListingInput::calls = 0;
        ListingInput::actOnCall = onCall;
        ListingInput::act = std::move(act);
        OsSetMessageHook(&ListingInput::Step);
    }
    ~ListingInputScope() {
        OsSetMessageHook(&FormsProcessMessages);
        ListingInput::act = nullptr;
    }
};
} // namespace

namespace {

// The children of a node that are directories or files, without the
// placeholder or a stopped listing's note.
int Listed(const QTreeWidgetItem* node) {
    int listed = 0;
    for (int i = 0; node && i < node->childCount(); ++i)
        listed += !TDlgDirectory::IsPlaceholder(node->child(i)) &&
                  !TDlgDirectory::IsStoppedNote(node->child(i));
    return listed;
}

// The note a stopped listing leaves under its directory, or null.
QTreeWidgetItem* StoppedNote(const QTreeWidgetItem* node) {
    for (int i = 0; node && i < node->childCount(); ++i)
        if (TDlgDirectory::IsStoppedNote(node->child(i))) return node->child(i);
    return nullptr;
}

} // namespace

// Messages are let through once before the listing and at every 1000th
// entry; a press of Quit Expanding ends the listing at the next such point.
// What was listed stays, under a note that the listing is not whole; opening
// the directory again lists it whole.
TEST_F(Browser, QuitExpandingEndsALongListingWithWhatItHasSoFar) {
    for (int i = 0; i < 2500; ++i)
        drive.MakeDir("Big/d" + std::to_string(i));
    const struct {
        int pressOnCall; // 0: never
        int children;
        int steps;
    } cases[] = {
        {0, 2500, 3}, // at the start, at entries 1000 and 2000
        {1, 999, 2},  // pressed before the first entry: stops at entry 1000
        {3, 1999, 3}, // pressed at entry 2000
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.pressOnCall);
        Open("G:");
        QTreeWidgetItem* big = Node("Big");
        bool buttonShown = false;
        Qt::CursorShape cursor = Qt::ArrowCursor;
        {
            ListingInputScope input(c.pressOnCall, [&] {
                buttonShown = dlg->BtnQuitExpanding->isVisible();
                cursor = ScreenCursor();
                QTest::mouseClick(dlg->BtnQuitExpanding, Qt::LeftButton);
            });
            dlg->Tv->expandItem(big);
            EXPECT_EQ(ListingInput::calls, c.steps);
        }
        EXPECT_EQ(Listed(big), c.children);
        EXPECT_TRUE(big->isExpanded());
        if (c.pressOnCall) {
            EXPECT_TRUE(buttonShown);
            EXPECT_EQ(cursor, Qt::WaitCursor);
        }
        EXPECT_FALSE(dlg->BtnQuitExpanding->isVisible());
        EXPECT_EQ(ScreenCursor(), Qt::ArrowCursor);

        QTreeWidgetItem* note = StoppedNote(big);
        if (!c.pressOnCall) {
            EXPECT_EQ(note, nullptr);
            continue;
        }
        ASSERT_NE(note, nullptr);
        EXPECT_EQ(big->child(0), note); // first, where the eye falls
        EXPECT_EQ(note->text(0).toStdString(), "(listing stopped: " + std::to_string(c.children) +
                                                   " shown; reopen to list all)");
        EXPECT_FALSE(note->flags() & Qt::ItemIsSelectable);
        EXPECT_FALSE(note->flags() & Qt::ItemIsEnabled);

        // Opened again: listed whole, the nodes that were there kept.
        QTreeWidgetItem* first = Node("Big/D0");
        ASSERT_NE(first, nullptr);
        Click(first);
        dlg->Tv->collapseItem(big);
        dlg->Tv->expandItem(big);
        EXPECT_EQ(Listed(big), 2500);
        EXPECT_EQ(big->childCount(), 2500);
        EXPECT_EQ(Node("Big/D0"), first);
        EXPECT_EQ(dlg->CurrentPath, "G:\\Big\\d0");
        EXPECT_TRUE(big->isExpanded());
    }
}

// A listing stopped before its first directory shows nothing and stays
// closed, but keeps its placeholder: it can be opened again.
TEST_F(Browser, AListingStoppedBeforeItsFirstDirectoryCanBeOpenedAgain) {
    for (int i = 0; i < 1200; ++i)
        drive.WriteFile("Files/f" + std::to_string(i) + ".md", "x");
    drive.MakeDir("Files/zz-last");
    Open("G:");
    QTreeWidgetItem* files = Node("Files");
    CFileList list;
    ASSERT_EQ(list.Open("G:\\Files", "*.*"), 0);
    int dirPosition = 0;
    for (int n = 1; list.Next() == 0; ++n)
        if (list.IsDirectory()) dirPosition = n;
    list.Close();
    if (dirPosition < 1000) GTEST_SKIP() << "the host lists the directory among the first 999";
    {
        ListingInputScope input(1, [&] { dlg->BtnQuitExpandingClick(); });
        dlg->Tv->expandItem(files);
    }
    EXPECT_FALSE(files->isExpanded());
    EXPECT_TRUE(HasPlaceholderOnly(files));
    dlg->Tv->expandItem(files);
    EXPECT_TRUE(files->isExpanded());
    EXPECT_EQ(Texts(files), QStringList({"Zz-last"}));
}

// In file mode Quit ends only the directory pass; the file pass still runs.
TEST_F(Browser, QuitExpandingInFileModeEndsOnlyThePassInProgress) {
    for (int i = 0; i < 1200; ++i)
        drive.MakeDir("Big/d" + std::to_string(i));
    drive.WriteFile("Big/a.md", "x");
    Open("G:", DLG_DIR_MODE_FILES, "*.md");
    {
        ListingInputScope input(1,
                                [&] { QTest::mouseClick(dlg->BtnQuitExpanding, Qt::LeftButton); });
        dlg->Tv->expandItem(Node("Big"));
    }

    // The directory pass numbers every entry, the file among them, so where
    // the listing gives the file decides whether it took one of the 999 places.
    CFileList list;
    ASSERT_EQ(list.Open("G:\\Big", "*.*"), 0);
    int filePosition = 0;
    for (int n = 1; list.Next() == 0; ++n)
        if (list.IsFile()) filePosition = n;
    list.Close();
    const int dirs = filePosition < 1000 ? 998 : 999;
    EXPECT_EQ(Listed(Node("Big")), dirs + 1);
    ASSERT_NE(Node("Big/A.md"), nullptr);
    EXPECT_EQ(TDlgDirectory::ImageIndex(Node("Big/A.md")), 2);
    // The file pass ran whole, the directory pass did not: the listing is not whole.
    EXPECT_NE(StoppedNote(Node("Big")), nullptr);
}

// While a listing lets messages through, the operator's input to the other
// controls is held back: it could otherwise clear the tree under the loop.
TEST_F(Browser, HoldsInputBackWhileAListingRuns) {
    MakeTree(drive);
    for (int i = 0; i < 1000; ++i)
        drive.MakeDir("Exports/Run1/deep/d" + std::to_string(i));
    Open("G:\\Exports\\Run1");
    QTreeWidgetItem* deep = Node("Exports/Run1/Deep");
    ASSERT_NE(deep, nullptr);
    QTreeWidgetItem* data = Node("Data");
    ListingInputScope input(2, [&] {
        QTest::mouseClick(dlg->BtnCancel, Qt::LeftButton);
        QTest::mouseClick(dlg->BtnOK, Qt::LeftButton);
        QTest::mouseClick(dlg->BtnUp, Qt::LeftButton);
        QTest::mouseClick(dlg->BtnCreate, Qt::LeftButton);
        QTest::keyClick(dlg->Tv, Qt::Key_Up);
        QTest::keyClick(dlg->Tv, Qt::Key_Plus);       // would expand the highlighted node
        QTest::keyClick(dlg->CbDrives, Qt::Key_Down); // would choose drive E:
        QTest::keyClick(dlg->Tv, Qt::Key_Return);     // would choose and close
        QTest::mouseClick(dlg->Tv->viewport(), Qt::LeftButton, {},
                          dlg->Tv->visualItemRect(data).center());
        dlg->close();
    });
    dlg->Tv->expandItem(deep);

    EXPECT_EQ(ListingInput::calls, 2);
    EXPECT_EQ(deep->childCount(), 1000);
    EXPECT_TRUE(dlg->isVisible());
    EXPECT_EQ(dlg->result(), 0);
    EXPECT_EQ(dlg->Status, 0);
    EXPECT_EQ(dlg->CurrentPath, "G:\\Exports\\Run1");
    EXPECT_EQ(dlg->Tv->currentItem(), Node("Exports/Run1"));
    EXPECT_EQ(DriveNode()->text(0), "G:");
    EXPECT_EQ(dlg->CbDrives->currentText(), "G:\\");
    EXPECT_TRUE(HasPlaceholderOnly(Node("Data")));
    EXPECT_EQ(RecordedBoxes().size(), 0u);

    // Afterwards the same input works again.
    Click(data);
    EXPECT_EQ(dlg->CurrentPath, "G:\\Data");
}

// Escape during a listing is Quit Expanding, not Cancel.
TEST_F(Browser, EscapeDuringAListingStopsIt) {
    for (int i = 0; i < 1500; ++i)
        drive.MakeDir("Big/d" + std::to_string(i));
    Open("G:");
    {
        ListingInputScope input(1, [&] { QTest::keyClick(dlg->Tv, Qt::Key_Escape); });
        dlg->Tv->expandItem(Node("Big"));
    }
    EXPECT_EQ(Listed(Node("Big")), 999);
    EXPECT_NE(StoppedNote(Node("Big")), nullptr);
    EXPECT_TRUE(dlg->isVisible());
    EXPECT_EQ(dlg->Status, 0);
}

// ---- the keyboard -----------------------------------------------------------

// The path follows the highlight as it follows a click; Right opens a
// directory (listing it), Left goes back to the parent, as the tree does.
TEST_F(Browser, ThePathFollowsTheKeyboard) {
    MakeTree(drive);
    TDlgDirectory& d = Open("G:\\Exports\\Run1");
    ASSERT_EQ(d.CurrentPath, "G:\\Exports\\Run1");
    d.Tv->setFocus();
    const struct {
        Qt::Key key;
        Qt::KeyboardModifiers modifiers;
        const char* node; // the highlighted node afterwards
        const char* path; // the path afterwards
    } steps[] = {
        {Qt::Key_Up, {}, "Exports", "G:\\Exports"},
        {Qt::Key_Up, {}, "Empty", "G:\\Empty"},
        {Qt::Key_Up, {}, "Data2", "G:\\Data2"},
        {Qt::Key_Up, {}, "Data", "G:\\Data"},
        {Qt::Key_Right, {}, "Data", "G:\\Data"}, // opens it: listed now
        {Qt::Key_Down, {}, "Data/Inner", "G:\\Data\\inner"},
        {Qt::Key_Left, {}, "Data", "G:\\Data"},
        {Qt::Key_Space, {}, "Data", "G:\\Data"},
        {Qt::Key_Space, Qt::ControlModifier, "Data", "G:\\Data"}, // unselects; the path stays
        {Qt::Key_Home, {}, "", "G:"},
        {Qt::Key_End, {}, "Reports", "G:\\REPORTS"},
    };
    for (const auto& step : steps) {
        SCOPED_TRACE(step.path);
        QTest::keyClick(d.Tv, step.key, step.modifiers);
        EXPECT_EQ(d.Tv->currentItem(), Node(step.node));
        EXPECT_EQ(d.CurrentPath, step.path);
        EXPECT_EQ(d.LabPath->text(), step.path);
        EXPECT_TRUE(d.BtnOK->isEnabled());
    }
    EXPECT_EQ(Texts(Node("Data")), QStringList({"Inner"}));
    EXPECT_TRUE(d.isVisible());
}

// Tab visits every control in the order of the layout: the drive row, the
// tree, then Cancel and OK.
TEST_F(Browser, TabReachesEveryControl) {
    MakeTree(drive);
    TDlgDirectory& d = Open("G:\\Exports");
    d.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&d));
    d.CbDrives->setFocus();
    const std::vector<QWidget*> order = {d.BtnUp,     d.BtnCreate, d.Tv,
                                         d.BtnCancel, d.BtnOK,     d.CbDrives};
    for (QWidget* next : order) {
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        QWidget* focus = QApplication::focusWidget();
        EXPECT_TRUE(focus == next || (next == d.CbDrives && focus == d.CbDrives->lineEdit()))
            << next->objectName().toStdString() << " expected, "
            << (focus ? focus->objectName().toStdString() : "nothing") << " has the focus";
    }
}

// Enter in the Look In box goes to the path typed there, as far as it exists;
// what cannot be gone to is said in a message box and changes nothing.
TEST_F(Browser, APathTypedIntoLookInGoesThere) {
    MakeTree(drive);
    std::filesystem::create_directories(networkRoot + "/OnE");
    ModalGuard guard;
    const struct {
        const char* typed;
        const char* node; // texts below the drive node; null: the tree is not refilled
        const char* path;
        const char* message; // null: none
    } cases[] = {
        {"G:\\Data2\\x", "Data2/X", "G:\\Data2\\x", nullptr},
        {"  g:/Data2//x/ ", "Data2/X", "G:\\Data2\\x", nullptr},
        {"G:\\", "", "G:", nullptr},
        {"e:", "", "E:", nullptr},
        {"G:\\Exports\\Missing\\Deeper", "Exports", "G:\\Exports",
         "G:\\Exports\\Missing\\Deeper was not found; the nearest folder on the way, "
         "G:\\Exports, is shown instead."},
        {"Data2", nullptr, "G:\\Empty",
         "Type a path that begins with a drive, such as C:\\Exports."},
        {"D:\\", nullptr, "G:\\Empty", "Drive D: is not one of the drives offered here."},
        {"Q:\\Exports", nullptr, "G:\\Empty", "Drive Q: is not one of the drives offered here."},
        // Typed in another letter case, a path goes where Windows would find
        // it, and the path takes the names as they are spelt on disk.
        {"g:/data2/X", "Data2/X", "G:\\Data2\\x", nullptr},
        {"G:\\EXPORTS\\run1\\DEEP", "Exports/Run1/Deep", "G:\\Exports\\Run1\\deep", nullptr},
        {"g:\\reports", "Reports", "G:\\REPORTS", nullptr},
        {"G:\\exports\\Missing", "Exports", "G:\\Exports",
         "G:\\exports\\Missing was not found; the nearest folder on the way, G:\\Exports, is "
         "shown instead."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.typed);
        RecordedBoxes().clear();
        TDlgDirectory& d = Open("G:\\Empty");
        d.CbDrives->setEditText(QString::fromLatin1(c.typed));
        QTest::keyClick(d.CbDrives, Qt::Key_Return);
        EXPECT_EQ(d.CurrentPath, c.path);
        EXPECT_EQ(d.LabPath->text(), c.path);
        if (c.node) {
            EXPECT_EQ(d.Tv->currentItem(), Node(c.node));
            EXPECT_EQ(d.CbDrives->currentText().toStdString(),
                      std::string(c.path).substr(0, 2) + "\\");
        } else {
            EXPECT_EQ(d.Tv->currentItem(), Node("Empty"));
        }
        if (c.message) {
            ASSERT_EQ(RecordedBoxes().size(), 1u);
            EXPECT_EQ(RecordedBoxes()[0].text, c.message);
            EXPECT_EQ(RecordedBoxes()[0].icon, QMessageBox::Warning);
        } else {
            EXPECT_TRUE(RecordedBoxes().empty());
        }
        EXPECT_TRUE(d.isVisible());
    }
}

// Where names differ only in letter case (a Linux disk can hold them), a
// typed name spelt as one of them goes to that one; spelt as none, it is
// not guessed at: the browser stays on the way and says why.
TEST_F(Browser, ATypedNameThatMatchesSeveralFoldersInAnotherCaseIsNotGuessed) {
#ifdef _WIN32
    GTEST_SKIP() << "a Windows disk holds no two names that differ only in case";
#else
    drive.MakeDir("Archive/Vol/inner");
    drive.MakeDir("Archive/VOL");
    ModalGuard guard;
    TDlgDirectory& d = Open("G:\\Archive");
    d.CbDrives->setEditText(QStringLiteral("g:\\archive\\VOL"));
    QTest::keyClick(d.CbDrives, Qt::Key_Return);
    EXPECT_EQ(d.CurrentPath, "G:\\Archive\\VOL");
    EXPECT_TRUE(RecordedBoxes().empty());

    d.CbDrives->setEditText(QStringLiteral("G:\\Archive\\vol\\inner"));
    QTest::keyClick(d.CbDrives, Qt::Key_Return);
    EXPECT_EQ(d.CurrentPath, "G:\\Archive");
    EXPECT_EQ(d.Tv->currentItem(), Node("Archive"));
    ASSERT_EQ(RecordedBoxes().size(), 1u);
    EXPECT_EQ(RecordedBoxes()[0].text,
              "G:\\Archive\\vol\\inner was not found; the nearest folder on the way, G:\\Archive, "
              "is shown instead. The next name matches 2 folders there in another letter case "
              "(VOL, Vol): type it as it is spelt.");
#endif
}

TEST_F(Browser, ClicksAndUpMoveTheCurrentPath) {
    MakeTree(drive);
    TDlgDirectory& d = Open("G:\\Exports\\Run1");
    Click(Node("Data2"));
    EXPECT_EQ(d.CurrentPath, "G:\\Data2");
    EXPECT_EQ(d.LabPath->text(), "G:\\Data2");

    QTest::mouseClick(d.BtnUp, Qt::LeftButton);
    EXPECT_EQ(d.Tv->currentItem(), DriveNode());
    EXPECT_EQ(d.CurrentPath, "G:");
    QTest::mouseClick(d.BtnUp, Qt::LeftButton); // the drive node has no parent
    EXPECT_EQ(d.Tv->currentItem(), DriveNode());
    EXPECT_EQ(d.CurrentPath, "G:");
}

TEST_F(Browser, FileModeListsMatchingFilesOfTheDeepestDirectoryOnly) {
    MakeTree(drive);
    Open("G:\\Exports", DLG_DIR_MODE_FILES, "*.md");
    EXPECT_EQ(Texts(DriveNode()), QStringList({"Data", "Data2", "Empty", "Exports", "Reports"}));
    EXPECT_EQ(Texts(Node("Exports")), QStringList({"A.md", "Run1"}));
    EXPECT_EQ(TDlgDirectory::ImageIndex(Node("Exports/A.md")), 2);
    EXPECT_EQ(Node("Exports/A.md")->childCount(), 0);
    EXPECT_TRUE(HasPlaceholderOnly(Node("Exports/Run1")));

    // An expansion lists directories, then files.
    drive.WriteFile("Data/z.md", "x");
    drive.WriteFile("Data/z.txt", "x");
    dlg->Tv->expandItem(Node("Data"));
    EXPECT_EQ(Texts(Node("Data")), QStringList({"Inner", "Z.md"}));
    dlg->Tv->collapseItem(Node("Data"));
    EXPECT_EQ(TDlgDirectory::ImageIndex(Node("Data/Z.md")), 2);

    // A start path that names a file selects that file.
    Open("G:\\Exports\\a.md", DLG_DIR_MODE_FILES, "*.md");
    EXPECT_EQ(dlg->Tv->currentItem(), Node("Exports/A.md"));
    EXPECT_EQ(dlg->CurrentPath, "G:\\Exports\\a.md");
    EXPECT_EQ(dlg->Status, 0);
    EXPECT_TRUE(dlg->BtnOK->isEnabled());
}

TEST_F(Browser, TheRequestsFilterHidesEntries) {
    drive.MakeDir("Keep/skip-me");
    drive.MakeDir("Keep/take");
    drive.MakeDir("skip-root");
    request.Filter = [](const char* fullPath) { return std::strstr(fullPath, "skip") == nullptr; };
    Open("G:");
    EXPECT_EQ(Texts(DriveNode()), QStringList({"Keep"}));
    dlg->Tv->expandItem(Node("Keep"));
    EXPECT_EQ(Texts(Node("Keep")), QStringList({"Take"}));
}

TEST_F(Browser, AnEmptyDriveShowsTheDriveNodeAlone) {
    TDlgDirectory& d = Open("G:\\Anything");
    EXPECT_EQ(d.Tv->topLevelItemCount(), 1);
    EXPECT_EQ(DriveNode()->childCount(), 0);
    EXPECT_EQ(d.Tv->currentItem(), DriveNode());
    EXPECT_EQ(d.CurrentPath, "G:");
    EXPECT_EQ(d.Status, OS_FILE_NOT_FOUND);
    EXPECT_TRUE(d.BtnOK->isEnabled());
}

TEST_F(Browser, FreeSpaceTextsAndKiB) {
    const struct {
        uint64_t bytes;
        const char* text;
        uint32_t kib;
    } cases[] = {
        {0, "0 bytes", 0},
        {512, "512 bytes", 0},
        {1023, "1023 bytes", 0},
        {1024, "1.00KB", 1},
        {1536, "1.50KB", 1},
        {1048575, "1024.00KB", 1023},
        {1048576, "1.00MB", 1024},
        {1073741823, "1024.00MB", 1048575},
        {1073741824, "1.00GB", 1048576},
        {5ull << 40, "5120.00GB", UINT32_MAX}, // beyond 32 bits of KiB: the largest value
        {(4ull << 40) - 1024, "4096.00GB", UINT32_MAX},
        {(4ull << 40) + 1024, "4096.00GB", UINT32_MAX},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(TDlgDirectory::FreeSpaceText(c.bytes), QString::fromLatin1(c.text)) << c.bytes;
        EXPECT_EQ(TDlgDirectory::FreeSpaceKiB(c.bytes), c.kib) << c.bytes;
    }
}

// Reads the free space of a drive root straight from the system utilities.
static double FreeBytes(const char* root) {
    uint32_t perCluster = 0, total = 0, free = 0;
    EXPECT_EQ(Os.DiskSpace(root, &perCluster, &total, &free), 0);
    return static_cast<double>(perCluster) * free;
}

TEST_F(Browser, ShowsTheFreeSpaceOfTheCurrentDrive) {
    std::filesystem::create_directories(networkRoot + "/OnE");
    TDlgDirectory& d = Open("G:");
    // Other programs write meanwhile, so the figure is compared loosely.
    const QRegularExpressionMatch shown =
        QRegularExpression("^(\\d+)\\.(\\d\\d)(KB|MB|GB)$").match(d.LabAvailable->text());
    ASSERT_TRUE(shown.hasMatch()) << d.LabAvailable->text().toStdString();
    const double unit = shown.captured(3) == "KB"   ? 1024.0
                        : shown.captured(3) == "MB" ? 1048576.0
                                                    : 1073741824.0;
    const double bytes = (shown.captured(1) + "." + shown.captured(2)).toDouble() * unit;
    EXPECT_NEAR(bytes, FreeBytes("G:\\"), FreeBytes("G:\\") * 0.01 + unit * 0.01);
    EXPECT_NEAR(d.FreeSpace, FreeBytes("G:\\") / 1024, FreeBytes("G:\\") / 1024 * 0.01);
    EXPECT_EQ(d.FreeSpaceDrive, 'G');

    // A drive whose root is gone: "???", its code, and asked again next time.
    if (!ExtraDrive::RootCanGo()) return;
    std::filesystem::remove_all(networkRoot);
    d.CbDrives->setCurrentIndex(1);
    emit d.CbDrives->activated(1);
    EXPECT_EQ(d.LabAvailable->text(), "???");
    EXPECT_EQ(d.FreeSpaceDrive, 'G');
    EXPECT_EQ(d.Status, OS_PATH_NOT_FOUND); // the listing of the root failed too
    EXPECT_EQ(DriveNode()->text(0), "E:");
    EXPECT_EQ(d.Tv->currentItem(), nullptr);

    std::filesystem::create_directories(networkRoot);
    emit d.CbDrives->activated(1);
    EXPECT_NE(d.LabAvailable->text(), "???");
    EXPECT_EQ(d.FreeSpaceDrive, 'E');
}

TEST_F(Browser, TheQuitButtonShowsOnlyDuringAListing) {
    drive.MakeDir("Data/x");
    TDlgDirectory& d = Open("G:");
    EXPECT_FALSE(d.BtnQuitExpanding->isVisible());
    EXPECT_EQ(d.BtnUp->toolTip(), "Up to Parent");
    EXPECT_EQ(d.BtnCreate->toolTip(), "Create Directory");
    EXPECT_EQ(d.BtnQuitExpanding->toolTip(), "Quit Expanding");
    EXPECT_EQ(d.BtnQuitExpanding->text(), "*");
    // Up and Create Directory are reached with Tab but never take the focus
    // from the tree when clicked; Quit Expanding shows only while input is
    // held back.
    EXPECT_EQ(d.BtnUp->focusPolicy(), Qt::TabFocus);
    EXPECT_EQ(d.BtnCreate->focusPolicy(), Qt::TabFocus);
    EXPECT_EQ(d.BtnQuitExpanding->focusPolicy(), Qt::NoFocus);
    EXPECT_FALSE(d.BtnOK->isDefault());
    EXPECT_FALSE(d.BtnCancel->isDefault());
}

// ---- DlgDirectorySelect: what the caller gets -----------------------------

class Select : public BrowserTest {
  protected:
    void SetUp() override {
        BrowserTest::SetUp();
        MakeTree(drive);
        std::memset(DlgLastDirectory, 0, sizeof DlgLastDirectory);
        std::strcpy(result, "untouched");
        params.Caption = "Select Input Directory";
        params.StartPath = "G:"; // not the browser's own default, the system's C:
        params.Result = result;
        params.ResultSize = 518;
    }
    // Runs DlgDirectorySelect; `operate` acts on the open dialog.
    int32_t Run(std::function<void(TDlgDirectory&)> operate) {
        bool ran = false;
        WhenModal([&] {
            ran = true;
            ASSERT_NE(DlgDirectory, nullptr);
            ASSERT_EQ(QApplication::activeModalWidget(), DlgDirectory);
            seenCaption = DlgDirectory->windowTitle().toStdString();
            dlg.reset(); // the fixture's own browser is not this one
            operate(*DlgDirectory);
        });
        const int32_t code = DlgDirectorySelect(&params);
        EXPECT_TRUE(ran);
        EXPECT_EQ(DlgDirectory, nullptr);
        return code;
    }
    // The node of the open dialog reached through the given texts.
    static QTreeWidgetItem* FindIn(TDlgDirectory& d, const QString& texts) {
        QTreeWidgetItem* node = d.Tv->topLevelItem(0);
        for (const QString& t : texts.split(u'/', Qt::SkipEmptyParts)) {
            QTreeWidgetItem* next = nullptr;
            for (int i = 0; node && i < node->childCount(); ++i)
                if (node->child(i)->text(0) == t) next = node->child(i);
            node = next;
        }
        EXPECT_NE(node, nullptr) << texts.toStdString();
        return node;
    }
    // Clicks (or double-clicks) a node of the open dialog.
    static void ClickIn(TDlgDirectory& d, const QString& texts, bool twice = false) {
        ClickNode(d.Tv, FindIn(d, texts), twice);
    }

    ModalGuard guard;
    char result[520];
    DlgDirectoryParams params{};
    std::string seenCaption;
};

TEST_F(Select, RefusesAnUnusableRequestWithoutShowingAnything) {
    bool shown = false;
    QTimer::singleShot(0, [&] { shown = QApplication::activeModalWidget() != nullptr; });
    EXPECT_EQ(DlgDirectorySelect(nullptr), 1);
    DlgDirectoryParams noBuffer = params;
    noBuffer.Result = nullptr;
    EXPECT_EQ(DlgDirectorySelect(&noBuffer), 1);
    for (int32_t size : {0, -5}) {
        DlgDirectoryParams p = params;
        p.ResultSize = size;
        EXPECT_EQ(DlgDirectorySelect(&p), 1) << size;
    }
    QCoreApplication::processEvents();
    EXPECT_FALSE(shown);
    EXPECT_STREQ(result, "untouched");
}

TEST_F(Select, OkReturnsTheCurrentPathAndRemembersItsParent) {
    params.StartPath = "G:\\Exports\\Run1";
    EXPECT_EQ(Run([](TDlgDirectory& d) { QTest::mouseClick(d.BtnOK, Qt::LeftButton); }), 0);
    EXPECT_EQ(seenCaption, "Select Input Directory");
    EXPECT_STREQ(result, "G:\\Exports\\Run1");
    EXPECT_STREQ(DlgLastDirectory, "G:\\Exports");
    EXPECT_NEAR(params.FreeSpace, FreeBytes("G:\\") / 1024, FreeBytes("G:\\") / 1024 * 0.01);

    // Without a start path the next call opens at the last directory.
    params.StartPath = nullptr;
    std::string opened;
    EXPECT_EQ(Run([&](TDlgDirectory& d) {
                  opened = d.CurrentPath;
                  ClickIn(d, "");
                  QTest::mouseClick(d.BtnOK, Qt::LeftButton);
              }),
              0);
    EXPECT_EQ(opened, "G:\\Exports");
    EXPECT_STREQ(result, "G:");
    EXPECT_STREQ(DlgLastDirectory, "G:"); // no backslash: kept whole
}

TEST_F(Select, ADoubleClickChoosesTheNode) {
    params.StartPath = "G:\\Exports";
    EXPECT_EQ(Run([](TDlgDirectory& d) { ClickIn(d, "Data2", true); }), 0);
    EXPECT_STREQ(result, "G:\\Data2");
    EXPECT_STREQ(DlgLastDirectory, "G:");
}

// The keys that close the dialog: Enter in the tree chooses the highlighted
// node as a double click does, Escape is Cancel wherever the focus is, and
// Enter or Space on a button with the focus presses it.
TEST_F(Select, TheKeyboardChoosesAndCancels) {
    params.StartPath = "G:\\Exports";
    const struct {
        const char* name;
        std::function<void(TDlgDirectory&)> keys;
        int32_t code;
        const char* result;
    } cases[] = {
        {"Down, Enter in the tree",
         [](TDlgDirectory& d) {
             d.Tv->setFocus();
             QTest::keyClick(d.Tv, Qt::Key_Down);
             QTest::keyClick(d.Tv, Qt::Key_Return);
         },
         0, "G:\\Exports\\Run1"},
        {"keypad Enter in the tree",
         [](TDlgDirectory& d) {
             d.Tv->setFocus();
             QTest::keyClick(d.Tv, Qt::Key_Up);
             QTest::keyClick(d.Tv, Qt::Key_Enter, Qt::KeypadModifier);
         },
         0, "G:\\Empty"},
        {"Escape in the tree",
         [](TDlgDirectory& d) {
             d.Tv->setFocus();
             QTest::keyClick(d.Tv, Qt::Key_Down);
             QTest::keyClick(d.Tv, Qt::Key_Escape);
         },
         OS_USER_CANCEL, "untouched"},
        {"Escape in the Look In box",
         [](TDlgDirectory& d) { QTest::keyClick(d.CbDrives->lineEdit(), Qt::Key_Escape); },
         OS_USER_CANCEL, "untouched"},
        {"Enter on OK",
         [](TDlgDirectory& d) {
             d.BtnOK->setFocus();
             QTest::keyClick(d.BtnOK, Qt::Key_Return);
         },
         0, "G:\\Exports"},
        {"Space on OK",
         [](TDlgDirectory& d) {
             d.BtnOK->setFocus();
             QTest::keyClick(d.BtnOK, Qt::Key_Space);
         },
         0, "G:\\Exports"},
        {"Enter on Cancel",
         [](TDlgDirectory& d) {
             d.BtnCancel->setFocus();
             QTest::keyClick(d.BtnCancel, Qt::Key_Return);
         },
         OS_USER_CANCEL, "untouched"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::strcpy(result, "untouched");
        EXPECT_EQ(Run(c.keys), c.code);
        EXPECT_STREQ(result, c.result);
    }
}

// A whole choice without the mouse: the dialog opens with the focus in the
// tree; Shift+Tab goes back to the Look In box, where a path typed and Enter
// fill the tree there and hand the focus back to the tree; an arrow key moves
// the path, Enter takes it.
TEST_F(Select, AChoiceMadeWithTheKeyboardAlone) {
    params.StartPath = "G:\\Exports";
    std::vector<std::string> paths;
    EXPECT_EQ(Run([&](TDlgDirectory& d) {
                  ASSERT_TRUE(QTest::qWaitForWindowActive(&d));
                  ASSERT_EQ(QApplication::focusWidget(), d.Tv);
                  QTest::keyClick(d.Tv, Qt::Key_Down);
                  paths.push_back(d.CurrentPath);
                  for (int i = 0; i < 3; ++i)
                      QTest::keyClick(QApplication::focusWidget(), Qt::Key_Backtab,
                                      Qt::ShiftModifier);
                  QWidget* box = QApplication::focusWidget();
                  ASSERT_TRUE(box == d.CbDrives || box == d.CbDrives->lineEdit());
                  QTest::keyClick(box, Qt::Key_A, Qt::ControlModifier);
                  QTest::keyClicks(box, "G:\\Data");
                  QTest::keyClick(box, Qt::Key_Return);
                  paths.push_back(d.CurrentPath);
                  ASSERT_EQ(QApplication::focusWidget(), d.Tv);
                  QTest::keyClick(d.Tv, Qt::Key_Down);
                  paths.push_back(d.LabPath->text().toStdString());
                  if (const char* shot = std::getenv("QUILLMARK_BROWSER_SHOT"))
                      d.grab().save(QString::fromLocal8Bit(shot));
                  QTest::keyClick(d.Tv, Qt::Key_Return);
              }),
              0);
    EXPECT_EQ(paths,
              std::vector<std::string>({"G:\\Exports\\Run1", "G:\\Data", "G:\\Data\\inner"}));
    EXPECT_STREQ(result, "G:\\Data\\inner");
    EXPECT_TRUE(RecordedBoxes().empty());
}

// Up and Create Directory from the keyboard: Tab to them, Space presses.
TEST_F(Select, UpAndCreateDirectoryFromTheKeyboard) {
    params.StartPath = "G:\\Exports\\Run1";
    EXPECT_EQ(Run([](TDlgDirectory& d) {
                  ASSERT_TRUE(QTest::qWaitForWindowActive(&d));
                  d.BtnUp->setFocus();
                  QTest::keyClick(d.BtnUp, Qt::Key_Space);
                  EXPECT_EQ(d.CurrentPath, "G:\\Exports");
                  WhenModal([] {
                      auto* create = qobject_cast<TCreateDlg*>(QApplication::activeModalWidget());
                      ASSERT_NE(create, nullptr);
                      QTest::keyClicks(create->EditDir, "Typed");
                      QTest::keyClick(create->EditDir, Qt::Key_Return);
                  });
                  QTest::keyClick(d.BtnUp, Qt::Key_Tab);
                  ASSERT_EQ(QApplication::focusWidget(), d.BtnCreate);
                  QTest::keyClick(d.BtnCreate, Qt::Key_Space);
                  QTest::keyClick(d.BtnCreate, Qt::Key_Tab);
                  QTest::keyClick(d.Tv, Qt::Key_Return);
              }),
              0);
    EXPECT_STREQ(result, "G:\\Exports\\Typed");
    EXPECT_TRUE(drive.Exists("Exports/Typed"));
}

// A folder whose name is no valid text here (the Latin-1 byte 0xE9 under
// UTF-8) is shown with a replacement character, listed, reached and handed
// back through the bytes of its name.
TEST_F(Select, AFolderNameThatIsNoTextIsReachedAndHandedBackAsItsBytes) {
#ifdef _WIN32
    GTEST_SKIP() << "every byte is text in a Windows code page";
#else
    const std::string odd = "caf\xE9";
    drive.MakeDir(odd + "/inner");
    params.StartPath = nullptr;
    std::strcpy(DlgLastDirectory, ("G:\\" + odd).c_str());
    std::string path;
    QString shown;
    EXPECT_EQ(Run([&](TDlgDirectory& d) {
                  path = d.CurrentPath;
                  shown = d.Tv->currentItem()->text(0);
                  d.Tv->expandItem(d.Tv->currentItem());
                  ClickIn(d, QStringLiteral("Caf\uFFFD/Inner"));
                  EXPECT_EQ(d.CurrentPath, "G:\\" + odd + "\\inner");
                  QTest::mouseClick(d.BtnOK, Qt::LeftButton);
              }),
              0);
    EXPECT_EQ(path, "G:\\" + odd);
    EXPECT_EQ(shown, QStringLiteral("Caf\uFFFD"));
    EXPECT_TRUE(RecordedBoxes().empty());
    EXPECT_EQ(std::string(result), "G:\\" + odd + "\\inner");
#endif
}

TEST_F(Select, CancelAndTheCloseBoxLeaveTheResultAlone) {
    params.StartPath = "G:\\Exports";
    EXPECT_EQ(Run([](TDlgDirectory& d) { QTest::mouseClick(d.BtnCancel, Qt::LeftButton); }),
              OS_USER_CANCEL);
    EXPECT_STREQ(result, "untouched");
    EXPECT_STREQ(DlgLastDirectory, "");

    // The close box reports the last operation's code, or 13 when it succeeded.
    EXPECT_EQ(Run([](TDlgDirectory& d) { d.close(); }), OS_USER_CANCEL);
    EXPECT_EQ(Run([this](TDlgDirectory& d) {
                  std::filesystem::remove(drive.Host("Empty")); // gone since the fill
                  d.Tv->expandItem(FindIn(d, "Empty"));
                  d.close();
              }),
              OS_PATH_NOT_FOUND);
    EXPECT_STREQ(result, "untouched");
    EXPECT_STREQ(DlgLastDirectory, "");
}

TEST_F(Select, CaptionsByMode) {
    params.Caption = nullptr;
    const struct {
        uint32_t mode;
        const char* caption;
    } cases[] = {
        {0, "Keepvault Server Directory Select"},
        {1, "Keepvault Server Directory Select"},
        {2, "Keepvault Server File Select"},
    };
    for (const auto& c : cases) {
        params.Mode = c.mode;
        EXPECT_EQ(Run([](TDlgDirectory& d) { d.close(); }), OS_USER_CANCEL);
        EXPECT_EQ(seenCaption, c.caption) << c.mode;
    }
}

TEST_F(Select, APathThatDoesNotFitTheResultIsNotHandedBack) {
    params.StartPath = "G:\\Exports\\Run1"; // 15 characters and a terminator
    for (int32_t size : {15, 16}) {
        params.ResultSize = size;
        std::strcpy(result, "untouched");
        const int32_t code =
            Run([](TDlgDirectory& d) { QTest::mouseClick(d.BtnOK, Qt::LeftButton); });
        if (size == 15) {
            EXPECT_EQ(code, OS_BUFFER_TOO_SMALL);
            EXPECT_STREQ(result, "untouched");
            EXPECT_STREQ(DlgLastDirectory, "");
        } else {
            EXPECT_EQ(code, 0);
            EXPECT_STREQ(result, "G:\\Exports\\Run1");
        }
    }
}

// The last directory holds 516 characters. A parent longer than that is
// remembered as its deepest ancestor that fits, never cut inside a name.
// Listings stop well short of such paths, so the test sets the current path
// itself, as a longer path from the tree would.
TEST_F(Select, ALongParentIsRememberedAsAnAncestorThatFits) {
    const std::string a300(300, 'a'), b200(200, 'b'), c(513, 'c'), d(514, 'd');
    const struct {
        std::string chosen;
        std::string remembered;
    } cases[] = {
        {"G:\\" + a300 + "\\" + b200 + "\\x", "G:\\" + a300 + "\\" + b200}, // 504: fits
        {"G:\\" + c + "\\x", "G:\\" + c},                                   // 516: fits
        {"G:\\" + d + "\\x", "G:"},                                         // 517: too long
        {"G:\\" + a300 + "\\" + b200 + "\\" + std::string(20, 'e') + "\\x",
         "G:\\" + a300 + "\\" + b200},
    };
    std::vector<char> wide(2000, 'u');
    params.StartPath = "G:\\Exports";
    params.Result = wide.data();
    params.ResultSize = static_cast<int32_t>(wide.size());
    for (const auto& c : cases) {
        SCOPED_TRACE(c.chosen.size());
        EXPECT_EQ(Run([&](TDlgDirectory& d) {
                      d.CurrentPath = c.chosen;
                      QTest::mouseClick(d.BtnOK, Qt::LeftButton);
                  }),
                  0);
        EXPECT_EQ(std::string(wide.data()), c.chosen);
        EXPECT_EQ(std::string(DlgLastDirectory), c.remembered);
        EXPECT_EQ(DlgLastDirectory[sizeof DlgLastDirectory - 1], '\0');
    }
}

TEST_F(Select, OptionsHideTheFreeSpaceAndTheCreateButton) {
    const struct {
        uint8_t options;
        bool space, create;
    } cases[] = {
        {0, true, true},
        {DLG_DIR_HIDE_SPACE, false, true},
        {DLG_DIR_HIDE_CREATE, true, false},
        {DLG_DIR_HIDE_SPACE | DLG_DIR_HIDE_CREATE, false, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.options);
        params.Options = c.options;
        bool space = false, available = false, create = false;
        EXPECT_EQ(Run([&](TDlgDirectory& d) {
                      space = d.LabSpace->isVisible();
                      available = d.LabAvailable->isVisible();
                      create = d.BtnCreate->isVisible();
                      d.close();
                  }),
                  OS_USER_CANCEL);
        EXPECT_EQ(space, c.space);
        EXPECT_EQ(available, c.space);
        EXPECT_EQ(create, c.create);
    }
}
