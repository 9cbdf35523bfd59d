// The batch command's job: its command line read into run settings, the
// working directory set up as the window's activation sets it up, the run,
// the window's final status text and counters printed, and the exit status.
#include "app/BatchJob.h"

#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <string>
#include <string_view>

#include "QuillmarkBuildInfo.h"
#include "app/BatchDryRun.h"
#include "app/BatchView.h"
#include "engine/ColourProfile.h"
#include "engine/OutputNaming.h"
#include "engine/ProcessObjects.h"
#include "engine/ReportFont.h"
#include "engine/RunEngine.h"
#include "engine/RunPlan.h"
#include "engine/WorkDir.h"
#include "os/Os.h"
#include "os/OsCodes.h"
#include "win32/Win32Drives.h"

namespace {

// Carries one batch command from its arguments to an exit status. ParseArguments turns the command
// line into m_settings and a few members and stops at the first mistake; Run resolves the paths in
// them, hands the settings to a RunEngine watched by a BatchView, and turns the engine's outcome
// into a status; FinishReport takes such a status and closes the JSON report that Run prepared.
// Run tries what can refuse the command before it opens the log or starts the engine. ReportStart
// reads the finished settings, so it has to come after the input directory is settled. The help
// text is cut in two around the volume table, which is printed from the engine's own rows.
const char kHelp[] =
    "Usage: quillmark-batch [options] [INPUT_DIR]\n"
    "\n"
    "Converts the report print files (*.md) of INPUT_DIR into one-page PDFs, as\n"
    "the Start button of the desktop program does, with the same outputs and the\n"
    "same run log.\n"
    "\n"
#ifdef _WIN32
    "INPUT_DIR is a directory (C:\\KvExports\\V002001, or relative to the\n"
    "current directory). Without\n"
#else
    "INPUT_DIR is a drive path (C:\\KvExports\\V002001) or a host path\n"
    "(/srv/export/V002001) below a directory that a drive letter is mapped to\n"
    "(see Drive table below). Without\n"
#endif
    "it, the input directory remembered in C:\\Corvane\\Quillmark.cfg (section\n"
    "QuillmarkMain, key MDFilesDir, as the desktop program saves it) is used.\n"
    "The volume marker \\V00<number> in the path (V002001: volume 2001; none:\n"
    "1001) selects the number of files the volume is expected to hold (see\n"
    "Volumes below); --expected N gives it for a volume the table does not list.\n"
    "\n"
    "Options (by default every *.md file is converted, the output directories\n"
    "are emptied first, and no .mdf or CSV index is written):\n"
    "  --limit N       stop after N files (the window's Limit switch; default:\n"
    "                  no limit); the expected count is capped at N as well.\n"
    "                  The limit is checked after each file, so N of 0 or less\n"
    "                  still converts one file. When it stops a run with files\n"
    "                  left, the summary and the run log say so.\n"
    "  --no-limit      convert every *.md file of the directory (the default).\n"
    "  --expected N    the number of files the volume is expected to hold (1 or\n"
    "                  more), for a volume the volume table does not list, which\n"
    "                  otherwise ends the command with exit status 3. It sizes\n"
    "                  the progress and is said in the run log and the report's\n"
    "                  first record; the conversion is the same.\n"
    "  --mdf           also save the reformatted text of every known report\n"
    "                  (.mdf) beside its PDF.\n"
    "  --csv           write the CSV index V<volume>_vellum.csv in the parent\n"
    "                  directory of INPUT_DIR: one line 'input|pdf' per known\n"
    "                  report (an existing index of that name is replaced).\n"
    "  --no-predelete  keep the files already in the output directories (by\n"
    "                  default every file in them is deleted first).\n"
    "  --jobs N        read, decode and name the reports and build their PDF\n"
    "                  pages on N threads, while one more thread files them in\n"
    "                  order (default 1: everything on one thread). The outputs,\n"
    "                  their names and the run log are the same for every N\n"
    "                  (1 to 64); only the time differs. Worth it with more\n"
    "                  than one processor.\n"
    "  --font PATH     read the report font from PATH (see Report font below).\n"
    "  --pdfa          write archival PDFs (PDF/A-1b): the report font embedded,\n"
    "                  an ICC colour profile, XMP metadata (see PDF/A below).\n"
    "  --icc-profile PATH  the ICC colour profile of --pdfa pages.\n"
    "  --quiet, -q    print no progress bar and no summary: only errors, on\n"
    "                  standard error (for schedulers; the exit status tells).\n"
    "  --report FILE   write one JSON Lines record per *.md file of INPUT_DIR to\n"
    "                  FILE (a host or drive path), each flushed as the file\n"
    "                  is filed, in listing order: {\"input\": drive path,\n"
    "                  \"host\": host path, \"outcome\":\n"
    "                  known|unknown|failed|skipped,\n"
    "                  \"sha256\": of the input, \"os_code\"/\"os_text\" of a\n"
    "                  failure, \"outputs\": [{\"path\": drive path, \"sha256\"}]},\n"
    "                  between a first record {\"record\":\"start\", ...: the\n"
    "                  program, version, time, input and options} and a last\n"
    "                  {\"record\":\"end\", ...: time, counts, exit status}.\n"
    "                  Digests are of the bytes the run read and wrote (null:\n"
    "                  never read). \"skipped\": listed but not taken, as the\n"
    "                  run ended early. \"input\" and the outputs' paths are\n"
    "                  ANSI text: bytes of 0x80 and above are written as\n"
    "                  \\u00XX (their Latin-1 value), like control characters.\n"
    "                  \"host\" is the host's path as the host spells it: UTF-8\n"
    "                  text when it is valid UTF-8, otherwise escaped as\n"
    "                  \"input\" is and marked with \"host_encoding\": \"latin1\".\n"
    "                  FILE is written as FILE.partial and renamed when the run\n"
    "                  ends. A FILE that cannot be written, or that is the run\n"
    "                  log, the settings file, the CSV index, a lock file, in\n"
    "                  INPUT_DIR or an output directory, or no regular file,\n"
    "                  ends the command with exit status 2 before anything is\n"
    "                  touched; a write that fails later makes a completed run\n"
    "                  exit with 4.\n"
    "  --dry-run       write nothing; print what a run would do: the number of\n"
    "                  *.md files, what pre-delete would remove, where the\n"
    "                  outputs would go, and every check that would refuse the\n"
    "                  run (\"Check NAME: ok\" or \"Check NAME: REFUSED: why\"),\n"
    "                  then exit with the status the run would start with (0,\n"
    "                  or 2, 3, 5, 6 below).\n"
    "  --help          show this text.\n"
    "  --version       show the version.\n"
    "\n"
    "Outputs:\n"
    "  INPUT_DIR_PDF          the PDF of every known report, named after its\n"
    "                         header (USER_TOKEN_yyyy_mm_dd_hhmm_ppp.pdf; _2, _3\n"
    "                         ... when the name is taken), and its .mdf with --mdf.\n"
    "  INPUT_DIR_PDFUnknown   a copy of every unknown report's print file (.md)\n"
    "                         and reformatted text (.mdf), and its PDF when it\n"
    "                         has more than 5 lines.\n"
    "  C:\\Corvane\\Quillmark.log  the run log, when C:\\Corvane exists; without it\n"
    "                         the run is not logged (a note says so on standard\n"
    "                         error) and no remembered directory can be used.\n"
    "\n"
    "Report font:\n"
    "  The PDFs use the TrueType font 22815_LCOUR.ttf, the first found of: the\n"
    "  file given with --font PATH; the file named by the environment variable\n"
    "  QUILLMARK_FONT; ttfonts/22815_LCOUR.ttf below the current directory; the\n"
    "  installed DATADIR/ttfonts/22815_LCOUR.ttf, DATADIR being\n"
    "  " QUILLMARK_DATA_FROM_BIN_TEXT " seen from the directory quillmark-batch is in\n"
    "  (/usr/share/quillmark for /usr/bin/quillmark-batch). A font named with\n"
    "  --font or QUILLMARK_FONT that cannot be read or is no TrueType font ends\n"
    "  the command with exit status 2 before anything is touched; without any\n"
    "  font no PDF can be written.\n"
    "\n"
    "PDF/A:\n"
    "  With --pdfa the PDFs carry the colour profile sRGB.icc, the first found\n"
    "  of: the file given with --icc-profile PATH; the file named by the\n"
    "  environment variable QUILLMARK_ICC_PROFILE; DATADIR/icc/sRGB.icc;\n"
    "  /usr/share/color/icc/sRGB.icc (Debian's icc-profiles-free). Without one,\n"
    "  or with a named one that is no usable profile, the command ends with\n"
    "  exit status 2 before anything is touched.\n"
    "\n"
    "On a terminal a progress bar is drawn on standard error: files processed of\n"
    "the expected count, known and unknown reports, files per second. At the end\n"
    "the status text (\"Files processed: 12, Elapsed time: 3 (seconds)\"), the\n"
    "expected, reformatted (known), unknown and failed file counts, the longest\n"
    "line and where the outputs are go to standard output. An interrupt (Ctrl-C)\n"
    "ends the run after the file in progress; its totals are still printed and\n"
    "logged.\n"
    "\n"
    "Before it creates, empties or deletes anything a run checks that it can do\n"
    "its work: no other run is using the working directory or the volume, the\n"
    "input directory can be listed and holds print files, the report font can\n"
    "be loaded, the PDF and unknown directories (and, with --csv, the CSV\n"
    "index's directory) take new files and are no links. When one of them\n"
    "fails it says why and changes nothing on disk. A run follows no link, acts\n"
    "on no listed name that a Windows path cannot hold (such a file fails), and\n"
    "writes every output under a temporary name, renamed into place when whole.\n"
    "\n"
#ifndef _WIN32
    "Drive table:\n"
    "  Each drive letter stands for a host directory. The table is read from\n"
    "  the first of: the environment variable QUILLMARK_DRIVES (entries\n"
    "  separated by \";\", for example \"C=/srv/quillmark;E=remote:/mnt/export\");\n"
    "  the file $XDG_CONFIG_HOME/quillmark/drives (~/.config/quillmark/drives);\n"
    "  the file /etc/quillmark/drives. A file holds one LETTER=[type:]directory\n"
    "  a line (type: fixed, remote, removable or cdrom; fixed by default) and\n"
    "  comment lines starting with #; a file that holds only comments is passed\n"
    "  over. The directory must be absolute and exist. A file that cannot be\n"
    "  read, or an entry that is wrong, ends the command with exit status 2\n"
    "  before anything is touched, naming the file, the line and the entry.\n"
    "  With none of them the table is C=/ (so C:\\Corvane is /Corvane); unlike\n"
    "  the desktop program, the command makes no drive of its own. --dry-run\n"
    "  and the run log say which table was used.\n"
    "\n"
#endif
    ;

// Separate from kHelp because the volume table is printed between the two. The numbers are literal
// text, so a change to the EXIT_ constants of BatchJob has to be made here by hand.
const char kHelpEnd[] =
    "Exit status:\n"
    "  0    the run completed and every file it took was converted\n"
    "  1    the run was stopped by the tenth file that failed (see the run log)\n"
    "  2    wrong command line, a drive table that cannot be read, the input\n"
    "       directory was not found, the font named by --font or QUILLMARK_FONT\n"
    "       cannot be used, or a --report FILE that is refused\n"
    "  3    no files are expected for the volume of INPUT_DIR (it is not in the\n"
    "       volume table, and no --expected N was given): nothing converted\n"
    "  4    the run completed, but files failed (see \"Failed Files\" and the run\n"
    "       log), the CSV index is incomplete, the run log could not be written,\n"
    "       or the outputs could not be flushed to disk\n"
    "  5    the run was refused: something it needs is missing (the report font,\n"
    "       the right to list INPUT_DIR or to write the outputs, print files in\n"
    "       INPUT_DIR), an output directory or lock file is a link, or a lock\n"
    "       file is stale (left by a run that is gone; delete it); nothing changed\n"
    "  6    another run is converting this volume or using the working\n"
    "       directory; nothing changed (try again when it has ended)\n"
    "  130  the run was interrupted (Ctrl-C, SIGTERM, SIGHUP)\n";

// The help, with the volume table as the engine holds it.
void PrintHelp() {
    // Three parts go out in a fixed order: the fixed text, the volume paragraph built from
    // VolumeTable, and the exit statuses. A row added to the table thus shows up here without a
    // change to the text.
    std::fputs(kHelp, stdout);
    std::fputs("Volumes:\n"
               "  The volume table: the number of files each volume is expected to hold\n"
               "  (the end of the progress bar). A volume it does not list converts\n"
               "  nothing unless --expected N is given.\n",
               stdout);
    // As a paragraph of "volume: files" pairs, so that the manual page
    // made from this text fills it as one.
    std::string line = " ";
    // The table ends with a row whose Volume is 0. That end row is also what makes the look at
    // row[1] below valid on the last real row.
    for (const VolumeRow* row = VolumeTable; row->Volume != 0; ++row) {
        // At its widest a pair is two 11-character numbers and 5 other characters, 27 in all, so
        // 40 bytes hold it with its ending zero.
        char pair[40];
        // Volume 2001 comes out as " V002001: " and its count. The comma is left off when the next
        // row is the end row, so the list closes without one.
        std::snprintf(pair, sizeof pair, " V%06d: %d%s", row->Volume, row->ExpectedFiles,
                      row[1].Volume != 0 ? "," : "");
        // Lines are kept to 78 characters by breaking before the pair that would pass it: a line
        // of 70 and a pair of 15 would make 85, so the 70 are printed and the pair opens the next
        // line.
        if (line.size() + std::strlen(pair) > 78) {
            std::printf("%s\n", line.c_str());
            // One blank here and the blank that each pair starts with give the two-blank indent of
            // the help's paragraphs.
            line.assign(1, ' ');
        }
        line += pair;
    }
    // The loop prints a line only when the next pair does not fit, so the last line is still
    // waiting here. The second line break ends the paragraph before the exit statuses.
    std::printf("%s\n\n", line.c_str());
    std::fputs(kHelpEnd, stdout);
}

// For mistakes in how the command was called: it adds the pointer to --help and returns the
// status, so that a caller can report and leave in one return statement.
int Usage(const std::string& message) {
    std::fprintf(stderr, "quillmark-batch: %s\nTry 'quillmark-batch --help'.\n", message.c_str());
    return BatchJob::EXIT_USAGE;
}

// Hands its code straight back, for use in a return statement. The checks at the end of Run ignore
// the result and call it just for the message, because several of them may have something to say.
int Fail(int code, const std::string& message) {
    std::fprintf(stderr, "quillmark-batch: %s\n", message.c_str());
    return code;
}

// Inclusive upper bound of --jobs. The error message is built from it, but the help spells out "1
// to 64" as text, so the two have to be changed together.
constexpr int32_t kMaxJobs = 64;

// The time now in UTC, as ISO 8601 ("2026-12-17T16:50:02Z").
std::string UtcNow() {
    const std::time_t now = std::time(nullptr);
    std::tm utc{};
#ifdef _WIN32
    // The Windows function takes the result first and the time second, the reverse of gmtime_r
    // below.
    gmtime_s(&utc, &now);
#else
    gmtime_r(&now, &utc);
#endif
    // A time with a four-digit year takes 20 characters and the ending zero, well within 32.
    char text[32];
    std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &utc);
    return text;
}

// A drive path with the host path it stands for, where the two differ.
std::string WithHostPath(const std::string& drivePath) {
#ifdef _WIN32
    // On Windows the drive path is already the path of the host, so there is nothing to add.
    return drivePath;
#else
    // An empty host path means there is no second path to show, so the drive path stands alone.
    // With C mapped to /srv/quillmark, the run log would be shown as C:\Corvane\Quillmark.log
    // followed by its place below /srv/quillmark in brackets.
    const std::string host = Win32HostPath(drivePath);
    return host.empty() || host == drivePath ? drivePath : drivePath + " (" + host + ")";
#endif
}

// A number as the window's limit box reads one.
bool ParseNumber(std::string_view text, int32_t& value) {
    // Only tells whether the text is a number; limits such as 1 to 64 are checked by the callers,
    // since --limit accepts zero and negative numbers.
    return OsTextToInt(text.data(), text.size(), value);
}

// An option that takes a value: "--name VALUE" or "--name=VALUE".
bool IsValued(std::string_view arg, std::string_view name) {
    // The character after the name must be '=', so "--limits" is not taken for "--limit" and ends
    // up as an unknown option. The size test comes first and keeps arg[name.size()] inside the
    // text.
    return arg == name || (arg.size() > name.size() && arg.substr(0, name.size()) == name &&
                           arg[name.size()] == '=');
}

// The value of such an option; the next argument is used up when it holds
// it. False when it is missing.
bool TakeValue(std::string_view arg, std::string_view name, int& i, int argc, char** argv,
               std::string_view& value) {
    // Relies on IsValued having matched: an argument longer than the name then has '=' right after
    // it. For "--limit=10" the name has 7 characters and the value starts at 8, giving "10";
    // "--limit=" gives an empty value and still returns true, so callers that need a text test for
    // empty themselves.
    if (arg.size() > name.size()) {
        value = arg.substr(name.size() + 1);
        return true;
    }
    // The option is the last argument, so no value can follow; i is left as it was.
    if (i + 1 >= argc) return false;
    // Moves the loop counter of ParseArguments, so the value is not read again as an argument.
    // Whatever comes next is taken, even when it looks like an option: "--font --mdf" names a font
    // file "--mdf".
    value = argv[++i];
    return true;
}

// A letter and a colon are enough, so "C:" and "C:data" count as drive paths, while "/srv/export"
// and "data" go through the drive table in Run. The letters are compared as ASCII, independent of
// the locale.
bool IsDrivePath(const std::string& path) {
    return path.size() >= 2 && path[1] == ':' &&
           ((path[0] >= 'A' && path[0] <= 'Z') || (path[0] >= 'a' && path[0] <= 'z'));
}

// A drive path as the directory box would hold it: backslashes only, and no
// trailing one, which would put the output directories ("<input>_PDF") and
// the CSV index inside the input directory. The root "C:\" stays.
std::string TidyDrivePath(std::string path) {
    // The slashes are turned first, so that the loop below has one kind of trailing separator to
    // strip: "C:/KvExports/V002001/" becomes "C:\KvExports\V002001".
    for (char& c : path)
        if (c == '/') c = '\\';
    // Stopping at 3 characters is what keeps the root: "C:\\\" loses two backslashes and stays
    // "C:\".
    while (path.size() > 3 && path.back() == '\\')
        path.pop_back();
    return path;
}

// The drive path of a host directory. A path that reaches a mapped directory
// through a symbolic link is tried again in its resolved form.
std::string DrivePathOfHost(const std::string& host) {
    // The path is tried as the user wrote it before any link is resolved, so a path that is mapped
    // directly keeps its own spelling.
    std::string drive = Win32DrivePath(host);
    if (drive.empty()) {
        std::error_code ec;
        // The weak form resolves the part of the path that exists and accepts a rest that does
        // not, so a missing directory can still get a drive path and be reported as missing later.
        // Errors come back in ec instead of as an exception.
        const std::filesystem::path real = std::filesystem::weakly_canonical(host, ec);
        if (!ec) drive = Win32DrivePath(real.string());
    }
    // Empty means that no drive letter reaches the directory; Run turns that into a usage error
    // naming the drive table.
    return drive.empty() ? drive : TidyDrivePath(drive);
}

} // namespace

// Returns -1 when the command is to go on, otherwise the status to exit with. Arguments act in the
// order given and the first mistake ends the reading: "--help" before a wrong option still prints
// the help. Of switches that contradict each other the last one wins. Nothing is opened or looked
// up here; paths are just stored for Run.
int BatchJob::ParseArguments(int argc, char** argv) {
    // Unlike the window, whose Limit switch starts checked, the command
    // converts every file unless it is asked for a limit.
    m_settings.Limit = false;
    // The body moves i as well, through TakeValue and the "--" case, when an argument uses up the
    // one after it.
    for (int i = 1; i < argc; ++i) {
        std::string_view arg = argv[i];
        if (arg == "--help" || arg == "-h") {
            PrintHelp();
            return EXIT_COMPLETED;
        } else if (arg == "--version") {
            std::printf("quillmark-batch %s\n", QuillmarkVersion);
            return EXIT_COMPLETED;
        } else if (IsValued(arg, "--font")) {
            std::string_view value;
            // An empty path is refused here, because an empty m_font is how Run passes on that no
            // font was named.
            if (!TakeValue(arg, "--font", i, argc, argv, value) || value.empty())
                return Usage("--font needs the path of a font file");
            m_font = std::string(value);
        } else if (IsValued(arg, "--icc-profile")) {
            std::string_view value;
            if (!TakeValue(arg, "--icc-profile", i, argc, argv, value) || value.empty())
                return Usage("--icc-profile needs the path of an ICC profile");
            // Run looks at this path only when --pdfa is given too; the two options may come in
            // either order.
            m_iccProfile = std::string(value);
        } else if (arg == "--pdfa") {
            m_settings.PdfA = true;
        } else if (IsValued(arg, "--limit")) {
            std::string_view value;
            if (!TakeValue(arg, "--limit", i, argc, argv, value))
                return Usage("--limit needs a number");
            // Any integer passes, zero and negative ones included: the limit is checked after each
            // file, so such a limit still converts one.
            if (!ParseNumber(value, m_settings.LimitValue))
                return Usage("'" + std::string(value) +
                             "' is not a valid integer value for --limit");
            // The number counts only together with this switch. "--limit 5 --no-limit" therefore
            // runs without a limit, and "--no-limit --limit 5" stops after five files.
            m_settings.Limit = true;
        } else if (IsValued(arg, "--jobs")) {
            std::string_view value;
            if (!TakeValue(arg, "--jobs", i, argc, argv, value))
                return Usage("--jobs needs a number");
            // The number goes straight into the settings and is checked there: 1 and 64 pass, 0
            // and 65 end the command, so a value out of range never reaches the engine.
            if (!ParseNumber(value, m_settings.Jobs) || m_settings.Jobs < 1 ||
                m_settings.Jobs > kMaxJobs)
                return Usage("'" + std::string(value) + "' is not a number of jobs from 1 to " +
                             std::to_string(kMaxJobs) + " for --jobs");
        } else if (arg == "--quiet" || arg == "-q") {
            m_quiet = true;
        } else if (IsValued(arg, "--report")) {
            std::string_view value;
            if (!TakeValue(arg, "--report", i, argc, argv, value) || value.empty())
                return Usage("--report needs the path of the report file");
            m_reportPath = std::string(value);
        } else if (arg == "--dry-run") {
            m_dryRun = true;
        } else if (IsValued(arg, "--expected")) {
            std::string_view value;
            if (!TakeValue(arg, "--expected", i, argc, argv, value))
                return Usage("--expected needs a number");
            // At least 1, because 0 in ExpectedFiles stands for "not given": ReportStart then
            // takes the count from the volume table.
            if (!ParseNumber(value, m_settings.ExpectedFiles) || m_settings.ExpectedFiles < 1)
                return Usage("'" + std::string(value) +
                             "' is not a number of files (1 or more) for --expected");
        } else if (arg == "--no-limit") {
            m_settings.Limit = false;
        } else if (arg == "--mdf") {
            m_settings.MdfSave = true;
        } else if (arg == "--csv") {
            m_settings.CreateCsv = true;
        } else if (arg == "--no-predelete") {
            m_settings.PreDelete = false;
        } else if (arg == "--") {
            // After "--" the next argument is the directory even if it starts with '-', as in "--
            // -old". A "--" with nothing behind it is accepted and changes nothing.
            if (i + 1 < argc) {
                // Refuses a second directory, whether the first came before the "--" or another
                // argument follows the one taken here.
                if (m_haveInput || i + 2 < argc) return Usage("only one INPUT_DIR may be given");
                m_input = argv[++i];
                m_haveInput = true;
            }
        } else if (arg.size() > 1 && arg[0] == '-') {
            return Usage("unknown option '" + std::string(arg) + "'");
        } else {
            if (m_haveInput) return Usage("only one INPUT_DIR may be given");
            // An empty argument also ends up here. The flag is set apart from the text so that Run
            // can tell an empty INPUT_DIR, which is an error, from none, which means the
            // remembered one.
            m_input = std::string(arg);
            m_haveInput = true;
        }
    }
    // No exit status is negative, so -1 can mean "carry on with Run".
    return -1;
}

// Works in three stages: settle and check what the run needs, let the engine run, then turn its
// outcome into a status. Each refusal returns at once with its own message. The outcome is
// examined twice, first for runs that converted nothing and have no summary, then, after the
// summary, for runs that were cut short.
int BatchJob::Run() {
#ifndef _WIN32
    // A drive table that cannot be read maps nothing: no path can be trusted.
    const std::string drives = Win32DriveTableError();
    if (!drives.empty()) return Fail(EXIT_USAGE, drives);
    // Kept in the settings for the messages and for the report's first record, which leaves the
    // field out when it is empty, as it is on Windows.
    m_settings.DriveTable = Win32DriveTableSourceText();
#endif
    // The font first: one named in vain stops the command before anything is touched.
    const ReportFontChoice font = UseReportFont(m_font);
    // Only a font that was named and cannot be used ends the command here. Finding none at all is
    // a different result, NOT_FOUND, and gives a warning further down.
    if (font.source == ReportFontChoice::FAILED) return Fail(EXIT_USAGE, font.message);
    // So is the colour profile of archival PDFs.
    if (m_settings.PdfA) {
        const ColourProfileChoice profile =
            UseColourProfile(ColourProfilePlacesOfProcess(m_iccProfile));
        // Asked for archival PDFs, the command does not fall back to plain ones when there is no
        // usable profile.
        if (!profile.found) return Fail(EXIT_USAGE, profile.message);
    }

    // What the window does on activation: without the working directory there
    // is no settings file and no run log, but a given directory still converts.
    const bool haveWorkDir = WorkDir::OpenSettings();
    // The missing directory is remembered in haveWorkDir: below, it means an INPUT_DIR must be
    // given, no log is opened, and the names of the log, settings file and lock are passed on
    // empty.
    if (!haveWorkDir) {
        std::fprintf(stderr,
                     "quillmark-batch: !Error - %s not found! The run is not logged and no "
                     "input directory is remembered.\n",
                     WorkDir::Path);
    }

    if (m_haveInput) {
        if (m_input.empty()) return Usage("INPUT_DIR is empty");
        if (IsDrivePath(m_input)) {
            // Tidied because the names of the outputs are made by adding to this path:
            // "C:\V002001\" plus "_PDF" would lie inside the input directory, "C:\V002001" plus
            // "_PDF" lies beside it.
            m_settings.MdDir = TidyDrivePath(m_input);
        } else {
            m_settings.MdDir = DrivePathOfHost(m_input);
            if (m_settings.MdDir.empty())
                return Fail(EXIT_USAGE, "no drive letter is mapped to a directory holding " +
                                            m_input + " (drive table: " + m_settings.DriveTable +
                                            ")");
        }
    } else {
        if (!haveWorkDir) return Usage("no INPUT_DIR given, and no settings file to remember one");
        // As the window does: a remembered directory that is gone is forgotten.
        std::string forgotten;
        // The second argument is false in a dry run, which must not write anything, the settings
        // file included.
        m_settings.MdDir = WorkDir::RememberedInputDir(&forgotten, !m_dryRun);
        // The command stops rather than pick another directory; this case is told apart from
        // having none remembered, which the next test handles.
        if (!forgotten.empty())
            return Fail(EXIT_USAGE, "the remembered input directory " + forgotten +
                                        " no longer exists; it has been forgotten");
        if (m_settings.MdDir.empty())
            return Usage("no INPUT_DIR given, and none is remembered in " +
                         WorkDir::SettingsPath());
    }

    // Leaves before the report is prepared, the log opened or the engine built. m_report stays
    // null even when --report was given, so FinishReport passes the status through unchanged.
    if (m_dryRun) return PrintDryRun(m_settings, haveWorkDir ? WorkDir::LogPath() : "");
    if (!m_reportPath.empty()) {
        m_report = std::make_unique<RunReport>();
        // A copy of its own, since FinishReport needs the directory after Run and its engine are
        // gone.
        m_reportMdDir = m_settings.MdDir;
        // The engine and its state do not exist yet. CsvIndexName takes a RunState, so one is
        // filled with the input directory alone.
        RunState state;
        state.MdDir = m_settings.MdDir;
        // The files the report must not be written over, each with the words that name it in a
        // refusal. The CSV index is listed even without --csv. Names that depend on the working
        // directory are empty when there is none.
        RunReport::Others others = {
            {"run log", haveWorkDir ? WorkDir::LogPath() : std::string()},
            {"settings file", haveWorkDir ? WorkDir::SettingsPath() : std::string()},
            {"working directory's lock",
             haveWorkDir ? WorkLockPath(WorkDir::LogPath().c_str()) : std::string()},
            {"volume's lock", VolumeLockPath(m_settings.MdDir)},
            {"CSV index", CsvIndexName(state)},
        };
        // An empty text means the report file is accepted. This has to come before the log is
        // opened and the engine starts, so that a refusal leaves the outputs of an earlier run
        // alone.
        const std::string refused = m_report->Prepare(m_reportPath, m_settings.MdDir, others);
        if (!refused.empty()) return Fail(EXIT_USAGE, refused);
    }

    if (haveWorkDir) {
        // A log that cannot be opened is only a warning and the run goes on; whether it costs the
        // run its success is decided at the end by engine.LogFailed().
        const int32_t logged = WorkDir::OpenLog();
        if (logged != 0)
            std::fprintf(stderr,
                         "quillmark-batch: warning: the run log %s cannot be written (%s)\n",
                         WorkDir::LogPath().c_str(), OsErrorText(logged));
    }
    if (font.source == ReportFontChoice::NOT_FOUND)
        std::fprintf(stderr, "quillmark-batch: warning: %s, so no PDF can be written\n",
                     font.message.c_str());

    // The bar is drawn on standard error, so it is that stream that must be a terminal;
    // redirecting standard output alone does not turn it off.
    BatchView view(!m_quiet && isatty(STDERR_FILENO) == 1);
    RunEngine engine(view);
    // The engine takes the view when it is built, so the view has to exist first and learns of the
    // engine afterwards.
    view.Attach(&engine);
    // The pointer is null without --report. BatchJob keeps the ownership, because FinishReport
    // still uses the report when the view is gone. The start record is built now, so its "started"
    // time lies before the run.
    view.AttachReport(m_report.get(), ReportStart());
    BatchInstallInterruptHandler();

    const int32_t result = engine.RunBatch(m_settings);
    const RunState& state = engine.State();
    // Outcomes in which nothing was converted. They return before the summary, whose counts would
    // mean nothing.
    switch (engine.LastOutcome()) {
    case RunEngine::RUN_INPUT_DIR_MISSING:
        return Fail(EXIT_USAGE, view.StatusText() + " " + state.MdDir);
    case RunEngine::RUN_NO_EXPECTED_FILES:
        // The status text is ordinary output and obeys --quiet; the error below it is printed in
        // either case.
        if (!m_quiet) std::printf("%s\n", view.StatusText().c_str());
        return Fail(EXIT_NO_EXPECTED_FILES,
                    "no files are expected for volume " + std::to_string(VolumeNumber(state)) +
                        " of " + state.MdDir +
                        "; nothing converted (the volume table does not list it: --expected N "
                        "gives its count)");
    case RunEngine::RUN_REFUSED: // the view has said why
        return EXIT_REFUSED;
    case RunEngine::RUN_LOCKED:
        return EXIT_LOCKED;
    case RunEngine::RUN_LIMIT_NOT_INTEGER: // the command line checked the number
    case RunEngine::RUN_NOT_STARTED:
        return Fail(EXIT_USAGE, "the run did not start (result " + std::to_string(result) + ")");
    default:
        break;
    }

    if (!m_quiet) {
        std::printf("%s\n", view.StatusText().c_str());
        // The number shown is the expected count, which the limit caps: with 500 files expected
        // and --limit 20 it is 20.
        if (engine.LimitReached())
            std::printf("Stopped at the limit of %d files; files are left unconverted "
                        "(--no-limit converts every file)\n",
                        engine.Expected());
        std::printf("Expected Files: %d\n", engine.Expected());
        std::printf("Reformatted Files: %d\n", state.KnownCount);
        std::printf("Unknown: %d\n", state.UnknownCount);
        std::printf("Max Line Length: %d\n", view.MaxLineLength());
        std::printf("Failed Files: %d\n", engine.Errors());
        std::printf("PDF files output: %s\n", WithHostPath(state.PdfDir).c_str());
        std::printf("Unknown PDF: %s\n", WithHostPath(state.UnknownDir).c_str());
        if (m_settings.CreateCsv)
            std::printf("CSV index: %s\n", WithHostPath(CsvIndexName(state)).c_str());
        if (haveWorkDir) std::printf("Run log: %s\n", WithHostPath(WorkDir::LogPath()).c_str());
        // Standard output may be buffered while standard error is not. Without the flush the
        // messages below could come out ahead of the summary when both go to the same place.
        std::fflush(stdout);
    }

    // Runs that began and were cut short. They return before the checks below, so an interrupted
    // run keeps its own status even if some of its files failed.
    switch (engine.LastOutcome()) {
    case RunEngine::RUN_TOO_MANY_ERRORS:
        return Fail(EXIT_TOO_MANY_ERRORS, "Quitting ... too many errors! Look in log!");
    case RunEngine::RUN_STOPPED:
        return Fail(EXIT_INTERRUPTED, "the run was interrupted");
    default:
        break;
    }
    // A completed run is a success only when nothing went missing.
    int code = EXIT_COMPLETED;
    // This check and the three after it give the same status but do not return, so every failure
    // gets its message: three failed files and a failed flush print two messages and end with one
    // EXIT_FILES_FAILED.
    if (engine.Errors() > 0) {
        Fail(EXIT_FILES_FAILED, std::to_string(engine.Errors()) +
                                    " files failed; their '!Error' lines in the run log say why");
        code = EXIT_FILES_FAILED;
    }
    if (engine.CsvFailed()) {
        Fail(EXIT_FILES_FAILED, "the CSV index " + CsvIndexName(state) +
                                    " could not be written whole (see the run log)");
        code = EXIT_FILES_FAILED;
    }
    if (engine.FlushFailed()) {
        Fail(EXIT_FILES_FAILED, "the outputs could not be flushed to disk (see the run log)");
        code = EXIT_FILES_FAILED;
    }
    if (engine.LogFailed()) {
        Fail(EXIT_FILES_FAILED, "the run log " + WorkDir::LogPath() + " could not be written");
        code = EXIT_FILES_FAILED;
    }
    return code;
}

// The report's first record: what ran, when, on what, with which switches.
std::string BatchJob::ReportStart() const {
    // The object is put together as one line of text. Values that come from outside go through
    // JsonString, which supplies the quotes; the literals carry their own. The outer brace opened
    // here is closed by the PDF fields at the end.
    std::string r = "{\"record\":\"start\",\"program\":\"quillmark-batch\"";
    r += ",\"version\":" + JsonString(QuillmarkVersion);
    r += ",\"started\":" + JsonString(UtcNow());
    r += ",\"input\":" + JsonString(m_settings.MdDir);
    // JsonHostFields brings its own field names, so only the comma is added.
    r += "," + JsonHostFields(Win32HostPath(m_settings.MdDir));
    if (!m_settings.DriveTable.empty())
        r += ",\"drive_table\":" + JsonString(m_settings.DriveTable);
    {
        // VolumeNumber reads a RunState; this one serves just to get the volume out of the input
        // path, and the block keeps it local.
        RunState state;
        state.MdDir = m_settings.MdDir;
        const int32_t volume = VolumeNumber(state);
        r += ",\"volume\":" + std::to_string(volume);
        // A count from the command line goes before the table: --expected 12 gives "expected":12
        // with "expected_from":"--expected", and without it both fields speak of the volume table.
        r += ",\"expected\":" + std::to_string(m_settings.ExpectedFiles > 0
                                                   ? m_settings.ExpectedFiles
                                                   : ExpectedFilesOf(volume));
        r += std::string(",\"expected_from\":") +
             (m_settings.ExpectedFiles > 0 ? "\"--expected\"" : "\"volume table\"");
    }
    // No limit is written as null, not as 0, because 0 is a limit a user can give. The options
    // object opened here is closed after "jobs".
    r += ",\"options\":{\"limit\":" +
         (m_settings.Limit ? std::to_string(m_settings.LimitValue) : std::string("null"));
    r += std::string(",\"mdf\":") + (m_settings.MdfSave ? "true" : "false");
    r += std::string(",\"csv\":") + (m_settings.CreateCsv ? "true" : "false");
    r += std::string(",\"predelete\":") + (m_settings.PreDelete ? "true" : "false");
    r += ",\"jobs\":" + std::to_string(m_settings.Jobs) + "}";
    // What kind of PDFs the outputs are.
    r += m_settings.PdfA ? ",\"pdf\":\"PDF/A-1b\",\"pdfa\":true}"
                         : ",\"pdf\":\"PDF-1.3\",\"pdfa\":false}";
    return r;
}

// Takes the status the command is about to end with and returns the one to use, which differs only
// when a completed run's report could not be written.
int BatchJob::FinishReport(int code) {
    if (!m_report) return code;
    if (!m_report->Begun()) {
        m_report->Abandon(); // the run never started: an earlier report stays
        return code;
    }
    // Has to come before Finish: the files listed but not taken get their records first, so that
    // the end record is the last one.
    m_report->SkipUnfiled(m_reportMdDir);
    // The text is the inside of the end record, without braces. The status in it is the one passed
    // in; if this write fails, the status returned may be another.
    if (m_report->Finish("\"ended\":" + JsonString(UtcNow()) +
                         ",\"exit_status\":" + std::to_string(code)))
        return code;
    Fail(EXIT_FILES_FAILED, "the report " + m_report->Path() + " could not be written whole (" +
                                m_report->Error() + ")");
    // Only success is replaced. A run that was interrupted or had too many errors keeps that
    // status, which says more than a failed report.
    return code == EXIT_COMPLETED ? EXIT_FILES_FAILED : code;
}
