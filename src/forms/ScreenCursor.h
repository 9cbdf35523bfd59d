// The screen cursor: one process-wide shape shown over every window, normally
// the arrow. Long work shows the hourglass through TBusyCursor, which puts
// back whatever was there before, so nested busy sections restore correctly.
#pragma once
#include <Qt>

Qt::CursorShape ScreenCursor();
// Qt::ArrowCursor means "no override": each widget shows its own cursor again.
void SetScreenCursor(Qt::CursorShape shape);

class TBusyCursor {
  public:
    TBusyCursor();
    ~TBusyCursor();
    TBusyCursor(const TBusyCursor&) = delete;
    TBusyCursor& operator=(const TBusyCursor&) = delete;

    // Puts the remembered cursor back now instead of at the end of the scope.
    void Restore();

  private:
    Qt::CursorShape m_saved;
    bool m_restored = false;
};
