// The room a form has on its screen (see ScreenRoom.h).
#include "forms/ScreenRoom.h"

#include <QGuiApplication>
#include <QMargins>
#include <QRect>
#include <QScreen>
#include <QWidget>
#include <QWindow>
#include <algorithm>

namespace {

// A frame nobody has measured yet: the sizes Qt's own dialog placement
// assumes for it (10 across, 40 down, the title bar), so that a dialog sized
// here is also placed wholly on the screen.
constexpr int kGuessedFrameWidth = 10, kGuessedFrameHeight = 40;

QMargins FrameOf(const QWidget* window) {
    const QWindow* own = window->windowHandle();
    if (own && own->isVisible()) return own->frameMargins();
    // Before it is shown, a window's frame is told only by the window system
    // once it has put one round it: the frame of another shown window of the
    // program stands for it, as it does when a dialog is placed.
    for (const QWindow* other : QGuiApplication::topLevelWindows()) {
        if (!other->isVisible()) continue;
        const QMargins m = other->frameMargins();
        const int across = m.left() + m.right(), down = m.top() + m.bottom();
        if (across > 0 && down > 0 && across < kGuessedFrameWidth && down < kGuessedFrameHeight)
            return m;
    }
    return QMargins(kGuessedFrameWidth / 2, kGuessedFrameHeight - kGuessedFrameWidth / 2,
                    kGuessedFrameWidth / 2, kGuessedFrameWidth / 2);
}

} // namespace

QSize FormsScreenRoom(const QWidget* window) {
    const QScreen* screen = window->screen();
    if (!screen) return QSize(QWIDGETSIZE_MAX, QWIDGETSIZE_MAX);
    const QSize area = screen->availableGeometry().size();
    const QMargins frame = FrameOf(window);
    return QSize(std::max(1, area.width() - frame.left() - frame.right()),
                 std::max(1, area.height() - frame.top() - frame.bottom()));
}

void FormsKeepOnScreen(QWidget* window) {
    const QScreen* screen = window->screen();
    if (!screen || !window->isVisible()) return;
    const QRect area = screen->availableGeometry();
    const QRect frame = window->frameGeometry();
    if (area.contains(frame)) return;
    QPoint to = frame.topLeft();
    to.setX(std::max(area.left(), std::min(to.x(), area.right() + 1 - frame.width())));
    to.setY(std::max(area.top(), std::min(to.y(), area.bottom() + 1 - frame.height())));
    // move() places the frame's top left corner.
    window->move(to);
}
