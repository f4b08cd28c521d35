/*
 * Checks which artifact JSON the readers accept and which they refuse, down to the exact failure
 * text. Small builders give a fresh valid document, with() and without() change one key of it, and
 * descriptorCode() or resultCode() turn the read into a text: the message thrown, or "<no
 * failure>". Most rows differ from a valid document in one key, so a failing row points straight
 * at the rule behind it. List decoding, scopes, outgoing requests and the mapping of transport
 * error codes are held to exact results in the same way.
 */
#include "core/json_object.h"
#include "protocol/artifact/artifact_descriptor_v1.h"
#include "protocol/artifact/artifact_failure.h"
#include "protocol/artifact/artifact_resolve_request_v1.h"
#include "protocol/artifact/artifact_scope.h"
#include "protocol/artifact/resolve_result_v1.h"
#include "support/json_test_helpers.h"

#include <gtest/gtest.h>

#include <functional>
#include <utility>
#include <vector>

namespace pelican {
namespace {

using namespace Qt::Literals::StringLiterals;
using test::messageOf;

// Has the length and the lower-case hex digits that the reader demands; 63 characters or
// upper-case letters are refused further down.
const std::string kArtifactSha(64, 'a');

// Valid starting point for the descriptor tests. The order of the keys matters, because the
// written descriptor is compared with this one as dumped text.
Json descriptorJson()
{
    return Json::parse(R"({"schema_version":1,"artifact_id":"a_1-B","name":"报价.xlsx",
        "mime":"application/vnd.ms-excel","size":2048,"sha256":")"
        + kArtifactSha + R"(","render_type":"spreadsheet","capabilities":["download","preview"]})");
}

// Valid "ready" result. The escaped quotes are part of the etag value itself, and the known
// content_length is what allows supports_range to be true.
Json readyJson()
{
    return Json::parse(R"({"schema_version":1,"state":"ready","artifact_id":"a1","purpose":"preview",
        "access_url":"https://files.example/v1/artifact/content/tok_9","expires_at":"2026-01-02T03:04:05Z",
        "representation":"original","content_type":"image/png","content_length":10,"etag":"\"e1\"",
        "supports_range":true})");
}

// Valid "converting" result. It needs the purpose "preview", and its 250 ms is the smallest delay
// the reader takes, so 249 already fails.
Json convertingJson()
{
    return Json::parse(R"({"schema_version":1,"state":"converting","artifact_id":"a1",
        "purpose":"preview","retry_after_ms":250,"preview_job_version":1})");
}

// Valid result in a terminal state. Its set of keys differs from the other two states, so a key
// such as retry_after_ms counts as unknown here.
Json terminalJson()
{
    return Json::parse(R"({"schema_version":1,"state":"blocked","artifact_id":"a1",
        "purpose":"download","reason_code":"policy_9","download_available":false})");
}

// Takes the base by value and changes that copy, so calls can be nested to alter several keys. A
// key that is not there yet is added, which is how the unknown_key rows are made. A braced list of
// strings passed as the value becomes a JSON array.
Json with(Json base, const char* key, Json value)
{
    base[key] = std::move(value);
    return base;
}

// Removes the key altogether, which the readers can tell apart from a key set to null: a missing
// etag fails, a null one is accepted.
Json without(Json base, const char* key)
{
    base.erase(key);
    return base;
}

// Throws the parsed descriptor away and keeps only the outcome as text, so accepted and refused
// input can be compared in the same way.
QString descriptorCode(const Json& json)
{
    return messageOf([&] { ArtifactDescriptorV1::fromJson(json); });
}

// Does for resolve results what descriptorCode() does for descriptors. The state in the JSON
// decides which keys the reader then expects.
QString resultCode(const Json& json)
{
    return messageOf([&] { ResolveResultV1::fromJson(json); });
}

TEST(ArtifactDescriptorTest, ReadsWritesAndCompares)
{
    const auto d = ArtifactDescriptorV1::fromJson(descriptorJson());
    EXPECT_EQ(d.artifactId(), u"a_1-B"_s);
    EXPECT_EQ(d.name(), u"报价.xlsx"_s);
    EXPECT_EQ(d.size(), 2048);
    EXPECT_EQ(d.renderType(), ArtifactRenderType::Spreadsheet);
    EXPECT_TRUE(d.canDownload());
    EXPECT_TRUE(d.canPreview());
    // Comparing the dumped text also catches a changed key order or a size written as 2048.0,
    // which a comparison of the fields would miss.
    EXPECT_EQ(d.toJson().dump(), descriptorJson().dump());
    // Reading back what was written must give an equal value, and equal values must hash alike or
    // lookups in a QHash or QSet would miss them.
    const auto again = ArtifactDescriptorV1::fromJson(d.toJson());
    EXPECT_EQ(again, d);
    EXPECT_EQ(qHash(again), qHash(d));
    // One capability is enough for a valid descriptor. The value must then differ from the full
    // one, which shows that capabilities take part in the comparison.
    const auto previewOnly
        = ArtifactDescriptorV1::fromJson(with(descriptorJson(), "capabilities", { "preview" }));
    EXPECT_NE(previewOnly, d);
    EXPECT_FALSE(previewOnly.canDownload());
    EXPECT_EQ(toString(ArtifactRenderType::Pdf), u"ArtifactRenderType.pdf"_s);
}

TEST(ArtifactDescriptorTest, EveryCodeOfTheReader)
{
    // Numbers must be JSON integers, so 1.0 and 10.0 fail although their values are in range.
    // Capabilities must be known, in the order download, preview, and without repeats: a swapped
    // or doubled pair gives the order code, while an unknown word such as "print" gives the plain
    // one. A mime type must be lower case, have a slash and carry no parameters. Input that is not
    // an object fails as a whole, before a key can be named.
    const std::vector<std::pair<Json, QString>> cases {
        { with(descriptorJson(), "note", 1), u"unknown_key:note"_s },
        { without(descriptorJson(), "sha256"), u"missing:sha256"_s },
        { with(descriptorJson(), "schema_version", 1.0), u"invalid:schema_version"_s },
        { with(descriptorJson(), "schema_version", 2), u"invalid:schema_version"_s },
        { with(descriptorJson(), "capabilities", Json::array()), u"invalid:capabilities"_s },
        { with(descriptorJson(), "capabilities", { "download", "preview", "x" }),
            u"invalid:capabilities"_s },
        { with(descriptorJson(), "capabilities", { "preview", "download" }),
            u"invalid:capabilities_order"_s },
        { with(descriptorJson(), "capabilities", { "download", "download" }),
            u"invalid:capabilities_order"_s },
        { with(descriptorJson(), "capabilities", { "download", "print" }),
            u"invalid:capabilities"_s },
        { with(descriptorJson(), "capabilities", { 1 }), u"invalid:capabilities"_s },
        { with(descriptorJson(), "capabilities", "download"), u"invalid:capabilities"_s },
        { with(descriptorJson(), "artifact_id", 7), u"invalid:artifact_id"_s },
        { with(descriptorJson(), "artifact_id", "a.b"), u"invalid:artifact_id"_s },
        { with(descriptorJson(), "artifact_id", std::string(65, 'a')), u"invalid:artifact_id"_s },
        { with(descriptorJson(), "name", nullptr), u"invalid:name"_s },
        { with(descriptorJson(), "mime", "Text/plain"), u"invalid:mime"_s },
        { with(descriptorJson(), "mime", "text/plain; charset=utf-8"), u"invalid:mime"_s },
        { with(descriptorJson(), "mime", "text"), u"invalid:mime"_s },
        { with(descriptorJson(), "size", 0), u"invalid:size"_s },
        { with(descriptorJson(), "size", 104857601), u"invalid:size"_s },
        { with(descriptorJson(), "size", 10.0), u"invalid:size"_s },
        { with(descriptorJson(), "sha256", std::string(64, 'A')), u"invalid:sha256"_s },
        { with(descriptorJson(), "sha256", std::string(63, 'a')), u"invalid:sha256"_s },
        { with(descriptorJson(), "render_type", "Image"), u"invalid:render_type"_s },
        { Json::array(), u"invalid:descriptor"_s },
    };
    // The document is printed on a mismatch, since several rows share the same code and the code
    // alone would not tell which row failed.
    for (const auto& [json, code] : cases)
        EXPECT_EQ(descriptorCode(json), code) << json.dump();
    // The upper limit is inclusive: 100 * 1024 * 1024 = 104857600 passes, and the table shows that
    // one byte more fails.
    EXPECT_EQ(descriptorCode(with(descriptorJson(), "size", 104857600)), u"<no failure>"_s);
    EXPECT_EQ(descriptorCode(with(descriptorJson(), "mime", "application/vnd.ms-excel")),
        u"<no failure>"_s);
}

TEST(ArtifactDescriptorTest, NameRules)
{
    // The byte escapes spell UTF-8. "e\xcc\x81" is an e followed by the combining accent U+0301
    // and is refused, while "\xc3\xa9" is the same letter as the single character U+00E9 and
    // passes. "x\xef\xb8\xa0" ends in the combining mark U+FE20, which has no composed form with
    // x, yet it gets the same code, so a plain comparison with the normalised text would not be
    // enough. For length, 255 characters pass and 256 fail.
    const std::vector<std::pair<std::string, QString>> cases {
        { ".", u"invalid:name"_s },
        { "..", u"invalid:name"_s },
        { "a/b", u"invalid:name"_s },
        { "a\\b", u"invalid:name"_s },
        { "FiLe:report.pdf", u"invalid:name"_s },
        { "a\tb", u"invalid:name"_s },
        { "a\x7f", u"invalid:name"_s },
        { "", u"invalid:name"_s },
        { std::string(256, 'n'), u"invalid:name"_s },
        { std::string(255, 'n'), u"<no failure>"_s },
        { "e\xcc\x81.txt", u"invalid:name_nfc"_s },
        { "\xc3\xa9.txt", u"<no failure>"_s },
        { "x\xef\xb8\xa0", u"invalid:name_nfc"_s },
    };
    for (const auto& [name, code] : cases)
        EXPECT_EQ(descriptorCode(with(descriptorJson(), "name", name)), code) << name;
}

TEST(ArtifactDescriptorTest, DecodeListReportsAndKeepsThree)
{
    std::vector<std::pair<int, ArtifactDecodeFailure>> reports;
    // The index handed to the callback is the position in the input list, not the place in the
    // result.
    const auto onFailure = [&](int i, ArtifactDecodeFailure f) { reports.emplace_back(i, f); };
    Json list = Json::array();
    list.push_back(descriptorJson());
    list.push_back(5);
    list.push_back(with(descriptorJson(), "artifact_id", "b"));
    list.push_back(with(descriptorJson(), "artifact_id", "c"));
    list.push_back(with(descriptorJson(), "artifact_id", "d"));
    // Entry 1 is a number and is reported and skipped, so entries 0, 2 and 3 fill the three
    // places. Entry 4 is valid but comes too late and is reported as TooMany.
    const auto out = ArtifactDescriptorV1::decodeList(list, onFailure);
    // Stops the test here when the size is wrong, because the next line reads the third element.
    ASSERT_EQ(out.size(), 3);
    EXPECT_EQ(out[2].artifactId(), u"c"_s);
    EXPECT_EQ(reports,
        (std::vector<std::pair<int, ArtifactDecodeFailure>> {
            { 1, ArtifactDecodeFailure::InvalidDescriptor }, { 4, ArtifactDecodeFailure::TooMany } }));

    reports.clear();
    // An object instead of a list is a failure of the whole, not of one entry, so it is reported
    // with index -1.
    EXPECT_TRUE(ArtifactDescriptorV1::decodeList(Json::object(), onFailure).isEmpty());
    EXPECT_EQ(reports,
        (std::vector<std::pair<int, ArtifactDecodeFailure>> { { -1, ArtifactDecodeFailure::InvalidList } }));
    reports.clear();
    // A null value stands for an absent list: the result is empty as before, but nothing is
    // reported.
    EXPECT_TRUE(ArtifactDescriptorV1::decodeList(Json(), onFailure).isEmpty());
    EXPECT_TRUE(reports.empty());
    // Invalid entries do not use up places.
    Json bad = Json::array({ 1, 2, 3, descriptorJson() });
    // Three bad entries come before the good one and it is still kept. The call also shows that
    // the callback may be left out.
    EXPECT_EQ(ArtifactDescriptorV1::decodeList(bad).size(), 1);
}

TEST(ArtifactScopeTest, ScopeAndRequest)
{
    EXPECT_EQ(messageOf([] { ArtifactScope::conversation(QString()); }), u"invalid:scope_id"_s);
    EXPECT_EQ(messageOf([] { ArtifactScope::conversation(QString(191, u'c')); }), u"<no failure>"_s);
    // This has only 64 characters, but each takes three bytes in UTF-8, which makes 192, one more
    // than the 191 accepted above. Counting characters would let it through.
    EXPECT_EQ(messageOf([] { ArtifactScope::conversation(QString(64, u'会')); }),
        u"invalid:scope_id"_s);
    const auto scope = ArtifactScope::conversation(u"c-1"_s);
    EXPECT_EQ(scope.toJson().dump(), R"({"conversation_id":"c-1"})");
    EXPECT_EQ(scope, ArtifactScope::conversation(u"c-1"_s));
    const ArtifactResolveRequestV1 request { scope, u"a1"_s, ArtifactPurpose::Download };
    // The scope's key is written at the top level beside the others, not in an object of its own,
    // and the text fixes the key order.
    EXPECT_EQ(request.toJson().dump(), R"({"conversation_id":"c-1","artifact_id":"a1","purpose":"download"})");
    // Building a request checks nothing, so a bad id can be held for a while. The failure comes
    // when the request is written as JSON.
    const ArtifactResolveRequestV1 bad { scope, u"a/1"_s, ArtifactPurpose::Preview };
    EXPECT_EQ(messageOf([&] { bad.toJson(); }), u"invalid:artifact_id"_s);
}

TEST(ResolveResultTest, ReadsTheThreeResults)
{
    const auto ready = ResolveResultV1::fromJson(readyJson());
    // access is filled for a ready result only, so the test must stop here before the lines below
    // dereference it.
    ASSERT_TRUE(ready.isReady());
    EXPECT_EQ(ready.access->accessUrl.toString(), u"https://files.example/v1/artifact/content/tok_9"_s);
    EXPECT_EQ(ready.access->contentLength, 10);
    EXPECT_EQ(ready.access->etag, u"\"e1\""_s);
    EXPECT_TRUE(ready.access->supportsRange);
    // The fixture has no headers key at all, and that reads as an empty set of headers rather than
    // a failure.
    EXPECT_TRUE(ready.access->headers.isEmpty());
    const auto converting = ResolveResultV1::fromJson(convertingJson());
    EXPECT_TRUE(converting.isConverting());
    EXPECT_FALSE(converting.access);
    const auto terminal = ResolveResultV1::fromJson(terminalJson());
    EXPECT_EQ(terminal.state, ArtifactResolveState::Blocked);
    EXPECT_EQ(terminal.purpose, ArtifactPurpose::Download);
    EXPECT_TRUE(terminal.isTerminal());

    // A null length is accepted only together with supports_range false; the same null with the
    // fixture's true fails in the table of codes. The etag may be null as well.
    auto minimal = with(with(readyJson(), "content_length", nullptr), "supports_range", false);
    EXPECT_EQ(resultCode(with(minimal, "etag", nullptr)), u"<no failure>"_s);
    // Zero is a valid length for content, unlike in a descriptor, where a size of 0 is refused.
    EXPECT_EQ(resultCode(with(readyJson(), "content_length", 0)), u"<no failure>"_s);
    // Further path segments may stand before /artifact/content/, and the last segment may hold
    // capitals and hyphens.
    EXPECT_EQ(resultCode(with(readyJson(), "access_url",
                  "https://h.example/a/b/c/artifact/content/T-0")),
        u"<no failure>"_s);
}

TEST(ResolveResultTest, EveryCodeOfTheReaders)
{
    // A missing schema_version is reported as invalid, whereas a missing etag is reported as
    // missing. The access URL must be https, without user info, query or fragment, and end in a
    // non-empty segment that has no dot. expires_at takes whole seconds in UTC with a Z, and the
    // day must exist, so 30 February fails. The row with a null content_length fails on
    // supports_range, because the fixture leaves that true.
    const std::vector<std::pair<Json, QString>> cases {
        { without(readyJson(), "schema_version"), u"invalid:schema_version"_s },
        { with(readyJson(), "schema_version", 1.0), u"invalid:schema_version"_s },
        { with(readyJson(), "state", "done"), u"invalid:state"_s },
        { with(readyJson(), "artifact_id", "a b"), u"invalid:artifact_id"_s },
        { with(readyJson(), "purpose", "print"), u"invalid:purpose"_s },
        { with(readyJson(), "extra", 1), u"unknown_key:extra"_s },
        { without(readyJson(), "etag"), u"missing:etag"_s },
        { with(readyJson(), "access_url", 5), u"invalid:access_url"_s },
        { with(readyJson(), "access_url", "http://h.example/artifact/content/t"), u"invalid:access_url"_s },
        { with(readyJson(), "access_url", "https://h.example/artifact/content/t?x=1"), u"invalid:access_url"_s },
        { with(readyJson(), "access_url", "https://h.example/artifact/content/t#f"), u"invalid:access_url"_s },
        { with(readyJson(), "access_url", "https://u:p@h.example/artifact/content/t"), u"invalid:access_url"_s },
        { with(readyJson(), "access_url", "https://h.example/artifact/content/t.bin"), u"invalid:access_url"_s },
        { with(readyJson(), "access_url", "https://h.example/content/t"), u"invalid:access_url"_s },
        { with(readyJson(), "access_url", "https://h.example/artifact/content/"), u"invalid:access_url"_s },
        { with(readyJson(), "content_length", -1), u"invalid:content_length"_s },
        { with(readyJson(), "content_length", 104857601), u"invalid:content_length"_s },
        { with(readyJson(), "content_length", "10"), u"invalid:content_length"_s },
        { with(readyJson(), "etag", std::string(256, 'e')), u"invalid:etag"_s },
        { with(readyJson(), "etag", 3), u"invalid:etag"_s },
        { with(readyJson(), "supports_range", "yes"), u"invalid:supports_range"_s },
        { with(readyJson(), "content_length", nullptr), u"invalid:supports_range"_s },
        { with(readyJson(), "expires_at", "2026-01-02T03:04:05.5Z"), u"invalid:expires_at"_s },
        { with(readyJson(), "expires_at", "2026-01-02T03:04:05+08:00"), u"invalid:expires_at"_s },
        { with(readyJson(), "expires_at", "2026-02-30T03:04:05Z"), u"invalid:expires_at"_s },
        { with(readyJson(), "representation", "thumbnail"), u"invalid:representation"_s },
        { with(readyJson(), "content_type", "image/PNG"), u"invalid:content_type"_s },
        { with(convertingJson(), "purpose", "download"), u"invalid:purpose"_s },
        { with(convertingJson(), "retry_after_ms", 249), u"invalid:retry_after_ms"_s },
        { with(convertingJson(), "retry_after_ms", 30001), u"invalid:retry_after_ms"_s },
        { with(convertingJson(), "retry_after_ms", 300.0), u"invalid:retry_after_ms"_s },
        { with(convertingJson(), "preview_job_version", 0), u"invalid:preview_job_version"_s },
        { without(convertingJson(), "preview_job_version"), u"missing:preview_job_version"_s },
        { with(terminalJson(), "reason_code", "Policy"), u"invalid:reason_code"_s },
        { with(terminalJson(), "reason_code", std::string(65, 'a')), u"invalid:reason_code"_s },
        { with(terminalJson(), "download_available", 0), u"invalid:download_available"_s },
        { with(terminalJson(), "retry_after_ms", 250), u"unknown_key:retry_after_ms"_s },
    };
    for (const auto& [json, code] : cases)
        EXPECT_EQ(resultCode(json), code) << json.dump();
    // Together with the rows for 249 and 30001 this fixes the accepted delay at 250 to 30000 ms,
    // both ends included.
    EXPECT_EQ(resultCode(with(convertingJson(), "retry_after_ms", 30000)), u"<no failure>"_s);
}

TEST(ArtifactFailureTest, ErrorCodesAndTextForms)
{
    // Codes are matched after trimming and without regard to case, so "  access_expired " still
    // gives Expired. A code that is not known falls back to Unavailable instead of failing.
    const std::vector<std::pair<QString, ArtifactTransportErrorKind>> cases {
        { u"ARTIFACT_UNAVAILABLE"_s, ArtifactTransportErrorKind::Unavailable },
        { u"  access_expired "_s, ArtifactTransportErrorKind::Expired },
        { u"ARTIFACT_REVOKED"_s, ArtifactTransportErrorKind::Revoked },
        { u"ORIGIN_MISSING"_s, ArtifactTransportErrorKind::OriginMissing },
        { u"PREVIEW_FAILED"_s, ArtifactTransportErrorKind::PreviewFailed },
        { u"PREVIEW_UNSUPPORTED"_s, ArtifactTransportErrorKind::PreviewUnsupported },
        { u"OVERSIZE"_s, ArtifactTransportErrorKind::Oversize },
        { u"UPGRADE_REQUIRED"_s, ArtifactTransportErrorKind::UpgradeRequired },
        { u"ARTIFACT_CONFLICT"_s, ArtifactTransportErrorKind::Conflict },
        { u""_s, ArtifactTransportErrorKind::Unavailable },
        { u"SOMETHING_ELSE"_s, ArtifactTransportErrorKind::Unavailable },
    };
    for (const auto& [code, kind] : cases)
        EXPECT_EQ(artifactTransportErrorFromCode(code), kind) << code.toStdString();
    // The text form is compared whole, so renaming a kind or a field in it breaks this check.
    EXPECT_EQ(ArtifactAccessException(ArtifactTransportErrorKind::Expired, true).toString(),
        u"ArtifactAccessException(kind: ArtifactTransportErrorKind.expired, retriable: true)"_s);
    // Handlers of format errors see the artifact reader's failures too.
    EXPECT_THROW(ArtifactDescriptorV1::fromJson(Json::object()), FormatError);
}

} // namespace
} // namespace pelican
