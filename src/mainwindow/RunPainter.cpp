// The main window's painting pace during a run (see RunPainter.h).
#include "mainwindow/RunPainter.h"

#include <QCoreApplication>
#include <QEvent>
#include <QScreen>
#include <QWidget>
#include <algorithm>

namespace {

// Frames per second painted during a run: the screen's refresh rate, kept
// within these bounds (a screen may report nothing, or a rate far beyond what
// the eye needs of a counter).
constexpr double kMinFramesPerSecond = 20, kMaxFramesPerSecond = 60;

} // namespace

TRunPainter::TRunPainter(QWidget& window, std::function<void()> showHeld)
    : m_window(window), m_showHeld(std::move(showHeld)) {}

void TRunPainter::Begin() {
    double rate = m_window.screen() ? m_window.screen()->refreshRate() : 0;
    rate =
        std::clamp(rate > 0 ? rate : kMaxFramesPerSecond, kMinFramesPerSecond, kMaxFramesPerSecond);
    m_frameMs = static_cast<int>(1000 / rate);
    m_paintHeld = m_paintingNow = m_textHeld = false;
    m_paintSoon = true; // the run's first state shows at once
    m_active = true;
    m_clock.start();
}

bool TRunPainter::HoldsUpdate() {
    if (!m_active || m_paintingNow) return false;
    m_paintHeld = true;
    return true;
}

void TRunPainter::AtInputPoint() {
    if (m_active && (m_paintSoon || m_clock.hasExpired(m_frameMs))) Paint();
}

void TRunPainter::Paint() {
    const bool texts = m_textHeld;
    m_textHeld = false;
    m_showHeld();
    m_paintSoon = false;
    m_clock.start();
    if (!m_paintHeld && !texts) return;
    m_paintHeld = false;
    // Painting now, and not through a posted request: the toolkit posts no
    // new request while the one it sent last is held here.
    m_paintingNow = true;
    QEvent paint(QEvent::UpdateRequest);
    QCoreApplication::sendEvent(&m_window, &paint);
    m_paintingNow = false;
}

void TRunPainter::End() {
    // The texts exact, and what waited for a frame painted by the event
    // loop as usual.
    m_active = false;
    m_textHeld = false;
    m_showHeld();
    if (m_paintHeld) {
        m_paintHeld = false;
        QCoreApplication::postEvent(&m_window, new QEvent(QEvent::UpdateRequest),
                                    Qt::LowEventPriority);
    }
}
