// A host as the Microsoft toolchain builds it: C++ of the Microsoft ABI (clang-cl), linked by
// lld-link with no C runtime at all, so it includes nothing but the public header and declares
// the few kernel32 functions it calls. It loads kscloud.dll from its own folder, where the
// reference client library ksvc.dll sits too, and calls every slot of ICloud and IVelion by
// name, every overload form included, checking each result. A slot reached through the wrong
// table entry shows as a wrong result or a crash.
#include <kscloud/kscloud.h>

extern "C" {
__declspec(dllimport) unsigned long __stdcall GetModuleFileNameW(void* module, wchar_t* path,
                                                                 unsigned long size);
__declspec(dllimport) void* __stdcall LoadLibraryW(const wchar_t* path);
__declspec(dllimport) void* __stdcall GetProcAddress(void* module, const char* name);
__declspec(dllimport) int __stdcall FreeLibrary(void* module);
__declspec(dllimport) void* __stdcall GetStdHandle(unsigned long which);
__declspec(dllimport) int __stdcall WriteFile(void* file, const void* data, unsigned long size,
                                              unsigned long* written, void* overlapped);
__declspec(dllimport) __declspec(noreturn) void __stdcall ExitProcess(unsigned int code);
}

namespace {

// What the reference client library answers, from its own header (not included: a host knows
// only kscloud.h).
constexpr intptr_t kLatencyOption = 1;
constexpr int32_t kUnknownOption = 105;
constexpr int32_t kUnknownService = 102;
constexpr intptr_t kResponsesOut = 16;
constexpr intptr_t kResponsesFreed = 17;
constexpr intptr_t kPushes = 20;

int failures = 0;

void Print(const char* text) {
    unsigned long length = 0;
    while (text[length] != '\0') {
        ++length;
    }
    unsigned long written = 0;
    WriteFile(GetStdHandle(static_cast<unsigned long>(-11)), text, length, &written, nullptr);
}

void PrintNumber(long long value) {
    char digits[24];
    char* at = digits + sizeof digits;
    *--at = '\0';
    const bool negative = value < 0;
    unsigned long long rest = negative ? 0ull - static_cast<unsigned long long>(value) : value;
    do {
        *--at = static_cast<char>('0' + rest % 10);
        rest /= 10;
    } while (rest != 0);
    if (negative) {
        *--at = '-';
    }
    Print(at);
}

void Check(bool ok, int line, const char* what) {
    if (!ok) {
        Print("msvc_host.cpp:");
        PrintNumber(line);
        Print(": failed: ");
        Print(what);
        Print("\n");
        ++failures;
    }
}
#define CHECK(condition) Check((condition), __LINE__, #condition)

bool SameBytes(const uint8_t* data, uint32_t length, const void* expected, uint32_t expectedLength) {
    if (data == nullptr || length != expectedLength) {
        return false;
    }
    const auto* bytes = static_cast<const uint8_t*>(expected);
    for (uint32_t i = 0; i < length; ++i) {
        if (data[i] != bytes[i]) {
            return false;
        }
    }
    return true;
}

// The host object Init calls: only its second slot, once.
class Host final : public IKsHost {
public:
    void Reserved() override { ++reservedCalls; }
    uintptr_t Value() override {
        ++valueCalls;
        return 0x4D53;
    }
    int reservedCalls = 0;
    int valueCalls = 0;
};

// What the completion of the asynchronous ask with a callback saw, on a worker thread of the
// client library; read after Stop has waited for it.
struct Completion {
    IVelion* session;
    KsRequest* request;
    int32_t status;
    int32_t answers;
    bool same;
    int calls;
};

void OnAnswer(ResponseRecord* response, void* context) {
    auto* completion = static_cast<Completion*>(context);
    IVelion* session = completion->session;
    completion->status = session->GetStatus(response);
    static const char* const expected[] = {"one", "two"};
    const uint8_t* data = nullptr;
    uint32_t length = 0;
    int32_t count = 0;
    for (; session->GetAnswer(response, count, &data, &length) != -1; ++count) {
        completion->same = completion->same && count < 2 && SameBytes(data, length, expected[count], 4);
    }
    completion->answers = count;
    session->FreeResponse(response);
    session->DestroyRequest(completion->request);
    __atomic_add_fetch(&completion->calls, 1, __ATOMIC_RELEASE);
}

// A counter of the reference client library, read through its own entry point.
intptr_t LibraryCounter(ksvelion_get_option_fn getOption, intptr_t option) {
    intptr_t value = -1;
    CHECK(getOption != nullptr && getOption(0, option, &value) == 0);
    return value;
}

// The synchronous forms: every way of filling a request, then the answers one by one.
void AskSynchronously(IVelion* session) {
    CHECK(session->SetOption(kLatencyOption, 0) == 0);
    CHECK(session->SetOption(12345, 0) == kUnknownOption);

    KsRequest* request = session->CreateRequest();
    CHECK(request != nullptr);
    session->SetTimeout(request, 5000);
    session->AddQuestion(request, L"ab");
    session->AddQuestion(request, "xyz");
    static const uint8_t bytes[] = {0x00, 0xFF, 0x10};
    CHECK(session->AddQuestion(request, bytes, sizeof bytes));
    CHECK(!session->AddQuestion(request, bytes, 0));

    // The narrow and the wide SetService each reach their own slot: an unknown service is
    // refused, a known one answered.
    ResponseRecord* response = nullptr;
    session->SetService(request, "no such service");
    CHECK(session->Ask(request, &response) == kUnknownService && response == nullptr);
    session->SetService(request, L"echo");
    CHECK(session->Ask(request, nullptr) == KS_ASK_NO_RESPONSE_ADDRESS);
    CHECK(session->Ask(request, &response) == 0 && response != nullptr);
    if (response != nullptr) {
        CHECK(session->GetStatus(response) == 0);
        // "echo" answers each question with its bytes: the wide text as UTF-16LE with its
        // two-byte terminator, the narrow one with its terminator, the bytes as they were.
        static const uint8_t wide[] = {'a', 0, 'b', 0, 0, 0};
        const void* expected[] = {wide, "xyz", bytes};
        const uint32_t lengths[] = {sizeof wide, 4, sizeof bytes};
        for (int32_t i = 0; i < 3; ++i) {
            const uint8_t* data = nullptr;
            uint32_t length = 0;
            CHECK(session->GetAnswer(response, i, &data, &length) == i);
            CHECK(SameBytes(data, length, expected[i], lengths[i]));
        }
        const uint8_t* data = bytes;
        uint32_t length = 1;
        CHECK(session->GetAnswer(response, 3, &data, &length) == -1 && data == nullptr && length == 0);
        session->FreeResponse(response);
    }
    CHECK(session->GetStatus(nullptr) == -1);
    session->PushInfo(request);
    session->DestroyRequest(request);
}

// The asynchronous form with and without a callback; Stop waits for both completions.
void AskAsynchronously(ICloud* cloud, IVelion* session) {
    CHECK(session->Ask(static_cast<KsRequest*>(nullptr)) == KS_ASK_NO_RECORD);

    Completion completion = {session, session->CreateRequest(), -1, 0, true, 0};
    session->SetService(completion.request, "echo");
    session->AddQuestion(completion.request, "one");
    session->AddQuestion(completion.request, "two");
    session->SetCallback(completion.request, OnAnswer, &completion);
    CHECK(session->Ask(completion.request) == 0);

    // Without a callback the module frees the response and destroys the request.
    KsRequest* unattended = session->CreateRequest();
    session->SetService(unattended, L"echo");
    session->AddQuestion(unattended, L"left to the module");
    CHECK(session->Ask(unattended) == 0);

    CHECK(cloud->Stop() == 0);
    CHECK(__atomic_load_n(&completion.calls, __ATOMIC_ACQUIRE) == 1);
    CHECK(completion.status == 0 && completion.answers == 2 && completion.same);
}

void DriveSessions(ICloud* cloud, ksvelion_get_option_fn getOption) {
    CHECK(cloud->CreateSession(L"IVELION.1") == nullptr);
    IVelion* session = cloud->CreateSession(L"ivelion.1");
    CHECK(session != nullptr);
    if (session == nullptr) {
        return;
    }
    const intptr_t pushes = LibraryCounter(getOption, kPushes);
    AskSynchronously(session);
    CHECK(LibraryCounter(getOption, kPushes) == pushes + 1);
    AskAsynchronously(cloud, session);
    // Every response went back to the library: the one asked synchronously, both asynchronous.
    CHECK(LibraryCounter(getOption, kResponsesOut) == 3);
    CHECK(LibraryCounter(getOption, kResponsesFreed) == 3);
    session->Release();
}

// The module's file name beside this program's own.
bool ModulePath(wchar_t (&path)[260]) {
    const unsigned long n = GetModuleFileNameW(nullptr, path, 260);
    if (n == 0 || n >= 260) {
        return false;
    }
    unsigned long slash = n;
    while (slash > 0 && path[slash - 1] != L'\\') {
        --slash;
    }
    const wchar_t name[] = L"kscloud.dll";
    if (slash + sizeof name / sizeof name[0] > 260) {
        return false;
    }
    for (unsigned long i = 0; i < sizeof name / sizeof name[0]; ++i) {
        path[slash + i] = name[i];
    }
    return true;
}

int Run() {
    wchar_t path[260];
    void* module = ModulePath(path) ? LoadLibraryW(path) : nullptr;
    if (module == nullptr) {
        Print("msvc_host: cannot load kscloud.dll beside this program\n");
        return 1;
    }
    const auto create = reinterpret_cast<KsCreateObjectFn>(GetProcAddress(module, "KsCreateObject"));
    const auto destroy = reinterpret_cast<KsDestroyObjectFn>(GetProcAddress(module, "KsDestroyObject"));
    CHECK(create != nullptr && destroy != nullptr);
    if (create == nullptr || destroy == nullptr) {
        return 1;
    }

    void* object = &failures;
    CHECK(create(L"ICloud", &CloudCreateIdA, &object) == KS_ERROR_NOINTERFACE && object == nullptr);
    CHECK(create(L"icloud", &CloudCreateIdA, &object) == KS_ERROR_SUCCESS && object != nullptr);
    if (object == nullptr) {
        return 1;
    }
    ICloud* cloud = static_cast<ICloud*>(object);
    CHECK(cloud->GetInterface(&CloudInterfaceIdA) == cloud);
    CHECK(cloud->GetInterface(&CloudInterfaceIdB) == cloud);
    CHECK(cloud->GetInterface(&CloudCreateIdA) == nullptr);
    CHECK(cloud->CreateSession(L"ivelion.1") == nullptr);  // not bound yet

    Host host;
    CHECK(cloud->Init(&host) == 0);
    CHECK(host.valueCalls == 1 && host.reservedCalls == 0);
    CHECK(cloud->Start() == 0);
    // The client library the module bound is the one beside this program: the same module.
    void* library = LoadLibraryW(L"ksvc.dll");
    auto getOption = reinterpret_cast<ksvelion_get_option_fn>(
        library != nullptr ? GetProcAddress(library, "ksvelion_get_option") : nullptr);
    DriveSessions(cloud, getOption);
    if (library != nullptr) {
        FreeLibrary(library);
    }
    cloud->Uninit();
    CHECK(cloud->CreateSession(L"ivelion.1") == nullptr);
    destroy(0, object);

    // The object's own Destroy slot frees it as well.
    void* second = nullptr;
    CHECK(create(L"cloud.1", &CloudCreateIdB, &second) == KS_ERROR_SUCCESS && second != nullptr);
    if (second != nullptr) {
        static_cast<ICloud*>(second)->Destroy();
    }
    FreeLibrary(module);
    if (failures == 0) {
        Print("msvc_host: all checks passed\n");
    }
    return failures == 0 ? 0 : 1;
}

}  // namespace

// The process starts here: there is no C runtime to call a main.
extern "C" void MsvcHostEntry() {
    ExitProcess(static_cast<unsigned int>(Run()));
}
