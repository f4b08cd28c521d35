/*
 * Pins down, with fixed inputs, the functions that build the VOD and COS request pieces and read
 * the apply and commit answers. Valid input is compared with exact strings, and bad input is
 * compared with the full safe diagnostic that vodDiagnosticOf takes from the raised exception. No
 * transport or clock is involved: signing times are passed in as plain seconds, so the tests do
 * not depend on the order in which they run.
 */
#include "media/upload/vod_storage_requests.h"
#include "media/upload/vod_test_support.h"

#include <gtest/gtest.h>

#include <functional>

using namespace Qt::StringLiterals;

namespace pelican {
namespace {

// Signatures computed independently with python3 hmac/hashlib over the same key time, HTTP
// string and string to sign.
TEST(VodCosAuthorizationTest, MatchesIndependentlyComputedVectors)
{
    // The signing window runs from the given second to 3600 seconds later: 1767294245 + 3600 =
    // 1767297845. The same pair has to appear in q-sign-time and q-key-time, and the signature
    // covers it, so changing the window's length changes the last field as well.
    EXPECT_EQ(vodCosAuthorization(u"vodugc-1250000000.cos.ap-shanghai.myqcloud.com"_s,
                  u"AKIDexample"_s, u"secretKeyExample"_s, 1767294245, u"/a/b/c.mp4"_s),
        u"q-sign-algorithm=sha1&q-ak=AKIDexample&q-sign-time=1767294245;1767297845"
        "&q-key-time=1767294245;1767297845&q-header-list=host&q-url-param-list="
        "&q-signature=d8f7262b0f3d6b48e0e7ed072cc51c2981d112c1"_s);
    // A non-ASCII secret key is used as its UTF-8 bytes; the path is the encoded one.
    EXPECT_EQ(vodCosAuthorization(u"b-1.cos.ap-guangzhou.myqcloud.com"_s, u"AKID2"_s,
                  u"密钥"_s, 1700000000, u"/x/%E8%A7%86%20y.mp4"_s),
        u"q-sign-algorithm=sha1&q-ak=AKID2&q-sign-time=1700000000;1700003600"
        "&q-key-time=1700000000;1700003600&q-header-list=host&q-url-param-list="
        "&q-signature=9ca0744c341ce7fae05b5a12c7db04da9e808ecb"_s);
}

TEST(VodCosAuthorizationTest, NeverCarriesTheSecretKey)
{
    // The key may enter the HMAC but not the text that is sent. The search is for the key
    // verbatim, so the sample has to be a string that cannot turn up by chance in the other
    // fields.
    const QString value = vodCosAuthorization(
        u"h"_s, u"id"_s, u"topSecretValue"_s, 1, u"/k"_s);
    EXPECT_FALSE(value.contains(u"topSecretValue"_s));
}

TEST(VodCosAddressTest, ChecksEveryPieceFromTheCloud)
{
    // The call is stored instead of run, so that it throws inside vodDiagnosticOf and not while
    // the table is being built.
    struct Case {
        std::function<void()> call;
        const char* failure;
    };
    // Blank pieces and malformed ones get different codes: a bucket of one space is "incomplete",
    // while one with a dot or a leading hyphen is "untrusted". The long inputs sit just past the
    // limits: 64 characters for a bucket and 21 digits for an app id are refused, while 63 and 20
    // pass below. A region in upper case is refused and not lowered.
    const Case cases[] = {
        { [] { vodCosBucket(u" "_s, u"1"_s); }, "code=vod_bucket_incomplete stage=apply ambiguous=false" },
        { [] { vodCosBucket(u"b"_s, u""_s); }, "code=vod_bucket_incomplete stage=apply ambiguous=false" },
        { [] { vodCosBucket(QString(64, u'a'), u"1"_s); }, "code=vod_bucket_untrusted stage=apply ambiguous=false" },
        { [] { vodCosBucket(u"-b"_s, u"1"_s); }, "code=vod_bucket_untrusted stage=apply ambiguous=false" },
        { [] { vodCosBucket(u"b.x"_s, u"1"_s); }, "code=vod_bucket_untrusted stage=apply ambiguous=false" },
        { [] { vodCosBucket(u"b"_s, u"12a"_s); }, "code=vod_bucket_untrusted stage=apply ambiguous=false" },
        { [] { vodCosBucket(u"b"_s, QString(21, u'1')); }, "code=vod_bucket_untrusted stage=apply ambiguous=false" },
        { [] { vodCosObjectKey(u"///"_s); }, "code=vod_storage_path_missing stage=apply ambiguous=false" },
        { [] { vodCosObjectKey(u"a/../b"_s); }, "code=vod_storage_path_untrusted stage=apply ambiguous=false" },
        { [] { vodCosObjectKey(u"a/./b"_s); }, "code=vod_storage_path_untrusted stage=apply ambiguous=false" },
        { [] { vodCosObjectKey(u"a/b?x=1"_s); }, "code=vod_storage_path_untrusted stage=apply ambiguous=false" },
        { [] { vodCosObjectKey(u"a#b"_s); }, "code=vod_storage_path_untrusted stage=apply ambiguous=false" },
        { [] { vodCosObjectKey(u"a\\b"_s); }, "code=vod_storage_path_untrusted stage=apply ambiguous=false" },
        { [] { vodCosHost(u"b-1"_s, u""_s); }, "code=vod_region_missing stage=apply ambiguous=false" },
        { [] { vodCosHost(u"b-1"_s, u"ap-Shanghai"_s); }, "code=vod_region_untrusted stage=apply ambiguous=false" },
        { [] { vodCosHost(u"b-1"_s, u"ap.evil.com/x"_s); }, "code=vod_region_untrusted stage=apply ambiguous=false" },
        { [] { vodCosHost(u"b-1"_s, QString(33, u'a')); }, "code=vod_region_untrusted stage=apply ambiguous=false" },
    };
    // A call that raises nothing yields "<no failure>", which matches no row, so input that is
    // wrongly accepted fails the test too.
    for (const Case& c : cases)
        EXPECT_EQ(test::vodDiagnosticOf(c.call), QString::fromLatin1(c.failure)) << c.failure;

    EXPECT_EQ(vodCosBucket(u" vodugc "_s, u"1250000000"_s), u"vodugc-1250000000"_s);
    // The longest accepted pair: 63 letters, one hyphen and 20 digits make 84 characters.
    EXPECT_EQ(vodCosBucket(QString(63, u'a'), QString(20, u'9')).size(), 84);
    EXPECT_EQ(vodCosObjectKey(u"/a/b/c.mp4"_s), u"a/b/c.mp4"_s);
    // An empty segment inside a key is kept as it is. Collapsing it would name a different object
    // from the one the service assigned.
    EXPECT_EQ(vodCosObjectKey(u"a//b"_s), u"a//b"_s);
    // The key has no leading slash, and the URI puts it back. Both forms are needed, so code that
    // joins them must not add a second slash.
    EXPECT_EQ(vodCosUri(u"a/b/c.mp4"_s), u"/a/b/c.mp4"_s);
    EXPECT_EQ(vodCosHost(u"b-1"_s, u" ap-shanghai "_s), u"b-1.cos.ap-shanghai.myqcloud.com"_s);
}

TEST(VodCosAddressTest, PercentEncodesUtf8BytesInUpperCase)
{
    // Each non-ASCII character is encoded byte by byte: 视 is E8 A7 86 in UTF-8 and becomes
    // %E8%A7%86. The slash between segments and the marks ~ _ . - stay as they are.
    EXPECT_EQ(vodCosUri(u"dir/视 频~_.-a.mp4"_s), u"/dir/%E8%A7%86%20%E9%A2%91~_.-a.mp4"_s);
    // Unlike vodCosUri, this function also encodes the slash, so passing it a whole key would
    // merge the path into a single segment.
    EXPECT_EQ(vodPercentEncode(u"a/b+c"_s), u"a%2Fb%2Bc"_s);
}

// A full ApplyUploadUGC answer as the VOD client-upload API sends it.
constexpr auto kApplyAnswer = R"({"code":0,"message":"","data":{
  "video":{"storageSignature":"x","storagePath":"/1250000000/abc/f0.mp4"},
  "storageAppId":1250000000,"storageBucket":"vodugc","storageRegion":"sh",
  "storageRegionV5":"ap-shanghai","domain":{"vod":"vod2.qcloud.com"},
  "vodSessionKey":"sessKey==","tempCertificate":{"secretId":"AKIDtemp","secretKey":"skTemp",
  "token":"tokTemp","expiredTime":1767297845},"appId":1250000000,"timestamp":1767294245}})";

TEST(VodApplyAnswerTest, ReadsTheFixture)
{
    const VodApplyOutcome out = parseVodApplyResponse(QString::fromUtf8(kApplyAnswer));
    EXPECT_EQ(out.secretId, u"AKIDtemp"_s);
    EXPECT_EQ(out.secretKey, u"skTemp"_s);
    EXPECT_EQ(out.token, u"tokTemp"_s);
    EXPECT_EQ(out.bucket, u"vodugc-1250000000"_s);
    // The fixture fills both region fields, with "sh" in the older one. The V5 value has to win,
    // because the host name is built from it.
    EXPECT_EQ(out.region, u"ap-shanghai"_s);
    EXPECT_EQ(out.objectKey, u"1250000000/abc/f0.mp4"_s);
    EXPECT_EQ(out.vodSessionKey, u"sessKey=="_s);
    EXPECT_EQ(out.putUri(),
        u"https://vodugc-1250000000.cos.ap-shanghai.myqcloud.com/1250000000/abc/f0.mp4"_s);
    // The authorization must cover the same host and encoded path that putUri shows. Signing a
    // differently encoded path would give a signature for another request.
    EXPECT_EQ(out.authorizationAt(5),
        vodCosAuthorization(out.cosHost(), u"AKIDtemp"_s, u"skTemp"_s, 5, out.cosUri()));
    // The text form shows the region alone, so printing the outcome does not reveal the temporary
    // key, the token or the session key.
    EXPECT_EQ(out.toString(), u"VodApplyOutcome(region=ap-shanghai)"_s);
}

TEST(VodApplyAnswerTest, FallsBackToTheOlderRegionField)
{
    // Two spaces in storageRegionV5 count as missing, which is what triggers the fallback. The
    // code and the app id are strings here and numbers in the fixture above, and both forms must
    // be read.
    const auto out = parseVodApplyResponse(QString::fromUtf8(R"({"code":"0","data":{
        "tempCertificate":{"secretId":"i","secretKey":"k","token":"t"},"video":{"storagePath":"k.mp4"},
        "storageRegionV5":"  ","storageRegion":"ap-beijing","vodSessionKey":"s",
        "storageBucket":"b","storageAppId":"12"}})"));
    EXPECT_EQ(out.region, u"ap-beijing"_s);
    EXPECT_EQ(out.bucket, u"b-12"_s);
}

TEST(VodApplyAnswerTest, RefusesBadAnswersInOrder)
{
    // Adds the outer envelope and its closing brace; the argument brings the braces of the data
    // object itself.
    const auto answer = [](const char* data) {
        return QString::fromUtf8(R"({"code":0,"data":)") + QString::fromUtf8(data) + u'}';
    };
    // Members without enclosing braces, so that a row can append its own. Region and video are
    // left out on purpose, for the rows to supply or omit.
    const char* good = R"("tempCertificate":{"secretId":"i","secretKey":"k","token":"t"},"vodSessionKey":"s","storageBucket":"b","storageAppId":1)";
    struct Case {
        QString text;
        const char* failure;
    };
    // Several rows break more than one rule, which fixes the order of the checks. An empty
    // certificate is reported before the missing region, the missing region before the missing
    // session key, and a null session key before the missing path. In that null row the name
    // occurs twice, and the later value has to replace "s". The code " 0 " is accepted after
    // trimming, so that row fails on its data instead.
    const Case cases[] = {
        { u"not json"_s, "code=vod_apply_malformed_response stage=apply ambiguous=false" },
        { u"[1]"_s, "code=vod_apply_malformed_envelope stage=apply ambiguous=false" },
        { u"{\"code\":4001,\"data\":{}}"_s, "code=vod_apply_sign_rejected stage=apply service_code=4001 ambiguous=false" },
        { u"{\"code\":\" 0 \",\"data\":1}"_s, "code=vod_apply_malformed_envelope stage=apply ambiguous=false" },
        { u"{\"data\":{}}"_s, "code=vod_apply_sign_rejected stage=apply ambiguous=false" },
        { answer(R"({"tempCertificate":{},"video":{}})"), "code=vod_apply_missing_credential stage=apply ambiguous=false" },
        { answer(R"({"tempCertificate":{"secretId":"i","secretKey":"k","token":"t"},"video":{"storagePath":"k"}})"), "code=vod_region_missing stage=apply ambiguous=false" },
        { answer((u"{"_s + QString::fromUtf8(good) + u",\"vodSessionKey\":null,\"storageRegion\":\"r\",\"video\":{}}"_s).toUtf8().constData()), "code=vod_apply_missing_session_key stage=apply ambiguous=false" },
        { answer((u"{"_s + QString::fromUtf8(good) + u",\"storageRegion\":\"r\",\"video\":{\"storagePath\":\"/a/../b\"}}"_s).toUtf8().constData()), "code=vod_storage_path_untrusted stage=apply ambiguous=false" },
        { answer((u"{"_s + QString::fromUtf8(good) + u",\"storageRegion\":\"R\",\"video\":{\"storagePath\":\"a\"}}"_s).toUtf8().constData()), "code=vod_region_untrusted stage=apply ambiguous=false" },
    };
    for (const Case& c : cases)
        EXPECT_EQ(test::vodDiagnosticOf([&] { parseVodApplyResponse(c.text); }), QString::fromLatin1(c.failure))
            << c.failure;
}

TEST(VodCommitAnswerTest, ReadsTheFixtureAndUpgradesToHttps)
{
    // The file id is a bare JSON number above 2^53, so reading it through a double would round its
    // last digits. The expected text has all 19 digits. The scheme is in upper case to show that
    // the upgrade to https ignores case.
    const auto out = parseVodCommitResponse(QString::fromUtf8(R"({"code":0,"message":"",
        "data":{"video":{"url":"HTTP://1250000000.vod2.myqcloud.com/abc/f0.mp4",
        "verify_content":"x"},"fileId":5285890781763144364}})"));
    EXPECT_EQ(out.fileId, u"5285890781763144364"_s);
    EXPECT_EQ(out.url, u"https://1250000000.vod2.myqcloud.com/abc/f0.mp4"_s);
    EXPECT_EQ(out.toString(), u"VodCommitOutcome(<redacted>)"_s);
}

TEST(VodCommitAnswerTest, RefusesBadAnswers)
{
    struct Case {
        const char* text;
        const char* failure;
    };
    // A refused answer normally repeats the service code, even a negative one given as a string,
    // but the nine-digit code is left out of the diagnostic. The URL rows show that the right host
    // is not enough: a query string is refused as well.
    const Case cases[] = {
        { "{", "code=vod_commit_malformed_response stage=commit ambiguous=false" },
        { "\"x\"", "code=vod_commit_malformed_envelope stage=commit ambiguous=false" },
        { R"({"code":"-1002","data":{}})", "code=vod_commit_envelope_rejected stage=commit service_code=-1002 ambiguous=false" },
        { R"({"code":123456789})", "code=vod_commit_envelope_rejected stage=commit ambiguous=false" },
        { R"({"code":0,"data":[]})", "code=vod_commit_malformed_envelope stage=commit ambiguous=false" },
        { R"({"code":0,"data":{"fileId":"f","video":"https://a.vod2.myqcloud.com/x"}})", "code=vod_commit_missing_file stage=commit ambiguous=false" },
        { R"({"code":0,"data":{"fileId":" ","video":{"url":"https://a.vod2.myqcloud.com/x"}}})", "code=vod_commit_missing_file stage=commit ambiguous=false" },
        { R"({"code":0,"data":{"fileId":"f","video":{"url":"https://a.vod2.myqcloud.com/x.mp4?t=1"}}})", "code=vod_commit_url_untrusted stage=commit ambiguous=false" },
        { R"({"code":0,"data":{"fileId":"f","video":{"url":"https://evil.example/x.mp4"}}})", "code=vod_commit_url_untrusted stage=commit ambiguous=false" },
    };
    for (const Case& c : cases)
        EXPECT_EQ(test::vodDiagnosticOf([&] { parseVodCommitResponse(QString::fromUtf8(c.text)); }),
            QString::fromLatin1(c.failure))
            << c.text;
}

TEST(VodRequestBodyTest, WritesFieldsInOrder)
{
    EXPECT_EQ(vodApplyRequestBody(u"sig"_s, u"视频"_s, u"mp4"_s),
        QByteArray(R"({"signature":"sig","videoName":"视频","videoType":"mp4"})"));
    EXPECT_EQ(vodCommitRequestBody(u"sig"_s, u"k"_s),
        QByteArray(R"({"signature":"sig","vodSessionKey":"k"})"));
    EXPECT_EQ(vodApiUrl(u"ApplyUploadUGC"_s),
        u"https://vod2.qcloud.com/v3/index.php?Action=ApplyUploadUGC"_s);
}

TEST(VodVideoNameTest, TakesTheLastSegmentWithoutExtension)
{
    struct Case {
        QString fileName;
        QString name;
    };
    // Both kinds of slash separate segments, and the last extension alone is cut, so a.b.MP4 gives
    // a.b. A leading dot does not start an extension, which keeps .mp4 whole. In "dir/ .mp4" a
    // single space remains after the cut; it counts as blank and falls back to "video".
    const Case cases[] = {
        { u"C:\\Users\\me\\a.b.MP4"_s, u"a.b"_s },
        { u"/home/me/clip.mov"_s, u"clip"_s },
        { u".mp4"_s, u".mp4"_s },
        { u"   "_s, u"video"_s },
        { u"dir/ .mp4"_s, u"video"_s },
        { u"noext"_s, u"noext"_s },
    };
    for (const Case& c : cases)
        EXPECT_EQ(vodVideoName(c.fileName), c.name) << c.fileName.toStdString();
}

} // namespace
} // namespace pelican
