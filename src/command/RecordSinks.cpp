// The --report and --manifest sinks (see RecordSinks.h).
#include "command/RecordSinks.h"

#include <utility>

#include "engine/RunResult.h"

ReportSink::ReportSink(RunRecord& report, std::string path, std::string mdDir,
                       RunRecord::Others others,
                       std::function<std::string(const std::string& runId)> startRecord)
    : m_report(report), m_path(std::move(path)), m_mdDir(std::move(mdDir)),
      m_others(std::move(others)), m_startRecord(std::move(startRecord)) {}

const std::string& ReportSink::Prepared() {
    if (!m_prepared) Check(false);
    return m_refused;
}

CheckResult ReportSink::Check(bool dry) {
    const std::string why = m_report.Prepare(m_path, m_mdDir, m_others, dry);
    if (!dry) {
        m_prepared = true;
        m_refused = why;
    }
    if (why.empty()) return CheckPasses("report: " + m_path + ", can be written");
    // Another run writing the same report is a lock like the volume's; any
    // other refusal is of what the command line named.
    return CheckRefuses("Error, the report is refused?", "report: " + why, why, false,
                        m_report.Busy() ? RUN_LOCKED : RUN_REFUSED_REQUEST);
}

void ReportSink::AddChecks(std::vector<RunCheck>& checks, std::vector<RunCheck>&) {
    // The directory it is written in is checked as the run's own are. The
    // report's own check makes and removes its temporary file, beside the
    // report, outside the volume: it changes nothing of the run's.
    checks.push_back({"report directory",
                      [this](CheckPlace&) {
                          return CheckNotOpenToAll(ReportDirectory(m_path),
                                                   "the report's directory");
                      },
                      nullptr});
    checks.push_back({kCheckName, [this](CheckPlace& place) { return Check(place.Dry); }, nullptr});
}

void ReportSink::RunBegun(const std::string& runId) {
    // The run is under way: the report starts afresh.
    m_report.Begin(m_startRecord ? m_startRecord(runId) : std::string("{}"));
}

void ReportSink::FileDeleted(const DeletedFile& file) {
    m_report.Deleted(file);
}

void ReportSink::FileFiled(const FiledPrintFile& file) {
    m_report.Filed(file);
}

void ReportSink::FileNotTaken(const ListedPrintFile& file) {
    m_report.NotTaken(file);
}

void ReportSink::NotPrintFile(const ListedPrintFile& entry, bool directory) {
    m_report.NotPrintFile(entry, directory);
}

ManifestSink::ManifestSink(Manifest& manifest, std::string mdDir)
    : m_manifest(manifest), m_mdDir(std::move(mdDir)) {}

void ManifestSink::AddChecks(std::vector<RunCheck>& checks, std::vector<RunCheck>&) {
    // Looked at only, by the run as by the dry run: the manifest is made
    // when the run begins.
    checks.push_back({"manifest",
                      [this](CheckPlace&) {
                          const std::string why = m_manifest.Prepare(m_mdDir);
                          if (why.empty())
                              return CheckPasses("manifest: " + m_manifest.Path() +
                                                 ", replaced when the run has filed its files");
                          return CheckRefuses("Error, the manifest cannot be made?",
                                              "manifest: " + why, why, true);
                      },
                      nullptr});
}

void ManifestSink::RunBegun(const std::string&) {
    // The volume's lock is held from here on.
    m_manifest.Begin();
}

void ManifestSink::FileFiled(const FiledPrintFile& file) {
    m_manifest.Filed(file);
}

bool ManifestSink::Replaces(const std::string& drivePath) const {
    return drivePath == Manifest::PathFor(m_mdDir);
}

void ManifestSink::FilingEnded() {
    m_manifest.Finish();
}
