// A minimal host of the kscloud module in C++. It does what the host service does, once:
// loads the module, creates the plug-in object, Init with a host object, Start, opens a session,
// asks the "echo" service one request synchronously, reads the answers, and takes everything
// down again in the reverse order: Release, Uninit, KsDestroyObject, unload.
//
//   kscloud_example_cpp MODULE
//
// MODULE is the module file (libkscloud.so.1, kscloud.dll). The client library (libksvc.so,
// ksvc.dll) must sit beside this program: that is where the module looks for it first.
// Exit status: 0 the echo came back; 1 bad command line; 2 the module cannot be loaded;
// 3 the plug-in object cannot be made or bound; 4 no session; 5 the ask failed or the answers
// differ from the questions.
#include <kscloud/kscloud.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <iterator>

#include "module_loader.h"

namespace {

// The object a host hands to Init. The module calls only its second slot, once, and keeps the
// value; it never reads it back.
class Host final : public IKsHost {
public:
    void Reserved() override {}
    uintptr_t Value() override { return 0x4558414d504c45; }
};

// What the host asks, and what "echo" must give back: the same bytes, question by question.
// A narrow text question carries its terminating zero.
constexpr char kText[] = "hello, cloud";
constexpr uint8_t kBytes[] = {0x00, 0xff, 0x10};

struct Question {
    const void* data;
    uint32_t length;
};
constexpr Question kQuestions[] = {{kText, sizeof kText}, {kBytes, sizeof kBytes}};

void PrintAnswer(int32_t index, const uint8_t* data, uint32_t length) {
    std::printf("answer %d: %u bytes:", index, length);
    for (uint32_t i = 0; i < length; ++i) {
        std::printf(" %02x", data[i]);
    }
    std::printf("\n");
}

// One synchronous ask of "echo" on a new session; the exit status.
int AskEcho(ICloud& cloud) {
    IVelion* session = cloud.CreateSession(KS_WIDE("ivelion.1"));
    if (session == nullptr) {
        std::fprintf(stderr, "CreateSession gave no session: the client library refused it\n");
        return 4;
    }
    KsRequest* request = session->CreateRequest();
    if (request == nullptr) {
        session->Release();
        return 4;
    }
    session->SetService(request, "echo");
    session->SetTimeout(request, 5000);
    session->AddQuestion(request, kText);  // copied at once, with its terminator
    session->AddQuestion(request, kBytes, sizeof kBytes);

    int status = 5;
    ResponseRecord* response = nullptr;
    const int32_t code = session->Ask(request, &response);
    if (code != 0) {
        // -1 unbound, -2 no response address, -3 no request; else the client library's code.
        std::fprintf(stderr, "Ask failed with %d\n", code);
    } else {
        std::printf("ask \"echo\": code 0, status %d\n", session->GetStatus(response));
        const uint8_t* data = nullptr;
        uint32_t length = 0;
        int32_t count = 0;
        bool same = true;
        // GetAnswer answers -1 past the last answer.
        for (; session->GetAnswer(response, count, &data, &length) != -1; ++count) {
            PrintAnswer(count, data, length);
            const bool known = count < static_cast<int32_t>(std::size(kQuestions));
            same = same && known && length == kQuestions[count].length &&
                   (length == 0 || std::memcmp(data, kQuestions[count].data, length) == 0);
        }
        same = same && count == static_cast<int32_t>(std::size(kQuestions));
        std::printf(same ? "the echo matches the questions\n" : "the echo differs from the questions\n");
        status = same ? 0 : 5;
        // The response is the client library's until it goes back through FreeResponse.
        session->FreeResponse(response);
    }
    // The request stays the host's after a synchronous ask.
    session->DestroyRequest(request);
    session->Release();
    return status;
}

int Drive(KsCreateObjectFn create, KsDestroyObjectFn destroy) {
    void* object = nullptr;
    const uint32_t created = create(KS_WIDE("icloud"), &CloudCreateIdA, &object);
    if (created != KS_ERROR_SUCCESS) {
        std::fprintf(stderr, "KsCreateObject failed with %u\n", created);
        return 3;
    }
    ICloud* cloud = static_cast<ICloud*>(object);

    // Init, Uninit and KsDestroyObject run one at a time, while no other thread uses the module.
    Host host;
    const uint32_t code = cloud->Init(&host);
    int status = 3;
    if (code == 0) {
        cloud->Start();
        status = AskEcho(*cloud);
    } else {
        // 126: no client library beside this program, in a commonlibs folder or on the
        // system's search path; 127: it lacks an entry point; 193: it is not a loadable library.
        std::fprintf(stderr, "Init failed with %u\n", code);
    }
    cloud->Uninit();
    destroy(0, object);
    return status;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s MODULE\n", argc > 0 ? argv[0] : "kscloud_example_cpp");
        return 1;
    }
    void* module = example_load_module(argv[1]);
    if (module == nullptr) {
        return 2;
    }
    const auto create = reinterpret_cast<KsCreateObjectFn>(example_find_export(module, "KsCreateObject"));
    const auto destroy = reinterpret_cast<KsDestroyObjectFn>(example_find_export(module, "KsDestroyObject"));
    int status = 2;
    if (create != nullptr && destroy != nullptr) {
        status = Drive(create, destroy);
    } else {
        std::fprintf(stderr, "%s lacks KsCreateObject or KsDestroyObject\n", argv[1]);
    }
    example_unload_module(module);
    return status;
}
