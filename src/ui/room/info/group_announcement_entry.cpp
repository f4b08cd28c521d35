/*
 * Draws and drives the one-line announcement row in its two forms, a coloured banner and a
 * settings row. Controller notifications land in refresh(), which derives visibility, enabled
 * state and tooltip from shows() and previewText() and then asks for a repaint. Painting reads the
 * same two functions again, so the widget keeps no copy of the announcement. The controller is
 * held weakly: once it is gone, shows() is false and nothing is painted.
 */
#include "ui/room/info/group_announcement_entry.h"

#include "state/room/group_announcement_controller.h"
#include "ui/kit/navigation/post_frame.h"
#include "ui/kit/paint/paint_context.h"
#include "ui/kit/style/theme.h"
#include "ui/room/info/room_info_tokens.h"

#include <QFontMetricsF>
#include <QPainter>
#include <QPainterPath>

using namespace Qt::StringLiterals;

namespace pelican {

namespace {

constexpr qreal kEntryHeight = 44;
constexpr qreal kEntryIcon = 18;

// Works in fractions of the box, so the icon scales with it. In an 18 px box the pen is 1.8 wide
// and the horn's mouth runs from y = 2.52 to 15.48.
void paintMegaphone(QPainter& p, const QRectF& box, const QColor& colour)
{
    p.save();
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(QPen(colour, box.width() / 10, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    p.setBrush(Qt::NoBrush);
    QPainterPath horn;
    const qreal w = box.width();
    const qreal h = box.height();
    horn.moveTo(box.left() + w * 0.12, box.top() + h * 0.38);
    horn.lineTo(box.left() + w * 0.32, box.top() + h * 0.38);
    horn.lineTo(box.left() + w * 0.78, box.top() + h * 0.14);
    horn.lineTo(box.left() + w * 0.78, box.top() + h * 0.86);
    horn.lineTo(box.left() + w * 0.32, box.top() + h * 0.62);
    horn.lineTo(box.left() + w * 0.12, box.top() + h * 0.62);
    horn.closeSubpath();
    p.drawPath(horn);
    p.drawLine(QPointF(box.left() + w * 0.36, box.top() + h * 0.64), QPointF(box.left() + w * 0.44, box.top() + h * 0.9));
    p.restore();
}

void paintChevron(QPainter& p, const QRectF& box, const QColor& colour)
{
    p.save();
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(QPen(colour, 1.6, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    const QPointF c = box.center();
    p.drawPolyline(QPolygonF(QList<QPointF> { c + QPointF(-2, -4.5), c + QPointF(2.5, 0), c + QPointF(-2, 4.5) }));
    p.restore();
}

} // namespace

QString groupAnnouncementPreviewText(const GroupAnnouncementController& controller)
{
    const auto& snapshot = controller.snapshot();
    // A loaded announcement wins over the error and loading states, so a failed or running reload
    // leaves the known text in place.
    if (snapshot && snapshot->announcement)
        return snapshot->announcement->content.simplified();
    if (controller.error())
        return u"加载失败，点击重试"_s;
    if (controller.loading())
        return u"加载中…"_s;
    return u"暂无公告"_s;
}

GroupAnnouncementEntry::GroupAnnouncementEntry(
    GroupAnnouncementController* controller, bool banner, std::function<void()> onTap, QWidget* parent)
    : QAbstractButton(parent)
    , m_controller(controller)
    , m_banner(banner)
    , m_onTap(std::move(onTap))
{
    setObjectName(banner ? u"group-announcement-banner"_s : u"group-announcement-settings"_s);
    setCursor(Qt::PointingHandCursor);
    setFocusPolicy(Qt::StrongFocus);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    connect(this, &QAbstractButton::clicked, this, [this] {
        if (m_onTap)
            m_onTap();
    });
    if (m_controller) {
        connect(m_controller, &ChangeNotifier::changed, this, &GroupAnnouncementEntry::refresh);
        // The row can be destroyed, lose its controller or be hidden before the first frame, so
        // all three are checked before the load.
        QPointer<GroupAnnouncementEntry> self(this);
        addPostFrameCallback(this, [self] {
            if (self && self->m_controller && self->isVisible())
                self->m_controller->refresh();
        });
    }
    refresh();
}

// With no snapshot yet, the banner has nothing to show but the settings row does, since it can
// carry a loading, error or empty text. An unavailable snapshot or a disposed controller rules out
// both forms.
bool GroupAnnouncementEntry::shows() const
{
    if (!m_controller || m_controller->disposed())
        return false;
    const auto& snapshot = m_controller->snapshot();
    if (snapshot && !snapshot->available)
        return false;
    return !(m_banner && !(snapshot && snapshot->announcement));
}

QString GroupAnnouncementEntry::previewText() const
{
    return m_controller ? groupAnnouncementPreviewText(*m_controller) : QString();
}

void GroupAnnouncementEntry::refresh()
{
    // Hidden rows keep their place in the layout out of the way: the banner collapses.
    setVisible(shows() || !m_banner);
    // A settings row without content stays in the layout as a blank strip, and disabling it stops
    // clicks from opening the page.
    setEnabled(shows());
    setToolTip(previewText());
    update();
}

// Under the Fixed vertical policy the height is binding, while the width is only a starting point
// for the expanding row.
QSize GroupAnnouncementEntry::sizeHint() const { return QSize(320, int(kEntryHeight)); }

void GroupAnnouncementEntry::paint(QPainter& p, const PaintContext& ctx) const
{
    if (!shows())
        return;
    const auto& t = roomInfoTokens();
    const QRectF box(0, 0, width(), height());
    if (m_banner)
        p.fillRect(box, t.bannerGround);
    else if (ctx.hovered)
        p.fillRect(box, t.hover);
    // x is the running left edge: each part drawn moves it on, and the preview takes what is left.
    qreal x = t.pad;
    if (m_banner) {
        paintMegaphone(p, QRectF(x, (box.height() - kEntryIcon) / 2, kEntryIcon, kEntryIcon), t.accent);
        x += kEntryIcon + 8;
    }
    const QFont titleFont = ctx.font(t.nameSize - 1, 600);
    p.setFont(titleFont);
    p.setPen(t.ink);
    const qreal titleWidth = QFontMetricsF(titleFont).horizontalAdvance(u"群公告"_s);
    p.drawText(QRectF(x, 0, titleWidth + 1, box.height()), Qt::AlignLeft | Qt::AlignVCenter, u"群公告"_s);
    x += titleWidth + 12;
    const qreal chevron = 16;
    // Clamped at 0 so a narrow row gives no negative width. If pad were 12 and x had reached 80, a
    // 320 px row would leave 320 - 12 - 16 - 4 - 80 = 208.
    const QRectF previewBox(x, 0, std::max<qreal>(0, box.width() - t.pad - chevron - 4 - x), box.height());
    const QFont previewFont = ctx.font(t.subtitleSize + 1);
    p.setFont(previewFont);
    p.setPen(m_banner ? t.ink : t.grey);
    p.drawText(previewBox, (m_banner ? Qt::AlignLeft : Qt::AlignRight) | Qt::AlignVCenter | Qt::TextSingleLine,
        QFontMetricsF(previewFont).elidedText(previewText(), Qt::ElideRight, previewBox.width()));
    paintChevron(p, QRectF(box.width() - t.pad - chevron, (box.height() - chevron) / 2, chevron, chevron), t.grey);
    if (ctx.focused)
        p.fillRect(QRectF(0, box.height() - 2, box.width(), 2), t.accent);
}

void GroupAnnouncementEntry::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    paint(p, PaintContext::forWidget(this));
}

} // namespace pelican
