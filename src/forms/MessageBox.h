// The one message box the forms show: a caption, a text, an icon and OK.
// Everything that pops up a box goes through FormsMessageBox, so a test (or a
// headless host) can put its own function in place of the modal box.
#pragma once
#include <QMessageBox>
#include <QString>

using FormsMessageBoxHook = void (*)(const QString& caption, const QString& text,
                                     QMessageBox::Icon icon);

// Shows the box with no owner window and waits for OK.
void FormsMessageBox(const QString& caption, const QString& text,
                     QMessageBox::Icon icon = QMessageBox::Information);
// Replaces the box (nullptr restores the real one); returns the previous hook.
FormsMessageBoxHook FormsSetMessageBoxHook(FormsMessageBoxHook hook);
