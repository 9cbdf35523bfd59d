// RunPainter: the main window's painting pace while a run goes. The window
// is painted at the display's pace rather than after every file: a paint the
// toolkit asks for in between is held until the next frame is due, or until
// the status text changes; texts the window holds back meanwhile (its
// counters, whose labels are too dear to lay out after every file) are
// shown with that frame.
#pragma once
#include <QElapsedTimer>
#include <functional>

class QWidget;

class TRunPainter {
  public:
    // `showHeld` shows what the window held back for the next frame.
    TRunPainter(QWidget& window, std::function<void()> showHeld);

    // A run begins: frames at the screen's refresh rate, the first at once.
    void Begin();
    // The run has ended: what was held is shown, and a held paint is left to
    // the event loop as usual.
    void End();
    bool Active() const { return m_active; }

    // The toolkit asks the window to paint what changed; true when that
    // waits for the next frame.
    bool HoldsUpdate();
    // News (a status text): painted when input is next let through,
    // whatever the frame clock.
    void PaintSoon() { m_paintSoon = true; }
    // The window holds a changed text for the next frame.
    void TextHeld() { m_textHeld = true; }
    // Input has just been let through: paints when a frame is due.
    void AtInputPoint();

  private:
    void Paint();

    QWidget& m_window;
    std::function<void()> m_showHeld;
    QElapsedTimer m_clock;
    int m_frameMs = 16;
    bool m_active = false;
    bool m_paintHeld = false;
    bool m_paintSoon = false;
    bool m_paintingNow = false;
    bool m_textHeld = false;
};
