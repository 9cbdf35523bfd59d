// The report's records (see Record.h): each kind's encoder and decoder side
// by side, so that what is written and what is read back are one format.
#include "command/Record.h"

#include <algorithm>
#include <cctype>
#include <limits>
#include <set>
#include <tuple>

#include "engine/OutputNaming.h"
#include "engine/RunState.h"

namespace {

// Adds one member to an object still being built, where `line` already holds its opening brace. A
// length of 1 means nothing but "{" is there, so the first member gets no comma: "{" becomes
// {"path":"x" and the next call adds ,"size":5. `json` must be an encoded value already, and
// `name` goes in unescaped, so it has to be a plain key.
void Field(std::string& line, const char* name, const std::string& json) {
    if (line.size() > 1) line += ',';
    line += '"';
    line += name;
    line += "\":";
    line += json;
}

const char* Bool(bool value) {
    return value ? "true" : "false";
}

// An output or file without a digest is written as null rather than left out, because
// Fields::DigestOf refuses a record in which the key is absent.
std::string DigestJson(const Digest& digest) {
    return digest ? JsonString(*digest) : std::string("null");
}

std::string FileDigestJson(const FileDigest& file) {
    std::string object = "{";
    if (file.Path) Field(object, "path", JsonString(*file.Path));
    // JsonHostFields gives bare members with no leading comma, so the comma is set by hand, and
    // only when a path came before. The other encoders do the same with "line += ','".
    object += object.size() > 1 ? "," : "";
    object += JsonHostFields(file.Host);
    Field(object, "sha256", DigestJson(file.Sha256));
    return object + "}";
}

} // namespace

const char* OutcomeText(Outcome outcome) {
    for (const OutcomeName& o : kOutcomes)
        if (o.Value == outcome) return o.Text;
    // A value that kOutcomes does not list is still written, as "failed".
    return "failed";
}

// ---- Encoders ----

std::string EncodeStart(const StartRecord& r) {
    // The line starts with members already in it, so each Field call below puts a comma first.
    // "format" is written only when FormatGiven is set; DecodeStart takes its absence as format 1,
    // and a record read without one is encoded without one again.
    std::string line = "{\"record\":\"start\",\"program\":\"quillmark-batch\"";
    if (r.FormatGiven) Field(line, "format", std::to_string(r.Format));
    Field(line, "version", JsonString(r.Version));
    Field(line, "started", JsonString(r.Started));
    if (r.RunId) Field(line, "run_id", JsonString(*r.RunId));
    Field(line, "input", JsonString(r.Input));
    line += ',' + JsonHostFields(r.Host);
    if (r.DriveTable) Field(line, "drive_table", JsonString(*r.DriveTable));
    // An empty mapping is still written, as "drives":{}, which keeps it apart from a record that
    // has no mapping at all.
    if (r.Drives) {
        std::string mapping = "{";
        for (const auto& [letter, host] : *r.Drives)
            Field(mapping, letter.c_str(), "{" + JsonHostFields(host) + "}");
        Field(line, "drives", mapping + "}");
    }
    if (r.Resumed) {
        std::string from = "{" + JsonHostFields(r.Resumed->Host);
        Field(from, "sha256", JsonString(r.Resumed->Sha256));
        Field(from, "complete", Bool(r.Resumed->Complete));
        if (r.Resumed->RunId) Field(from, "run_id", JsonString(*r.Resumed->RunId));
        if (r.Resumed->Started) Field(from, "started", JsonString(*r.Resumed->Started));
        Field(line, "resumed_from", from + "}");
    }
    if (r.Volume) Field(line, "volume", std::to_string(*r.Volume));
    if (r.Expected) Field(line, "expected", std::to_string(*r.Expected));
    if (r.ExpectedFrom) Field(line, "expected_from", JsonString(*r.ExpectedFrom));
    if (r.HasOptions) {
        std::string options = "{";
        // "limit" is written as null when there is none, since DecodeStart requires the key.
        // "wait" and "manifest" below are left out instead when they are not set, and the decoder
        // allows for that.
        Field(options, "limit", r.Limit ? std::to_string(*r.Limit) : std::string("null"));
        Field(options, "mdf", Bool(r.Mdf));
        Field(options, "csv", Bool(r.Csv));
        Field(options, "predelete", Bool(r.PreDelete));
        Field(options, "jobs", std::to_string(r.Jobs));
        if (r.Wait) Field(options, "wait", std::to_string(*r.Wait));
        if (r.Manifest) Field(options, "manifest", Bool(*r.Manifest));
        Field(line, "options", options + "}");
    }
    if (r.Pdf) Field(line, "pdf", JsonString(*r.Pdf));
    // HasPdfA tells "pdfa":false from no "pdfa" at all; PdfA alone could not.
    if (r.HasPdfA) Field(line, "pdfa", Bool(r.PdfA));
    if (r.Font) Field(line, "font", FileDigestJson(*r.Font));
    if (r.Profile) Field(line, "profile", FileDigestJson(*r.Profile));
    return line + "}";
}

std::string EncodeDeleted(const DeletedRecord& r) {
    std::string line = "{\"record\":\"deleted\"";
    Field(line, "path", JsonString(r.Path));
    line += ',' + JsonHostFields(r.Host);
    Field(line, "size", std::to_string(r.Size));
    Field(line, "sha256", DigestJson(r.Sha256));
    return line + "}";
}

std::string EncodeFile(const FileRecord& r) {
    // A file record carries no "record" member, and its absence is how DecodeRecord recognises the
    // kind. Adding one here would make every file line unreadable to it.
    std::string line = "{";
    Field(line, "input", JsonString(r.Input));
    line += ',' + JsonHostFields(r.Host);
    Field(line, "outcome", JsonString(OutcomeText(r.Result)));
    if (r.PathCut) Field(line, "path_cut", "true");
    Field(line, "sha256", DigestJson(r.Sha256));
    // The code and its text go out as a pair, and DecodeFile requires both once it sees either. An
    // OsText without an OsCode is not written.
    if (r.OsCode) {
        Field(line, "os_code", std::to_string(*r.OsCode));
        Field(line, "os_text", JsonString(r.OsText));
    }
    // No errors means no key: DecodeFile refuses an empty "errors" array. "outputs" further down
    // is the opposite case, required by the decoder and so written even as [].
    if (!r.Errors.empty()) {
        std::string errors = "[";
        for (const RecordError& e : r.Errors) {
            if (errors.size() > 1) errors += ',';
            std::string one = "{";
            Field(one, "path", JsonString(e.Path));
            Field(one, "os_code", std::to_string(e.OsCode));
            Field(one, "os_text", JsonString(e.OsText));
            errors += one + "}";
        }
        Field(line, "errors", errors + "]");
    }
    if (r.LinesNotConverted)
        Field(line, "lines_not_converted", std::to_string(*r.LinesNotConverted));
    if (r.LinesNotDrawn) Field(line, "lines_not_drawn", std::to_string(*r.LinesNotDrawn));
    if (r.Directory) Field(line, "directory", "true");
    std::string outputs = "[";
    for (const RecordOutput& o : r.Outputs) {
        if (outputs.size() > 1) outputs += ',';
        std::string one = "{";
        Field(one, "path", JsonString(o.Path));
        Field(one, "sha256", DigestJson(o.Sha256));
        // Flags such as this one, "path_cut" and "directory" are written only when true. The
        // decoder leaves its false default in place when the key is absent.
        if (o.Partial) Field(one, "partial", "true");
        outputs += one + "}";
    }
    Field(line, "outputs", outputs + "]");
    return line + "}";
}

std::string EncodeEnd(const EndRecord& r) {
    std::string line = "{\"record\":\"end\"";
    Field(line, "ended", JsonString(r.Ended));
    Field(line, "exit_status", std::to_string(r.ExitStatus));
    if (r.CsvIndex) Field(line, "csv_index", FileDigestJson(*r.CsvIndex));
    if (r.Manifest) Field(line, "manifest", FileDigestJson(*r.Manifest));
    if (r.Refused) {
        std::string refused = "{";
        Field(refused, "check", JsonString(r.Refused->first));
        Field(refused, "reason", JsonString(r.Refused->second));
        Field(line, "refused", refused + "}");
    }
    // A count of 0 deleted files is written when HasDeleted is set, so it stays distinct from a
    // record that says nothing of deletion.
    if (r.HasDeleted) Field(line, "deleted", std::to_string(r.Deleted));
    std::string counts = "{";
    for (const auto& [name, count] : r.Counts)
        Field(counts, name.c_str(), std::to_string(count));
    Field(line, "counts", counts + "}");
    return line + "}";
}

std::string EncodeRecord(const Record& record) {
    switch (record.Type) {
    case Record::START:
        return EncodeStart(record.Start);
    case Record::DELETED:
        return EncodeDeleted(record.Deleted);
    case Record::END:
        return EncodeEnd(record.End);
    // FILE leaves the switch for the return below it, which also gives the function a result for
    // any value the cases do not name.
    case Record::FILE:
        break;
    }
    return EncodeFile(record.File);
}

// Two start records are equal when they would be written as the same line, so a member the encoder
// skips, such as Limit while HasOptions is false, does not count. Format is compared besides
// because the line omits it when FormatGiven is false. A new field takes part in the comparison
// once EncodeStart writes it.
bool StartRecord::operator==(const StartRecord& o) const {
    return EncodeStart(*this) == EncodeStart(o) && Format == o.Format;
}

// Compares member by member, unlike StartRecord, so a new field must be added here by hand or two
// records differing in it count as equal.
bool FileRecord::operator==(const FileRecord& o) const {
    return Input == o.Input && Host == o.Host && Result == o.Result && PathCut == o.PathCut &&
           Sha256 == o.Sha256 && OsCode == o.OsCode && OsText == o.OsText && Errors == o.Errors &&
           LinesNotConverted == o.LinesNotConverted && LinesNotDrawn == o.LinesNotDrawn &&
           Directory == o.Directory && Outputs == o.Outputs;
}

// Counts are compared in sequence: the same names and numbers in another order are unequal.
// DecodeEnd fills them in the order of kOutcomes, with kWithErrorsCount last.
bool EndRecord::operator==(const EndRecord& o) const {
    return Ended == o.Ended && ExitStatus == o.ExitStatus && CsvIndex == o.CsvIndex &&
           Manifest == o.Manifest && Refused == o.Refused && Deleted == o.Deleted &&
           HasDeleted == o.HasDeleted && Counts == o.Counts;
}

// ---- The volume's paths ----

std::string ManifestPathOf(const std::string& mdDir) {
    // Only the input directory is filled in; the rest of the state keeps its defaults.
    // Manifest::PathFor and VolumePaths::Of both come through here, so the path the manifest is
    // written to and the path a record is checked against agree.
    RunState state;
    state.MdDir = mdDir;
    return ManifestName(state);
}

VolumePaths VolumePaths::Of(const std::string& mdDir) {
    RunState state;
    state.MdDir = mdDir;
    // The members are given by position, so this list must keep the order in which VolumePaths
    // takes them.
    return {mdDir, PdfDirOf(mdDir), UnknownDirOf(mdDir), CsvIndexName(state),
            ManifestPathOf(mdDir)};
}

// Accepts an absolute path with a drive letter of either case, single backslashes between names,
// and no "." or ".." among them. The cast is needed because isalpha is undefined for a negative
// char, which a letter outside ASCII may be.
bool IsRunDrivePath(const std::string& path) {
    if (path.size() < 3 || !std::isalpha(static_cast<unsigned char>(path[0])) || path[1] != ':' ||
        path[2] != '\\')
        return false;
    if (path.size() == 3) return true; // the drive's root
    // The bound is <= so that a trailing backslash is caught. For "C:\A\" the first name ends at 4
    // and `at` becomes 5, the path's size; the next pass finds an empty name and refuses. For
    // "C:\A" `at` also becomes 5, past the size of 4, and the loop ends. A doubled backslash gives
    // an empty name too.
    for (size_t at = 3; at <= path.size();) {
        size_t end = path.find_first_of("\\/", at);
        if (end == std::string::npos) end = path.size();
        const std::string_view name(path.data() + at, end - at);
        // The search stops at either separator, so a forward slash is found here and refused
        // rather than taken as part of a name.
        if (name.empty() || name == "." || name == ".." || (end < path.size() && path[end] == '/'))
            return false;
        at = end + 1;
    }
    return true;
}

namespace {

bool EndsWith(const std::string& text, std::string_view tail) {
    // The size test comes first because the subtraction is unsigned and would wrap for a text
    // shorter than its tail. The comparison is case-sensitive.
    return text.size() >= tail.size() &&
           text.compare(text.size() - tail.size(), tail.size(), tail) == 0;
}

// The name of `path` when it is one name directly in `dir` (no "." or "..",
// no separator); "" otherwise.
std::string NameIn(const std::string& path, const std::string& dir) {
    // The size test leaves room for a separator and at least one character, and keeps the index in
    // the last test within the path. That last test matters for neighbours: with the directory
    // "C:\A", the path "C:\AB\X" has the same prefix but a "B" where the backslash must be.
    if (path.size() <= dir.size() + 1 || path.compare(0, dir.size(), dir) != 0 ||
        path[dir.size()] != '\\')
        return std::string();
    std::string name = path.substr(dir.size() + 1);
    if (name == "." || name == ".." || name.find_first_of("\\/") != std::string::npos)
        return std::string();
    return name;
}

} // namespace

// COPY is what remains when neither ending matches, so it does not show that the name is one a run
// writes; OutputKindOf adds that check. "X.PDF" in capitals is a COPY here.
OutputKind OutputKindOfName(const std::string& path) {
    if (EndsWith(path, ".pdf")) return OutputKind::PDF;
    if (EndsWith(path, ".mdf")) return OutputKind::MDF;
    return OutputKind::COPY;
}

namespace {

// What kind of output the run writes at `path`, by its directory and name;
// false when the run writes none there.
bool OutputKindOf(const std::string& path, const VolumePaths& v, OutputKind& kind) {
    const bool pdfDir = !NameIn(path, v.PdfDir).empty();
    const bool unknownDir = !NameIn(path, v.UnknownDir).empty();
    if (!pdfDir && !unknownDir) return false;
    // The kind is set before the verdict, so it holds a value even when the last test fails.
    // Callers must go by the result and not by `kind`.
    kind = OutputKindOfName(path);
    // A copy of a print file is made of an unknown report only.
    return kind != OutputKind::COPY || (unknownDir && EndsWith(path, ".md"));
}

// An entry of the input directory as listed: its path under it, of names
// that are none of "." and ".." (one that no path can hold may have a
// backslash in it); a cut path may stop anywhere after the directory.
bool IsInputEntry(const std::string& path, const VolumePaths& v, bool cut) {
    if (path.size() < v.Input.size() + 1 || path.compare(0, v.Input.size(), v.Input) != 0 ||
        path[v.Input.size()] != '\\')
        return false;
    // For the directory "C:\A" this is the path "C:\A\", with no name after the separator, which
    // only a cut path can be. It is settled here because IsRunDrivePath refuses a trailing
    // backslash.
    if (path.size() == v.Input.size() + 1) return cut;
    return IsRunDrivePath(path);
}

// Reads the members of one JSON object; each is taken once, and what is
// left at the end is a field the run never writes.
class Fields {
  public:
    // Both arguments are kept as references and must outlive this object. The readers of nested
    // objects are given the same `why`, so a failure at any depth shows in the outer reader's Ok
    // and Done.
    Fields(const Json& object, std::string& why) : m_object(object), m_why(why) {}

    bool Ok() const { return m_why.empty(); }
    // Keeps the first reason and drops later ones, so a caller may add a general reason after a
    // precise one: a start record without "program" is still reported as having no "program", not
    // as naming another. The result is false so that it can be returned directly.
    bool Fail(const std::string& why) {
        if (m_why.empty()) m_why = why;
        return false;
    }
    bool Has(const char* key) const { return m_object.contains(key); }

    // Marks the key as known to the reader, which Has does not do; a key only asked about with Has
    // would be refused by Done. An absent optional key gives null with no reason set. The pointer
    // is into the object read, and taking a key twice does no harm.
    const Json* Take(const char* key, bool required) {
        const auto it = m_object.find(key);
        if (it == m_object.end()) {
            if (required) Fail(std::string("has no \"") + key + "\"");
            return nullptr;
        }
        m_taken.insert(key);
        return &*it;
    }

    bool Text(const char* key, std::string& out, bool required = true) {
        const Json* v = Take(key, required);
        // An absent optional key counts as success and leaves `out` as it was, so the caller's
        // default stands. Integer and Boolean follow the same rule.
        if (!v) return !required;
        if (!AnsiOf(*v, out)) return Fail(std::string("has a \"") + key + "\" that is no text");
        return true;
    }
    bool Text(const char* key, std::optional<std::string>& out) {
        if (!Has(key)) return true;
        std::string text;
        if (!Text(key, text)) return false;
        out = std::move(text);
        return true;
    }
    bool Integer(const char* key, int64_t& out, bool required = true) {
        const Json* v = Take(key, required);
        if (!v) return !required;
        // JSON integers above the signed range are held as unsigned, and get<int64_t> would turn
        // them negative. 9223372036854775807 passes and 9223372036854775808 is refused, as is a
        // number written with a fraction, such as 1.0.
        if (!v->is_number_integer() ||
            (v->is_number_unsigned() &&
             v->get<uint64_t>() > uint64_t(std::numeric_limits<int64_t>::max())))
            return Fail(std::string("has a \"") + key + "\" that is no integer");
        out = v->get<int64_t>();
        return true;
    }
    bool Integer(const char* key, std::optional<int64_t>& out) {
        if (!Has(key)) return true;
        int64_t value = 0;
        if (!Integer(key, value)) return false;
        out = value;
        return true;
    }
    bool Boolean(const char* key, bool& out, bool required = true) {
        const Json* v = Take(key, required);
        if (!v) return !required;
        if (!v->is_boolean()) return Fail(std::string("has a \"") + key + "\" that is no boolean");
        out = v->get<bool>();
        return true;
    }
    bool DigestOf(const char* key, Digest& out) {
        const Json* v = Take(key, true);
        if (!v) return false;
        // The key must be present, but null is a valid value and means that there is no digest.
        if (v->is_null()) {
            out.reset();
            return true;
        }
        std::string text;
        if (!AnsiOf(*v, text)) return Fail(std::string("has a \"") + key + "\" that is no digest");
        out = std::move(text);
        return true;
    }
    // "host", and "host_encoding":"latin1" where it is written so.
    bool Host(HostText& out) {
        // The marker is read first because it decides how "host" is converted below. Where it is
        // present it must be exactly "latin1"; its absence is not an error.
        const Json* enc = Take("host_encoding", false);
        if (enc && *enc != "latin1") return Fail("has a \"host_encoding\" other than \"latin1\"");
        out.Latin1 = enc != nullptr;
        const Json* v = Take("host", true);
        if (!v) return false;
#ifdef _WIN32
        const bool ansi = true;
#else
        const bool ansi = out.Latin1;
#endif
        if (ansi) {
            if (!AnsiOf(*v, out.Text)) return Fail("has a \"host\" that is no text");
        } else {
            // Reached off Windows for a host path without the marker: the string is kept in the
            // UTF-8 that JSON holds, with no conversion through AnsiOf.
            if (!v->is_string()) return Fail("has a \"host\" that is no text");
            out.Text = v->get<std::string>();
        }
        return true;
    }
    // The object at `key`, or null; false when it is there and no object.
    bool Object(const char* key, const Json*& out, bool required = false) {
        out = Take(key, required);
        if (!out) return !required;
        if (!out->is_object()) return Fail(std::string("has a \"") + key + "\" that is no object");
        return true;
    }
    // Has to be the last call on a reader, after every key it knows has been taken; a key not yet
    // taken is reported as unknown. Each nested object has a reader of its own and needs its own
    // Done. The key is cut to 40 characters to keep the message short.
    bool Done() {
        if (!Ok()) return false;
        for (const auto& item : m_object.items())
            if (m_taken.count(item.key()) == 0)
                return Fail("has a field no run writes, \"" + item.key().substr(0, 40) + "\"");
        return true;
    }

  private:
    const Json& m_object;
    std::string& m_why;
    std::set<std::string> m_taken;
};

// With `withPath` the path is required, and out.Path is set whenever this succeeds. Without it a
// "path" member is never taken, so Done refuses the object.
bool DecodeFileDigest(const Json& object, FileDigest& out, bool withPath, std::string& why) {
    Fields f(object, why);
    if (withPath) {
        std::string path;
        if (!f.Text("path", path)) return false;
        out.Path = path;
    }
    return f.Host(out.Host) && f.DigestOf("sha256", out.Sha256) && f.Done();
}

bool DecodeStart(const Json& object, StartRecord& r, std::string& why) {
    Fields f(object, why);
    std::string program;
    // DecodeRecord has already checked the value; the key is taken only so that Done does not
    // report it as unknown.
    f.Take("record", true);
    if (!f.Text("program", program) || program != "quillmark-batch")
        return f.Fail("names another program");
    r.FormatGiven = f.Has("format");
    int64_t format = 1;
    if (r.FormatGiven && !f.Integer("format", format)) return false;
    if (format < 1) return f.Fail("has a \"format\" no run writes");
    // Capped before the cast so that a huge number cannot overflow int: 5000000000 becomes
    // 1000000.
    r.Format = static_cast<int>(std::min<int64_t>(format, 1000000));
    // Returns with no reason set, which together with r.Format is the sign by which DecodeRecord
    // answers NEWER instead of REFUSED. It must come before the remaining fields are read, since a
    // later format may hold fields that would be refused here.
    if (format > kRecordFormat) return false; // told by the caller
    if (!f.Text("version", r.Version) || !f.Text("started", r.Started) ||
        !f.Text("run_id", r.RunId) || !f.Text("input", r.Input) || !f.Host(r.Host) ||
        !f.Text("drive_table", r.DriveTable))
        return false;
    // IsRunDrivePath accepts a drive's root such as "C:\", three characters long; the size test
    // rules that out as an input directory.
    if (!IsRunDrivePath(r.Input) || r.Input.size() <= 3)
        return f.Fail("names an input directory that is no drive path");
    const Json* drives = nullptr;
    if (!f.Object("drives", drives)) return false;
    if (drives) {
        r.Drives.emplace();
        for (const auto& item : drives->items()) {
            const std::string& letter = item.key();
            if (letter.size() != 1 || letter[0] < 'A' || letter[0] > 'Z' ||
                !item.value().is_object())
                return f.Fail("has a drive mapping no run writes");
            HostText host;
            Fields d(item.value(), why);
            if (!d.Host(host) || !d.Done()) return false;
            r.Drives->emplace_back(letter, host);
        }
    }
    const Json* from = nullptr;
    if (!f.Object("resumed_from", from)) return false;
    if (from) {
        Fields g(*from, why);
        ResumedFrom resumed;
        if (!g.Host(resumed.Host) || !g.Text("sha256", resumed.Sha256) ||
            !g.Boolean("complete", resumed.Complete) || !g.Text("run_id", resumed.RunId) ||
            !g.Text("started", resumed.Started) || !g.Done())
            return false;
        r.Resumed = resumed;
    }
    if (!f.Integer("volume", r.Volume) || !f.Integer("expected", r.Expected) ||
        !f.Text("expected_from", r.ExpectedFrom))
        return false;
    const Json* options = nullptr;
    if (!f.Object("options", options)) return false;
    r.HasOptions = options != nullptr;
    if (options) {
        Fields o(*options, why);
        // Taken by hand because null is allowed here and Integer would refuse it. When there is a
        // number, Integer takes the same key again.
        const Json* limit = o.Take("limit", true);
        if (!limit) return false;
        if (!limit->is_null()) {
            int64_t value = 0;
            if (!o.Integer("limit", value)) return false;
            r.Limit = value;
        }
        if (!o.Boolean("mdf", r.Mdf) || !o.Boolean("csv", r.Csv) ||
            !o.Boolean("predelete", r.PreDelete) || !o.Integer("jobs", r.Jobs) ||
            !o.Integer("wait", r.Wait))
            return false;
        if (o.Has("manifest")) {
            bool manifest = false;
            if (!o.Boolean("manifest", manifest)) return false;
            r.Manifest = manifest;
        }
        if (!o.Done()) return false;
    }
    // Noted separately because Boolean leaves PdfA unchanged when the key is absent and still
    // succeeds.
    r.HasPdfA = f.Has("pdfa");
    if (!f.Text("pdf", r.Pdf) || !f.Boolean("pdfa", r.PdfA, false)) return false;
    // One pass for each key, paired with the member it fills. These two digests are read without a
    // path, so a "path" inside them is refused.
    for (auto [key, digest] :
         {std::make_pair("font", &r.Font), std::make_pair("profile", &r.Profile)}) {
        const Json* object = nullptr;
        if (!f.Object(key, object)) return false;
        if (!object) continue;
        FileDigest file;
        if (!DecodeFileDigest(*object, file, false, why)) return false;
        *digest = file;
    }
    return f.Done();
}

bool DecodeDeleted(const Json& object, const VolumePaths& v, DeletedRecord& r, std::string& why) {
    Fields f(object, why);
    f.Take("record", true);
    if (!f.Text("path", r.Path) || !f.Host(r.Host) || !f.Integer("size", r.Size) ||
        !f.DigestOf("sha256", r.Sha256))
        return false;
    // Pre-delete removes what is in the output directories (and a volume's
    // earlier manifest).
    if (NameIn(r.Path, v.PdfDir).empty() && NameIn(r.Path, v.UnknownDir).empty() &&
        r.Path != v.Manifest)
        return f.Fail("names a deleted file that is no file of its volume's output directories: " +
                      r.Path.substr(0, 300));
    // Integer accepts any signed value, so the range is checked here.
    if (r.Size < 0) return f.Fail("has a negative \"size\"");
    return f.Done();
}

// Takes no "record" key, since a file record has none. The volume's paths bound what the line may
// name: the input must lie under the input directory, and outputs and errors directly in the two
// output directories.
bool DecodeFile(const Json& object, const VolumePaths& v, FileRecord& r, std::string& why) {
    Fields f(object, why);
    std::string outcome;
    if (!f.Text("input", r.Input) || !f.Host(r.Host) || !f.Text("outcome", outcome)) return false;
    bool known = false;
    for (const OutcomeName& o : kOutcomes)
        if (outcome == o.Text) {
            r.Result = o.Value;
            known = true;
        }
    if (!known) return f.Fail("has an outcome no run writes");
    // The cut flag has to be read before the input is checked, because IsInputEntry accepts a bare
    // directory prefix only for a cut path.
    if (!f.Boolean("path_cut", r.PathCut, false) || !f.DigestOf("sha256", r.Sha256)) return false;
    if (!IsInputEntry(r.Input, v, r.PathCut))
        return f.Fail("names an input that is no drive path of its input directory: " +
                      r.Input.substr(0, 300));
    if (f.Has("os_code") || f.Has("os_text")) {
        int64_t code = 0;
        if (!f.Integer("os_code", code) || !f.Text("os_text", r.OsText)) return false;
        r.OsCode = code;
    }
    if (const Json* errors = f.Take("errors", false)) {
        if (!errors->is_array() || errors->empty()) return f.Fail("has \"errors\" no run writes");
        for (const Json& e : *errors) {
            if (!e.is_object()) return f.Fail("has \"errors\" no run writes");
            Fields g(e, why);
            RecordError error;
            // Filled by OutputKindOf but not used: an error may concern an output of any kind, as
            // long as the run could write one at that path.
            OutputKind kind;
            if (!g.Text("path", error.Path) || !g.Integer("os_code", error.OsCode) ||
                !g.Text("os_text", error.OsText) || !g.Done())
                return false;
            if (!OutputKindOf(error.Path, v, kind))
                return f.Fail("names an output that is no drive path of its volume: " +
                              error.Path.substr(0, 300));
            r.Errors.push_back(std::move(error));
        }
    }
    if (!f.Integer("lines_not_converted", r.LinesNotConverted) ||
        !f.Integer("lines_not_drawn", r.LinesNotDrawn) ||
        !f.Boolean("directory", r.Directory, false))
        return false;
    const Json* outputs = f.Take("outputs", true);
    if (!outputs) return false;
    if (!outputs->is_array()) return f.Fail("has \"outputs\" that are no array");
    for (const Json& o : *outputs) {
        if (!o.is_object()) return f.Fail("has an output that is no object");
        Fields g(o, why);
        RecordOutput output;
        if (!g.Text("path", output.Path) || !g.DigestOf("sha256", output.Sha256) ||
            !g.Boolean("partial", output.Partial, false) || !g.Done())
            return false;
        // The kind is not stored in the record; it is worked out again from the path each time a
        // line is read.
        if (!OutputKindOf(output.Path, v, output.Kind))
            return f.Fail("names an output that is no drive path of its volume: " +
                          output.Path.substr(0, 300));
        if (output.Partial && output.Kind != OutputKind::COPY)
            return f.Fail("marks an output partial that is no copy of a print file");
        r.Outputs.push_back(std::move(output));
    }
    return f.Done();
}

bool DecodeEnd(const Json& object, const VolumePaths& v, EndRecord& r, std::string& why) {
    Fields f(object, why);
    f.Take("record", true);
    if (!f.Text("ended", r.Ended) || !f.Integer("exit_status", r.ExitStatus)) return false;
    for (auto [key, digest, path] : {std::make_tuple("csv_index", &r.CsvIndex, &v.CsvIndex),
                                     std::make_tuple("manifest", &r.Manifest, &v.Manifest)}) {
        const Json* object = nullptr;
        if (!f.Object(key, object)) return false;
        if (!object) continue;
        FileDigest file;
        if (!DecodeFileDigest(*object, file, true, why)) return false;
        // Path is sure to be set, as DecodeFileDigest was asked for one. It must equal the
        // volume's own path character for character, including case.
        if (*file.Path != *path)
            return f.Fail(std::string("names a ") + key +
                          " that is not its volume's: " + file.Path->substr(0, 300));
        *digest = file;
    }
    const Json* refused = nullptr;
    if (!f.Object("refused", refused)) return false;
    if (refused) {
        Fields g(*refused, why);
        std::pair<std::string, std::string> said;
        if (!g.Text("check", said.first) || !g.Text("reason", said.second) || !g.Done())
            return false;
        r.Refused = said;
    }
    r.HasDeleted = f.Has("deleted");
    if (!f.Integer("deleted", r.Deleted, false)) return false;
    const Json* counts = nullptr;
    if (!f.Object("counts", counts, true)) return false;
    // Asks for each known name in turn and keeps those present, so r.Counts has the table's order
    // whatever the order in the line. A missing name is left out rather than counted as 0, and an
    // unknown one is refused by c.Done.
    Fields c(*counts, why);
    std::vector<const char*> names;
    for (const OutcomeName& o : kOutcomes)
        names.push_back(o.Count);
    names.push_back(kWithErrorsCount);
    for (const char* name : names) {
        std::optional<int64_t> count;
        if (!c.Integer(name, count)) return false;
        if (count) r.Counts.emplace_back(name, *count);
    }
    return c.Done() && f.Done();
}

} // namespace

// Reads one line. A null `volume` means that the start record is expected and nothing else is
// accepted; with a volume, the other three kinds are, and a further start is refused. The record
// is reset first because the decoders leave members alone when their keys are absent, so values
// from an earlier line would otherwise remain. `why` is cleared because a Fields reader takes any
// text in it as a failure.
DecodeResult DecodeRecord(std::string_view line, const VolumePaths* volume, Record& record,
                          std::string& why) {
    record = Record();
    why.clear();
    Json value;
    std::string jsonWhy;
    if (!ParseRecordJson(line, value, jsonWhy)) {
        why = "is no JSON record (" + jsonWhy + ")";
        return DecodeResult::REFUSED;
    }
    if (!value.is_object()) {
        why = "is no JSON record (not an object)";
        return DecodeResult::REFUSED;
    }
    std::string kind;
    const auto it = value.find("record");
    if (it != value.end() && !AnsiOf(*it, kind)) {
        why = "is no record of a kind a run writes";
        return DecodeResult::REFUSED;
    }
    bool ok = false;
    if (!volume) {
        // A line without "record" leaves `kind` empty, so a file record in first place is refused
        // here too.
        if (kind != "start") {
            why = "is no start record";
            return DecodeResult::REFUSED;
        }
        record.Type = Record::START;
        ok = DecodeStart(value, record.Start, why);
        if (!ok && why.empty() && record.Start.Format > kRecordFormat) return DecodeResult::NEWER;
    } else if (kind == "deleted") {
        record.Type = Record::DELETED;
        ok = DecodeDeleted(value, *volume, record.Deleted, why);
    } else if (kind == "end") {
        record.Type = Record::END;
        // Goes by the key's absence and not by an empty `kind`: a line with "record":"" also has
        // an empty kind, but falls through to the last branch and is refused.
        ok = DecodeEnd(value, *volume, record.End, why);
    } else if (it == value.end()) {
        record.Type = Record::FILE;
        ok = DecodeFile(value, *volume, record.File, why);
    } else if (kind == "start") {
        why = "is a second start record";
    } else {
        why = "is no record of a kind a run writes";
    }
    // Makes sure that a refusal carries a reason even when a decoder gave none.
    if (!ok && why.empty()) why = "is no record a run writes";
    return ok ? DecodeResult::DECODED : DecodeResult::REFUSED;
}
