// The forms' message box and its replaceable hook.
#include "forms/MessageBox.h"

#include <QLabel>

#include "forms/ScreenRoom.h"

namespace {
FormsMessageBoxHook messageBoxHook = nullptr;

// The box keeps to its screen: Qt wraps its text to half the screen's width,
// which on a small or scaled-up screen makes a box of a few sentences taller
// than the screen, its OK button below the edge. Such a box takes the whole
// width instead, and is moved back onto the screen.
class TMessageBox : public QMessageBox {
  public:
    using QMessageBox::QMessageBox;

  protected:
    void showEvent(QShowEvent* event) override {
        QMessageBox::showEvent(event); // lays the box out for its text
        const QSize room = FormsScreenRoom(this);
        auto* label = findChild<QLabel*>(QStringLiteral("qt_msgbox_label"));
        if (height() <= room.height() || width() >= room.width() || !label) return;
        label->setMinimumWidth(label->width() + room.width() - width());
        setText(text()); // lays it out again, wider and lower
        FormsKeepOnScreen(this);
    }
};
} // namespace

void FormsMessageBox(const QString& caption, const QString& text, QMessageBox::Icon icon) {
    if (messageBoxHook) {
        messageBoxHook(caption, text, icon);
        return;
    }
    TMessageBox box(icon, caption, QString(), QMessageBox::Ok);
    // The program's messages are plain text: a path in one is no markup.
    box.setTextFormat(Qt::PlainText);
    box.setText(text);
    box.exec();
}

FormsMessageBoxHook FormsSetMessageBoxHook(FormsMessageBoxHook hook) {
    FormsMessageBoxHook previous = messageBoxHook;
    messageBoxHook = hook;
    return previous;
}
