// The factory and the plug-in object's identity: names, identities, null arguments, and what
// KsDestroyObject accepts.
#include <gtest/gtest.h>
#include <kscloud/kscloud.h>

#include <cstring>
#include <memory>
#include <vector>

#include "plugin/cloud.h"

namespace {

// One call of the factory and the code it must return. The name and the identity may each be null.
struct CreateCase {
    const char16_t* name;
    const Guid* identity;
    uint32_t code;
};

class CreateObject : public testing::TestWithParam<CreateCase> {};

TEST_P(CreateObject, GivesTheCodeAndAnObjectOnlyOnSuccess) {
    const CreateCase& c = GetParam();
    // A non-null start value, so that the failure rows prove that the factory writes null and does
    // not just leave the pointer alone.
    void* object = reinterpret_cast<void*>(0x1);
    EXPECT_EQ(KsCreateObject(c.name, c.identity, &object), c.code);
    if (c.code == KS_ERROR_SUCCESS) {
        ASSERT_NE(object, nullptr);
        // The object is the caller's, so each successful row has to give it back.
        KsDestroyObject(0, object);
    } else {
        EXPECT_EQ(object, nullptr);
    }
}

// An identity that neither the factory nor GetInterface may accept.
const Guid kOther = {0x12345678u, 0x1234u, 0x5678u, {1, 2, 3, 4, 5, 6, 7, 8}};

// The rows with a wrong name carry a valid creation identity, so that the name alone decides the
// result. They cover a change of case, an extra character, a missing one and an empty name. In the
// "nothing" row both are wrong, and the code for the identity wins.
INSTANTIATE_TEST_SUITE_P(NamesAndIdentities, CreateObject,
                         testing::Values(
                             // every accepted name with every creation identity
                             CreateCase{u"icloud", &CloudCreateIdA, KS_ERROR_SUCCESS},
                             CreateCase{u"icloud", &CloudCreateIdB, KS_ERROR_SUCCESS},
                             CreateCase{u"cloud.1", &CloudCreateIdA, KS_ERROR_SUCCESS},
                             CreateCase{u"cloud.1", &CloudCreateIdB, KS_ERROR_SUCCESS},
                             // names that are almost right
                             CreateCase{u"Icloud", &CloudCreateIdA, KS_ERROR_NOINTERFACE},
                             CreateCase{u"icloud1", &CloudCreateIdA, KS_ERROR_NOINTERFACE},
                             CreateCase{u"icloud ", &CloudCreateIdA, KS_ERROR_NOINTERFACE},
                             CreateCase{u"iclou", &CloudCreateIdA, KS_ERROR_NOINTERFACE},
                             CreateCase{u"Cloud.1", &CloudCreateIdB, KS_ERROR_NOINTERFACE},
                             CreateCase{u"cloud.12", &CloudCreateIdB, KS_ERROR_NOINTERFACE},
                             CreateCase{u"cloud.", &CloudCreateIdB, KS_ERROR_NOINTERFACE},
                             CreateCase{u"", &CloudCreateIdB, KS_ERROR_NOINTERFACE},
                             // the identity is tested before the name; interface identities do not create
                             CreateCase{u"nothing", &kOther, KS_ERROR_INVALID_PARAMETER},
                             CreateCase{u"icloud", &CloudInterfaceIdA, KS_ERROR_INVALID_PARAMETER},
                             CreateCase{u"icloud", &CloudInterfaceIdB, KS_ERROR_INVALID_PARAMETER},
                             CreateCase{u"icloud", nullptr, KS_ERROR_INVALID_PARAMETER},
                             CreateCase{nullptr, &CloudCreateIdA, KS_ERROR_INVALID_PARAMETER}));

TEST(CreateObjectOut, NullOutPointerGives87EvenWithValidArguments) {
    EXPECT_EQ(KsCreateObject(u"icloud", &CloudCreateIdA, nullptr), KS_ERROR_INVALID_PARAMETER);
}

// A name whose buffer ends right after its first unit that differs from an accepted name:
// reading one unit further would leave the allocation (the sanitizer build sees it).
TEST(CreateObjectBounds, NameIsNotReadPastItsFirstDifference) {
    // The names part from the accepted ones at different places: "X" at index 0, "icX" at 2,
    // "cloud.X" at 6. "icloudX" and "cloud.1X" differ only where the accepted name ends, at 6 and
    // 7.
    for (const std::u16string& prefix :
         {std::u16string(u"X"), std::u16string(u"icX"), std::u16string(u"cloud.X"),
          std::u16string(u"icloudX"), std::u16string(u"cloud.1X")}) {
        // Holds exactly the characters and no terminator. The string's own buffer would have one
        // after the last character and hide a read that goes too far.
        auto buffer = std::make_unique<char16_t[]>(prefix.size());
        std::memcpy(buffer.get(), prefix.data(), prefix.size() * sizeof(char16_t));
        void* object = nullptr;
        EXPECT_EQ(KsCreateObject(buffer.get(), &CloudCreateIdA, &object), KS_ERROR_NOINTERFACE)
            << std::string(prefix.begin(), prefix.end());
        EXPECT_EQ(object, nullptr);
    }
}

// Any 16 bytes as an identity, at an odd address.
TEST(CreateObjectBounds, IdentityAtAnOddAddressIsReadByBytes) {
    // The array starts on a multiple of 8, so storage + 1 is certain to be odd; reading the Guid
    // there through its own type would be a misaligned access.
    alignas(8) unsigned char storage[1 + sizeof(Guid)];
    std::memcpy(storage + 1, &CloudCreateIdB, sizeof(Guid));
    void* object = nullptr;
    EXPECT_EQ(KsCreateObject(u"icloud", reinterpret_cast<const Guid*>(storage + 1), &object),
              KS_ERROR_SUCCESS);
    KsDestroyObject(0, object);

    for (int flip = 0; flip < 16; ++flip) {
        // Restored in every round, so that just one bit in one byte differs. A comparison that
        // skipped any of the 16 bytes would accept the identity in that byte's round.
        std::memcpy(storage + 1, &CloudCreateIdB, sizeof(Guid));
        storage[1 + flip] ^= 0x01;
        object = nullptr;
        EXPECT_EQ(KsCreateObject(u"icloud", reinterpret_cast<const Guid*>(storage + 1), &object),
                  KS_ERROR_INVALID_PARAMETER)
            << "byte " << flip;
        EXPECT_EQ(object, nullptr);
    }
}

TEST(PluginObject, AnswersExactlyTheTwoInterfaceIdentities) {
    void* object = nullptr;
    ASSERT_EQ(KsCreateObject(u"icloud", &CloudCreateIdA, &object), KS_ERROR_SUCCESS);
    // The factory hands out a void pointer, so this cast is right only as long as the base
    // interface sits at the object's own address, which the next checks confirm.
    auto* base = static_cast<IKsBaseInterface*>(object);
    EXPECT_EQ(base->GetInterface(&CloudInterfaceIdA), object);
    EXPECT_EQ(base->GetInterface(&CloudInterfaceIdB), object);
    // Creation identities are for the factory only, just as the factory refuses the interface
    // identities.
    EXPECT_EQ(base->GetInterface(&CloudCreateIdA), nullptr);
    EXPECT_EQ(base->GetInterface(&CloudCreateIdB), nullptr);
    EXPECT_EQ(base->GetInterface(&kOther), nullptr);
    EXPECT_EQ(base->GetInterface(nullptr), nullptr);
    KsDestroyObject(0, object);
}

TEST(PluginObject, ObjectsAreDistinctAndStartEmpty) {
    void* first = nullptr;
    void* second = nullptr;
    ASSERT_EQ(KsCreateObject(u"icloud", &CloudCreateIdA, &first), KS_ERROR_SUCCESS);
    ASSERT_EQ(KsCreateObject(u"cloud.1", &CloudCreateIdB, &second), KS_ERROR_SUCCESS);
    EXPECT_NE(first, second);
    for (void* object : {first, second}) {
        // The cast has to go through ICloud, the type a host sees, before it can reach the class
        // behind it.
        auto* cloud = static_cast<ks::Cloud*>(static_cast<ICloud*>(object));
        EXPECT_EQ(static_cast<void*>(cloud), object) << "one address for every interface";
        EXPECT_EQ(cloud->StoredHostValue(), 0u);
        const ks::VelionDll empty{};
        // Comparing the whole struct with an empty one covers the module handle and all the entry
        // points at once, including any that are added later.
        EXPECT_EQ(std::memcmp(&cloud->Library(), &empty, sizeof empty), 0);
    }
    KsDestroyObject(0, first);
    KsDestroyObject(0, second);
}

TEST(PluginObject, UnboundOperationsCallNothingAndAnswerZero) {
    void* object = nullptr;
    // Init is left out on purpose: the object has no library, and every call below has to cope
    // with that.
    ASSERT_EQ(KsCreateObject(u"icloud", &CloudCreateIdA, &object), KS_ERROR_SUCCESS);
    auto* cloud = static_cast<ICloud*>(object);
    EXPECT_EQ(cloud->Start(), 0u);
    EXPECT_EQ(cloud->Stop(), 0u);
    // Uninit without an Init must do no harm, and the object must still answer afterwards.
    cloud->Uninit();
    EXPECT_EQ(cloud->CreateSession(u"ivelion.1"), nullptr);
    EXPECT_EQ(cloud->Start(), 0u);
    // The object ends itself here, so KsDestroyObject must not be called for it as well.
    cloud->Destroy();
}

// An object that does not answer CloudInterfaceIdB is left alone.
class Stranger final : public IKsBaseInterface {
public:
    void* GetInterface(const Guid*) override {
        // Counts the questions, so that the test can tell an object that was asked and refused
        // from one that was never asked.
        ++asked;
        return nullptr;
    }
    int asked = 0;
};

TEST(DestroyObject, IgnoresItsFirstArgumentAndLeavesStrangersAlone) {
    // Zero, one and all bits set: the argument must not change what happens.
    for (uintptr_t unused : {uintptr_t{0}, uintptr_t{1}, ~uintptr_t{0}}) {
        void* object = nullptr;
        ASSERT_EQ(KsCreateObject(u"icloud", &CloudCreateIdA, &object), KS_ERROR_SUCCESS);
        KsDestroyObject(unused, object);  // the sanitizer build reports a leak if it was not freed
    }
    // Lives on the stack, so a KsDestroyObject that deleted it would free memory that never came
    // from the heap.
    Stranger stranger;
    KsDestroyObject(0, static_cast<IKsBaseInterface*>(&stranger));
    // Asked exactly once: the answer to that one question decides whether the object is destroyed.
    EXPECT_EQ(stranger.asked, 1);
    // Null must be accepted and do nothing.
    KsDestroyObject(0, nullptr);
}

}  // namespace
