#include "support/fake_clock.h"
#include "ui/room/links/im_link_web_page.h"
#include "ui/room/message/im_link_card.h"
#include "ui/room/message/management_event_row.h"
#include "ui/room/reactions/reaction_phrase_editor.h"
#include "ui/room/reactions/reaction_phrase_style.h"

#include <QDir>
#include <QHBoxLayout>
#include <QLineEdit>
#include <QPainter>
#include <QVBoxLayout>

#include <gtest/gtest.h>

// Renders the room rows offscreen; with PELICAN_GALLERY_DIR set the pictures are written there
// as PNG files for a person to look at.
namespace pelican {
namespace {

class RoomGallery : public ::testing::Test {
protected:
    // The attribute has to be set before show() so that no real window appears. Showing and
    // draining events lets pending layout work finish before the size is read and the widget
    // painted. The ASSERT returns from this helper only, so the calling test carries on after a
    // failure.
    void render(QWidget& widget, const QString& name, qreal dpr = 1)
    {
        widget.setAttribute(Qt::WA_DontShowOnScreen);
        widget.show();
        test::drainEvents();
        // The image is allocated in device pixels and then told its ratio, so painting still uses
        // logical coordinates: a 420 by 520 sheet at ratio 2 becomes 840 by 1040 pixels.
        QImage image(widget.size() * dpr, QImage::Format_ARGB32_Premultiplied);
        image.setDevicePixelRatio(dpr);
        // A new QImage holds uninitialised memory, so it has to be cleared before anything is
        // painted over it.
        image.fill(Qt::transparent);
        widget.render(&image);
        ASSERT_FALSE(image.isNull()) << name.toStdString();
        const QString dir = qEnvironmentVariable("PELICAN_GALLERY_DIR");
        if (dir.isEmpty())
            return;
        QDir().mkpath(dir);
        EXPECT_TRUE(image.save(QDir(dir).filePath(name + QStringLiteral(".png"))));
    }

    // A sheet of `size` holding the timeline's warm ground; rows go into the returned column.
    static QVBoxLayout* groundColumn(QWidget& sheet, QSize size)
    {
        sheet.resize(size);
        auto* column = new QVBoxLayout(&sheet);
        auto* ground = new QWidget(&sheet);
        // A plain child widget does not paint its own background by default; without this flag the
        // palette colour below would have no effect.
        ground->setAutoFillBackground(true);
        QPalette pal = ground->palette();
        pal.setColor(QPalette::Window, QColor::fromRgba(0xFFF5F3EF));
        ground->setPalette(pal);
        column->addWidget(ground);
        return new QVBoxLayout(ground);
    }
};

// Lists `listed` people but claims `count`, so the two can differ. Principals start at staff:2
// because staff:1 is the actor: with listed = 2 the targets are staff:2 as 同事1 and staff:3 as 同事2.
ImManagementEvent galleryInvitation(int listed, qint64 count, std::optional<qint64> history = {})
{
    ImManagementEvent e;
    e.eventId = QStringLiteral("me-%1").arg(listed);
    e.eventType = QStringLiteral("member_added");
    e.actor = { QStringLiteral("staff:1"), QStringLiteral("王芳") };
    for (int i = 0; i < listed; ++i)
        e.targets.push_back({ QStringLiteral("staff:%1").arg(i + 2), QStringLiteral("同事%1").arg(i + 1), 1 });
    e.targetCount = count;
    e.historyVisibleCount = history;
    return e;
}

TEST_F(RoomGallery, ManagementEventRows)
{
    QWidget sheet;
    auto* rows = groundColumn(sheet, QSize(420, 520));
    ImManagementEvent left;
    left.eventType = QStringLiteral("member_left");
    left.actor = { QStringLiteral("staff:1"), QStringLiteral("李雷") };
    rows->addWidget(new ManagementEventRow(left, std::nullopt));
    // The viewer is the actor and the history count is 100, which covers the "你" wording and the
    // second line together. The next row lists 5 names against a count of 9.
    rows->addWidget(new ManagementEventRow(galleryInvitation(2, 2, 100), QStringLiteral("staff:1")));
    rows->addWidget(new ManagementEventRow(galleryInvitation(5, 9), std::nullopt));
    // Forty names in the expanded state show how a long sentence wraps at the sheet's width.
    auto* expanded = new ManagementEventRow(galleryInvitation(40, 40), std::nullopt);
    expanded->setExpanded(true);
    rows->addWidget(expanded);
    rows->addStretch(1);
    render(sheet, QStringLiteral("room_management_events"));
    render(sheet, QStringLiteral("room_management_events@2x"), 2);
}

TEST_F(RoomGallery, LinkCards)
{
    QWidget sheet;
    auto* rows = groundColumn(sheet, QSize(460, 260));
    // The address must be one that tryParse accepts, because the result is dereferenced at once.
    auto* wide = new ImLinkCard(*ImLinkPresentation::tryParse(QStringLiteral("https://docs.example.com/share/quarterly-report?id=42&view=table")),
        [] {}, [] {});
    // The width is fixed by hand while the height comes from the card's own hint. The narrow card
    // does the same at 240 with a long host name, to show how the text fits when space is short.
    wide->setFixedSize(420, wide->sizeHint().height());
    rows->addWidget(wide);
    auto* narrow = new ImLinkCard(*ImLinkPresentation::tryParse(QStringLiteral("http://a-very-long-host-name.example.org/path")), {}, {});
    narrow->setFixedSize(240, narrow->sizeHint().height());
    rows->addWidget(narrow);
    rows->addStretch(1);
    render(sheet, QStringLiteral("room_link_cards"));
}

TEST_F(RoomGallery, PhraseBadgesAndEditor)
{
    QWidget badges;
    auto* grid = groundColumn(badges, QSize(460, 120));
    auto* line = new QHBoxLayout;
    for (const auto& p : defaultReactionPhrases())
        line->addWidget(new ReactionPhraseBadge(p.text, p.color, {}));
    line->addStretch(1);
    grid->addLayout(line);
    auto* cells = new QHBoxLayout;
    // One badge per colour name, with the same long text in each, so that differences between the
    // badges come from the colour alone.
    for (const char* c : { "blue", "purple", "orange", "green", "pink", "sand" })
        cells->addWidget(new ReactionPhraseBadge(QStringLiteral("一段较长的文字表情"), QString::fromUtf8(c), { true, std::nullopt, 12, 32 }));
    grid->addLayout(cells);
    render(badges, QStringLiteral("room_phrase_badges"));

    ReactionPhraseEditor fresh(std::nullopt, {});
    // The editor has no parent layout to size it, so it takes its own hint before being drawn. The
    // three editors cover an empty new phrase, an existing phrase and a new one with input.
    fresh.resize(fresh.sizeHint());
    render(fresh, QStringLiteral("room_phrase_editor_new_empty"));

    ReactionPhraseEditor editing(ReactionPhrase { QStringLiteral("进行中"), std::nullopt }, {});
    editing.resize(editing.sizeHint());
    render(editing, QStringLiteral("room_phrase_editor_edit"));

    ReactionPhraseEditor typed(std::nullopt, {});
    // Text and colour are set before the size hint is read, so the hint reflects the filled-in
    // editor.
    typed.input()->setText(QStringLiteral("辛苦大家"));
    typed.chooseColor(QStringLiteral("purple"));
    typed.resize(typed.sizeHint());
    render(typed, QStringLiteral("room_phrase_editor_new_typed"));
}

// Replaces the page content with a flat fill and a caption. Loading, going back and reloading do
// nothing, so the picture does not depend on a network or a browser engine.
class PlaceholderWebView final : public InAppWebView {
public:
    using InAppWebView::InAppWebView;
    void load(const QUrl&) override { }
    void goBack() override { }
    void reload() override { }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter p(this);
        p.fillRect(rect(), QColor::fromRgba(0xFFF7F7F8));
        p.setPen(QColor::fromRgba(0xFF9A9A9A));
        p.drawText(rect(), Qt::AlignCenter, QStringLiteral("网页内容"));
    }
};

TEST_F(RoomGallery, LinkWebPage)
{
    const auto link = *ImLinkPresentation::tryParse(QStringLiteral("https://news.example.com/a/1"));
    // The spelled-out return type makes the lambda yield the base pointer instead of the
    // placeholder's own type. The page's widget is passed on as the parent, which then owns the
    // view.
    auto factory = [](QWidget* parent) -> InAppWebView* { return new PlaceholderWebView(parent); };
    ImLinkWebPage embedded(link, [] {}, factory);
    embedded.resize(420, 300);
    render(embedded, QStringLiteral("room_link_web_page_pane"));
    // Same link, factory and size as the page above, but with an empty callback, so the two
    // pictures differ only in what that callback changes.
    ImLinkWebPage route(link, {}, factory);
    route.resize(420, 300);
    render(route, QStringLiteral("room_link_web_page_route"));
}

} // namespace
} // namespace pelican
