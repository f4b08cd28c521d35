/*
 * Checks how chat file metadata is decoded from JSON, encoded back and turned into display text.
 * Templates pass through meta(), which fills in download URLs built from the configured domains,
 * and then go to the strict ImFileMeta parser or to ImFilePresentationFacts, which ignores the
 * host lists. The key prescan, URL checks, name check and size labels are also called directly, so
 * a failure points at one rule.
 */
#include "core/errors.h"
#include "core/json_object.h"
#include "protocol/im/im_file_meta.h"
#include "protocol/im/im_file_presentation_facts.h"
#include "protocol/im/im_file_url_policy.h"
#include "support/json_test_helpers.h"

#include <gtest/gtest.h>

using namespace Qt::StringLiterals;

namespace pelican {
namespace {

// Built from the first configured domain, so the tests follow the list when it changes. value(0)
// gives an empty string on an empty list; DocumentAllowList is the test that checks for that.
QString docHost() { return u"cdn."_s + imDocumentDomains().value(0); }
QString vodHost() { return u"media."_s + imVodMediaDomain(); }

// Metadata text with "$DOC" and "$VOD" standing for allowed download URLs.
QString meta(const char* tpl)
{
    QString s = QString::fromUtf8(tpl);
    // Replaces every occurrence, so a template that repeats url gets a valid address both times
    // and can only fail on the repeated key.
    s.replace(u"$DOC"_s, u"https://"_s + docHost() + u"/f/1"_s);
    s.replace(u"$VOD"_s, u"https://"_s + vodHost() + u"/v/1.mp4"_s);
    return s;
}

TEST(ImFileMetaTest, AcceptedAndRejectedForms)
{
    struct Case {
        const char* content;
        bool ok;
    };
    // Repeated keys fail at the top level but pass inside x. Exactly one id must be non-blank, so
    // a doc_id of two spaces counts as absent, and that id picks the URL list: $VOD fails for a
    // document, $DOC for a VOD file. size must be a JSON integer from 1 to 104857600 (100 * 1024 *
    // 1024), so 10.0 fails, while duration_ms may have a fraction: 60000.5 is cut to 60000 and
    // passes.
    const Case cases[] = {
        { R"({"doc_id":"d1","url":"$DOC","name":"报价单.xlsx","size":2048,"mime":"application/vnd.ms-excel"})", true },
        { R"({"doc_id":"d1","doc_id":"d2","url":"$DOC","name":"a","size":1,"mime":"text/plain"})", false },
        { R"({"doc_id":"d1","url":"$DOC","name":"a","size":1,"mime":"text/plain","x":{"k":1,"k":2}})", true },
        { R"({"doc_id":"d1","vod_file_id":"v1","url":"$VOD","name":"a","size":1,"mime":"video/mp4"})", false },
        { R"({"doc_id":"  ","vod_file_id":"v1","url":"$VOD","name":"a.mp4","size":1,"mime":"video/mp4"})", true },
        { R"({"vod_file_id":"v1","url":"$VOD","name":"a.mp4","size":1,"mime":"video/"})", false },
        { R"({"vod_file_id":"v1","url":"$VOD","name":"a.mp4","size":1,"mime":"Video/mp4"})", false },
        { R"({"vod_file_id":"v1","url":"$DOC","name":"a.mp4","size":1,"mime":"video/mp4"})", false },
        { R"({"doc_id":"d1","url":"$VOD","name":"a","size":1,"mime":"text/plain"})", false },
        { R"({"doc_id":"d1","url":"$DOC","name":"a","size":10.0,"mime":"text/plain"})", false },
        { R"({"doc_id":"d1","url":"$DOC","name":"a","size":"10","mime":"text/plain"})", false },
        { R"({"doc_id":"d1","url":"$DOC","name":"a","size":0,"mime":"text/plain"})", false },
        { R"({"doc_id":"d1","url":"$DOC","name":"a","size":104857601,"mime":"text/plain"})", false },
        { R"({"doc_id":"d1","url":"$DOC","name":"a","size":104857600,"mime":"text/plain"})", true },
        { R"({"doc_id":"d1","url":"$DOC","name":"a","size":1,"mime":"  "})", false },
        { R"({"doc_id":"d1","url":"","name":"a","size":1,"mime":"text/plain"})", false },
        { R"({"doc_id":"d1","url":"$DOC","name":"../a.txt","size":1,"mime":"text/plain"})", false },
        { R"({"doc_id":"d1","url":"$DOC","name":"a","size":1,"mime":"pdf","kind":"file"})", true },
        // Voice: a document, an audio mime of at least 7 characters, 1 to 60000 ms.
        { R"({"doc_id":"d1","url":"$DOC","name":"v.aac","size":1,"mime":"audio/aac","kind":"voice","duration_ms":60000})", true },
        { R"({"doc_id":"d1","url":"$DOC","name":"v.aac","size":1,"mime":"audio/aac","kind":"voice","duration_ms":60000.5})", true },
        { R"({"doc_id":"d1","url":"$DOC","name":"v.aac","size":1,"mime":"audio/aac","kind":"voice","duration_ms":60001})", false },
        { R"({"doc_id":"d1","url":"$DOC","name":"v.aac","size":1,"mime":"audio/aac","kind":"voice"})", false },
        { R"({"doc_id":"d1","url":"$DOC","name":"v.aac","size":1,"mime":"audio/","kind":"voice","duration_ms":5})", false },
        { R"({"doc_id":"d1","url":"$DOC","name":"v.aac","size":1,"mime":"Audio/aac","kind":"voice","duration_ms":5})", false },
        // "voice" on a VOD file is a video.
        { R"({"vod_file_id":"v1","url":"$VOD","name":"v.mp4","size":1,"mime":"video/mp4","kind":"voice"})", true },
        // Sticker: an image document without any "duration_ms" key.
        { R"({"doc_id":"d1","url":"$DOC","name":"s.png","size":1,"mime":"image/png","kind":"sticker"})", true },
        { R"({"doc_id":"d1","url":"$DOC","name":"s.png","size":1,"mime":"image/png","kind":"sticker","duration_ms":null})", false },
        { R"({"doc_id":"d1","url":"$DOC","name":"s.png","size":1,"mime":"image/","kind":"sticker"})", false },
        { R"([1])", false },
        { R"({"doc_id":"d1","url":"$DOC","name":"a","size":1,"mime":"text/plain"} x)", false },
        { R"({"doc_id":"d1","url":"$DOC","name":"a","size":1,"mime":"text/plain",})", false },
        { "", false },
    };
    for (const auto& c : cases)
        EXPECT_EQ(ImFileMeta::fromContent(meta(c.content)).has_value(), c.ok) << c.content;
}

TEST(ImFileMetaTest, DecodedValuesAndGetters)
{
    // Fractions are cut, not rounded: 1200.7 becomes 1200 and w 1.9 becomes 1. An h of 0 is
    // dropped to nullopt without failing the whole text.
    const auto voice = ImFileMeta::fromContent(meta(
        R"({"doc_id":" d1 ","url":"$DOC","name":"v.aac","size":1536,"mime":"audio/aac","kind":"voice","duration_ms":1200.7,"w":1.9,"h":0})"));
    ASSERT_TRUE(voice);
    EXPECT_EQ(voice->docId, u" d1 "_s);
    EXPECT_EQ(voice->resourceId(), u" d1 "_s) << "returned untrimmed";
    EXPECT_EQ(voice->durationMs, 1200);
    EXPECT_EQ(voice->w, 1);
    EXPECT_EQ(voice->h, std::nullopt);
    EXPECT_TRUE(voice->isVoice());
    EXPECT_FALSE(voice->isVod());
    EXPECT_EQ(voice->sizeLabel(), u"1.5 KB"_s);

    // The empty doc_id leaves v9 as the one usable id, so the file is VOD, and that outranks kind:
    // isVoice() stays false.
    const auto video = ImFileMeta::fromContent(meta(
        R"({"doc_id":"","vod_file_id":"v9","url":"$VOD","name":"a.mp4","size":9,"mime":"video/mp4","kind":"voice"})"));
    ASSERT_TRUE(video);
    EXPECT_TRUE(video->isVod());
    EXPECT_FALSE(video->isVoice());
    EXPECT_EQ(video->resourceId(), u"v9"_s);

    const auto sticker = ImFileMeta::fromContent(
        meta(R"({"doc_id":"d1","url":"$DOC","name":"s.png","size":1,"mime":"image/png","kind":"sticker"})"));
    ASSERT_TRUE(sticker);
    EXPECT_TRUE(sticker->isSticker());

    // Keys compare after decoding their escapes.
    EXPECT_FALSE(ImFileMeta::fromContent(
        meta(R"({"doc_id":"d1","url":"$DOC","\u0075rl":"$DOC","name":"a","size":1,"mime":"text/plain"})")));
}

TEST(ImFileMetaTest, ContentLimitIsByteExact)
{
    // head stops inside the open string value of pad, so any number of x can follow before tail
    // closes it. The Chinese name is 3 UTF-16 units but 9 UTF-8 bytes, hence the padding is
    // computed from toUtf8().size().
    const QString head = meta(R"({"doc_id":"d1","url":"$DOC","name":"报价单","size":1,"mime":"text/plain","pad":")");
    const QString tail = u"\"}"_s;
    const QString exact = head + QString(4096 - head.toUtf8().size() - tail.size(), u'x') + tail;
    ASSERT_EQ(exact.toUtf8().size(), 4096);
    EXPECT_TRUE(ImFileMeta::fromContent(exact));
    // One more x makes 4097 bytes but, with an ASCII host, only 4091 UTF-16 units, so a limit
    // based on QString::size() would let this text through.
    const QString over = head + QString(4097 - head.toUtf8().size() - tail.size(), u'x') + tail;
    EXPECT_FALSE(ImFileMeta::fromContent(over));
    EXPECT_FALSE(ImFilePresentationFacts::fromContent(over));
}

TEST(ImFileMetaTest, DuplicateKeyPrescan)
{
    struct Case {
        const char* text;
        bool ok;
    };
    const Case cases[] = {
        { R"( {} )", true },
        { R"({"a":1,"b":[1,{"a":2}],"c":"}\"]"})", true },
        { R"({"a":1,"a":2})", false },
        { R"({"a":1,"\u0061":2})", false },
        { R"({"a":1,})", false },
        { R"({"a:1})", false },
        { R"({"a" 1})", false },
        { R"({"a":[1})", false },
        { R"({"a":1]})", false },
        { R"({"a":{"b":1})", false },
        { R"({"a":1} trailing)", true },
        { R"({"\x":1})", false },
        { R"([{"a":1}])", false },
    };
    for (const auto& c : cases)
        EXPECT_EQ(hasDistinctTopLevelKeys(QByteArrayView(c.text)), c.ok) << c.text;
}

TEST(ImFileMetaTest, EncodeWritesTheWireOrderAndChecksTheResourceId)
{
    // The keys arrive in another order than encode() writes, so the comparison fails if input
    // order leaks through.
    const QString text = meta(
        R"({"mime":"image/png","size":7,"h":480,"w":640,"name":"a.png","url":"$DOC","doc_id":"d1"})");
    const auto decoded = ImFileMeta::fromContent(text);
    ASSERT_TRUE(decoded);
    EXPECT_EQ(decoded->encode(),
        meta(R"({"doc_id":"d1","url":"$DOC","name":"a.png","size":7,"mime":"image/png","w":640,"h":480})"));
    EXPECT_EQ(ImFileMeta::fromContent(decoded->encode()), decoded);

    // A default-built value has no id and the copy below has two; encode() must refuse both.
    ImFileMeta none;
    EXPECT_EQ(test::messageOf([&] { none.encode(); }), u"file metadata requires exactly one resource id"_s);
    ImFileMeta both = *decoded;
    both.vodFileId = u"v1"_s;
    EXPECT_THROW(both.encode(), StateError);
}

TEST(ImFileMetaTest, SizeLabels)
{
    // Units step by 1024 and stop at GB, so 1024^4 bytes reads 1024 GB. From KB on, values below
    // 10 get one decimal, and that is decided before rounding: 10239 / 1024 = 9.999 prints 10.0
    // KB. Halves go up: 1.25 gives 1.3 and 10.5 gives 11.
    const std::pair<qint64, const char*> cases[] = {
        { 0, "" },
        { 512, "512 B" },
        { 1023, "1023 B" },
        { 1024, "1.0 KB" },
        { 1536, "1.5 KB" },
        { 1280, "1.3 KB" },
        { 10752, "11 KB" },
        { 10239, "10.0 KB" },
        { 5368709120LL, "5.0 GB" },
        { 1099511627776LL, "1024 GB" },
    };
    for (const auto& [size, label] : cases) {
        ImFileMeta m;
        m.size = size;
        EXPECT_EQ(m.sizeLabel(), QString::fromUtf8(label)) << size;
    }
}

TEST(ImFileUrlPolicyTest, DocumentAllowList)
{
    const QString d = imDocumentDomains().value(0);
    const QString alt = imDocumentDomains().value(1);
    ASSERT_FALSE(d.isEmpty());
    // A host must equal a listed domain or end in a dot plus that domain, so evil glued to the
    // front fails. Letter case and one trailing dot are ignored; port, query and fragment are
    // allowed.
    const std::pair<QString, bool> cases[] = {
        { u"https://"_s + d + u"/x"_s, true },
        { u"https://a.b."_s + alt + u":8443/p?q=1#f"_s, true },
        { u"https://CDN."_s + d.toUpper() + u"./x"_s, true },
        { u"http://cdn."_s + d + u"/x"_s, false },
        { u"https://user@cdn."_s + d + u"/x"_s, false },
        { u"https://evil"_s + d + u"/x"_s, false },
        { u"https://"_s + d + u".evil.test/x"_s, false },
        { u"https:///x"_s, false },
        { u"not a url"_s, false },
    };
    for (const auto& [url, ok] : cases)
        EXPECT_EQ(isImFileUrlAllowed(url), ok) << url.toStdString();
}

TEST(ImFileUrlPolicyTest, VodAllowListAndRawPort)
{
    const QString v = vodHost();
    // Stricter than for documents: a query, a fragment, a trailing dot or a port other than 443 is
    // refused.
    const std::pair<QString, bool> cases[] = {
        { u"https://"_s + v + u"/a.mp4"_s, true },
        { u"https://"_s + imVodMediaDomain() + u"/a.mp4"_s, true },
        { u"https://"_s + v + u":443/a.mp4"_s, true },
        { u"https://"_s + v + u":8443/a.mp4"_s, false },
        { u"https://"_s + v + u":443:1/a.mp4"_s, false },
        { u"https://"_s + v + u"/a.mp4?sign=1"_s, false },
        { u"https://"_s + v + u"/a.mp4#t"_s, false },
        { u"https://"_s + v + u"./a.mp4"_s, false },
        { u"https://u@"_s + v + u"/a.mp4"_s, false },
        { u"http://"_s + v + u"/a.mp4"_s, false },
        { u"https://x"_s + imVodMediaDomain() + u"/a.mp4"_s, false },
    };
    for (const auto& [url, ok] : cases)
        EXPECT_EQ(isImVodUrlAllowed(url), ok) << url.toStdString();

    // Works on the raw text: the port ends at / or ?, must match 443 in full, and may be missing,
    // but a scheme and a host are required.
    EXPECT_TRUE(hasAllowedImVodRawPort(u"https://h/x"_s));
    EXPECT_TRUE(hasAllowedImVodRawPort(u"https://h:443?x"_s));
    EXPECT_FALSE(hasAllowedImVodRawPort(u"https://h:4430/x"_s));
    EXPECT_FALSE(hasAllowedImVodRawPort(u"https:///x"_s));
    EXPECT_FALSE(hasAllowedImVodRawPort(u"h:443/x"_s));
}

TEST(ImFileUrlPolicyTest, SafeDisplayNames)
{
    // Names are judged after trimming, so " . " and " file:x" fail. The file: prefix is matched in
    // any letter case but only at the start, which lets profile:x pass.
    const std::pair<const char*, bool> cases[] = {
        { "报价单.xlsx", true },
        { "profile:x", true },
        { " . ", false },
        { "..", false },
        { "", false },
        { "a\\b", false },
        { "../a.txt", false },
        { "FILE:x", false },
        { " file:x", false },
    };
    for (const auto& [name, ok] : cases)
        EXPECT_EQ(isSafeImMediaDisplayName(QString::fromUtf8(name)), ok) << name;
}

TEST(ImFilePresentationFactsTest, KindsAndNullCases)
{
    using K = ImMediaPresentationKind;
    struct Case {
        const char* content;
        std::optional<K> kind;
    };
    // The id type limits the kinds: video/mp4 on a document is only a File, and image/png on a VOD
    // file gives no facts. The mime needs a slash with text after it, so pdf fails here though
    // ImFileMeta accepts it. The url only has to be a string.
    const Case cases[] = {
        // A download host outside the allow-lists does not matter for a preview.
        { R"({"doc_id":"d","url":"https://elsewhere.test/f","name":"a.pdf","size":1,"mime":"application/pdf"})", K::File },
        { R"({"doc_id":"d","url":"$DOC","name":"a.mp4","size":1,"mime":"video/mp4"})", K::File },
        { R"({"doc_id":"d","url":"$DOC","name":"a.png","size":1,"mime":"image/png","kind":"file"})", K::Image },
        // A mime ending in "/" is no media type at all, so not even a file.
        { R"({"doc_id":"d","url":"$DOC","name":"a","size":1,"mime":"image/"})", std::nullopt },
        { R"({"doc_id":"d","url":"$DOC","name":"s.png","size":1,"mime":"image/png","kind":"sticker"})", K::Sticker },
        { R"({"doc_id":"d","url":"$DOC","name":"s.png","size":1,"mime":"image/","kind":"sticker"})", std::nullopt },
        { R"({"doc_id":"d","url":"$DOC","name":"v","size":1,"mime":"audio/aac","kind":"voice","duration_ms":9})", K::Voice },
        { R"({"vod_file_id":"v","url":"x","name":"a.mp4","size":1,"mime":"video/mp4"})", K::Video },
        { R"({"vod_file_id":"v","url":"x","name":"a.mp4","size":1,"mime":"image/png"})", std::nullopt },
        { R"({"doc_id":"d","url":"$DOC","name":"a.png","size":1,"mime":"Image/png"})", std::nullopt },
        { R"({"doc_id":"d","url":"$DOC","name":"a","size":1,"mime":"pdf"})", std::nullopt },
        { R"({"doc_id":"d","url":7,"name":"a","size":1,"mime":"text/plain"})", std::nullopt },
    };
    for (const auto& c : cases) {
        const auto facts = ImFilePresentationFacts::fromContent(meta(c.content));
        // Folds a failed parse and the decoded kind into one optional, so one comparison covers
        // both outcomes.
        EXPECT_EQ(facts ? std::optional(facts->kind) : std::nullopt, c.kind) << c.content;
    }
    const auto named = ImFilePresentationFacts::fromContent(
        meta(R"({"doc_id":"d","url":"$DOC","name":" 报价单.xlsx","size":1,"mime":"text/plain"})"));
    ASSERT_TRUE(named);
    EXPECT_EQ(named->name, u" 报价单.xlsx"_s) << "kept untrimmed";
    EXPECT_EQ(toString(K::Sticker), u"ImMediaPresentationKind.sticker"_s);
}

TEST(ImFilePresentationFactsTest, CompactSummaries)
{
    using K = ImMediaPresentationKind;
    EXPECT_EQ(imMediaCompactSummary(K::Voice, u"x"_s), u"[语音]"_s);
    EXPECT_EQ(imMediaCompactSummary(K::Sticker, u"x"_s), u"[表情]"_s);
    EXPECT_EQ(imMediaCompactSummary(K::Image, u"x"_s), u"[图片]"_s);
    EXPECT_EQ(imMediaCompactSummary(K::Video, u"x"_s), u"[视频]"_s);
    EXPECT_EQ(imMediaCompactSummary(K::File, u"报价单.xlsx"_s), u"[文件] 报价单.xlsx"_s);
    // For these names the space before the name goes too, leaving the bare label.
    for (const char* unsafe : { "../a.txt", "file:x", "FILE:x" })
        EXPECT_EQ(imMediaCompactSummary(K::File, QString::fromUtf8(unsafe)), u"[文件]"_s) << unsafe;
}

} // namespace
} // namespace pelican
