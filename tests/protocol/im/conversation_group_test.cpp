/*
 * Checks that a conversation group snapshot refuses a bad revision or group row outright, but
 * quietly repairs unusable orders and assignments.
 */
#include "core/errors.h"
#include "core/json_object.h"
#include "protocol/im/conversation_group.h"
#include "support/json_test_helpers.h"

#include <gtest/gtest.h>

#include <functional>

namespace pelican {
namespace {

using test::messageOf;
using test::parse;

TEST(ConversationGroupSnapshotTest, DecodingRules)
{
    EXPECT_EQ(ConversationGroupSnapshot::fromJson(parse(R"({"revision":0})")).nextOrder(), 0);
    for (const char* bad : { R"({"revision":-1})", R"({"revision":"3"})", R"([{"revision":1}])" })
        EXPECT_EQ(messageOf([&] { ConversationGroupSnapshot::fromJson(parse(bad)); }),
            QStringLiteral("Invalid conversation group snapshot")) << bad;
    for (const char* bad : { R"({"revision":1,"groups":[{"id":"g","name":""}]})",
             R"({"revision":1,"groups":[{"id":5,"name":"n"}]})",
             R"({"revision":1,"groups":[{"id":"g","name":"a"},{"id":"g","name":"b"}]})" })
        EXPECT_EQ(messageOf([&] { ConversationGroupSnapshot::fromJson(parse(bad)); }),
            QStringLiteral("Invalid conversation group")) << bad;

    const auto s = ConversationGroupSnapshot::fromJson(parse(R"({"revision":3,
        "groups":[{"id":"g1","name":"a","order":3},{"id":"g2","name":"b","order":7},{"id":"g3","name":"c","order":2.5}],
        "assignments":{"r1":["g1","g1","gX",5],"r2":["gX"],"":["g1"],"r3":"g1"}})"));
    // The order 2.5 is not a whole number and becomes 0, so the highest order is 7 and the next is
    // 8. In the assignments, r1 loses the repeated g1, the unknown gX and the number 5; r2 is left
    // with nothing and goes, as do the empty key and r3, whose value is not a list.
    EXPECT_EQ(s.groups[2].order, 0);
    EXPECT_EQ(s.nextOrder(), 8);
    EXPECT_EQ(s.assignments.size(), 1);
    EXPECT_EQ(s.assignments.value(QStringLiteral("r1")), QStringList { QStringLiteral("g1") });
}

} // namespace
} // namespace pelican
