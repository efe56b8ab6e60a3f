// Faults of the log file, each made real while a host drives the module with the log on the
// console and in the file: the file cannot be opened (its folder's parent missing, a file where
// the folder should be, a folder the account may not write, the file held open by another
// process), what stands at its path is no file to write (a FIFO, a device, a link in place of
// the folder however "dump.dir" spells it, a second name of another file), or its writes fail
// (the process's file-size cap, as a full disk fails them).
// The host's asks never notice, the console keeps every line, the opening is tried again with
// every line until it works, and the file holds whole lines only. Texts from outside (a service
// name, a client library's text) cannot forge a line, and an error line is in the file at once,
// however the host ends.
#include <gmock/gmock.h>

#include "fault_fixture.h"
#include "platform/platform.h"

namespace ks::faults {
namespace {

using ::testing::ElementsAre;

std::vector<std::string> Concat(std::initializer_list<std::vector<std::string>> parts) {
    std::vector<std::string> all;
    for (const std::vector<std::string>& part : parts) {
        all.insert(all.end(), part.begin(), part.end());
    }
    return all;
}

// The log lines of count synchronous asks of the test host.
std::vector<std::string> Asks(int count) {
    std::vector<std::string> lines;
    for (int i = 0; i < count; ++i) {
        lines = Concat({lines, RequestTrace(), ResponseTrace()});
    }
    return lines;
}

enum class Opening {
    kParentMissing,
    kFileInPlaceOfTheFolder,
    kFolderNotWritable,
    kHeldByAnotherProcess,
    kFifo,
    kFifoWithAReader,
    kDevice,
    kLinkInPlaceOfTheFolder,
    kHardLinkInPlaceOfTheFile,
};

bool IsLinuxOnly(Opening fault) {
    return fault == Opening::kFifo || fault == Opening::kFifoWithAReader || fault == Opening::kDevice ||
           fault == Opening::kLinkInPlaceOfTheFolder;
}

// A FIFO or a device node at path, made by the system's own tools.
bool MakeNode(const fs::path& path, const std::vector<std::string>& kind) {
    std::vector<std::string> args = {path.string()};
    args.insert(args.end(), kind.begin(), kind.end());
    return test::RunProcess(kind.empty() ? "/usr/bin/mkfifo" : "/usr/bin/mknod", args).exitCode == 0;
}

struct OpeningFault {
    const char* name;
    Opening fault;
    const char* spelling = "";  // follows the folder in "dump.dir"
};

void PrintTo(const OpeningFault& c, std::ostream* out) {
    *out << c.name;
}

class LogOpeningFault : public FaultTest, public testing::WithParamInterface<OpeningFault> {};

TEST_P(LogOpeningFault, ConsoleKeepsEveryLineAndTheFileOpensOnceItCan) {
    const Opening fault = GetParam().fault;
    if (IsLinuxOnly(fault) && OnWindows()) {
        GTEST_SKIP() << "FIFOs and device nodes are not files on Windows, and a link needs a privilege there";
    }
    fs::path logs = Root() / "logs";
    fs::path file = logs / "cloud-srv.log";
    const fs::path released = Root() / "released";
    const fs::path elsewhere = Root() / "elsewhere";
    std::unique_ptr<test::Child> holder;
    switch (fault) {
        case Opening::kParentMissing:
            logs = Root() / "gone" / "logs";
            file = logs / "cloud-srv.log";
            break;
        case Opening::kFileInPlaceOfTheFolder:
            test::WriteFile(logs, "a file, not a folder\n");
            break;
        case Opening::kFolderNotWritable:
            if (OnWindows()) {
                GTEST_SKIP()
                    << "file modes are a Linux notion, and Wine keeps no access list set on a folder";
            }
            if (ModesAreIgnored()) {
                GTEST_SKIP() << "this account writes whatever the folder's mode (root); the .Unprivileged "
                                "entry runs this case as an ordinary account";
            }
            fs::create_directory(logs);
            fs::permissions(logs, fs::perms::owner_read | fs::perms::owner_exec);
            break;
        case Opening::kHeldByAnotherProcess:
            fs::create_directory(logs);
            holder = Hold(file, released);
            ASSERT_TRUE(holder->WaitForLine("held")) << holder->output();
            break;
        case Opening::kFifo:
            fs::create_directory(logs);
            ASSERT_TRUE(MakeNode(file, {}));
            break;
        case Opening::kFifoWithAReader:
            // The reader waits for a writer; one that goes away would end the host by SIGPIPE.
            fs::create_directory(logs);
            ASSERT_TRUE(MakeNode(file, {}));
            holder = std::make_unique<test::Child>("/bin/cat", std::vector<std::string>{file.string()});
            ASSERT_TRUE(holder->started());
            break;
        case Opening::kDevice:
            fs::create_directory(logs);
            if (!MakeNode(file, {"c", "1", "3"})) {  // the null device
                GTEST_SKIP() << "this account may not make device nodes";
            }
            break;
        case Opening::kLinkInPlaceOfTheFolder:
            fs::create_directory(elsewhere);
            fs::create_directory_symlink(elsewhere, logs);
            break;
        case Opening::kHardLinkInPlaceOfTheFile:
            fs::create_directory(logs);
            fs::create_directory(elsewhere);
            test::WriteFile(elsewhere / "other.txt", "another file\n");
            fs::create_hard_link(elsewhere / "other.txt", file);
            break;
    }
    const fs::path host = Standard();
    WriteConfig("[dump]\nenabled=1\nmode=5\ndir=" + PathUtf8(logs) + GetParam().spelling + "\n");
    const fs::path repaired = Root() / "repaired";
    auto child = Start(
        host, Script({"new a init a start a session a ask 2 wait", repaired, "ask 2 release destroy a"}));
    ASSERT_TRUE(child->WaitForLine("waiting")) << child->output();

    switch (fault) {
        case Opening::kParentMissing:
            EXPECT_FALSE(fs::exists(logs.parent_path()));
            fs::create_directory(logs.parent_path());
            break;
        case Opening::kFileInPlaceOfTheFolder:
            EXPECT_EQ(test::ReadFile(logs), "a file, not a folder\n");
            fs::remove(logs);
            break;
        case Opening::kFolderNotWritable:
            EXPECT_TRUE(fs::is_empty(logs));
            fs::permissions(logs, fs::perms::owner_all);
            break;
        case Opening::kHeldByAnotherProcess:
            // At most the byte-order mark of the holder, which may still sit in its buffer.
            EXPECT_THAT(test::ReadFile(file), testing::AnyOf("", kBom));
            test::WriteFile(released, "");
            EXPECT_EQ(holder->Wait(), 0) << holder->output();
            break;
        case Opening::kFifo:
        case Opening::kDevice:
            fs::remove(file);
            break;
        case Opening::kFifoWithAReader:
            EXPECT_EQ(holder->output(), "") << "the reader got lines";
            holder.reset();  // gone, as readers go
            fs::remove(file);
            break;
        case Opening::kLinkInPlaceOfTheFolder:
            EXPECT_TRUE(fs::is_empty(elsewhere)) << "the link was followed";
            fs::remove(logs);
            break;
        case Opening::kHardLinkInPlaceOfTheFile:
            EXPECT_EQ(test::ReadFile(elsewhere / "other.txt"), "another file\n") << "the link was written";
            fs::remove(file);
            break;
    }
    test::WriteFile(repaired, "");
    const HostRun run = Finish(*child);

    ASSERT_EQ(run.exitCode, 0) << run.output;
    EXPECT_THAT(run.Steps("init a"), ElementsAre("init a 0"));
    EXPECT_THAT(run.Steps("ask"), ElementsAre("ask 0x2", "ask 0x2"));
    const std::vector<std::string> whileFailing = Concat({{kTrace + Traced("Cloud::Start")}, Asks(2)});
    const std::vector<std::string> afterwards =
        Concat({Asks(2), {kTrace + Traced("Cloud::~Cloud"), Report(0)}});
    EXPECT_EQ(run.LogLines(), Concat({whileFailing, afterwards})) << "the console got every line";
    EXPECT_EQ(run.LogLinesAfter("resumed"), afterwards);
    EXPECT_EQ(FileLines(file), afterwards) << "the file from the first line after the repair on";
}

INSTANTIATE_TEST_SUITE_P(
    Faults, LogOpeningFault,
    testing::Values(
        OpeningFault{"parent_missing", Opening::kParentMissing},
        OpeningFault{"file_in_place_of_the_folder", Opening::kFileInPlaceOfTheFolder},
        OpeningFault{"folder_not_writable", Opening::kFolderNotWritable},
        OpeningFault{"held_by_another_process", Opening::kHeldByAnotherProcess},
        OpeningFault{"fifo", Opening::kFifo}, OpeningFault{"fifo_with_a_reader", Opening::kFifoWithAReader},
        OpeningFault{"device", Opening::kDevice},
        OpeningFault{"link_in_place_of_the_folder", Opening::kLinkInPlaceOfTheFolder},
        // however "dump.dir" spells the folder, the link is in its place
        OpeningFault{"link_in_place_of_the_folder_dot", Opening::kLinkInPlaceOfTheFolder, "/."},
        OpeningFault{"link_in_place_of_the_folder_dot_slash", Opening::kLinkInPlaceOfTheFolder, "/./"},
        OpeningFault{"link_in_place_of_the_folder_double_slash", Opening::kLinkInPlaceOfTheFolder, "//"},
        OpeningFault{"hard_link_in_place_of_the_file", Opening::kHardLinkInPlaceOfTheFile}),
    testing::PrintToStringParamName());

struct WriteFault {
    const char* name;
    uint64_t cap;            // bytes the process may write into a file
    bool signalled = false;  // a write at the cap raises SIGXFSZ, which ends the process
};

void PrintTo(const WriteFault& c, std::ostream* out) {
    *out << c.name;
}

// The bytes of a Linux log file that holds lines.
std::string FileOf(const std::vector<std::string>& lines) {
    std::string bytes = kBom;
    for (const std::string& line : lines) {
        bytes += line + "\n";
    }
    return bytes;
}

class LogWriteFault : public FaultTest, public testing::WithParamInterface<WriteFault> {};

// The process may not write past a cap on the size of its files: a write past it fails
// (SIGXFSZ ignored), as a full disk fails it, or ends the process (SIGXFSZ as it comes, set by
// the host's parent), so the log never makes one. The file stops growing before the cap, at the
// end of the last line that fits whole; the host's asks, the console and the process itself
// carry on as if nothing happened.
TEST_P(LogWriteFault, FileStopsAtTheLastWholeLineBeforeTheCap) {
    if (OnWindows()) {
        GTEST_SKIP() << "Windows has no cap on the size of the files a process writes";
    }
    const WriteFault& c = GetParam();
#if defined(__SANITIZE_THREAD__)
    if (c.signalled) {
        GTEST_SKIP() << "the thread sanitizer's runtime writes a file of its own of 512 KiB as the host "
                        "starts, which the cap ends before the module is loaded";
    }
#endif
    const uint64_t cap = c.cap;
    const fs::path host = Standard();
    const fs::path logs = Root() / "logs";
    WriteConfig(LogConfig(5, logs));
    const std::string steps = "new a init a start a session a ask 40 release destroy a";
    const std::string bytes = std::to_string(cap);
    const HostRun run = c.signalled ? Finish(*Start(host, Script({steps.c_str()}), {},
                                                    {"/usr/bin/prlimit", "--fsize=" + bytes, "--"}))
                                    : Run(host, Script({"fsize", bytes.c_str(), steps.c_str()}));
    ASSERT_EQ(run.exitCode, 0) << run.output;
    if (!c.signalled) {
        ASSERT_THAT(run.Steps("fsize"), ElementsAre("fsize set"));
    }
    EXPECT_THAT(run.Steps("ask"), ElementsAre("ask 0x40"));
    const std::vector<std::string> lines =
        Concat({{kTrace + Traced("Cloud::Start")}, Asks(40), {kTrace + Traced("Cloud::~Cloud"), Report(0)}});
    EXPECT_EQ(run.LogLines(), lines) << "the console got every line";

    // A cap inside the byte-order mark leaves the file empty, never starting with a cut mark
    // that no later opening would mend.
    const std::string wanted = FileOf(lines);
    ASSERT_GT(wanted.size(), cap);
    std::size_t kept = cap < kBom.size() ? 0 : wanted.rfind('\n', cap - 1) + 1;
    kept = kept < kBom.size() && cap >= kBom.size() ? kBom.size() : kept;
    EXPECT_EQ(test::ReadFile(logs / "cloud-srv.log"), wanted.substr(0, kept));
}

INSTANTIATE_TEST_SUITE_P(Caps, LogWriteFault,
                         testing::Values(WriteFault{"no_byte", 0}, WriteFault{"part_of_the_mark", 2},
                                         WriteFault{"inside_the_first_line", 20},
                                         WriteFault{"four_kilobytes", 4096},
                                         WriteFault{"no_byte_signalled", 0, true},
                                         WriteFault{"part_of_the_mark_signalled", 2, true},
                                         WriteFault{"four_kilobytes_signalled", 4096, true}),
                         testing::PrintToStringParamName());

class LogFaults : public FaultTest {};

// ---- a log folder outside the file system (Windows) ------------------------------------------

struct NamespaceCase {
    const char* name;
    const char* folder;  // "dump.dir"
};

void PrintTo(const NamespaceCase& c, std::ostream* out) {
    *out << c.name;
}

class LogNamespaceFault : public FaultTest, public testing::WithParamInterface<NamespaceCase> {};

// "dump.dir" names the pipes' namespace, where any local user may serve a pipe named like the
// log file: the log never connects to it (such a server could act as the host), and the
// console gets every line as it would with no file at all. The opening itself refuses the path
// before it reaches the pipe, whatever the steps before it did.
TEST_P(LogNamespaceFault, ThePipeIsNeverReached) {
    if (!OnWindows()) {
        GTEST_SKIP() << "pipes and devices have no paths among the files on Linux";
    }
#ifdef KS_FAULT_LIBRARIES
    const fs::path released = Root() / "released";
    const fs::path server =
        (test::SelfPath().parent_path() / KS_FAULT_LIBRARIES / "pipe-server" / "pipe_server.exe")
            .lexically_normal();
    test::Child pipe(server, {"cloud-srv.log", PathUtf8(released)});
    ASSERT_TRUE(pipe.WaitForLine("listening")) << pipe.output();
    const fs::path host = Standard();
    WriteConfig(std::string("[dump]\nenabled=1\nmode=5\ndir=") + GetParam().folder + "\n");
    const HostRun run = Run(host, Script({"new a init a start a session a ask 1 release destroy a"}));
    const std::u16string file =
        test::Utf8Path(std::string(GetParam().folder) + "\\cloud-srv.log").u16string();
    platform::SetLastError(0);
    platform::LogFile* opened = platform::OpenLogFile(file.c_str());
    EXPECT_EQ(opened, nullptr);
    EXPECT_EQ(platform::LastError(), platform::kErrorInvalidName);
    platform::CloseLogFile(opened);
    test::WriteFile(released, "");
    EXPECT_EQ(pipe.Wait(), 0);
    ASSERT_EQ(run.exitCode, 0) << run.output;
    EXPECT_THAT(run.Steps("ask"), ElementsAre("ask 0x1"));
    EXPECT_EQ(
        run.LogLines(),
        Concat({{kTrace + Traced("Cloud::Start")}, Asks(1), {kTrace + Traced("Cloud::~Cloud"), Report(0)}}));
    EXPECT_EQ(test::Lines(pipe.output()), (std::vector<std::string>{"listening", "no client"}));
#endif
}

INSTANTIATE_TEST_SUITE_P(Spellings, LogNamespaceFault,
                         testing::Values(NamespaceCase{"device_form", "\\\\.\\pipe"},
                                         NamespaceCase{"device_form_slashes", "//./pipe"},
                                         NamespaceCase{"long_form", "\\\\?\\pipe"},
                                         NamespaceCase{"device_form_trailing_separator", "\\\\.\\pipe\\"}),
                         testing::PrintToStringParamName());

// A folder written in the long form that names a drive is a file path as any other.
TEST_F(LogFaults, LongFormOfADrivePathStillWorks) {
    if (!OnWindows()) {
        GTEST_SKIP() << "the long form is a Windows spelling";
    }
    const fs::path logs = Root() / "logs";
    const fs::path host = Standard();
    WriteConfig("[dump]\nenabled=1\nmode=4\ndir=\\\\?\\" + PathUtf8(logs) + "\n");
    const HostRun run = Run(host, Script({"new a init a start a session a ask 2 release destroy a"}));
    ASSERT_EQ(run.exitCode, 0) << run.output;
    EXPECT_EQ(
        FileLines(logs / "cloud-srv.log"),
        Concat({{kTrace + Traced("Cloud::Start")}, Asks(2), {kTrace + Traced("Cloud::~Cloud"), Report(0)}}));
}

// The writes fail part way (an error line is written at once, so the cap cuts it), then there
// is room again: the file goes on with whole lines, none cut and none glued to a part of
// another, in the order the console got them, and the last ones all there.
TEST_F(LogFaults, FileKeepsWholeLinesWhenTheDiskFillsAndEmptiesAgain) {
    if (OnWindows()) {
        GTEST_SKIP() << "Windows has no cap on the size of the files a process writes";
    }
    const fs::path host = Standard();
    const fs::path logs = Root() / "logs";
    WriteConfig(LogConfig(5, logs));
    const HostRun run =
        Run(host, Script({"fsize 4096 new a init a start a session a ask 40 fake-result ask 7 ask 3",
                          "fsize 100000000 fake-result ask 0 ask 2 release destroy a"}));
    ASSERT_EQ(run.exitCode, 0) << run.output;
    ASSERT_THAT(run.Steps("fsize"), ElementsAre("fsize set", "fsize set"));
    const std::vector<std::string> console = run.LogLines();
    const std::vector<std::string> last = Concat({Asks(2), {kTrace + Traced("Cloud::~Cloud"), Report(3)}});
    ASSERT_GE(console.size(), last.size());
    EXPECT_EQ(
        std::vector<std::string>(console.end() - static_cast<std::ptrdiff_t>(last.size()), console.end()),
        last);

    const std::vector<std::string> written = FileLines(logs / "cloud-srv.log");
    std::size_t next = 0;  // every line of the file is a line of the console, in order
    for (const std::string& line : written) {
        while (next < console.size() && console[next] != line) {
            ++next;
        }
        ASSERT_LT(next, console.size()) << "not a line the log wrote: " << line;
        ++next;
    }
    ASSERT_GE(written.size(), last.size());
    EXPECT_EQ(
        std::vector<std::string>(written.end() - static_cast<std::ptrdiff_t>(last.size()), written.end()),
        last);
}

// An error line is in the file as soon as it is written, with the lines before it: a host
// killed right after it (SIGKILL; TerminateProcess on Windows) leaves no buffer to lose it.
TEST_F(LogFaults, ErrorLineSurvivesTheHostBeingKilled) {
    const fs::path host = Standard();
    const fs::path logs = Root() / "logs";
    WriteConfig(LogConfig(5, logs));
    auto child = Start(host, Script({"new a init a start a session a ask 2 fake-result ask 7 ask 1 wait",
                                     Root() / "never"}));
    ASSERT_TRUE(child->WaitForLine("waiting")) << child->output();
    const std::vector<std::string> lines =
        Concat({{kTrace + Traced("Cloud::Start")},
                Asks(2),
                RequestTrace(),
                {kError + Traced("Velion::Ask") + " error 7 : fake text 7"}});
    child.reset();  // killed
    EXPECT_EQ(FileLines(logs / "cloud-srv.log"), lines);
}

// Texts that come from outside the module (the host's service name, the client library's text
// for a code) hold line ends and terminal controls: written escaped, each message stays one
// line, and the file shows as many error lines as the report counts.
TEST_F(LogFaults, TextsFromOutsideCannotForgeALine) {
    const fs::path host = Standard();
    const fs::path logs = Root() / "logs";
    WriteConfig(LogConfig(5, logs));
    const std::string forged = "\n" + kError + "forged\r\n\x1b[2K\t\x7f";
    const std::string escaped = "\\n" + kError + "forged\\r\\n\\x1b[2K\\t\\x7f";
    const HostRun run =
        Run(host,
            {"new",          "a",           "init", "a", "start",     "a", "session",       "a",   "service",
             "svc" + forged, "fake-result", "ask",  "7", "fake-text", "7", "text" + forged, "ask", "1",
             "release",      "destroy",     "a"});
    ASSERT_EQ(run.exitCode, 0) << run.output;
    std::vector<std::string> request = RequestTrace();
    request[1] = kTrace + "    <service>svc" + escaped + "</service>";
    const std::vector<std::string> lines =
        Concat({{kTrace + Traced("Cloud::Start")},
                request,
                {kError + Traced("Velion::Ask") + " error 7 : text" + escaped,
                 kTrace + Traced("Cloud::~Cloud"), Report(1)}});
    EXPECT_EQ(run.LogLines(), lines) << "the console";
    EXPECT_EQ(FileLines(logs / "cloud-srv.log"), lines) << "the file";
}

// The folder's mode bits, as the test host reads them; empty when it cannot.
std::string ModeOf(const fs::path& host, const fs::path& folder) {
    const test::ProcessResult run = test::RunProcess(host, {"mode", PathUtf8(folder)});
    const std::string said = run.output.substr(0, run.output.find_first_of("\r\n"));
    return run.exitCode == 0 && said.starts_with("mode ") && said != "mode unknown" ? said.substr(5) : "";
}

// The log's access list goes on a folder that the log made, never on one that was there (it may
// be shared, or the host's current folder). Wine keeps a list set on a folder only as the
// folder's mode bits, so those show whether one was set.
TEST_F(LogFaults, AccessListGoesOnlyOnAFolderTheLogMade) {
    if (!OnWindows()) {
        GTEST_SKIP() << "Linux sets no access list on any folder; one that exists is used as it is";
    }
    const fs::path host = Standard();
    const fs::path plain = Root() / "plain";
    fs::create_directory(plain);
    const std::string untouched = ModeOf(host, plain);
    if (untouched.empty()) {
        GTEST_SKIP() << "a folder's access list is seen here only through Wine's file modes";
    }
    struct Case {
        const char* what;
        const char* folder;
        bool exists;
        bool listed;  // an access list was set on the folder
    };
    const Case cases[] = {
        {"a folder the log made", "new-logs", false, true},
        {"a folder that was there", "existing-logs", true, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const fs::path logs = Root() / c.folder;
        if (c.exists) {
            fs::create_directory(logs);
        }
        WriteConfig(LogConfig(5, logs));
        const HostRun run = Run(host, Script({"new a init a start a session a ask 2 release destroy a"}));
        ASSERT_EQ(run.exitCode, 0) << run.output;
        EXPECT_EQ(ModeOf(host, logs) != untouched, c.listed) << "mode " << ModeOf(host, logs);
        EXPECT_EQ(FileLines(logs / "cloud-srv.log"), Concat({{kTrace + Traced("Cloud::Start")},
                                                             Asks(2),
                                                             {kTrace + Traced("Cloud::~Cloud"), Report(0)}}));
    }
}

}  // namespace
}  // namespace ks::faults
