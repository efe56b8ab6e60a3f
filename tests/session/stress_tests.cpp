// Many threads asking on one session at once, synchronously and asynchronously, with the log
// writing every trace to its file, and completions arriving on the library's own threads.
#include <gtest/gtest.h>

#include <atomic>
#include <cctype>
#include <cstdint>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "fake_client.h"
#include "log_capture.h"
#include "spy_velion.h"

namespace ks::test {
namespace {

constexpr int kThreads = 8;
// A multiple of the five kinds: each thread makes 2,000 requests of each kind, and the eight
// threads together 80,000 requests, 16,000 per kind.
constexpr int kRequestsPerThread = 10000;
// The fake refuses asynchronous asks that carry this timeout. The other kinds use 1000 + i and so
// never match it.
constexpr int32_t kRefusedTimeout = 13;
const std::string kService = "svc.stress";

// The state of one callback request, written on a worker thread. The atomics make it immovable, so
// it is kept behind a unique_ptr and its address stays good as the callback context.
struct Pending {
    SpyVelion* session;
    std::atomic<int> calls{0};
    std::atomic<int> faults{0};
};

// Runs on a worker of the fake: reads the answers, then frees and destroys as the host must.
void OnAnswer(ResponseRecord* response, void* context) {
    auto* pending = static_cast<Pending*>(context);
    pending->calls++;
    if (response == nullptr || pending->session->GetStatus(response) < 100) {
        pending->faults++;
    }
    const uint8_t* data = nullptr;
    uint32_t length = 0;
    // GetAnswer returns the index it was asked for while there is such an answer, so the first
    // different result ends the loop. A response without answers ends it at once.
    for (int32_t i = 0; pending->session->GetAnswer(response, i, &data, &length) == i; ++i) {
        if (data == nullptr || length == 0) {
            pending->faults++;
        }
    }
    // Only the response is freed here. The request waits in the thread's tally and is destroyed
    // once the workers are drained.
    pending->session->FreeResponse(response);
}

enum Kind { kSync, kAsyncDisposed, kAsyncCallback, kAsyncRefused, kPush, kKinds };

// Each thread fills a tally of its own, so the counts need no lock. They are added up only after
// the threads have been joined.
struct Tally {
    int asks = 0;      // requests handed to the library, each traced once
    int accepted = 0;  // asynchronous asks the library took
    int syncOk = 0;
    int refused = 0;
    int faults = 0;
    std::vector<std::unique_ptr<Pending>> callbacks;
    std::vector<KsRequest*> toDestroy;  // requests whose callback ran: the host destroys them
};

void AskMany(SpyVelion& session, int thread, Tally& tally) {
    for (int i = 0; i < kRequestsPerThread; ++i) {
        // Shifting by the thread number mixes the kinds at any moment: at i = 0 thread 0 asks
        // synchronously while thread 3 makes a request that will be refused.
        const Kind kind = static_cast<Kind>((i + thread) % kKinds);
        KsRequest* request = session.CreateRequest();
        session.SetService(request, kService.c_str());
        session.SetTimeout(request, kind == kAsyncRefused ? kRefusedTimeout : 1000 + i);
        // Cycles through 0 to 3 questions. As 4 and 5 share no factor, each kind meets each number
        // of questions.
        const int questions = i % 4;
        for (int q = 0; q < questions; ++q) {
            // Lengths run from 1 to 40, on both sides of the 22-byte limit of the log preview: i =
            // 21 gives 22 bytes and i = 22 gives 23 for the first question. The string is gone
            // before the ask, so AddQuestion has to keep its own copy.
            const std::string bytes(static_cast<std::size_t>(1 + (i + q) % 40), static_cast<char>('a' + q));
            session.AddQuestion(request, bytes.data(), static_cast<uint32_t>(bytes.size()));
        }
        tally.asks++;
        switch (kind) {
            case kSync: {
                ResponseRecord* response = nullptr;
                if (session.Ask(request, &response) != 0 || session.GetStatus(response) != 100 + questions) {
                    tally.faults++;
                } else {
                    tally.syncOk++;
                }
                // Also reached when the ask failed and the pointer is still null, which
                // FreeResponse accepts.
                session.FreeResponse(response);
                session.DestroyRequest(request);
                break;
            }
            case kAsyncDisposed:
                // Without a callback the completion destroys the request, possibly before Ask
                // returns. The request must not be touched after an accepted ask.
                if (session.Ask(request) == 0) {
                    tally.accepted++;
                } else {
                    tally.faults++;
                }
                break;
            case kAsyncCallback: {
                auto pending = std::make_unique<Pending>();
                pending->session = &session;
                session.SetCallback(request, &OnAnswer, pending.get());
                // Stored before the ask because a worker may run the callback before Ask returns.
                // Moving the unique_ptr does not move the Pending, so the context set above stays
                // valid.
                tally.callbacks.push_back(std::move(pending));
                tally.toDestroy.push_back(request);
                if (session.Ask(request) == 0) {
                    tally.accepted++;
                } else {
                    tally.faults++;
                }
                break;
            }
            case kAsyncRefused:
                if (session.Ask(request) == 9) {
                    tally.refused++;
                } else {
                    tally.faults++;
                }
                // A refused ask has no completion to destroy the request, so it is still the
                // caller's.
                session.DestroyRequest(request);
                break;
            case kPush:
                // PushInfo returns nothing to count here; the pushes are taken from the fake's own
                // counter at the end.
                session.PushInfo(request);
                session.DestroyRequest(request);
                break;
            case kKinds:
                break;
        }
    }
}

bool Between(const std::string& body, const std::string& open, const std::string& close, std::string* inner) {
    // The size test comes first: it keeps the two tags from overlapping and the subtraction below
    // from wrapping. On failure *inner is left as it was.
    if (body.size() < open.size() + close.size() || body.compare(0, open.size(), open) != 0 ||
        body.compare(body.size() - close.size(), close.size(), close) != 0) {
        return false;
    }
    *inner = body.substr(open.size(), body.size() - open.size() - close.size());
    return true;
}

bool IsNumber(const std::string& text) {
    if (text.empty()) {
        return false;
    }
    for (std::size_t i = 0; i < text.size(); ++i) {
        // The cast is needed because isdigit is undefined for a negative char.
        if (!(std::isdigit(static_cast<unsigned char>(text[i])) || (i == 0 && text[i] == '-'))) {
            return false;
        }
    }
    return true;
}

bool IsHexBytes(const std::string& text) {
    // Whole groups of three also keep i + 1 and i + 2 in range. Empty text passes, as the preview
    // of zero bytes.
    if (text.size() % 3 != 0) {
        return false;
    }
    for (std::size_t i = 0; i < text.size(); i += 3) {
        if (text[i] != ' ' || !std::isxdigit(static_cast<unsigned char>(text[i + 1])) ||
            !std::isxdigit(static_cast<unsigned char>(text[i + 2]))) {
            return false;
        }
    }
    return true;
}

// An item line: the length right-aligned in four columns, then " xx" per byte, or for more
// than 22 bytes the first 10, " ... " and the last 11.
bool IsItem(const std::string& body, const std::string& tag) {
    std::string inner;
    if (!Between(body, "    <" + tag + " ", "</" + tag + ">", &inner) || inner.size() < 5 ||
        inner[4] != '>') {
        return false;
    }
    std::string length = inner.substr(0, 4);
    // If the field is all blanks, find_first_not_of gives npos and everything is erased; IsNumber
    // then rejects the empty text before stoi could throw.
    length.erase(0, length.find_first_not_of(' '));
    if (!IsNumber(length)) {
        return false;
    }
    const std::size_t bytes = static_cast<std::size_t>(std::stoi(length));
    const std::string preview = inner.substr(5);
    if (bytes <= 22) {
        return preview.size() == 3 * bytes && IsHexBytes(preview);
    }
    // 68 is 10 * 3 for the head, 5 for the dots and 11 * 3 for the tail, so the tail starts at 30
    // + 5 = 35.
    return preview.size() == 68 && IsHexBytes(preview.substr(0, 30)) && preview.substr(30, 5) == " ... " &&
           IsHexBytes(preview.substr(35));
}

struct LineCounts {
    int requests = 0, requestEnds = 0, responses = 0, responseEnds = 0, errors = 0, broken = 0;
};

LineCounts CountLines(const std::vector<std::string>& lines) {
    LineCounts counts;
    const std::string refused = "[               Velion::Ask ] error 9 : fake library text";
    for (const std::string& line : lines) {
        std::string body, inner;
        // rfind with position 0 tries a match only at the start of the line, so this is a prefix
        // test.
        if (line.rfind(kErrorLine, 0) == 0) {
            if (line.substr(kErrorLine.size()) == refused) {
                counts.errors++;
                continue;
            }
            counts.broken++;
            continue;
        }
        if (line.rfind(kTraceLine, 0) != 0) {
            counts.broken++;
            continue;
        }
        body = line.substr(kTraceLine.size());
        if (body == "<request>") {
            counts.requests++;
        } else if (body == "</request>") {
            counts.requestEnds++;
        } else if (body == "<response>") {
            counts.responses++;
        } else if (body == "</response>") {
            counts.responseEnds++;
        } else if (Between(body, "    <service>", "</service>", &inner)) {
            // Adds 1 when the text differs. A line garbled by two threads writing at once would
            // show here or in one of the other shape checks.
            counts.broken += inner != kService;
        } else if (Between(body, "    <timeout>", "</timeout>", &inner) ||
                   Between(body, "    <questions>", "</questions>", &inner) ||
                   Between(body, "    <status>", "</status>", &inner) ||
                   Between(body, "    <answers>", "</answers>", &inner)) {
            counts.broken += !IsNumber(inner);
        } else if (!IsItem(body, "question") && !IsItem(body, "answer")) {
            counts.broken++;
        }
    }
    return counts;
}

TEST(VelionStress, ManyThreadsAskingAtOnceLoseNothingAndFreeEverythingOnce) {
    fake::Reset();
    fake::script().keepRecords = false;
    fake::script().asyncCode = 9;
    fake::script().asyncRefuseTimeout = kRefusedTimeout;
    VelionDll table = fake::Table();
    LogCapture log;

    SpyVelion session;
    ASSERT_TRUE(session.Create_(&table, &kOnlyLoad));
    std::vector<Tally> tallies(kThreads);
    {
        fake::Workers workers(4);
        std::vector<std::thread> threads;
        for (int t = 0; t < kThreads; ++t) {
            threads.emplace_back([&, t] { AskMany(session, t, tallies[t]); });
        }
        for (std::thread& thread : threads) {
            thread.join();
        }
        workers.Drain();
    }

    Tally total;
    for (Tally& tally : tallies) {
        total.asks += tally.asks;
        total.accepted += tally.accepted;
        total.syncOk += tally.syncOk;
        total.refused += tally.refused;
        total.faults += tally.faults;
        for (const auto& pending : tally.callbacks) {
            EXPECT_EQ(pending->calls, 1);
            total.faults += pending->faults;
        }
        for (KsRequest* request : tally.toDestroy) {
            session.DestroyRequest(request);
        }
    }
    const int requests = kThreads * kRequestsPerThread;
    EXPECT_EQ(total.asks, requests);
    EXPECT_EQ(total.faults, 0);
    EXPECT_EQ(fake::calls().completions, total.accepted);
    EXPECT_EQ(total.syncOk + total.accepted + total.refused + fake::calls().push, requests);
    // Every response freed once, every request destroyed once.
    EXPECT_EQ(fake::LiveResponses(), 0u);
    EXPECT_EQ(fake::BadFrees(), 0);
    EXPECT_EQ(session.destroyed, requests);
    EXPECT_EQ(session.Live(), 0u);
    EXPECT_EQ(session.Faults(), 0);

    const LineCounts lines = CountLines(log.Finish());
    EXPECT_EQ(lines.broken, 0);
    EXPECT_EQ(lines.requests, requests);
    EXPECT_EQ(lines.requestEnds, requests);
    EXPECT_EQ(lines.responses, total.syncOk);
    EXPECT_EQ(lines.responseEnds, total.syncOk);
    EXPECT_EQ(lines.errors, total.refused);
}

}  // namespace
}  // namespace ks::test
