// The room a form has on its screen. A form drawn for a large screen can be
// larger than a small one, or than a screen the operator has scaled up
// (QT_SCALE_FACTOR=2 on an 800 x 600 screen leaves 400 x 300): the forms ask
// here how large they may be, frame and title bar included, so that no
// button is ever off the screen.
#pragma once
#include <QSize>

class QWidget;

// The largest client area a top-level window may have on its screen: the
// screen's available area less the window frame. The frame is the window's
// own when it is on the screen; before that, another shown window's, as
// dialogs are placed, or a title bar's worth when none is known.
QSize FormsScreenRoom(const QWidget* window);

// Moves a shown top-level window whose frame reaches past its screen's
// available area back inside it (to the area's top left edge when it is
// larger than the area).
void FormsKeepOnScreen(QWidget* window);
