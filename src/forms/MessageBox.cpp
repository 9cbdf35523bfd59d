// The forms' message box and its replaceable hook.
#include "forms/MessageBox.h"

namespace {
FormsMessageBoxHook messageBoxHook = nullptr;
}

void FormsMessageBox(const QString& caption, const QString& text, QMessageBox::Icon icon) {
    if (messageBoxHook) {
        messageBoxHook(caption, text, icon);
        return;
    }
    QMessageBox box(icon, caption, text, QMessageBox::Ok);
    box.exec();
}

FormsMessageBoxHook FormsSetMessageBoxHook(FormsMessageBoxHook hook) {
    FormsMessageBoxHook previous = messageBoxHook;
    messageBoxHook = hook;
    return previous;
}
