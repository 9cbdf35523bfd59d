// The main window as the operator meets it: the controls as laid out, what
// every activation resets and restores, the browser button and the settings
// file, the Limit switch, and runs started with the Start button on generated
// report volumes, including a limit that is no number and a close during a run.
#include <QCheckBox>
#include <QLineEdit>
#include <QPushButton>
#include <QRegularExpression>
#include <QStatusBar>
#include <QTest>
#include <QTextDocument>
#include <QToolButton>
#include <algorithm>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <functional>
#include <memory>
#include <numeric>
#include <vector>

#include "generator/PrintFileGen.h"
#include "dirbrowser/CDlgDirectory.h"
#include "forms/ScreenCursor.h"
#include "mainwindow/CDlgMain.h"
#include "mainwindow/DesktopSignals.h"
#include "engine/ProcessObjects.h"
#include "engine/RunChecks.h"
#include "os/OsLock.h"
#include "pdf/PdfWriter.h"
#include "support/ExtraDrive.h"
#include "support/QtTestApp.h"
#include "support/TempDrive.h"
#include "support/TextAndNames.h"

namespace gen = quillmark::gen;

namespace {

constexpr const char* kVolumeDir = "C:\\Archive\\V009099"; // volume 9099: 17 files expected
constexpr const char* kVolumeRel = "Archive/V009099";

size_t FilesIn(const std::string& hostDir) {
    std::error_code ec;
    size_t count = 0;
    for (const auto& e : std::filesystem::directory_iterator(hostDir, ec))
        if (e.is_regular_file()) ++count;
    return count;
}

// What a browser opened by the window looked like when it came up.
struct BrowserSeen {
    int opened = 0;
    std::string caption;
    std::string path; // the directory it opened at
};

} // namespace

// Fontconfig keeps its pattern caches to the end of the process, where the
// leak checker of a sanitized build would report them.
extern "C" const char* __lsan_default_suppressions() {
    return "leak:libfontconfig.so\n";
}

class MainWindow : public TempDriveTest {
  protected:
    void SetUp() override {
        TestApp().setQuitOnLastWindowClosed(false);
        dDrive = std::make_unique<ExtraDrive>('D');
        eDrive = std::make_unique<ExtraDrive>('E');
        dRoot = dDrive->Root();
        eRoot = eDrive->Root();
        // Every test maps the same letters: the fixed-drive mask is computed once.
        dDrive->MapAs('D', DriveKind::Fixed);
        eDrive->MapAs('E', DriveKind::Fixed);
        std::memset(DlgLastDirectory, 0, sizeof DlgLastDirectory);
        SetScreenCursor(Qt::ArrowCursor);
    }
    void TearDown() override {
        w.reset();
        // The process's settings file and run log go with the test's C:
        // (under Windows every test of the program runs in one process).
        Ini.SetFile("");
        Log.SetPath("");
        dDrive.reset();
        eDrive.reset();
    }

    // C:\Corvane, with a settings file that remembers `remembered` unless empty.
    void MakeWorkDir(const std::string& remembered = "") {
        drive.MakeDir("Corvane");
        if (!remembered.empty())
            drive.WriteFile("Corvane/Quillmark.cfg",
                            "[QuillmarkMain]\r\nMDFilesDir=" + remembered + "\r\n");
    }
    std::string Settings() const { return drive.ReadFile("Corvane/Quillmark.cfg"); }
    std::string Remembered() {
        COsIni ini;
        ini.SetFile("C:\\Corvane\\Quillmark.cfg");
        return ini.Get("QuillmarkMain", "MDFilesDir");
    }

    // A generated volume of `count` report files in C:\Archive\V009099, plus
    // one known report whose widest line is 100 characters (generated lines
    // are at most 80 wide here). Returns the known and unknown counts.
    std::pair<int, int> MakeVolume(int count) {
        gen::VolumeOptions options;
        options.seed = 7;
        options.count = count - 1;
        options.volume = 9099;
        options.widePct = 0;
        gen::WriteOptions where;
        where.outDir = drive.Host("Archive");
        gen::WriteSummary summary;
        std::string error;
        EXPECT_TRUE(gen::WriteVolume(options, where, summary, error)) << error;

        gen::ReportSpec wide;
        wide.body.emplace_back(std::string(100, 'W'));
        wide.body.emplace_back("END OF REPORT");
        drive.WriteFile(std::string(kVolumeRel) + "/wide.md", gen::BuildReport(wide).bytes);
        return {summary.known + 1, summary.unknown};
    }

    // Arms what the next browser the window opens does once it is up; the
    // default is Cancel. A browser that opens unarmed is closed by the guard.
    void OnBrowser(std::function<void(TDlgDirectory&)> act = {}) {
        WhenModal([this, act] {
            if (!DlgDirectory) return;
            ++seen.opened;
            seen.caption = DlgDirectory->windowTitle().toStdString();
            seen.path = DlgDirectory->CurrentPath;
            if (act)
                act(*DlgDirectory);
            else
                QTest::mouseClick(DlgDirectory->BtnCancel, Qt::LeftButton);
        });
    }
    static void ChooseOk(TDlgDirectory& d) { QTest::mouseClick(d.BtnOK, Qt::LeftButton); }

    // Shows a new main window and waits for its first activation.
    TDlgMain& Open(bool browserExpected = false, std::function<void(TDlgDirectory&)> act = {}) {
        w.reset();
        seen = BrowserSeen{};
        w = makeWindow();
        w->show();
        if (browserExpected) OnBrowser(act);
        EXPECT_TRUE(QTest::qWaitFor([&] { return w->windowTitle() != "DlgMain"; }));
        Settle();
        return *w;
    }
    void ActivateMain() {
        w->activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(w.get()));
        Settle();
    }
    // Another window of the program takes the activation, then the main
    // window takes it back (its activation resets the switches).
    void ActivateAfterAnotherWindow() {
        QWidget other;
        other.resize(100, 100);
        other.show();
        other.activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(&other));
        ActivateMain();
        EXPECT_TRUE(QTest::qWaitFor([&] { return w->CkLimit->isChecked(); }));
    }
    // Lets queued events run, such as an activation that could follow a browser.
    static void Settle() {
        for (int i = 0; i < 5; ++i)
            QCoreApplication::processEvents();
    }

    void Click(QAbstractButton* button) { QTest::mouseClick(button, Qt::LeftButton); }
    void SetLimitText(const QString& text) {
        w->EdLimit->clear();
        QTest::keyClicks(w->EdLimit, text);
    }
    std::string Status() const { return w->Sb->currentMessage().toStdString(); }

    // Which of the run's controls take input.
    struct Enabled {
        bool start, select, limit, edLimit, mdf, csv, preDelete, mdDir;
        bool operator==(const Enabled&) const = default;
    };
    Enabled EnabledNow() const {
        return {w->BtnStart->isEnabled(),    w->BtnSelect->isEnabled(), w->CkLimit->isEnabled(),
                w->EdLimit->isEnabled(),     w->CkMdfSave->isEnabled(), w->CkCreateCSV->isEnabled(),
                w->CkPreDelete->isEnabled(), w->EdMDDir->isEnabled()};
    }

    void ExpectDefaults(const char* where) {
        SCOPED_TRACE(where);
        EXPECT_EQ(w->windowTitle(), "Quillmark [\"1.11\"]");
        EXPECT_TRUE(w->CkLimit->isChecked());
        EXPECT_EQ(w->EdLimit->text(), "1000");
        EXPECT_TRUE(w->EdLimit->isEnabled());
        EXPECT_EQ(w->EdLimit->font().pointSize(), 10);
        EXPECT_FALSE(w->CkMdfSave->isChecked());
        EXPECT_FALSE(w->CkCreateCSV->isChecked());
        EXPECT_TRUE(w->CkPreDelete->isChecked());
        EXPECT_TRUE(w->BtnSelect->isEnabled());
        for (QLabel* label :
             {w->LabMaxFiles, w->LabFilteredCnt, w->LabUnknownCnt, w->LabMaxLineLength})
            EXPECT_EQ(label->text(), "") << label->objectName().toStdString();
        EXPECT_EQ(w->Pb->value(), 0);
        EXPECT_EQ(w->Pb->maximum(), 0);
    }

    std::function<std::unique_ptr<TDlgMain>()> makeWindow = [] {
        return std::make_unique<TDlgMain>();
    };
    ModalGuard guard;
    std::unique_ptr<ExtraDrive> dDrive, eDrive;
    std::string dRoot, eRoot; // host directories of D: and E:
    std::unique_ptr<TDlgMain> w;
    BrowserSeen seen;
};

// ---- The window as designed ------------------------------------------------

TEST_F(MainWindow, ControlsAreLaidOutWithTheirCaptionsFontsAndColours) {
    TDlgMain window; // not shown: the design state, before any activation
    // A caption may grow past its design width when the face drawn is wider
    // than the design's, keeping one edge: Fixed places stay exact.
    enum Grows { Fixed, Rightwards, Leftwards };
    struct Control {
        const char* name;
        const char* kind;
        const char* text;
        QRect place;
        bool bold;
        int points; // of the control's own font; 8 is the window's 11 pixels
        QColor colour;
        Grows grows;
    };
    const QColor none, teal(0, 128, 128), blue(0, 0, 255);
    const Control controls[] = {
        {"Label1",
         "QLabel",
         "Meditech Files Directory:",
         {50, 18, 173, 16},
         true,
         10,
         teal,
         Rightwards},
        {"EdMDDir", "QLineEdit", "EdMDDir", {49, 37, 320, 21}, false, 8, none, Fixed},
        {"BtnSelect", "QToolButton", "*", {372, 38, 23, 22}, true, 12, none, Fixed},
        {"CkLimit", "QCheckBox", "Limit", {48, 64, 49, 17}, false, 8, none, Rightwards},
        {"EdLimit", "QLineEdit", "EdLimit", {93, 64, 68, 21}, false, 8, none, Fixed},
        {"CkMdfSave", "QCheckBox", "Save .mdf", {179, 64, 81, 17}, false, 8, none, Rightwards},
        {"CkCreateCSV", "QCheckBox", "Create CSV", {280, 65, 89, 17}, false, 8, none, Rightwards},
        {"CkPreDelete",
         "QCheckBox",
         "PreDelete PDFs",
         {384, 65, 97, 17},
         false,
         8,
         none,
         Rightwards},
        {"Label2", "QLabel", "PDF files output:", {46, 93, 114, 16}, true, 10, none, Leftwards},
        {"LabPDFDir", "QLabel", "LabPDFDir", {165, 94, 62, 13}, true, 8, blue, Fixed},
        {"Label3", "QLabel", "Unknown PDF:", {61, 117, 101, 16}, true, 10, none, Leftwards},
        {"LabUnknownDir", "QLabel", "LabUnknownDir", {165, 119, 91, 13}, true, 8, blue, Fixed},
        {"BtnStart", "QPushButton", "Start", {49, 157, 75, 25}, true, 10, none, Fixed},
        {"Pb", "QProgressBar", "", {161, 157, 273, 17}, false, 8, none, Fixed},
        {"LabMaxFiles", "QLabel", "LabMaxFiles", {441, 159, 71, 13}, true, 8, none, Fixed},
        {"Label4", "QLabel", "Reformatted Files:", {137, 181, 85, 13}, false, 8, none, Leftwards},
        {"LabFilteredCnt", "QLabel", "LabFilteredCnt", {227, 181, 83, 13}, true, 8, none, Fixed},
        {"Label5", "QLabel", "Unknown:", {172, 197, 49, 13}, false, 8, none, Leftwards},
        {"LabUnknownCnt", "QLabel", "LabUnknownCnt", {228, 198, 94, 13}, true, 8, none, Fixed},
        {"Label6", "QLabel", "Max Line Length:", {140, 216, 82, 13}, false, 8, none, Leftwards},
        {"LabMaxLineLength",
         "QLabel",
         "LabMaxLineLength",
         {228, 216, 108, 13},
         true,
         8,
         none,
         Fixed},
        {"Sb", "QStatusBar", "", {0, 263, 583, 19}, false, 8, none, Fixed},
    };
    for (const Control& c : controls) {
        SCOPED_TRACE(c.name);
        auto* widget = window.findChild<QWidget*>(c.name);
        ASSERT_NE(widget, nullptr);
        EXPECT_TRUE(widget->inherits(c.kind)) << widget->metaObject()->className();
        const QRect at = widget->geometry();
        if (c.grows == Fixed) {
            EXPECT_EQ(at, c.place);
        } else {
            EXPECT_EQ(at.top(), c.place.top());
            EXPECT_EQ(at.height(), c.place.height());
            EXPECT_EQ(c.grows == Leftwards ? at.right() : at.left(),
                      c.grows == Leftwards ? c.place.right() : c.place.left());
            EXPECT_GE(at.width(), c.place.width());
            // The whole caption shows, and the caption is no wider than it needs.
            EXPECT_GE(at.width(), widget->sizeHint().width());
            if (at.width() > c.place.width()) {
                EXPECT_EQ(at.width(), widget->sizeHint().width());
            }
        }
        EXPECT_EQ(widget->font().bold(), c.bold);
        EXPECT_EQ(widget->font().pointSize(), c.points);
        QString text;
        if (auto* label = qobject_cast<QLabel*>(widget)) text = label->text();
        if (auto* edit = qobject_cast<QLineEdit*>(widget)) text = edit->text();
        if (auto* button = qobject_cast<QAbstractButton*>(widget)) text = button->text();
        EXPECT_EQ(text.toStdString(), c.text);
        if (c.colour.isValid()) {
            EXPECT_EQ(widget->palette().color(QPalette::Active, QPalette::WindowText), c.colour);
            EXPECT_EQ(widget->palette().color(QPalette::Inactive, QPalette::WindowText), c.colour);
        }
    }
    EXPECT_EQ(window.Pb->minimum(), 0);
    EXPECT_EQ(window.Pb->maximum(), 100);
    // The client area of the 599 x 321 window (frame and title bar are the
    // window system's), in the colour of a button face.
    EXPECT_EQ(window.size(), QSize(583, 282));
    EXPECT_EQ(window.palette().color(QPalette::Window), window.palette().color(QPalette::Button));
    EXPECT_NE(window.palette().color(QPalette::Window), QColor(Qt::white));
}

// ---- Activation ------------------------------------------------------------

TEST_F(MainWindow, ActivationSetsTheDefaultsAndRestoresTheRememberedDirectory) {
    drive.MakeDir(kVolumeRel);
    MakeWorkDir(kVolumeDir);
    Open();
    EXPECT_EQ(seen.opened, 0);
    ExpectDefaults("first activation");
    EXPECT_EQ(w->EdMDDir->text(), kVolumeDir);
    EXPECT_EQ(w->LabPDFDir->text(), "C:\\Archive\\V009099_PDF");
    EXPECT_EQ(w->LabUnknownDir->text(), "C:\\Archive\\V009099_PDFUnknown");
    EXPECT_TRUE(w->BtnStart->isEnabled());
    EXPECT_EQ(Status(), "");
    // The labels show their whole text.
    EXPECT_GE(w->LabPDFDir->width(), w->LabPDFDir->sizeHint().width());
    EXPECT_GE(w->LabUnknownDir->width(), w->LabUnknownDir->sizeHint().width());

    // The operator changes every switch and types another directory: the
    // output labels and Start do not follow the typing.
    Click(w->CkLimit);
    SetLimitText("25");
    Click(w->CkMdfSave);
    Click(w->CkCreateCSV);
    Click(w->CkPreDelete);
    w->EdMDDir->clear();
    QTest::keyClicks(w->EdMDDir, "C:\\Nowhere");
    EXPECT_EQ(w->LabPDFDir->text(), "C:\\Archive\\V009099_PDF");
    EXPECT_TRUE(w->BtnStart->isEnabled());

    // Coming back from the browser, another form of the program, is an
    // activation: everything is reset (the typed text too, as by any
    // activation), and the browser does not open again.
    OnBrowser();
    Click(w->BtnSelect);
    ActivateMain(); // as the window system does when the browser goes
    EXPECT_EQ(seen.opened, 1);
    EXPECT_EQ(seen.path,
              "C:"); // the typed directory does not exist: the browser stays at the drive
    ExpectDefaults("activation after the browser");
    EXPECT_EQ(w->EdMDDir->text(), kVolumeDir);
    Click(w->CkLimit);

    // Coming back from another window of the program is: all is reset again.
    ActivateAfterAnotherWindow();
    ExpectDefaults("activation after another window");
    EXPECT_EQ(w->EdMDDir->text(), kVolumeDir);
    EXPECT_TRUE(w->BtnStart->isEnabled());
    EXPECT_EQ(seen.opened, 1);
}

// What the program made at its first start (the user's own drive C:) is
// said once, at the first activation; the next shows the usual status.
TEST_F(MainWindow, TheFirstStartNoteIsShownOnce) {
    drive.MakeDir(kVolumeRel);
    MakeWorkDir(kVolumeDir);
    const std::string note = "Made C:\\Corvane: drive C: is ~/.local/share/quillmark/C";
    makeWindow = [note] {
        auto window = std::make_unique<TDlgMain>();
        window->SetStartNote(note);
        return window;
    };
    Open();
    EXPECT_EQ(Status(), note);
    EXPECT_EQ(w->EdMDDir->text(), kVolumeDir);

    // Another text takes its place, and the next activation does not bring it back.
    w->SetStatusText("another text");
    ActivateAfterAnotherWindow();
    EXPECT_EQ(Status(), "another text");
}

// The start's font warning is longer than the status bar: cut at the
// window's edge, it is whole in the status bar's tooltip, as every cut text.
TEST_F(MainWindow, TheFontWarningCutAtTheEdgeIsWholeInTheTooltip) {
    drive.MakeDir(kVolumeRel);
    MakeWorkDir(kVolumeDir);
    const std::string warning =
        "the font ttfonts/22815_LCOUR.ttf is not in the current directory, nor installed as "
        "/usr/share/quillmark/ttfonts/22815_LCOUR.ttf (name one with QUILLMARK_FONT), so no "
        "PDF can be written";
    makeWindow = [warning] {
        auto window = std::make_unique<TDlgMain>();
        window->SetFontWarning(warning);
        return window;
    };
    Open();
    EXPECT_EQ(Status(), "!Warning - " + warning + "!");
    EXPECT_EQ(w->Sb->toolTip().toStdString(), "!Warning - " + warning + "!");
    ActivateAfterAnotherWindow();
    EXPECT_EQ(w->Sb->toolTip().toStdString(), "!Warning - " + warning + "!");
    // Tooltips show even while the window is not the active one (no window
    // manager, another program in front).
    EXPECT_TRUE(w->testAttribute(Qt::WA_AlwaysShowToolTips));

    // A text that reaches into the bar's own right margin is cut too.
    QString text;
    while (w->Sb->fontMetrics().horizontalAdvance(text + "x") <= w->Sb->width() - 12)
        text += "x";
    w->SetStatusText(text.toStdString());
    EXPECT_EQ(w->Sb->toolTip(), text);
    w->SetStatusText("short");
    EXPECT_EQ(w->Sb->toolTip(), QString());
}

TEST_F(MainWindow, WithoutTheWorkingDirectoryNothingIsRememberedOrLogged) {
    drive.MakeDir("KvExports/V009099");
    for (int i = 1; i <= 3; ++i)
        drive.WriteFile("KvExports/V009099/r" + std::to_string(i) + ".md",
                        gen::BuildReport(gen::ReportSpec{}).bytes);
    Open();
    EXPECT_EQ(seen.opened, 0); // activation stops before the browser
    ExpectDefaults("no working directory");
    EXPECT_EQ(Status(), "!Error - C:\\Corvane not found!");
    EXPECT_FALSE(w->BtnStart->isEnabled());
    EXPECT_TRUE(w->BtnSelect->isEnabled());
    EXPECT_EQ(w->EdMDDir->text(), "");

    // The browser starts at the first default directory that exists.
    OnBrowser(ChooseOk);
    Click(w->BtnSelect);
    EXPECT_EQ(seen.opened, 1);
    EXPECT_EQ(seen.path, "C:\\KvExports");
    EXPECT_EQ(w->EdMDDir->text(), "C:\\KvExports");
    EXPECT_TRUE(w->BtnStart->isEnabled());

    // A directory typed into the box is where the browser opens.
    w->EdMDDir->setText("C:\\KvExports\\V009099");
    OnBrowser(ChooseOk);
    Click(w->BtnSelect);
    EXPECT_EQ(seen.path, "C:\\KvExports\\V009099");
    EXPECT_EQ(w->LabPDFDir->text(), "C:\\KvExports\\V009099_PDF");

    Click(w->BtnStart);
    EXPECT_TRUE(QRegularExpression("^Files processed: 3, Elapsed time: \\d+ \\(seconds\\)$")
                    .match(w->Sb->currentMessage())
                    .hasMatch())
        << Status();
    EXPECT_EQ(FilesIn(drive.Host("KvExports/V009099_PDF")), 3u);
    EXPECT_FALSE(drive.Exists("Corvane")); // no settings file, no log
}

TEST_F(MainWindow, AStaleRememberedDirectoryIsForgottenAndTheBrowserOpens) {
    MakeWorkDir("C:\\Gone\\V002001");
    // Every default directory exists; the first one of the list wins.
    std::filesystem::create_directories(eRoot + "/KvExport");
    std::filesystem::create_directories(dRoot + "/KvExport");
    drive.MakeDir("KvExports");
    Open(true); // cancelled
    EXPECT_EQ(seen.opened, 1);
    EXPECT_EQ(seen.caption, "Select Meditech Data Directory");
    EXPECT_EQ(seen.path, "E:\\KvExport");
    EXPECT_EQ(Settings().find("MDFilesDir"), std::string::npos) << Settings();
    EXPECT_EQ(w->EdMDDir->text(), "");
    EXPECT_EQ(w->LabPDFDir->text(), "");
    EXPECT_FALSE(w->BtnStart->isEnabled());
    EXPECT_EQ(Status(), "");
    ExpectDefaults("after a cancelled browser");
}

TEST_F(MainWindow, TheBrowserButtonStartsAtTheFirstDefaultDirectoryThatExists) {
    const struct {
        std::vector<std::string> made; // host directories: "E/KvExport" is E:\KvExport
        const char* start;
    } cases[] = {
        {{"E/KvExport", "D/KvExport", "C/KvExports"}, "E:\\KvExport"},
        {{"D/KvExport", "C/KvExports"}, "D:\\KvExport"},
        {{"C/KvExports"}, "C:\\KvExports"},
        {{"C/KvExport", "E/KvExports"}, "C:\\"}, // near misses count for nothing
        {{}, "C:\\"},
    };
    for (const auto& c : cases) {
        std::vector<std::string> hosts;
        for (const auto& made : c.made) {
            const std::string& root = made[0] == 'C'   ? drive.Root()
                                      : made[0] == 'D' ? dRoot
                                                       : eRoot;
            hosts.push_back(root + made.substr(1));
            std::filesystem::create_directories(hosts.back());
        }
        EXPECT_EQ(TDlgMain::DefaultBrowseDirectory(), c.start);
        for (const auto& host : hosts)
            std::filesystem::remove_all(host);
    }
}

TEST_F(MainWindow, AChosenDirectoryIsRememberedForTheNextStart) {
    MakeWorkDir(); // first start: no settings file yet
    std::filesystem::create_directories(eRoot + "/KvExport");
    Open(true, ChooseOk);
    EXPECT_EQ(seen.opened, 1);
    EXPECT_EQ(seen.path, "E:\\KvExport");
    EXPECT_EQ(Remembered(), "E:\\KvExport");
    EXPECT_EQ(w->EdMDDir->text(), "E:\\KvExport");
    EXPECT_EQ(w->LabPDFDir->text(), "E:\\KvExport_PDF");
    EXPECT_EQ(w->LabUnknownDir->text(), "E:\\KvExport_PDFUnknown");
    EXPECT_TRUE(w->BtnStart->isEnabled());

    // A cancelled browser changes nothing.
    OnBrowser();
    Click(w->BtnSelect);
    EXPECT_EQ(seen.opened, 2);
    EXPECT_EQ(seen.path, "E:\\KvExport");
    EXPECT_EQ(w->EdMDDir->text(), "E:\\KvExport");
    EXPECT_EQ(Remembered(), "E:\\KvExport");

    // The next start restores it without asking.
    Open();
    EXPECT_EQ(seen.opened, 0);
    EXPECT_EQ(w->EdMDDir->text(), "E:\\KvExport");
    EXPECT_TRUE(w->BtnStart->isEnabled());
}

TEST_F(MainWindow, LimitSwitchesTheLimitBoxAndItsFontSize) {
    drive.MakeDir(kVolumeRel);
    MakeWorkDir(kVolumeDir);
    Open();
    for (bool checked : {false, true, false, true}) {
        Click(w->CkLimit);
        EXPECT_EQ(w->CkLimit->isChecked(), checked);
        EXPECT_EQ(w->EdLimit->isEnabled(), checked);
        EXPECT_EQ(w->EdLimit->font().pointSize(), checked ? 10 : 8);
        EXPECT_EQ(w->EdLimit->text(), "1000");
    }
}

// ---- Runs ------------------------------------------------------------------

TEST_F(MainWindow, StartConvertsTheVolumeAndShowsItsTotals) {
    const auto [known, unknown] = MakeVolume(17);
    ASSERT_GT(known, 1);
    ASSERT_GT(unknown, 0);
    MakeWorkDir(kVolumeDir);
    Open();
    Click(w->CkMdfSave);
    Click(w->CkCreateCSV);
    const Enabled before = EnabledNow();

    std::vector<int> positions;
    QObject::connect(w->Pb, &QProgressBar::valueChanged, [&](int v) { positions.push_back(v); });
    Click(w->BtnStart);

    EXPECT_EQ(w->Engine().Result().Outcome, RUN_COMPLETED);
    EXPECT_EQ(w->Pb->maximum(), 17);
    EXPECT_EQ(w->Pb->value(), 17);
    std::vector<int> oneByOne(17);
    std::iota(oneByOne.begin(), oneByOne.end(), 1);
    EXPECT_EQ(positions, oneByOne);
    EXPECT_EQ(w->LabMaxFiles->text(), "17");
    EXPECT_EQ(w->LabFilteredCnt->text(), QString::number(known));
    EXPECT_EQ(w->LabUnknownCnt->text(), QString::number(unknown));
    EXPECT_EQ(w->LabMaxLineLength->text(), "100");
    EXPECT_TRUE(QRegularExpression("^Files processed: 17, Elapsed time: \\d+ \\(seconds\\)"
                                   "( -- Lines not (drawn|converted): \\d+ in \\d+ reports?)*$")
                    .match(w->Sb->currentMessage())
                    .hasMatch())
        << Status();
    // The window is ready for the next run.
    EXPECT_EQ(EnabledNow(), before);
    EXPECT_EQ(ScreenCursor(), Qt::ArrowCursor);
    EXPECT_FALSE(w->Engine().HoldsBuffers());

    // The outputs and the log.
    EXPECT_EQ(FilesIn(drive.Host(std::string(kVolumeRel) + "_PDF")),
              size_t(2 * known)); // PDF and .mdf
    EXPECT_EQ(TextLines(drive.ReadFile("Archive/V9099_vellum.csv")).size(), size_t(known));
    const std::string log = drive.ReadFile("Corvane/Quillmark.log");
    EXPECT_NE(log.find("Begin Processing: C:\\Archive\\V009099"), std::string::npos) << log;
    EXPECT_NE(log.find("Files Processed: 17"), std::string::npos) << log;
    EXPECT_NE(log.find("Longest Line: 100"), std::string::npos) << log;
    EXPECT_NE(log.find("Completed Processing"), std::string::npos) << log;

    // A run takes the directory that the box holds when Start is pressed.
    w->EdMDDir->setText("C:\\Archive\\V009098");
    Click(w->BtnStart);
    EXPECT_EQ(Status(), "Input directory not found???");
    EXPECT_TRUE(w->BtnStart->isEnabled());
}

// The status bar tells the present: the pre-delete's count gives way to
// the conversion when it starts; and the totals say the lines the window's
// outputs do not show (a page of 60 lines for a report of 100, raw lines
// after a report's end), as the run log names each such report.
TEST_F(MainWindow, TheStatusBarSaysTheConversionAndEveryLineLeftOut) {
    MakeVolume(15);
    gen::ReportSpec tall;
    for (int i = 0; i < 100; ++i)
        tall.body.emplace_back("RESULT LINE " + std::to_string(i + 1));
    const gen::Report tallReport = gen::BuildReport(tall);
    drive.WriteFile(std::string(kVolumeRel) + "/tall.md", tallReport.bytes);
    // Its text: the header line and the report's lines, on a page of 60.
    const int tallNotDrawn = static_cast<int>(tallReport.truth.lines.size()) + 1 - 60;
    gen::ReportSpec cut;
    for (int i = 0; i < 10; ++i)
        cut.body.emplace_back("RESULT LINE " + std::to_string(i + 1));
    cut.emptyLineAfter = 4;
    drive.WriteFile(std::string(kVolumeRel) + "/cut.md", gen::BuildReport(cut).bytes);
    for (int i = 0; i < 5; ++i)
        drive.WriteFile(std::string(kVolumeRel) + "_PDF/OLD" + std::to_string(i) + ".pdf", "old");
    MakeWorkDir(kVolumeDir);
    Open();
    QStringList said;
    QObject::connect(w->Sb, &QStatusBar::messageChanged,
                     [&](const QString& text) { said.push_back(text); });
    Click(w->BtnStart);
    ASSERT_EQ(w->Engine().Result().Outcome, RUN_COMPLETED);

    const int converting = said.indexOf("Converting ... please wait! (5 files pre-deleted)");
    ASSERT_GE(converting, 0) << said.join(" | ").toStdString();
    EXPECT_GT(converting, said.indexOf("5, files deleted."));
    EXPECT_EQ(said.indexOf("Converting ... please wait! (5 files pre-deleted)", converting + 1),
              -1);
    const RunResult& result = w->Engine().Result();
    EXPECT_GE(result.ReportsNotDrawnWhole, 1);
    EXPECT_GE(result.LinesNotDrawn, tallNotDrawn);
    EXPECT_GE(result.ReportsNotConvertedWhole, 1);
    const std::string status = Status();
    EXPECT_NE(status.find(" -- Lines not drawn: " + std::to_string(result.LinesNotDrawn) + " in " +
                          std::to_string(result.ReportsNotDrawnWhole) + " report"),
              std::string::npos)
        << status;
    EXPECT_NE(status.find(" -- Lines not converted: " + std::to_string(result.LinesNotConverted) +
                          " in " + std::to_string(result.ReportsNotConvertedWhole) + " report"),
              std::string::npos)
        << status;
    const std::string log = drive.ReadFile("Corvane/Quillmark.log");
    EXPECT_NE(log.find(": Warning, lines left out: " + std::to_string(tallNotDrawn) +
                       " not drawn, 0 not converted: " + std::string(kVolumeDir) + "\\tall.md\r\n"),
              std::string::npos)
        << log;
}

// Text another account chose (a directory's name, a lock file's contents)
// shows as plain text with its control characters as \xNN: in the status
// bar, its tooltip and the output directory labels, never as markup.
TEST_F(MainWindow, TextAnotherAccountChoseShowsAsPlainText) {
    drive.MakeDir(kVolumeRel);
    MakeWorkDir(kVolumeDir);
    Open();
    const struct {
        const char* name;
        std::string text, shown;
    } cases[] = {
        {"markup", "held by <b>the other run</b>", "held by <b>the other run</b>"},
        {"a forged line", "held by x\n2026/12/18::09:00:00: Completed Processing",
         "held by x\\x0A2026/12/18::09:00:00: Completed Processing"},
        {"a clear-screen sequence", "held by \x1b[2J<i>x</i>", "held by \\x1B[2J<i>x</i>"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Long enough to be cut, so that the tooltip holds it whole.
        const std::string text = c.text + " " + std::string(200, 'x');
        w->SetStatusText(text);
        EXPECT_EQ(Status(), c.shown + " " + std::string(200, 'x'));
        QTextDocument tip;
        tip.setHtml(w->Sb->toolTip());
        EXPECT_EQ(tip.toPlainText().toStdString(), Status());
    }
    for (QLabel* label : {w->LabPDFDir, w->LabUnknownDir})
        EXPECT_EQ(label->textFormat(), Qt::PlainText);
}

TEST_F(MainWindow, ALimitThatIsNoIntegerShowsTheErrorAndLeavesTheWindowUsable) {
    MakeVolume(5);
    MakeWorkDir(kVolumeDir);
    Open();
    Click(w->CkCreateCSV);
    const Enabled before = EnabledNow();

    SetLimitText("12x");
    Click(w->BtnStart);
    ASSERT_EQ(RecordedBoxes().size(), 1u);
    EXPECT_EQ(RecordedBoxes()[0].caption, "Quillmark");
    EXPECT_EQ(RecordedBoxes()[0].text, "'12x' is not a valid integer value");
    EXPECT_EQ(RecordedBoxes()[0].icon, QMessageBox::Critical);
    EXPECT_EQ(w->Engine().Result().Outcome, RUN_LIMIT_NOT_INTEGER);
    EXPECT_FALSE(drive.Exists(std::string(kVolumeRel) + "_PDF")); // nothing converted
    EXPECT_EQ(drive.ReadFile("Archive/V9099_vellum.csv"), "");
    EXPECT_EQ(EnabledNow(), before);
    EXPECT_EQ(ScreenCursor(), Qt::ArrowCursor);
    EXPECT_FALSE(w->Engine().HoldsBuffers());
    EXPECT_EQ(w->EdLimit->text(), "12x");

    // Corrected, the next run goes through.
    SetLimitText("2");
    Click(w->BtnStart);
    EXPECT_EQ(RecordedBoxes().size(), 1u);
    EXPECT_EQ(w->Engine().Result().Outcome, RUN_COMPLETED);
    EXPECT_EQ(w->Pb->maximum(), 2);
    // The label beside the bar stays the volume table's count, and says so.
    EXPECT_EQ(w->LabMaxFiles->text(), "17");
    EXPECT_EQ(w->LabMaxFiles->toolTip().toStdString(),
              "The volume table's count of files for V009099 (the progress bar counts to the "
              "limit when that is smaller)");
    EXPECT_EQ(w->Pb->value(), 2);
    EXPECT_EQ(Status().rfind("Files processed: 2, ", 0), 0u) << Status();
    EXPECT_EQ(TextLines(drive.ReadFile("Archive/V9099_vellum.csv")).size(),
              size_t(w->LabFilteredCnt->text().toInt()));
}

// The locks a refused run took, as free as another run finds them while the
// refusal's message box waits for the operator.
std::vector<std::string> g_locksWhileBoxOpen;
void RecordBoxAndLocks(const QString& caption, const QString& text, QMessageBox::Icon icon) {
    RecordBox(caption, text, icon);
    for (const std::string& lock :
         {WorkLockPath("C:\\Corvane\\Quillmark.log"), VolumeLockPath(kVolumeDir)})
        g_locksWhileBoxOpen.push_back(COsLock::Probe(lock.c_str()) == 0 ? "free" : "held");
}

// A run the operator must put right first (here: no report font) is refused
// before anything is touched, with a message box that says where the font
// was looked for and what to do, and the status text; no lock is held while
// the box waits, and the window stays ready for the next try.
TEST_F(MainWindow, ARefusedRunSaysWhyAndTouchesNothing) {
    MakeVolume(5);
    MakeWorkDir(kVolumeDir);
    Open();
    Click(w->CkCreateCSV);
    const Enabled before = EnabledNow();

    WritePdfRelease();
    ASSERT_TRUE(SetPdfFontFile("no-such-dir/22815_LCOUR.ttf"));
    g_locksWhileBoxOpen.clear();
    const FormsMessageBoxHook previous = FormsSetMessageBoxHook(&RecordBoxAndLocks);
    Click(w->BtnStart);
    FormsSetMessageBoxHook(previous);
    SetPdfFontFile(kDefaultFontFile);
    EXPECT_EQ(w->Engine().Result().Outcome, RUN_REFUSED);
    ASSERT_EQ(RecordedBoxes().size(), 1u);
    const std::string box = RecordedBoxes()[0].text;
    EXPECT_EQ(RecordedBoxes()[0].icon, QMessageBox::Warning);
    EXPECT_EQ(box.rfind(Status(), 0), 0u) << box;
    EXPECT_EQ(Status().rfind("Report font not found", 0), 0u) << Status();
    // The whole path where it was looked for, and what the operator can do.
    // (the separators of the relative name are the host's own)
    EXPECT_EQ(Status().rfind("Report font not found or unusable: " +
                                 std::filesystem::current_path().string(),
                             0),
              0u)
        << Status();
    EXPECT_NE(Status().find("no-such-dir"), std::string::npos) << Status();
    EXPECT_NE(Status().find("22815_LCOUR.ttf"), std::string::npos) << Status();
    EXPECT_NE(box.find("QUILLMARK_FONT"), std::string::npos) << box;
    EXPECT_EQ(g_locksWhileBoxOpen, (std::vector<std::string>{"free", "free"}));
    EXPECT_FALSE(drive.Exists(std::string(kVolumeRel) + "_PDF"));
    EXPECT_FALSE(drive.Exists("Archive/V9099_vellum.csv"));
    EXPECT_EQ(EnabledNow(), before);
    EXPECT_TRUE(w->BtnStart->isEnabled());
    EXPECT_EQ(ScreenCursor(), Qt::ArrowCursor);

    // Put right, the next run goes through.
    Click(w->BtnStart);
    EXPECT_EQ(w->Engine().Result().Outcome, RUN_COMPLETED);
    EXPECT_EQ(RecordedBoxes().size(), 1u);
}

// A deep input directory: both output labels keep their ends, which tell them
// apart, within the window, and their tooltips hold the whole paths.
TEST_F(MainWindow, ACutOutputLabelKeepsItsEndAndShowsTheWholePathAsItsTooltip) {
    const std::string rel = "Archive/" + std::string(60, 'd') + "/reprocessed/V009099";
    const std::string dir = "C:\\Archive\\" + std::string(60, 'd') + "\\reprocessed\\V009099";
    drive.MakeDir(rel);
    MakeWorkDir(dir);
    Open();
    struct Case {
        QLabel* label;
        std::string whole;
        const char* end;
    };
    for (const Case& c : {Case{w->LabPDFDir, dir + "_PDF", "9_PDF"},
                          Case{w->LabUnknownDir, dir + "_PDFUnknown", "_PDFUnknown"}}) {
        SCOPED_TRACE(c.whole);
        const std::string shown = c.label->text().toStdString();
        EXPECT_NE(shown, c.whole);
        EXPECT_NE(shown.find("\u2026"), std::string::npos) << shown; // cut in the middle
        EXPECT_EQ(shown.substr(shown.size() - std::strlen(c.end)), c.end) << shown;
        EXPECT_LE(c.label->geometry().right(), w->width()) << shown;
        EXPECT_EQ(c.label->toolTip().toStdString(), c.whole);
    }
    // A path that fits has no tooltip.
    drive.MakeDir(kVolumeRel);
    MakeWorkDir(kVolumeDir);
    Open();
    EXPECT_EQ(w->LabPDFDir->toolTip(), QString());
}

// A remembered directory whose name is no text here (the Latin-1 byte 0xE9
// under UTF-8) shows with a replacement character, and the window still
// runs on its bytes; typing in the box replaces them.
TEST_F(MainWindow, ADirectoryWhoseNameIsNoTextIsRunOnItsBytes) {
#ifdef _WIN32
    GTEST_SKIP() << "every byte is text in a Windows code page";
#else
    const std::string dir = "C:\\Archive\\caf\xE9\\V009099";
    drive.MakeDir("Archive/caf\xE9/V009099");
    drive.WriteFile("Archive/caf\xE9/V009099/a.md", gen::BuildReport(gen::ReportSpec{}).bytes);
    MakeWorkDir(dir);
    Open();
    EXPECT_EQ(w->EdMDDir->text(), QStringLiteral("C:\\Archive\\caf\uFFFD\\V009099"));
    EXPECT_TRUE(w->BtnStart->isEnabled());
    EXPECT_EQ(w->ReadSettings().MdDir, dir);
    Click(w->BtnStart);
    EXPECT_EQ(w->Engine().Result().Outcome, RUN_COMPLETED);
    EXPECT_EQ(w->Engine().Result().Processed, 1);
    QTest::keyClicks(w->EdMDDir, "x");
    EXPECT_NE(w->ReadSettings().MdDir, dir);
#endif
}

TEST_F(MainWindow, DuringARunOnlyTheDirectoryBoxTakesInput) {
    MakeVolume(6);
    MakeWorkDir(kVolumeDir);
    for (bool limit : {true, false}) {
        SCOPED_TRACE(limit ? "limit on" : "limit off");
        Open();
        if (!limit) Click(w->CkLimit);
        const Enabled before = EnabledNow();

        Enabled during{};
        Qt::CursorShape cursorDuring = Qt::ArrowCursor;
        bool running = false;
        QObject::connect(w->Pb, &QProgressBar::valueChanged, [&](int v) {
            if (v != 1) return;
            during = EnabledNow();
            cursorDuring = ScreenCursor();
            running = w->Running();
            // Clicks on the disabled controls do nothing.
            w->CkLimit->click();
            w->BtnStart->click();
            w->BtnSelect->click();
        });
        Click(w->BtnStart);

        EXPECT_TRUE(running);
        EXPECT_EQ(during, (Enabled{false, false, false, false, false, false, false, true}));
        EXPECT_EQ(cursorDuring, Qt::WaitCursor);
        EXPECT_EQ(seen.opened, 0);
        EXPECT_EQ(w->CkLimit->isChecked(), limit);
        EXPECT_EQ(Status().rfind("Files processed: 6, ", 0), 0u) << Status();
        EXPECT_EQ(EnabledNow(), before); // the limit box follows its switch again
        EXPECT_FALSE(w->Running());
        EXPECT_EQ(ScreenCursor(), Qt::ArrowCursor);
    }
}

TEST_F(MainWindow, ClosingDuringARunStopsAfterTheFileInProgressThenCloses) {
    MakeVolume(10);
    MakeWorkDir(kVolumeDir);
    Open();
    Click(w->CkCreateCSV);

    bool visibleAfterClose = false;
    QObject::connect(w->Pb, &QProgressBar::valueChanged, [&](int v) {
        if (v != 3) return;
        w->close();
        visibleAfterClose = w->isVisible();
    });
    Click(w->BtnStart);

    EXPECT_TRUE(visibleAfterClose); // the run finished first
    EXPECT_FALSE(w->isVisible());
    EXPECT_EQ(w->Engine().Result().Outcome, RUN_STOPPED);
    EXPECT_EQ(w->Engine().Processed(), 3);
    EXPECT_EQ(w->Pb->value(), 3);
    EXPECT_EQ(Status().rfind("Files processed: 3, ", 0), 0u) << Status();
    EXPECT_EQ(ScreenCursor(), Qt::ArrowCursor);
    EXPECT_FALSE(w->Engine().HoldsBuffers());
    const int known = w->LabFilteredCnt->text().toInt();
    EXPECT_EQ(known + w->LabUnknownCnt->text().toInt(), 3);
    EXPECT_EQ(FilesIn(drive.Host(std::string(kVolumeRel) + "_PDF")), size_t(known));
    // The CSV index was closed complete: one line per known report.
    EXPECT_EQ(TextLines(drive.ReadFile("Archive/V9099_vellum.csv")).size(), size_t(known));
    const std::string log = drive.ReadFile("Corvane/Quillmark.log");
    EXPECT_NE(log.find("Files Processed: 3"), std::string::npos) << log;
    EXPECT_NE(log.find("Completed Processing"), std::string::npos) << log;
    // Its totals are not those of the whole volume, and the log says so first.
    const size_t stopped = log.find("Warning, run stopped before the end of the listing!");
    EXPECT_NE(stopped, std::string::npos) << log;
    EXPECT_LT(stopped, log.find("Files Processed: 3"));

    // A close with no run under way closes at once.
    Open();
    w->close();
    EXPECT_FALSE(w->isVisible());
    EXPECT_FALSE(w->CloseRequested());
}

#ifndef _WIN32
// A window that does something of the test's each time the run lets input
// through.
class SignalledWindow : public TDlgMain {
  public:
    explicit SignalledWindow(std::function<void()> atInput) : m_atInput(std::move(atInput)) {}
    void HandleInput() override {
        m_atInput();
        TDlgMain::HandleInput();
    }

  private:
    std::function<void()> m_atInput;
};

// SIGTERM (a logout, a shutdown), SIGHUP and SIGINT close the window as its
// close box does, in pre-delete and in the file loop alike: the run stops
// after the file in progress, its log says so, its locks go and the window
// closes.
TEST_F(MainWindow, AStopSignalEndsTheRunAndClosesTheWindow) {
    const struct {
        const char* name;
        int signal;
        bool inPreDelete; // else after the third file
    } cases[] = {
        {"SIGTERM during pre-delete", SIGTERM, true},
        {"SIGTERM during the conversion", SIGTERM, false},
        {"SIGHUP during the conversion", SIGHUP, false},
    };
    MakeVolume(10);
    MakeWorkDir(kVolumeDir);
    const std::string pdfDir = std::string(kVolumeRel) + "_PDF";
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::filesystem::remove(drive.Host("Corvane/Quillmark.log"));
        const int old = 1500;
        if (c.inPreDelete)
            for (int i = 0; i < old; ++i)
                drive.WriteFile(pdfDir + "/OLD" + std::to_string(i) + ".pdf", "an old PDF");
        InstallStopSignals();
        bool raised = false;
        // In pre-delete: at its third look at input, some 64 files deleted.
        makeWindow = [&] {
            return std::make_unique<SignalledWindow>([&, looks = 0]() mutable {
                if (!c.inPreDelete || raised ||
                    !w->Sb->currentMessage().startsWith("Pre-deleting PDFs") || ++looks < 3)
                    return;
                raised = true;
                raise(c.signal);
            });
        };
        Open();
        if (!c.inPreDelete) {
            QObject::connect(w->Pb, &QProgressBar::valueChanged, [&](int v) {
                if (raised || v != 3) return;
                raised = true;
                raise(c.signal);
            });
        }
        Click(w->BtnStart);

        EXPECT_TRUE(raised);
        EXPECT_FALSE(w->isVisible());
        EXPECT_EQ(w->Engine().Result().Outcome, RUN_STOPPED);
        const std::string log = drive.ReadFile("Corvane/Quillmark.log");
        EXPECT_NE(log.find("Warning, run stopped before the end of the listing!"),
                  std::string::npos)
            << log;
        EXPECT_NE(log.find("Completed Processing"), std::string::npos) << log;
        if (c.inPreDelete) {
            EXPECT_EQ(w->Engine().Processed(), 0);
            EXPECT_NE(log.find("Deleting stopped, files left behind."), std::string::npos) << log;
            const size_t left = FilesIn(drive.Host(pdfDir));
            EXPECT_GT(left, 0u);
            EXPECT_LT(left, size_t(old));
        } else {
            EXPECT_EQ(w->Engine().Processed(), 3);
        }
        EXPECT_FALSE(drive.Exists("Corvane/Quillmark.lock")) << "the working directory's lock";
        EXPECT_FALSE(drive.Exists(std::string(kVolumeRel) + "_Quillmark.lock")) << "the volume's";
        std::filesystem::remove_all(drive.Host(pdfDir));
    }
}
#endif

// A window whose view fails in the middle of a run, as an allocation can.
class FailingWindow : public TDlgMain {
  public:
    void SetKnownCount(int32_t count) override {
        if (++calls == 3) throw std::runtime_error("Out of memory while showing the counters");
        TDlgMain::SetKnownCount(count);
    }
    int calls = 0;
};

TEST_F(MainWindow, AnExceptionDuringARunIsShownAndLeavesTheWindowUsable) {
    MakeVolume(5);
    MakeWorkDir(kVolumeDir);
    makeWindow = [] { return std::make_unique<FailingWindow>(); };
    Open();
    const Enabled before = EnabledNow();

    // The counters fail after the second file. Start's handler runs from an
    // event, so the exception reaches the application object's display; it is
    // not a click, whose signal code in Qt does not unwind cleanly.
    QTimer::singleShot(0, w.get(), [this] { w->BtnStartClick(); });
    EXPECT_TRUE(QTest::qWaitFor([] { return !RecordedBoxes().empty(); }));
    ASSERT_EQ(RecordedBoxes().size(), 1u);
    EXPECT_EQ(RecordedBoxes()[0].text, "Out of memory while showing the counters");
    EXPECT_FALSE(w->Running());
    EXPECT_EQ(EnabledNow(), before);
    EXPECT_EQ(ScreenCursor(), Qt::ArrowCursor);

    // The next run goes through, and the window closes.
    Click(w->BtnStart);
    EXPECT_EQ(Status().rfind("Files processed: 5, ", 0), 0u) << Status();
    w->close();
    EXPECT_FALSE(w->isVisible());
}
