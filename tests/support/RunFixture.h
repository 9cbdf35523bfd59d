// What the whole-run tests share: a drive with the working directory and its
// run log, the reports they put into a volume, and the readers of what a run
// leaves (PDFs checked by qpdf, files read back byte for byte).
#pragma once
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "engine/ProcessObjects.h"
#include "generator/PrintFileGen.h"
#include "support/RunCommand.h"
#include "support/TempDrive.h"

// The bytes of a host file; empty when it cannot be read.
inline std::string ReadHost(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// True when qpdf finds nothing wrong with the file.
inline bool PdfIsSound(const std::filesystem::path& hostPath) {
    return RunCommand("qpdf --check '" + hostPath.string() + "'").status == 0;
}

// A known report with the generator's default header (or `header`) and these body lines.
inline quillmark::gen::Report KnownReport(const std::vector<std::string>& body,
                                          quillmark::gen::ReportHeader header = {}) {
    quillmark::gen::ReportSpec shape;
    shape.header = header;
    for (const auto& line : body)
        shape.body.emplace_back(line);
    return quillmark::gen::BuildReport(shape);
}

// The same with `bodyLines` numbered result lines.
inline quillmark::gen::Report KnownReport(int bodyLines, quillmark::gen::ReportHeader header = {}) {
    std::vector<std::string> body;
    for (int i = 0; i < bodyLines; ++i)
        body.push_back("RESULT LINE " + std::to_string(i + 1) + "   NORMAL RANGE");
    return KnownReport(body, header);
}

// Drive C: of the test's own with the working directory C:\Corvane, whose
// run log the test's runs write.
class RunDriveTest : public TempDriveTest {
  protected:
    void SetUp() override {
        drive.MakeDir("Corvane");
        ASSERT_EQ(Log.SetPath("C:\\Corvane\\Quillmark.log"), 0);
    }
};
