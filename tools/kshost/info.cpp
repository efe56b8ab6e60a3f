// kshost info: where things were found, and what the module will do with its configuration
// and its log, and why, each problem with its fix. The paths are the module's own (one unit
// builds them for both); what happens to them follows the module's rules for its log: one
// folder level made when missing, nothing written to a bare file name, the file a regular file
// reached without following a link, opened without blocking, and held by one writer at a time.
#include <cstdio>

#include "commands.h"
#include "config/host_config.h"
#include "errors.h"
#include "failure.h"
#include "module_file.h"
#include "os.h"
#include "platform/platform.h"
#include "plugin/host_paths.h"
#include "text.h"

namespace kshost {

namespace {

using ks::platform::kMaxPath;
namespace fs = std::filesystem;

// What the module will do, under the line it explains; a problem comes with its fix.
void Say(const std::string& what) {
    // The text is an argument and not the format, so a % in a path or a configured value prints as
    // it is.
    std::printf("  %s\n", what.c_str());
}
void Problem(const std::string& what, const std::string& fix) {
    std::printf("  problem: %s\n  fix: %s\n", what.c_str(), fix.c_str());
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
void CheckLetterCase(const ks::HostConfig& config) {
    for (const char16_t* wanted : {u"dump.enabled", u"dump.mode", u"dump.dir"}) {
        const std::u16string exact = wanted;
        for (const auto& [key, value] : config.Entries()) {
            // An exact spelling needs no warning, and a key of another length cannot differ in
            // letter case alone.
            if (key == exact || key.size() != exact.size()) {
                continue;
            }
            bool same = true;
            for (std::size_t i = 0; i < key.size() && same; ++i) {
                // Folds A to Z and leaves other units alone, which is enough because the wanted
                // names are plain lower-case ASCII. "Dump.Enabled" thus matches "dump.enabled".
                const char16_t unit = key[i] >= u'A' && key[i] <= u'Z' ? key[i] + (u'a' - u'A') : key[i];
                same = unit == exact[i];
            }
            if (same) {
                // The fixed positions rely on every wanted name starting with "dump" and a dot:
                // "Dump.Enabled" splits into "Dump" and "Enabled". A name from a section of
                // another length would need the dot looked up. The search goes on after a match,
                // so each misspelt variant gets its own message.
                const std::string section = Utf16ToUtf8(key.substr(0, 4));
                const std::string name = Utf16ToUtf8(key.substr(5));
                Problem("[" + section + "] " + name + "=" + Utf16ToUtf8(value) +
                            " is not read: the module reads \"" + Utf16ToUtf8(exact) +
                            "\", names spelled exactly so",
                        "write the section as [dump] and the key as " + Utf16ToUtf8(exact.substr(5)));
            }
        }
    }
}

// The path may be read only when found is true; the caller's buffer is not initialised otherwise.
void DiagnoseConfiguration(const char16_t* path, bool found) {
    if (!found) {
        std::string why;
        std::string fix;
        ExplainNoCommonAppData(why, fix);
        Problem("no configuration is read, and the log stays off: " + why, fix);
        return;
    }
    const fs::path file(path);
    switch (TypeOf(file)) {
        case fs::file_type::not_found:
            Say("the module reads no configuration: the log stays off");
            // The advice depends on how much is missing: with the folder gone too, writing the
            // file alone would fail.
            if (TypeOf(file.parent_path()) == fs::file_type::not_found) {
                Say("fix, to turn it on: create the folder " + Quoted(file.parent_path()) +
                    " and in it kshost.ini with [dump] enabled=1");
            } else {
                Say("fix, to turn it on: write [dump] enabled=1 into " + Quoted(file));
            }
            return;
        case fs::file_type::regular:
        // A link is accepted here, unlike for the log file, and goes through the same reading test
        // as a regular file. An empty reason means that the file can be read.
        case fs::file_type::symlink:
            if (UnreadableBecause(file).empty()) {
                Say("the module reads it at the first Init of the process");
                return;
            }
            Problem("the file cannot be read by " + UserName() + ": the module runs with no configuration",
                    "let " + UserName() + " read " + Quoted(file));
            return;
        default:
            Problem("something other than a file stands at that path: the module reads no configuration",
                    "replace " + Quoted(file) + " with the configuration file");
            return;
    }
}

// The folder the module makes for the log and the file it opens, and what stands in the way.
void DiagnoseLogFile(const fs::path& file) {
    // The checks go from the outside in, folder first and then file, and the first obstacle ends
    // them. The user therefore gets one problem at a time and may meet the next one on another
    // run.
    const fs::path folder = file.parent_path();
    const fs::file_type folderType = TypeOf(folder);
    if (folderType == fs::file_type::not_found) {
        // Just one level can be made, so the parent decides: for a file /a/b/c.log with /a/b
        // missing, /a has to be a folder that can be written to.
        const fs::path parent = folder.parent_path();
        if (TypeOf(parent) != fs::file_type::directory) {
            Problem("no file is written: the folder " + Quoted(folder) + " is missing and so is its parent " +
                        Quoted(parent) + "; the module makes only the last folder",
                    "create " + Quoted(parent) + " (mkdir -p)");
        } else if (!MayCreateIn(parent)) {
            Problem("no file is written: the module cannot make the folder " + Quoted(folder) + ": " +
                        Quoted(parent) + " is not writable by " + UserName(),
                    "create " + Quoted(folder) + " writable by " + UserName() +
                        ", or set dump.dir to a folder it may write");
        } else {
            Say("the module makes the folder " + Quoted(folder) +
                " (only it may write there), then the file, at the first line");
        }
        return;
    }
    // Has to precede the test for a directory: TypeOf does not resolve links, so a link to a real
    // folder would fail that test and be described as a file.
    if (folderType == fs::file_type::symlink) {
        Problem("no file is written: the folder " + Quoted(folder) +
                    " is a link, which the module does not follow",
                "replace the link with a real folder, or set dump.dir to the folder it points to");
        return;
    }
    if (folderType != fs::file_type::directory) {
        Problem("no file is written: a file stands where the folder " + Quoted(folder) + " should be",
                "remove or rename " + Quoted(folder) + ", or set dump.dir to another folder");
        return;
    }
    const fs::file_type fileType = TypeOf(file);
    if (fileType == fs::file_type::not_found) {
        if (!MayCreateIn(folder)) {
            Problem("no file is written: the folder " + Quoted(folder) + " is not writable by " + UserName(),
                    "let " + UserName() + " write in " + Quoted(folder) +
                        ", or set dump.dir to a folder it may write");
        } else {
            Say("the folder exists and is used as it is; the module creates the file at the first line");
        }
        return;
    }
    // Links are told apart before the switch, which would otherwise report them as something other
    // than a regular file.
    if (fileType == fs::file_type::symlink) {
        Problem("no file is written: the log file is a link, which the module does not follow",
                "remove the link " + Quoted(file) + "; the module then creates the file itself");
        return;
    }
    std::string text;
    // Only a regular file is probed; any other type goes straight to kNotAFile without a call to
    // ProbeLogFile. The text it is handed is used for kFailed alone.
    switch (fileType == fs::file_type::regular ? ProbeLogFile(file, text) : LogFileProbe::kNotAFile) {
        case LogFileProbe::kOpens:
            Say("the module appends to the file");
            return;
        case LogFileProbe::kDenied:
            Problem("no file is written: the file is not writable by " + UserName(),
                    "let " + UserName() + " write " + Quoted(file) + ", or remove it");
            return;
        case LogFileProbe::kHeld:
            Problem("no file is written while another process holds the file open (a host with its log on)",
                    "stop that process, or give this host another dump.dir");
            return;
        case LogFileProbe::kNotAFile:
            Problem("no file is written: the log file's path holds something other than a regular file",
                    "remove " + Quoted(file) + "; the module then creates the file itself");
            return;
        case LogFileProbe::kFailed:
            Problem("the file cannot be opened (" + text + ")", "check " + Quoted(file) + " and its folder");
            return;
    }
}

// Prints the settings and the log file's path whatever the mode, then looks for obstacles only if
// a file would be written.
void DiagnoseLog(const ks::HostConfig& config) {
    const int32_t enabled = config.GetInt(u"dump.enabled");
    const int32_t mode = config.GetInt(u"dump.mode");
    std::printf("log: dump.enabled %d (%s), dump.mode %s\n", enabled, enabled != 0 ? "on" : "off",
                Sinks(mode).c_str());
    CheckLetterCase(config);
    // The test for -1 is needed because its bits include 4. Mode 6 has a file sink, mode 3 has
    // none.
    const bool fileSink = enabled != 0 && mode != -1 && (mode & 4) != 0;
    if (enabled == 0) {
        Say("no log: nothing is written anywhere");
    } else if (!fileSink) {
        Say("the log has no file sink: no file is written (add 4 to dump.mode for one)");
    }

    // Null means that the key is absent, which leads to the default folder; a key that is present
    // but empty is a different case, handled further down.
    const char16_t* dumpDir = config.Find(u"dump.dir");
    if (dumpDir != nullptr) {
        std::printf("log folder: dump.dir \"%s\"\n", Utf16ToUtf8(dumpDir).c_str());
    }
    // What stands in the way of the file matters only when there is one to write.
    char16_t path[kMaxPath];
    const ks::LogPathSource source = ks::LogFilePath(dumpDir, path);
    // No path was chosen, so the buffer must not be read; every way through this block returns.
    if (source == ks::LogPathSource::kNone) {
        std::string why;
        std::string fix;
        ExplainNoCommonAppData(why, fix);
        std::printf("log file: none\n");
        if (!fileSink) {
            return;
        }
        Problem("no file is written: the default folder cannot be had: " + why, fix + ", or set dump.dir");
        return;
    }
    const std::u16string file = path;
    std::printf("log file: %s (%s)\n", Utf16ToUtf8(file).c_str(), Existence(file).c_str());
    if (!fileSink) {
        return;
    }
    // There is no return here: the path now lies in the default folder, and that still has to be
    // checked.
    if (source == ks::LogPathSource::kDumpDirTooLong) {
        Problem("dump.dir leaves no room for the file name in 259 characters: the default folder is used",
                "give dump.dir as a shorter path");
    }
    // The source is tested first so that dumpDir, which may be null when the default folder is
    // used, is not dereferenced. This also has to come before the test for a relative path, as a
    // bare file name is relative too and would get the wrong advice.
    if (source == ks::LogPathSource::kDumpDir && dumpDir[0] == u'\0') {
        Problem(
            "dump.dir is empty: the log file would be a bare file name in no folder, and the module never "
            "writes one: no file at all",
            "set dump.dir to a folder, or remove the key for the default folder");
        return;
    }
    const fs::path logFile(file);
    if (logFile.is_relative()) {
        std::error_code error;
        const fs::path current = fs::current_path(error);
        Problem(
            "dump.dir is relative: it is taken from the host's current folder, which for this kshost is " +
                Quoted(current) + " and for the host service is wherever it was started",
            "give dump.dir as an absolute path");
        // Joining matters for the parent steps: the parent of a plain "logs" is an empty path,
        // which would look missing. With the current folder /srv, dump.dir "logs" is checked as
        // /srv/logs. The finding holds for that current folder only.
        DiagnoseLogFile(current / logFile);
        return;
    }
    DiagnoseLogFile(logFile);
}

}  // namespace

// Runs Init first but keeps its code until the end, so a failed Init still gets the full report on
// files and settings before the exit status tells of it.
int RunInfo(const Options& options) {
    ModuleHost host(ModuleToLoad(options));
    const uint32_t code = host.Init();
    const std::optional<std::filesystem::path> library = ClientLibrary::Find();

    std::printf("kshost %s: %s\n", KSHOST_VERSION, PathToUtf8(ProgramFolder()).c_str());
    std::printf("module: %s\n", PathToUtf8(host.path()).c_str());
    const std::string version = FileVersion(host.path());
    std::printf("module version: %s\n", version.empty() ? "none recorded in the file" : version.c_str());
    // The path is shown as the bound library only if Init succeeded and the search found a file;
    // either one alone is not enough.
    if (code == 0 && library) {
        std::printf("client library: %s\n", PathToUtf8(*library).c_str());
    } else {
        std::printf("client library: not bound (Init returned %s)\n", DescribeSystemError(code).c_str());
    }

    char16_t configPath[kMaxPath];
    const bool found = ks::ConfigFilePath(configPath);
    ks::HostConfig config;
    // Without a path the store stays empty, and DiagnoseLog below then describes an unconfigured
    // log.
    if (found) {
        config.Load(configPath);
        std::printf("configuration: %s (%s)\n", Utf16ToUtf8(configPath).c_str(),
                    Existence(configPath).c_str());
    } else {
        std::printf("configuration: none\n");
    }
    DiagnoseConfiguration(configPath, found);
    DiagnoseLog(config);

    // Only Init's code decides the exit status. Problems printed about the configuration or the
    // log leave it at success.
    if (code != 0) {
        throw Failure(kExitInit, InitFailure(code));
    }
    return kExitSuccess;
}

}  // namespace kshost
