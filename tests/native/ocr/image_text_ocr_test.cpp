#include "native/image_text_ocr.h"

#include <QBuffer>
#include <QFont>
#include <QGuiApplication>
#include <QImage>
#include <QPainter>

#include <gtest/gtest.h>

namespace pelican::native {
namespace {

std::vector<std::uint8_t> ocrRenderedLine(const QString& text)
{
    int argc = 1;
    char name[] = "ocr";
    char* argv[] = { name, nullptr };
    qputenv("QT_QPA_PLATFORM", "offscreen");
    static QGuiApplication app(argc, argv);
    QImage image(900, 120, QImage::Format_RGB32);
    image.fill(Qt::white);
    QPainter p(&image);
    QFont font(QStringLiteral("DejaVu Sans"));
    font.setPixelSize(48);
    p.setFont(font);
    p.setPen(Qt::black);
    p.drawText(image.rect().adjusted(30, 0, -30, 0), Qt::AlignVCenter | Qt::AlignLeft, text);
    p.end();
    QByteArray png;
    QBuffer buffer(&png);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return { png.begin(), png.end() };
}

TEST(ImageTextOcrTest, ReadsARenderedLatinLine)
{
    const auto result = recognizeImageText(ocrRenderedLine(QStringLiteral("Invoice 4711 ready")));
    ASSERT_EQ(result.error, "");
    EXPECT_NE(result.text.find("Invoice"), std::string::npos) << result.text;
    EXPECT_NE(result.text.find("4711"), std::string::npos) << result.text;
    EXPECT_EQ(result.language, "zh-Hans");
}

TEST(ImageTextOcrTest, RefusesGarbageAndMissingData)
{
    EXPECT_EQ(recognizeImageText({}).error, "invalid_image");
    EXPECT_EQ(recognizeImageText({ 1, 2, 3, 4 }).error, "invalid_image");
    EXPECT_EQ(
        recognizeImageText(ocrRenderedLine(QStringLiteral("x")), "/nonexistent/tessdata").error,
        "language_unavailable");
}

} // namespace
} // namespace pelican::native
