/*
 * Measures the painters of one icon table by the pixels they leave, then paints the same table
 * onto a sheet for the gallery. Both tests walk that table, so an icon added to it is measured at
 * three sizes and shown on the sheet without further code. The measuring test needs only a painter
 * and an image, while the sheet paints through a real widget.
 */
#include "support/gallery.h"
#include "ui/kit/paint/icons.h"

#include <QImage>
#include <QPainter>
#include <QWidget>

#include <gtest/gtest.h>

using namespace Qt::StringLiterals;

namespace pelican {
namespace {

using IconPaint = void (*)(QPainter&, const QRectF&, const QColor&);

struct NamedIcon {
    const char* name;
    IconPaint paint;
};

const NamedIcon kIcons[] = {
    { "wifi-off", paintWifiOffIcon },
    { "group", paintGroupIcon },
    { "check", paintCheckIcon },
    { "close", paintCloseIcon },
    { "error", paintErrorIcon },
    { "back", paintBackIcon },
    { "open-external", paintOpenExternalIcon },
    { "save", paintSaveIcon },
    { "copy", paintCopyIcon },
    { "expand", paintExpandIcon },
    { "camera", paintCameraIcon },
    { "chat", paintChatIcon },
    { "search", paintSearchIcon },
    { "refresh", paintRefreshIcon },
    { "person", paintPersonIcon },
    { "clock", paintClockIcon },
    { "add", paintAddIcon },
    { "tune", paintTuneIcon },
};

TEST(KitIconsTest, EveryIconInksItsBoxAndNothingOutsideIt)
{
    for (const NamedIcon& icon : kIcons) {
        for (const int side : { 14, 24, 48 }) {
            // The box sits in the middle of a canvas twice its size.
            QImage canvas(2 * side, 2 * side, QImage::Format_ARGB32_Premultiplied);
            canvas.fill(Qt::transparent);
            const QRect box(side / 2, side / 2, side, side);
            {
                // The painter lives in its own scope so that it has finished with the image before
                // the pixels are read.
                QPainter p(&canvas);
                icon.paint(p, box, Qt::black);
            }
            int inside = 0;
            int outside = 0;
            // One pixel around the box still counts as inside, which leaves room for antialiased
            // edges: at side 14 the box covers 7 to 20 and pixels 6 to 21 are accepted.
            for (int y = 0; y < canvas.height(); ++y)
                for (int x = 0; x < canvas.width(); ++x)
                    if (qAlpha(canvas.pixel(x, y)) > 0)
                        ++(box.adjusted(-1, -1, 1, 1).contains(x, y) ? inside : outside);
            // More pixels than one side is long, so at 24 at least 25; a blank or nearly blank
            // painter fails here.
            EXPECT_GT(inside, side) << icon.name << " at " << side;
            EXPECT_EQ(outside, 0) << icon.name << " at " << side;
        }
    }
}

class IconSheet final : public QWidget {
public:
    // Eighteen icons give 18 * 56 + 8 = 1016 pixels of width. The three rows take 168, and the
    // largest icons end at 8 + 2 * 56 + 40 = 160.
    IconSheet() { setFixedSize(int(std::size(kIcons)) * 56 + 8, 3 * 56); }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter p(this);
        p.fillRect(rect(), Qt::white);
        int row = 0;
        for (const int side : { 16, 24, 40 }) {
            for (size_t i = 0; i < std::size(kIcons); ++i)
                kIcons[i].paint(
                    p, QRectF(8 + int(i) * 56, 8 + row * 56, side, side), QColor(0x1F2329));
            ++row;
        }
    }
};

TEST(KitIconsTest, Gallery)
{
    IconSheet sheet;
    test::renderToGallery(sheet, u"kit_icons"_s);
}

} // namespace
} // namespace pelican
