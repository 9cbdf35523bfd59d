// The batch command's view of a run: progress goes to a one-line bar on the
// standard error stream when that is a terminal, and an interrupt asks the
// engine to stop after the current file.
#pragma once
#include <chrono>
#include <cstdint>
#include <string>

#include "engine/RunEngine.h"
#include "engine/RunView.h"

class BatchView : public RunView {
  public:
    explicit BatchView(bool showBar);

    // The engine to stop when an interrupt arrives (set before the run).
    void Attach(RunEngine* engine) { m_engine = engine; }
    const std::string& StatusText() const { return m_status; }

    void RunStarted(int32_t expectedFiles) override;
    void StatusChanged(const std::string& text) override;
    void Progress(int32_t processed, int32_t known, int32_t unknown) override;
    void RunRefused(const std::string& message, const std::string& advice,
                    bool operatorMustAct) override;
    void RunEnded(const RunResult& result, const RunState& state) override;
    void HandleInput() override;

  private:
    void DrawBar(bool force);
    void ClearBar();

    bool m_showBar;
    bool m_running = false;
    bool m_barShown = false;
    RunEngine* m_engine = nullptr;
    std::string m_status;
    int32_t m_max = 0, m_position = 0, m_known = 0, m_unknown = 0;
    std::chrono::steady_clock::time_point m_started, m_lastDraw;
};

// Set from the signal handler; the view passes it on to the engine.
void BatchInstallInterruptHandler();
// Whether an interrupt has come that no run has taken yet (one that came
// while the command waited for a lock, or between two volumes).
bool BatchInterruptPending();
