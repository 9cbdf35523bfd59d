// Runs a shell command (an independent reader such as qpdf, pdfinfo or
// pdftotext) and keeps its exit status and its output, standard error
// included.
#pragma once
#include <array>
#include <cstdio>
#include <cstdlib>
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

// A path or argument quoted for the shell.
inline std::string ShellQuoted(const std::string& text) {
    std::string out = "'";
    for (const char c : text)
        out += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return out + "'";
}

#ifdef QUILLMARK_BATCH_EXE
// The command of the build tree under test: QUILLMARK_BINARY_DIR when the
// test runner passes it, else the path the build recorded.
inline std::string BatchCommandPath() {
    const char* dir = std::getenv("QUILLMARK_BINARY_DIR");
    if (dir && *dir) return std::string(dir) + "/src/command/quillmark-batch";
    return QUILLMARK_BATCH_EXE;
}
#endif
