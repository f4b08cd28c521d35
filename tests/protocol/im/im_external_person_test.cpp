/*
 * Checks how an external person is decoded and when that person may be added, and then the
 * requests and answers for adding a person and clearing an enterprise. Decoding judges form only:
 * states, subjects and enterprise numbers must be well formed, but a selection that fits no listed
 * enterprise still decodes. canAdd() and requiresEnterpriseChoice() then judge the combination.
 * The last test fixes the exact JSON sent and separates an answer still in progress from a
 * completed one.
 */
#include "core/errors.h"
#include "core/json_object.h"
#include "protocol/im/im_external_person.h"
#include "support/json_test_helpers.h"

#include <gtest/gtest.h>

namespace pelican {
namespace {

using test::messageOf;
using test::parse;

// Rows with the same sn collapse into one enterprise, placed where that sn first appeared.
TEST(ImExternalPersonTest, EnterprisesMergeBySnInFirstSeenOrder)
{
    const auto p = ImExternalPerson::fromJson(parse(R"({"state":"eligible","subject":"customer:12",
        "enterprises":[{"sn":"1001","name":"华纺","role":"staff"},{"sn":"2002","name":null,"role":"boss"},
        {"sn":"1001","name":"","role":"boss"},{"sn":"1001","name":"别名","role":"staff"}],
        "target_ref":"t-1","selected_enterprise_sn":"1001"})"));
    // Four rows hold two distinct numbers: 1001 three times and 2002 once.
    ASSERT_EQ(p.enterprises.size(), 2u);
    // The first name is kept; neither the later empty name nor the later different one replaces
    // it.
    EXPECT_EQ(p.enterprises[0].name, QStringLiteral("华纺"));
    // The repeated staff role is added once. Roles keep the order of arrival, while the label
    // below puts boss first, so the label must not be derived by simply joining this list.
    EXPECT_EQ(p.enterprises[0].roles, (QStringList { QStringLiteral("staff"), QStringLiteral("boss") }));
    EXPECT_EQ(p.enterprises[0].roleLabel(), QStringLiteral("老板 / 店员"));
    // A null name falls back to a label made from the number.
    EXPECT_EQ(p.enterprises[1].label(), QStringLiteral("企业 SN 2002"));
    EXPECT_EQ(p.enterprises[1].roleLabel(), QStringLiteral("老板"));
    // Sharing is allowed when the key is missing, whereas membership defaults to false.
    EXPECT_TRUE(p.historySharingAllowed);
    EXPECT_FALSE(p.alreadyMember);
    EXPECT_TRUE(p.canAdd());
    // Two enterprises still call for a choice although one is already selected; canAdd() holds at
    // the same time.
    EXPECT_TRUE(p.requiresEnterpriseChoice());
}

// States are case-sensitive, and a number must be a string of digits without a leading zero.
TEST(ImExternalPersonTest, StrictStatesSubjectsAndSns)
{
    struct Case {
        const char* json;
        const char* message;
    };
    // An eligible person needs a subject and a revoked one does not, yet a subject of the wrong
    // type is refused even then. A missing sn is reported as a bad enterprise, a malformed one as
    // a bad number. The last case selects "5" with no enterprises at all and still decodes,
    // because membership in the list is not checked here.
    const Case cases[] = {
        { R"({"state":"Eligible"})", "Invalid external person state" },
        { R"({})", "Invalid external person state" },
        { R"({"state":"eligible","subject":"customer:0"})", "Invalid external person" },
        { R"({"state":"eligible"})", "Invalid external person" },
        { R"({"state":"revoked","subject":7})", "Invalid external person" },
        { R"({"state":"revoked"})", "<no failure>" },
        { R"({"state":"revoked","enterprises":[{"sn":"0123","role":"boss"}]})", "Invalid enterprise SN" },
        { R"({"state":"revoked","enterprises":[{"sn":"12a","role":"boss"}]})", "Invalid enterprise SN" },
        { R"({"state":"revoked","enterprises":[{"sn":1001,"role":"boss"}]})", "Invalid enterprise SN" },
        { R"({"state":"revoked","enterprises":[{"name":"x","role":"boss"}]})", "Invalid enterprise" },
        { R"({"state":"revoked","enterprises":[{"sn":"1","role":"owner"}]})", "Invalid enterprise" },
        { R"({"state":"revoked","enterprises":["1"]})", "Invalid enterprise" },
        { R"({"state":"revoked","bound_enterprise_sn":"007"})", "Invalid enterprise SN" },
        { R"({"state":"revoked","selected_enterprise_sn":"5","bound_enterprise_sn":null,"enterprises":null})",
            "<no failure>" },
    };
    for (const auto& c : cases)
        EXPECT_EQ(messageOf([&] { ImExternalPerson::fromJson(parse(c.json)); }), QString::fromLatin1(c.message)) << c.json;
    EXPECT_THROW(ImExternalPerson::fromJson(parse(R"({"state":"revoked","display_name":5})")), FormatError);
    // Only a literal false switches sharing off. The 0 in the next check is not converted to
    // false, so sharing stays allowed.
    EXPECT_FALSE(ImExternalPerson::fromJson(parse(R"({"state":"revoked","history_sharing_allowed":false})"))
                     .historySharingAllowed);
    EXPECT_TRUE(ImExternalPerson::fromJson(parse(R"({"state":"revoked","history_sharing_allowed":0})"))
                    .historySharingAllowed);
}

// Starts from a person who can be added and changes one field at a time, so each refusal has a
// single cause.
TEST(ImExternalPersonTest, CanAddAndEnterpriseChoice)
{
    const Json base = parse(R"({"state":"eligible","subject":"customer:3","target_ref":"t",
        "enterprises":[{"sn":"1001","role":"boss"}],"selected_enterprise_sn":"1001"})");
    // Works on a copy, so changes do not pile up between checks.
    auto with = [&](const char* key, Json value) {
        Json j = base;
        j[key] = std::move(value);
        return ImExternalPerson::fromJson(j);
    };
    EXPECT_TRUE(ImExternalPerson::fromJson(base).canAdd());
    EXPECT_FALSE(ImExternalPerson::fromJson(base).requiresEnterpriseChoice());
    // The number is well formed but not among the listed enterprises.
    EXPECT_FALSE(with("selected_enterprise_sn", "2002").canAdd());
    // A bound enterprise must be the selected one: 2002 against the selected 1001 blocks adding,
    // while 1001 does not.
    EXPECT_FALSE(with("bound_enterprise_sn", "2002").canAdd());
    EXPECT_TRUE(with("bound_enterprise_sn", "1001").canAdd());
    EXPECT_FALSE(with("already_member", true).canAdd());
    // A null target decodes without an error and is caught only by canAdd().
    EXPECT_FALSE(with("target_ref", nullptr).canAdd());
}

// Both requests write schema_version themselves; it is not a field the caller fills in.
TEST(ImEnterpriseClearTest, RequestsAndAnswers)
{
    const ImExternalAddRequest add { QStringLiteral("r1"), QStringLiteral("t-1"), QStringLiteral("c1"), false };
    EXPECT_EQ(add.toJson().dump(),
        R"({"schema_version":1,"room_id":"r1","target_ref":"t-1","client_request_id":"c1","share_recent_history":false})");
    const ImEnterpriseClearRequest clear { QStringLiteral("r1"), QStringLiteral("1001"), QStringLiteral("c1"), 4 };
    EXPECT_EQ(clear.toJson().dump(),
        R"({"schema_version":1,"room_id":"r1","external_enterprise_sn":"1001","client_request_id":"c1","expected_governance_version":4})");

    // An answer in progress needs neither a schema version nor a room, and 300 is used when it
    // names no retry delay.
    EXPECT_EQ(ImEnterpriseClearResponse::fromJson(parse(R"({"request_status":"applying"})")),
        (ImEnterpriseClearResponse { true, {}, 300 }));
    EXPECT_EQ(ImEnterpriseClearResponse::fromJson(parse(R"({"request_status":"applying","retry_after_ms":900})")).retryAfterMs,
        900);
    EXPECT_THROW(ImEnterpriseClearResponse::fromJson(parse(R"({"request_status":"applying","retry_after_ms":"9"})")),
        FormatError);
    // The delay keeps its default of 300 here although a completed answer has no use for it, which
    // matters when comparing whole records.
    EXPECT_EQ(ImEnterpriseClearResponse::fromJson(parse(R"({"schema_version":1,"cleared":true,"room_id":"r1"})")),
        (ImEnterpriseClearResponse { false, QStringLiteral("r1"), 300 }));
    // A completed answer must have exactly the expected shape: an additional key is refused just
    // like a missing version, a missing room or cleared:false.
    for (const char* bad : { R"({"schema_version":1,"cleared":true,"room_id":"r1","external_enterprise_sn":"1001"})",
             R"({"schema_version":1,"cleared":false,"room_id":"r1"})", R"({"cleared":true,"room_id":"r1"})",
             R"({"schema_version":1,"cleared":true})" })
        EXPECT_EQ(messageOf([&] { ImEnterpriseClearResponse::fromJson(parse(bad)); }),
            QStringLiteral("Invalid enterprise clear result"))
            << bad;
}

} // namespace
} // namespace pelican
