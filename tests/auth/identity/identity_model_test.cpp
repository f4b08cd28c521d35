/*
 * Covers the identity model from JSON to what the app shows. Me::fromJsonStrict turns a server
 * identity into a Me or throws a FormatError with a fixed message; LoginResult joins that Me to a
 * session, an address and optional hub settings; visibleAppTabs derives the tabs from it. Most
 * cases start from one of three valid documents and change a single path, so a failure points to a
 * single rule. Later tests look at text forms, which must not reveal secrets, and at the provider
 * codes.
 */
#include "auth/identity/app_tab.h"
#include "auth/identity/business_provider_code.h"
#include "auth/identity/cred_source.h"
#include "auth/identity/login_result.h"
#include "auth/identity/me.h"
#include "auth/identity/provider_build_config.h"
#include "core/errors.h"
#include "core/json_object.h"
#include "core/json_write.h"
#include "support/json_test_helpers.h"

#include <gtest/gtest.h>

using namespace Qt::Literals::StringLiterals;

namespace pelican {
namespace {

using test::parse;

// The smallest accepted staff identity: no name, no compass user and no speech token, so tests can
// add each one.
constexpr auto kStaff = R"({"principal":{"sub":"staff:42","principal_type":"staff","staff_id":42},
    "roles":["staff"],"capabilities":{"im":true,"compass":false}})";
// The blanks around the speech token are deliberate; they show that decoding keeps it as sent.
constexpr auto kTeam = R"({"principal":{"sub":"staff:42","principal_type":"staff","staff_id":42,
    "name":"王芳","dep_name":"面料部","compass_user_id":"u-42"},"roles":["staff","team_member"],
    "capabilities":{"im":true,"compass":true},"asr_token":" asr-secret "})";
// The number in sub (7) differs from staff_id (9). That is allowed for a review account, whereas a
// staff sub must match its staff_id.
constexpr auto kReview
    = R"({"principal":{"sub":"review:7","principal_type":"app_review","staff_id":9,
    "name":"审核"},"roles":["app_review"],"capabilities":{"im":true,"compass":false}})";

/// `kStaff`/`kTeam`/`kReview` with one path replaced (`value` null pointer: key removed).
Json variant(const char* base, const char* pointer, const char* value)
{
    // Parsed anew on each call, so one variant cannot affect the next.
    Json json = parse(base);
    const Json::json_pointer ptr(pointer);
    // A null pointer removes the key, while the text "null" stores a JSON null. Setting a path
    // whose last key is missing adds it, which is how kStaff gets an "/asr_token".
    if (value)
        json[ptr] = parse(value);
    else
        json[ptr.parent_pointer()].erase(ptr.back());
    return json;
}

// One document to refuse, with a label for the failure trace and the exact message expected.
struct Rejected {
    const char* name;
    Json json;
    const char* message;
};

// Checks the message as well as the refusal, since a document turned down by the wrong rule would
// otherwise pass unnoticed.
TEST(MeStrictDecodingTest, RejectsEachMalformedIdentityWithItsMessage)
{
    const char* shape = "me shape is invalid";
    const char* roles = "me roles are invalid";
    const char* principal = "me principal is invalid";
    const char* field = "me principal field is invalid";
    const char* caps = "me capabilities are invalid";
    const char* team = "team identity is invalid";
    const char* asr = "me asr_token is invalid";
    const char* reviewShape = "app review shape is invalid";
    const char* review = "app review identity is invalid";
    const char* reviewField = "app review principal field is invalid";

    // Numbers must be in plain form: "staff:042" and 42.0 are refused although both mean 42.
    // 9223372036854775808 is one more than the largest int64. The zero id is written out in full
    // because variant() changes one path only, and a zero on one side would fail as a mismatch
    // instead. A compass identity needs the team_member role and a non-empty compass user. A
    // review role or review type alone is enough to bring in the review rules, so mixed documents
    // get review messages.
    const Rejected cases[] = {
        { "top level list", parse("[]"), shape },
        { "no principal", variant(kStaff, "/principal", nullptr), shape },
        { "roles object", variant(kStaff, "/roles", "{}"), shape },
        { "capabilities list", variant(kStaff, "/capabilities", "[]"), shape },
        { "role not text", variant(kStaff, "/roles", R"(["staff",5])"), roles },
        { "no staff role", variant(kStaff, "/roles", R"(["team_member"])"), roles },
        { "sub with leading zero", variant(kStaff, "/principal/sub", R"("staff:042")"), principal },
        { "staff id real literal", variant(kStaff, "/principal/staff_id", "42.0"), principal },
        { "staff id text", variant(kStaff, "/principal/staff_id", R"("42")"), principal },
        { "staff id zero",
            parse(R"({"principal":{"sub":"staff:0","principal_type":"staff","staff_id":0},
            "roles":["staff"],"capabilities":{"im":true,"compass":false}})"),
            principal },
        { "staff id above int64", variant(kStaff, "/principal/staff_id", "9223372036854775808"),
            principal },
        { "sub of another id", variant(kStaff, "/principal/sub", R"("staff:43")"), principal },
        { "empty sub", variant(kStaff, "/principal/sub", R"("")"), principal },
        { "other principal type", variant(kStaff, "/principal/principal_type", R"("manager")"),
            principal },
        { "no principal type", variant(kStaff, "/principal/principal_type", nullptr), principal },
        { "name not text", variant(kStaff, "/principal/name", "5"), field },
        { "compass user id not text", variant(kStaff, "/principal/compass_user_id", "false"),
            field },
        { "im false", variant(kStaff, "/capabilities/im", "false"), caps },
        { "im as text", variant(kStaff, "/capabilities/im", R"("true")"), caps },
        { "compass missing", variant(kStaff, "/capabilities/compass", nullptr), caps },
        { "compass without team role", variant(kTeam, "/roles", R"(["staff"])"), team },
        { "compass with empty hub user", variant(kTeam, "/principal/compass_user_id", R"("")"),
            team },
        { "compass without hub user", variant(kTeam, "/principal/compass_user_id", nullptr), team },
        { "blank speech token", variant(kStaff, "/asr_token", R"("   ")"), asr },
        { "ideographic blank speech token", variant(kStaff, "/asr_token", R"("\u3000\ufeff")"),
            asr },
        { "speech token number", variant(kStaff, "/asr_token", "5"), asr },
        // Anything that looks like the review account follows the review rules only.
        { "review with speech token", variant(kReview, "/asr_token", R"("tok")"), reviewShape },
        { "review with hub user", variant(kReview, "/principal/compass_user_id", R"("u")"),
            reviewShape },
        { "review with extra capability", variant(kReview, "/capabilities/x", "true"),
            reviewShape },
        { "review role on staff", variant(kStaff, "/roles", R"(["staff","app_review"])"),
            reviewShape },
        { "review type with staff role", variant(kReview, "/roles", R"(["staff"])"), reviewShape },
        { "review sub leading zero", variant(kReview, "/principal/sub", R"("review:07")"), review },
        { "review sub zero", variant(kReview, "/principal/sub", R"("review:0")"), review },
        { "review sub signed", variant(kReview, "/principal/sub", R"("review:+7")"), review },
        { "review sub with blank", variant(kReview, "/principal/sub", R"("review: 7")"), review },
        { "review sub too large",
            variant(kReview, "/principal/sub", R"("review:99999999999999999999")"), review },
        { "review type with staff sub", variant(kReview, "/principal/sub", R"("staff:9")"),
            review },
        { "review sub with staff type", variant(kReview, "/principal/principal_type", R"("staff")"),
            review },
        { "review staff id real", variant(kReview, "/principal/staff_id", "9.0"), review },
        { "review without staff id", variant(kReview, "/principal/staff_id", nullptr), review },
        { "review with compass", variant(kReview, "/capabilities/compass", "true"), review },
        { "review name not text", variant(kReview, "/principal/dep_name", "[]"), reviewField },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Only FormatError is caught: another exception type would end the test as a failure.
        // ADD_FAILURE does not stop the loop, so the remaining cases still run.
        try {
            Me::fromJsonStrict(c.json);
            ADD_FAILURE() << "accepted";
        } catch (const FormatError& e) {
            EXPECT_EQ(e.message(), QString::fromLatin1(c.message));
        }
    }
}

// The counterpart to the refusals: checks the decoded fields of the three base documents, and that
// optional fields may be absent or null.
TEST(MeStrictDecodingTest, AcceptsStaffTeamAndReviewIdentities)
{
    const Me staff = Me::fromJsonStrict(parse(kStaff));
    EXPECT_EQ(staff.principal.sub, u"staff:42"_s);
    EXPECT_EQ(staff.principal.staffId, 42);
    EXPECT_FALSE(staff.principal.name);
    EXPECT_EQ(staff.roles, QStringList { u"staff"_s });
    // The values stand in the order im, compass.
    EXPECT_EQ(staff.capabilities, (Capabilities { true, false }));
    EXPECT_FALSE(staff.asrToken);

    const Me team = Me::fromJsonStrict(parse(kTeam));
    EXPECT_EQ(team.principal.compassUserId, u"u-42"_s);
    EXPECT_EQ(team.principal.name, u"王芳"_s);
    EXPECT_EQ(team.roles, (QStringList { u"staff"_s, u"team_member"_s }));
    EXPECT_TRUE(team.capabilities.compass);
    EXPECT_EQ(team.asrToken, u" asr-secret "_s) << "kept untrimmed";

    // An explicit null is treated like a missing key, whereas a blank or non-text token is
    // refused.
    EXPECT_FALSE(Me::fromJsonStrict(variant(kStaff, "/asr_token", "null")).asrToken);
    EXPECT_FALSE(Me::fromJsonStrict(variant(kStaff, "/principal/name", "null")).principal.name);

    const Me review = Me::fromJsonStrict(parse(kReview));
    EXPECT_EQ(review.principal.sub, u"review:7"_s);
    EXPECT_EQ(review.principal.principalType, u"app_review"_s);
    // Taken from staff_id, not from the 7 in sub.
    EXPECT_EQ(review.principal.staffId, 9);
    EXPECT_EQ(review.roles, QStringList { u"app_review"_s });
    EXPECT_EQ(review.capabilities, (Capabilities { true, false }));
}

// Compares bytes, so field order counts, as does writing Chinese text directly instead of as
// escapes. Decoding the encoded form must give an equal Me, for team and review identities alike.
TEST(MeStrictDecodingTest, EncodingRoundTripsInFieldOrder)
{
    const Me team = Me::fromJsonStrict(parse(kTeam));
    EXPECT_EQ(json::writeCompact(team.toJson()),
        QByteArray(R"({"principal":{"sub":"staff:42","principal_type":"staff","staff_id":42,)"
                   R"("name":"王芳","dep_name":"面料部","compass_user_id":"u-42"},)"
                   R"("roles":["staff","team_member"],"capabilities":{"im":true,"compass":true},)"
                   R"("asr_token":" asr-secret "})"));
    EXPECT_EQ(Me::fromJsonStrict(team.toJson()), team);
    EXPECT_EQ(Me::fromJsonStrict(Me::fromJsonStrict(parse(kReview)).toJson()),
        Me::fromJsonStrict(parse(kReview)));
    // toJson() has to carry the speech token, but toString() must leave it out because such text
    // may end up in logs.
    EXPECT_FALSE(team.toString().contains(u"asr-secret"_s));
}

// Unlike the strict reader, this one fills gaps: a missing sub becomes empty, a missing type
// becomes "staff", and 12.7 is cut to 12. A value of the wrong type, such as a number for sub or
// text for staff_id, still throws.
TEST(PrincipalTest, LenientReaderDefaultsAndTruncates)
{
    const Principal p = Principal::fromJson(parse(R"({"staff_id": 12.7})"));
    EXPECT_EQ(p.sub, QString());
    EXPECT_EQ(p.principalType, u"staff"_s);
    EXPECT_EQ(p.staffId, 12);
    EXPECT_THROW(Principal::fromJson(parse(R"({"sub": 5})")), FormatError);
    EXPECT_THROW(Principal::fromJson(parse(R"({"staff_id": "1"})")), FormatError);

    // Only a JSON true switches a capability on; the number 1 counts as false and does not throw.
    const Capabilities caps = Capabilities::fromJson(parse(R"({"im": 1, "compass": true})"));
    EXPECT_EQ(caps, (Capabilities { false, true }));
}

// The token is a recognisable word so that the test of text forms can search for it. The speech
// fields are left at their defaults.
HubConfig hub(QString userId)
{
    HubConfig h;
    h.hubUrl = u"wss://hub.example/ws"_s;
    h.clientId = u"mobile-"_s + userId;
    h.userId = userId;
    h.token = u"hub-secret"_s;
    return h;
}

// Each address runs through LoginResult::v2 with a valid session and identity, so only the address
// decides the outcome.
TEST(LoginResultTest, V2ChecksSessionAndIdentityAddress)
{
    struct Case {
        const char* url;
        bool accepted;
    };
    // Outer blanks are trimmed, and both http and https pass. The folder before api.do is free,
    // but "api.dox" is not accepted. A query is refused even when empty, as in "api.do?", and so
    // are a fragment, user info and a missing host.
    const Case cases[] = {
        { "  https://id.example.com/gw/api.do\t", true },
        { "http://id.example.com/api.do", true },
        { "https://id.example.com/api.do?x=1", false },
        { "https://id.example.com/api.do?", false },
        { "https://id.example.com/api.do#top", false },
        { "https://user:pw@id.example.com/api.do", false },
        { "https://id.example.com/api.dox", false },
        { "https://id.example.com/", false },
        { "ftp://id.example.com/api.do", false },
        { "https:///api.do", false },
        { "not a url", false },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.url);
        const QString url = QString::fromUtf8(c.url);
        // The accepted flag is checked on both paths, so a wrongly accepted address fails here and
        // a wrongly refused one fails in the handler.
        try {
            const auto result = LoginResult::v2(u" sess-1 "_s, url, parse(kStaff));
            EXPECT_TRUE(c.accepted);
            EXPECT_EQ(result.identityApiUrl, url.trimmed());
            EXPECT_EQ(result.appSession, u"sess-1"_s);
            EXPECT_TRUE(result.isV2());
        } catch (const FormatError& e) {
            EXPECT_FALSE(c.accepted);
            EXPECT_EQ(e.message(), u"identity_api_url is invalid"_s);
        }
    }

    // The address is valid here, so the message can only come from the session, which is blank
    // once U+3000 is counted as whitespace.
    try {
        LoginResult::v2(u" \u3000 "_s, u"https://h/api.do"_s, parse(kStaff));
        ADD_FAILURE();
    } catch (const FormatError& e) {
        EXPECT_EQ(e.message(), u"app_session is missing"_s);
    }
    // An error in the identity keeps the message of the strict reader; v2 does not replace it with
    // its own.
    try {
        LoginResult::v2(u"s"_s, u"https://h/api.do"_s, parse("{}"));
        ADD_FAILURE();
    } catch (const FormatError& e) {
        EXPECT_EQ(e.message(), u"me shape is invalid"_s);
    }
}

// Hub settings passed to v2 are kept or dropped according to the identity, while legacyTeam works
// the other way round and builds the identity from the hub settings.
TEST(LoginResultTest, HubSettingsOnlyForCompassIdentities)
{
    // The hub settings are valid, but staff has compass false, so v2 drops them without an error.
    EXPECT_FALSE(
        LoginResult::v2(u"s"_s, u"https://h/api.do"_s, parse(kStaff), hub(u"u-42"_s)).hubConfig);
    const auto team = LoginResult::v2(u"s"_s, u"https://h/api.do"_s, parse(kTeam), hub(u"u-42"_s));
    ASSERT_TRUE(team.hubConfig);
    EXPECT_EQ(team.hubConfig->userId, u"u-42"_s);

    // With no server identity at hand, the hub user id serves as both sub and compass user. There
    // is no staff id, and im is false, which the strict reader would refuse, so this Me is not one
    // that could be decoded from a server answer.
    const auto legacy = LoginResult::legacyTeam(hub(u"hub-7"_s));
    EXPECT_FALSE(legacy.isV2());
    EXPECT_FALSE(legacy.identityApiUrl);
    EXPECT_EQ(legacy.me.principal.sub, u"hub-7"_s);
    EXPECT_EQ(legacy.me.principal.compassUserId, u"hub-7"_s);
    EXPECT_EQ(legacy.me.principal.principalType, u"staff"_s);
    EXPECT_FALSE(legacy.me.principal.staffId);
    EXPECT_EQ(legacy.me.roles, (QStringList { u"staff"_s, u"team_member"_s }));
    EXPECT_EQ(legacy.me.capabilities, (Capabilities { false, true }));
    ASSERT_TRUE(legacy.hubConfig);
}

// Plants a different marker in the session, the address, the hub token and the speech token, then
// searches the text for each. Even the host of the identity address must not appear.
TEST(LoginResultTest, TextFormHidesSecrets)
{
    const auto team = LoginResult::v2(
        u"sess-secret"_s, u"https://id.example.com/api.do"_s, parse(kTeam), hub(u"u-42"_s));
    const QString text = team.toString();
    EXPECT_TRUE(text.contains(u"<redacted>"_s));
    for (const auto& secret :
        { u"sess-secret"_s, u"id.example.com"_s, u"hub-secret"_s, u"asr-secret"_s })
        EXPECT_FALSE(text.contains(secret)) << qPrintable(secret);
}

// Agent appears only with the compass capability and Apps only when the flag is true; the order of
// the tabs is part of the result. Without an identity the tabs match those of a staff user.
TEST(VisibleAppTabsTest, DependsOnCompassAndApps)
{
    const Me staff = Me::fromJsonStrict(parse(kStaff));
    const Me team = Me::fromJsonStrict(parse(kTeam));
    using T = AppTab;
    EXPECT_EQ(visibleAppTabs(std::nullopt, true),
        (QList<T> { T::Assistant, T::Messages, T::Apps, T::Profile }));
    EXPECT_EQ(visibleAppTabs(staff, false), (QList<T> { T::Assistant, T::Messages, T::Profile }));
    EXPECT_EQ(visibleAppTabs(team, true),
        (QList<T> { T::Assistant, T::Agent, T::Messages, T::Apps, T::Profile }));
    EXPECT_EQ(visibleAppTabs(team, false),
        (QList<T> { T::Assistant, T::Agent, T::Messages, T::Profile }));
}

// Fixes the texts of the enumerations. Codes that are sent or stored must not change with the
// display names.
TEST(ProviderVocabularyTest, CodesNamesAndTextForms)
{
    EXPECT_EQ(wireCode(BusinessProviderCode::Birch), u"birch"_s);
    EXPECT_EQ(storageCode(BusinessProviderCode::Sable), u"sable"_s);
    EXPECT_EQ(displayName(BusinessProviderCode::Sable), u"黑貂"_s);
    EXPECT_EQ(displayName(BusinessProviderCode::Crm), u"CRM"_s);
    EXPECT_EQ(toString(BusinessProviderCode::Crm), u"BusinessProviderCode.crm"_s);
    EXPECT_EQ(businessProviderFromWireCode(u"sable"_s), BusinessProviderCode::Sable);
    // Lookup is case-sensitive: "CRM" is the display name, not the wire code.
    EXPECT_FALSE(businessProviderFromWireCode(u"CRM"_s));
    EXPECT_EQ(toString(CredSource::Memory), u"CredSource.memory"_s);
    EXPECT_EQ(toString(AppTab::Messages), u"AppTab.messages"_s);

    const auto config = PelicanProviderBuildConfig::parseRaw();
    // Has to be an ASSERT: std::get below would throw if the result held the error instead.
    ASSERT_TRUE(std::holds_alternative<PelicanProviderBuildConfig>(config));
    EXPECT_TRUE(std::get<PelicanProviderBuildConfig>(config).allowsSelection);
    EXPECT_FALSE(std::get<PelicanProviderBuildConfig>(config).fixedProvider);
    EXPECT_EQ(PelicanProviderConfigError::invalidFixedProvider().toString(),
        u"PelicanProviderConfigError(PelicanProviderConfigErrorKind.invalidFixedProviderCode): 业务方配置无效"_s);
}

} // namespace
} // namespace pelican
