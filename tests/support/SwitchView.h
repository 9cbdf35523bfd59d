// A run view that holds the switches of one run and shows nothing, for runs
// whose outputs are what a test looks at: .mdf and CSV on, limit (off by
// default) and pre-delete as set. betweenFiles, when set, runs where the window would
// handle its pending messages (after every file).
#pragma once
#include <cstdint>
#include <functional>
#include <string>

#include "engine/RunSettings.h"
#include "engine/RunView.h"

class SwitchView : public RunView {
  public:
    std::string mdDir;
    bool preDelete = true;
    bool limit = false; // the limit box and its number
    int32_t limitValue = 1000;
    std::function<void()> betweenFiles;

    // The settings of a run with these switches on `jobs` page threads.
    RunSettings Settings(int32_t jobs = 1) const {
        RunSettings settings;
        settings.MdDir = mdDir;
        settings.Limit = limit;
        settings.LimitValue = limitValue;
        settings.MdfSave = true;
        settings.CreateCsv = true;
        settings.PreDelete = preDelete;
        settings.Jobs = jobs;
        return settings;
    }

    void ProcessMessages() override {
        if (betweenFiles) betweenFiles();
    }
};
