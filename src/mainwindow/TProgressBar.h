// The main window's progress bar. A run sets its range from the expected file
// count, and activation sets it to 0 to 0; Qt would show such a range as a
// busy indicator, as if something were running, so it is drawn empty instead.
#pragma once
#include <QProgressBar>
#include <QStyleOptionProgressBar>

class TProgressBar : public QProgressBar {
  public:
    using QProgressBar::QProgressBar;

  protected:
    void initStyleOption(QStyleOptionProgressBar* option) const override {
        QProgressBar::initStyleOption(option);
        if (option->minimum == 0 && option->maximum == 0) {
            option->maximum = 1;
            option->progress = 0;
        }
    }
};
