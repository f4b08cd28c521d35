/*
 * Draws the title bar of a chat room in a mobile and a desktop form, and composes the texts shown
 * and read aloud there. The page hands a RoomHeaderModel to a header's setModel, which passes it
 * to the title block and turns its callbacks into button actions. The title block keeps the
 * derived strings, and its paintEvent lays them out from those alone. A callback that is empty in
 * the model disables the control it belongs to, so availability needs no separate flag. The free
 * functions hold no state, and the title block's visible text and accessible name both start from
 * roomHeaderTitleText.
 */
#include "ui/room/page/room_page_header.h"

#include "ui/im/im_identity_badge.h"
#include "ui/kit/controls/glass_panel.h"
#include "ui/kit/paint/focus_ring.h"
#include "ui/kit/paint/paint_context.h"
#include "ui/room/page/room_page_views.h"

#include <QEnterEvent>
#include <QFontMetricsF>
#include <QHBoxLayout>
#include <QPainter>
#include <QStringList>

using namespace Qt::StringLiterals;

namespace pelican {

namespace {

// An absent value and one of blanks only both become an empty string, so callers need a single
// isEmpty test.
QString roomHeaderTrimmed(const std::optional<QString>& text) { return text ? text->trimmed() : QString(); }

} // namespace

// With the title " Team " and 12 members, a group reads "Team (12)" on the desktop and "Team(12)"
// on mobile. A direct chat, or a group whose count is 0 or less, gets no number.
QString roomHeaderTitleText(const QString& title, bool isGroup, int memberCount, bool desktop)
{
    QString text = title.trimmed();
    // The fallback is set before the count is added, so a nameless mobile group of 3 still reads
    // "会话(3)".
    if (text.isEmpty())
        text = u"会话"_s;
    // The number is filled into the suffix before it is appended, so a title that itself contains
    // "%1" stays untouched.
    if (isGroup && memberCount > 0)
        text += (desktop ? u" (%1)"_s : u"(%1)"_s).arg(memberCount);
    return text;
}

// Department comes first, then signature; a blank part is left out together with its separator,
// and two blank parts give an empty string.
QString roomHeaderSubtitle(const std::optional<QString>& department, const std::optional<QString>& signature)
{
    QStringList parts;
    for (const QString& part : { roomHeaderTrimmed(department), roomHeaderTrimmed(signature) }) {
        if (!part.isEmpty())
            parts << part;
    }
    return parts.join(u" · "_s);
}

// Labels are added only when both values are present and need telling apart. A lone value is
// returned bare, and with neither the result is empty, which leaves the widget without a tooltip.
QString roomHeaderSubtitleTooltip(const std::optional<QString>& department, const std::optional<QString>& signature)
{
    const QString d = roomHeaderTrimmed(department);
    const QString s = roomHeaderTrimmed(signature);
    if (!d.isEmpty() && !s.isEmpty())
        return u"部门："_s + d + u"\n个性签名："_s + s;
    return d.isEmpty() ? s : d;
}

// The closing hint is added only when onOpenInfo is set, the same callback that setModel makes the
// mobile title's click action.
QString roomMobileTitleLabel(const RoomHeaderModel& model)
{
    QStringList parts { roomHeaderTitleText(model.title, model.isGroup, model.memberCount, false) };
    const QString s = roomHeaderTrimmed(model.signature);
    if (!s.isEmpty())
        parts << u"个性签名："_s + s;
    if (model.onOpenInfo)
        parts << u"查看聊天信息"_s;
    return parts.join(u"，"_s);
}

QString roomDesktopTitleLabel(const RoomHeaderModel& model)
{
    QStringList parts { roomHeaderTitleText(model.title, model.isGroup, model.memberCount, true) };
    // An unknown external state is left out of the label rather than read as an internal group.
    if (model.isGroup && model.hasExternalMembers)
        parts << (*model.hasExternalMembers ? u"外部群"_s : u"群聊"_s);
    const QString d = roomHeaderTrimmed(model.department);
    const QString s = roomHeaderTrimmed(model.signature);
    if (!d.isEmpty())
        parts << u"部门："_s + d;
    if (!s.isEmpty())
        parts << u"个性签名："_s + s;
    // This is the condition under which setModel installs the profile action, so the label offers
    // the profile only when a click opens it. Keep the two in step.
    if (model.active && model.onOpenProfile)
        parts << u"查看个人资料"_s;
    return parts.join(u"，"_s);
}

// ---- title block ----

RoomIdentityTitleBlock::RoomIdentityTitleBlock(bool desktop, QWidget* parent)
    : QAbstractButton(parent)
    , m_desktop(desktop)
{
    setObjectName(u"room-title"_s);
    setAttribute(Qt::WA_Hover);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    // Calling an empty std::function throws, hence the test before the call.
    connect(this, &QAbstractButton::clicked, this, [this] {
        if (m_action)
            m_action();
    });
}

void RoomIdentityTitleBlock::setModel(const RoomHeaderModel& model)
{
    // The drawn state is copied before it is overwritten, so the end of the method can tell
    // whether a new layout and paint are needed.
    const bool wasGroup = m_isGroup;
    const auto wasExternal = m_external;
    const QString wasTitle = m_title;
    const QString wasSubtitle = m_subtitle;
    // std::function values cannot be compared, so only presence counts as a change. A different
    // callback still takes effect, without a repaint.
    const bool wasActive = bool(m_action);
    m_title = roomHeaderTitleText(model.title, model.isGroup, model.memberCount, m_desktop);
    m_isGroup = model.isGroup;
    m_external = model.hasExternalMembers;
    if (m_desktop) {
        m_subtitle = roomHeaderSubtitle(model.department, model.signature);
        const bool hasSignature = !roomHeaderTrimmed(model.signature).isEmpty();
        const bool hasDepartment = !roomHeaderTrimmed(model.department).isEmpty();
        // When both parts are shown the signature decides the key.
        m_subtitleKey = hasSignature ? u"room-header-signature"_s
            : hasDepartment          ? u"room-header-department"_s
                                     : QString();
        // The no-break space makes the subtitle non-empty but invisible. sizeHint and paintEvent
        // then reserve the second line, and the title does not jump up when the department
        // arrives.
        if (m_subtitle.isEmpty() && model.departmentLoading) {
            m_subtitle = QString(QChar(0x00A0));
            m_subtitleKey = u"room-header-department-loading"_s;
        }
        setToolTip(m_subtitleKey == u"room-header-department-loading"_s
                ? QString()
                : roomHeaderSubtitleTooltip(model.department, model.signature));
        m_action = model.active && model.onOpenProfile ? model.onOpenProfile : std::function<void()>();
        setAccessibleName(roomDesktopTitleLabel(model));
        // The placeholder cannot be seen or read, so the loading state is told here and cleared
        // again once another key applies.
        setAccessibleDescription(m_subtitleKey == u"room-header-department-loading"_s ? u"部门加载中"_s : QString());
    } else {
        // The mobile form ignores the department and its loading state; only the signature can
        // fill the second line.
        m_subtitle = roomHeaderTrimmed(model.signature);
        m_subtitleKey = m_subtitle.isEmpty() ? QString() : u"room-header-signature"_s;
        m_action = model.onOpenInfo;
        setAccessibleName(roomMobileTitleLabel(model));
    }
    // Without an action the block is plain text: disabled, out of the tab order and with the
    // normal cursor.
    setEnabled(bool(m_action));
    setFocusPolicy(m_action ? Qt::StrongFocus : Qt::NoFocus);
    setCursor(m_action ? Qt::PointingHandCursor : Qt::ArrowCursor);
    // The badge stays while it says the same: a fresh one is placed by the next paint, and
    // moving it there paints the window once more.
    auto* badge = findChild<ImIdentityBadge*>(QString(), Qt::FindDirectChildrenOnly);
    // A badge is dropped when the room is no longer a group or its external state differs,
    // including a step from unknown to false. The block below then makes a new one if the room is
    // a group.
    if (badge && (!m_isGroup || !wasGroup || wasExternal != m_external)) {
        delete badge;
        badge = nullptr;
    }
    if (m_isGroup && !badge) {
        const bool external = m_external.value_or(false);
        // An unknown state shows the ordinary group text, while the badge still receives the unset
        // value. Mouse events pass through it, so a click on the badge reaches the title button.
        auto* fresh = new ImIdentityBadge(external ? u"外部群"_s : u"群聊"_s, m_external, this);
        fresh->setAttribute(Qt::WA_TransparentForMouseEvents);
        fresh->show();
    }
    // Every room change sets the model again; most change nothing drawn here.
    if (m_title != wasTitle || m_subtitle != wasSubtitle || m_isGroup != wasGroup || m_external != wasExternal
        || bool(m_action) != wasActive) {
        updateGeometry();
        update();
    }
}

// Fonts and the 2 pixel gap must match those in paintEvent, or the block is sized for other text
// than it draws. On the desktop, a 20 pixel title and a 14 pixel subtitle need 36, which the
// minimum raises to 44.
QSize RoomIdentityTitleBlock::sizeHint() const
{
    const auto ctx = PaintContext::forWidget(this);
    const QFontMetricsF title(ctx.font(m_desktop ? 16 : 14, m_desktop ? 700 : 500));
    const QFontMetricsF sub(ctx.font(m_desktop ? 11.5 : 10));
    qreal h = title.height() + (m_subtitle.isEmpty() ? 0 : sub.height() + 2);
    return QSize(int(title.horizontalAdvance(m_title)) + 80, int(std::ceil(std::max<qreal>(m_desktop ? 44 : 40, h))));
}

// The width may shrink far below the text because paintEvent elides both lines.
QSize RoomIdentityTitleBlock::minimumSizeHint() const { return QSize(44, m_desktop ? 44 : 40); }

void RoomIdentityTitleBlock::paintEvent(QPaintEvent*)
{
    const auto& t = roomPageTokens();
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const auto ctx = PaintContext::forWidget(this);
    // The background is drawn first so the text lies over it, and focus takes precedence over
    // hover.
    if (m_desktop && m_action && (ctx.hovered || ctx.focused)) {
        p.setPen(Qt::NoPen);
        p.setBrush(ctx.focused ? t.titleFocus : t.titleHover);
        p.drawRoundedRect(QRectF(rect()), 6, 6);
    }
    const QFont titleFont = ctx.font(m_desktop ? 16 : 14, m_desktop ? 700 : 500);
    const QFont subFont = ctx.font(m_desktop ? 11.5 : 10);
    const QFontMetricsF tf(titleFont);
    const QFontMetricsF sf(subFont);
    // Both lines are centred as one block: in a height of 44, lines of 20 and 14 with the gap make
    // 36, so the title starts at 4.
    const qreal blockH = tf.height() + (m_subtitle.isEmpty() ? 0 : sf.height() + 2);
    const qreal top = (height() - blockH) / 2.0;
    auto* badge = findChild<ImIdentityBadge*>(QString(), Qt::FindDirectChildrenOnly);
    const qreal badgeW = badge ? badge->sizeHint().width() + 6 : 0;
    const qreal rightPad = m_desktop ? 12 : 0;
    const qreal padLeft = m_desktop ? 6 : 0;
    // The badge's room is taken off before eliding, so a long title cannot push it out. A desktop
    // width of 300 with a 40 pixel badge leaves 300 - 6 - 12 - 46 = 236. The floor of 10 keeps the
    // width positive in a very narrow block.
    const qreal avail = std::max<qreal>(10, width() - padLeft - rightPad - badgeW);
    const QString shown = tf.elidedText(m_title, Qt::ElideRight, avail);
    const qreal titleW = tf.horizontalAdvance(shown);
    // Mobile centres title and badge together: in a width of 200, a title of 80 and a badgeW of 46
    // start at 37.
    qreal x = m_desktop ? padLeft : (width() - titleW - badgeW) / 2.0;
    p.setFont(titleFont);
    p.setPen(t.ink);
    p.drawText(QRectF(x, top, titleW + 1, tf.height()), Qt::AlignLeft | Qt::AlignVCenter, shown);
    if (badge) {
        const QSize s = badge->sizeHint();
        badge->setGeometry(int(x + titleW + 6), int(top + (tf.height() - s.height()) / 2), s.width(), s.height());
    }
    if (!m_subtitle.isEmpty()) {
        p.setFont(subFont);
        p.setPen(t.grey);
        // The badge sits on the title's row, so the subtitle may use the width below it.
        const qreal subAvail = width() - padLeft - rightPad;
        const QString sub = sf.elidedText(m_subtitle, Qt::ElideRight, subAvail);
        const QRectF box(m_desktop ? padLeft : 0, top + tf.height() + 2, m_desktop ? subAvail : width(), sf.height());
        p.drawText(box, (m_desktop ? Qt::AlignLeft : Qt::AlignHCenter) | Qt::AlignVCenter, sub);
    }
}

void RoomIdentityTitleBlock::enterEvent(QEnterEvent* event)
{
    QAbstractButton::enterEvent(event);
    update();
}

void RoomIdentityTitleBlock::leaveEvent(QEvent* event)
{
    QAbstractButton::leaveEvent(event);
    update();
}

// ---- island button ----

RoomHeaderIslandButton::RoomHeaderIslandButton(
    Glyph glyph, QString key, QString label, qreal iconSize, bool circle, QWidget* parent)
    : QAbstractButton(parent)
    , m_glyph(glyph)
    , m_iconSize(iconSize)
    , m_circle(circle)
{
    setObjectName(key);
    setAccessibleName(label);
    setToolTip(label);
    setFocusPolicy(Qt::StrongFocus);
    setCursor(Qt::PointingHandCursor);
    // The clickable square is larger than the drawn disc, which is 32 pixels across.
    setFixedSize(44, 44);
    connect(this, &QAbstractButton::clicked, this, [this] {
        if (m_action)
            m_action();
    });
    // The button stays disabled until setAction brings a callback.
    setEnabled(false);
}

void RoomHeaderIslandButton::setAction(std::function<void()> action)
{
    const bool had = bool(m_action);
    m_action = std::move(action);
    // The member is tested here because the parameter has been moved from.
    setEnabled(bool(m_action));
    if (had != bool(m_action))
        update();
}

void RoomHeaderIslandButton::paintEvent(QPaintEvent*)
{
    const auto& t = roomPageTokens();
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const QPointF c = QRectF(rect()).center();
    if (m_circle) {
        p.setPen(Qt::NoPen);
        p.setBrush(t.islandCircle);
        p.drawEllipse(c, 16, 16);
    }
    // The ring's radius is 2 more than the disc's, which leaves a thin gap between them.
    if (focusRingShown(this)) {
        p.setPen(QPen(t.accent, 1.5));
        p.setBrush(Qt::NoBrush);
        p.drawEllipse(c, 18, 18);
    }
    QColor ink = m_circle ? t.ink : t.grey;
    if (!isEnabled())
        ink.setAlphaF(0.35);
    const qreal s = m_iconSize;
    if (m_glyph == Glyph::Back) {
        p.setPen(QPen(ink, 2, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
        // The chevron scales with the icon size: at 17 its tip lies about 3 pixels left of the
        // centre and its ends about 6 above and below.
        p.drawPolyline(QPolygonF({ QPointF(c.x() + s * 0.18, c.y() - s * 0.36), QPointF(c.x() - s * 0.18, c.y()),
            QPointF(c.x() + s * 0.18, c.y() + s * 0.36) }));
    } else {
        p.setPen(Qt::NoPen);
        p.setBrush(ink);
        // Three dots are spaced 0.3 of the icon size apart; at 22 that is 6.6 pixels, with a
        // radius of about 2.
        const qreal r = s * 0.09;
        for (int i = -1; i <= 1; ++i)
            p.drawEllipse(QPointF(c.x() + i * s * 0.3, c.y()), r, r);
    }
}

// ---- mobile header ----

RoomHeader::RoomHeader(QWidget* parent)
    : QWidget(parent)
{
    setObjectName(u"room-mobile-header"_s);
    auto* row = new QWidget;
    auto* layout = new QHBoxLayout(row);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    m_back = new RoomHeaderIslandButton(RoomHeaderIslandButton::Glyph::Back, u"room-back-button"_s, u"返回"_s, 17, true);
    m_title = new RoomIdentityTitleBlock(false);
    m_title->setFixedHeight(40);
    m_info = new RoomHeaderIslandButton(RoomHeaderIslandButton::Glyph::More, u"room-info-button"_s, u"聊天信息"_s, 19, true);
    layout->addWidget(m_back);
    // The title takes the remaining width between two buttons of equal size, so its centred text
    // is also centred in the row.
    layout->addWidget(m_title, 1);
    layout->addWidget(m_info);
    const auto& t = roomPageTokens();
    GlassPanelOptions options;
    options.recipe = GlassRecipe::Header;
    options.borderRadius = 18;
    options.padding = QMargins(4, 2, 4, 2);
    options.margin = QMargins(12, 6, 12, 0);
    options.fillColor = t.headerFill;
    options.borderColor = t.headerBorder;
    options.shadows = std::vector<GlassShadow> { { t.headerShadow, QPointF(0, 4), 16 } };
    auto* panel = new GlassPanel(options, row);
    auto* outer = new QHBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->addWidget(panel);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
}

void RoomHeader::setModel(const RoomHeaderModel& model)
{
    m_back->setAction(model.onBack);
    m_title->setModel(model);
    m_info->setAction(model.onOpenInfo);
}

// ---- desktop header ----

EmbeddedRoomHeader::EmbeddedRoomHeader(QWidget* parent)
    : QWidget(parent)
{
    setObjectName(u"room-embedded-header"_s);
    auto* layout = new QHBoxLayout(this);
    // The bottom pixel is kept free for the hairline that paintEvent draws.
    layout->setContentsMargins(24, 0, 24, 1);
    layout->setSpacing(0);
    m_title = new RoomIdentityTitleBlock(true);
    m_info = new RoomHeaderIslandButton(RoomHeaderIslandButton::Glyph::More, u"room-info-button"_s, u"聊天信息"_s, 22, false);
    layout->addWidget(m_title, 1);
    layout->addWidget(m_info);
    setFixedHeight(64);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
}

void EmbeddedRoomHeader::setModel(const RoomHeaderModel& model)
{
    m_title->setModel(model);
    // An inactive room gets an empty action, which disables the info button even when the model
    // carries a callback; the title block makes its own check for the profile.
    m_info->setAction(model.active ? model.onOpenInfo : std::function<void()>());
}

QSize EmbeddedRoomHeader::sizeHint() const { return QSize(400, 64); }

// The ground is filled first, since it would otherwise cover the hairline on the last row, y = 63
// at the fixed height of 64.
void EmbeddedRoomHeader::paintEvent(QPaintEvent*)
{
    const auto& t = roomPageTokens();
    QPainter p(this);
    p.fillRect(rect(), t.desktopGround);
    p.fillRect(QRectF(0, height() - 1, width(), 1), t.hairline);
}

} // namespace pelican
