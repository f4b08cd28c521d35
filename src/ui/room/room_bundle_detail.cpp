/*
 * Shows a bundle of chat messages read-only, either in a modal frame or as a pushed page.
 * showRoomBundleDetail creates the page, connects its close request to the chosen host and waits
 * until that host is closed. The page starts with a header and a spinner; its first show event
 * runs the loader, and the outcome selects a notice or a scrolling list. The list works on a
 * sorted copy of the items and adds rows in batches as the user scrolls, remembering how far it
 * got and which date it last printed. Each row picks its body from the item's render type, with a
 * fixed label for anything it can't show.
 */
#include "ui/room/room_bundle_detail.h"

#include "core/spawn.h"
#include "core/time_format.h"
#include "protocol/im/im_rich_body.h"
#include "ui/busy_spinner.h"
#include "ui/chat_image_bubble.h"
#include "ui/im/room_avatar.h"
#include "ui/kit/modal_route.h"
#include "ui/kit/navigator.h"
#include "ui/kit/theme.h"
#include "ui/room_agent_avatar.h"

#include <QAbstractButton>
#include <QDateTime>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QPointer>
#include <QScrollArea>
#include <QScrollBar>
#include <QStackedWidget>
#include <QVBoxLayout>

#include <algorithm>

using namespace Qt::StringLiterals;

namespace pelican {
namespace {

// Stands in for both the date and the time when a timestamp can't be parsed. Neighbouring rows
// without a readable time therefore compare equal as dates and share one date chip.
const QString kBundleUnknownTime = u"时间未知"_s;

// Parses the trimmed timestamp to microseconds and divides by 1000 for Qt's millisecond clock; the
// lost fraction can't show, since the labels stop at minutes. Converting to local time means the
// day a message falls under depends on the viewer's time zone.
std::optional<QDateTime> bundleLocalTime(const QString& sentAt)
{
    const auto micros = parseIsoMicros(sentAt.trimmed());
    if (!micros)
        return std::nullopt;
    return QDateTime::fromMSecsSinceEpoch(*micros / 1000).toLocalTime();
}

// Builds a one-style label. The plain text format matters because sender names pass through here:
// a name containing tags is shown literally instead of being rendered.
QLabel* bundleText(const QString& text, qreal px, QColor color, int weight, QWidget* parent)
{
    auto* label = new QLabel(text, parent);
    label->setTextFormat(Qt::PlainText);
    label->setFont(theme().font(px, weight));
    QPalette palette = label->palette();
    palette.setColor(QPalette::WindowText, color);
    label->setPalette(palette);
    return label;
}

/// Plain message text at 14 with a line height of 1.5.
QLabel* bundlePlainText(const QString& text, QWidget* parent)
{
    auto* label = new QLabel(parent);
    label->setTextFormat(Qt::RichText);
    label->setWordWrap(true);
    label->setTextInteractionFlags(Qt::TextSelectableByMouse);
    label->setFont(theme().font(14));
    // Rich text is used for the line height, so the message has to be escaped first and its
    // newlines turned into breaks afterwards; the other order would escape the breaks too. For
    // example, "a<b", newline, "c" becomes "a&lt;b<br/>c".
    label->setText(u"<div style=\"line-height:150%;\">"_s + text.toHtmlEscaped().replace(u'\n', u"<br/>"_s) + u"</div>"_s);
    // Keeps the unescaped message on the label, because text() now returns the markup.
    label->setProperty("plainText", text);
    return label;
}

// A file item needs a non-blank resource id, name and MIME type. A size of 0 passes, a negative
// one doesn't; buildBody shows the unsupported label for a file that fails.
bool usableBundleFile(const ImFileMeta& file)
{
    return !file.resourceId().trimmed().isEmpty() && !file.name.trimmed().isEmpty()
        && !file.mime.trimmed().isEmpty() && file.size >= 0;
}

QWidget* bundleImage(const ImFileMeta& file, QWidget* parent)
{
    ChatImageBubbleOptions options;
    options.url = file.url;
    options.maxSize = QSizeF(190, 260);
    options.scaleDown = true;
    options.bordered = true;
    // The 64-bit dimensions are clamped before narrowing to int, so a huge value can't wrap:
    // 5000000000 becomes 1048576 and -3 becomes 0. An absent dimension leaves the option at its
    // default.
    if (file.w)
        options.pixelWidth = int(std::clamp<qint64>(*file.w, 0, 1 << 20));
    if (file.h)
        options.pixelHeight = int(std::clamp<qint64>(*file.h, 0, 1 << 20));
    return new ChatImageBubble(options, parent);
}

/// The white card of a file without actions.
class ReadonlyBundleFileCard final : public QWidget {
public:
    // The fixed vertical policy with the 56-pixel hint keeps the card's height constant while its
    // width may shrink from 300. The accessible name is set because the file name is painted, not
    // held in a child label.
    ReadonlyBundleFileCard(ImFileMeta file, QWidget* parent)
        : QWidget(parent)
        , m_file(std::move(file))
    {
        setObjectName(u"room-bundle-file-card"_s);
        setMaximumWidth(300);
        setMinimumHeight(56);
        setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
        setAccessibleName(m_file.name);
    }
    QSize sizeHint() const override { return { 300, 56 }; }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        const auto& t = theme().session;
        p.setPen(QPen(t.cardBorder, 1));
        p.setBrush(Qt::white);
        // The half-pixel inset centres the one-pixel pen inside the widget; without it half of the
        // border would be cut off at the edges.
        p.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 10, 10);
        const QRectF tile(10, (height() - 36) / 2.0, 36, 36);
        p.setPen(Qt::NoPen);
        p.setBrush(t.neutralFill);
        p.drawRoundedRect(tile, 8, 8);
        p.setPen(QPen(t.secondary, 1.5, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
        p.setBrush(Qt::NoBrush);
        const QRectF icon = tile.adjusted(10, 8, -10, -8);
        if (m_file.mime.trimmed().startsWith(u"image/"_s)) {
            p.drawRoundedRect(icon, 2, 2);
            p.drawPolyline(QPolygonF({ icon.bottomLeft() + QPointF(1, -3), icon.center() + QPointF(-1, 2),
                icon.bottomRight() + QPointF(-1, -4) }));
        } else {
            p.drawRect(icon);
            p.drawLine(icon.topLeft() + QPointF(3, 5), icon.topRight() + QPointF(-3, 5));
        }
        // The text starts at 10 + 36 + 10 = 56, so a card 300 wide leaves 300 - 56 - 10 = 234
        // pixels for the name before it is elided.
        const qreal x = tile.right() + 10;
        const QString size = m_file.sizeLabel();
        p.setFont(theme().font(13, 600));
        p.setPen(theme().colors.ink);
        const QFontMetrics metrics(p.font());
        const QRectF nameBox(x, size.isEmpty() ? 0 : 8, width() - x - 10, size.isEmpty() ? height() : 22);
        p.drawText(nameBox, Qt::AlignVCenter | Qt::AlignLeft, metrics.elidedText(m_file.name, Qt::ElideRight, int(nameBox.width())));
        if (!size.isEmpty()) {
            p.setFont(theme().font(11));
            p.setPen(t.hint);
            p.drawText(QRectF(x, 30, width() - x - 10, 18), Qt::AlignVCenter | Qt::AlignLeft, size);
        }
    }

private:
    ImFileMeta m_file;
};

/// The round close button of the header.
class BundleCloseButton final : public QAbstractButton {
public:
    explicit BundleCloseButton(QWidget* parent)
        : QAbstractButton(parent)
    {
        setObjectName(u"room-bundle-detail-close"_s);
        setToolTip(u"关闭"_s);
        setAccessibleName(u"关闭"_s);
        // The clickable area is 44 pixels square, although the focus or hover circle painted
        // inside it is only 32 across. The header reserves the same 44 pixels on its left, so
        // change both together.
        setFixedSize(44, 44);
        setCursor(Qt::PointingHandCursor);
        setFocusPolicy(Qt::StrongFocus);
    }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        const auto& t = theme().session;
        if (hasFocus() || underMouse()) {
            p.setPen(hasFocus() ? QPen(t.accent, 2) : Qt::NoPen);
            p.setBrush(t.neutralFill);
            p.drawEllipse(QRectF(rect()).adjusted(6, 6, -6, -6));
        }
        const QPointF c = QRectF(rect()).center();
        p.setPen(QPen(theme().colors.ink, 1.7, Qt::SolidLine, Qt::RoundCap));
        p.drawLine(c + QPointF(-6, -6), c + QPointF(6, 6));
        p.drawLine(c + QPointF(6, -6), c + QPointF(-6, 6));
    }
};

/// The lock over "不可查看" and "该消息当前不可查看".
class BundleUnavailable final : public QWidget {
public:
    explicit BundleUnavailable(QWidget* parent)
        : QWidget(parent)
    {
        setObjectName(u"room-bundle-detail-error"_s);
        // Both lines are painted rather than held in labels, so the accessible name has to repeat
        // them.
        setAccessibleName(u"不可查看，该消息当前不可查看"_s);
    }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        const auto& t = theme().session;
        // Raised by 30 because the text hangs below the lock: the whole group runs from 20 above
        // this point to 72 below it, which places it roughly in the middle of the page.
        const QPointF c(width() / 2.0, height() / 2.0 - 30);
        p.setPen(QPen(t.hint, 2, Qt::SolidLine, Qt::RoundCap));
        p.setBrush(Qt::NoBrush);
        // Qt counts arc angles in sixteenths of a degree, so 180 * 16 draws the upper half of the
        // ellipse. Its ends lie at c.y - 10, where the two short lines carry on to the top of the
        // lock's body at c.y - 6.
        p.drawArc(QRectF(c.x() - 9, c.y() - 20, 18, 20), 0, 180 * 16);
        p.drawLine(c + QPointF(-9, -10), c + QPointF(-9, -6));
        p.drawLine(c + QPointF(9, -10), c + QPointF(9, -6));
        p.drawRoundedRect(QRectF(c.x() - 13, c.y() - 6, 26, 20), 4, 4);
        p.setFont(theme().font(16, 600));
        p.setPen(theme().colors.ink);
        p.drawText(QRectF(0, c.y() + 24, width(), 24), Qt::AlignCenter, u"不可查看"_s);
        p.setFont(theme().font(13));
        p.setPen(t.secondary);
        p.drawText(QRectF(0, c.y() + 50, width(), 22), Qt::AlignCenter, u"该消息当前不可查看"_s);
    }
};

/// The white rounded frame of the dialog form.
class BundleDialogFrame final : public QWidget {
public:
    explicit BundleDialogFrame(RoomBundleDetailPage* page)
        : m_page(page)
    {
        setObjectName(u"room-bundle-detail-dialog"_s);
        auto* box = new QVBoxLayout(this);
        box->setContentsMargins(0, 0, 0, 0);
        // Adding the page to the layout makes the frame its parent, so the page is destroyed along
        // with the frame.
        box->addWidget(page);
    }
    // Asks for the host window's size less 32 on each side, kept within 480 to 680 by 420 to 720.
    // A 1000 by 700 window leaves 936 by 636 and gives 680 by 636. While the frame is still its
    // own window there is no host to measure, and the result is 680 by 720.
    QSize sizeHint() const override
    {
        QSize room(680, 720);
        if (const QWidget* w = window(); w && w != this)
            room = w->size() - QSize(64, 64);
        return QSize(std::clamp(room.width(), 480, 680), std::clamp(room.height(), 420, 720));
    }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        QPainterPath path;
        path.addRoundedRect(QRectF(rect()), 18, 18);
        p.fillPath(path, Qt::white);
    }

private:
    RoomBundleDetailPage* m_page;
};

} // namespace

// Gives the local date without zero padding, such as 2024年3月5日. buildMore also compares these
// strings to decide where a new day starts, so a change of format changes the grouping as well.
QString roomBundleDateLabel(const QString& sentAt)
{
    const auto local = bundleLocalTime(sentAt);
    if (!local)
        return kBundleUnknownTime;
    const QDate d = local->date();
    return u"%1年%2月%3日"_s.arg(d.year()).arg(d.month()).arg(d.day());
}

QString roomBundleTimeLabel(const QString& sentAt)
{
    const auto local = bundleLocalTime(sentAt);
    return local ? local->toString(u"HH:mm"_s) : kBundleUnknownTime;
}

// Builds only the header and the spinner; the loader is stored here and called on first show.
RoomBundleDetailPage::RoomBundleDetailPage(
    RoomBundleLoader load, RoomBundleFileCardBuilder fileCards, bool asDialog, QWidget* parent)
    : QWidget(parent)
    , m_load(std::move(load))
    , m_fileCards(std::move(fileCards))
    , m_asDialog(asDialog)
{
    setObjectName(u"room-bundle-detail-page"_s);
    // Only the pushed page fills its own background. Inside the dialog it stays unfilled, so that
    // the frame's white rounded corners aren't covered by a square.
    if (!asDialog) {
        setAutoFillBackground(true);
        QPalette palette = this->palette();
        palette.setColor(QPalette::Window, theme().session.neutralFill.lighter(104));
        setPalette(palette);
    }
    const auto& t = theme().session;
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    auto* header = new QWidget(this);
    header->setFixedHeight(60);
    auto* headerRow = new QHBoxLayout(header);
    headerRow->setContentsMargins(8, 0, 8, 0);
    // Balances the 44-pixel close button on the right, which keeps the title centred in the
    // header.
    headerRow->addSpacing(44);
    auto* titles = new QVBoxLayout;
    titles->setSpacing(0);
    titles->addStretch(1);
    auto* title = bundleText(u"聊天记录"_s, 16, theme().colors.ink, 700, header);
    title->setAlignment(Qt::AlignCenter);
    m_count = bundleText({}, 12, t.hint, 400, header);
    m_count->setObjectName(u"room-bundle-detail-count"_s);
    m_count->setAlignment(Qt::AlignCenter);
    // Hidden until a successful load supplies a number; it stays hidden when loading fails.
    m_count->hide();
    titles->addWidget(title);
    titles->addWidget(m_count);
    titles->addStretch(1);
    headerRow->addLayout(titles, 1);
    auto* close = new BundleCloseButton(header);
    connect(close, &QAbstractButton::clicked, this, &RoomBundleDetailPage::closeRequested);
    headerRow->addWidget(close);
    column->addWidget(header);
    auto* divider = new QWidget(this);
    divider->setFixedHeight(1);
    // The ARGB form keeps the border colour's alpha, which the default colour name would drop.
    divider->setStyleSheet(u"background:%1;"_s.arg(t.cardBorder.name(QColor::HexArgb)));
    column->addWidget(divider);
    m_body = new QStackedWidget(this);
    auto* spinnerHost = new QWidget;
    auto* spinnerBox = new QVBoxLayout(spinnerHost);
    auto* spinner = new BusySpinner(t.accent, 20, spinnerHost);
    spinner->setObjectName(u"room-bundle-detail-loading"_s);
    spinnerBox->addWidget(spinner, 0, Qt::AlignCenter);
    // The first widget added to a stacked widget becomes the current one, so the spinner shows
    // until showBody switches away from it.
    m_body->addWidget(spinnerHost);
    column->addWidget(m_body, 1);
}

RoomBundleDetailPage::~RoomBundleDetailPage() = default;

QSize RoomBundleDetailPage::sizeHint() const
{
    return { 560, 640 };
}

// A widget can be shown many times, for instance after being hidden, so the flag limits the page
// to a single load. Showing the page again doesn't retry a failed one.
void RoomBundleDetailPage::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    if (m_started)
        return;
    m_started = true;
    spawn(runLoad());
}

Task<> RoomBundleDetailPage::runLoad()
{
    // Taken before the wait, because the page may be destroyed while the loader is suspended. The
    // result stays in a local variable until the token has been checked, and no member is touched
    // before that.
    const LifeToken alive = m_life.token();
    std::optional<ImBundleDetail> loaded;
    try {
        loaded = co_await m_load();
    } catch (...) {
        loaded.reset(); // any failure shows the unavailable notice; nothing is logged
    }
    if (!alive)
        co_return;
    m_loading = false;
    m_failed = !loaded;
    // Must be stored before showBody, which reads m_detail to choose between the notice and the
    // list.
    m_detail = std::move(loaded);
    showBody();
}

// Adds one page to the stack and makes it current: the unavailable notice, the empty notice or the
// list. It relies on runLoad having stored the result.
void RoomBundleDetailPage::showBody()
{
    const auto& t = theme().session;
    if (!m_detail) {
        auto* unavailable = new BundleUnavailable(m_body);
        m_body->addWidget(unavailable);
        m_body->setCurrentWidget(unavailable);
        return;
    }
    // A declared count of at least 1 wins over the number of items received: 50 declared with 20
    // items shows 50, while 0 declared with 3 items shows 3.
    const qint64 count = m_detail->count >= 1 ? m_detail->count : qint64(m_detail->items.size());
    m_count->setText(QString::number(count) + u" 条消息"_s);
    m_count->show();
    m_sorted = m_detail->items;
    // Sorts a copy, leaving the loaded detail in the order received. The stable sort keeps items
    // with equal ordinals in that order.
    std::stable_sort(m_sorted.begin(), m_sorted.end(),
        [](const ImBundleItem& a, const ImBundleItem& b) { return a.ordinal < b.ordinal; });
    if (m_sorted.empty()) {
        auto* empty = bundleText(u"暂无可查看的消息"_s, 13, t.hint, 400, m_body);
        empty->setObjectName(u"room-bundle-detail-empty"_s);
        empty->setAlignment(Qt::AlignCenter);
        m_body->addWidget(empty);
        m_body->setCurrentWidget(empty);
        return;
    }
    m_scroll = new QScrollArea(m_body);
    m_scroll->setObjectName(u"room-bundle-detail-list"_s);
    m_scroll->setFrameShape(QFrame::NoFrame);
    m_scroll->setWidgetResizable(true);
    m_scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    auto* content = new QWidget;
    m_rows = new QVBoxLayout(content);
    m_rows->setContentsMargins(16, 12, 16, 16);
    m_rows->setSpacing(14);
    // This stretch remains the last layout entry and holds a short list at the top. buildMore
    // inserts before it, at count() - 1, so nothing should be appended after it.
    m_rows->addStretch(1);
    m_scroll->setWidget(content);
    m_body->addWidget(m_scroll);
    m_body->setCurrentWidget(m_scroll);
    // Rows are built in batches as the list nears its end, so a huge bundle costs what is seen.
    connect(m_scroll->verticalScrollBar(), &QScrollBar::valueChanged, this, [this](int value) {
        // Starts the next batch 400 pixels before the end: with a maximum of 2000, from 1600 on.
        // New rows raise the maximum, which moves the trigger further down.
        if (value >= m_scroll->verticalScrollBar()->maximum() - 400)
            buildMore();
    });
    // The first batch is requested directly, since the scroll bar reports only changes of its
    // value and hasn't moved yet.
    buildMore();
}

// Adds up to kRowBatch rows and returns at once when all are built, so repeated scroll signals
// near the end are harmless.
void RoomBundleDetailPage::buildMore()
{
    if (!m_rows || m_built >= int(m_sorted.size()))
        return;
    const auto& t = theme().session;
    const int end = std::min(int(m_sorted.size()), m_built + kRowBatch);
    // The counter is a member, so the next call resumes where this one stopped.
    for (; m_built < end; ++m_built) {
        const ImBundleItem& item = m_sorted[size_t(m_built)];
        const QString date = roomBundleDateLabel(item.sentAt);
        // Compares with the previous row only, and m_lastDate survives between batches, so a batch
        // starting in the middle of a day doesn't repeat its chip. Rows follow ordinals, not
        // times: days 1, 1, 2, 1 give three chips.
        if (m_built == 0 || date != m_lastDate) {
            auto* chip = bundleText(date, 11, t.secondary, 400, m_rows->parentWidget());
            chip->setObjectName(u"room-bundle-detail-date"_s);
            chip->setStyleSheet(u"background:%1;border-radius:9px;padding:2px 10px;"_s.arg(t.neutralFill.name()));
            m_rows->insertWidget(m_rows->count() - 1, chip, 0, Qt::AlignHCenter);
            m_lastDate = date;
        }
        m_rows->insertWidget(m_rows->count() - 1, buildItem(item));
    }
}

QWidget* RoomBundleDetailPage::buildItem(const ImBundleItem& item)
{
    const auto& t = theme().session;
    auto* row = new QWidget(m_rows->parentWidget());
    row->setObjectName(u"room-bundle-detail-item:"_s + QString::number(item.ordinal));
    auto* box = new QHBoxLayout(row);
    box->setContentsMargins(0, 0, 0, 0);
    box->setSpacing(10);
    const QString sender = item.senderDisplayName.trimmed().isEmpty() ? u"未知发送者"_s : item.senderDisplayName.trimmed();
    // The two avatar classes need a common pointer type for the conditional expression, hence the
    // cast on one branch.
    QWidget* avatar = item.senderRole == u"agent"_s
        ? static_cast<QWidget*>(new RoomAgentAvatar(StarfishMode::Idle, 34, false, row))
        : new RoomAvatar(sender, 34, false, item.senderAvatarUrl, {}, row);
    avatar->setObjectName(u"room-bundle-detail-avatar"_s);
    avatar->setFixedSize(34, 34);
    box->addWidget(avatar, 0, Qt::AlignTop);
    auto* column = new QVBoxLayout;
    column->setSpacing(4);
    auto* meta = new QHBoxLayout;
    meta->setSpacing(8);
    auto* name = bundleText(sender, 13, theme().colors.ink, 700, row);
    name->setObjectName(u"room-bundle-detail-sender"_s);
    // Ignoring the label's own width hint keeps a long name from forcing the row wider than the
    // list, which has no horizontal scroll bar.
    name->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    name->setMaximumWidth(320);
    // Elided once against the 320-pixel maximum, using the font bundleText has already set;
    // resizing doesn't recompute it.
    name->setText(name->fontMetrics().elidedText(sender, Qt::ElideRight, 320));
    auto* time = bundleText(roomBundleTimeLabel(item.sentAt), 11, t.hint, 400, row);
    time->setObjectName(u"room-bundle-detail-time"_s);
    meta->addWidget(name);
    meta->addWidget(time);
    meta->addStretch(1);
    column->addLayout(meta);
    column->addWidget(buildBody(item, row));
    box->addLayout(column, 1);
    return row;
}

// Chooses the widget by render type and falls through to the unsupported label for an unknown
// type, blank text or an unusable file. It always returns a widget, which buildItem adds to its
// layout unchecked.
QWidget* RoomBundleDetailPage::buildBody(const ImBundleItem& item, QWidget* parent)
{
    const auto unsupported = [&] {
        auto* label = bundleText(u"[不支持的消息]"_s, 13, theme().session.hint, 400, parent);
        label->setObjectName(u"room-bundle-detail-unsupported"_s);
        return label;
    };
    if (item.renderType == u"rich"_s) {
        if (!item.richBody)
            return bundlePlainText(imRichFallbackText(item.text), parent);
        auto* blocks = new QWidget(parent);
        auto* box = new QVBoxLayout(blocks);
        box->setContentsMargins(0, 0, 0, 0);
        box->setSpacing(8);
        for (const ImRichBlock& block : item.richBody->blocks) {
            // A block with a file is shown as an image and its text, if it has one, isn't used. A
            // block with neither still adds an empty label.
            if (block.file)
                box->addWidget(bundleImage(*block.file, blocks), 0, Qt::AlignLeft);
            else
                box->addWidget(bundlePlainText(block.text.value_or(QString()), blocks));
        }
        return blocks;
    }
    if (item.renderType == u"text"_s) {
        if (!item.text || item.text->trimmed().isEmpty())
            return unsupported();
        return bundlePlainText(*item.text, parent);
    }
    if (item.renderType == u"file"_s) {
        const auto file = item.fileMeta();
        if (!file || !usableBundleFile(*file))
            return unsupported();
        // Images are handled before the card builder is consulted, so the builder isn't called for
        // them.
        if (file->mime.trimmed().startsWith(u"image/"_s))
            return bundleImage(*file, parent);
        // The builder is optional and may return null; either way the read-only card takes over. A
        // card it does return is moved under the row, as the builder receives only the file and
        // not a parent.
        if (m_fileCards)
            if (QWidget* card = m_fileCards(*file)) {
                card->setParent(parent);
                return card;
            }
        return new ReadonlyBundleFileCard(*file, parent);
    }
    return unsupported();
}

// Completes when the dialog or pushed page has closed. The page is created without a parent, so
// each path has to hand it to a host or delete it.
Task<> showRoomBundleDetail(QWidget* context, bool asDialog, RoomBundleFileCardBuilder fileCardBuilder,
    RoomBundleLoader load)
{
    auto* page = new RoomBundleDetailPage(std::move(load), std::move(fileCardBuilder), asDialog);
    if (asDialog) {
        auto* frame = new BundleDialogFrame(page);
        ModalRoute* route = ModalRoute::open(context, frame);
        // The route is the connection's context object, so the connection ends with the route and
        // the lambda can't run on a destroyed one.
        QObject::connect(page, &RoomBundleDetailPage::closeRequested, route, [route] { route->dismiss(); });
        co_await route->result();
        co_return;
    }
    if (auto* nav = Navigator::of(context)) {
        QObject::connect(page, &RoomBundleDetailPage::closeRequested, nav, [nav, page] { nav->popPage(page); });
        RouteOptions options { u"room-bundle-detail"_s };
        co_await nav->push(page, options);
        co_return;
    }
    // With no navigator around the context, nothing has taken the page. It is deleted unshown, so
    // the loader isn't called and the task finishes immediately.
    delete page;
}

} // namespace pelican
