/*
 * Shows the update status in a panel, laid out either as a page or as a card, and wraps the card
 * in a modal dialog. Every controller change ends in the panel's `sync`, which rebuilds the view
 * from the snapshot and writes it into the widgets. A press on the primary button marks a launch,
 * refreshes the panel and only then spawns `updateNow`; the mark is dropped once the controller
 * reports a settled state. The function that opens the dialog holds a process-wide flag until the
 * route closes, so a second dialog cannot open meanwhile.
 */
#include "ui/update/software_update_dialog.h"

#include "core/spawn.h"
#include "ui/kit/controls/styled_button.h"
#include "ui/kit/overlays/modal_route.h"
#include "ui/kit/paint/icons.h"
#include "ui/kit/style/desktop_visual.h"
#include "ui/update/update_status_parts.h"
#include "update/update_controller.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QVBoxLayout>

#include <cmath>

using namespace Qt::StringLiterals;

namespace pelican {

namespace {

// Shared by all windows: while it is set, a request to open is ignored whatever context it comes
// from.
bool g_dialogOpen = false;

// Text colour goes through the palette's `WindowText` role, which a plain label draws with. Pass
// `wrap` as false for texts that must stay on one line.
QLabel* label(qreal px, int weight, const QColor& color, QWidget* parent, bool wrap = true)
{
    auto* l = new QLabel(parent);
    l->setFont(theme().font(px, weight));
    l->setWordWrap(wrap);
    QPalette palette = l->palette();
    palette.setColor(QPalette::WindowText, color);
    l->setPalette(palette);
    return l;
}

// Neutral leaves the switch and shares the final return with any value not listed.
QColor toneColor(UpdateTone tone, const Theme& th)
{
    switch (tone) {
    case UpdateTone::Ok:
        return th.update.toneOk;
    case UpdateTone::Busy:
        return th.update.toneBusy;
    case UpdateTone::Warn:
        return th.update.toneWarn;
    case UpdateTone::Err:
        return th.update.toneErr;
    case UpdateTone::Neutral:
        break;
    }
    return th.update.toneNeutral;
}

// Only warnings and errors tint the border; a busy or successful state keeps the ordinary one.
QColor cardBorder(UpdateTone tone, const Theme& th)
{
    if (tone == UpdateTone::Warn)
        return th.update.toneWarn;
    if (tone == UpdateTone::Err)
        return th.update.toneErr;
    return th.update.cardBorder;
}

// Tells whether a launched run has come to rest. Checking, found, downloading and ready to install
// do not count, so the launch mark survives those steps.
bool settles(UpdateState state)
{
    return state == UpdateState::Idle || state == UpdateState::Latest || state == UpdateState::CheckFailed
        || state == UpdateState::VerifyFailed;
}

// The pointer is taken by value, so the coroutine keeps its own tracked copy and sees null if the
// controller is destroyed first.
Task<> requestUpdateNow(QPointer<UpdateController> controller)
{
    if (controller)
        co_await controller->updateNow();
}

// The 24-pixel glyph sits in a 40-pixel square with 8 pixels free on each side (8 + 24 + 8).
QIcon closeIcon()
{
    QPixmap pixmap(40, 40);
    // A new pixmap starts with undefined pixels, so it has to be cleared before painting.
    pixmap.fill(Qt::transparent);
    QPainter p(&pixmap);
    paintCloseIcon(p, QRectF(8, 8, 24, 24), Qt::black);
    return QIcon(pixmap);
}

// The build chip: its label on a rounded tinted ground.
class ChipLabel final : public QLabel {
public:
    using QLabel::QLabel;

protected:
    void paintEvent(QPaintEvent* event) override
    {
        {
            // The inner block ends this painter before the base class opens its own, as a widget
            // takes only one active painter at a time.
            QPainter p(this);
            p.setRenderHint(QPainter::Antialiasing);
            p.setPen(Qt::NoPen);
            p.setBrush(theme().update.chipFill);
            // Half the height as radius makes the ends semicircles: a chip 20 pixels high gets a
            // radius of 10.
            const qreal r = height() / 2.0;
            p.drawRoundedRect(QRectF(rect()), r, r);
        }
        QLabel::paintEvent(event);
    }
};

class Divider final : public QWidget {
public:
    explicit Divider(QWidget* parent)
        : QWidget(parent)
    {
        setFixedHeight(1);
        setAttribute(Qt::WA_TransparentForMouseEvents);
    }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter p(this);
        p.fillRect(rect(), theme().update.cardBorder);
    }
};

} // namespace

// Creates the same widgets for both layouts and only then arranges them, so the rest of the class
// need not know which layout is in use, apart from painting.
SoftwareUpdateContent::SoftwareUpdateContent(
    UpdateController* controller, SoftwareUpdateLayout layout, QWidget* parent)
    : QWidget(parent)
    , m_layout(layout)
{
    const auto& th = theme();
    const auto& t = th.update;
    const bool page = layout == SoftwareUpdateLayout::Page;
    m_icon = new UpdateAppIcon(page ? t.pageAppIcon : t.appIcon, this);
    auto* product = label(th.type.bodyLarge, 600, th.colors.ink, this, false);
    product->setText(u"鹈鹕AI"_s);
    m_version = label(t.versionSize, 700, th.colors.ink, this, false);
    m_version->setObjectName(u"software-update-version"_s);
    m_build = new ChipLabel(this);
    m_build->setFont(th.font(th.type.small, 500));
    {
        QPalette palette = m_build->palette();
        palette.setColor(QPalette::WindowText, t.chipText);
        // A palette is edited as a copy and has no effect until it is set back on the label.
        m_build->setPalette(palette);
    }
    m_build->setObjectName(u"software-update-build"_s);
    m_build->setContentsMargins(8, 2, 8, 2);
    m_indicator = new UpdateStatusIndicator(this);
    m_indicator->setObjectName(u"software-update-status-dot"_s);
    m_title = label(th.type.title, 600, th.colors.ink, this);
    m_title->setObjectName(u"software-update-status-title"_s);
    m_detail = label(th.type.body, 400, t.muted, this);
    m_detail->setObjectName(u"software-update-status-detail"_s);
    m_progress = new UpdateProgressBar(this);
    m_progress->setObjectName(u"software-update-progress"_s);
    m_checkTime = label(th.type.small, 400, t.muted, this);
    m_checkTime->setObjectName(u"software-update-check-time"_s);
    m_primary = new StyledButton(desktopNeutralDialogFilledButtonStyle(), QString(), this);
    m_primary->setObjectName(u"software-update-primary"_s);
    connect(m_primary, &QAbstractButton::clicked, this, &SoftwareUpdateContent::onPrimaryTap);

    auto* root = new QVBoxLayout(this);
    if (page) {
        root->setContentsMargins(24, 24, 24, 24);
        root->setSpacing(10);
        root->addStretch();
        // The casts give the braced list one element type; without them the differing pointer
        // types would not deduce.
        for (QWidget* w : { static_cast<QWidget*>(m_icon), static_cast<QWidget*>(product),
                 static_cast<QWidget*>(m_version), static_cast<QWidget*>(m_build) })
            root->addWidget(w, 0, Qt::AlignHCenter);
        // The dot leads the title; the detail and the progress follow centred.
        auto* titleRow = new QHBoxLayout;
        titleRow->setSpacing(8);
        // Equal stretches on both sides keep the dot and the title together in the middle.
        titleRow->addStretch();
        titleRow->addWidget(m_indicator, 0, Qt::AlignVCenter);
        titleRow->addWidget(m_title);
        titleRow->addStretch();
        root->addLayout(titleRow);
        m_detail->setAlignment(Qt::AlignCenter);
        root->addWidget(m_detail);
        root->addWidget(m_progress);
        root->addWidget(m_primary, 0, Qt::AlignHCenter);
        m_checkTime->setAlignment(Qt::AlignCenter);
        root->addWidget(m_checkTime);
        root->addStretch();
    } else {
        const int pad = int(t.dialogPad);
        root->setContentsMargins(pad, pad, pad, pad);
        root->setSpacing(14);
        auto* header = new QHBoxLayout;
        header->setSpacing(12);
        header->addWidget(m_icon, 0, Qt::AlignTop);
        auto* names = new QVBoxLayout;
        names->setSpacing(2);
        names->addWidget(product);
        auto* versionRow = new QHBoxLayout;
        versionRow->setSpacing(8);
        versionRow->addWidget(m_version);
        versionRow->addWidget(m_build, 0, Qt::AlignVCenter);
        versionRow->addStretch();
        names->addLayout(versionRow);
        // The names take all the width the icon leaves over.
        header->addLayout(names, 1);
        root->addLayout(header);
        root->addWidget(new Divider(this));
        auto* status = new QHBoxLayout;
        status->setSpacing(10);
        // The dot sits on the title's first line.
        auto* dot = new QVBoxLayout;
        dot->addSpacing(3);
        dot->addWidget(m_indicator);
        dot->addStretch();
        status->addLayout(dot);
        auto* texts = new QVBoxLayout;
        texts->setSpacing(4);
        texts->addWidget(m_title);
        texts->addWidget(m_detail);
        texts->addWidget(m_progress);
        status->addLayout(texts, 1);
        root->addLayout(status);
        root->addSpacing(6);
        auto* footer = new QHBoxLayout;
        // The check time absorbs the spare width, which pushes the button to the far end of the
        // footer.
        footer->addWidget(m_checkTime, 1);
        footer->addWidget(m_primary, 0, Qt::AlignVCenter);
        root->addLayout(footer);
    }
    // Comes last because it runs `sync`, which writes to every widget made above.
    setController(controller);
}

SoftwareUpdateContent::~SoftwareUpdateContent() = default;

// Switches the panel to another controller, or to none. The old connection goes first, so the
// previous controller can no longer refresh this panel; on the first call there is no connection
// yet and the disconnect does nothing. The launch mark belonged to the old controller and is
// cleared too.
void SoftwareUpdateContent::setController(UpdateController* controller)
{
    disconnect(m_listener);
    m_controller = controller;
    m_launching = false;
    if (controller)
        m_listener = connect(controller, &ChangeNotifier::changed, this, &SoftwareUpdateContent::onChanged);
    sync();
}

// Drops the launch mark before refreshing, so that the view built for a settled state no longer
// counts as launching.
void SoftwareUpdateContent::onChanged()
{
    if (m_controller && settles(m_controller->snapshot().state))
        m_launching = false;
    sync();
}

void SoftwareUpdateContent::onPrimaryTap()
{
    // Checks the view as well as the controller, so a click arriving while the button is not in
    // its enabled mode starts nothing.
    if (!m_controller || m_view.buttonMode != UpdateButtonMode::Enabled)
        return;
    // Set before the task is spawned: a state that settles during the run can then clear the mark,
    // whereas setting it afterwards could leave it standing.
    m_launching = true;
    sync();
    spawn(requestUpdateNow(m_controller));
}

// Rewrites every changing widget from one snapshot, so texts, progress and button agree with each
// other. Without a controller the initial snapshot and default inputs are shown.
void SoftwareUpdateContent::sync()
{
    const UpdateSnapshot snapshot = m_controller ? m_controller->snapshot() : UpdateSnapshot::initial();
    m_view = m_controller ? buildUpdateView(snapshot, UpdateViewInputs::of(*m_controller, m_launching))
                          : buildUpdateView(snapshot, UpdateViewInputs {});
    const auto& th = theme();
    const auto version = UpdateVersionDisplay::parse(snapshot.currentVersion);
    // An empty parsed version shows as a dash, so the line never goes blank.
    m_version->setText(version.version.isEmpty() ? u"—"_s : version.version);
    m_build->setVisible(version.build.has_value());
    m_build->setText(u"构建 "_s + version.build.value_or(QString()));
    m_indicator->setVisible(m_view.showIndicator);
    m_indicator->setState(toneColor(m_view.tone, th), m_view.busy);
    m_title->setText(m_view.title);
    m_detail->setText(m_view.detail);
    // The order matters: the value is read only after it is known to exist. NaN is treated like no
    // progress, and the bar is hidden.
    const bool showProgress = snapshot.state == UpdateState::Downloading && snapshot.progress
        && !std::isnan(*snapshot.progress);
    m_progress->setVisible(showProgress);
    // A hidden bar is put back to 0 and so does not keep the value of an earlier download.
    m_progress->setProgress(showProgress ? *snapshot.progress : 0);
    m_checkTime->setText(updateCheckTimeLine(snapshot));
    m_primary->setVisible(m_view.buttonMode != UpdateButtonMode::None);
    m_primary->setText(m_view.buttonLabel);
    m_primary->setAccessibleName(m_view.buttonLabel);
    m_primary->setEnabled(m_view.buttonMode == UpdateButtonMode::Enabled);
    m_primary->updateGeometry();
    // The card's border colour depends on the tone, which child widgets do not repaint, so the
    // panel itself must be redrawn.
    update();
}

// Draws the card's ground and border beneath the children. The page layout paints nothing of its
// own.
void SoftwareUpdateContent::paintEvent(QPaintEvent*)
{
    if (m_layout != SoftwareUpdateLayout::Card)
        return;
    const auto& t = theme().update;
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    // The one-pixel pen is centred on the outline, so half a pixel of inset keeps it inside: at a
    // width of 300 the box runs from 0.5 to 299.5 and the stroke from 0 to 300.
    const QRectF box = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    QPainterPath path;
    path.addRoundedRect(box, t.innerRadius, t.innerRadius);
    p.fillPath(path, t.innerCard);
    p.setPen(QPen(cardBorder(m_view.tone, theme()), 1));
    p.drawPath(path);
}

// Puts a title row with the close button above the card content and leaves all update state to
// that content.
SoftwareUpdateDialog::SoftwareUpdateDialog(UpdateController* controller, QWidget* parent)
    : QWidget(parent)
    , m_content(new SoftwareUpdateContent(controller, SoftwareUpdateLayout::Card, this))
    , m_close(new StyledButton(desktopNeutralDialogIconButtonStyle(), QString(), this))
{
    const auto& th = theme();
    setObjectName(u"software-update-dialog"_s);
    setMaximumWidth(int(th.update.dialogMaxWidth));
    setFocusPolicy(Qt::StrongFocus);
    m_close->setObjectName(u"software-update-close"_s);
    m_close->setIcon(closeIcon());
    m_close->setToolTip(u"关闭"_s);
    m_close->setAccessibleName(u"关闭"_s);
    m_close->setFixedSize(32, 32);
    auto* layout = new QVBoxLayout(this);
    const int pad = int(th.update.dialogPad);
    layout->setContentsMargins(pad, pad - 6, pad, pad);
    layout->setSpacing(12);
    auto* header = new QHBoxLayout;
    auto* title = label(th.dialog.titleSize, 600, th.colors.ink, this, false);
    title->setText(u"软件更新"_s);
    header->addWidget(title, 1);
    header->addWidget(m_close);
    layout->addLayout(header);
    layout->addWidget(m_content);
    // The route is looked up at the click because the dialog is built before it is placed in one.
    // Outside a route the button does nothing.
    connect(m_close, &QAbstractButton::clicked, this, [this] {
        if (auto* route = ModalRoute::of(this))
            route->dismiss();
    });
    // The keyboard reaches the primary action before the close button, although the close button
    // stands higher.
    setTabOrder(m_content->primaryButton(), m_close);
}

// Wrapped labels make the height depend on the width, so the height is worked out for the full
// dialog width, with the plain layout hint as fallback.
QSize SoftwareUpdateDialog::sizeHint() const
{
    const int width = int(theme().update.dialogMaxWidth);
    return QSize(width, layout()->hasHeightForWidth() ? layout()->heightForWidth(width) : layout()->sizeHint().height());
}

// Only the rounded shape is filled, so whatever lies behind shows at the corners.
void SoftwareUpdateDialog::paintEvent(QPaintEvent*)
{
    const auto& t = theme().update;
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    QPainterPath path;
    path.addRoundedRect(QRectF(rect()), t.cardRadius, t.cardRadius);
    p.fillPath(path, t.cardGround);
}

bool softwareUpdateDialogOpen()
{
    return g_dialogOpen;
}

// Opens the dialog and finishes when its route closes. If one is already open, the call returns at
// once without waiting for it.
Task<> showSoftwareUpdateDialog(QWidget* context, UpdateController* controller)
{
    if (g_dialogOpen)
        co_return;
    g_dialogOpen = true;
    // Cleared however this ends, opening failures included.
    struct OpenFlag {
        // The guard lives in the coroutine's frame, so it resets the flag when the frame unwinds,
        // by return or by exception.
        ~OpenFlag() { g_dialogOpen = false; }
    } flag;
    auto* dialog = new SoftwareUpdateDialog(controller);
    auto* route = ModalRoute::open(context, dialog);
    route->setBarrierColor(theme().update.barrier);
    // Focus goes to the dialog itself, not to a button, and can be set only because the dialog
    // accepts focus.
    dialog->setFocus(Qt::OtherFocusReason);
    // The result is held in a local, so the route pointer is not used again after the wait.
    const auto closed = route->result();
    co_await closed;
}

} // namespace pelican
