/*
 * Checks how a file extension is chosen: from the name if it has a usable one, else from the mime
 * type, else .bin.
 */
#include "protocol/im/im_file_payload_extension.h"

#include <gtest/gtest.h>

#include <tuple>
#include <vector>

namespace pelican {
namespace {

using namespace Qt::Literals::StringLiterals;

TEST(ImFilePayloadExtensionTest, NameThenTableThenBin)
{
    // A name's extension counts only if it is 1 to 16 plain characters: 16 letters pass, 17 fall
    // through to the mime, as do tar-gz and 文档. A .bin name also yields to a known mime.
    const std::vector<std::tuple<QString, QString, QString>> cases {
        { u"报价.XLSX"_s, u""_s, u".xlsx"_s },
        { u"dir\\sub/report.PDF "_s, u"text/plain"_s, u".pdf"_s },
        { u"blob.bin"_s, u"Application/PDF; x=1"_s, u".pdf"_s },
        { u"blob.bin"_s, u"application/x-unknown"_s, u".bin"_s },
        { u".hidden"_s, u"image/png"_s, u".png"_s },
        { u"trailing."_s, u"image/jpeg"_s, u".jpg"_s },
        { u"a.tar-gz"_s, u"audio/mpeg"_s, u".mp3"_s },
        { u"a.abcdefghijklmnopq"_s, u"video/mp4"_s, u".mp4"_s },
        { u"a.abcdefghijklmnop"_s, u"video/mp4"_s, u".abcdefghijklmnop"_s },
        { u"noext"_s, u"application/octet-stream"_s, u".bin"_s },
        { u"x.文档"_s, u"text/markdown"_s, u".md"_s },
    };
    for (const auto& [name, mime, extension] : cases)
        EXPECT_EQ(imFilePayloadExtension(name, mime), extension) << name.toStdString();
}

} // namespace
} // namespace pelican
