// quillmark-gen: writes a directory of synthetic report print files, for
// trying the converter, for tests and benchmarks, and as fuzz seeds.
#include "generator/PrintFileGen.h"

#include <cerrno>
#include <charconv>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>
#include <unistd.h>

using namespace quillmark::gen;

namespace {

// Turns a command line into one call of WriteVolume and reports how it went. ReadCommandLine fills
// a Command, OpenManifest hooks a CSV writer into its WriteOptions when a manifest is wanted, and
// WriteVolume then does the generating and writing, calling back for progress and for each file
// written. PrintSummary runs last, and only after success. The callbacks have to be set before
// WriteVolume starts, and the manifest stays open until it returns. This help text repeats
// defaults and limits held in VolumeOptions and ReadCommandLine, so change them together.
const char kHelp[] =
    "Usage: quillmark-gen --out DIR [options]\n"
    "\n"
    "Writes synthetic report print files (*.md), one printed report page each,\n"
    "into DIR/V00<volume>/, the way an archive volume is laid out. The same seed\n"
    "always gives the same files, byte for byte.\n"
    "\n"
    "Options:\n"
    "  --out DIR            where to write (required). The volume directory is made\n"
    "                       inside it and must be empty or new.\n"
    "  --count N            number of *.md report files, named R0000001.md,\n"
    "                       R0000002.md, ... (default 100).\n"
    "  --seed S             seed of the random choices, 0 to 2^64-1 (default 1).\n"
    "  --volume V           archive volume number; the directory is V00<V>\n"
    "                       (default 2001, giving V002001).\n"
    "  --known-pct P        percentage of reports that are known, i.e. have RUN DATE,\n"
    "                       RUN USER and a report token (default 85). The others miss\n"
    "                       one of them, have an empty value or no header at all.\n"
    "  --duplicate-pct P    percentage of known reports that repeat the header of an\n"
    "                       earlier report, so their PDFs get numbered names (default 2).\n"
    "  --wide-pct P         percentage of reports wider than 80 columns (A3, 132\n"
    "                       columns) (default 5).\n"
    "  --shift-out-pct P    percentage of reports whose first line starts with a\n"
    "                       shift-out header (default 50).\n"
    "  --edge-cases         make the first 16 of the N files edge cases: first line\n"
    "                       empty, empty line in the middle, no final CR LF, a NUL\n"
    "                       byte, unknown reports of exactly 5 and 6 lines, an empty\n"
    "                       RUN USER, no RUN DATE, three reports with the same header,\n"
    "                       a name with two dots, an A3 report, no RUN TIME and PAGE,\n"
    "                       a shift-out header, a visible report token. Also adds\n"
    "                       files a run must skip: R9000001.txt, R9000002.MD,\n"
    "                       R9000003.md.bak and OLD/R9000004.md in a sub-directory.\n"
    "  --flat               write into DIR itself, without the V00<volume> directory.\n"
    "  --force              write into a directory that already holds files (files of\n"
    "                       the same name are overwritten, others are left alone).\n"
    "  --manifest FILE      also write a CSV line per file with what a correct\n"
    "                       conversion yields: file, converted (1) or skipped (0),\n"
    "                       known, kept lines, the header fields, output base and a\n"
    "                       quoted note on the edge case it shows.\n"
    "  --quiet              print nothing but errors.\n"
    "  --help               show this text.\n"
    "\n"
    "Exit status: 0 when every file was written, 1 when writing failed,\n"
    "2 for a wrong command line.\n";

// Returns the exit status 2, so a caller can report and leave with one `return Usage(...)`. The
// format goes straight to fprintf with a single argument, so it must hold exactly one %s; text
// typed by the user belongs in arg, never in fmt.
int Usage(const char* fmt, const char* arg) {
    std::fprintf(stderr, "quillmark-gen: ");
    std::fprintf(stderr, fmt, arg);
    std::fprintf(stderr, "\nTry 'quillmark-gen --help'.\n");
    return 2;
}

// Accepts the text only if all of it is one number within lo..hi, both ends included. On failure
// out keeps its old value, so a default survives.
template <class T> bool ParseNumber(std::string_view text, T lo, T hi, T& out) {
    T v{};
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
    // from_chars stops at the first character that doesn't fit, so "12x" parses as 12 and is
    // caught only by the end check. Empty text and values too large for T come back as an error in
    // ec.
    if (ec != std::errc() || end != text.data() + text.size() || v < lo || v > hi) return false;
    out = v;
    return true;
}

// What the command line asks for.
struct Command {
    VolumeOptions Options;
    // An empty outDir after parsing means --out was not given. The callbacks in here are set later
    // by OpenManifest and main, not by the command line.
    WriteOptions Where;
    // Empty means no manifest. The path is opened as given, relative to the current directory and
    // not to outDir.
    std::string ManifestPath;
    // Suppresses the progress display and the final summary; errors still go to stderr.
    bool Quiet = false;
};

// Reads the command line into `command`: -1 to go on, otherwise the exit
// status (0 after the help, 2 for a wrong command line, said on stderr).
int ReadCommandLine(int argc, char** argv, Command& command) {
    VolumeOptions& options = command.Options;
    WriteOptions& where = command.Where;
    for (int i = 1; i < argc; ++i) {
        std::string_view arg = argv[i];
        std::string_view value;
        bool hasValue = false;
        // Splits "--count=5" into "--count" and "5". Only the first '=' counts, so
        // "--manifest=a=b" names the file "a=b". The views point into argv, which outlives the
        // loop.
        if (size_t eq = arg.find('='); arg.rfind("--", 0) == 0 && eq != std::string_view::npos) {
            value = arg.substr(eq + 1);
            arg = arg.substr(0, eq);
            hasValue = true;
        }
        // Fetches the value from after the '=' or else from the next argument, advancing i so that
        // the loop doesn't read it again as an option. "--out=" counts as having a value, an empty
        // one, which is why the options taking a path also test value.empty().
        auto need = [&]() -> bool {
            if (hasValue) return true;
            if (i + 1 >= argc) return false;
            value = argv[++i];
            return true;
        };
        auto percent = [&](int& field) -> int {
            // need() leaves i alone when it fails, so argv[i] is still the option itself.
            if (!need()) return Usage("%s needs a value", argv[i]);
            if (!ParseNumber(value, 0, 100, field))
                return Usage("%s: not a percentage from 0 to 100", std::string(value).c_str());
            // Zero here means "carry on parsing", unlike the 0 that ReadCommandLine returns after
            // the help.
            return 0;
        };
        int rc = 0;
        if (arg == "--help" || arg == "-h") {
            std::fputs(kHelp, stdout);
            return 0;
        } else if (arg == "--out") {
            if (!need() || value.empty()) return Usage("%s needs a directory", "--out");
            where.outDir = std::string(value);
        } else if (arg == "--count") {
            if (!need()) return Usage("%s needs a value", "--count");
            if (!ParseNumber(value, 0, 100000000, options.count))
                return Usage("--count %s: not a number from 0 to 100000000",
                             std::string(value).c_str());
        } else if (arg == "--seed") {
            if (!need()) return Usage("%s needs a value", "--seed");
            // The type is spelled out because the literal 0 is an int and would clash with
            // uint64_t when T is deduced.
            if (!ParseNumber<uint64_t>(value, 0, UINT64_MAX, options.seed))
                return Usage("--seed %s: not a whole number from 0 to 2^64-1",
                             std::string(value).c_str());
        } else if (arg == "--volume") {
            if (!need()) return Usage("%s needs a value", "--volume");
            if (!ParseNumber(value, 1, 99999999, options.volume))
                return Usage("--volume %s: not a number from 1 to 99999999",
                             std::string(value).c_str());
        } else if (arg == "--known-pct") {
            rc = percent(options.knownPct);
        } else if (arg == "--duplicate-pct") {
            rc = percent(options.duplicatePct);
        } else if (arg == "--wide-pct") {
            rc = percent(options.widePct);
        } else if (arg == "--shift-out-pct") {
            rc = percent(options.shiftOutPct);
        } else if (arg == "--manifest") {
            if (!need() || value.empty()) return Usage("%s needs a file name", "--manifest");
            command.ManifestPath = std::string(value);
        } else if (arg == "--edge-cases" && !hasValue) {
            // Switches take no value: "--flat=1" fails the !hasValue test and ends up as an
            // unknown option.
            options.edgeCases = true;
        } else if (arg == "--flat" && !hasValue) {
            where.flat = true;
        } else if (arg == "--force" && !hasValue) {
            where.force = true;
        } else if (arg == "--quiet" && !hasValue) {
            command.Quiet = true;
        } else {
            // No value has been fetched on this path, so argv[i] is the argument as typed,
            // including any "=value" part.
            return Usage("unknown option '%s'", argv[i]);
        }
        // Only the percentage options set rc; the other branches return their errors directly.
        if (rc) return rc;
    }
    // Checked after the loop so that --out may stand anywhere and --help works without it.
    if (where.outDir.empty()) return Usage("%s", "--out DIR is required");
    return -1;
}

// Creates the manifest with its heading and has every written file add its
// line; null, said on stderr, when it cannot be created.
std::FILE* OpenManifest(const std::string& path, WriteOptions& where) {
    // Mode "w" empties an existing file of that name. The caller owns the returned handle and must
    // close it after the last onFile call, since the callback holds a plain copy of the pointer.
    std::FILE* manifest = std::fopen(path.c_str(), "w");
    if (!manifest) {
        std::fprintf(stderr, "quillmark-gen: cannot create %s: %s\n", path.c_str(),
                     std::strerror(errno));
        return nullptr;
    }
    std::fputs("file,converted,known,lines,run_date,run_time,page,run_user,token,output_base,"
               "note\n",
               manifest);
    where.onFile = [manifest](const GeneratedFile& f) {
        // The values must stay in the order of the heading above. Of the decoded lines only their
        // number is written, not their text.
        const ReportTruth& t = f.truth;
        std::fprintf(manifest, "%s,%d,%d,%zu,%s,%s,%s,%s,%s,%s,\"%s\"\n", f.name.c_str(),
                     f.converted ? 1 : 0, t.known ? 1 : 0, t.lines.size(), t.runDate.c_str(),
                     t.runTime.c_str(), t.page.c_str(), t.runUser.c_str(), t.token.c_str(),
                     t.outputBase.c_str(), f.note.c_str());
    };
    return manifest;
}

void PrintSummary(const Command& command, const WriteSummary& summary, double seconds) {
    // The cast makes the seed match %llu on platforms where uint64_t is unsigned long.
    std::printf("quillmark-gen: %d report files in %s (seed %llu, %.2f s)\n", summary.mdFiles,
                summary.dir.c_str(), (unsigned long long)command.Options.seed, seconds);
    std::printf("  known:      %d\n", summary.known);
    std::printf("  unknown:    %d\n", summary.unknown);
    std::printf("  duplicates: %d (known reports repeating an earlier report's header)\n",
                summary.duplicates);
    if (summary.skipped)
        std::printf("  skipped:    %d files a run must leave alone\n", summary.skipped);
    if (!summary.notable.empty()) {
        std::printf("  edge cases:\n");
        for (const GeneratedFile& f : summary.notable)
            std::printf("    %-18s %s\n", f.name.c_str(), f.note.c_str());
    }
    if (!command.ManifestPath.empty())
        std::printf("  manifest:   %s\n", command.ManifestPath.c_str());
}

} // namespace

int main(int argc, char** argv) {
    Command command;
    const int rc = ReadCommandLine(argc, argv, command);
    // Any status from 0 up ends the program, so help and usage errors leave before anything is
    // created.
    if (rc >= 0) return rc;

    std::FILE* manifest = nullptr;
    if (!command.ManifestPath.empty()) {
        // Opened before the volume is written, so a bad manifest path stops the run before any
        // report file exists.
        manifest = OpenManifest(command.ManifestPath, command.Where);
        if (!manifest) return 1;
    }
    // Progress only where someone watches: a terminal, a large volume.
    const bool showProgress =
        !command.Quiet && isatty(STDERR_FILENO) && command.Options.count >= 20000;
    if (showProgress)
        command.Where.progress = [](int done, int total) {
            // The carriage return redraws the same terminal line. With a total of 20000 it can
            // show 5000, 10000, 15000 and 20000; the last one also gets the newline that ends the
            // display.
            if (done % 5000 == 0 || done == total)
                std::fprintf(stderr, "\rquillmark-gen: %d of %d files", done, total);
            if (done == total) std::fputc('\n', stderr);
        };

    auto t0 = std::chrono::steady_clock::now();
    WriteSummary summary;
    std::string error;
    bool ok = WriteVolume(command.Options, command.Where, summary, error);
    // fclose flushes what is still buffered, so a full disk may show up only here. It stands
    // before `ok` in the condition so that the file is closed after a failed volume too, while the
    // volume's own error message is kept.
    if (manifest && std::fclose(manifest) != 0 && ok) {
        error = "cannot write " + command.ManifestPath + ": " + std::strerror(errno);
        ok = false;
    }
    if (!ok) {
        // Moves off the unfinished progress line so that the error starts on a line of its own.
        if (showProgress) std::fputc('\n', stderr);
        std::fprintf(stderr, "quillmark-gen: %s\n", error.c_str());
        return 1;
    }
    // The time covers writing the volume and closing the manifest. A steady clock is unaffected by
    // changes to the system time.
    double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    if (!command.Quiet) PrintSummary(command, summary, seconds);
    return 0;
}
