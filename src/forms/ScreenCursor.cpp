// The screen cursor over Qt's override cursor. Only one override level is ever
// used, so the shape can be read back and restored in any order.
#include "forms/ScreenCursor.h"
#include <QApplication>
#include <QCursor>

namespace {
Qt::CursorShape screenCursor = Qt::ArrowCursor;
}

Qt::CursorShape ScreenCursor() {
    return screenCursor;
}

void SetScreenCursor(Qt::CursorShape shape) {
    if (shape == screenCursor) return;
    // Without a GUI application there is no cursor to change; keep the value so
    // that callers still see what they set.
    if (qobject_cast<QApplication*>(QCoreApplication::instance())) {
        if (screenCursor == Qt::ArrowCursor)
            QApplication::setOverrideCursor(QCursor(shape));
        else if (shape == Qt::ArrowCursor)
            QApplication::restoreOverrideCursor();
        else
            QApplication::changeOverrideCursor(QCursor(shape));
    }
    screenCursor = shape;
}

TBusyCursor::TBusyCursor() : m_saved(ScreenCursor()) {
    SetScreenCursor(Qt::WaitCursor);
}

TBusyCursor::~TBusyCursor() {
    Restore();
}

void TBusyCursor::Restore() {
    if (m_restored) return;
    m_restored = true;
    SetScreenCursor(m_saved);
}
