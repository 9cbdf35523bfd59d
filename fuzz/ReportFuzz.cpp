// Fuzz target: a --report file read back.
//
// The input is a report's bytes. Each line is decoded by the record model
// (the first as a start record, the rest against its volume); a line that
// decodes is encoded again, and that encoding must decode to the same record
// and encode to the same bytes: the writer and the readers agree on every
// record. Then the bytes go to a file and are read as --verify and --resume
// read a report: line by line through the reader, and as the interrupted
// run's report (drive C: is an empty temporary directory, so the files the
// records name are looked for and not found).
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <optional>
#include <string>
#include <string_view>

#include "command/BatchResume.h"
#include "command/Record.h"
#include "command/RecordReader.h"
#include "FuzzDrive.h"

namespace {

[[noreturn]] void Fail(const char* what, const std::string& line) {
    std::fprintf(stderr, "report fuzz: %s\n%s\n", what, line.c_str());
    std::abort();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    const std::filesystem::path& drive = FuzzDriveC();

    std::optional<VolumePaths> volume;
    std::string why;
    for (size_t at = 0; at < bytes.size();) {
        size_t end = bytes.find('\n', at);
        if (end == std::string_view::npos) end = bytes.size();
        const std::string_view line = bytes.substr(at, end - at);
        at = end + 1;
        Record record;
        if (DecodeRecord(line, volume ? &*volume : nullptr, record, why) != DecodeResult::DECODED)
            continue;
        const std::string encoded = EncodeRecord(record);
        Record again;
        if (DecodeRecord(encoded, volume ? &*volume : nullptr, again, why) != DecodeResult::DECODED)
            Fail("an encoded record does not decode", encoded);
        if (EncodeRecord(again) != encoded) Fail("a record encodes to other bytes", encoded);
        if (again.Type != record.Type ||
            (record.Type == Record::FILE && !(again.File == record.File)) ||
            (record.Type == Record::END && !(again.End == record.End)) ||
            (record.Type == Record::DELETED && !(again.Deleted == record.Deleted)) ||
            (record.Type == Record::START && !(again.Start == record.Start)))
            Fail("a record decodes to another", encoded);
        if (!volume && record.Type == Record::START) volume = VolumePaths::Of(record.Start.Input);
    }

    const std::string path = (drive / "report.jsonl").string();
    {
        std::ofstream out(path, std::ios::binary | std::ios::trunc);
        out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    }
    // As --verify reads it: twice, the same.
    ReportFile file;
    if (file.Open(path, false).empty()) {
        ReportSummary first, second;
        const auto visit = [](const Record&, std::string&) { return true; };
        const std::string firstWhy = ReadReport(file, visit, first);
        if (!file.Rewind()) Fail("the report cannot be read again", path);
        if (ReadReport(file, visit, second) != firstWhy || first.Records != second.Records ||
            first.Sha256 != second.Sha256)
            Fail("a report reads differently the second time", std::string(bytes.substr(0, 200)));
    }
    // As --resume reads it.
    EarlierRun run;
    ReadEarlierRun(path, run);
    std::remove(path.c_str());
    return 0;
}
