/*
 * Checks what a pushed room page is handed, depending on the client it was built with and on
 * whether an app session is stored. The fixture builds the features over fake channels and an
 * in-memory secure store, then starts a session and lists one room, g1. The test asks for the
 * page's inputs three times and changes one condition between the calls.
 */
#include "assembly/home_features.h"

#include "core/memory_secure_store.h"
#include "home_test_fixture.h"
#include "state/push/push_secure_store.h"
#include "support/fake_channel_host.h"

#include <gtest/gtest.h>

using namespace Qt::StringLiterals;

namespace pelican {
namespace {

using test::imRoomJson;

class HomeFeaturesTest : public test::HomeImFixture {
protected:
    HomeFeaturesTest()
    {
        HomeFeatureInputs hosts { .push = {
                                      .secureStore = std::make_shared<PushSecureStore>(std::make_shared<MemorySecureStore>()),
                                      .fence = &fence,
                                  } };
        hosts.rooms.fence = &fence;
        hosts.push.channels = &channels;
        features = std::make_unique<HomeFeatures>(home, std::move(hosts));
        factory = features->rooms().factoryFor(clients, store.get());
        startSession();
        listRooms({ imRoomJson(u"g1"_s) });
    }
    ~HomeFeaturesTest() override
    {
        // The workspace is shut down before the features go, since its factory came from them.
        if (workspace)
            test::await(workspace->shutdown());
        features->push().shutdown(home.epoch);
        features.reset();
    }

    // Dereferences the row of g1, so the constructor's `listRooms` must have run.
    MobileRoomPageAssembly assembly(ImSessionClients client) const { return { std::move(client), store.get(), *row(u"g1"_s) }; }

    // Declared before `features`, which is given its address, and therefore destroyed after it.
    test::FakeChannelHost channels;
    std::unique_ptr<HomeFeatures> features;
};

TEST_F(HomeFeaturesTest, APushedRoomPageGetsWhatTheSignedInSessionAllows)
{
    DirectGroupCreationOutcome outcome;
    outcome.sourceRoomId = u"d1"_s;
    outcome.roomId = u"g1"_s;
    features->groups().rememberDirectGroupOutcome(makeDirectGroupOutcome(outcome));

    MobileRoomPageSharedInputs host = features->mobileRoomPageHost(assembly(clients));
    EXPECT_EQ(host.staffId, 1);
    EXPECT_TRUE(host.loadStaffProfile && host.identityApi);
    EXPECT_TRUE(host.startDirectChat && host.startGroupFromDirect);
    EXPECT_TRUE(host.prepareAgentDirectChat);
    ASSERT_TRUE(host.directGroupOutcome);
    EXPECT_EQ(host.directGroupOutcome->sourceRoomId, u"d1"_s);
    EXPECT_FALSE(host.nameOf) << "no directory store";
    ASSERT_TRUE(host.forwardTargets);
    EXPECT_EQ(host.forwardTargets().size(), 1);

    // Uses the session's server, tokens and http again, so what differs is the client object
    // itself: equal settings do not make it the session's client.
    const auto other = ImSessionClients::over(ImClient::bearer(server.url(u"/im"_s).toString(), std::nullopt, tokens, http));
    host = features->mobileRoomPageHost(assembly(other));
    EXPECT_FALSE(host.prepareAgentDirectChat) << "the page's client is not the session's";

    home.session.reset();
    host = features->mobileRoomPageHost(assembly(clients));
    EXPECT_FALSE(host.loadStaffProfile || host.identityApi);
    EXPECT_FALSE(host.startDirectChat || host.startGroupFromDirect) << "no stored app session";
}

} // namespace
} // namespace pelican
