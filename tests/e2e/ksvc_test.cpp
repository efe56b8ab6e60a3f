// The reference client library on its own, driven through its nine entry points as the plug-in
// drives them: services, refusals, latency and timeout, failures, options, the worker pool and
// the counters that tell a leak.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "ksvc_library.h"
#include "ksvc_options.h"
#include "test_support.h"

namespace ks::e2e {
namespace {

using std::chrono::milliseconds;
using Clock = std::chrono::steady_clock;
using ::testing::ElementsAre;
using ::testing::ElementsAreArray;

// Opens a session through KsvcTest, sends it Request records, and compares return codes,
// ResponseRecord contents and the library's counters with what the test expects. Synchronous asks
// mostly go through KsvcTest::Ask, which also frees the response; asynchronous ones report to a
// Completions object on a worker thread, and the test frees what it takes from there. Stopping the
// pool or closing a session waits for pending asks, so tests do that before they check that
// nothing more arrived. TearDown closes the session and compares the responses handed out with
// those freed, so a test that keeps a response fails there.
constexpr auto kWaitLimit = std::chrono::seconds(20);

// Names the cases of a table by their own name field (each case type also prints as its name).
struct CaseName {
    // Works for a case type with a name member. GoogleTest makes the result part of the test's
    // name, so case names must be unique within a table and consist of letters, digits and
    // underscores.
    template <class Case>
    std::string operator()(const ::testing::TestParamInfo<Case>& entry) const {
        return entry.param.name;
    }
};

// One session of a loaded library.
class KsvcTest : public ::testing::Test {
protected:
    // If the init fails, GoogleTest skips the test body but still runs TearDown, which is why that
    // one checks the session for 0.
    void SetUp() override { ASSERT_EQ(lib.ksvelion_init(&session), KSVC_OK); }
    // The session is closed first because uninit waits for its pending asks; only then do the
    // counters stand still. Both counters are running totals, so equal values mean nothing is left
    // out, whatever their size.
    void TearDown() override {
        if (session != 0) {
            EXPECT_EQ(lib.ksvelion_uninit(session), KSVC_OK);
        }
        // Whatever a test asked, every response went back.
        EXPECT_EQ(lib.Get(KSVC_OPTION_RESPONSES_OUT), lib.Get(KSVC_OPTION_RESPONSES_FREED));
    }

    // A synchronous ask; the answers, or the code as the test's failure.
    int32_t Ask(Request& request, int32_t* status = nullptr, std::vector<std::string>* answers = nullptr) {
        // Starts as a non-null junk value, its own address, so the null check after a failed ask
        // proves that the library wrote the null itself.
        ResponseRecord* response = reinterpret_cast<ResponseRecord*>(&response);  // must be overwritten
        const int32_t code = lib.ksvelion_ask(session, &request.record(), &response);
        if (code != KSVC_OK) {
            EXPECT_EQ(response, nullptr) << "a failed ask hands out no response";
            return code;
        }
        // EXPECT rather than ASSERT, because GoogleTest's fatal assertions return without a value
        // and so work only in functions returning void.
        EXPECT_NE(response, nullptr);
        if (status != nullptr) {
            *status = response->status;
        }
        // The answers are copied into the caller's strings before the response is freed below, so
        // they stay valid after Ask returns.
        if (answers != nullptr) {
            *answers = Answers(*response);
        }
        EXPECT_EQ(lib.ksvelion_free_response(response), KSVC_OK);
        return code;
    }

    Ksvc lib;
    // 0 means no open session. A test that closes the session itself must set this back to 0, or
    // TearDown closes it a second time and fails on the refusal.
    SessionHandle session = 0;
};

// Completions of asynchronous asks, recorded with the thread they ran on.
class Completions {
public:
    // Holds the raw response, which stays the test's to free; neither Take nor the destructor
    // gives it back to the library.
    struct Entry {
        ResponseRecord* response;
        void* context;
        std::thread::id thread;
    };

    // Static so that it can be passed as a plain function pointer, with the object travelling as
    // the context. Notifying under the lock keeps a waiter from leaving WaitFor, and perhaps
    // destroying the object, before notify_all has returned.
    static void Complete(ResponseRecord* response, void* self) {
        auto* completions = static_cast<Completions*>(self);
        std::lock_guard lock(completions->_lock);
        completions->_entries.push_back({response, self, std::this_thread::get_id()});
        completions->_changed.notify_all();
    }

    // Waits until count completions have arrived; false after the wait limit.
    bool WaitFor(std::size_t count) {
        std::unique_lock lock(_lock);
        // The predicate covers completions that came before the wait began as well as spurious
        // wake-ups. It accepts more than count entries, so a test that needs an exact number
        // checks the size as well.
        return _changed.wait_for(lock, kWaitLimit, [&] { return _entries.size() >= count; });
    }

    // Moves the entries out, so a later call returns just those that arrived in between, and
    // size() counts from zero again.
    std::vector<Entry> Take() {
        std::lock_guard lock(_lock);
        return std::move(_entries);
    }

    // Takes the lock because workers may still be appending while the test asks.
    std::size_t size() {
        std::lock_guard lock(_lock);
        return _entries.size();
    }

private:
    std::mutex _lock;
    std::condition_variable _changed;
    std::vector<Entry> _entries;
};

// ---- services ---------------------------------------------------------------------------

struct EchoCase {
    const char* name;
    std::vector<std::string> questions;
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of
// EchoCase; elsewhere, failures would print the case as raw bytes.
void PrintTo(const EchoCase& entry, std::ostream* out) {
    *out << entry.name;
}

// KsvcTest already derives from testing::Test, so the parameter comes in through
// WithParamInterface instead of TestWithParam, which would bring a second Test base.
class KsvcEchoTest : public KsvcTest, public ::testing::WithParamInterface<EchoCase> {};

TEST_P(KsvcEchoTest, AnswersEachQuestionWithItsOwnBytes) {
    Request request("echo", GetParam().questions);
    // EveryCodeHasItsOwnText lists -1 among the unknown codes, so a status the library forgot to
    // write cannot pass for a real one.
    int32_t status = -1;
    std::vector<std::string> answers;
    ASSERT_EQ(Ask(request, &status, &answers), KSVC_OK);
    EXPECT_EQ(status, KSVC_OK);
    EXPECT_THAT(answers, ElementsAreArray(GetParam().questions));
}

// The binary strings are built with an explicit length. From the literal alone, "\x00\xff\x00\x10"
// would end at its first zero byte and the case would ask an empty question instead of four bytes.
INSTANTIATE_TEST_SUITE_P(
    Forms, KsvcEchoTest,
    ::testing::Values(EchoCase{"none", {}}, EchoCase{"one_text_inline", {Text("hello")}},
                      EchoCase{"binary_with_zeros", {std::string("\x00\xff\x00\x10", 4)}},
                      EchoCase{"two_in_arrays", {Text("a"), std::string("\x01\x02\x03", 3)}},
                      EchoCase{"many_of_all_sizes",
                               {"x", std::string(100000, 'q'), Text(""), "yz", "0123456789"}}),
    CaseName{});

TEST_F(KsvcTest, ResponseFormFollowsTheAnswerCount) {
    // One answer inline (data is the bytes, lengths the length), two or more through arrays.
    Request one("echo", {"abc"});
    ResponseRecord* response = nullptr;
    ASSERT_EQ(lib.ksvelion_ask(session, &one.record(), &response), KSVC_OK);
    EXPECT_EQ(response->count, 1);
    EXPECT_EQ(response->lengths, 3u);
    EXPECT_EQ(std::string(static_cast<const char*>(response->data), 3), "abc");
    // Freed before the pointer is used again: the next ask overwrites it, and the lost response
    // would show up as a difference in TearDown.
    EXPECT_EQ(lib.ksvelion_free_response(response), KSVC_OK);

    Request none("echo");
    ASSERT_EQ(lib.ksvelion_ask(session, &none.record(), &response), KSVC_OK);
    EXPECT_EQ(response->count, 0);
    EXPECT_EQ(response->data, nullptr);
    EXPECT_EQ(response->lengths, 0u);
    EXPECT_EQ(lib.ksvelion_free_response(response), KSVC_OK);
}

TEST_F(KsvcTest, ResponseOutlivesTheRequestAndItsBuffers) {
    ResponseRecord* response = nullptr;
    {
        // The request and its strings are destroyed at the end of this block, before the answers
        // are read. A response that pointed into the request's buffers instead of holding its own
        // copy would be read after they are gone.
        Request request("echo", {"first", "second"});
        ASSERT_EQ(lib.ksvelion_ask(session, &request.record(), &response), KSVC_OK);
    }
    EXPECT_THAT(Answers(*response), ElementsAre("first", "second"));
    EXPECT_EQ(lib.ksvelion_free_response(response), KSVC_OK);
}

struct LookupCase {
    const char* name;
    std::vector<std::string> keys;
    // The status of the whole response, not of one key: a single missing key turns it into
    // KSVC_STATUS_NOT_FOUND.
    int32_t status;
    // One entry for each key, in the order of the keys, with an empty string where the key was not
    // found.
    std::vector<std::string> answers;
};

void PrintTo(const LookupCase& entry, std::ostream* out) {
    *out << entry.name;
}

class KsvcLookupTest : public KsvcTest, public ::testing::WithParamInterface<LookupCase> {};

// A key that is not found does not fail the ask: the call still returns KSVC_OK, and the miss
// shows in the response's status.
TEST_P(KsvcLookupTest, AnswersFromTheTableBesideTheLibrary) {
    Request request("lookup", GetParam().keys);
    int32_t status = -1;
    std::vector<std::string> answers;
    ASSERT_EQ(Ask(request, &status, &answers), KSVC_OK);
    EXPECT_EQ(status, GetParam().status);
    EXPECT_THAT(answers, ElementsAreArray(GetParam().answers));
}

// In "mixed", the keys answer, nobody and ping give 42, an empty string and pong, so a miss in the
// middle neither ends the lookup nor shifts later answers. The key ping is asked here through Text
// and in another case as bare bytes, and both find pong. The UTF-8 literal is split before its
// final e because e is a hex digit and would otherwise be read as part of the \x9f escape.
INSTANTIATE_TEST_SUITE_P(
    Keys, KsvcLookupTest,
    ::testing::Values(LookupCase{"text_with_terminator", {Text("hello")}, KSVC_OK, {"world"}},
                      LookupCase{"bytes_without_terminator", {"ping"}, KSVC_OK, {"pong"}},
                      LookupCase{"utf8_key",
                                 {Text("gr\xc3\xbc\xc3\x9f"
                                       "e")},
                                 KSVC_OK,
                                 {"greetings"}},
                      LookupCase{"not_found", {Text("nobody")}, KSVC_STATUS_NOT_FOUND, {""}},
                      LookupCase{"case_matters", {Text("Hello")}, KSVC_STATUS_NOT_FOUND, {""}},
                      LookupCase{"mixed",
                                 {Text("answer"), Text("nobody"), Text("ping")},
                                 KSVC_STATUS_NOT_FOUND,
                                 {"42", "", "pong"}},
                      LookupCase{"no_keys", {}, KSVC_OK, {}}),
    CaseName{});

// A copy of the library in a folder of its own, with the table the test writes beside it.
class KsvcOwnTableTest : public ::testing::Test {
protected:
    // Copies the library because it reads the table beside its own file; writing next to the
    // shared one would disturb the other lookup tests. A null table writes no file at all, which
    // differs from an empty table.
    std::filesystem::path Install(const std::string* table) {
        const std::filesystem::path file = folder.path() / KsvcFile().filename();
        std::filesystem::copy_file(KsvcFile(), file);
        if (table != nullptr) {
            ks::test::WriteFile(folder.path() / "ksvc-lookup.tsv", *table);
        }
        return file;
    }

    // A fixture member, so it is destroyed after the Ksvc object local to the test body, not while
    // that object still exists.
    ks::test::TempDir folder;
};

TEST_F(KsvcOwnTableTest, TableFileRules) {
    // A line splits at its first tab, so "tabs\ta\tb" maps tabs to "a\tb". A carriage return
    // before the line end is dropped, the first of two equal keys wins, and the last line counts
    // without a line end. Lines that start with # or have no tab give no key.
    const std::string table =
        "# comment\tnot a key\n"
        "\n"
        "plain\tvalue\n"
        "windows\tline end\r\n"
        "no tab on this line\n"
        "first\tkept\n"
        "first\tdropped\n"
        "empty\t\n"
        "tabs\ta\tb\n"
        "last\tno line end";
    const std::filesystem::path file = Install(&table);
    Ksvc lib(file);
    SessionHandle session = 0;
    // This fixture does not derive from KsvcTest, so the test opens and closes its own session and
    // frees its response without TearDown checking it.
    ASSERT_EQ(lib.ksvelion_init(&session), KSVC_OK);
    Request request("lookup", {"plain", "windows", "first", "empty", "tabs", "last", "# comment",
                               "no tab on this line", ""});
    ResponseRecord* response = nullptr;
    ASSERT_EQ(lib.ksvelion_ask(session, &request.record(), &response), KSVC_OK);
    // The last three keys are absent, and that alone sets the status. In the answers, the empty
    // value of "empty" and the missing keys look the same, as empty strings.
    EXPECT_EQ(response->status, KSVC_STATUS_NOT_FOUND);
    EXPECT_THAT(Answers(*response),
                ElementsAre("value", "line end", "kept", "", "a\tb", "no line end", "", "", ""));
    EXPECT_EQ(lib.ksvelion_free_response(response), KSVC_OK);
    EXPECT_EQ(lib.ksvelion_uninit(session), KSVC_OK);
}

TEST_F(KsvcOwnTableTest, LookupWithoutTableIsRefusedAndEchoStillWorks) {
    Ksvc lib(Install(nullptr));
    SessionHandle session = 0;
    ASSERT_EQ(lib.ksvelion_init(&session), KSVC_OK);
    Request lookup("lookup", {Text("hello")});
    ResponseRecord* response = nullptr;
    // The missing table is reported by the ask itself, not by init, which succeeded above; that is
    // what keeps echo usable in the same session.
    EXPECT_EQ(lib.ksvelion_ask(session, &lookup.record(), &response), KSVC_E_NO_TABLE);
    EXPECT_EQ(response, nullptr);
    Completions completions;
    EXPECT_EQ(lib.ksvelion_ask_async(session, &lookup.record(), &Completions::Complete, &completions),
              KSVC_E_NO_TABLE);

    Request echo("echo", {"still here"});
    ASSERT_EQ(lib.ksvelion_ask(session, &echo.record(), &response), KSVC_OK);
    EXPECT_THAT(Answers(*response), ElementsAre("still here"));
    EXPECT_EQ(lib.ksvelion_free_response(response), KSVC_OK);
    EXPECT_EQ(lib.ksvelion_uninit(session), KSVC_OK);
    // Checked after the uninit, which waits for the session's asks, so a completion wrongly queued
    // for the refused ask would have been counted by now.
    EXPECT_EQ(completions.size(), 0u);
}

// ---- refusals ---------------------------------------------------------------------------

struct Refusal {
    // The cases below fill these fields by position, so a new field belongs at the end; one
    // inserted earlier would shift the values of the existing cases.
    const char* name;
    int32_t code;
    // Makes the call in each form of asking; the record may be broken on purpose.
    bool nullRecord = false;
    // A null here asks for a record whose service pointer is null, as opposed to the empty name,
    // which is refused with a different code.
    const char* service = "echo";
    bool staleHandle = false;
    bool brokenArrays = false;
};

void PrintTo(const Refusal& entry, std::ostream* out) {
    *out << entry.name;
}

class KsvcRefusalTest : public KsvcTest, public ::testing::WithParamInterface<Refusal> {};

TEST_P(KsvcRefusalTest, EveryFormOfAskingRefusesWithTheSameCode) {
    const Refusal& refusal = GetParam();
    SessionHandle handle = session;
    if (refusal.staleHandle) {
        // The stale handle comes from a real session that is opened and closed again, so it is a
        // value the library once gave out and not just a number it has never seen.
        ASSERT_EQ(lib.ksvelion_init(&handle), KSVC_OK);
        ASSERT_EQ(lib.ksvelion_uninit(handle), KSVC_OK);
    }
    // A null service is built as an empty name first; the null goes only into the copied record
    // below, after the request has been set up normally.
    Request request(refusal.service == nullptr ? "" : refusal.service, {"q1", "q2"});
    // The faults go into a copy, so the request's own record stays intact.
    RequestRecord record = request.record();
    if (refusal.service == nullptr) {
        record.service = nullptr;
    }
    if (refusal.brokenArrays) {
        // The record still counts two questions but no longer says how long they are, so the
        // library has to refuse it before it reads them.
        record.lengths = 0;
    }
    const RequestRecord* asked = refusal.nullRecord ? nullptr : &record;
    // Read after the set-up and before the three calls, so the comparison at the end covers these
    // calls alone.
    const intptr_t out = lib.Get(KSVC_OPTION_RESPONSES_OUT);

    ResponseRecord* response = nullptr;
    EXPECT_EQ(lib.ksvelion_ask(handle, asked, &response), refusal.code);
    EXPECT_EQ(response, nullptr);
    Completions completions;
    EXPECT_EQ(lib.ksvelion_ask_async(handle, asked, &Completions::Complete, &completions), refusal.code);
    EXPECT_EQ(lib.ksvelion_push_info(handle, asked), refusal.code);

    // The stop returns after pending asks have completed. Without it, the check for zero
    // completions could pass merely because a wrongly accepted ask had not run yet.
    EXPECT_EQ(lib.ksvelion_set_option(0, KSVC_OPTION_STOP, 0, 0), KSVC_OK);
    EXPECT_EQ(completions.size(), 0u) << "a refused ask never completes";
    EXPECT_EQ(lib.Get(KSVC_OPTION_RESPONSES_OUT), out);
    EXPECT_EQ(lib.Get(KSVC_OPTION_PUSHES), 0);
}

// The positions after the code are nullRecord, service, staleHandle and brokenArrays; those left
// out keep their defaults. The "Echo" case shows that service names are matched with their case.
INSTANTIATE_TEST_SUITE_P(
    Codes, KsvcRefusalTest,
    ::testing::Values(Refusal{"unknown_service", KSVC_E_UNKNOWN_SERVICE, false, "translate"},
                      Refusal{"empty_service", KSVC_E_UNKNOWN_SERVICE, false, ""},
                      Refusal{"service_in_other_case", KSVC_E_UNKNOWN_SERVICE, false, "Echo"},
                      Refusal{"null_service", KSVC_E_INVALID_ARGUMENT, false, nullptr},
                      Refusal{"null_record", KSVC_E_INVALID_ARGUMENT, true},
                      Refusal{"closed_handle", KSVC_E_BAD_HANDLE, false, "echo", true},
                      Refusal{"arrays_missing", KSVC_E_INVALID_ARGUMENT, false, "echo", false, true}),
    CaseName{});

TEST_F(KsvcTest, HandlesThatAreNotOpenAreRefused) {
    Request request("echo", {"x"});
    ResponseRecord* response = nullptr;
    // Zero, a number well past the one open session, and the largest value, so the handle check is
    // tried at both ends of the range.
    for (const SessionHandle handle : {SessionHandle{0}, session + 1000, ~SessionHandle{0}}) {
        EXPECT_EQ(lib.ksvelion_ask(handle, &request.record(), &response), KSVC_E_BAD_HANDLE) << handle;
        EXPECT_EQ(lib.ksvelion_uninit(handle), KSVC_E_BAD_HANDLE) << handle;
        intptr_t value = 0;
        // For the option calls, handle 0 is valid and means the library's defaults, so zero is
        // left out here although asking and closing refuse it.
        if (handle != 0) {
            EXPECT_EQ(lib.ksvelion_get_option(handle, KSVC_OPTION_LATENCY_MS, &value), KSVC_E_BAD_HANDLE);
            EXPECT_EQ(lib.ksvelion_set_option(handle, KSVC_OPTION_LATENCY_MS, 1, 0), KSVC_E_BAD_HANDLE);
        }
    }
    // A handle is never handed out twice, not even after its session closed.
    SessionHandle closed = 0;
    ASSERT_EQ(lib.ksvelion_init(&closed), KSVC_OK);
    ASSERT_EQ(lib.ksvelion_uninit(closed), KSVC_OK);
    SessionHandle next = 0;
    ASSERT_EQ(lib.ksvelion_init(&next), KSVC_OK);
    EXPECT_NE(next, closed);
    EXPECT_NE(next, session);
    // Closing the old handle again while a newer session is open shows that the stale value does
    // not reach its successor; the uninit of next then still succeeds.
    EXPECT_EQ(lib.ksvelion_uninit(closed), KSVC_E_BAD_HANDLE);
    EXPECT_EQ(lib.ksvelion_uninit(next), KSVC_OK);
}

// The other arguments are valid in each call, so the null pointer alone can be the reason for the
// refusal.
TEST_F(KsvcTest, NullPointersAreRefused) {
    Request request("echo", {"x"});
    EXPECT_EQ(lib.ksvelion_init(nullptr), KSVC_E_INVALID_ARGUMENT);
    EXPECT_EQ(lib.ksvelion_ask(session, &request.record(), nullptr), KSVC_E_INVALID_ARGUMENT);
    EXPECT_EQ(lib.ksvelion_ask_async(session, &request.record(), nullptr, nullptr), KSVC_E_INVALID_ARGUMENT);
    EXPECT_EQ(lib.ksvelion_free_response(nullptr), KSVC_E_INVALID_ARGUMENT);
    EXPECT_EQ(lib.ksvelion_get_option(0, KSVC_OPTION_LATENCY_MS, nullptr), KSVC_E_INVALID_ARGUMENT);
}

TEST_F(KsvcTest, EveryCodeHasItsOwnText) {
    // A code added to the library has to be added here as well, or nothing checks that its text is
    // its own.
    const std::vector<int32_t> codes = {KSVC_OK,
                                        KSVC_STATUS_NOT_FOUND,
                                        KSVC_E_INVALID_ARGUMENT,
                                        KSVC_E_BAD_HANDLE,
                                        KSVC_E_UNKNOWN_SERVICE,
                                        KSVC_E_TIMEOUT,
                                        KSVC_E_CLOUD_FAILURE,
                                        KSVC_E_UNKNOWN_OPTION,
                                        KSVC_E_BAD_OPTION_VALUE,
                                        KSVC_E_NO_RESOURCES,
                                        KSVC_E_NO_TABLE,
                                        KSVC_E_IN_COMPLETION};
    std::vector<std::string> texts;
    for (const int32_t code : codes) {
        const char* text = lib.ksvelion_text(code);
        ASSERT_NE(text, nullptr) << code;
        EXPECT_NE(std::string(text), "") << code;
        EXPECT_NE(std::string(text), lib.ksvelion_text(-12345)) << code << " has the text of an unknown code";
        // Each text is compared with those collected before it, which covers every pair once. The
        // comparison with the text of -12345 above catches a known code that falls through to the
        // text for unknown ones.
        for (const std::string& other : texts) {
            EXPECT_NE(other, text) << code;
        }
        texts.emplace_back(text);
    }
    // Any code at all gets a text, also the plug-in's own and the extremes.
    for (const int32_t code : {-1, -2, -3, 2, 99, 110, INT32_MIN, INT32_MAX}) {
        ASSERT_NE(lib.ksvelion_text(code), nullptr) << code;
        EXPECT_STREQ(lib.ksvelion_text(code), "unknown code") << code;
    }
}

// ---- latency, timeout, failures ---------------------------------------------------------

struct TimingCase {
    const char* name;
    int32_t latencyMs;
    int32_t timeoutMs;
    int32_t code;    // of the synchronous ask, and the status of the asynchronous one
    int32_t tookMs;  // at least this long
};

void PrintTo(const TimingCase& entry, std::ostream* out) {
    *out << entry.name;
}

class KsvcTimingTest : public KsvcTest, public ::testing::WithParamInterface<TimingCase> {};

TEST_P(KsvcTimingTest, TimeoutBoundsTheLatency) {
    const TimingCase& timing = GetParam();
    ASSERT_EQ(lib.ksvelion_set_option(session, KSVC_OPTION_LATENCY_MS, timing.latencyMs, 0), KSVC_OK);
    // The timeout travels in the request while the latency belongs to the session, so one request
    // serves both forms of asking below.
    Request request("echo", {"tick"}, timing.timeoutMs);

    Clock::time_point start = Clock::now();
    EXPECT_EQ(Ask(request), timing.code);
    // The cast drops fractions of a millisecond, so 149.9 ms counts as 149 and fails a minimum of
    // 150, while 150.9 ms counts as 150 and passes.
    milliseconds took = std::chrono::duration_cast<milliseconds>(Clock::now() - start);
    EXPECT_GE(took.count(), timing.tookMs);
    // Well before the latency when the timeout is shorter: the timeout, not the latency, ended it.
    if (timing.code == KSVC_E_TIMEOUT) {
        EXPECT_LT(took.count(), timing.latencyMs);
    }

    Completions completions;
    start = Clock::now();
    // Accepted with KSVC_OK even when the ask will time out; here the timeout arrives as the
    // status of the response, and the response must be freed like any other.
    ASSERT_EQ(lib.ksvelion_ask_async(session, &request.record(), &Completions::Complete, &completions),
              KSVC_OK);
    ASSERT_TRUE(completions.WaitFor(1));
    took = std::chrono::duration_cast<milliseconds>(Clock::now() - start);
    EXPECT_GE(took.count(), timing.tookMs);
    const auto entries = completions.Take();
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_EQ(entries[0].response->status, timing.code);
    const std::vector<std::string> expected =
        timing.code == KSVC_OK ? std::vector<std::string>{"tick"} : std::vector<std::string>{};
    EXPECT_EQ(Answers(*entries[0].response), expected);
    EXPECT_EQ(lib.ksvelion_free_response(entries[0].response), KSVC_OK);
}

// With 150 ms for both latency and timeout the ask still succeeds, so only a latency above the
// timeout ends it early. A timeout of 0 therefore passes at latency 0 but fails at 5000, and -1
// sets no limit. The timeout cases use latencies far above the timeout, which leaves a slow
// machine room before the upper bound.
INSTANTIATE_TEST_SUITE_P(Cases, KsvcTimingTest,
                         ::testing::Values(TimingCase{"no_latency", 0, 2000, KSVC_OK, 0},
                                           TimingCase{"latency_within_timeout", 150, 2000, KSVC_OK, 150},
                                           TimingCase{"latency_equal_to_timeout", 150, 150, KSVC_OK, 150},
                                           TimingCase{"timeout_shorter", 10000, 200, KSVC_E_TIMEOUT, 200},
                                           TimingCase{"negative_timeout_no_limit", 150, -1, KSVC_OK, 150},
                                           TimingCase{"zero_timeout_immediate", 0, 0, KSVC_OK, 0},
                                           TimingCase{"zero_timeout_with_latency", 5000, 0, KSVC_E_TIMEOUT,
                                                      0}),
                         CaseName{});

TEST_F(KsvcTest, FailureRateIsHonouredAndCounted) {
    Request request("echo", {"x"});
    // The bounds on failures among 400 asks. At 30 percent, 120 are expected; for independent
    // failures the standard deviation is about 9, so 80 to 160 allows more than four of them each
    // way. At 0 and 100 percent the count must be exact.
    struct Rate {
        int32_t percent;
        int low;
        int high;
    };
    for (const Rate rate : {Rate{0, 0, 0}, Rate{100, 400, 400}, Rate{30, 80, 160}}) {
        ASSERT_EQ(lib.ksvelion_set_option(session, KSVC_OPTION_FAILURE_PERCENT, rate.percent, 0), KSVC_OK);
        // The counters keep running across the three rates, so each round compares differences
        // from its own start.
        const intptr_t failedBefore = lib.Get(KSVC_OPTION_ASKS_FAILED);
        const intptr_t servedBefore = lib.Get(KSVC_OPTION_ASKS_SERVED);
        int failed = 0;
        for (int i = 0; i < 400; ++i) {
            const int32_t code = Ask(request);
            ASSERT_TRUE(code == KSVC_OK || code == KSVC_E_CLOUD_FAILURE) << code;
            failed += code == KSVC_E_CLOUD_FAILURE;
        }
        EXPECT_GE(failed, rate.low) << rate.percent << "%";
        EXPECT_LE(failed, rate.high) << rate.percent << "%";
        EXPECT_EQ(lib.Get(KSVC_OPTION_ASKS_FAILED) - failedBefore, failed);
        EXPECT_EQ(lib.Get(KSVC_OPTION_ASKS_SERVED) - servedBefore, 400 - failed);
    }
}

TEST_F(KsvcTest, AsynchronousFailureCompletesWithItsStatusAndNoAnswers) {
    ASSERT_EQ(lib.ksvelion_set_option(session, KSVC_OPTION_FAILURE_PERCENT, 100, 0), KSVC_OK);
    // The same key is found in KsvcLookupTest, so the empty response here comes from the failure
    // and not from a missing key.
    Request request("lookup", {Text("hello")});
    Completions completions;
    ASSERT_EQ(lib.ksvelion_ask_async(session, &request.record(), &Completions::Complete, &completions),
              KSVC_OK);
    ASSERT_TRUE(completions.WaitFor(1));
    const auto entries = completions.Take();
    EXPECT_EQ(entries[0].response->status, KSVC_E_CLOUD_FAILURE);
    EXPECT_EQ(entries[0].response->count, 0);
    EXPECT_EQ(lib.ksvelion_free_response(entries[0].response), KSVC_OK);
}

// ---- options ----------------------------------------------------------------------------

TEST_F(KsvcTest, DefaultsGoToNewSessionsAndSessionSettingsStayTheirOwn) {
    // Read before anything is set, as these are the built-in defaults; without a handle, Get reads
    // the library-wide value.
    EXPECT_EQ(lib.Get(KSVC_OPTION_LATENCY_MS), 0);
    EXPECT_EQ(lib.Get(KSVC_OPTION_FAILURE_PERCENT), 0);
    EXPECT_EQ(lib.Get(KSVC_OPTION_WORKERS), 4);

    ASSERT_EQ(lib.ksvelion_set_option(0, KSVC_OPTION_LATENCY_MS, 25, 0), KSVC_OK);
    ASSERT_EQ(lib.ksvelion_set_option(0, KSVC_OPTION_FAILURE_PERCENT, 7, 0), KSVC_OK);
    // Session was opened in SetUp, before the defaults changed, which shows that a session takes
    // them over once, at its init.
    EXPECT_EQ(lib.Get(KSVC_OPTION_LATENCY_MS, session), 0) << "an open session keeps its settings";

    SessionHandle later = 0;
    ASSERT_EQ(lib.ksvelion_init(&later), KSVC_OK);
    EXPECT_EQ(lib.Get(KSVC_OPTION_LATENCY_MS, later), 25);
    EXPECT_EQ(lib.Get(KSVC_OPTION_FAILURE_PERCENT, later), 7);

    ASSERT_EQ(lib.ksvelion_set_option(later, KSVC_OPTION_LATENCY_MS, 3, 0), KSVC_OK);
    EXPECT_EQ(lib.Get(KSVC_OPTION_LATENCY_MS, later), 3);
    EXPECT_EQ(lib.Get(KSVC_OPTION_LATENCY_MS), 25) << "a session's setting leaves the default alone";
    EXPECT_EQ(lib.Get(KSVC_OPTION_LATENCY_MS, session), 0);
    EXPECT_EQ(lib.ksvelion_uninit(later), KSVC_OK);
}

struct OptionValue {
    intptr_t option;
    intptr_t value;
    int32_t code;
};

TEST_F(KsvcTest, OptionValuesOutsideTheirRangeAreRefused) {
    // Each limit is tried from both sides, such as 3600000 and 3600001. The low 32 bits of 1 << 40
    // are zero, so a library that narrowed the value before checking it would accept it as a
    // latency of 0. The response and pending counters can be read but not set, so setting them is
    // refused as an unknown option.
    const std::vector<OptionValue> cases = {
        {KSVC_OPTION_LATENCY_MS, -1, KSVC_E_BAD_OPTION_VALUE},
        {KSVC_OPTION_LATENCY_MS, 3600001, KSVC_E_BAD_OPTION_VALUE},
        {KSVC_OPTION_LATENCY_MS, 3600000, KSVC_OK},
        {KSVC_OPTION_LATENCY_MS, intptr_t{1} << 40, KSVC_E_BAD_OPTION_VALUE},
        {KSVC_OPTION_FAILURE_PERCENT, 101, KSVC_E_BAD_OPTION_VALUE},
        {KSVC_OPTION_FAILURE_PERCENT, -5, KSVC_E_BAD_OPTION_VALUE},
        {KSVC_OPTION_FAILURE_PERCENT, 100, KSVC_OK},
        {KSVC_OPTION_WORKERS, 0, KSVC_E_BAD_OPTION_VALUE},
        {KSVC_OPTION_WORKERS, 65, KSVC_E_BAD_OPTION_VALUE},
        {KSVC_OPTION_WORKERS, 64, KSVC_OK},
        {KSVC_OPTION_RESPONSES_OUT, 0, KSVC_E_UNKNOWN_OPTION},
        {KSVC_OPTION_PENDING, 0, KSVC_E_UNKNOWN_OPTION},
        {0, 0, KSVC_E_UNKNOWN_OPTION},
        {9, 0, KSVC_E_UNKNOWN_OPTION},
        {-8, 0, KSVC_E_UNKNOWN_OPTION},
    };
    for (const OptionValue& entry : cases) {
        for (const SessionHandle handle : {SessionHandle{0}, session}) {
            // Read anew for each case, because accepted values stay in force: after 3600000 is
            // accepted, a refused latency must leave 3600000 and not the initial 0.
            const intptr_t before = entry.code == KSVC_E_BAD_OPTION_VALUE ? lib.Get(entry.option, handle) : 0;
            EXPECT_EQ(lib.ksvelion_set_option(handle, entry.option, entry.value, 0), entry.code)
                << "option " << entry.option << " value " << entry.value << " handle " << handle;
            if (entry.code == KSVC_E_BAD_OPTION_VALUE) {
                EXPECT_EQ(lib.Get(entry.option, handle), before) << "a refused value changes nothing";
            }
        }
    }
    intptr_t value = 0;
    // Stop is an action and holds no value, so it can be set but not read.
    EXPECT_EQ(lib.ksvelion_get_option(0, KSVC_OPTION_STOP, &value), KSVC_E_UNKNOWN_OPTION);
    EXPECT_EQ(lib.ksvelion_get_option(0, 1000, &value), KSVC_E_UNKNOWN_OPTION);
}

// ---- the worker pool --------------------------------------------------------------------

TEST_F(KsvcTest, CompletionRunsOnceOnAWorkerWithItsContext) {
    Request request("echo", {Text("async")});
    EXPECT_EQ(lib.Get(KSVC_OPTION_WORKERS_RUNNING), 0) << "no thread before the first asynchronous ask";
    ASSERT_EQ(Ask(request), KSVC_OK);
    EXPECT_EQ(lib.Get(KSVC_OPTION_WORKERS_RUNNING), 0) << "synchronous asks start no thread";

    Completions completions;
    ASSERT_EQ(lib.ksvelion_ask_async(session, &request.record(), &Completions::Complete, &completions),
              KSVC_OK);
    ASSERT_TRUE(completions.WaitFor(1));
    // The first asynchronous ask starts the full default pool of four, not one thread per ask.
    EXPECT_EQ(lib.Get(KSVC_OPTION_WORKERS_RUNNING), 4);
    // The stop lets anything still queued finish, so a second completion of the same ask would be
    // among the entries and break the count of one.
    ASSERT_EQ(lib.ksvelion_set_option(0, KSVC_OPTION_STOP, 0, 0), KSVC_OK);
    const auto entries = completions.Take();
    ASSERT_EQ(entries.size(), 1u) << "exactly one completion";
    EXPECT_EQ(entries[0].context, &completions);
    EXPECT_NE(entries[0].thread, std::this_thread::get_id());
    EXPECT_EQ(entries[0].response->status, KSVC_OK);
    EXPECT_THAT(Answers(*entries[0].response), ElementsAre(Text("async")));
    EXPECT_EQ(lib.ksvelion_free_response(entries[0].response), KSVC_OK);
}

TEST_F(KsvcTest, StopWaitsForPendingAsksJoinsThePoolAndLaterAsksAreServed) {
    ASSERT_EQ(lib.ksvelion_set_option(session, KSVC_OPTION_LATENCY_MS, 200, 0), KSVC_OK);
    ASSERT_EQ(lib.ksvelion_set_option(0, KSVC_OPTION_WORKERS, 2, 0), KSVC_OK);
    Completions completions;
    Request request("echo", {"later"});
    // The second round runs after a stop has joined the pool, so it shows that a new ask starts
    // the workers again and that the setting of two still holds.
    for (int round = 1; round <= 2; ++round) {
        for (int i = 0; i < 20; ++i) {
            ASSERT_EQ(
                lib.ksvelion_ask_async(session, &request.record(), &Completions::Complete, &completions),
                KSVC_OK);
        }
        EXPECT_EQ(lib.Get(KSVC_OPTION_WORKERS_RUNNING), 2);
        const Clock::time_point start = Clock::now();
        // What the plug-in's Stop sends: a null handle, option 8, zeros.
        ASSERT_EQ(lib.ksvelion_set_option(0, KSVC_OPTION_STOP, 0, 0), KSVC_OK);
        // The bound is 150 and not the latency of 200 because the asks were queued before the
        // clock was read; the 50 ms allow for the time spent between the last ask and the start.
        EXPECT_GE(std::chrono::duration_cast<milliseconds>(Clock::now() - start).count(), 150);
        // Nothing is taken between the rounds, so the count grows from 20 to 40.
        EXPECT_EQ(completions.size(), 20u * round) << "every pending ask completed before the stop returned";
        EXPECT_EQ(lib.Get(KSVC_OPTION_PENDING), 0);
        EXPECT_EQ(lib.Get(KSVC_OPTION_WORKERS_RUNNING), 0) << "the stop joined the pool";
    }
    EXPECT_EQ(lib.ksvelion_set_option(0, KSVC_OPTION_STOP, 0, 0), KSVC_OK) << "a stop with nothing pending";
    for (const auto& entry : completions.Take()) {
        EXPECT_EQ(entry.response->status, KSVC_OK);
        EXPECT_EQ(lib.ksvelion_free_response(entry.response), KSVC_OK);
    }
}

TEST_F(KsvcTest, StopWithoutAnySessionDoesNothing) {
    ASSERT_EQ(lib.ksvelion_uninit(session), KSVC_OK);
    // Cleared so that TearDown does not close the session again.
    session = 0;
    EXPECT_EQ(lib.ksvelion_set_option(0, KSVC_OPTION_STOP, 0, 0), KSVC_OK);
    EXPECT_EQ(lib.Get(KSVC_OPTION_SESSIONS), 0);
}

TEST_F(KsvcTest, UninitWaitsForItsOwnAsksAndTheLastOneJoinsThePool) {
    SessionHandle other = 0;
    ASSERT_EQ(lib.ksvelion_init(&other), KSVC_OK);
    // The latency keeps the ten asks pending when the uninit is called; without it they might be
    // done already and the uninit would have nothing to wait for.
    ASSERT_EQ(lib.ksvelion_set_option(other, KSVC_OPTION_LATENCY_MS, 150, 0), KSVC_OK);
    Completions completions;
    Request request("echo", {"bye"});
    for (int i = 0; i < 10; ++i) {
        ASSERT_EQ(lib.ksvelion_ask_async(other, &request.record(), &Completions::Complete, &completions),
                  KSVC_OK);
    }
    EXPECT_EQ(lib.Get(KSVC_OPTION_SESSIONS), 2);
    ASSERT_EQ(lib.ksvelion_uninit(other), KSVC_OK);
    EXPECT_EQ(completions.size(), 10u) << "no completion of a closed session comes after its uninit";
    EXPECT_EQ(lib.Get(KSVC_OPTION_SESSIONS), 1);
    EXPECT_EQ(lib.Get(KSVC_OPTION_WORKERS_RUNNING), 4) << "the pool stays while a session is open";

    // The fixture's session has no latency, but its uninit must still leave all ten completed,
    // which brings the total to 20.
    for (int i = 0; i < 10; ++i) {
        ASSERT_EQ(lib.ksvelion_ask_async(session, &request.record(), &Completions::Complete, &completions),
                  KSVC_OK);
    }
    ASSERT_EQ(lib.ksvelion_uninit(session), KSVC_OK);
    session = 0;
    EXPECT_EQ(completions.size(), 20u);
    EXPECT_EQ(lib.Get(KSVC_OPTION_SESSIONS), 0);
    EXPECT_EQ(lib.Get(KSVC_OPTION_WORKERS_RUNNING), 0) << "the last uninit joined the pool";
    for (const auto& entry : completions.Take()) {
        EXPECT_EQ(lib.ksvelion_free_response(entry.response), KSVC_OK);
    }
}

TEST_F(KsvcTest, AsksAreServedInTheOrderTheyAreDueNotTheOrderTheyCame) {
    // Set before the first asynchronous ask, which starts the pool. With more workers the fast ask
    // could overtake on another thread, and the order would prove nothing.
    ASSERT_EQ(lib.ksvelion_set_option(0, KSVC_OPTION_WORKERS, 1, 0), KSVC_OK);
    SessionHandle slow = 0;
    ASSERT_EQ(lib.ksvelion_init(&slow), KSVC_OK);
    ASSERT_EQ(lib.ksvelion_set_option(slow, KSVC_OPTION_LATENCY_MS, 300, 0), KSVC_OK);
    Completions completions;
    Request first("echo", {"slow"});
    Request second("echo", {"fast"});
    // Queued first but due after 300 ms, while the next ask is due at once. A worker that slept
    // through the latency of the ask at the head of the queue would complete slow before fast.
    ASSERT_EQ(lib.ksvelion_ask_async(slow, &first.record(), &Completions::Complete, &completions), KSVC_OK);
    ASSERT_EQ(lib.ksvelion_ask_async(session, &second.record(), &Completions::Complete, &completions),
              KSVC_OK);
    ASSERT_TRUE(completions.WaitFor(2));
    const auto entries = completions.Take();
    // One worker: the latency of the first ask does not hold up the second.
    EXPECT_THAT(Answers(*entries[0].response), ElementsAre("fast"));
    EXPECT_THAT(Answers(*entries[1].response), ElementsAre("slow"));
    for (const auto& entry : entries) {
        EXPECT_EQ(lib.ksvelion_free_response(entry.response), KSVC_OK);
    }
    EXPECT_EQ(lib.ksvelion_uninit(slow), KSVC_OK);
}

// A completion that waits keeps its worker; the asks made meanwhile are served by the other,
// even when they went to the waiting worker's own queue and the other had gone to sleep.
TEST_F(KsvcTest, AWorkerHeldByAWaitingCompletionLeavesLaterAsksToTheOther) {
    ASSERT_EQ(lib.ksvelion_set_option(0, KSVC_OPTION_WORKERS, 2, 0), KSVC_OK);
    struct Held {
        Ksvc* lib;
        std::mutex lock;
        std::condition_variable changed;
        bool started = false;
        bool released = false;
        static void Complete(ResponseRecord* response, void* self) {
            auto* held = static_cast<Held*>(self);
            held->lib->ksvelion_free_response(response);
            std::unique_lock hold(held->lock);
            held->started = true;
            held->changed.notify_all();
            held->changed.wait_for(hold, 2 * kWaitLimit, [&] { return held->released; });
        }
    };
    Held held{&lib};
    Request request("echo", {"held"});
    ASSERT_EQ(lib.ksvelion_ask_async(session, &request.record(), &Held::Complete, &held), KSVC_OK);
    {
        std::unique_lock hold(held.lock);
        ASSERT_TRUE(held.changed.wait_for(hold, kWaitLimit, [&] { return held.started; }));
    }
    // Long enough for the idle worker to stop looking for work and sleep.
    std::this_thread::sleep_for(milliseconds(20));
    Completions completions;
    for (int i = 0; i < 8; ++i) {
        ASSERT_EQ(lib.ksvelion_ask_async(session, &request.record(), &Completions::Complete, &completions),
                  KSVC_OK);
    }
    EXPECT_TRUE(completions.WaitFor(8)) << "the asks waited for the held worker";
    {
        std::lock_guard hold(held.lock);
        held.released = true;
        held.changed.notify_all();
    }
    ASSERT_EQ(lib.ksvelion_set_option(0, KSVC_OPTION_STOP, 0, 0), KSVC_OK);
    for (const auto& entry : completions.Take()) {
        EXPECT_EQ(lib.ksvelion_free_response(entry.response), KSVC_OK);
    }
}

// Calls a completion makes into the library: what it may do, and what it is refused.
struct Reentry {
    Ksvc* lib;
    SessionHandle session;
    // The four codes start at -1, meaning not yet called. The worker writes them without a lock of
    // their own; the test may read them only after waiting on done.
    int32_t stopCode = -1;
    int32_t askCode = -1;
    int32_t asyncCode = -1;
    int32_t uninitCode = -1;
    // Receives the ask made from inside the completion; its response is the test's to free.
    Completions chained;
    // A signal that Reenter has finished. Its entry carries a null response, so there is nothing
    // to free from it.
    Completions done;
};

void Reenter(ResponseRecord* response, void* context) {
    auto* reentry = static_cast<Reentry*>(context);
    Ksvc& lib = *reentry->lib;
    // Called first, while the session is still open, so the refusal can come only from being
    // inside a completion.
    reentry->stopCode = lib.ksvelion_set_option(0, KSVC_OPTION_STOP, 0, 0);
    Request request("echo", {"inner"});
    ResponseRecord* inner = nullptr;
    reentry->askCode = lib.ksvelion_ask(reentry->session, &request.record(), &inner);
    if (inner != nullptr) {
        lib.ksvelion_free_response(inner);
    }
    // The request is a local and may be gone before this ask is served, so the library must not
    // depend on it after the call returns.
    reentry->asyncCode = lib.ksvelion_ask_async(reentry->session, &request.record(), &Completions::Complete,
                                                &reentry->chained);
    // Cannot wait for the running completion, which is the caller itself, nor does it drop the ask
    // queued just above: the test expects that one to complete although its session is closed.
    reentry->uninitCode = lib.ksvelion_uninit(reentry->session);
    lib.ksvelion_free_response(response);
    // Must stay the last step. Going through the lock of done publishes the codes written above to
    // the test thread, which reads them once WaitFor returns; a code stored after this would race
    // with that read.
    Completions::Complete(nullptr, &reentry->done);
}

TEST_F(KsvcTest, CompletionMayAskAndCloseItsSessionButNotStop) {
    Reentry reentry{&lib, 0};
    ASSERT_EQ(lib.ksvelion_init(&reentry.session), KSVC_OK);
    Request request("echo", {"outer"});
    ASSERT_EQ(lib.ksvelion_ask_async(reentry.session, &request.record(), &Reenter, &reentry), KSVC_OK);
    ASSERT_TRUE(reentry.done.WaitFor(1));
    ASSERT_TRUE(reentry.chained.WaitFor(1)) << "an ask made in a completion is served after it";
    EXPECT_EQ(reentry.stopCode, KSVC_E_IN_COMPLETION) << "a stop there would wait for itself";
    EXPECT_EQ(reentry.askCode, KSVC_OK);
    EXPECT_EQ(reentry.asyncCode, KSVC_OK);
    EXPECT_EQ(reentry.uninitCode, KSVC_OK);
    // Only the fixture's session is left, so the uninit made inside the completion really closed
    // the other one.
    EXPECT_EQ(lib.Get(KSVC_OPTION_SESSIONS), 1);

    // The pool of a session closed in a completion is joined by the next stop.
    ASSERT_EQ(lib.ksvelion_set_option(0, KSVC_OPTION_STOP, 0, 0), KSVC_OK);
    EXPECT_EQ(lib.Get(KSVC_OPTION_WORKERS_RUNNING), 0);
    for (const auto& entry : reentry.chained.Take()) {
        EXPECT_EQ(lib.ksvelion_free_response(entry.response), KSVC_OK);
    }
}

// ---- counters and load ------------------------------------------------------------------

TEST_F(KsvcTest, CountersAccountForEveryAskAndResponse) {
    Request request("echo", {"n"});
    Completions completions;
    for (int i = 0; i < 5; ++i) {
        ASSERT_EQ(Ask(request), KSVC_OK);
        ASSERT_EQ(lib.ksvelion_ask_async(session, &request.record(), &Completions::Complete, &completions),
                  KSVC_OK);
        ASSERT_EQ(lib.ksvelion_push_info(session, &request.record()), KSVC_OK);
    }
    ASSERT_TRUE(completions.WaitFor(5));
    // Five synchronous and five asynchronous asks make 10; the five pushes are counted apart and
    // produce no response.
    EXPECT_EQ(lib.Get(KSVC_OPTION_ASKS_SERVED), 10);
    EXPECT_EQ(lib.Get(KSVC_OPTION_PUSHES), 5);
    // Counts the responses ever handed out, not those outstanding: it reads 10 although Ask has
    // freed five. The outstanding number is this minus the freed count.
    EXPECT_EQ(lib.Get(KSVC_OPTION_RESPONSES_OUT), 10);
    EXPECT_EQ(lib.Get(KSVC_OPTION_RESPONSES_FREED), 5) << "the asynchronous responses are still out";
    for (const auto& entry : completions.Take()) {
        EXPECT_EQ(lib.ksvelion_free_response(entry.response), KSVC_OK);
    }
    EXPECT_EQ(lib.Get(KSVC_OPTION_RESPONSES_FREED), 10);
}

TEST_F(KsvcTest, ManyThreadsAskingAtOnceGetEveryAnswer) {
    constexpr int kThreads = 8;
    constexpr int kAsks = 500;
    ASSERT_EQ(lib.ksvelion_set_option(session, KSVC_OPTION_FAILURE_PERCENT, 10, 0), KSVC_OK);
    // The threads add up their mistakes here and the test checks the sum once after the join; a
    // fatal assertion inside the lambda would leave just that thread's function.
    std::atomic<int> wrong{0};
    Completions completions;
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        // The thread number is captured by value because the loop variable changes while threads
        // run. The rest is captured by reference and outlives the threads, which are joined below.
        threads.emplace_back([&, t] {
            for (int i = 0; i < kAsks; ++i) {
                // Unique to the thread and step, such as 3:17, so an answer delivered to the wrong
                // caller shows up as a mismatch.
                const std::string question = std::to_string(t) + ":" + std::to_string(i);
                Request request("echo", {question});
                // Even steps ask synchronously and odd ones asynchronously, 250 of each per
                // thread, so both paths compete for the library at once.
                if (i % 2 == 0) {
                    ResponseRecord* response = nullptr;
                    const int32_t code = lib.ksvelion_ask(session, &request.record(), &response);
                    if (code == KSVC_OK) {
                        wrong += Answers(*response) != std::vector<std::string>{question};
                        lib.ksvelion_free_response(response);
                    } else {
                        // At 10 percent, cloud failures are expected and not counted as mistakes;
                        // another code is.
                        wrong += code != KSVC_E_CLOUD_FAILURE;
                    }
                } else {
                    // The simulated failure does not appear in this return value but later in the
                    // response's status, so anything but 0 is a mistake here.
                    wrong += lib.ksvelion_ask_async(session, &request.record(), &Completions::Complete,
                                                    &completions) != 0;
                }
            }
        });
    }
    for (std::thread& thread : threads) {
        thread.join();
    }
    // Comes after the joins, so no new ask can arrive, and the stop leaves the completions final;
    // no separate wait for their number is needed.
    ASSERT_EQ(lib.ksvelion_set_option(0, KSVC_OPTION_STOP, 0, 0), KSVC_OK);
    EXPECT_EQ(wrong.load(), 0);
    const auto entries = completions.Take();
    // 8 threads times 500 asks, half of them asynchronous, gives 2000 completions; failed asks are
    // included because they complete too.
    EXPECT_EQ(entries.size(), static_cast<std::size_t>(kThreads * kAsks / 2));
    for (const auto& entry : entries) {
        EXPECT_TRUE(entry.response->status == KSVC_OK || entry.response->status == KSVC_E_CLOUD_FAILURE);
        lib.ksvelion_free_response(entry.response);
    }
    // Served and failed together must give 4000, so no ask was lost or counted twice under load,
    // however the failures happened to fall.
    EXPECT_EQ(lib.Get(KSVC_OPTION_ASKS_SERVED) + lib.Get(KSVC_OPTION_ASKS_FAILED), kThreads * kAsks);
}

// ---- loading again and again --------------------------------------------------------------

// A library that takes something per load it never gives back (on Windows a thread-local
// storage index, of which a process has about a thousand) ends its host after so many binds.
TEST(KsvcRebind, SurvivesThousandsOfLoadsWithASessionAndAnAsynchronousAskEach) {
    constexpr int kLoads = 2000;
    for (int load = 0; load < kLoads; ++load) {
        Ksvc lib;
        // Counted since the library was loaded: zero each time shows that it really was
        // unloaded in between (else the loop would prove nothing about a load).
        ASSERT_EQ(lib.Get(KSVC_OPTION_ASKS_SERVED), 0)
            << "load " << load << ": the library was never unloaded";
        ASSERT_EQ(lib.ksvelion_set_option(0, KSVC_OPTION_WORKERS, 1, 0), KSVC_OK);
        SessionHandle session = 0;
        ASSERT_EQ(lib.ksvelion_init(&session), KSVC_OK) << "load " << load;
        Completions completions;
        Request request("echo", {"again"});
        ASSERT_EQ(lib.ksvelion_ask_async(session, &request.record(), &Completions::Complete, &completions),
                  KSVC_OK)
            << "load " << load;
        ASSERT_TRUE(completions.WaitFor(1)) << "load " << load;
        for (const auto& entry : completions.Take()) {
            ASSERT_EQ(Answers(*entry.response), std::vector<std::string>{"again"});
            lib.ksvelion_free_response(entry.response);
        }
        ASSERT_EQ(lib.ksvelion_uninit(session), KSVC_OK);
        ASSERT_EQ(lib.ksvelion_set_option(0, KSVC_OPTION_STOP, 0, 0), KSVC_OK);
    }
}

}  // namespace
}  // namespace ks::e2e
