/*
 * Draws a session's header, with back button, title, device badge and menu, and runs the menu's
 * actions. SessionHeader refreshes itself in sync when the controller changes, and builds the
 * menu's items anew at each opening from what the controller allows at that moment. The menu is a
 * child of the window that closes itself before it runs the chosen action. Choosing a model and
 * closing the session are coroutines: they take a life token before the first wait and test it
 * afterwards, because the header may be gone by then.
 */
#include "ui/agents/session_header.h"

#include "core/spawn.h"
#include "protocol/agents/session_title.h"
#include "state/agents/session_detail_controller.h"
#include "state/agents/transcript_controller.h"
#include "ui/agents/session_action_cards.h"
#include "ui/agents/session_close_sheet.h"
#include "ui/agents/session_rename_sheet.h"
#include "ui/im/model_sheet.h"
#include "ui/kit/controls/glass_panel.h"
#include "ui/kit/navigation/reduced_motion.h"
#include "ui/kit/overlays/notice_pill.h"
#include "ui/kit/overlays/overlay_layer.h"
#include "ui/kit/overlays/snack_bar_host.h"
#include "ui/kit/paint/focus_ring.h"
#include "ui/kit/style/theme.h"

#include <QAbstractButton>
#include <QGraphicsOpacityEffect>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QVBoxLayout>
#include <QVariantAnimation>

using namespace Qt::StringLiterals;

namespace pelican {
namespace {

constexpr int kSessionMenuWidth = 188;

// Numbering starts at 1, so a glyph of 0 falls to the default branch of paintHeaderGlyph and draws
// nothing.
enum HeaderGlyph { GlyphBack = 1, GlyphMore, GlyphRefresh, GlyphSparkle, GlyphPencil, GlyphStop };

// Points are given as fractions of r, half the box width; both callers pass a 16 px box, so r is
// 8. The pen width and the dot radius are fixed and do not scale. The painter is saved and
// restored because some glyphs change its pen and brush.
void paintHeaderGlyph(QPainter& p, int glyph, const QRectF& box, const QColor& color)
{
    p.save();
    p.setPen(QPen(color, 1.8, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    p.setBrush(Qt::NoBrush);
    const QPointF c = box.center();
    const qreal r = box.width() / 2;
    switch (glyph) {
    case GlyphBack:
        p.drawPolyline(QPolygonF({ c + QPointF(r * 0.3, -r * 0.6), c + QPointF(-r * 0.3, 0), c + QPointF(r * 0.3, r * 0.6) }));
        break;
    case GlyphMore:
        p.setBrush(color);
        p.setPen(Qt::NoPen);
        // With r = 8 the dots sit 4.4 px apart and are 3.6 px wide, which leaves a gap of 0.8 px
        // between them.
        for (int i = -1; i <= 1; ++i)
            p.drawEllipse(c + QPointF(0, i * r * 0.55), 1.8, 1.8);
        break;
    case GlyphRefresh:
        // Qt counts arc angles in sixteenths of a degree: this one starts at 30° and sweeps 290°
        // anticlockwise to 320°, leaving a gap of 70° on the right for the arrow head.
        p.drawArc(QRectF(c.x() - r * 0.7, c.y() - r * 0.7, r * 1.4, r * 1.4), 30 * 16, 290 * 16);
        p.drawPolyline(QPolygonF({ c + QPointF(r * 0.75, -r * 0.75), c + QPointF(r * 0.65, -r * 0.2), c + QPointF(r * 0.15, -r * 0.35) }));
        break;
    case GlyphSparkle: {
        QPainterPath star;
        star.moveTo(c + QPointF(0, -r * 0.8));
        // Using the centre as the control point of all four curves bends the sides inwards, which
        // gives the star its points.
        star.quadTo(c, c + QPointF(r * 0.8, 0));
        star.quadTo(c, c + QPointF(0, r * 0.8));
        star.quadTo(c, c + QPointF(-r * 0.8, 0));
        star.quadTo(c, c + QPointF(0, -r * 0.8));
        p.drawPath(star);
        break;
    }
    case GlyphPencil:
        p.drawLine(c + QPointF(-r * 0.6, r * 0.6), c + QPointF(r * 0.5, -r * 0.5));
        p.drawLine(c + QPointF(-r * 0.6, r * 0.6), c + QPointF(-r * 0.7, r * 0.7));
        p.drawLine(c + QPointF(r * 0.25, -r * 0.75), c + QPointF(r * 0.75, -r * 0.25));
        break;
    case GlyphStop:
        p.drawEllipse(c, r * 0.75, r * 0.75);
        // Set only after the ring is drawn; a filled ring would swallow the square.
        p.setBrush(color);
        p.drawRect(QRectF(c.x() - r * 0.25, c.y() - r * 0.25, r * 0.5, r * 0.5));
        break;
    default:
        break;
    }
    p.restore();
}

/// A round white button with one glyph.
class SessionRoundButton final : public QAbstractButton {
public:
    SessionRoundButton(int glyph, const QString& tip, QWidget* parent)
        : QAbstractButton(parent)
        , m_glyph(glyph)
    {
        setToolTip(tip);
        setAccessibleName(tip);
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
        // The circle is 36 px wide inside the 44 px widget, so the clickable area is larger than
        // what is drawn.
        const QRectF box = QRectF(rect()).adjusted(4, 4, -4, -4);
        p.setPen(
            QPen(focusRingShown(this) ? t.accent : t.cardBorder, focusRingShown(this) ? 2 : 1));
        p.setBrush(underMouse() || isDown() ? t.neutralFill : t.card);
        p.drawEllipse(box);
        paintHeaderGlyph(p, m_glyph, QRectF(box.center() - QPointF(8, 8), QSizeF(16, 16)), theme().colors.ink);
    }

private:
    int m_glyph;
};

/// The dot, device name and project of the header.
class SessionDeviceBadge final : public QWidget {
public:
    SessionDeviceBadge(QWidget* parent)
        : QWidget(parent)
    {
        setObjectName(u"detail-session-meta"_s);
        setMinimumHeight(16);
    }
    void set(bool live, QString name, QString project)
    {
        m_live = live;
        m_name = std::move(name);
        m_project = std::move(project);
        // text() reads the members, so they must be assigned before this.
        setAccessibleName(text());
        update();
    }
    // Name "Laptop" with project "demo" gives "Laptop · demo"; without a project the name stands
    // alone. The same string is painted and read out by accessibility tools.
    QString text() const { return m_project.isEmpty() ? m_name : m_name + u" · "_s + m_project; }
    QSize sizeHint() const override { return { 160, 16 }; }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        const auto& t = theme().session;
        QFont font = theme().font(11);
        font.setFamily(theme().type.monoFamily);
        p.setFont(font);
        const QFontMetrics metrics(font);
        // Centres dot and text as one group and keeps room for the dot. In a 160 px badge, text 80
        // px wide gives x0 = (160 - 80 - 12) / 2 = 34. Text of 200 px is cut to 146, so x0 is 1,
        // the dot covers 1 to 7 and the text 13 to 159.
        const int textWidth = std::min(metrics.horizontalAdvance(text()), width() - 14);
        const qreal x0 = (width() - textWidth - 12) / 2.0;
        p.setPen(Qt::NoPen);
        p.setBrush(m_live ? theme().avatar.palette[3] : t.hint);
        p.drawEllipse(QPointF(x0 + 3, height() / 2.0), 3, 3);
        p.setPen(t.secondary);
        p.drawText(QRectF(x0 + 12, 0, textWidth, height()), Qt::AlignVCenter | Qt::AlignLeft,
            metrics.elidedText(text(), Qt::ElideRight, textWidth));
    }

private:
    bool m_live = false;
    QString m_name;
    QString m_project;
};

/// A line of the session menu.
class SessionMenuRow final : public QAbstractButton {
public:
    SessionMenuRow(const SessionMenuItem& item, QWidget* parent)
        : QAbstractButton(parent)
        , m_glyph(item.glyph)
        , m_danger(item.danger)
    {
        setObjectName(item.key);
        setText(item.label);
        setAccessibleName(item.label);
        setFixedHeight(int(44));
        setCursor(Qt::PointingHandCursor);
        setFocusPolicy(Qt::StrongFocus);
    }

protected:
    // Return and Enter activate the row, and Up and Down walk the tab order that the menu sets to
    // the order of its items. Other keys go to the base class; an Escape it does not use climbs to
    // the menu, which then closes.
    void keyPressEvent(QKeyEvent* event) override
    {
        if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) {
            click();
            return;
        }
        if (event->key() == Qt::Key_Down || event->key() == Qt::Key_Up) {
            focusNextPrevChild(event->key() == Qt::Key_Down);
            return;
        }
        QAbstractButton::keyPressEvent(event);
    }
    void paintEvent(QPaintEvent*) override
    {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        const auto& t = theme().session;
        if (underMouse() || focusRingShown(this))
            p.fillRect(rect(), t.neutralFill);
        const QColor ink = m_danger ? t.failure : theme().colors.ink;
        paintHeaderGlyph(p, m_glyph, QRectF(16, (height() - 16) / 2.0, 16, 16), m_danger ? t.failure : t.secondary);
        p.setFont(theme().font(14));
        p.setPen(ink);
        // The text starts 12 px after the glyph, which ends at 32, and stops 8 px before the right
        // edge.
        p.drawText(QRect(44, 0, width() - 52, height()), Qt::AlignVCenter | Qt::AlignLeft, text());
    }

private:
    int m_glyph;
    bool m_danger;
};

/// The white card of the menu.
class SessionMenuCard final : public QWidget {
public:
    using QWidget::QWidget;

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        const auto& t = theme().session;
        p.setPen(QPen(t.cardBorder, 1));
        p.setBrush(t.card);
        // The half-pixel inset puts the 1 px border on whole pixels, so it is neither blurred nor
        // cut off at the edge.
        p.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), qreal(14), qreal(14));
    }
};

} // namespace

QString labelOf(const QString& slug)
{
    for (const auto& option : ModelSheet::options())
        if (option.value == slug)
            return option.label;
    // An unknown slug is shown as it is, so the caller always has something to print.
    return slug;
}

QString commandFor(const QString& slug)
{
    return u"/model "_s + slug;
}

// Finds the family name anywhere in the id, ignoring case: "Vendor-OPUS-x" gives "opus". The first
// match in the list's order wins; a missing, empty or unknown id gives no slug.
std::optional<QString> matchOptionSlug(const std::optional<QString>& modelId)
{
    if (!modelId || modelId->isEmpty())
        return std::nullopt;
    const QString id = modelId->toLower();
    for (const char* family : { "opus", "sonnet", "haiku", "fable" })
        if (id.contains(QLatin1String(family)))
            return QString::fromLatin1(family);
    return std::nullopt;
}

// ---- SessionHeaderMenu ----

SessionHeaderMenu::SessionHeaderMenu(QList<SessionMenuItem> items, QPoint anchorBottomRight, QWidget* window)
    : QWidget(window)
    , m_items(std::move(items))
    , m_anchor(anchorBottomRight)
{
    setObjectName(u"detail-menu"_s);
    setAccessibleName(u"关闭菜单"_s);
    setFocusPolicy(Qt::StrongFocus);
    m_card = new SessionMenuCard(this);
    m_card->setObjectName(u"detail-menu-card"_s);
    auto* column = new QVBoxLayout(m_card);
    column->setContentsMargins(0, 6, 0, 6);
    column->setSpacing(0);
    QAbstractButton* previous = nullptr;
    for (const auto& item : m_items) {
        auto* row = new SessionMenuRow(item, m_card);
        const auto action = item.action;
        connect(row, &QAbstractButton::clicked, this, [this, action] {
            // Closing comes first, so the menu is already hidden when the action opens a sheet.
            // The menu object still exists at this point, because closeMenu only schedules its
            // deletion, and the lambda holds its own copy of the action.
            closeMenu();
            if (action)
                action();
        });
        column->addWidget(row);
        // Chains the rows in item order, which is what Up and Down follow in SessionMenuRow.
        if (previous)
            setTabOrder(previous, row);
        previous = row;
    }
    // The menu has to cover the whole window to catch presses outside the card; without an overlay
    // layer it takes the window's size once.
    if (auto* overlay = OverlayLayer::of(window))
        overlay->insert(this, OverlayLayer::fill());
    else
        setGeometry(window->rect());
    place();
    show();
    raise();
    // Focus on the first row lets the keyboard work the menu from the start.
    if (auto* first = m_card->findChild<QAbstractButton*>())
        first->setFocus();
    const int duration = motionDuration(window, 180);
    if (duration > 0) {
        m_entrance = 0;
        auto* fade = new QGraphicsOpacityEffect(m_card);
        // Keeps the card invisible until the first animation step calls place with the reduced
        // size.
        fade->setOpacity(0);
        m_card->setGraphicsEffect(fade);
        auto* animation = new QVariantAnimation(this);
        animation->setDuration(duration);
        animation->setStartValue(0.0);
        animation->setEndValue(1.0);
        animation->setEasingCurve(QEasingCurve::OutCubic);
        connect(animation, &QVariantAnimation::valueChanged, this, [this](const QVariant& v) {
            m_entrance = v.toReal();
            place();
        });
        connect(animation, &QVariantAnimation::finished, this, [this] {
            m_entrance = 1;
            // This deletes the effect, so the card is painted directly again; place checks for the
            // effect and copes with its absence.
            m_card->setGraphicsEffect(nullptr);
            place();
        });
        animation->start(QAbstractAnimation::DeleteWhenStopped);
    }
}

SessionHeaderMenu::~SessionHeaderMenu() = default;

void SessionHeaderMenu::place()
{
    const int width = kSessionMenuWidth;
    const int height = m_card->sizeHint().height();
    // The anchor is kept in global coordinates and mapped at each call, so it can be used again
    // after the menu is moved or resized.
    const QPoint local = mapFromGlobal(m_anchor);
    // Keeps the card at least 12 px away from the menu's right edge.
    const int right = std::min(local.x(), this->width() - 12);
    const QRect full(right - width, local.y() + 8, width, height);
    // Grows from 90 % around its top-right corner.
    const qreal scale = 0.9 + 0.1 * m_entrance;
    m_cardRect = full;
    // QRect::right() is left + width - 1, hence the + 1. For a card at x = 592 and 188 px wide,
    // right() is 779; at scale 0.9 the width is 169 and x becomes 611, so the right edge stays at
    // 779 while the card grows to the left and downwards.
    m_card->setGeometry(QRect(full.right() - int(width * scale) + 1, full.top(), int(width * scale), int(height * scale)));
    if (auto* fade = qobject_cast<QGraphicsOpacityEffect*>(m_card->graphicsEffect()))
        fade->setOpacity(m_entrance);
}

void SessionHeaderMenu::closeMenu()
{
    if (!isVisible() && !parentWidget())
        return;
    hide();
    Q_EMIT closed();
    // Deferred because the call may come from a row's click or from the menu's own mouse and key
    // handlers, which still have to return.
    deleteLater();
}

void SessionHeaderMenu::mousePressEvent(QMouseEvent* event)
{
    // The card does not handle presses itself, so those on its padding arrive here too and must
    // not close the menu.
    if (!m_card->geometry().contains(event->position().toPoint()))
        closeMenu();
}

void SessionHeaderMenu::keyPressEvent(QKeyEvent* event)
{
    if (event->key() == Qt::Key_Escape) {
        closeMenu();
        return;
    }
    QWidget::keyPressEvent(event);
}

void SessionHeaderMenu::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    place();
}

// ---- SessionHeader ----

SessionHeader::SessionHeader(SessionDetailController* page, std::function<void()> onBack, QWidget* parent)
    : QWidget(parent)
    , m_page(page)
    , m_onBack(std::move(onBack))
{
    setObjectName(u"session-header"_s);
    auto* content = new QWidget;
    auto* row = new QHBoxLayout(content);
    row->setContentsMargins(6, 4, 6, 4);
    auto* back = new SessionRoundButton(GlyphBack, u"返回会话列表"_s, content);
    back->setObjectName(u"detail-back-button"_s);
    connect(back, &QAbstractButton::clicked, this, [this] {
        // Calling an empty std::function would throw.
        if (m_onBack)
            m_onBack();
    });
    auto* middle = new QVBoxLayout;
    middle->setSpacing(2);
    m_title = new QLabel(content);
    m_title->setObjectName(u"detail-session-title"_s);
    // The subject is the user's own text: never read as markup.
    m_title->setTextFormat(Qt::PlainText);
    m_title->setAlignment(Qt::AlignCenter);
    m_title->setFont(theme().font(15, 600));
    m_title->setMinimumWidth(40);
    // With the Ignored policy the text does not influence the label's width, so a long title
    // cannot push the header wider; elideTitle fits the text to the width it is given.
    m_title->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    auto* badge = new SessionDeviceBadge(content);
    m_badge = badge;
    middle->addWidget(m_title);
    middle->addWidget(m_badge);
    m_menuButton = new SessionRoundButton(GlyphMore, u"更多会话操作"_s, content);
    m_menuButton->setObjectName(u"detail-menu-button"_s);
    connect(m_menuButton, &QAbstractButton::clicked, this, [this] { openMenu(); });
    row->addWidget(back);
    row->addLayout(middle, 1);
    row->addWidget(m_menuButton);
    GlassPanelOptions options;
    options.recipe = GlassRecipe::Header;
    options.borderRadius = 26;
    options.margin = QMargins(10, 8, 10, 4);
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->addWidget(new GlassPanel(options, content, this));
    if (page)
        connect(page, &SessionDetailController::changed, this, &SessionHeader::sync);
    sync();
}

SessionHeader::~SessionHeader()
{
    // The menu is a child of the window and would outlive the header, while its rows' actions
    // capture this header. The guarded pointer is null if the menu has already gone.
    if (m_menu)
        delete m_menu.data();
}

void SessionHeader::sync()
{
    SessionDetailController* page = m_page;
    if (!page || page->isDisposed())
        return;
    // The title and project come from the live session, whereas the device's name and state come
    // from the page's inputs.
    const SessionSnapshot live = page->liveSession();
    m_fullTitle = sessionDisplayTitle(live);
    m_title->setToolTip(m_fullTitle);
    m_title->setAccessibleName(m_fullTitle);
    elideTitle();
    const DeviceState& device = page->inputs().device;
    // The cast holds because the constructor stores a SessionDeviceBadge in m_badge.
    static_cast<SessionDeviceBadge*>(m_badge)->set(device.live, device.displayName(), projectName(live.cwd));
}

void SessionHeader::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    elideTitle();
}

// Cuts from m_fullTitle and not from the label's text, so a wider header gets the lost letters
// back. A label still 50 px wide in a 400 px header is given 400 - 120 = 280 px.
void SessionHeader::elideTitle()
{
    // Before the first layout the label has no width of its own yet: the header's stands in.
    const int width = m_title->width() > 60 ? m_title->width() : std::max(60, this->width() - 120);
    m_title->setText(m_title->fontMetrics().elidedText(m_fullTitle, Qt::ElideRight, width));
}

QList<SessionMenuItem> SessionHeader::menuItems()
{
    QList<SessionMenuItem> items;
    SessionDetailController* page = m_page;
    if (!page)
        return items;
    // Refreshing is offered on read-only sessions too, so it comes before the check for control.
    // It guards the controller directly; the actions below capture the header, whose destructor
    // removes the menu.
    items.append({ u"detail-refresh-transcript"_s, u"刷新转录"_s, GlyphRefresh, false, [page = QPointer(page)] {
                      if (page)
                          page->refreshTranscript();
                  } });
    if (!page->canControlComposer())
        return items;
    const SessionSnapshot live = page->liveSession();
    if (page->inputs().session.source == u"claude"_s)
        items.append({ u"detail-switch-model"_s, u"切换模型"_s, GlyphSparkle, false, [this] { pickModel(); } });
    if (sessionTitleSourceRenamable(live.source))
        items.append({ u"detail-rename-session"_s, u"重命名"_s, GlyphPencil, false, [this] { renameSession(); } });
    items.append({ u"detail-close-session"_s, u"关闭会话"_s, GlyphStop, true, [this] { closeSession(); } });
    return items;
}

SessionHeaderMenu* SessionHeader::openMenu()
{
    // A second opening replaces the first menu, so two are never stacked.
    if (m_menu)
        m_menu->closeMenu();
    // Global coordinates, because the menu maps the anchor into its own space.
    const QPoint corner = m_menuButton->mapToGlobal(m_menuButton->rect().bottomRight());
    m_menu = new SessionHeaderMenu(menuItems(), corner, window());
    return m_menu;
}

void SessionHeader::say(const QString& text)
{
    ToastHost::show(this, text, 4000);
}

void SessionHeader::pickModel()
{
    spawn(runModelPick());
}

Task<> SessionHeader::runModelPick()
{
    // Taken before the first wait, so that the code after it can tell whether the header still
    // exists.
    const LifeToken alive = m_life.token();
    QPointer<SessionDetailController> page = m_page;
    if (!page || !page->canControlComposer()) {
        say(u"只读设备不可操作"_s);
        co_return;
    }
    // Remembered so that a choice made for one composer state is not sent after the controller has
    // moved to another.
    const quint64 generation = page->composerGeneration();
    const auto current = matchOptionSlug(page->transcript()->currentModelId());
    auto choosing = ModelSheet::show(this, current.value_or(QString()));
    const auto slug = co_await std::move(choosing);
    // alive is tested first, and the rest reads the local guarded pointer, not a member of the
    // header. Capturing by reference works across the waits because the locals live in the
    // coroutine's frame.
    const auto stillCurrent = [&] {
        return alive && page && !page->isDisposed() && page->canControlComposer()
            && page->composerGeneration() == generation;
    };
    // Having no slug means there is nothing to send; a stale page also ends the run without a
    // message.
    if (!slug || !stillCurrent())
        co_return;
    auto sending = page->injectReplyCommand(commandFor(*slug));
    const auto result = co_await std::move(sending);
    // Sending is a wait as well, and the messages below need the header, so the state is checked
    // again.
    if (!stillCurrent())
        co_return;
    // Three outcomes: true confirms the switch, false is a refusal with an optional reason, and a
    // missing reply or a reply without "ok" counts as unconfirmed, since the command may or may
    // not have arrived.
    const auto ok = result ? result->payloadBool("ok") : std::nullopt;
    if (ok == true) {
        say(u"已切到 "_s + labelOf(*slug));
    } else if (ok == false) {
        const auto error = result->payloadString("error");
        // A missing or empty reason is replaced by a general text, so the message does not end at
        // the colon.
        showSessionFailure(this, u"切换失败："_s + (error && !error->isEmpty() ? *error : u"未知错误"_s));
    } else {
        showSessionFailure(this, u"切换命令未确认送达（连接不稳时可稍后重试）"_s);
    }
}

void SessionHeader::closeSession()
{
    // runClose uses the page without testing it, so the test has to be made here.
    if (m_page && m_page->canControlComposer())
        spawn(runClose());
}

Task<> SessionHeader::runClose()
{
    const LifeToken alive = m_life.token();
    QPointer<SessionDetailController> page = m_page;
    auto closing = confirmAndCloseSession(this, page->closeRequest());
    const bool closed = co_await std::move(closing);
    // alive comes before m_onBack, which is a member of the header and goes with it. The page is
    // left only when the session was really closed.
    if (closed && alive && m_onBack)
        m_onBack();
}

void SessionHeader::renameSession()
{
    SessionDetailController* page = m_page;
    if (!page || !page->canControlComposer())
        return;
    // The outcome is not awaited here: a new title reaches the label through the controller's
    // changed signal and sync.
    spawn(showSessionRenameEditor(this, page->renameRequest()));
}

} // namespace pelican
