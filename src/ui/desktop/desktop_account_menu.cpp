/*
 * Paints and drives the desktop account popup and the profile card, where an avatar can be
 * replaced and a signature edited. A button opens the popup from its stored spec, and each row
 * there closes the popup before running its callback. On the card, event handlers and coroutines
 * change member fields and then call refresh(), which derives the visible state of the signature,
 * editor and avatar from them. The save and upload coroutines may outlive the card, so they hold a
 * copy of m_alive and test it after each wait before touching a member. Unsaved signature text is
 * reported to an activity lease through syncLease().
 */
#include "ui/desktop/desktop_account_menu.h"

#include "core/spawn.h"
#include "media/files/im_file_pickers.h"
#include "media/files/im_file_types.h"
#include "state/shell/desktop_assistant_rules.h"
#include "ui/im/avatar_layout.h"
#include "ui/im/painted_photos.h"
#include "ui/kit/controls/busy_spinner.h"
#include "ui/kit/controls/styled_button.h"
#include "ui/kit/navigation/post_frame.h"
#include "ui/kit/overlays/modal_route.h"
#include "ui/kit/overlays/snack_bar_host.h"
#include "ui/kit/paint/focus_ring.h"
#include "ui/kit/paint/icons.h"
#include "ui/kit/paint/image_cover.h"
#include "ui/kit/style/desktop_visual.h"
#include "ui/kit/style/theme.h"
#include "ui/update/software_update_dialog.h"

#include <QAction>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QInputMethodEvent>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPainterPath>
#include <QScreen>
#include <QTextBoundaryFinder>
#include <QVBoxLayout>

using namespace Qt::StringLiterals;

namespace pelican {

namespace {

// Cuts at a grapheme boundary rather than after one QChar, so an emoji built from several code
// points or a letter with a combining mark stays whole. When the finder reports no boundary (-1),
// the first code unit is taken instead.
QString accountFirstGrapheme(const QString& text)
{
    if (text.isEmpty())
        return {};
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text);
    const qsizetype end = finder.toNextBoundary();
    return text.left(end > 0 ? end : 1);
}

/// A flat menu row: label, optional trailing text, hover highlight.
class MenuEntry final : public QAbstractButton {
public:
    // The trailing text is painted separately from the button's text, so it has to be joined into
    // the accessible name by hand: label "已归档" with trailing "3" is announced as "已归档 3".
    MenuEntry(const QString& label, const QString& trailing, QWidget* parent)
        : QAbstractButton(parent)
        , m_trailing(trailing)
    {
        setText(label);
        setAccessibleName(trailing.isEmpty() ? label : label + u" "_s + trailing);
        setFixedWidth(304);
        setMinimumHeight(44);
        setCursor(Qt::PointingHandCursor);
        setFocusPolicy(Qt::StrongFocus);
    }
    QString trailing() const { return m_trailing; }

protected:
    void paintEvent(QPaintEvent*) override
    {
        const auto& d = theme().desktop;
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        // Keyboard focus gets the same grey fill as hover. The enter and leave handlers below
        // request the repaint that makes the hover change visible.
        if (underMouse() || focusRingShown(this)) {
            p.setPen(Qt::NoPen);
            p.setBrush(d.hoverGrey);
            p.drawRoundedRect(QRectF(rect()), 10, 10);
        }
        QFont f = font();
        f.setPixelSize(14);
        p.setFont(f);
        p.setPen(d.ink);
        p.drawText(rect().adjusted(14, 0, -14, 0), Qt::AlignVCenter | Qt::AlignLeft, text());
        p.setPen(d.secondaryInk);
        p.drawText(rect().adjusted(14, 0, -14, 0), Qt::AlignVCenter | Qt::AlignRight, m_trailing);
    }
    void enterEvent(QEnterEvent*) override { update(); }
    void leaveEvent(QEvent*) override { update(); }
    void keyPressEvent(QKeyEvent* event) override
    {
        // Enter is tried first because QAbstractButton does not treat it as a click on every
        // platform; keys that clickOnEnter() declines, such as Space, keep their normal button
        // handling.
        if (!clickOnEnter(*this, *event))
            QAbstractButton::keyPressEvent(event);
    }

private:
    QString m_trailing;
};

/// The account block: face, "姓名：…" and "账号：…", and a chevron when it opens the profile.
class AccountBlock final : public QAbstractButton {
public:
    AccountBlock(const DesktopAccountMenuSpec& spec, QWidget* parent)
        : QAbstractButton(parent)
        , m_spec(spec)
        , m_photos(new PaintedPhotos(this))
    {
        setFixedSize(304, 60);
        // Without a profile callback the block is disabled. The enabled flag then also decides in
        // paintEvent() whether the hover fill and the chevron are drawn and how far the text may
        // run.
        setEnabled(bool(spec.onOpenProfile));
        if (spec.onOpenProfile) {
            setAccessibleName(u"查看个人资料"_s);
            setCursor(Qt::PointingHandCursor);
            setFocusPolicy(Qt::StrongFocus);
        }
    }

protected:
    void paintEvent(QPaintEvent*) override
    {
        const auto& d = theme().desktop;
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        if (isEnabled() && (underMouse() || focusRingShown(this))) {
            p.setPen(Qt::NoPen);
            p.setBrush(d.hoverGrey);
            p.drawRoundedRect(QRectF(rect()), 10, 10);
        }
        int left = 12;
        // The face column exists only for a non-blank URL. With it, the text starts at 12 + 36 +
        // 12 = 60; without it, the text starts at 12.
        const QString url = m_spec.avatarUrl.value_or(QString()).trimmed();
        if (!url.isEmpty()) {
            const QRectF face(left, 12, 36, 36);
            // The decode size takes the device pixel ratio into account so the 36 px face is sharp
            // on dense screens. A null result means there is no picture to draw yet, and the
            // initial in a circle takes its place.
            if (const QImage* photo = m_photos->photo(url, agentPhotoDecodeSize(36, devicePixelRatioF()))) {
                avatar_paint::drawCover(p, *photo, face, 18);
            } else {
                p.setPen(QPen(d.hairline, 1));
                p.setBrush(Qt::white);
                p.drawEllipse(face);
                QFont f = font();
                f.setPixelSize(15);
                p.setFont(f);
                p.setPen(d.ink);
                const QString name = m_spec.displayName.trimmed();
                p.drawText(face, Qt::AlignCenter, name.isEmpty() ? u"人"_s : accountFirstGrapheme(name));
            }
            left += 36 + 12;
        }
        QFont f = font();
        f.setPixelSize(13);
        p.setFont(f);
        // A clickable block keeps 30 px free for the chevron, otherwise just a 12 px margin. With
        // a face and a chevron the text gets 304 - 30 - 60 = 214 px before it is elided.
        const int right = isEnabled() ? width() - 30 : width() - 12;
        const QFontMetrics fm(f);
        p.setPen(d.ink);
        p.drawText(QRect(left, 10, right - left, 20), Qt::AlignVCenter,
            fm.elidedText(u"姓名："_s + m_spec.displayName, Qt::ElideRight, right - left));
        p.setPen(d.secondaryInk);
        p.drawText(QRect(left, 30, right - left, 20), Qt::AlignVCenter,
            fm.elidedText(u"账号："_s + m_spec.accountLabel, Qt::ElideRight, right - left));
        if (isEnabled()) {
            p.setPen(QPen(d.secondaryInk, 1.6, Qt::SolidLine, Qt::RoundCap));
            // The two strokes meet at the tip: (283, 25) to (288, 30), then back to (283, 35).
            const QPointF c(width() - 18, 30);
            p.drawLine(c + QPointF(-3, -5), c + QPointF(2, 0));
            p.drawLine(c + QPointF(2, 0), c + QPointF(-3, 5));
        }
    }
    void enterEvent(QEnterEvent*) override { update(); }
    void leaveEvent(QEvent*) override { update(); }

private:
    DesktopAccountMenuSpec m_spec;
    PaintedPhotos* m_photos;
};

// The 9 px height is made up of 4 px above, the 1 px bottom border and the 4 px margin below it.
QWidget* menuDivider(QWidget* parent)
{
    auto* line = new QWidget(parent);
    line->setFixedSize(304, 9);
    line->setStyleSheet(u"background: transparent; border-bottom: 1px solid %1; margin-bottom: 4px;"_s.arg(
        theme().desktop.hairline.name(QColor::HexArgb)));
    return line;
}

} // namespace

// The menu -------------------------------------------------------------------------------

DesktopAccountMenu::DesktopAccountMenu(DesktopAccountMenuSpec spec, QWidget* parent)
    : QWidget(parent, Qt::Popup | Qt::FramelessWindowHint)
    , m_spec(std::move(spec))
    , m_column(new QVBoxLayout(this))
{
    setObjectName(u"desktop-account-menu"_s);
    // The menu deletes itself once closed, so each opening needs a new instance. Qt defers that
    // deletion to the event loop, which lets the click handlers below go on using members after
    // close().
    setAttribute(Qt::WA_DeleteOnClose);
    // A QWidget subclass does not paint its style sheet background without this attribute. The id
    // selector in the sheet keeps the border and radius from spreading to the child rows.
    setAttribute(Qt::WA_StyledBackground);
    setStyleSheet(u"#desktop-account-menu { background: white; border: 1px solid %1; border-radius: 16px; }"_s.arg(
        theme().desktop.hairline.name(QColor::HexArgb)));
    // 304 px rows plus the 8 px margins on both sides.
    setFixedWidth(320);
    m_column->setContentsMargins(8, 8, 8, 8);
    m_column->setSpacing(0);
    m_account = new AccountBlock(m_spec, this);
    m_account->setObjectName(u"desktop-account-block"_s);
    connect(m_account, &QAbstractButton::clicked, this, [this] {
        // The callback is copied out before close(), so it does not depend on the menu's own spec
        // from then on.
        auto open = m_spec.onOpenProfile;
        close();
        if (open)
            open();
    });
    m_column->addWidget(m_account);
    m_column->addWidget(menuDivider(this));
    // A count of 0 passes an empty trailing text, so the row shows no number; 3 gives "3". The row
    // itself is present either way.
    addEntry(u"已归档"_s, m_spec.archivedCount >= 1 ? QString::number(m_spec.archivedCount) : QString(), m_spec.onShowArchived);
    // The dialog is attached to the menu's parent, which is the button when toggleMenu() made the
    // menu, because the menu is already closed and waiting for deletion here. Without an update
    // controller the click just closes the menu.
    addEntry(u"软件更新"_s, {}, [this] {
        if (m_spec.updateController)
            spawn(showSoftwareUpdateDialog(parentWidget(), m_spec.updateController));
    });
    addEntry(u"文件保存位置"_s, {}, m_spec.onOpenDownloadFolder);
    addEntry(u"宠物设置"_s, {}, m_spec.onOpenPetShowcase);
    // This row and the logout row, with its divider, are left out when their callback is empty.
    // The rows above stay visible without one and then merely close the menu.
    if (m_spec.onOpenAiDataConsent)
        addEntry(u"AI 数据共享与授权"_s, {}, m_spec.onOpenAiDataConsent);
    if (m_spec.onLogout) {
        m_column->addWidget(menuDivider(this));
        addEntry(u"退出登录"_s, {}, m_spec.onLogout);
    }
}

// Closes first and acts second, so whatever the action opens does not appear underneath a popup
// that still grabs the input. The action lives in the connection, and an empty one is accepted.
QAbstractButton* DesktopAccountMenu::addEntry(const QString& label, const QString& trailing, std::function<void()> action)
{
    auto* entry = new MenuEntry(label, trailing, this);
    connect(entry, &QAbstractButton::clicked, this, [this, action = std::move(action)] {
        close();
        if (action)
            action();
    });
    m_column->addWidget(entry);
    m_entries.append(entry);
    return entry;
}

DesktopAccountMenuButton::DesktopAccountMenuButton(QWidget* parent)
    : QAbstractButton(parent)
{
    setObjectName(u"desktop-account-menu-button"_s);
    setToolTip(u"账号与设置"_s);
    setAccessibleName(u"账号与设置"_s);
    setCursor(Qt::PointingHandCursor);
    setFocusPolicy(Qt::StrongFocus);
    setFixedSize(44, 44);
    connect(this, &QAbstractButton::clicked, this, &DesktopAccountMenuButton::toggleMenu);
}

// An open menu holds its own copy of the spec, so a new one takes effect the next time the menu is
// opened.
void DesktopAccountMenuButton::setSpec(DesktopAccountMenuSpec spec) { m_spec = std::move(spec); }

void DesktopAccountMenuButton::toggleMenu()
{
    if (m_menu) {
        m_menu->close();
        return;
    }
    m_menu = new DesktopAccountMenu(m_spec, this);
    // The size must be settled before the placement below, which reads the menu's height.
    m_menu->adjustSize();
    // Below the button, or above it when the screen ends first (the button sits at the rail's foot).
    QPoint at = mapToGlobal(QPoint(0, height() + 8));
    // With the button's top at y 740 and the usable screen ending at 800, the first try is 740 +
    // 44 + 8 = 792. A 300 px menu would end at 1092, so it moves to 740 - 8 - 300 = 432.
    if (const QScreen* shown = screen(); shown && at.y() + m_menu->height() > shown->availableGeometry().bottom())
        at = mapToGlobal(QPoint(0, -8 - m_menu->height()));
    m_menu->move(at);
    m_menu->show();
}

void DesktopAccountMenuButton::paintEvent(QPaintEvent*)
{
    const auto& d = theme().desktop;
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    // The highlight stays on while the menu is open, even after the pointer has moved from the
    // button into the menu.
    if (underMouse() || m_menu) {
        p.setPen(Qt::NoPen);
        p.setBrush(d.railItemHover);
        p.drawRoundedRect(QRectF(rect()).adjusted(4, 4, -4, -4), 10, 10);
    }
    p.setPen(QPen(d.ink, 1.6, Qt::SolidLine, Qt::RoundCap));
    // Three bars at y 16, 22 and 28, centred on the 44 px button.
    for (int i = -1; i <= 1; ++i)
        p.drawLine(QPointF(15, 22 + i * 6), QPointF(29, 22 + i * 6));
    if (focusRingShown(this)) {
        p.setPen(QPen(d.strongAccent, d.focusBorderWidth));
        p.setBrush(Qt::NoBrush);
        p.drawRoundedRect(QRectF(rect()).adjusted(1, 1, -1, -1), 10, 10);
    }
}

// The profile card -----------------------------------------------------------------------

namespace {

// The avatar with its upload veil and camera badge. It decides nothing itself:
// DesktopProfileCard::refresh() pushes the URL and the two flags in, and the card handles the
// click.
class AvatarTile final : public QAbstractButton {
public:
    AvatarTile(QString name, QWidget* parent)
        : QAbstractButton(parent)
        , m_name(std::move(name))
        , m_photos(new PaintedPhotos(this))
        , m_spinner(new BusySpinner(Qt::white, 26, this))
    {
        // The 94 px frame and the camera badge reaching 4 px beyond its lower right corner.
        setFixedSize(94 + 4, 94 + 4);
        const QSize spin = m_spinner->sizeHint();
        // Centred on 47, the middle of the 94 px frame, not on the middle of the 98 px widget,
        // which includes the badge's overhang.
        m_spinner->setGeometry(QRect(QPoint(47 - spin.width() / 2, 47 - spin.height() / 2), spin));
        m_spinner->hide();
    }
    /// The face shown: the photo at `url` once it arrived, the initial until then.
    void setPhotoUrl(const std::optional<QString>& url)
    {
        const QString trimmed = url.value_or(QString()).trimmed();
        // refresh() runs on every keystroke in the signature field, so an unchanged URL returns
        // early instead of asking for another repaint.
        if (trimmed == m_url)
            return;
        m_url = trimmed;
        update();
    }
    // The clickable flag controls the cursor, the badge and the accessible name. It is independent
    // of uploading: during an upload the badge stays, and a click is turned away by
    // pickAndUpload().
    void setState(bool uploading, bool clickable)
    {
        m_uploading = uploading;
        m_clickable = clickable;
        m_spinner->setVisible(uploading);
        setCursor(clickable ? Qt::PointingHandCursor : Qt::ArrowCursor);
        setAccessibleName(clickable ? u"更换头像"_s : QString());
        update();
    }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        // A 3 px pen is centred on its path, so the 1.5 px inset makes the white frame cover
        // exactly 0 to 3 and leaves the 88 px picture area starting at 3.
        p.setPen(QPen(Qt::white, 3));
        p.setBrush(QColor(0xF4F1EE));
        p.drawRoundedRect(QRectF(1.5, 1.5, 91, 91), 22, 22);
        QLinearGradient g(0, 0, 94, 94);
        g.setColorAt(0, QColor(0xF3A26B));
        g.setColorAt(1, QColor(0xD97757));
        p.setPen(Qt::NoPen);
        p.setBrush(g);
        p.drawRoundedRect(QRectF(3, 3, 88, 88), 19, 19);
        // The gradient is already painted beneath, so when there is no photo the initial just goes
        // on top of it.
        if (const QImage* photo = m_photos->photo(m_url, agentPhotoDecodeSize(88, devicePixelRatioF()))) {
            avatar_paint::drawCover(p, *photo, QRectF(3, 3, 88, 88), 19);
        } else {
            QFont f = font();
            f.setPixelSize(34);
            p.setFont(f);
            p.setPen(Qt::white);
            const QString name = m_name.trimmed();
            // The first code point: a surrogate pair stays whole.
            const qsizetype first = name.size() > 1 && name[0].isHighSurrogate() && name[1].isLowSurrogate() ? 2 : 1;
            p.drawText(QRectF(3, 3, 88, 88), Qt::AlignCenter, name.isEmpty() ? u"#"_s : name.left(first));
        }
        p.setPen(Qt::NoPen);
        if (m_uploading) {
            // A dark veil over the picture gives the white spinner, a child widget drawn above
            // this painting, enough contrast.
            p.setBrush(QColor(0, 0, 0, 110));
            p.drawRoundedRect(QRectF(3, 3, 88, 88), 19, 19);
        }
        if (m_clickable) {
            // The badge spans 72 to 98 on both axes, 4 px past the 94 px frame.
            const QRectF badge(94 + 4 - 26, 94 + 4 - 26, 26, 26);
            p.setBrush(Qt::white);
            p.setPen(QPen(QColor(0xE0DDD9), 1));
            p.drawEllipse(badge.adjusted(0.5, 0.5, -0.5, -0.5));
            paintCameraIcon(
                p, QRectF(badge.center() - QPointF(7.5, 7.5), QSizeF(15, 15)), theme().desktop.ink);
        }
    }

private:
    QString m_name;
    QString m_url;
    PaintedPhotos* m_photos;
    BusySpinner* m_spinner;
    bool m_uploading = false;
    bool m_clickable = false;
};

// Shows the signature or the prompt to add one. The public fields are plain inputs: whoever sets
// them must call update() afterwards, as refresh() does.
class SignatureLine final : public QAbstractButton {
public:
    using QAbstractButton::QAbstractButton;
    QString shown;
    bool placeholder = false;
    bool editable = false;

protected:
    void paintEvent(QPaintEvent*) override
    {
        const auto& d = theme().desktop;
        QPainter p(this);
        QFont f = font();
        f.setPixelSize(13);
        p.setFont(f);
        p.setPen(placeholder ? d.secondaryInk : d.ink);
        // The 22 px are kept for the pencil stroke, which spans 14 to 6 px from the right edge, so
        // elided text ends 8 px before it. The placeholder has no pencil and uses the full width.
        const QRect r = rect().adjusted(0, 0, editable && !placeholder ? -22 : 0, 0);
        p.drawText(r, Qt::AlignVCenter | Qt::AlignLeft, QFontMetrics(f).elidedText(shown, Qt::ElideRight, r.width()));
        if (editable && !placeholder) {
            p.setPen(QPen(d.secondaryInk, 1.4));
            const QPointF c(width() - 10, height() / 2.0);
            p.drawLine(c + QPointF(-4, 4), c + QPointF(4, -4));
        }
    }
};

} // namespace

// Members are initialised in the order the class declares them, whatever the order here. m_in must
// therefore be declared before m_avatar, and m_editor before the field, labels and buttons that
// take it as parent. The argument is moved from, so the body reads m_in.
DesktopProfileCard::DesktopProfileCard(DesktopProfileCardInputs inputs, QWidget* parent)
    : QWidget(parent)
    , m_in(std::move(inputs))
    , m_lease(ActivitySite::ProfileEditDraft)
    , m_avatar(new AvatarTile(m_in.displayName, this))
    , m_line(new SignatureLine(this))
    , m_editor(new QWidget(this))
    , m_field(new QLineEdit(m_editor))
    , m_error(new QLabel(m_editor))
    , m_counter(new QLabel(m_editor))
    , m_cancel(new StyledButton(desktopNeutralDialogTextButtonStyle(), u"取消"_s, m_editor))
    , m_save(new StyledButton(desktopNeutralDialogFilledButtonStyle(), u"保存"_s, m_editor))
{
    setObjectName(u"desktop-profile-card"_s);
    setAttribute(Qt::WA_StyledBackground);
    setStyleSheet(u"#desktop-profile-card { background: white; border-radius: 16px; }"_s);
    setFixedWidth(280);
    m_avatarUrl = m_in.avatarUrl;
    // A blank signature counts as none. m_signature is thus either empty or holds trimmed,
    // non-blank text, which refresh() and the comparison in syncLease() rely on.
    if (m_in.signature && !m_in.signature->trimmed().isEmpty())
        m_signature = m_in.signature->trimmed();

    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 18);
    column->setSpacing(0);
    auto* banner = new QWidget(this);
    banner->setFixedHeight(72);
    banner->setStyleSheet(u"background: qlineargradient(x1:0, y1:0, x2:1, y2:1, stop:0 #F6E3D6, stop:1 #F1D2C1);"
                          u" border-top-left-radius: 16px; border-top-right-radius: 16px;"_s);
    column->addWidget(banner);
    auto* body = new QVBoxLayout;
    body->setContentsMargins(16, 0, 16, 0);
    body->setSpacing(6);
    // The avatar floats outside the layout, so its room is reserved here: it starts at 26 and its
    // frame ends at 120, 48 px below the 72 px banner, and 8 px of air make 56.
    body->addSpacing(94 - 72 + 26 + 8);
    auto* name = new QLabel(this);
    name->setObjectName(u"desktop-profile-name"_s);
    name->setStyleSheet(u"font-size: 18px; font-weight: 700;"_s);
    // Measured in the style sheet's font, which the name is drawn in.
    name->ensurePolished();
    // 248 px is the card's 280 less the two 16 px margins. The full name stays available as the
    // accessible name, and as a tooltip when it was shortened.
    name->setText(QFontMetrics(name->font()).elidedText(m_in.displayName, Qt::ElideRight, 248));
    if (name->text() != m_in.displayName)
        name->setToolTip(m_in.displayName);
    name->setAccessibleName(m_in.displayName);
    body->addWidget(name);
    m_line->setObjectName(u"desktop-profile-signature"_s);
    m_line->setMinimumHeight(44);
    body->addWidget(m_line);

    auto* editor = new QVBoxLayout(m_editor);
    editor->setContentsMargins(0, 0, 0, 0);
    editor->setSpacing(4);
    m_field->setObjectName(u"desktop-profile-signature-field"_s);
    m_field->setPlaceholderText(u"介绍一下自己"_s);
    m_field->setClearButtonEnabled(true);
    // This is the object name Qt gives its built-in clear action internally. Should the lookup
    // find nothing, the button merely goes without this tooltip.
    if (auto* clear = m_field->findChild<QAction*>(u"_q_qlineeditclearaction"_s))
        clear->setToolTip(u"清空个性签名"_s);
    // The filter sees key and input method events before the field does, which is how Enter and
    // Escape are intercepted and composition is tracked.
    m_field->installEventFilter(this);
    editor->addWidget(m_field);
    auto* status = new QHBoxLayout;
    m_error->setObjectName(u"desktop-profile-signature-error"_s);
    m_error->setStyleSheet(u"color: #D92D20; font-size: 12px;"_s);
    m_error->setWordWrap(true);
    status->addWidget(m_error, 1);
    m_counter->setObjectName(u"desktop-profile-signature-counter"_s);
    status->addWidget(m_counter);
    editor->addLayout(status);
    auto* buttons = new QHBoxLayout;
    buttons->addStretch(1);
    buttons->addWidget(m_cancel);
    m_save->setObjectName(u"desktop-profile-signature-save"_s);
    buttons->addWidget(m_save);
    editor->addLayout(buttons);
    body->addWidget(m_editor);

    if (!m_in.department.trimmed().isEmpty()) {
        auto* dept = new QLabel(m_in.department.trimmed(), this);
        dept->setObjectName(u"desktop-profile-department"_s);
        dept->setStyleSheet(u"font-size: 13px; color: %1;"_s.arg(theme().desktop.secondaryInk.name()));
        body->addWidget(dept);
    }
    auto* account = new QLabel(m_in.accountLabel, this);
    account->setObjectName(u"desktop-profile-account"_s);
    account->setStyleSheet(u"font-size: 13px; font-family: monospace; color: %1;"_s.arg(theme().desktop.secondaryInk.name()));
    body->addWidget(account);
    column->addLayout(body);
    m_avatar->setObjectName(u"desktop-profile-avatar"_s);
    m_avatar->move(16, 26);
    // Positioned by hand, the avatar overlaps the banner and the body and must be raised above
    // both.
    m_avatar->raise();
    // A visible way out besides Escape and the barrier, over the banner's corner.
    auto* close = new StyledButton(desktopNeutralDialogIconButtonStyle(), QString(), this);
    close->setObjectName(u"desktop-profile-close"_s);
    close->setIcon(lineIcon(paintCloseIcon, theme().desktop.secondaryInk));
    close->setToolTip(u"关闭"_s);
    close->setAccessibleName(u"关闭"_s);
    close->setFixedSize(32, 32);
    close->move(280 - 8 - 32, 8);
    close->raise();
    connect(close, &QAbstractButton::clicked, this, [this] {
        if (auto* route = ModalRoute::of(this))
            route->dismiss();
    });

    connect(m_avatar, &QAbstractButton::clicked, this, [this] { spawn(pickAndUpload()); });
    connect(m_line, &QAbstractButton::clicked, this, &DesktopProfileCard::startSignatureEdit);
    connect(m_cancel, &QAbstractButton::clicked, this, &DesktopProfileCard::cancelSignatureEdit);
    connect(m_save, &QAbstractButton::clicked, this, [this] { spawn(saveSignature()); });
    // textEdited fires for the user's typing but not for setText(), so an earlier save error
    // disappears once the user changes the text. textChanged below covers both cases and keeps the
    // lease and counter current.
    connect(m_field, &QLineEdit::textEdited, this, [this] {
        m_signatureError.reset();
        refresh();
    });
    connect(m_field, &QLineEdit::textChanged, this, [this] {
        syncLease();
        refresh();
    });
    // Sets the starting state, including hiding the editor, and lets refresh() measure the save
    // button while it still carries its text.
    refresh();
}

// Coroutines suspended in saveSignature() or pickAndUpload() share this flag and return without
// touching the card once it is false.
DesktopProfileCard::~DesktopProfileCard()
{
    *m_alive = false;
    m_lease.dispose();
}

void DesktopProfileCard::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    syncLease();
}

// Reports a draft as dirty while editing and when the trimmed field differs from the stored
// signature. With "早安" stored, " 早安 " is clean and "早安！" is dirty. Call it after changing
// m_editing, m_signature or the field.
void DesktopProfileCard::syncLease()
{
    m_lease.bind(this);
    const bool dirty = m_editing && m_field->text().trimmed() != m_signature.value_or(QString());
    m_lease.sync(dirty);
}

void DesktopProfileCard::notice(const QString& text)
{
    SnackBarSpec spec;
    spec.text = text;
    SnackBarHost::show(this, spec);
}

// Derives the whole changeable state of the card from the members, so it can be called at any time
// and repeatedly. Change the members first, then call it.
void DesktopProfileCard::refresh()
{
    auto* line = static_cast<SignatureLine*>(m_line);
    const bool editable = bool(m_in.onSaveSignature);
    // A card with neither a signature nor a way to save one hides the line altogether; an editable
    // card without a signature shows the prompt.
    const bool shown = m_signature || editable;
    line->placeholder = !m_signature;
    line->editable = editable;
    line->shown = m_signature.value_or(u"添加个性签名"_s);
    line->setEnabled(editable);
    line->setCursor(editable ? Qt::PointingHandCursor : Qt::ArrowCursor);
    line->setAccessibleName(!m_signature ? u"添加个性签名"_s
            : editable                   ? u"个性签名："_s + *m_signature + u"，点击编辑"_s
                                         : u"个性签名："_s + *m_signature);
    line->setVisible(shown && !m_editing);
    line->update();
    m_editor->setVisible(m_editing);
    // The casts hold because the constructor creates m_avatar as an AvatarTile and m_line as a
    // SignatureLine; the members are used through a more general type elsewhere.
    static_cast<AvatarTile*>(m_avatar)->setState(m_uploading, bool(m_in.onUploadAvatar));
    static_cast<AvatarTile*>(m_avatar)->setPhotoUrl(m_avatarUrl);
    m_avatar->setEnabled(bool(m_in.onUploadAvatar));

    const auto v = validatePersonalSignature(m_field->text());
    // Locking the field during a save keeps the text from drifting away from the value being
    // stored.
    m_field->setEnabled(!m_saving);
    // A validation error of the current text takes precedence over a remembered save failure.
    m_error->setText(v.error.value_or(m_signatureError.value_or(QString())));
    m_counter->setText(u"%1/%2"_s.arg(v.count).arg(kPersonalSignatureMaxLength));
    m_counter->setStyleSheet(u"font-size: 12px; color: %1;"_s.arg(v.error ? u"#D92D20"_s : theme().desktop.secondaryInk.name()));
    m_cancel->setEnabled(!m_saving);
    m_save->setEnabled(!m_saving && !v.error);
    // While saving a small spinner stands in for the text, at the button's own width.
    auto* saveSpinner = m_save->findChild<BusySpinner*>();
    // The spinner is created on the first refresh(). The minimum size is taken then, with the text
    // in place, so blanking the text later does not shrink the button. The accessible name
    // likewise outlasts the text.
    if (!saveSpinner) {
        m_save->setMinimumSize(m_save->sizeHint());
        saveSpinner = centeredBusySpinner(m_save, Qt::white, 14);
        m_save->setAccessibleName(u"保存"_s);
    }
    // Saving keeps the enabled fill: a white spinner on the pale disabled grey could not be seen.
    ButtonStyle saveStyle = desktopNeutralDialogFilledButtonStyle();
    if (m_saving)
        saveStyle.ground.disabled = saveStyle.ground.normal;
    m_save->setButtonStyle(saveStyle);
    m_save->setText(m_saving ? QString() : u"保存"_s);
    saveSpinner->setVisible(m_saving);
}

void DesktopProfileCard::startSignatureEdit()
{
    if (!m_in.onSaveSignature || m_saving)
        return;
    // Filled before m_editing is set: the textChanged handler runs inside setText() and still sees
    // a card that is not being edited, so loading the text does not count as a draft.
    m_field->setText(m_signature.value_or(QString()));
    m_editing = true;
    m_signatureError.reset();
    syncLease();
    refresh();
    // Focus comes last, after refresh() has made the editor visible.
    m_field->setFocus(Qt::OtherFocusReason);
}

void DesktopProfileCard::cancelSignatureEdit()
{
    // A running save cannot be called back, so cancelling is ignored until it ends.
    if (m_saving)
        return;
    m_field->setText(m_signature.value_or(QString()));
    m_editing = false;
    m_signatureError.reset();
    syncLease();
    refresh();
}

// Validates, stores and leaves the editor on success; on failure the editor stays open with the
// typed text. It does nothing while a save is running or while input method text is still being
// composed, since that text is not yet part of text().
Task<> DesktopProfileCard::saveSignature()
{
    if (!m_in.onSaveSignature || m_saving || m_composing)
        co_return;
    const auto v = validatePersonalSignature(m_field->text());
    if (v.error) {
        m_signatureError = v.error;
        refresh();
        co_return;
    }
    m_saving = true;
    m_signatureError.reset();
    refresh();
    // The copy lives in the coroutine frame and remains readable after the card is destroyed, when
    // m_alive itself would be gone.
    const auto alive = m_alive;
    try {
        auto saving = m_in.onSaveSignature(v.normalized.value_or(QString()));
        const auto stored = co_await std::move(saving);
        if (!*alive)
            co_return;
        // The card adopts the value the callback returns rather than what was typed. A missing or
        // blank answer clears the signature.
        const QString trimmed = stored.value_or(QString()).trimmed();
        m_signature = trimmed.isEmpty() ? std::nullopt : std::optional<QString>(trimmed);
        // Both flags are reset before setText(), because that call can run syncLease() and
        // refresh() at once through textChanged, and they should see the finished state.
        m_saving = false;
        m_editing = false;
        m_field->setText(m_signature.value_or(QString()));
    } catch (...) {
        // The card may also have gone away while a save was failing, so the flag is tested before
        // the error is recorded.
        if (!*alive)
            co_return;
        m_saving = false;
        m_signatureError = u"保存失败，请稍后重试"_s;
    }
    syncLease();
    refresh();
}

// Picks one image, checks it and hands it to the upload callback. A click during a running upload
// is ignored.
Task<> DesktopProfileCard::pickAndUpload()
{
    if (!m_in.onUploadAvatar || m_uploading)
        co_return;
    const auto alive = m_alive;
    QString path;
    qint64 size = 0;
    try {
        if (!m_in.picker)
            throw std::runtime_error("no picker");
        const ImFileTypeGroup images { u"图片"_s, { u"bmp"_s, u"gif"_s, u"jpeg"_s, u"jpg"_s, u"png"_s, u"webp"_s } };
        auto picking = m_in.picker->openFiles(images);
        const auto picked = co_await std::move(picking);
        // Dismissing the picker is not an error: the card stays as it was and nothing is said. If
        // several files come back, the first is used.
        if (picked.isEmpty() || picked.first().path.isEmpty())
            co_return;
        path = picked.first().path;
        // Existence and size are read from the disk, so a folder or a file that has vanished is
        // reported here, before any upload starts.
        const QFileInfo info(path);
        if (!info.exists() || !info.isFile())
            throw std::runtime_error("unreadable");
        size = info.size();
    } catch (...) {
        if (*alive)
            notice(u"无法打开系统文件选择器，请重试"_s);
        co_return;
    }
    // The wait above may have outlasted the card. This check covers the path without an exception;
    // the catch block makes its own.
    if (!*alive)
        co_return;
    // A file of exactly kAvatarMaxBytes is still accepted.
    if (size > kAvatarMaxBytes) {
        notice(u"图片过大（>5MB），请换一张"_s);
        co_return;
    }
    LocalFile file;
    file.path = path;
    // Qt's dialogs answer "/" paths: the name is the last segment of either kind.
    file.name = fileNameOfPath(path);
    file.size = size;
    file.mime = mimeOfName(file.name);
    m_uploading = true;
    refresh();
    auto uploading = m_in.onUploadAvatar(file);
    const auto url = co_await std::move(uploading);
    if (!*alive)
        co_return;
    m_uploading = false;
    // An absent or blank URL leaves the current avatar in place.
    if (url && !url->trimmed().isEmpty())
        m_avatarUrl = url->trimmed();
    refresh();
}

bool DesktopProfileCard::eventFilter(QObject* watched, QEvent* event)
{
    // Tracks whether an input method is in the middle of a composition. The event is passed on
    // afterwards, as the field needs it to show the text.
    if (watched == m_field && event->type() == QEvent::InputMethod)
        m_composing = !static_cast<QInputMethodEvent*>(event)->preeditString().isEmpty();
    if (watched == m_field && event->type() == QEvent::KeyPress) {
        auto* key = static_cast<QKeyEvent*>(event);
        // Consumed here, so Escape ends the edit and the key press goes no further than the field.
        if (key->key() == Qt::Key_Escape) {
            cancelSignatureEdit();
            return true;
        }
        // During composition Enter belongs to the input method, for instance to confirm a
        // candidate, and must not save half-typed text.
        if ((key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter) && !m_composing) {
            spawn(saveSignature());
            return true;
        }
    }
    return QWidget::eventFilter(watched, event);
}

// Opens the card as a modal route and finishes once the route delivers its result, so a caller can
// await the closing of the card.
Task<> showDesktopProfileCard(QWidget* context, DesktopProfileCardInputs inputs)
{
    auto* card = new DesktopProfileCard(std::move(inputs));
    auto* route = ModalRoute::open(context, card);
    // fromRgba() keeps the alpha byte, which the plain QRgb constructor of QColor ignores; 0x52 is
    // 82 of 255, about 32% black.
    route->setBarrierColor(QColor::fromRgba(0x52000000));
    co_await route->result();
}

} // namespace pelican
