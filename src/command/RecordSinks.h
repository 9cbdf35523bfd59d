// The batch command's records as sinks of the run: the --report file and
// the --manifest. Each adds its checks to the run's one list (so --dry-run
// refuses what the run refuses, with the same words and exit status), hears
// what the run files and deletes, and puts its file in place when the run
// has filed its last file, while the run still holds its locks. How a
// record's text is made stays with RunRecord and Manifest.
#pragma once
#include <functional>
#include <string>
#include <vector>

#include "command/Manifest.h"
#include "command/RunRecord.h"
#include "engine/RunSink.h"

class ReportSink : public RunSink {
  public:
    // The report `report` at `path` (a host or drive path) of a run over
    // mdDir, which must be none of `others`; its first record is made by
    // `startRecord` from the run's id when the run begins.
    ReportSink(RunRecord& report, std::string path, std::string mdDir, RunRecord::Others others,
               std::function<std::string(const std::string& runId)> startRecord);

    // The report's own check, made in earnest once (whether or not the run
    // reached it): "" when the report can be written, else why not. A run
    // refused before it reached the check still writes its report, and
    // only where this allows.
    const std::string& Prepared();
    // The name of the report's own check, as the dry run names it.
    static constexpr const char* kCheckName = "report";

    void AddChecks(std::vector<RunCheck>& looking, std::vector<RunCheck>& making) override;
    void RunBegun(const std::string& runId) override;
    bool RecordsDeletions() const override { return true; }
    void FileDeleted(const DeletedFile& file) override;
    void FileFiled(const FiledPrintFile& file) override;
    bool RecordsUntaken() const override { return true; }
    void FileNotTaken(const ListedPrintFile& file) override;
    void NotPrintFile(const ListedPrintFile& entry, bool directory) override;

  private:
    CheckResult Check(bool dry);

    RunRecord& m_report;
    std::string m_path;
    std::string m_mdDir;
    RunRecord::Others m_others;
    std::function<std::string(const std::string&)> m_startRecord;
    bool m_prepared = false;
    std::string m_refused; // why the report's check refused it ("" : it passed)
};

class ManifestSink : public RunSink {
  public:
    ManifestSink(Manifest& manifest, std::string mdDir);

    void AddChecks(std::vector<RunCheck>& looking, std::vector<RunCheck>& making) override;
    void RunBegun(const std::string& runId) override;
    void FileFiled(const FiledPrintFile& file) override;
    bool Replaces(const std::string& drivePath) const override;
    void FilingEnded() override;

  private:
    Manifest& m_manifest;
    std::string m_mdDir;
};
