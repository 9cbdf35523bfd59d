// Every form on a small screen scaled up, as an operator with poor eyesight
// runs the program: QT_SCALE_FACTOR=2 on an 800 x 600 screen leaves 400 x 300
// to the windows. The main window, the directory browser, the new directory
// dialog and a message box each stay wholly within the screen's available
// area, frame included, and their buttons can be reached. The screen is
// Qt's offscreen platform, given its size by tests/gui/screen-800x600.json
// (a path relative to the source root, where the tests run: the platform's
// options are separated by colons, so no drive letter may appear in it).
#include <QPushButton>
#include <QScreen>
#include <QScrollArea>
#include <QTest>
#include <cstdlib>
#include <memory>
#include <string>

#include "dirbrowser/CCreateDir.h"
#include "dirbrowser/CDlgDirectory.h"
#include "forms/MessageBox.h"
#include "mainwindow/CDlgMain.h"
#include "engine/ProcessObjects.h"
#include "support/QtTestApp.h"
#include "support/TempDrive.h"

namespace {

// Before the application object exists (it is made on first use, by the
// first test): the platform and the scale are read once, when it is made.
const bool g_smallScreen = [] {
    qputenv("QT_QPA_PLATFORM", "offscreen:configfile=tests/gui/screen-800x600.json");
    qputenv("QT_SCALE_FACTOR", "2");
    return true;
}();

// Where a widget lies on the screen.
QRect OnScreen(const QWidget* widget) {
    return QRect(widget->mapToGlobal(QPoint(0, 0)), widget->size());
}

} // namespace

// Fontconfig keeps its pattern caches to the end of the process, where the
// leak checker of a sanitized build would report them.
extern "C" const char* __lsan_default_suppressions() {
    return "leak:libfontconfig.so\n";
}

class SmallScreen : public TempDriveTest {
  protected:
    void SetUp() override {
        (void)g_smallScreen;
        TestApp().setQuitOnLastWindowClosed(false);
        screen = QGuiApplication::primaryScreen()->availableGeometry();
    }
    void TearDown() override {
        Ini.SetFile("");
        Log.SetPath("");
    }
    // The whole frame of a window within the screen's available area.
    void ExpectOnScreen(const QWidget* window, const char* what) {
        EXPECT_TRUE(screen.contains(window->frameGeometry()))
            << what << ": frame " << Text(window->frameGeometry()) << ", screen " << Text(screen);
    }
    // A button wholly on the screen (and not hidden under the window's edge).
    void ExpectReachable(const QWidget* button, const char* what) {
        EXPECT_TRUE(button->isVisible()) << what;
        EXPECT_TRUE(screen.contains(OnScreen(button)))
            << what << " at " << Text(OnScreen(button)) << ", screen " << Text(screen);
        const QWidget* window = button->window();
        EXPECT_TRUE(
            QRect(window->mapToGlobal(QPoint(0, 0)), window->size()).contains(OnScreen(button)))
            << what << " at " << Text(OnScreen(button)) << " is outside its window";
    }
    static std::string Text(const QRect& r) {
        return std::to_string(r.x()) + "," + std::to_string(r.y()) + " " +
               std::to_string(r.width()) + "x" + std::to_string(r.height());
    }

    ModalGuard guard;
    QRect screen;
};

TEST_F(SmallScreen, TheScreenIsTheScaledUpSmallOne) {
    EXPECT_EQ(screen, QRect(0, 0, 400, 300));
    EXPECT_EQ(QGuiApplication::primaryScreen()->devicePixelRatio(), 2.0);
}

// The main window shrinks to the screen and its form scrolls: every control
// can be brought into sight, and the status bar stays at its foot.
TEST_F(SmallScreen, TheMainWindowShrinksToTheScreenAndItsFormScrolls) {
    drive.MakeDir("KvExports/V009099");
    drive.WriteFile("Corvane/Quillmark.cfg",
                    "[QuillmarkMain]\r\nMDFilesDir=C:\\KvExports\\V009099\r\n");
    TDlgMain window;
    window.show();
    ASSERT_TRUE(QTest::qWaitFor([&] { return window.windowTitle() != "DlgMain"; }));
    ExpectOnScreen(&window, "main window");
    EXPECT_LT(window.width(), 583);
    ExpectReachable(window.Sb, "status bar");
    EXPECT_EQ(window.Sb->geometry().bottom(), window.height() - 1);

    auto* area = window.findChild<QScrollArea*>();
    ASSERT_NE(area, nullptr);
    for (QWidget* control :
         {static_cast<QWidget*>(window.EdMDDir), static_cast<QWidget*>(window.BtnSelect),
          static_cast<QWidget*>(window.CkPreDelete), static_cast<QWidget*>(window.BtnStart),
          static_cast<QWidget*>(window.LabMaxFiles),
          static_cast<QWidget*>(window.LabMaxLineLength)}) {
        const std::string name = control->objectName().toStdString();
        area->ensureWidgetVisible(control, 0, 0);
        EXPECT_TRUE(QRect(area->viewport()->mapToGlobal(QPoint(0, 0)), area->viewport()->size())
                        .contains(OnScreen(control)))
            << name << " cannot be scrolled into sight";
        ExpectReachable(control, name.c_str());
    }
    // Reached with the keyboard, Start scrolls into sight.
    area->ensureWidgetVisible(window.EdMDDir);
    window.CkPreDelete->setFocus();
    QTest::keyClick(window.CkPreDelete, Qt::Key_Tab);
    EXPECT_EQ(QApplication::focusWidget(), window.BtnStart);
    ExpectReachable(window.BtnStart, "Start, reached with Tab");
    window.close();
}

// The browser is sizeable: it comes up no larger than the screen, with OK and
// Cancel on it; from it, the new directory dialog too.
TEST_F(SmallScreen, TheBrowserAndTheNewDirectoryDialogFitTheScreen) {
    drive.MakeDir("KvExports/V009099");
    char result[520] = {};
    DlgDirectoryParams params{};
    params.Caption = "Select Meditech Data Directory";
    params.StartPath = "C:\\KvExports\\V009099";
    params.Result = result;
    params.ResultSize = 518;
    bool looked = false, lookedAtCreate = false;
    WhenModal([&] {
        TDlgDirectory* d = DlgDirectory;
        ASSERT_NE(d, nullptr);
        looked = true;
        ExpectOnScreen(d, "browser");
        for (QWidget* button :
             {static_cast<QWidget*>(d->BtnOK), static_cast<QWidget*>(d->BtnCancel),
              static_cast<QWidget*>(d->BtnUp), static_cast<QWidget*>(d->BtnCreate),
              static_cast<QWidget*>(d->CbDrives), static_cast<QWidget*>(d->LabPath)})
            ExpectReachable(button, button->objectName().toStdString().c_str());
        EXPECT_GT(d->Tv->height(), 40);
        EXPECT_EQ(d->LabPath->text(), "C:\\KvExports\\V009099");

        WhenModal([&] {
            auto* create = qobject_cast<TCreateDlg*>(QApplication::activeModalWidget());
            ASSERT_NE(create, nullptr);
            lookedAtCreate = true;
            ExpectOnScreen(create, "new directory dialog");
            for (QWidget* control :
                 {static_cast<QWidget*>(create->OKBtn), static_cast<QWidget*>(create->CancelBtn),
                  static_cast<QWidget*>(create->EditDir)})
                ExpectReachable(control, control->objectName().toStdString().c_str());
            // The path is cut in the middle to the narrower label, whole in the tooltip.
            EXPECT_LE(create->LabPath->fontMetrics().horizontalAdvance(create->LabPath->text()),
                      create->LabPath->width());
            QTest::mouseClick(create->CancelBtn, Qt::LeftButton);
        });
        QTest::mouseClick(d->BtnCreate, Qt::LeftButton);
        QTest::mouseClick(d->BtnOK, Qt::LeftButton);
    });
    EXPECT_EQ(DlgDirectorySelect(&params), 0);
    EXPECT_TRUE(looked);
    EXPECT_TRUE(lookedAtCreate);
    EXPECT_STREQ(result, "C:\\KvExports\\V009099");
}

// A refusal's message box, with a long path in it, as the window shows it.
TEST_F(SmallScreen, AMessageBoxFitsTheScreen) {
    const FormsMessageBoxHook recorder = FormsSetMessageBoxHook(nullptr);
    bool looked = false;
    WhenModal([&] {
        QWidget* box = QApplication::activeModalWidget();
        ASSERT_NE(box, nullptr);
        looked = true;
        ExpectOnScreen(box, "message box");
        auto* ok = box->findChild<QPushButton*>();
        ASSERT_NE(ok, nullptr);
        ExpectReachable(ok, "OK");
        QTest::mouseClick(ok, Qt::LeftButton);
    });
    FormsMessageBox(
        "Quillmark",
        "Report font not found or unusable: "
        "/home/records/quillmark/installed/share/quillmark/ttfonts/22815_LCOUR.ttf ... no PDF "
        "can be written!\n\nPut the font file 22815_LCOUR.ttf there, install Quillmark again "
        "(the font comes with it), or name the font file in the environment variable "
        "QUILLMARK_FONT and start the program again.",
        QMessageBox::Warning);
    FormsSetMessageBoxHook(recorder);
    EXPECT_TRUE(looked);
}
