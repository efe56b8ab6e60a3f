// The object-name and session-name matching on arbitrary UTF-16: ks::SameName, the factory
// KsCreateObject (names "icloud" and "cloud.1", with an identity) and the session factory
// ks::CreateVelion (name "ivelion.1"), each against plain string equality.
//
// Input: a byte picking the identity (0 to 3: the two creation and the two interface
// identities; else the next 16 bytes), then the name (fuzz_input.h's unit encoding, up to a 0
// unit).
//
// A matcher may read a name only up to its first difference from the accepted names, so each
// call gets a heap block that ends right after the last unit it may read: the unit where the
// name first differs from the accepted name that reads furthest, or its terminator. A read
// past that is AddressSanitizer's to report.
#include <kscloud/kscloud.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <initializer_list>
#include <memory>
#include <string>

#include "client/velion_dll.h"
#include "fuzz_input.h"
#include "plugin/identity.h"
#include "session/velion.h"

namespace {

using ks::fuzz::ExactCopy;

// The units of name (terminator included) that a unit-by-unit comparison with each of
// accepted reads, stopping at its first difference or at the end of both.
std::size_t UnitsRead(const std::u16string& name, std::initializer_list<std::u16string_view> accepted) {
    std::size_t furthest = 0;
    for (const std::u16string_view other : accepted) {
        std::size_t i = 0;
        while (i < name.size() && i < other.size() && name[i] == other[i]) {
            ++i;
        }
        furthest = std::max(furthest, i + 1);  // the differing unit, or the terminator
    }
    return furthest;
}

std::unique_ptr<char16_t[]> NameBlock(const std::u16string& name, std::size_t units) {
    return ExactCopy(name.c_str(), units);
}

// The client library of a session: ksvelion_init hands out one handle, ksvelion_uninit must
// get it back exactly once.
constexpr SessionHandle kHandle = 0x5E55;
int g_uninits = 0;
int32_t FakeInit(SessionHandle* handle) {
    *handle = kHandle;
    return 0;
}
int32_t FakeUninit(SessionHandle handle) {
    KS_FUZZ_CHECK(handle == kHandle);
    ++g_uninits;
    return 0;
}

void CheckSameName(const std::u16string& name) {
    for (const std::u16string_view accepted : {u"icloud", u"cloud.1", u"ivelion.1"}) {
        const auto block = NameBlock(name, UnitsRead(name, {accepted}));
        const std::u16string acceptedText(accepted);
        KS_FUZZ_CHECK(ks::SameName(block.get(), acceptedText.c_str()) == (name == accepted));
    }
}

void CheckFactory(const std::u16string& name, const Guid* identity) {
    const bool creation = std::memcmp(identity, &CloudCreateIdA, sizeof(Guid)) == 0 ||
                          std::memcmp(identity, &CloudCreateIdB, sizeof(Guid)) == 0;
    const bool accepted = name == u"icloud" || name == u"cloud.1";
    // The identity is tested before the name, which is not read at all when it fails: the
    // name is then a block of no units.
    const auto block = NameBlock(name, creation ? UnitsRead(name, {u"icloud", u"cloud.1"}) : 0);
    const char16_t* text = block.get();

    KS_FUZZ_CHECK(KsCreateObject(text, identity, nullptr) == KS_ERROR_INVALID_PARAMETER);
    void* object = reinterpret_cast<void*>(1);
    const uint32_t result = KsCreateObject(text, identity, &object);
    if (!creation) {
        KS_FUZZ_CHECK(result == KS_ERROR_INVALID_PARAMETER && object == nullptr);
    } else if (!accepted) {
        KS_FUZZ_CHECK(result == KS_ERROR_NOINTERFACE && object == nullptr);
    } else {
        KS_FUZZ_CHECK(result == KS_ERROR_SUCCESS && object != nullptr);
        KsDestroyObject(0, object);
    }
}

void CheckSession(const std::u16string& name) {
    ks::VelionDll table{};
    table.ksvelion_init = FakeInit;
    table.ksvelion_uninit = FakeUninit;
    const auto block = NameBlock(name, UnitsRead(name, {u"ivelion.1"}));
    g_uninits = 0;
    IVelion* session = ks::CreateVelion(block.get(), &table, &ks::kOnlyLoad);
    KS_FUZZ_CHECK((session != nullptr) == (name == u"ivelion.1"));
    if (session != nullptr) {
        session->Release();
        KS_FUZZ_CHECK(g_uninits == 1);
    }
    KS_FUZZ_CHECK(ks::CreateVelion(nullptr, &table, &ks::kOnlyLoad) == nullptr);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
    ks::fuzz::FuzzInput in(data, size);
    static const Guid* const kKnown[] = {&CloudCreateIdA, &CloudCreateIdB, &CloudInterfaceIdA,
                                         &CloudInterfaceIdB};
    const uint8_t pick = in.Byte();
    // An identity at an address of its own, exactly 16 bytes long.
    std::unique_ptr<uint8_t[]> identity(new uint8_t[sizeof(Guid)]());
    if (pick < 4) {
        std::memcpy(identity.get(), kKnown[pick], sizeof(Guid));
    } else {
        const std::span<const uint8_t> bytes = in.Bytes(sizeof(Guid));
        std::copy(bytes.begin(), bytes.end(), identity.get());
    }
    const std::u16string name = in.Units(64, true);

    CheckSameName(name);
    CheckFactory(name, reinterpret_cast<const Guid*>(identity.get()));
    CheckSession(name);
    return 0;
}
