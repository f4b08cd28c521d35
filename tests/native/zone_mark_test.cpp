#include "native/zone_mark.h"

#include <gtest/gtest.h>

namespace pelican {
namespace {

std::string narrow(const std::u16string& text)
{
    std::string out;
    for (const char16_t c : text)
        out += c < 0x80 ? static_cast<char>(c) : '?';
    return out;
}

TEST(ZoneMark, StreamNamesForWindowsFileCalls)
{
    const std::u16string longFolder = u"C:\\Users\\u\\" + std::u16string(240, u'a');
    const struct {
        std::u16string path;
        std::u16string file;
        std::u16string stream;
    } cases[] = {
        { u"C:/Users/u/报价单.pdf", u"C:\\Users\\u\\报价单.pdf",
            u"C:\\Users\\u\\报价单.pdf:Zone.Identifier" },
        { u"\\\\server\\share\\a.docx", u"\\\\server\\share\\a.docx",
            u"\\\\server\\share\\a.docx:Zone.Identifier" },
        { u"cache/k.bin", u"cache\\k.bin", u"cache\\k.bin:Zone.Identifier" },
        // Long only with the stream's suffix: the file keeps its short name.
        { u"C:\\d\\" + std::u16string(236, u'f'), u"C:\\d\\" + std::u16string(236, u'f'),
            u"\\\\?\\C:\\d\\" + std::u16string(236, u'f') + u":Zone.Identifier" },
        { longFolder + u"/x.pdf", u"\\\\?\\" + longFolder + u"\\x.pdf",
            u"\\\\?\\" + longFolder + u"\\x.pdf:Zone.Identifier" },
        { u"//srv/share/" + std::u16string(240, u'b'), u"\\\\?\\UNC\\srv\\share\\" + std::u16string(240, u'b'),
            u"\\\\?\\UNC\\srv\\share\\" + std::u16string(240, u'b') + u":Zone.Identifier" },
        { u"\\\\?\\C:\\a.pdf", u"\\\\?\\C:\\a.pdf", u"\\\\?\\C:\\a.pdf:Zone.Identifier" },
    };
    for (const auto& c : cases) {
        const auto target = zoneMarkTarget(c.path);
        ASSERT_TRUE(target) << narrow(c.path);
        EXPECT_EQ(target->file, c.file) << narrow(c.path);
        EXPECT_EQ(target->stream, c.stream) << narrow(c.path);
    }
}

TEST(ZoneMark, PathsThatNameNoMarkableFileAreRefused)
{
    const std::u16string refused[] = {
        u"",
        u"C:\\dir\\",
        u"C:/dir/",
        u"C:\\a.pdf:Zone.Identifier",
        u"C:\\a.exe::$DATA",
        u"C:a.pdf",
        u"C:\\dir\\.",
        u"C:\\dir\\..",
        u"C:\\a.pdf.",
        u"C:\\a.pdf ",
        std::u16string(u"C:\\a.pdf\0.txt", 13),
    };
    for (const auto& path : refused)
        EXPECT_FALSE(zoneMarkTarget(path)) << narrow(path);
}

TEST(ZoneMark, HostAddressKeepsNoSecrets)
{
    const struct {
        std::string url;
        std::string host;
    } cases[] = {
        { "https://files.example.com/d/report.pdf", "https://files.example.com/d/report.pdf" },
        { "HTTPS://Files.Example.com:8443/a", "https://Files.Example.com:8443/a" },
        { "https://files.example.com/a.pdf?sign=abc&t=1", "https://files.example.com/a.pdf" },
        { "https://files.example.com/a.pdf#frag", "https://files.example.com/a.pdf" },
        { "https://files.example.com/a.pdf;jsessionid=s3cr3t", "https://files.example.com/a.pdf" },
        { "https://user:pass@files.example.com/a", "https://files.example.com/a" },
        { "https://a@b@files.example.com", "https://files.example.com" },
        { "https://user:pass@host\\x", "https://host\\x" },
        { "http://h?x=1", "http://h" },
        { "https://files.example.com/%E6%8A%A5.pdf", "https://files.example.com/%E6%8A%A5.pdf" },
        { "", "" },
        { "ftp://files.example.com/a", "" },
        { "file:///C:/a.pdf", "" },
        { "javascript://x", "" },
        { "files.example.com/a", "" },
        { "https://", "" },
        { "https://user@/a", "" },
        { "https://?q", "" },
        { "https://h/a\r\nZoneId=0", "" },
        { "https://h/a b", "" },
        { "https://h/报.pdf", "" },
        { "https://h/" + std::string(kZoneMaxUrlBytes, 'a'), "" },
    };
    for (const auto& c : cases)
        EXPECT_EQ(zoneHostUrl(c.url), c.host) << c.url;
}

TEST(ZoneMark, StreamTextNamesTheInternetZone)
{
    EXPECT_EQ(zoneIdentifierText(""), "[ZoneTransfer]\r\nZoneId=3\r\n");
    EXPECT_EQ(zoneIdentifierText("https://u:p@files.example.com/f.xlsm?sig=1"),
        "[ZoneTransfer]\r\nZoneId=3\r\nHostUrl=https://files.example.com/f.xlsm\r\n");
    // An address that cannot be kept safely leaves the zone alone, never a line of its own.
    EXPECT_EQ(zoneIdentifierText("https://h/\r\nZoneId=0"), "[ZoneTransfer]\r\nZoneId=3\r\n");
}

} // namespace
} // namespace pelican
