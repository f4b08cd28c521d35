/*
 * Draws a line of text into a PNG in memory and sends it through the loadable OCR module, so that
 * loading, the call and the returned result are all exercised. Failures come back as short codes
 * in the result's error field, which is empty on success.
 */
#include "image_text_module.h"
#include "native/image_text_ocr_module.h"

#include <QBuffer>
#include <QFont>
#include <QGuiApplication>
#include <QImage>
#include <QPainter>

#include <gtest/gtest.h>

namespace pelican {
namespace {

std::vector<std::uint8_t> ocrRenderedLine(const QString& text)
{
    int argc = 1;
    char name[] = "ocr";
    char* argv[] = { name, nullptr };
    // The platform has to be chosen before the application object exists; offscreen lets the test
    // draw without a display.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    // Qt allows one application object per process, so it is static and later calls reuse it.
    static QGuiApplication app(argc, argv);
    QImage image(900, 120, QImage::Format_RGB32);
    image.fill(Qt::white);
    QPainter p(&image);
    QFont font(QStringLiteral("DejaVu Sans"));
    font.setPixelSize(48);
    p.setFont(font);
    p.setPen(Qt::black);
    p.drawText(image.rect().adjusted(30, 0, -30, 0), Qt::AlignVCenter | Qt::AlignLeft, text);
    // Painting has to be finished before the image is encoded.
    p.end();
    QByteArray png;
    QBuffer buffer(&png);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return { png.begin(), png.end() };
}

// Through the module, named as the runner names it (no platform suffix): the entry and its
// outcome cross a C edge.
native::ImageTextOcrResult recognize(
    const std::vector<std::uint8_t>& encoded, const std::string& dataPath = {})
{
    const QString module = QStringLiteral(PELICAN_OCR_MODULE_DIR) + u'/'
        + QLatin1String(native::kImageTextModuleName);
    return recognizeImageTextWithModule(module, encoded, dataPath);
}

TEST(ImageTextOcrTest, ReadsARenderedLatinLine)
{
    // Looks for the two distinctive words only, so small differences in spacing or the last word
    // don't fail the test.
    const auto result = recognize(ocrRenderedLine(QStringLiteral("Invoice 4711 ready")));
    ASSERT_EQ(result.error, "");
    EXPECT_NE(result.text.find("Invoice"), std::string::npos) << result.text;
    EXPECT_NE(result.text.find("4711"), std::string::npos) << result.text;
    EXPECT_EQ(result.language, "zh-Hans");
}

TEST(ImageTextOcrTest, RefusesGarbageAndMissingData)
{
    EXPECT_EQ(recognize({}).error, "invalid_image");
    EXPECT_EQ(recognize({ 1, 2, 3, 4 }).error, "invalid_image");
    // The image is valid here, so the failure comes from the data directory and not from decoding.
    EXPECT_EQ(recognize(ocrRenderedLine(QStringLiteral("x")), "/nonexistent/tessdata").error,
        "language_unavailable");
}

TEST(ImageTextOcrTest, AMissingModuleIsReportedNotLoaded)
{
    const auto result = recognizeImageTextWithModule(
        QStringLiteral("/nonexistent/pelican_ocr"), ocrRenderedLine(QStringLiteral("x")));
    // A module that can't be loaded gives an error code and empty text, even though the image is
    // good.
    EXPECT_EQ(result.error, "module_unavailable");
    EXPECT_TRUE(result.text.empty());
}

} // namespace
} // namespace pelican
