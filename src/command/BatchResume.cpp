// Reading an interrupted run's report for --resume (see BatchResume.h).
// Every file it names is read once now, so that a file changed since (a
// print file replaced, a PDF touched) is converted again rather than taken
// on trust.
#include "command/BatchResume.h"

#include <cctype>
#include <ctime>
#include <iomanip>
#include <fstream>
#include <iterator>
#include <sstream>

#include "command/BatchVerify.h"
#include "command/RecordJson.h"
#include "os/Sha256.h"
#include "win32/Win32Drives.h"

namespace {

std::string ReadHost(const std::string& hostPath, bool& ok) {
    std::ifstream in(hostPath, std::ios::binary);
    ok = static_cast<bool>(in);
    if (!ok) return std::string();
    std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    ok = !in.bad();
    return bytes;
}

// The file at drive path `path` is there and holds what `digest` says,
// read as --verify reads it (a link at the name is no such file).
bool Unchanged(const std::string& path, const std::string& digest) {
    if (digest.empty()) return false;
    static thread_local std::vector<char> buffer(size_t(1) << 16);
    static thread_local Sha256Stream stream;
    int32_t code = 0;
    return DriveFileSha256(path, buffer, stream, code) == digest;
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
void TakeFiled(const JsonValue& record, const std::string& line, EarlierRun& run) {
    const std::string outcome = record.StringOf("outcome");
    if (outcome != "known" && outcome != "unknown") return;
    if (record.Get("errors")) return; // an output is missing: convert it again
    const std::string input = record.StringOf("input");
    ResumedFile file;
    file.Known = outcome == "known";
    file.Record = line;
    const JsonValue* outputs = record.Get("outputs");
    if (!outputs || outputs->Type != JsonValue::ARRAY) return;
    bool same = Unchanged(input, record.StringOf("sha256"));
    for (const JsonValue& output : outputs->Items) {
        const std::string path = output.StringOf("path");
        const std::string digest = output.StringOf("sha256");
        same = same && Unchanged(path, digest);
        if (file.Known && file.PdfPath.empty() && path.size() > 4 &&
            path.compare(path.size() - 4, 4, ".pdf") == 0)
            file.PdfPath = path;
        file.Outputs.push_back(path);
        file.OutputDigests.push_back(digest);
    }
    if (!same || (file.Known && file.PdfPath.empty())) {
        ++run.Changed;
        return;
    }
    run.Filed[input] = std::move(file);
}

} // namespace

std::string ReadEarlierRun(const std::string& path, EarlierRun& run) {
    run = EarlierRun();
    // A drive path ("C:\\Reports\\run.jsonl") is read where its drive is mapped.
    std::string host = path;
    if (path.size() >= 2 && path[1] == ':' && std::isalpha(static_cast<unsigned char>(path[0])))
        host = Win32HostPath(path);
    if (host.empty()) return "no drive letter is mapped for the report " + path;
    bool ok = false;
    std::string text = ReadHost(host, ok);
    if (!ok) {
        // A killed run's report never got its final name.
        host += ".partial";
        text = ReadHost(host, ok);
        if (!ok) return "cannot read the report " + path + " (nor " + path + ".partial)";
    }
    run.ReportHost = host;
    run.ReportSha256 = Sha256Hex(text);
    size_t at = 0;
    bool first = true;
    while (at < text.size()) {
        const size_t end = text.find('\n', at);
        if (end == std::string::npos) break; // a last line cut by the kill: not on the record
        const std::string line = text.substr(at, end - at);
        at = end + 1;
        JsonValue record;
        if (!ParseJsonLine(line, record) || record.Type != JsonValue::OBJECT) {
            if (first) return run.ReportHost + " is not a report of quillmark-batch";
            return run.ReportHost + " has a line that is no record: " + line.substr(0, 80);
        }
        const std::string kind = record.StringOf("record");
        if (first) {
            if (kind != "start" || record.StringOf("program") != "quillmark-batch")
                return run.ReportHost + " is not a report of quillmark-batch";
            run.Input = record.StringOf("input");
            const JsonValue* options = record.Get("options");
            run.Mdf = options && options->IsTrue("mdf");
            run.Csv = options && options->IsTrue("csv");
            run.PdfA = record.IsTrue("pdfa");
            run.Started = UtcSeconds(record.StringOf("started"));
            first = false;
        } else if (kind == "end") {
            run.Complete = true;
            if (record.Get("refused"))
                return run.ReportHost + " is the report of a refused run: nothing to resume";
        } else if (kind == "deleted") {
            run.Deleted.push_back(line);
        } else if (kind.empty()) {
            TakeFiled(record, line, run);
        }
    }
    if (first) return run.ReportHost + " is not a report of quillmark-batch (it is empty)";
    return "";
}
