/*
 * Shows one page at a time, the emoji grid, the favourite stickers or the built-in ones, with a
 * tab strip below and a delete key over the emoji page. Changes of options or tab lead to rebuild,
 * which replaces the page and the key but keeps the strip. The strip, the sticker pages and the
 * sticker token in the grid depend on stickerActions being set. Taps go out through the callbacks
 * in the options, and a repeating timer asks the sticker library to refresh.
 */
#include "ui/im/emoji_panel.h"

#include "state/sticker/sticker_library.h"
#include "ui/im/builtin_sticker_grid.h"
#include "ui/im/favorite_sticker_grid.h"
#include "ui/im/sticker_tab_strip.h"
#include "ui/kit/style/theme.h"

#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QScrollArea>
#include <QScrollBar>
#include <QVBoxLayout>

namespace pelican {

namespace {

constexpr char kStickerAsset[] = "assets/stickers/pelican/doge-v1.png";
constexpr int kStickerColumnsFloating = 6;
constexpr int kStickerColumns = 5;

QStringList splitItems(const char* utf8)
{
    return QString::fromUtf8(utf8).split(QLatin1Char(' '), Qt::SkipEmptyParts);
}

QString stickerToken()
{
    return QString::fromUtf16(kEmojiStickerToken);
}

/// Cells flow left to right: (width / columns) wide, 42 high when floating, 44 otherwise.
class EmojiGridView final : public QWidget {
public:
    // A column count below 1 is raised to 1, because the row and width calculations divide by it.
    EmojiGridView(const QStringList& items, int columns, bool floating, double emojiSize,
        const std::function<void(const QString&)>& onSelected, QWidget* parent)
        : QWidget(parent)
        , m_columns(std::max(1, columns))
        , m_cellHeight(floating ? 42 : 44)
    {
        for (const auto& item : items) {
            auto* cell = new EmojiCell(item, emojiSize, this);
            // The callback is captured by value, since the reference passed in need not live as
            // long as the cells.
            QObject::connect(cell, &QAbstractButton::clicked, this, [onSelected, item] {
                if (onSelected)
                    onSelected(item);
            });
            m_cells.push_back(cell);
        }
        // The vertical policy is fixed, but the height follows from heightForWidth, so the
        // surrounding column gives the grid exactly the room for its rows.
        QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Fixed);
        policy.setHeightForWidth(true);
        setSizePolicy(policy);
    }

    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int) const override
    {
        // Rounds up to whole rows: 17 items in 8 columns give (17 + 7) / 8 = 3. The width does not
        // matter, because the cell height is fixed.
        const int rows = (int(m_cells.size()) + m_columns - 1) / m_columns;
        return rows * m_cellHeight;
    }
    QSize sizeHint() const override { return { m_columns * 44, heightForWidth(width()) }; }

protected:
    void resizeEvent(QResizeEvent*) override
    {
        const double cellWidth = double(width()) / m_columns;
        for (int i = 0; i < int(m_cells.size()); ++i) {
            const int row = i / m_columns;
            const int col = i % m_columns;
            // Both edges are cut from the exact fraction, so neighbours share an edge and no gaps
            // add up. At width 100 with 8 columns a cell is 12.5 wide, and the first ones span 0
            // to 12, 12 to 25 and 25 to 37.
            const int left = int(col * cellWidth);
            const int right = int((col + 1) * cellWidth);
            m_cells[i]->setGeometry(left, row * m_cellHeight, right - left, m_cellHeight);
        }
    }

private:
    int m_columns;
    int m_cellHeight;
    std::vector<EmojiCell*> m_cells;
};

QLabel* sectionHeader(const QString& title, QWidget* parent)
{
    const auto& t = theme();
    auto* label = new QLabel(title, parent);
    label->setFont(t.font(t.type.small, 600));
    QPalette palette = label->palette();
    palette.setColor(QPalette::WindowText, t.composer.sectionTitle);
    label->setPalette(palette);
    label->setContentsMargins(2, 4, 0, 4);
    return label;
}

/// "删除": one call per tap, no repeat while held.
class EmojiBackspaceKey final : public QAbstractButton {
public:
    explicit EmojiBackspaceKey(QWidget* parent)
        : QAbstractButton(parent)
    {
        setObjectName(QStringLiteral("composer-emoji-backspace"));
        setAccessibleName(QStringLiteral("删除"));
        setToolTip(QStringLiteral("删除"));
        setFocusPolicy(Qt::NoFocus);
        setCursor(Qt::PointingHandCursor);
        setAutoRepeat(false);
        setFixedSize(56, 40);
    }

protected:
    void paintEvent(QPaintEvent*) override
    {
        const auto& c = theme().composer;
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        // The half-pixel inset puts the one-pixel border on pixel centres, which keeps it sharp.
        const QRectF box = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
        p.setPen(QPen(c.panelBorder, 1));
        p.setBrush(isDown() ? c.backspacePressed : c.backspaceGround);
        p.drawRoundedRect(box, 10, 10);
        // A key cap pointing left with a cross.
        const QPointF o = box.center();
        QPainterPath cap;
        cap.moveTo(o + QPointF(-11, 0));
        cap.lineTo(o + QPointF(-5, -7));
        cap.lineTo(o + QPointF(11, -7));
        cap.lineTo(o + QPointF(11, 7));
        cap.lineTo(o + QPointF(-5, 7));
        cap.closeSubpath();
        QPen pen(c.icon, 1.6);
        pen.setJoinStyle(Qt::RoundJoin);
        pen.setCapStyle(Qt::RoundCap);
        p.setPen(pen);
        p.setBrush(Qt::NoBrush);
        p.drawPath(cap);
        p.drawLine(o + QPointF(0, -3), o + QPointF(6, 3));
        p.drawLine(o + QPointF(6, -3), o + QPointF(0, 3));
    }
};

} // namespace

const QStringList& emojiPanelCatalogue()
{
    // Built on the first call and kept, so the returned reference stays valid. The order here is
    // the order in the panel.
    static const QStringList items = [] {
        QStringList out;
        // The adjacent literals join into one string, so a line followed by another must end in a
        // space; otherwise two emoji would merge into one item.
        out += splitItems("😀 😃 😄 😁 😆 😅 😂 🤣 🙂 😉 😊 😇 🥰 😍 🤩 😘 😗 😚 😋 😛 😜 🤪 😝 🤗 🤭 🤫 🤔 🫡 🤐 "
                          "🤨 😐 😑 😶 😏 😒 🙄 😬 🤥 😌 😔 😪 🤤 😴 😷 🤒 🤕 🤢 🤮 🥵 🥶 😵 🤯 🤠 🥳 🥸 😎 🤓 🧐 "
                          "😕 😟 🙁 😮 😯 😲 😳 🥺 😦 😨 😰 😥 😢 😭 😱 😖 😣 😞 😓 😩 😫 🥱 😤 😡 😠 🤬 😈 💀 💩 "
                          "🤡 👻 👽 🤖 😺 🙈 🙉 🙊 🐶");
        out += splitItems("👍 👎 👌 🤌 ✌️ 🤞 🤟 🤘 🤙 👈 👉 👆 👇 ☝️ ✋ 🤚 🖐️ 🖖 👋 🤝 🙏 ✊ 👊 🤛 🤜 👏 🙌 👐 🤲 "
                          "💪 🫶 🤦 🤷 🙋 🙇 💁 🙅 🙆 🫰 ✍️");
        out += splitItems("❤️ 🧡 💛 💚 💙 💜 🖤 🤍 💔 ❣️ 💕 💞 💓 💗 💖 💘 💝 💯 💢 💥 💦 💫 ⭐ 🌟 ✨ 🔥 🌈 ☀️ 🌙 ⚡ "
                          "❄️ 🎉 🎊 🎂 🎁 🌹 🌸 🍀 👀 💰 ☕ 🍺 🍻 🀄 ✅ ❌ ⏰ 🚀");
        return out;
    }();
    return items;
}

EmojiCell::EmojiCell(QString item, double emojiSize, QWidget* parent)
    : QAbstractButton(parent)
    , m_item(std::move(item))
    , m_emojiSize(emojiSize)
{
    // The parameter has been moved from, so the names are built from the member.
    setObjectName(QStringLiteral("emoji-cell-") + m_item);
    setAccessibleName(m_item);
    setCursor(Qt::PointingHandCursor);
    // The caret stays in the composer while the panel is open.
    setFocusPolicy(Qt::NoFocus);
}

void EmojiCell::paintEvent(QPaintEvent*)
{
    const auto& c = theme().composer;
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setRenderHint(QPainter::SmoothPixmapTransform);
    const QRectF box = QRectF(rect()).adjusted(2, 2, -2, -2);
    if (isDown()) {
        p.setPen(Qt::NoPen);
        p.setBrush(c.cellPressed);
        p.drawRoundedRect(box, 8, 8);
    }
    // A pressed cell draws its content at 85 percent, around the same centre.
    const qreal scale = isDown() ? 0.85 : 1.0;
    const qreal side = m_emojiSize * scale;
    const QRectF glyph(box.center() - QPointF(side / 2, side / 2), QSizeF(side, side));
    // The sticker token is drawn as a picture instead of text; a plain rounded block stands in
    // when the picture cannot be loaded.
    if (m_item == stickerToken()) {
        const auto picture = stickerAssetPixmap(QString::fromLatin1(kStickerAsset));
        if (!picture.isNull())
            p.drawPixmap(glyph, picture, QRectF(picture.rect()));
        else {
            p.setPen(Qt::NoPen);
            p.setBrush(c.stickerFallback);
            p.drawRoundedRect(glyph, 4, 4);
        }
        return;
    }
    // Pixel size, so the system's text scaling leaves the glyphs alone.
    QFont font = theme().font(m_emojiSize * 0.8);
    // The size is kept at 1 or more, as Qt rejects a pixel size of zero. An emoji size of 30 gives
    // 24 pixels, and 20 while pressed.
    font.setPixelSize(std::max(1, int(m_emojiSize * 0.8 * scale)));
    p.setFont(font);
    p.setPen(theme().colors.ink);
    p.drawText(box, Qt::AlignCenter, m_item);
}

EmojiPanel::EmojiPanel(EmojiPanelInputs options, QWidget* parent)
    : QWidget(parent)
    , m_options(std::move(options))
{
    setObjectName(QStringLiteral("composer-emoji-panel"));
    setAccessibleName(QStringLiteral("表情选择面板"));
    setAttribute(Qt::WA_StyledBackground, false);
    m_layout = new QVBoxLayout(this);
    m_layout->setSpacing(0);
    // Needs m_layout, which therefore has to be made first.
    rebuild();
    refreshLibrary();
    m_refresh.startRepeating(kRefreshMs, [this] { refreshLibrary(); });
}

EmojiPanel::~EmojiPanel() = default;

void EmojiPanel::setOptions(EmojiPanelInputs options)
{
    // Read before the options are replaced, to tell below whether the library is a different one.
    const QPointer<StickerLibrary> oldLibrary
        = m_options.stickerActions ? m_options.stickerActions->library : QPointer<StickerLibrary>();
    m_options = std::move(options);
    // Without sticker actions the sticker tabs cannot be shown. Resetting the tab also means that
    // the panel is back on the emoji page if the actions return later.
    if (!m_options.stickerActions)
        m_tab = StickerPanelTab::Emoji;
    const QPointer<StickerLibrary> newLibrary
        = m_options.stickerActions ? m_options.stickerActions->library : QPointer<StickerLibrary>();
    rebuild();
    // Only a newly supplied library is refreshed here; one that stays the same is left to the
    // timer.
    if (newLibrary != oldLibrary && newLibrary)
        newLibrary->refresh();
}

void EmojiPanel::setTab(StickerPanelTab tab)
{
    if (!m_options.stickerActions)
        tab = StickerPanelTab::Emoji;
    // Choosing the current tab again keeps the page and its scroll position.
    if (tab == m_tab)
        return;
    m_tab = tab;
    rebuild();
}

void EmojiPanel::refreshLibrary()
{
    if (m_options.stickerActions && m_options.stickerActions->library)
        m_options.stickerActions->library->refresh();
}

// Leaves the sticker token out of the recents when there are no sticker actions, just as
// catalogueItems() does for the full list.
QStringList EmojiPanel::visibleRecents() const
{
    if (m_options.stickerActions)
        return m_options.recents;
    QStringList out = m_options.recents;
    out.removeAll(stickerToken());
    return out;
}

QStringList EmojiPanel::catalogueItems() const
{
    QStringList out;
    if (m_options.stickerActions)
        out.append(stickerToken());
    out += emojiPanelCatalogue();
    return out;
}

int EmojiPanel::columns() const
{
    return m_options.columns.value_or(m_options.floating ? 10 : 8);
}

// The strip is added on top of the configured height, so the page keeps its size when the strip
// appears.
double EmojiPanel::panelHeight() const
{
    return m_options.height + (m_options.stickerActions ? kStripHeight : 0);
}

QSize EmojiPanel::sizeHint() const
{
    return { int(m_options.width.value_or(360)), int(panelHeight()) };
}

QWidget* EmojiPanel::buildEmojiPage()
{
    const bool floating = m_options.floating;
    auto* scroll = new QScrollArea(this);
    scroll->setObjectName(QStringLiteral("emoji-panel-scroll"));
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setWidgetResizable(true);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroll->setFocusPolicy(Qt::NoFocus);
    scroll->viewport()->setAutoFillBackground(false);
    auto* content = new QWidget;
    content->setAutoFillBackground(false);
    auto* column = new QVBoxLayout(content);
    column->setSpacing(0);
    const int side = floating ? 14 : 4;
    const int top = floating ? 12 : 8;
    // Room to scroll the last row clear of the delete key, which is 40 high and sits 12 above the
    // bottom: 52, plus 10 to spare.
    const int bottom = m_options.onBackspace ? 62 : 14;
    column->setContentsMargins(side, top, side, bottom);
    const auto recents = visibleRecents();
    // With no recents, the heading, the grid and the gap after them are all left out.
    if (!recents.isEmpty()) {
        if (floating)
            column->addWidget(sectionHeader(QStringLiteral("最近使用"), content));
        column->addWidget(
            new EmojiGridView(recents, columns(), floating, m_options.emojiSize, m_options.onSelected, content));
        column->addSpacing(floating ? 8 : 4);
    }
    if (floating)
        column->addWidget(sectionHeader(QStringLiteral("所有表情"), content));
    column->addWidget(
        new EmojiGridView(catalogueItems(), columns(), floating, m_options.emojiSize, m_options.onSelected, content));
    column->addStretch();
    scroll->setWidget(content);
    // setWidget turns the fill on; the panel paints its own ground.
    content->setAutoFillBackground(false);
    return scroll;
}

// Makes the page for the current tab and options, then sets the strip, the delete key and the size
// limits to match. It can run again and again, so it also undoes what an earlier run has set.
void EmojiPanel::rebuild()
{
    if (m_body) {
        m_layout->removeWidget(m_body);
        // Deletion is deferred because a callback from a cell of this page may lead here, and that
        // cell must finish handling its click first.
        m_body->deleteLater();
        m_body = nullptr;
    }
    delete m_backspace;
    m_backspace = nullptr;
    const bool floating = m_options.floating;
    // A floating panel paints a one-pixel border, and the inset keeps the children off it.
    const int inset = floating ? 1 : 0;
    m_layout->setContentsMargins(inset, inset, inset, inset);
    // Falls back to the emoji page without sticker actions, so the two sticker cases below can
    // dereference them.
    const StickerPanelTab shown = m_options.stickerActions ? m_tab : StickerPanelTab::Emoji;
    const int stickerColumns = floating ? kStickerColumnsFloating : kStickerColumns;
    switch (shown) {
    case StickerPanelTab::Emoji:
        m_body = buildEmojiPage();
        break;
    case StickerPanelTab::Favorites:
        m_body = new FavoriteStickerGrid(*m_options.stickerActions, stickerColumns, floating, this);
        break;
    case StickerPanelTab::Builtin:
        m_body = new BuiltinStickerGrid(*m_options.stickerActions, stickerColumns, floating, this);
        break;
    }
    // Index 0 keeps the page above the strip, which stays in the layout from earlier runs.
    m_layout->insertWidget(0, m_body, 1);
    if (m_options.stickerActions) {
        // The strip is made once and reused. Its own callback reaches this method through
        // setTab(), so deleting it here would destroy it during its click.
        if (!m_strip) {
            m_strip = new StickerTabStrip(
                m_tab, [this](StickerPanelTab tab) { setTab(tab); }, floating, this);
            m_layout->addWidget(m_strip);
        }
        m_strip->setTab(m_tab);
        m_strip->show();
    } else if (m_strip) {
        m_strip->hide();
    }
    if (m_options.onBackspace && shown == StickerPanelTab::Emoji) {
        m_backspace = new EmojiBackspaceKey(this);
        connect(m_backspace, &QAbstractButton::clicked, this, [this] {
            if (m_options.onBackspace)
                m_options.onBackspace();
        });
        // A child added to a parent that is already visible stays hidden until it is shown
        // explicitly.
        m_backspace->show();
        placeBackspace();
    }
    if (m_options.width)
        setFixedWidth(int(*m_options.width));
    else {
        // Lifts the fixed width that an earlier set of options may have left behind.
        setMinimumWidth(0);
        setMaximumWidth(QWIDGETSIZE_MAX);
    }
    if (m_options.fillHeight) {
        setMinimumHeight(0);
        // When filling, the panel height is only an upper limit and the parent may make the panel
        // smaller; otherwise the height is fixed. Both add the inset above and below.
        setMaximumHeight(int(panelHeight()) + 2 * inset);
    } else {
        setFixedHeight(int(panelHeight()) + 2 * inset);
    }
    update();
}

// The key belongs to no layout, so it is placed by hand, 12 pixels from the right and bottom edges
// of the page.
void EmojiPanel::placeBackspace()
{
    if (!m_backspace || !m_body)
        return;
    const QRect body = m_body->geometry().isValid() ? m_body->geometry() : rect();
    // QRect::right() is one less than left plus width, hence the + 1. For a page 360 wide at 0 and
    // a key 56 wide, x is 359 - 12 - 56 + 1 = 292, so the key ends at 348.
    m_backspace->move(body.right() - 12 - m_backspace->width() + 1, body.bottom() - 12 - m_backspace->height() + 1);
    // The key overlaps the page, its sibling, and has to be above it to be seen and clicked.
    m_backspace->raise();
}

void EmojiPanel::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    // Applies the layout now, so that placeBackspace() reads the new geometry of the page and not
    // the old one.
    m_layout->activate();
    placeBackspace();
}

void EmojiPanel::paintEvent(QPaintEvent*)
{
    const auto& c = theme().composer;
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    // A background colour from the options wins over both defaults.
    const QColor ground
        = m_options.backgroundColor.value_or(m_options.floating ? theme().colors.white : c.panelGround);
    if (m_options.floating) {
        const QRectF box = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
        p.setPen(QPen(c.panelBorder, 1));
        p.setBrush(ground);
        p.drawRoundedRect(box, 12, 12);
    } else {
        p.fillRect(rect(), ground);
    }
}

} // namespace pelican
