// What the session tests share: the fake table, a session bound to it, and requests that are
// destroyed with the test.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "fake_client.h"
#include "session/request.h"
#include "session/velion.h"
#include "velion_library.h"

namespace ks::test {

// Releases the session when the scope ends.
class SessionRef {
public:
    explicit SessionRef(IVelion* session = nullptr) noexcept : _session(session) {}
    ~SessionRef() {
        if (_session != nullptr) {
            _session->Release();
        }
    }
    SessionRef(const SessionRef&) = delete;
    SessionRef& operator=(const SessionRef&) = delete;
    IVelion* operator->() const noexcept { return _session; }
    IVelion* get() const noexcept { return _session; }

private:
    IVelion* _session;
};

class SessionTest : public ::testing::Test {
protected:
    void SetUp() override {
        fake::Reset();
        table = fake::Table();
    }

    // A session bound to the fake table.
    IVelion* Open() { return CreateVelion(u"ivelion.1", &table, &kOnlyLoad); }

    // The record the module would hand over for request, as the fake would see it.
    static fake::SeenRecord RecordOf(KsRequest* request) {
        RequestRecord record;
        EXPECT_TRUE(FillRequestRecord(ToRequest(request), record));
        fake::SeenRecord seen;
        seen.service = record.service;
        seen.timeout = record.timeout;
        seen.count = record.count;
        seen.data = record.data;
        seen.lengths = record.lengths;
        seen.questions = Questions(record);
        return seen;
    }

    VelionDll table{};  // declared first: sessions of a test are released before it goes
};

// Bytes of a string literal including its embedded zeros, e.g. Bytes("a\0b").
template <std::size_t N>
std::string Bytes(const char (&text)[N]) {
    return std::string(text, N - 1);
}

}  // namespace ks::test
