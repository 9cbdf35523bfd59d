// Helpers for tests of the forms on Qt's offscreen platform: one application
// object for the whole test program, a recorder that stands in for the
// message box, and a guard that ends any modal loop a test leaves hanging.
#pragma once
#include <gtest/gtest.h>
#include <QApplication>
#include <QDialog>
#include <QElapsedTimer>
#include <QPointer>
#include <QTimer>
#include <string>
#include <vector>
#include "forms/Application.h"
#include "forms/MessageBox.h"

// The program's own application object, created on first use and kept to the
// end of the process (Qt allows only one).
inline TApplication& TestApp() {
    static int argc = 1;
    static char name[] = "quillmark-test";
    static char* argv[] = {name, nullptr};
    static TApplication* app = new TApplication(argc, argv);
    return *app;
}

// What the message boxes would have shown.
struct RecordedBox {
    std::string caption;
    std::string text;
    QMessageBox::Icon icon;
};
inline std::vector<RecordedBox>& RecordedBoxes() {
    static std::vector<RecordedBox> boxes;
    return boxes;
}
inline void RecordBox(const QString& caption, const QString& text, QMessageBox::Icon icon) {
    RecordedBoxes().push_back({caption.toStdString(), text.toStdString(), icon});
}

// While alive: message boxes are recorded instead of shown, and a modal
// dialog still open `seconds` after it came up is rejected (and the test
// fails), so no test can hang in a modal loop, however many dialogs it opens.
class ModalGuard {
  public:
    explicit ModalGuard(int seconds = 20) : m_limitMs(seconds * 1000) {
        TestApp();
        RecordedBoxes().clear();
        m_previous = FormsSetMessageBoxHook(&RecordBox);
        QObject::connect(&m_timer, &QTimer::timeout, [this] { Look(); });
        m_timer.start(250);
    }
    ~ModalGuard() { FormsSetMessageBoxHook(m_previous); }
    ModalGuard(const ModalGuard&) = delete;
    ModalGuard& operator=(const ModalGuard&) = delete;

  private:
    void Look() {
        QWidget* modal = QApplication::activeModalWidget();
        if (modal != m_watched) {
            m_watched = modal;
            m_since.start();
            return;
        }
        if (!modal || m_since.elapsed() < m_limitMs) return;
        while (QWidget* w = QApplication::activeModalWidget()) {
            ADD_FAILURE() << "a modal dialog was still open (" << w->windowTitle().toStdString()
                          << "); closed by the guard";
            if (auto* dialog = qobject_cast<QDialog*>(w))
                dialog->done(QDialog::Rejected);
            else
                w->close();
            // A window the platform does not close (one without a native
            // window, or whose close event is ignored) is hidden, which ends
            // a dialog's loop as well: the guard itself never spins.
            if (w->isVisible()) w->hide();
            QCoreApplication::processEvents();
            if (QApplication::activeModalWidget() == w) {
                ADD_FAILURE() << "the guard could not close it";
                break;
            }
        }
        m_watched = nullptr;
    }

    const qint64 m_limitMs;
    QTimer m_timer;
    QPointer<QWidget> m_watched;
    QElapsedTimer m_since;
    FormsMessageBoxHook m_previous;
};

// Runs action once the event loop of the next modal dialog is running.
template <typename F> void WhenModal(F action) {
    QTimer::singleShot(0, action);
}
