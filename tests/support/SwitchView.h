// The switches of a test's run and the views that carry them. RunSwitches
// holds what an operator sets up and makes the RunSettings of it; SwitchView
// is a view that shows nothing, for runs whose outputs are what a test looks
// at: .mdf and CSV on, limit (off by default) and pre-delete as set.
// betweenFiles, when set, runs where the window would handle its pending
// messages (after every file).
#pragma once
#include <cstdint>
#include <functional>
#include <string>

#include "engine/RunSettings.h"
#include "engine/RunView.h"

struct RunSwitches {
    std::string mdDir;
    bool limit = false; // the limit box and its number
    int32_t limitValue = 1000;
    bool mdfSave = true;
    bool createCsv = true;
    bool preDelete = true;
    int32_t jobs = 1; // page-building threads

    RunSettings Settings() const {
        RunSettings settings;
        settings.MdDir = mdDir;
        settings.Limit = limit;
        settings.LimitValue = limitValue;
        settings.MdfSave = mdfSave;
        settings.CreateCsv = createCsv;
        settings.PreDelete = preDelete;
        settings.Jobs = jobs;
        return settings;
    }
    // The same on `threads` page threads.
    RunSettings Settings(int32_t threads) const {
        RunSettings settings = Settings();
        settings.Jobs = threads;
        return settings;
    }
};

class SwitchView : public RunView, public RunSwitches {
  public:
    std::function<void()> betweenFiles;

    void HandleInput() override {
        if (betweenFiles) betweenFiles();
    }
};
