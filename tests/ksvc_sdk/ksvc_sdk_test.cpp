// The client SDK as a library author relies on it, through the nine entry points of libraries
// built on it: completions that come exactly once (or never, for a refused ask), abandoned
// completions, option 8 draining a library's own loop and the SDK's pool, copies of requests
// that outlive the call, texts and exceptions.
#include <kscloud/ksvc.hpp>

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/platform.h"
#include "sdk_test_library.h"
#include "test_support.h"
#include "velion_library.h"

namespace ks::test {
namespace {

constexpr auto kWaitLimit = std::chrono::seconds(20);

// A test library loaded from beside the tests, with one session open.
class Library : public VelionEntries {
public:
    explicit Library(const char* file) {
        const std::filesystem::path path = SelfPath().parent_path() / KS_SDK_TEST_LIBRARY_DIR / file;
        _module = platform::LoadModule(path.u16string().c_str());
        if (_module == nullptr) {
            ADD_FAILURE() << "cannot load " << path;
            return;
        }
        const std::string missing =
            BindEntries(*this, [&](const char* name) { return platform::ResolveSymbol(_module, name); });
        EXPECT_EQ(missing, "");
        EXPECT_EQ(ksvelion_init(&session), 0);
    }
    ~Library() {
        if (_module != nullptr) {
            if (session != 0) {
                EXPECT_EQ(ksvelion_uninit(session), 0);
            }
            EXPECT_EQ(ksvelion_set_option(0, KSVELION_OPTION_STOP, 0, 0), 0);
            platform::FreeModule(_module);
        }
    }
    Library(const Library&) = delete;
    Library& operator=(const Library&) = delete;

    bool loaded() const { return _module != nullptr && session != 0; }

    SessionHandle session = 0;

private:
    platform::ModuleHandle _module = nullptr;
};

// A request that owns its bytes, in the record form the module hands over.
struct Asked {
    explicit Asked(std::string service_,
                   std::vector<std::string> questions_ = {"one", std::string("t\0o", 3)})
        : service(std::move(service_)), questions(std::move(questions_)) {
        record.service = service.c_str();
        record.timeout = 2000;
        for (const std::string& question : questions) {
            pointers.push_back(question.data());
            lengths.push_back(static_cast<uint32_t>(question.size()));
        }
        KsRequestSetItems(&record, static_cast<uint32_t>(questions.size()), pointers.data(), lengths.data());
    }
    std::string service;
    std::vector<std::string> questions;
    std::vector<const void*> pointers;
    std::vector<uint32_t> lengths;
    RequestRecord record{};
};

// Completions as they arrive, each with its status and answers; the response goes back at once.
class Completions {
public:
    struct Entry {
        void* context;
        int32_t status;
        std::vector<std::string> answers;
    };

    explicit Completions(Library& library) : _library(library) {}

    static void Complete(ResponseRecord* response, void* context) {
        auto* self = static_cast<Completions*>(context);
        Entry entry{context, response == nullptr ? -1 : response->status, {}};
        if (response != nullptr) {
            entry.answers = Answers(*response);
            self->_library.ksvelion_free_response(response);
        }
        std::lock_guard lock(self->_lock);
        self->_entries.push_back(std::move(entry));
        self->_changed.notify_all();
    }

    int32_t Ask(Asked& asked) {
        return _library.ksvelion_ask_async(_library.session, &asked.record, &Complete, this);
    }

    bool WaitFor(std::size_t count) {
        std::unique_lock lock(_lock);
        return _changed.wait_for(lock, kWaitLimit, [&] { return _entries.size() >= count; });
    }
    std::vector<Entry> Entries() {
        std::lock_guard lock(_lock);
        return _entries;
    }

private:
    Library& _library;
    std::mutex _lock;
    std::condition_variable _changed;
    std::vector<Entry> _entries;
};

struct AskCase {
    const char* service;
    int32_t result;  // of ksvelion_ask_async
    std::size_t completions;
    int32_t status;  // of the one completion
};

void PrintTo(const AskCase& entry, std::ostream* out) {
    *out << entry.service;
}

class SdkAsyncTest : public ::testing::TestWithParam<AskCase> {};

TEST_P(SdkAsyncTest, AnAcceptedAskCompletesOnceARefusedOneNever) {
    const AskCase& entry = GetParam();
    Library library(KS_SDK_LOOP_LIBRARY);
    ASSERT_TRUE(library.loaded());
    Completions completions(library);
    Asked asked(entry.service);
    EXPECT_EQ(completions.Ask(asked), entry.result);
    if (entry.completions > 0) {
        ASSERT_TRUE(completions.WaitFor(entry.completions));
    }
    // Option 8 returns once every accepted ask has completed: nothing is still to come.
    ASSERT_EQ(library.ksvelion_set_option(0, KSVELION_OPTION_STOP, 0, 0), 0);
    const std::vector<Completions::Entry> entries = completions.Entries();
    ASSERT_EQ(entries.size(), entry.completions);
    if (!entries.empty()) {
        EXPECT_EQ(entries[0].context, &completions);
        EXPECT_EQ(entries[0].status, entry.status);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, SdkAsyncTest,
    ::testing::Values(AskCase{"later", 0, 1, 0}, AskCase{"drop", 0, 1, KSVC_SDK_E_ABANDONED},
                      AskCase{"refuse", kSdkTestRefused, 0, 0},
                      // Refused after the completion was taken on: it is owed,
                      // so the ask counts as accepted.
                      AskCase{"taken", 0, 1, 0}, AskCase{"throw", KSVC_SDK_E_FAILED, 0, 0}),
    [](const ::testing::TestParamInfo<AskCase>& entry) { return std::string(entry.param.service); });

TEST(SdkStop, OptionEightWaitsForTheLibrarysOwnLoopAndLaterAsksAreServedAgain) {
    Library library(KS_SDK_LOOP_LIBRARY);
    ASSERT_TRUE(library.loaded());
    Completions completions(library);
    ASSERT_EQ(library.ksvelion_set_option(0, kSdkTestDelayOption, 60000, 0), 0);
    constexpr std::size_t kAsks = 20;
    std::vector<Asked> asked;
    asked.reserve(kAsks);
    for (std::size_t i = 0; i < kAsks; ++i) {
        asked.emplace_back("later");
        ASSERT_EQ(completions.Ask(asked.back()), 0);
    }
    ASSERT_EQ(library.ksvelion_set_option(0, KSVELION_OPTION_STOP, 0, 0), 0);
    std::vector<Completions::Entry> entries = completions.Entries();
    ASSERT_EQ(entries.size(), kAsks) << "option 8 returned before every accepted ask completed";
    for (const Completions::Entry& entry : entries) {
        EXPECT_EQ(entry.status, kSdkTestStopped);
        EXPECT_EQ(entry.answers, asked[0].questions) << "the loop answers from its copy of the request";
    }
    ASSERT_EQ(library.ksvelion_set_option(0, kSdkTestDelayOption, 0, 0), 0);
    Asked again("later");
    ASSERT_EQ(completions.Ask(again), 0);
    ASSERT_TRUE(completions.WaitFor(kAsks + 1));
    EXPECT_EQ(completions.Entries().back().status, 0);
}

TEST(SdkStop, UninitWaitsForTheSessionsAsksOnTheLibrarysLoop) {
    Library library(KS_SDK_LOOP_LIBRARY);
    ASSERT_TRUE(library.loaded());
    Completions completions(library);
    ASSERT_EQ(library.ksvelion_set_option(0, kSdkTestDelayOption, 100, 0), 0);
    Asked asked("later");
    for (int i = 0; i < 3; ++i) {
        ASSERT_EQ(completions.Ask(asked), 0);
    }
    ASSERT_EQ(library.ksvelion_uninit(library.session), 0);
    library.session = 0;
    EXPECT_EQ(completions.Entries().size(), 3u);
}

TEST(SdkPool, AsynchronousAsksOfASynchronousLibraryRunOnThePoolOverACopy) {
    Library library(KS_SDK_POOL_LIBRARY);
    ASSERT_TRUE(library.loaded());
    Completions completions(library);
    constexpr int kAsks = 50;
    const std::vector<std::string> questions = {"first", std::string("se\0cond", 7), "third"};
    for (int i = 0; i < kAsks; ++i) {
        Asked asked("pooled", questions);
        asked.record.timeout = i;
        ASSERT_EQ(completions.Ask(asked), 0);
        // The request's memory is overwritten as soon as the call returns.
        for (std::string& question : asked.questions) {
            question.assign(question.size(), 'x');
        }
        asked.service.assign(asked.service.size(), 'x');
    }
    Asked refused("refuse");
    ASSERT_TRUE(completions.WaitFor(kAsks));
    ASSERT_EQ(library.ksvelion_set_option(0, KSVELION_OPTION_STOP, 0, 0), 0);
    std::vector<Completions::Entry> entries = completions.Entries();
    ASSERT_EQ(entries.size(), static_cast<std::size_t>(kAsks));
    std::vector<bool> seen(kAsks, false);
    for (const Completions::Entry& entry : entries) {
        ASSERT_GE(entry.status, 0);
        ASSERT_LT(entry.status, kAsks);
        seen[entry.status] = true;
        EXPECT_EQ(entry.answers,
                  (std::vector<std::string>{"first", std::string("se\0cond", 7), "third", "pooled"}));
    }
    EXPECT_EQ(std::count(seen.begin(), seen.end(), true), kAsks) << "each ask completed once";
    intptr_t running = -1;
    ASSERT_EQ(library.ksvelion_get_option(0, kSdkTestRunningOption, &running), 0);
    EXPECT_EQ(running, 0) << "option 8 joined the pool";
    // A refused synchronous ask becomes the status of its asynchronous completion.
    ASSERT_EQ(completions.Ask(refused), 0);
    ASSERT_TRUE(completions.WaitFor(kAsks + 1));
    EXPECT_EQ(completions.Entries().back().status, kSdkTestRefused);
}

TEST(SdkEntries, TextsAnswerTheLibrarysCodesThenTheSdksAndEveryOther) {
    Library library(KS_SDK_LOOP_LIBRARY);
    ASSERT_TRUE(library.loaded());
    EXPECT_STREQ(library.ksvelion_text(kSdkTestRefused), "refused by the loop library");
    EXPECT_STREQ(library.ksvelion_text(kSdkTestRefusedAfterTaking), "made when asked");
    EXPECT_STREQ(library.ksvelion_text(0), "success");
    EXPECT_STREQ(library.ksvelion_text(KSVC_SDK_E_ABANDONED), "the ask was abandoned without an answer");
    EXPECT_STREQ(library.ksvelion_text(123456), "unknown code");
}

TEST(SdkEntries, RequestsAndHandlesTheSdkRefusesNeverReachTheLibrary) {
    Library library(KS_SDK_LOOP_LIBRARY);
    ASSERT_TRUE(library.loaded());
    Completions completions(library);
    Asked asked("later");
    ResponseRecord* response = reinterpret_cast<ResponseRecord*>(&response);
    EXPECT_EQ(library.ksvelion_ask(library.session + 1000, &asked.record, &response), KSVC_SDK_E_BAD_HANDLE);
    EXPECT_EQ(response, nullptr);
    RequestRecord unreadable = asked.record;
    unreadable.data = nullptr;  // two questions without their array
    EXPECT_EQ(library.ksvelion_ask(library.session, &unreadable, &response), KSVC_SDK_E_INVALID_ARGUMENT);
    EXPECT_EQ(library.ksvelion_ask_async(library.session, &unreadable, &Completions::Complete, &completions),
              KSVC_SDK_E_INVALID_ARGUMENT);
    EXPECT_EQ(library.ksvelion_ask(library.session, nullptr, &response), KSVC_SDK_E_INVALID_ARGUMENT);
    EXPECT_EQ(library.ksvelion_free_response(nullptr), KSVC_SDK_E_INVALID_ARGUMENT);
    Asked thrown("throw");
    EXPECT_EQ(library.ksvelion_ask(library.session, &thrown.record, &response), KSVC_SDK_E_FAILED);
    EXPECT_EQ(response, nullptr);
    EXPECT_EQ(library.ksvelion_set_option(0, 99, 0, 0), KSVC_SDK_E_UNKNOWN_OPTION);
    ASSERT_EQ(library.ksvelion_set_option(0, KSVELION_OPTION_STOP, 0, 0), 0);
    EXPECT_TRUE(completions.Entries().empty());
}

// ---- the client-library page's libraries -----------------------------------------------------

#ifdef KS_SDK_CHECKER
struct GuideCase {
    const char* name;
    const char* library;
    const char* service;
};

void PrintTo(const GuideCase& entry, std::ostream* out) {
    *out << entry.name;
}

class SdkGuideTest : public ::testing::TestWithParam<GuideCase> {};

// What an author is told to run: every check, warnings failing too.
TEST_P(SdkGuideTest, PassesEveryCheckStrictly) {
    const GuideCase& entry = GetParam();
    const std::filesystem::path folder = SelfPath().parent_path();
    const ProcessResult run = RunProcess(
        folder / KS_SDK_CHECKER,
        {"--strict", "--service", entry.service, (folder / KS_SDK_TEST_LIBRARY_DIR / entry.library).string()},
        {}, 110000);
    EXPECT_EQ(run.exitCode, 0) << run.output;
    EXPECT_NE(run.output.find(" 0 warned, 0 failed"), std::string::npos) << run.output;
}

INSTANTIATE_TEST_SUITE_P(Pages, SdkGuideTest,
                         ::testing::Values(GuideCase{"sdk", KS_SDK_GUIDE_LIBRARY, "upper"},
                                           GuideCase{"c", KS_SDK_GUIDE_C_LIBRARY, "echo"}),
                         [](const ::testing::TestParamInfo<GuideCase>& entry) {
                             return std::string(entry.param.name);
                         });
#endif

// The page shows each library whole, as the first block after it names the file: the page and
// the files must not drift apart, since only the files are built and checked.
TEST(SdkGuide, ThePageShowsItsLibrariesAsTheyAre) {
    const std::filesystem::path source = SelfPath().parent_path() / KS_SDK_SOURCE;
    const std::string page = ReadFile(source / "docs" / "client-library.md");
    ASSERT_FALSE(page.empty());
    for (const auto& [file, fence] :
         {std::pair{"guide_library.cpp", "```cpp\n"}, std::pair{"c_library.c", "```c\n"}}) {
        const std::string named = std::string("`tests/ksvc_sdk/") + file + "`";
        const std::size_t at = page.find(named);
        ASSERT_NE(at, std::string::npos) << "the page no longer names " << named;
        const std::size_t start = page.find(fence, at);
        ASSERT_NE(start, std::string::npos) << "no block after " << named;
        const std::size_t begin = start + std::strlen(fence);
        const std::size_t end = page.find("```\n", begin);
        EXPECT_EQ(page.substr(begin, end - begin), ReadFile(source / "tests" / "ksvc_sdk" / file))
            << "the page's copy of " << file << " differs from the file";
    }
}

}  // namespace
}  // namespace ks::test
