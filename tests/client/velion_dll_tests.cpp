// ResolveImports and Unload on the fake client library, loaded in this process.
#include <gtest/gtest.h>

#include "client/velion_dll.h"
#include "fake_library.h"
#include "members.h"
#include "platform/platform.h"

namespace {

using ks::test::MembersSet;

// The caller owns the returned handle: the tests either store it in _hDll, where Unload releases
// it, or pass it to FreeModule themselves.
ks::platform::ModuleHandle LoadFake(const std::filesystem::path& path) {
    return ks::platform::LoadModule(path.u16string().c_str());
}

TEST(ResolveImports, WithoutAModuleChangesNothing) {
    // The braces zero every member, so _hDll is null here and the count of 0 below shows that the
    // failed call wrote nothing.
    ks::VelionDll dll{};
    EXPECT_FALSE(dll.ResolveImports());
    EXPECT_EQ(MembersSet(dll), 0);
}

TEST(ResolveImports, FindsAllNineByName) {
    ks::VelionDll dll{};
    dll._hDll = LoadFake(ks::test::FakeLibraryPath());
    ASSERT_NE(dll._hDll, nullptr);
    ASSERT_TRUE(dll.ResolveImports());
    // Ten is the nine entry points plus _hDll, which MembersSet counts too.
    EXPECT_EQ(MembersSet(dll), 10);
    // Each member is the entry point of its own name.
    const FakeControl* fake = ks::test::FakeControlOf(dll._hDll);
    ASSERT_NE(fake, nullptr);
    SessionHandle handle = 0;
    // The nine calls must stay in the order of the fake's entry numbers, because the loop below
    // expects call n to be recorded by entry n: ksvelion_init as 0, ksvelion_get_option as 8. Two
    // members bound to each other's functions would show up there as swapped numbers.
    EXPECT_EQ(dll.ksvelion_init(&handle), 0);
    dll.ksvelion_uninit(handle);
    dll.ksvelion_push_info(handle, nullptr);
    ResponseRecord* response = nullptr;
    dll.ksvelion_ask(handle, nullptr, &response);
    dll.ksvelion_ask_async(handle, nullptr, nullptr, nullptr);
    dll.ksvelion_free_response(response);
    dll.ksvelion_text(5);
    dll.ksvelion_set_option(handle, 8, 0, 0);
    intptr_t value = 0;
    dll.ksvelion_get_option(handle, 1, &value);
    ASSERT_EQ(fake->call_count(), 9u);
    for (int entry = 0; entry < FAKE_ENTRY_COUNT; ++entry) {
        FakeCall call{};
        ASSERT_TRUE(fake->call(static_cast<size_t>(entry), &call));
        EXPECT_EQ(call.entry, entry);
    }
    dll.Unload();
}

TEST(ResolveImports, MissingEntryPointFailsWithItsCodeAndUnloadEmptiesAll) {
    ks::VelionDll dll{};
    dll._hDll = LoadFake(ks::test::FakeLibraryWithoutGetOptionPath());
    ASSERT_NE(dll._hDll, nullptr);
    // Cleared first, so that the code checked below can't be left over from an earlier call.
    ks::platform::SetLastError(0);
    EXPECT_FALSE(dll.ResolveImports());
    EXPECT_EQ(ks::platform::LastError(), ks::platform::kErrorProcNotFound);
    // What Load does next: nothing is left of the library, found entry points included.
    dll.Unload();
    EXPECT_EQ(MembersSet(dll), 0);
}

TEST(Unload, ClearsAllTenAndReleasesTheModuleOnce) {
    const std::filesystem::path path = ks::test::FakeLibraryPath();
    ks::VelionDll dll{};
    dll._hDll = LoadFake(path);
    ASSERT_TRUE(dll.ResolveImports());
    dll.ksvelion_text(1);
    // This count of 1 gives the 0 after reloading its meaning: a module still held would keep its
    // count.
    ASSERT_EQ(ks::test::FakeControlOf(dll._hDll)->call_count(), 1u);

    dll.Unload();
    EXPECT_EQ(MembersSet(dll), 0);
    dll.Unload();  // the second does nothing
    EXPECT_EQ(MembersSet(dll), 0);

    // The module really went: loaded again, the fake starts afresh.
    const ks::platform::ModuleHandle again = LoadFake(path);
    ASSERT_NE(again, nullptr);
    EXPECT_EQ(ks::test::FakeControlOf(again)->call_count(), 0u);
    // No VelionDll holds this handle, so it's released by hand.
    ks::platform::FreeModule(again);
}

TEST(Unload, EmptyIsHarmless) {
    ks::VelionDll dll{};
    dll.Unload();
    EXPECT_EQ(MembersSet(dll), 0);
}

}  // namespace
