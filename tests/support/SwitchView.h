// A run view that holds the switches of one run and shows nothing, for runs
// whose outputs are what a test looks at: .mdf and CSV on, limit (off by
// default) and pre-delete as set. betweenFiles, when set, runs where the window would
// handle its pending messages (after every file).
#pragma once
#include <cstdint>
#include <functional>
#include <string>
#include "main/RunView.h"

class SwitchView : public RunView {
  public:
    std::string mdDir;
    bool preDelete = true;
    bool limit = false; // the limit box and its number
    int32_t limitValue = 1000;
    std::function<void()> betweenFiles;

    std::string MdDirText() override { return mdDir; }
    bool LimitChecked() override { return limit; }
    bool MdfSaveChecked() override { return true; }
    bool CreateCsvChecked() override { return true; }
    bool PreDeleteChecked() override { return preDelete; }
    bool ConvertLimit(int32_t& limit) override {
        limit = limitValue;
        return true;
    }
    void SetProgressMax(int32_t) override {}
    void SetProgressPosition(int32_t) override {}
    void SetKnownCount(int32_t) override {}
    void SetUnknownCount(int32_t) override {}
    void SetMaxFiles(int32_t) override {}
    void SetMaxLineLength(int32_t) override {}
    void SetStatusText(const std::string&) override {}
    void SetStartEnabled(bool) override {}
    int32_t CurrentCursor() override { return 0; }
    void ShowBusyCursor() override {}
    void RestoreCursor(int32_t) override {}
    void ProcessMessages() override {
        if (betweenFiles) betweenFiles();
    }
};
