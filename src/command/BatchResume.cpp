// Reading an interrupted run's report for --resume (see BatchResume.h).
// Every file it names is read once now, so that a file changed since (a
// print file replaced, a PDF touched) is converted again rather than taken
// on trust.
#include "command/BatchResume.h"

#include <ctime>
#include <filesystem>
#include <iomanip>
#include <sstream>

#include "command/RecordReader.h"
#include "os/Sha256.h"
#include "win32/Win32Drives.h"

namespace {

// The file at drive path `path` is there and holds what `digest` says,
// read as --verify reads it (a link at the name is no such file).
bool Unchanged(const std::string& path, const Digest& digest) {
    if (!digest || digest->empty()) return false;
    static thread_local std::vector<char> buffer(size_t(1) << 16);
    static thread_local Sha256Stream stream;
    int32_t code = 0;
    return DriveFileSha256(path, buffer, stream, code) == *digest;
}

// "2026-12-17T16:50:02Z" as seconds since 1970; 0 when it is not one.
int64_t UtcSeconds(const std::string& text) {
    std::tm tm{};
    std::istringstream in(text);
    in >> std::get_time(&tm, "%Y-%m-%dT%H:%M:%SZ");
    if (in.fail()) return 0;
#ifdef _WIN32
    return static_cast<int64_t>(_mkgmtime(&tm));
#else
    return static_cast<int64_t>(timegm(&tm));
#endif
}

// A filed file's record, taken when everything it names is as recorded.
void TakeFiled(const FileRecord& record, EarlierRun& run) {
    if (record.Result != Outcome::KNOWN && record.Result != Outcome::UNKNOWN) return;
    if (!record.Errors.empty() || record.PathCut) return; // convert it again
    ResumedFile file;
    file.Known = record.Result == Outcome::KNOWN;
    bool same = Unchanged(record.Input, record.Sha256);
    for (const RecordOutput& output : record.Outputs) {
        same = same && Unchanged(output.Path, output.Sha256);
        if (file.Known && output.Kind == OutputKind::PDF && file.PdfPath.empty())
            file.PdfPath = output.Path;
        file.Outputs.push_back({output.Path, output.Sha256 ? *output.Sha256 : std::string()});
    }
    if (!same || (file.Known && file.PdfPath.empty())) {
        ++run.Changed;
        return;
    }
    run.Filed[record.Input] = std::move(file);
    run.Records[record.Input] = record;
}

// The start record of the report at `host`, when one can be read there.
bool StartOf(const std::string& host, StartRecord& start) {
    ReportFile file;
    if (!file.Open(host, false).empty()) return false;
    std::string line, why;
    if (file.Read(line, why) != ReportFile::LINE) return false;
    Record record;
    if (DecodeRecord(line, nullptr, record, why) != DecodeResult::DECODED) return false;
    start = record.Start;
    return true;
}

bool Exists(const std::string& host) {
    std::error_code ec;
    return std::filesystem::exists(std::filesystem::symlink_status(host, ec));
}

} // namespace

std::string ReadEarlierRun(const std::string& path, EarlierRun& run) {
    run = EarlierRun();
    const std::string named = ReportHostPath(path);
    if (named.empty()) return "no drive letter is mapped for the report " + path;
    // A killed run's report never got its final name. With one report name
    // a night, FILE is most often an earlier night's complete report and
    // FILE.partial the killed run's: the run that started last is resumed.
    const std::string partial = named + ".partial";
    std::string host = named;
    if (Exists(partial)) {
        StartRecord whole, killed;
        if (!Exists(named) || !StartOf(named, whole) ||
            (StartOf(partial, killed) && killed.Started >= whole.Started))
            host = partial;
    }
    if (!Exists(host)) return "cannot read the report " + path + " (nor " + path + ".partial)";
    ReportFile file;
    std::string why = file.Open(host, true);
    if (!why.empty()) return "cannot take the report " + host + ": " + why;

    PathSet outputs, inputs;
    const auto visit = [&](const Record& record, std::string& refused) {
        switch (record.Type) {
        case Record::START:
            break;
        case Record::DELETED:
            run.Deleted.push_back(record.Deleted);
            break;
        case Record::END:
            run.Complete = true;
            if (record.End.Refused) {
                refused = "is the end of a refused run: nothing to resume";
                return false;
            }
            break;
        case Record::FILE:
            if (!record.File.PathCut && !inputs.Insert(record.File.Input)) {
                refused = "names an input another record names too: " + record.File.Input;
                return false;
            }
            for (const RecordOutput& output : record.File.Outputs)
                if (!outputs.Insert(output.Path)) {
                    refused = "names an output another record claims too: " + output.Path;
                    return false;
                }
            TakeFiled(record.File, run);
            break;
        }
        return true;
    };
    ReportSummary summary;
    why = ReadReport(file, visit, summary);
    if (!why.empty()) {
        run = EarlierRun();
        return host + ": " + why;
    }
    run.ReportHost = host;
    run.ReportSha256 = summary.Sha256;
    const StartRecord& start = summary.Start;
    run.Input = start.Input;
    run.Mdf = start.Mdf;
    run.Csv = start.Csv;
    run.PreDelete = start.PreDelete;
    run.PdfA = start.PdfA;
    run.StartedText = start.Started;
    run.Started = UtcSeconds(start.Started);
    run.RunId = start.RunId;
    return "";
}
