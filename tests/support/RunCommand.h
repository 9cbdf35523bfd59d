// Runs a shell command (an independent reader such as qpdf, pdfinfo or
// pdftotext) and keeps its exit status and its output, standard error
// included.
#pragma once
#include <array>
#include <cstdio>
#include <string>

struct Command {
    int status;
    std::string output;
};

inline Command RunCommand(const std::string& command) {
    Command result{-1, ""};
    FILE* pipe = popen((command + " 2>&1").c_str(), "r");
    if (!pipe) return result;
    std::array<char, 4096> chunk;
    size_t got;
    while ((got = fread(chunk.data(), 1, chunk.size(), pipe)) > 0)
        result.output.append(chunk.data(), got);
    result.status = pclose(pipe);
    return result;
}
