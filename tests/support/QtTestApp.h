// Helpers for tests of the forms on Qt's offscreen platform: one application
// object for the whole test program, a recorder that stands in for the
// message box, and a guard that ends any modal loop a test leaves hanging.
#pragma once
#include <gtest/gtest.h>
#include <QApplication>
#include <QDialog>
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
// dialog still open after `seconds` is rejected (and the test fails), so no
// test can hang in a modal loop.
class ModalGuard {
  public:
    explicit ModalGuard(int seconds = 20) {
        TestApp();
        RecordedBoxes().clear();
        m_previous = FormsSetMessageBoxHook(&RecordBox);
        m_timer.setSingleShot(true);
        QObject::connect(&m_timer, &QTimer::timeout, [] {
            ADD_FAILURE() << "a modal dialog was still open; closed by the guard";
            while (QWidget* w = QApplication::activeModalWidget()) {
                if (auto* dialog = qobject_cast<QDialog*>(w))
                    dialog->done(QDialog::Rejected);
                else
                    w->close();
                QCoreApplication::processEvents();
            }
        });
        m_timer.start(seconds * 1000);
    }
    ~ModalGuard() { FormsSetMessageBoxHook(m_previous); }
    ModalGuard(const ModalGuard&) = delete;
    ModalGuard& operator=(const ModalGuard&) = delete;

  private:
    QTimer m_timer;
    FormsMessageBoxHook m_previous;
};

// Runs action once the event loop of the next modal dialog is running.
template <typename F> void WhenModal(F action) {
    QTimer::singleShot(0, action);
}
