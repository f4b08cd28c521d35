/*
 * Checks how a session file received as JSON is validated, named and cleared for opening, and
 * which file requests are valid. Most of the parsing tests start from one consistent object and
 * spoil a single field, so the error message shows which stage refused it: metadata, encoding or
 * integrity. The name and opening rules are checked through tables of inputs and results.
 */
#include "core/json_object.h"
#include "protocol/agents/agent_session_file_data.h"
#include "protocol/common/external_open_policy.h"
#include "support/json_test_helpers.h"

#include <QCryptographicHash>

#include <gtest/gtest.h>

using namespace Qt::StringLiterals;

namespace pelican {
namespace {

// Size, digest and base64 all come from the same bytes, so the object is valid until a test
// changes a field.
Json sessionFileJson(const QByteArray& bytes, const QString& contentType = u"text/plain"_s)
{
    Json j = Json::object();
    j["source"] = "claude";
    j["path"] = "/w/a.txt";
    j["filename"] = "a.txt";
    j["content_type"] = contentType.toStdString();
    j["size"] = bytes.size();
    j["sha256"] = QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).toHex().toStdString();
    j["data_base64"] = bytes.toBase64().toStdString();
    return j;
}

QString sessionFileError(const Json& j)
{
    return test::messageOf([&] { AgentSessionFileData::fromJson(j); });
}

TEST(AgentSessionFileDataTest, SizeLimitIsInclusive)
{
    const QByteArray atLimit(AgentSessionFileData::kMaxSize, 'x');
    const auto d = AgentSessionFileData::fromJson(sessionFileJson(atLimit));
    EXPECT_EQ(d.bytes.size(), AgentSessionFileData::kMaxSize);
    // The content is ASCII, one character per byte, which is why a limit in bytes can be compared
    // with a length in characters.
    EXPECT_EQ(d.previewText().size(), AgentSessionFileData::kPreviewBytes);
    // The extra byte has a matching digest and encoding, so the size alone causes the refusal.
    EXPECT_EQ(sessionFileError(sessionFileJson(atLimit + 'x')), u"Invalid session file metadata");
}

TEST(AgentSessionFileDataTest, EncodingAndIntegrity)
{
    const QByteArray bytes("hello");
    auto j = sessionFileJson(bytes);
    EXPECT_EQ(sessionFileError(j), u"<no failure>");

    auto missingPad = j;
    // Five bytes need eight base64 characters. These are seven, and the mismatch with the size is
    // reported as metadata; the next case has the right length and a foreign character, and so
    // fails later, as encoding.
    missingPad["data_base64"] = "aGVsbG8";
    EXPECT_EQ(sessionFileError(missingPad), u"Invalid session file metadata");
    auto badChar = j;
    badChar["data_base64"] = "aGV$bG8=";
    EXPECT_EQ(sessionFileError(badChar), u"Invalid session file encoding");
    auto otherBytes = j;
    // The last digit differs from the valid text only in its two lowest bits, which the padding
    // leaves unused. Both texts decode to the same five bytes, yet this one is refused, as an
    // integrity failure.
    otherBytes["data_base64"] = "aGVsbG9=";
    EXPECT_EQ(sessionFileError(otherBytes), u"Invalid session file integrity");
    auto upper = j;
    upper["sha256"] = QString::fromStdString(j["sha256"].get<std::string>()).toUpper().toStdString();
    EXPECT_EQ(sessionFileError(upper), u"Invalid session file metadata");
    auto wrongDigest = j;
    wrongDigest["sha256"] = std::string(64, '0');
    EXPECT_EQ(sessionFileError(wrongDigest), u"Invalid session file integrity");
    for (const char* key : { "source", "path", "content_type" }) {
        auto bad = j;
        bad[key] = key == std::string("source") ? "bash" : "a\u0001b";
        EXPECT_EQ(sessionFileError(bad), u"Invalid session file metadata") << key;
    }
    auto realSize = j;
    // Equal to the true size in value, but a real number in JSON, and the type counts.
    realSize["size"] = 5.0;
    EXPECT_EQ(sessionFileError(realSize), u"Invalid session file metadata");
}

TEST(AgentSessionFileDataTest, SafeNames)
{
    // The name is the part after the last slash or backslash. Long names keep 28 characters plus a
    // short extension, so the .pdf row ends at 32; an 18-character suffix is dropped instead, and
    // a leading dot starts no extension. Reserved device names get an underscore, which COM10
    // doesn't need.
    const std::pair<QString, QString> cases[] = {
        { u""_s, u"result.bin"_s }, { u"."_s, u"result.bin"_s }, { u".."_s, u"result.bin"_s },
        { u"/"_s, u"result.bin"_s }, { u"\u0001\u0002"_s, u"result.bin"_s },
        { u"C:\\Users\\me\\a:b.txt"_s, u"a_b.txt"_s },
        { u".bashrc_and_a_very_long_hidden_name"_s, u".bashrc_and_a_very_long_hidd"_s },
        { u"abcdefghijklmnopqrstuvwxyz0123456789.abcdefghijklmnopq"_s,
            u"abcdefghijklmnopqrstuvwxyz01"_s },
        { u"abcdefghijklmnopqrstuvwxyz0123456789.pdf"_s, u"abcdefghijklmnopqrstuvwxyz01.pdf"_s },
        { u"evil\u202Etxt.exe"_s, u"eviltxt.exe"_s },
        { u"CON.txt"_s, u"_CON.txt"_s }, { u"lpt3"_s, u"_lpt3"_s }, { u"COM10.txt"_s, u"COM10.txt"_s },
        { u"report.pdf..."_s, u"report.pdf"_s }, { u"... "_s, u"result.bin"_s },
    };
    for (const auto& [in, out] : cases)
        EXPECT_EQ(agentSessionFileSafeName(in), out) << in.toStdString();
}

TEST(AgentSessionFileDataTest, OpeningIsRefusedForActiveContent)
{
    // Name and type must both pass. Letter case, type parameters and trailing dots or spaces don't
    // hide anything: "run.exe. " is still refused as an exe.
    const std::tuple<QString, QString, bool> cases[] = {
        { u"a.txt"_s, u"text/plain"_s, true }, { u"a.png"_s, u"image/png"_s, true },
        { u"a.pdf"_s, u"application/pdf"_s, true }, { u"a.HTML"_s, u"text/plain"_s, false },
        { u"a.svg"_s, u"text/plain"_s, false }, { u"a.txt"_s, u"Text/HTML; charset=utf-8"_s, false },
        { u"setup.EXE"_s, u"application/octet-stream"_s, false },
        { u"run.bat"_s, u"text/plain"_s, false }, { u"link.lnk"_s, u""_s, false },
        { u"x.ps1"_s, u"text/plain"_s, false }, { u"x.bin"_s, u"application/x-msdownload"_s, false },
        { u"run.exe. "_s, u"text/plain"_s, false }, { u"dir\\x.js"_s, u"text/plain"_s, false },
    };
    for (const auto& [name, mime, ok] : cases)
        EXPECT_EQ(canOpenFileExternally(name, mime), ok) << name.toStdString();

    // The file name stays a.txt, so the content type alone forbids opening. The same file still
    // counts as text.
    auto j = sessionFileJson("<svg/>", u"image/svg+xml"_s);
    EXPECT_FALSE(AgentSessionFileData::fromJson(j).canOpenExternally());
    EXPECT_TRUE(AgentSessionFileData::fromJson(j).isText());
}

TEST(AgentSessionFileRequestTest, Validity)
{
    // The extra parentheses keep the preprocessor from splitting the macro argument at the comma
    // inside the braces.
    EXPECT_TRUE((AgentSessionFileRequest { u"kimi"_s, u"/a"_s }.valid()));
    EXPECT_FALSE((AgentSessionFileRequest { u"kimi"_s, u""_s }.valid()));
    EXPECT_FALSE((AgentSessionFileRequest { u"bash"_s, u"/a"_s }.valid()));
    EXPECT_FALSE((AgentSessionFileRequest { u"pi"_s, QString(4097, u'a') }.valid()));
    EXPECT_FALSE((AgentSessionFileRequest { u"pi"_s, u"/a\u009F"_s }.valid()));
}

} // namespace
} // namespace pelican
