// kshost info: where things were found, and what the module will do with its configuration
// and its log, and why, each problem with its fix. The paths are the module's own (one unit
// builds them for both); what happens to them follows the module's rules for its log: one
// folder level made when missing, nothing written to a bare file name, the file a regular file
// reached without following a link, opened without blocking, and held by one writer at a time.
// Nothing is created or written to find out: the module is loaded but never initialised, and
// the client library is looked for with the module's own search.
#include <cstdio>
#include <nlohmann/json.hpp>

#include "client/common_libs.h"
#include "client/velion_dll.h"
#include "commands.h"
#include "config/host_config.h"
#include "errors.h"
#include "failure.h"
#include "ksvc_http.h"
#include "module_file.h"
#include "os.h"
#include "path_kind.h"
#include "paths/host_paths.h"
#include "platform/platform.h"
#include "text.h"

namespace kshost {

namespace {

using ks::platform::kMaxPath;
namespace fs = std::filesystem;

using Json = nlohmann::ordered_json;

// What info found, in the order it found it: the text shows each line as it comes, --json the
// same findings as one object (a section's facts, then every note and problem naming its
// section).
class Findings {
public:
    // The section that the following lines are about ("module", "log", ...).
    void Section(const char* name) { _section = name; }
    // A fact of the section: a line of the text and a member of the section's object.
    void Fact(const std::string& line, const char* key, Json value) {
        _lines.push_back(line);
        _json[_section][key] = std::move(value);
    }
    // A fact that the text does not show on a line of its own.
    void Quiet(const char* key, Json value) { _json[_section][key] = std::move(value); }
    // What the module will do, under the line it explains.
    void Say(const std::string& what) {
        _lines.push_back("  " + what);
        _notes.push_back({{"section", _section}, {"note", what}});
    }
    // Why something will not happen, and what to change.
    void Problem(const std::string& what, const std::string& fix) {
        _lines.push_back("  problem: " + what);
        _lines.push_back("  fix: " + fix);
        _problems.push_back({{"section", _section}, {"problem", what}, {"fix", fix}});
    }
    bool healthy() const { return _problems.empty(); }

    void PrintText() const {
        for (const std::string& line : _lines) {
            std::printf("%s\n", line.c_str());
        }
    }
    void PrintJson(int status) const {
        Json json = _json;
        json["notes"] = _notes;
        json["problems"] = _problems;
        json["status"] = status;
        std::printf("%s\n", json.dump(-1, ' ', false, Json::error_handler_t::replace).c_str());
    }

private:
    std::string _section;
    std::vector<std::string> _lines;
    Json _json = Json::object();
    Json _notes = Json::array();
    Json _problems = Json::array();
};

Json Text(const std::u16string& text) {
    return Utf8(text);
}

// Gives the number as configured, followed by what it selects.
std::string Sinks(int32_t mode) {
    // This must come before the mask: -1 has every bit set, so it would otherwise be listed as all
    // three sinks.
    if (mode == -1) {
        return "-1: keeps the mode it had, none at the first Init";
    }
    // Just the low three bits choose sinks: 5 (binary 101) gives "5: console, file", while 8
    // leaves nothing after the mask and gives "8: no sink, nothing is written".
    const uint32_t bits = static_cast<uint32_t>(mode) & 7u;
    std::string sinks;
    for (const auto& [bit, name] :
         {std::pair{1u, "console"}, std::pair{2u, "debugger"}, std::pair{4u, "file"}}) {
        if (bits & bit) {
            sinks += sinks.empty() ? name : std::string(", ") + name;
        }
    }
    return std::to_string(mode) + ": " + (sinks.empty() ? "no sink, nothing is written" : sinks);
}

std::string Existence(const std::u16string& path) {
    return ks::platform::PathFileExists(path.c_str()) ? "exists" : "missing";
}

std::string Quoted(const fs::path& path) {
    // Appending rather than "'" + text: g++ 12 at -O3 reports a false overlap in the latter.
    std::string quoted(1, '\'');
    quoted += PathToUtf8(path);
    quoted += '\'';
    return quoted;
}

// Looks at the path itself and does not follow a link, so a link is reported as a symlink even
// when its target is missing. The error code keeps a failed lookup from throwing; the caller gets
// a file type in that case too.
fs::file_type TypeOf(const fs::path& path) {
    std::error_code error;
    return fs::symlink_status(path, error).type();
}

// Keys of the log spelled in other letter case than the module reads them: the store is
// looked up exactly, so [Dump] Enabled=1 is "Dump.Enabled" and leaves "dump.enabled" unset.
void CheckLetterCase(Findings& f, const ks::HostConfig& config) {
    for (const char16_t* wanted : {u"dump.enabled", u"dump.mode", u"dump.dir"}) {
        const std::u16string exact = wanted;
        for (const auto& [key, value] : config.Entries()) {
            if (key == exact || key.size() != exact.size()) {
                continue;
            }
            bool same = true;
            for (std::size_t i = 0; i < key.size() && same; ++i) {
                const char16_t unit = key[i] >= u'A' && key[i] <= u'Z' ? key[i] + (u'a' - u'A') : key[i];
                same = unit == exact[i];
            }
            if (same) {
                const std::string section = Utf8(key.substr(0, 4));
                const std::string name = Utf8(key.substr(5));
                f.Problem("[" + section + "] " + name + "=" + Utf8(value) +
                              " is not read: the module reads \"" + Utf8(exact) +
                              "\", names spelled exactly so",
                          "write the section as [dump] and the key as " + Utf8(exact.substr(5)));
            }
        }
    }
}

void DiagnoseConfiguration(Findings& f, const char16_t* path, bool found) {
    if (!found) {
        std::string why;
        std::string fix;
        ExplainNoCommonAppData(why, fix);
        f.Problem("no configuration is read, and the log stays off: " + why, fix);
        return;
    }
    const fs::path file(path);
    switch (TypeOf(file)) {
        case fs::file_type::not_found:
            f.Say("the module reads no configuration: the log stays off");
            if (TypeOf(file.parent_path()) == fs::file_type::not_found) {
                f.Say("fix, to turn it on: create the folder " + Quoted(file.parent_path()) +
                      " and in it kshost.ini with [dump] enabled=1");
            } else {
                f.Say("fix, to turn it on: write [dump] enabled=1 into " + Quoted(file));
            }
            return;
        case fs::file_type::regular:
        case fs::file_type::symlink:
            if (UnreadableBecause(file).empty()) {
                f.Say("the module reads it at the first Init of the process");
                return;
            }
            f.Problem("the file cannot be read by " + UserName() + ": the module runs with no configuration",
                      "let " + UserName() + " read " + Quoted(file));
            return;
        default:
            f.Problem("something other than a file stands at that path: the module reads no configuration",
                      "replace " + Quoted(file) + " with the configuration file");
            return;
    }
}

// The folder that a log file's path names: separators and "." parts that end the folder's part
// name the folder before them, as the module reads them.
fs::path NamedFolder(const fs::path& file) {
    fs::path folder = file.parent_path();
    while (folder.has_relative_path() && (folder.filename().empty() || folder.filename() == ".")) {
        folder = folder.parent_path();
    }
    return folder;
}

// The folder the module makes for the log and the file it opens, and what stands in the way.
void DiagnoseLogFile(Findings& f, const fs::path& file) {
    const fs::path folder = NamedFolder(file);
    // The module's own check of the folder, which the opening of the file goes by.
    const uint32_t refusal = ks::platform::CheckLogFolder(file.u16string().c_str());
    if (refusal == ks::platform::kErrorInvalidName) {
        f.Problem(
            "no file is written: the log folder is in the namespace of devices and pipes, which the "
            "module never opens",
            "give dump.dir as a folder on a drive (C:\\...) or a share (\\\\server\\share\\...)");
        return;
    }
    const fs::file_type folderType = TypeOf(folder);
    if (folderType == fs::file_type::not_found) {
        const fs::path parent = folder.parent_path();
        if (TypeOf(parent) != fs::file_type::directory) {
            f.Problem("no file is written: the folder " + Quoted(folder) +
                          " is missing and so is its parent " + Quoted(parent) +
                          "; the module makes only the last folder",
                      "create " + Quoted(parent) + " (mkdir -p)");
        } else if (!MayCreateIn(parent)) {
            f.Problem("no file is written: the module cannot make the folder " + Quoted(folder) + ": " +
                          Quoted(parent) + " is not writable by " + UserName(),
                      "create " + Quoted(folder) + " writable by " + UserName() +
                          ", or set dump.dir to a folder it may write");
        } else {
            f.Say("the module makes the folder " + Quoted(folder) +
                  " (only it may write there), then the file, at the first line");
        }
        return;
    }
    // A link in the folder's place, however dump.dir spells the folder, as the module finds it.
    if (folderType == fs::file_type::symlink && refusal == ks::platform::kErrorAccessDenied) {
        f.Problem("no file is written: the folder " + Quoted(folder) +
                      " is a link, which the module does not follow",
                  "replace the link with a real folder, or set dump.dir to the folder it points to");
        return;
    }
    if (folderType != fs::file_type::directory) {
        f.Problem("no file is written: a file stands where the folder " + Quoted(folder) + " should be",
                  "remove or rename " + Quoted(folder) + ", or set dump.dir to another folder");
        return;
    }
    const fs::file_type fileType = TypeOf(file);
    if (fileType == fs::file_type::not_found) {
        if (!MayCreateIn(folder)) {
            f.Problem(
                "no file is written: the folder " + Quoted(folder) + " is not writable by " + UserName(),
                "let " + UserName() + " write in " + Quoted(folder) +
                    ", or set dump.dir to a folder it may write");
        } else {
            f.Say("the folder exists and is used as it is; the module creates the file at the first line");
        }
        return;
    }
    if (fileType == fs::file_type::symlink) {
        f.Problem("no file is written: the log file is a link, which the module does not follow",
                  "remove the link " + Quoted(file) + "; the module then creates the file itself");
        return;
    }
    std::string text;
    switch (fileType == fs::file_type::regular ? ProbeLogFile(file, text) : LogFileProbe::kNotAFile) {
        case LogFileProbe::kOpens:
            f.Say("the module appends to the file");
            return;
        case LogFileProbe::kDenied:
            f.Problem("no file is written: the file is not writable by " + UserName(),
                      "let " + UserName() + " write " + Quoted(file) + ", or remove it");
            return;
        case LogFileProbe::kHeld:
            f.Problem("no file is written while another process holds the file open (a host with its log on)",
                      "stop that process, or give this host another dump.dir");
            return;
        case LogFileProbe::kLinked:
            f.Problem(
                "no file is written: the log file has a second name (a hard link), which the module does "
                "not open",
                "remove " + Quoted(file) +
                    " (the other name keeps its content); the module then creates the "
                    "file itself");
            return;
        case LogFileProbe::kNotAFile:
            f.Problem("no file is written: the log file's path holds something other than a regular file",
                      "remove " + Quoted(file) + "; the module then creates the file itself");
            return;
        case LogFileProbe::kFailed:
            f.Problem("the file cannot be opened (" + text + ")",
                      "check " + Quoted(file) + " and its folder");
            return;
    }
}

void DiagnoseLog(Findings& f, const ks::HostConfig& config) {
    f.Section("log");
    const int32_t enabled = config.GetInt(u"dump.enabled");
    const int32_t mode = config.GetInt(u"dump.mode");
    char heading[160];
    std::snprintf(heading, sizeof heading, "log: dump.enabled %d (%s), dump.mode %s", enabled,
                  enabled != 0 ? "on" : "off", Sinks(mode).c_str());
    f.Fact(heading, "enabled", enabled);
    f.Quiet("mode", mode);
    CheckLetterCase(f, config);
    const bool fileSink = enabled != 0 && mode != -1 && (mode & 4) != 0;
    f.Quiet("file_sink", fileSink);
    if (enabled == 0) {
        f.Say("no log: nothing is written anywhere");
    } else if (!fileSink) {
        f.Say("the log has no file sink: no file is written (add 4 to dump.mode for one)");
    }

    const char16_t* dumpDir = config.Find(u"dump.dir");
    if (dumpDir != nullptr) {
        f.Fact("log folder: dump.dir \"" + Utf8(dumpDir) + "\"", "dump_dir", Text(dumpDir));
    } else {
        f.Quiet("dump_dir", nullptr);
    }
    // What stands in the way of the file matters only when there is one to write.
    char16_t path[kMaxPath];
    const ks::LogPathSource source = ks::LogFilePath(dumpDir, path);
    if (source == ks::LogPathSource::kNone) {
        std::string why;
        std::string fix;
        ExplainNoCommonAppData(why, fix);
        f.Fact("log file: none", "file", nullptr);
        if (!fileSink) {
            return;
        }
        f.Problem("no file is written: the default folder cannot be had: " + why, fix + ", or set dump.dir");
        return;
    }
    const std::u16string file = path;
    f.Fact("log file: " + Utf8(file) + " (" + Existence(file) + ")", "file", Text(file));
    f.Quiet("file_exists", ks::platform::PathFileExists(file.c_str()));
    if (!fileSink) {
        return;
    }
    if (source == ks::LogPathSource::kDumpDirTooLong) {
        f.Problem("dump.dir leaves no room for the file name in 259 characters: the default folder is used",
                  "give dump.dir as a shorter path");
    }
    if (source == ks::LogPathSource::kDumpDir && dumpDir[0] == u'\0') {
        f.Problem(
            "dump.dir is empty: the log file would be a bare file name in no folder, and the module never "
            "writes one: no file at all",
            "set dump.dir to a folder, or remove the key for the default folder");
        return;
    }
    const fs::path logFile(file);
    const PathClass kind = ClassifyPath(file, ks::platform::kPathSeparator == u'\\');
    std::error_code error;
    switch (kind.kind) {
        case PathKind::kAbsolute:
            DiagnoseLogFile(f, logFile);
            return;
        case PathKind::kDevice:
            f.Problem("no file is written: '" + Utf8(kind.device) +
                          "' in dump.dir is a device name, which Windows " +
                          "takes for the device wherever it stands, not for a folder",
                      "give dump.dir a path whose folders are not named CON, PRN, AUX, NUL, COM1 to COM9 or "
                      "LPT1 to LPT9 (with or without an extension)");
            return;
        case PathKind::kRelative:
            f.Problem(
                "dump.dir is relative: it is taken from the host's current folder, which for this kshost "
                "is " +
                    Quoted(fs::current_path(error)) + " and for the host service is wherever it was started",
                "give dump.dir as an absolute path");
            break;
        case PathKind::kDriveRelative:
            f.Problem("dump.dir is relative to the current folder of drive " + Utf8(file.substr(0, 2)) +
                          ", which for this kshost is " + Quoted(fs::absolute(file.substr(0, 2), error)) +
                          " and for the host service is whatever that drive's was when it started",
                      "give dump.dir as an absolute path, with a separator after the drive");
            break;
        case PathKind::kRootRelative:
            f.Problem("dump.dir starts at the root of the current drive, which for this kshost is " +
                          Quoted(fs::absolute(u"\\", error)) +
                          " and for the host service is that of wherever it was started",
                      "give dump.dir as an absolute path, with its drive");
            break;
    }
    DiagnoseLogFile(f, fs::absolute(logFile, error));
}

// The module's file: loaded as a host loads it, its two exports looked up, and let go again.
// It is not initialised: Init reads the configuration and opens the log.
bool DiagnoseModule(Findings& f, const fs::path& module) {
    f.Section("module");
    fs::path path = module;
    std::error_code error;
    const fs::path absolute = fs::absolute(module, error);
    if (!error) {
        path = absolute.lexically_normal();
    }
    f.Fact("module: " + PathToUtf8(path), "path", PathToUtf8(path));
    if (const std::string why = UnreadableBecause(path); !why.empty()) {
        f.Quiet("version", nullptr);
        f.Problem("cannot load the module " + PathToUtf8(path) + ": " + why,
                  "install the module there, or name it with --module PATH");
        return false;
    }
    const std::string version = FileVersion(path);
    f.Fact("module version: " + (version.empty() ? std::string("none recorded in the file") : version),
           "version", version.empty() ? Json() : Json(version));
    const ks::platform::ModuleHandle handle = ks::platform::LoadModule(path.u16string().c_str());
    if (handle == nullptr) {
        const std::string code = DescribeSystemError(ks::platform::LastError());
        const std::string loader = LoaderText(path);
        f.Problem("cannot load the module " + PathToUtf8(path) + ": error " + code +
                      (loader.empty() ? "" : "; the loader says: " + loader),
                  "install a module built for this system, with the libraries it needs");
        return false;
    }
    const bool exports = ks::platform::ResolveSymbol(handle, "KsCreateObject") != nullptr &&
                         ks::platform::ResolveSymbol(handle, "KsDestroyObject") != nullptr;
    ks::platform::FreeModule(handle);
    if (!exports) {
        f.Problem(PathToUtf8(path) + " is not the module: it lacks KsCreateObject or KsDestroyObject",
                  "name the module's file with --module PATH");
        return false;
    }
    return true;
}

// ksvc-http, told apart by the mark in its file (an option's number means something else to
// every other client library, so none is asked of a library without the mark): whether it will
// check the servers' certificates, as its next session reads its configuration. No session is
// opened: the library reads the file beside it and says.
void DiagnoseHttpClient(Findings& f, const ks::VelionDll& library, const fs::path& file) {
    const std::string version = VersionMark(FileBytes(file), KSVCH_MARK);
    if (version.empty()) {
        return;
    }
    const fs::path config = file.parent_path() / KSVCH_CONFIG_FILE;
    f.Fact("client library: ksvc-http " + version + ", configured by " + PathToUtf8(config), "kind",
           "ksvc-http");
    f.Quiet("version", version);
    f.Quiet("configuration", PathToUtf8(config));
    intptr_t unverified = 0;
    const int32_t code = library.ksvelion_get_option(0, KSVCH_OPTION_TLS_UNVERIFIED, &unverified);
    if (code != KSVCH_OK) {
        const char* text = library.ksvelion_text(code);
        f.Quiet("tls_verified", nullptr);
        f.Problem("ksvc-http cannot use its configuration, so every session fails (code " +
                      std::to_string(code) + "): " + (text != nullptr ? text : "no text"),
                  code == KSVCH_E_NO_CONFIG ? "write " + Quoted(config) + " (ksvc-http.md gives its keys)"
                                            : "mend " + Quoted(config) + " where the text says");
        return;
    }
    f.Fact(unverified != 0 ? "TLS verification: off" : "TLS verification: on", "tls_verified",
           unverified == 0);
    if (unverified != 0) {
        f.Problem("ksvc-http does not check the servers' certificates (verify_tls = no in " + Quoted(config) +
                      "): anyone on the way to a service can answer in its name",
                  "remove verify_tls = no from " + Quoted(config) +
                      "; to trust a private authority give ca_file (Linux) or put its certificate in the "
                      "machine's store (Windows)");
    }
}

// The client library, looked for as the module's Init looks for it (the module's own search:
// beside the host executable, the newest common-libs folder, the system's search), then let go.
bool DiagnoseClientLibrary(Findings& f) {
    f.Section("client_library");
    const std::string name = Utf8(ks::kClientLibraryName);
    ks::VelionDll library{};
    if (library.Load()) {
        const std::optional<fs::path> file = ClientLibrary::Find();
        const std::string shown = file ? PathToUtf8(*file) : name;
        f.Fact("client library: " + shown, "path", shown);
        if (file) {
            DiagnoseHttpClient(f, library, *file);
        }
        library.Unload();
        return true;
    }
    const uint32_t code = ks::platform::LastError();
    const bool missing = code == 2 || code == 3 || code == 126;
    f.Fact(missing ? "client library: not found"
                   : "client library: not bound (error " + std::to_string(code) + ")",
           "path", nullptr);
    f.Quiet("code", code);
    char16_t folder[kMaxPath] = {};
    const std::string besideHost = ks::ExecutableFolder(folder) ? Utf8(folder) : std::string();
    // The places the module tries, in its order, with the loader's words for each.
    const std::string said = ClientLibraryLoaderText();
    std::string fix;
    switch (code) {
        case 127:
            fix = "install a client library that exports all nine entry points";
            break;
        case 193:
            fix = "install a client library built for this system";
            break;
        default:
            fix = "put " + name + " beside the host executable (" + besideHost +
                  "), or in a folder commonlibs_<name>_<number> there";
            break;
    }
    f.Problem("the client library " + name + " cannot be bound: " + ExplainInitFailure(code) +
                  (said.empty() ? "" : "; the loader says: " + said),
              fix);
    return false;
}

}  // namespace

int RunInfo(const Options& options) {
    Findings f;
    f.Section("kshost");
    const std::string folder = PathToUtf8(ProgramFolder());
    f.Fact(std::string("kshost ") + KSHOST_VERSION + ": " + folder, "version", KSHOST_VERSION);
    f.Quiet("folder", folder);
    const bool module = DiagnoseModule(f, ModuleToLoad(options));
    const bool library = DiagnoseClientLibrary(f);

    f.Section("configuration");
    char16_t configPath[kMaxPath];
    const bool found = ks::ConfigFilePath(configPath);
    ks::HostConfig config;
    if (found) {
        config.Load(configPath);
        f.Fact("configuration: " + Utf8(configPath) + " (" + Existence(configPath) + ")", "path",
               Text(configPath));
        f.Quiet("exists", ks::platform::PathFileExists(configPath));
    } else {
        f.Fact("configuration: none", "path", nullptr);
    }
    DiagnoseConfiguration(f, configPath, found);
    DiagnoseLog(f, config);

    const int status = !module       ? kExitModule
                       : !library    ? kExitInit
                       : f.healthy() ? kExitSuccess
                                     : kExitProblem;
    if (options.json) {
        f.PrintJson(status);
    } else {
        f.PrintText();
    }
    return status;
}

}  // namespace kshost
