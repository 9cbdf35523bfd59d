// The forms glue: integer conversion, the exception display of the
// application object, the pending-messages hook and the screen cursor.
#include <gtest/gtest.h>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include "forms/ScreenCursor.h"
#include "forms/StrToInt.h"
#include "os/Os.h"
#include "support/QtTestApp.h"

TEST(StrToInt, AcceptsDecimalIntegers) {
    const struct {
        const char* text;
        int value;
    } cases[] = {
        {"0", 0},
        {"1000", 1000},
        {"-7", -7},
        {"+5", 5},
        {"  12", 12},
        {"007", 7},
        {"2147483647", INT_MAX},
        {"-2147483648", INT_MIN},
    };
    for (const auto& c : cases)
        EXPECT_EQ(StrToInt(QString::fromLatin1(c.text)), c.value) << c.text;
}

TEST(StrToInt, RejectsEverythingElseWithTheToolkitText) {
    const char* cases[] = {"abc",
                           "",
                           " ",
                           "-",
                           "12a",
                           "1 2",
                           "12 ",
                           "1.5",
                           "2147483648",
                           "-2147483649",
                           "99999999999999999999"};
    for (const char* text : cases) {
        try {
            StrToInt(QString::fromLatin1(text));
            ADD_FAILURE() << "no exception for '" << text << "'";
        } catch (const EConvertError& e) {
            EXPECT_EQ(std::string(e.what()),
                      "'" + std::string(text) + "' is not a valid integer value");
        }
    }
}

namespace {
// A button whose handler converts a bad limit text, as the main window's does.
class ThrowingButton : public QPushButton {
  public:
    ThrowingButton() : QPushButton(QStringLiteral("Start")) {
        connect(this, &QPushButton::clicked, this, [this] {
            StrToInt(QStringLiteral("abc"));
            reached = true;
        });
    }
    bool reached = false;
};
} // namespace

TEST(TApplication, ShowsAnExceptionFromAHandlerAndKeepsTheWindowOpen) {
    ModalGuard guard;
    EXPECT_EQ(QApplication::applicationDisplayName(), QStringLiteral("Quillmark"));
    ThrowingButton button;
    button.show();
    // The click comes from a timer event: an exception that unwinds through
    // Qt's own mouse handling leaves the event's point data behind, which the
    // leak checker of the sanitized build would report against this test.
    QTimer::singleShot(0, &button, [&button] { button.click(); });
    QCoreApplication::processEvents();

    EXPECT_FALSE(button.reached);
    EXPECT_TRUE(button.isVisible());
    ASSERT_EQ(RecordedBoxes().size(), 1u);
    EXPECT_EQ(RecordedBoxes()[0].caption, "Quillmark");
    EXPECT_EQ(RecordedBoxes()[0].text, "'abc' is not a valid integer value");
    EXPECT_EQ(RecordedBoxes()[0].icon, QMessageBox::Critical);

    // The application goes on handling events afterwards.
    bool ran = false;
    QTimer::singleShot(0, [&] { ran = true; });
    QTest::qWait(20);
    EXPECT_TRUE(ran);
}

TEST(OsProcessMessages, HandlesPendingEventsThroughTheInstalledHook) {
    TestApp();
    bool ran = false;
    QTimer::singleShot(0, [&] { ran = true; });
    OsQuitExpanding = 0;
    EXPECT_FALSE(OsProcessMessages());
    EXPECT_TRUE(ran);

    // A handler run during the step may set the flag; the step reports it.
    QTimer::singleShot(0, [] { OsQuitExpanding = 1; });
    EXPECT_TRUE(OsProcessMessages());
    OsQuitExpanding = 0;
}

TEST(ScreenCursor, BusySectionsRestoreWhatWasThereBefore) {
    TestApp();
    ASSERT_EQ(ScreenCursor(), Qt::ArrowCursor);
    EXPECT_EQ(QApplication::overrideCursor(), nullptr);
    {
        TBusyCursor outer;
        ASSERT_NE(QApplication::overrideCursor(), nullptr);
        EXPECT_EQ(QApplication::overrideCursor()->shape(), Qt::WaitCursor);
        {
            TBusyCursor inner;
            inner.Restore();
            EXPECT_EQ(ScreenCursor(), Qt::WaitCursor); // the outer section still runs
        }
        EXPECT_EQ(ScreenCursor(), Qt::WaitCursor);
    }
    EXPECT_EQ(ScreenCursor(), Qt::ArrowCursor);
    EXPECT_EQ(QApplication::overrideCursor(), nullptr);

    SetScreenCursor(Qt::CrossCursor);
    {
        TBusyCursor busy;
        EXPECT_EQ(QApplication::overrideCursor()->shape(), Qt::WaitCursor);
    }
    EXPECT_EQ(QApplication::overrideCursor()->shape(), Qt::CrossCursor);
    SetScreenCursor(Qt::ArrowCursor);
    EXPECT_EQ(QApplication::overrideCursor(), nullptr);
}
