/*
 * Builds the fakes' paths from the folder of the running test program, and looks up fake_control
 * by name in a loaded module, giving null for a null module or a missing symbol.
 */
#include "fake_library.h"

#include "test_support.h"

namespace ks::test {

std::filesystem::path FakeLibraryPath() {
    return SelfPath().parent_path() / KS_FAKE_DIR / KS_FAKE_FILE;
}

std::filesystem::path FakeLibraryWithoutGetOptionPath() {
    return SelfPath().parent_path() / KS_FAKE_NOOPT_DIR / KS_FAKE_FILE;
}

const FakeControl* FakeControlOf(platform::ModuleHandle module) {
    if (module == nullptr) {
        return nullptr;
    }
    const auto control = reinterpret_cast<fake_control_fn>(platform::ResolveSymbol(module, "fake_control"));
    return control == nullptr ? nullptr : control();
}

}  // namespace ks::test
