// RunReport: the batch command's --report file, one JSON Lines record per
// listed print file, written and flushed as each file is filed, so that a
// records department can prove later which archived PDF a run made from
// which print file: the input's drive and host paths, how it was filed, the
// Os code of a failure, and the SHA-256 of the input as the run read it and
// of every output as the run wrote it (never from a second read, which could
// see another file than the one converted). Files the run listed but did not take (it
// ended early) get a "skipped" record at the end.
//
// Paths are Windows ANSI text, not UTF-8: a byte of 0x80 or above is written
// as \u00XX, its Latin-1 value, like every control character; quotes and
// backslashes are escaped as JSON has them.
#pragma once
#include <cstdint>
#include <cstdio>
#include <set>
#include <string>
#include <string_view>

#include "engine/RunView.h"

// A JSON string literal (quotes included) of ANSI text.
std::string JsonString(std::string_view text);

class RunReport {
  public:
    RunReport() = default;
    ~RunReport();
    RunReport(const RunReport&) = delete;
    RunReport& operator=(const RunReport&) = delete;

    // Makes sure the report can be written at hostPath before the run starts,
    // without emptying an earlier report there yet. "" when it can, else why
    // not: it cannot be opened, or it lies in one of the output directories
    // of mdDir, where pre-delete would take it.
    std::string Prepare(const std::string& hostPath, const std::string& mdDir);
    bool Begun() const { return m_file != nullptr; }
    // The run started: the report is (re)written from the beginning. 0, or the errno.
    int Begin();
    // The run never started: a report file Prepare made is removed again, an
    // earlier one is left as it was.
    void Abandon();

    // One record for a filed file.
    void Filed(const FiledReport& report);
    // "skipped" records for the *.md files of mdDir that no record names yet.
    void SkipUnfiled(const std::string& mdDir);
    // Closes the file; false when any write failed (Error() says why).
    bool Finish();

    const std::string& Path() const { return m_path; }
    const std::string& Error() const { return m_error; }

  private:
    void WriteLine(const std::string& line);
    void Failed(int err);

    std::string m_path;
    bool m_created = false; // Prepare made the file
    std::FILE* m_file = nullptr;
    std::set<std::string> m_filed; // drive paths of the inputs recorded
    std::string m_error;           // the first write failure
};
