/*
 * Loads the client libraries whose paths were set by build macros and keeps the usable ones in one
 * list for the whole process. The first call of ClientLibraries does the loading, and later calls
 * return the same list. The pointers handed out are not owning: the objects belong to a static
 * vector beside the list. For the fake, its control table is kept in g_fake, which both scripts
 * the answers and is joined when the libraries are stopped.
 */
#include "client_libraries.h"

#include <cstdio>
#include <filesystem>
#include <memory>
#include <vector>

#include "platform/platform.h"

#ifdef KS_BENCH_FAKE
#include "fake_ksvc.h"
#endif

namespace ks::bench {
namespace {

constexpr intptr_t kStopOption = KSVELION_OPTION_STOP;

std::unique_ptr<ClientLibrary> Load(const char* name, const char* path) {
    auto library = std::make_unique<ClientLibrary>();
    library->name = name;
    const std::u16string widePath = std::filesystem::path(path).u16string();
    library->table._hDll = platform::LoadModule(widePath.c_str());
    // Imports are resolved only once there is a module handle. Either failure yields null, which
    // LoadAll takes as leaving the library out.
    if (library->table._hDll == nullptr || !library->table.ResolveImports()) {
        std::fprintf(stderr, "the %s client library could not be loaded from %s (error %u)\n", name, path,
                     platform::LastError());
        return nullptr;
    }
    return library;
}

#ifdef KS_BENCH_FAKE
const FakeControl* g_fake = nullptr;

// All answers point at the same static buffer, which outlives the call: 16 questions of 22 bytes
// give 16 entries sharing its first 22 bytes. The length must not exceed the buffer's 65536 bytes,
// and g_fake must be set.
void FakeAnswerLike(uint32_t questions, uint32_t length) {
    static const std::vector<uint8_t> bytes(1 << 16, 0x5a);
    std::vector<FakeAnswer> answers(questions, FakeAnswer{bytes.data(), length});
    g_fake->set_response(0, static_cast<int32_t>(questions), answers.data());
}
#endif

// The libraries stay loaded until the process ends (the fake pins itself anyway).
std::vector<std::unique_ptr<ClientLibrary>> LoadAll() {
    std::vector<std::unique_ptr<ClientLibrary>> libraries;
#ifdef KS_BENCH_KSVC
    if (auto ksvc = Load("ksvc", KS_BENCH_KSVC)) {
        libraries.push_back(std::move(ksvc));
    }
#endif
#ifdef KS_BENCH_IDLE
    if (auto idle = Load("idle", KS_BENCH_IDLE)) {
        libraries.push_back(std::move(idle));
    }
#endif
#ifdef KS_BENCH_FAKE
    if (auto fake = Load("fake", KS_BENCH_FAKE)) {
        auto control =
            reinterpret_cast<fake_control_fn>(platform::ResolveSymbol(fake->table._hDll, "fake_control"));
        if (control == nullptr) {
            std::fprintf(stderr, "the fake client library has no control table\n");
        } else {
            g_fake = control();
            // Recording would keep a copy of every call.
            g_fake->set_recording(false);
            // Set only after g_fake, so a library with a non-null answerLike has a control table
            // behind it.
            fake->answerLike = FakeAnswerLike;
            libraries.push_back(std::move(fake));
        }
    }
#endif
    return libraries;
}

}  // namespace

const std::vector<ClientLibrary*>& ClientLibraries() {
    static const std::vector<std::unique_ptr<ClientLibrary>> loaded = LoadAll();
    // Built after loaded, whose objects it points to, and destroyed before it, since statics go in
    // reverse order.
    static const std::vector<ClientLibrary*> libraries = [] {
        std::vector<ClientLibrary*> view;
        for (const auto& library : loaded) {
            view.push_back(library.get());
        }
        return view;
    }();
    return libraries;
}

void StopClientLibraries() {
    for (ClientLibrary* library : ClientLibraries()) {
        library->table.ksvelion_set_option(0, kStopOption, 0, 0);
    }
#ifdef KS_BENCH_FAKE
    // Null when the fake did not load or had no control table. The join comes after the stop
    // option has gone to each library.
    if (g_fake != nullptr) {
        g_fake->join();
    }
#endif
}

}  // namespace ks::bench
