// The application object and the pending-messages hook of the Os library.
#include "forms/Application.h"
#include <exception>
#include "forms/MessageBox.h"
#include "os/Os.h"

void FormsProcessMessages() {
    QCoreApplication::processEvents(QEventLoop::AllEvents);
}

TApplication::TApplication(int& argc, char** argv) : QApplication(argc, argv) {
    // The name only: a display name would be appended by the window system to
    // every form's caption ("... - Quillmark"), and the forms set their own.
    setApplicationName(Title());
    OsSetMessageHook(&FormsProcessMessages);
}

TApplication::~TApplication() {
    OsSetMessageHook(nullptr);
}

QString TApplication::Title() {
    return QStringLiteral("Quillmark");
}

bool TApplication::notify(QObject* receiver, QEvent* event) {
    try {
        return QApplication::notify(receiver, event);
    } catch (const std::exception& e) {
        ShowException(QString::fromLocal8Bit(e.what()));
    } catch (...) {
        ShowException(QStringLiteral("Unknown exception"));
    }
    return true;
}

void TApplication::ShowException(const QString& text) {
    FormsMessageBox(Title(), text, QMessageBox::Critical);
}
