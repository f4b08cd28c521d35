/*
 * Builds the sign-in page and keeps it in step with LoginPageModel, which holds the state. Edits
 * and sign-in taps go from the widgets to the model, its changed signal runs sync(), and sync()
 * writes the state back under m_syncing so that these writes are not taken for user input. A
 * single form is made once and moved between a wide page and a narrow page as size and platform
 * ask, so typed text and connections survive the switch. The account field groups phone numbers
 * before the page reads them.
 */
#include "ui/signin/login_page.h"

#include "core/spawn.h"
#include "state/identity/phone_number_formatter.h"
#include "ui/kit/controls/busy_spinner.h"
#include "ui/kit/controls/glass_panel.h"
#include "ui/kit/controls/styled_button.h"
#include "ui/kit/overlays/confirm_dialog.h"
#include "ui/kit/overlays/snack_bar_host.h"
#include "ui/kit/paint/ambient_background.h"
#include "ui/kit/style/desktop_visual.h"
#include "ui/kit/style/target_platform.h"
#include "ui/kit/style/theme.h"
#include "ui/update/update_status_parts.h"

#include <QApplication>
#include <QCheckBox>
#include <QHBoxLayout>
#include <QInputMethodEvent>
#include <QLabel>
#include <QPaintEvent>
#include <QPainter>
#include <QPointer>
#include <QPushButton>
#include <QRegularExpressionValidator>
#include <QScrollArea>
#include <QStackedLayout>
#include <QVBoxLayout>

using namespace Qt::Literals::StringLiterals;

namespace pelican {

namespace {

const QString kConsentReminder = u"请先勾选并同意《用户协议》和《隐私政策》"_s;
const QString kConsentHint = u"点击后需先同意用户协议和隐私政策"_s;

// Makes a label coloured through its palette and not a style sheet. Word wrap is on by default
// here; callers whose text must stay on one line turn it off afterwards.
QLabel* textLabel(const QString& text, qreal px, int weight, const QColor& color, QWidget* parent)
{
    auto* label = new QLabel(text, parent);
    label->setFont(theme().font(px, weight));
    QPalette palette = label->palette();
    palette.setColor(QPalette::WindowText, color);
    label->setPalette(palette);
    label->setWordWrap(true);
    return label;
}

QString fieldStyle()
{
    const Theme& t = theme();
    return u"QLineEdit{background:%1;border:1px solid %2;border-radius:12px;padding:0 12px;min-height:46px;color:%3;}"
           u"QLineEdit:focus{border:2px solid %4;}"_s.arg(t.colors.white.name(),
               t.colors.secondaryText.name(), t.colors.ink.name(), t.colors.brandStrong.name());
}

// The form's white ground, painted rather than set as the palette's window colour, which the
// form's widgets draw their outlines from.
class WhiteSurface : public QWidget {
protected:
    void paintEvent(QPaintEvent* event) override { QPainter(this).fillRect(event->rect(), theme().colors.white); }
};

ButtonStyle primaryStyle()
{
    ButtonStyle style = desktopNeutralDialogFilledButtonStyle();
    style.minimumSize = QSizeF(120, 52);
    style.radius = 14;
    return style;
}

// Signing in: disabled, but on the enabled fill, so that the white spinner can be seen.
ButtonStyle busyStyle()
{
    // Starts from the primary style so that size and radius stay the same when signing in begins.
    ButtonStyle style = primaryStyle();
    style.ground.disabled = style.ground.normal;
    return style;
}

ButtonStyle sendStyle()
{
    ButtonStyle style = desktopNeutralDialogTextButtonStyle();
    style.minimumSize = QSizeF(104, 46);
    return style;
}

} // namespace

// Connecting here, before any owner can, puts this slot first: Qt runs the slots of a signal in
// the order they were connected.
PhoneNumberLineEdit::PhoneNumberLineEdit(QWidget* parent)
    : QLineEdit(parent)
{
    // Typed, pasted and inserted text alike; the screen reads text() after this slot.
    connect(this, &QLineEdit::textChanged, this, [this] {
        reformat();
        // Remembered after formatting, so the next edit is compared with what the field really
        // showed.
        m_before = text();
    });
}

void PhoneNumberLineEdit::inputMethodEvent(QInputMethodEvent* event)
{
    // Set before the base class handles the event, because that call may change the text and so
    // run reformat(). On commit the preedit string is empty, and the committed text gets
    // formatted.
    m_composing = !event->preeditString().isEmpty();
    QLineEdit::inputMethodEvent(event);
}

// Runs the text through PhoneNumberFormatter, cuts the result to kMaxLength and puts the cursor
// where the formatter wants it. Text that is already right is left alone, since setText() would
// reset the cursor and the undo history.
void PhoneNumberLineEdit::reformat()
{
    if (!m_formatting || m_composing)
        return;
    const TextEditingValue edited { text(), cursorPosition(), cursorPosition(), -1, -1 };
    const TextEditingValue result = PhoneNumberFormatter::formatEditUpdate({ m_before }, edited);
    const QString limited = result.text.left(PhoneNumberFormatter::kMaxLength);
    if (limited == text())
        return;
    {
        // Without the block setText() would emit textChanged and enter this method again. For an
        // edit the owner's slots still run, as that signal is already being delivered.
        const QSignalBlocker block(this);
        setText(limited);
    }
    // The cut may leave the text shorter than the formatter's cursor: with 13 characters kept, a
    // cursor at 15 is set to 13.
    setCursorPosition(std::min(result.selectionBase, int(limited.size())));
}

// Order matters: the hooks are set on the model first, then the wide page and the form are built,
// then a layout is chosen, and only then does sync() fill the widgets it expects to exist.
LoginPage::LoginPage(LoginPageInputs inputs, ExternalUrlLauncher launcher, QWidget* parent)
    : QWidget(parent)
    , m_model(new LoginPageModel(std::move(inputs), {}, this))
    , m_launcher(std::move(launcher))
{
    setObjectName(u"login-page"_s);
    LoginPageHooks hooks;
    hooks.requestLegalConsent = [this] {
        if (auto* host = SnackBarHost::of(this))
            host->controller()->hideCurrent();
        SnackBarSpec spec;
        spec.text = kConsentReminder;
        spec.durationMs = 2000;
        SnackBarHost::show(this, std::move(spec));
    };
    hooks.legalConsentGiven = [this] {
        if (auto* host = SnackBarHost::of(this))
            host->controller()->hideCurrent();
    };
    // m_secret is still unset when the hooks are made; the lambda reads it when called, which must
    // be after buildForm() has run.
    hooks.focusSecret = [this] { m_secret->setFocus(Qt::OtherFocusReason); };
    hooks.confirmTakeover = [this](QString message) -> Task<bool> {
        // Lives in the coroutine, so it stays valid even if the page and this lambda are destroyed
        // while the dialog is open. After the await only this pointer and the answer are used, and
        // a vanished page counts as a refusal.
        QPointer<LoginPage> self(this);
        ConfirmDialogSpec spec;
        spec.title = u"账号已在其他设备登录"_s;
        spec.message = message + u"\n\n强制接管会让另一台设备退出登录。"_s;
        spec.confirmLabel = u"强制接管"_s;
        spec.cancelLabel = u"取消"_s;
        spec.barrierDismissible = false;
        const DialogAnswer answer = co_await ConfirmDialog::ask(this, std::move(spec));
        co_return self && answer == DialogAnswer::Confirmed;
    };
    m_model->setHooks(std::move(hooks));

    m_stack = new QStackedLayout(this);

    // Desktop: brand sidebar, divider, centred content.
    m_desktopPage = new QWidget(this);
    m_desktopPage->setObjectName(u"login-desktop-layout"_s);
    auto* row = new QHBoxLayout(m_desktopPage);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(0);
    auto* sidebar = new QWidget(m_desktopPage);
    sidebar->setObjectName(u"login-desktop-sidebar"_s);
    sidebar->setFixedWidth(264);
    auto* sidebarColumn = new QVBoxLayout(sidebar);
    sidebarColumn->setContentsMargins(0, 0, 0, 0);
    auto* surface = new QWidget(sidebar);
    surface->setObjectName(u"login-desktop-sidebar-surface"_s);
    surface->setAutoFillBackground(true);
    QPalette sidebarPalette = surface->palette();
    sidebarPalette.setColor(QPalette::Window, theme().colors.page);
    surface->setPalette(sidebarPalette);
    sidebarColumn->addWidget(surface);
    auto* surfaceColumn = new QVBoxLayout(surface);
    surfaceColumn->setContentsMargins(0, 0, 0, 0);
    auto* brandBox = new QWidget(surface);
    brandBox->setObjectName(u"login-desktop-brand"_s);
    surfaceColumn->addWidget(brandBox);
    auto* brand = new QVBoxLayout(brandBox);
    brand->setContentsMargins(28, 32, 28, 32);
    brand->setSpacing(10);
    brand->addWidget(new UpdateAppIcon(52, brandBox));
    auto* brandName = textLabel(u"鹈鹕AI"_s, 18, 600, theme().colors.ink, brandBox);
    brandName->setWordWrap(false);
    brand->addWidget(brandName);
    brand->addWidget(textLabel(u"你的智能业务助手"_s, 13, 400, theme().colors.secondaryText, brandBox));
    brand->addStretch(1);
    row->addWidget(sidebar);
    auto* divider = new QWidget(m_desktopPage);
    divider->setFixedWidth(1);
    // Palettes rather than style sheets here: a sheet on the form's column would put every
    // widget of the form under the style sheet style, which polishes, sizes and paints each
    // one again through its rules.
    divider->setAutoFillBackground(true);
    QPalette dividerPalette = divider->palette();
    dividerPalette.setColor(QPalette::Window, theme().colors.secondaryText);
    divider->setPalette(dividerPalette);
    row->addWidget(divider);
    auto* contentScroll = new QScrollArea(m_desktopPage);
    contentScroll->setObjectName(u"login-desktop-content-surface"_s);
    contentScroll->setWidgetResizable(true);
    contentScroll->setFrameShape(QFrame::NoFrame);
    // Built before it has a size, the page would find it needs a scroll bar, show it in its
    // first frame and take it away in the next: the bar is decided once it is shown, sized.
    contentScroll->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_contentScroll = contentScroll;
    auto* content = new WhiteSurface;
    content->setObjectName(u"login-desktop-form"_s);

    auto* contentColumn = new QVBoxLayout(content);
    contentColumn->addStretch(1);
    auto* centred = new QWidget(content);
    centred->setMaximumWidth(440);
    auto* centredColumn = new QVBoxLayout(centred);
    centredColumn->setSpacing(8);
    centredColumn->addWidget(textLabel(u"登录鹈鹕AI"_s, 24, 600, theme().colors.ink, centred));
    m_subtitleDesktop = textLabel({}, 14, 400, theme().colors.secondaryText, centred);
    centredColumn->addWidget(m_subtitleDesktop);
    centredColumn->addSpacing(16);
    m_desktopSlot = new QWidget(centred);
    auto* desktopSlotLayout = new QVBoxLayout(m_desktopSlot);
    desktopSlotLayout->setContentsMargins(0, 0, 0, 0);
    centredColumn->addWidget(m_desktopSlot);
    auto* hold = new QHBoxLayout;
    hold->addStretch(1);
    // The stretches of 1, 10 and 1 give the column ten twelfths of the width, up to its maximum of
    // 440. In a row 600 wide that would be 500, so it gets 440 and each side about 80.
    hold->addWidget(centred, 10);
    hold->addStretch(1);
    contentColumn->addLayout(hold);
    contentColumn->addStretch(1);
    // QScrollArea::setWidget() switches the widget's autoFillBackground on, so turning it off has
    // to come after this call.
    contentScroll->setWidget(content);
    // It paints its white itself (over the scroll area's fill otherwise).
    content->setAutoFillBackground(false);
    row->addWidget(contentScroll, 1);

    m_stack->addWidget(m_desktopPage);
    // Made where it most likely stays: moving a made form to another parent styles it again.
    m_form = buildForm(m_desktopSlot);

    connect(m_model, &LoginPageModel::changed, this, [this] { sync(); });
    // Not sized nor held yet: the wide layout for now, chosen for real when the page is shown
    // or sized, before it is drawn.
    if (testAttribute(Qt::WA_Resized) || parentWidget())
        chooseLayout();
    else
        useLayout(true);
    sync();
}

// Disposed of while the page's members still exist; the model is a child object and is deleted
// only later, in the base class destructor.
LoginPage::~LoginPage() { m_model->dispose(); }

// Creates the widgets for both ways to sign in, password and captcha, and wires them to the model;
// sync() later shows those that apply. The form only gets its parent here; useLayout() puts it in
// the slot's layout.
QWidget* LoginPage::buildForm(QWidget* parent)
{
    const Theme& t = theme();
    auto* form = new QWidget(parent);
    auto* column = new QVBoxLayout(form);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(12);

    m_selector = new QWidget(form);
    m_selector->setObjectName(u"login-provider-selector"_s);
    auto* selectorColumn = new QVBoxLayout(m_selector);
    selectorColumn->setContentsMargins(0, 0, 0, 4);
    selectorColumn->setSpacing(6);
    selectorColumn->addWidget(textLabel(u"登录业务方"_s, 12, 500, t.colors.secondaryText, m_selector));
    auto* segments = new QHBoxLayout;
    segments->setSpacing(0);
    // sync() finds this row as item 1 of the selector's layout, after the caption as item 0, so
    // nothing may be put before it or between them.
    selectorColumn->addLayout(segments);
    column->addWidget(m_selector);

    auto* account = new PhoneNumberLineEdit(form);
    m_account = account;
    m_account->setObjectName(u"login-account-field-box"_s);
    m_account->setStyleSheet(fieldStyle());
    m_account->setFont(t.font(15));
    column->addWidget(m_account);

    auto* secretRow = new QHBoxLayout;
    secretRow->setSpacing(8);
    m_secret = new QLineEdit(form);
    m_secret->setObjectName(u"login-secret-field-box"_s);
    m_secret->setStyleSheet(fieldStyle());
    m_secret->setFont(t.font(15));
    secretRow->addWidget(m_secret, 1);
    m_eye = new StyledButton(desktopNeutralDialogTextButtonStyle(), u"显示"_s, form);
    m_eye->setObjectName(u"login-password-visibility"_s);
    secretRow->addWidget(m_eye);
    m_send = new StyledButton(sendStyle(), u"发送验证码"_s, form);
    m_send->setObjectName(u"login-send-captcha-surface"_s);
    secretRow->addWidget(m_send);
    column->addLayout(secretRow);

    m_error = textLabel({}, 13, 400, QColor(0xD93025), form);
    m_error->setObjectName(u"login-error"_s);
    column->addWidget(m_error);

    auto* consentRow = new QHBoxLayout;
    consentRow->setSpacing(4);
    m_consent = new QCheckBox(form);
    m_consent->setObjectName(u"login-legal-consent"_s);
    // The box has no text of its own, as the sentence beside it is made of separate labels, so a
    // screen reader needs this name.
    m_consent->setAccessibleName(u"我已阅读并同意用户协议和隐私政策"_s);
    consentRow->addWidget(m_consent);
    auto* consentText = textLabel(u"我已阅读并同意"_s, 13, 400, t.colors.secondaryText, form);
    consentText->setWordWrap(false);
    consentRow->addWidget(consentText);
    const auto link = [&](PelicanLegalDocument document, const QString& key) {
        // The href only makes the text a link: the label emits linkActivated, and the document
        // captured by the slot decides what opens.
        auto* label = textLabel(u"<a href=\"doc\" style=\"color:%1;text-decoration:none;\">《%2》</a>"_s.arg(
                                    t.colors.brandStrong.name(), legalDocumentTitle(document)),
            13, 500, t.colors.brandStrong, form);
        label->setWordWrap(false);
        label->setObjectName(key);
        label->setAccessibleName(u"查看"_s + legalDocumentTitle(document));
        label->setTextInteractionFlags(Qt::LinksAccessibleByMouse | Qt::LinksAccessibleByKeyboard);
        // Must follow the interaction flags, as keyboard links make QLabel set its focus policy to
        // StrongFocus. With TabFocus a click on the link leaves the focus in the field being typed
        // in.
        label->setFocusPolicy(Qt::TabFocus);
        connect(label, &QLabel::linkActivated, this,
            [this, document] { spawn(showPelicanLegalDocument(this, document, m_launcher)); });
        return label;
    };
    auto* agreement = link(PelicanLegalDocument::ServiceAgreement, u"login-service-agreement"_s);
    consentRow->addWidget(agreement);
    consentRow->addWidget(textLabel(u"和"_s, 13, 400, t.colors.secondaryText, form));
    auto* privacy = link(PelicanLegalDocument::PrivacyPolicy, u"login-privacy-policy"_s);
    consentRow->addWidget(privacy);
    consentRow->addStretch(1);
    column->addLayout(consentRow);

    m_login = new StyledButton(primaryStyle(), u"登录"_s, form);
    m_login->setObjectName(u"login-button-surface"_s);
    m_login->setAccessibleName(u"登录"_s);
    // While signing in the button's text gives way to a small white spinner.
    auto* spinnerRow = new QHBoxLayout(m_login);
    spinnerRow->setContentsMargins(0, 0, 0, 0);
    m_loginSpinner = new BusySpinner(Qt::white, 18, m_login);
    m_loginSpinner->hide();
    spinnerRow->addWidget(m_loginSpinner, 0, Qt::AlignCenter);
    column->addWidget(m_login);

    // Reads text() rather than the signal's argument, which still holds the text as typed, before
    // the field's own slot grouped it.
    connect(m_account, &QLineEdit::textChanged, this, [this] {
        if (!m_syncing)
            m_model->setAccountText(m_account->text());
    });
    connect(m_secret, &QLineEdit::textChanged, this, [this](const QString& text) {
        if (!m_syncing)
            m_model->setSecretText(text);
    });
    // Enter gets to the model even while the login button is disabled, so loginTap() has to cope
    // with being called then.
    connect(m_secret, &QLineEdit::returnPressed, this, [this] { submitLogin(); });
    connect(m_account, &QLineEdit::returnPressed, this, [this] { m_secret->setFocus(Qt::TabFocusReason); });
    connect(m_send, &QAbstractButton::clicked, this, [this] { spawn(m_model->sendCaptchaTap()); });
    connect(m_login, &QAbstractButton::clicked, this, [this] { submitLogin(); });
    connect(m_eye, &QAbstractButton::clicked, this, [this] { m_model->togglePasswordVisible(); });
    // setChecked() in sync() also emits toggled; without the check the model's own value would be
    // sent back to it as a user's choice.
    connect(m_consent, &QCheckBox::toggled, this, [this](bool on) {
        if (!m_syncing)
            m_model->setLegalAccepted(on);
    });

    // Tab order: account, secret, send code (or eye), consent, the links, login.
    setTabOrder(m_account, m_secret);
    // Widgets hidden by the current mode are skipped when tabbing, so one chain serves both the
    // send button and the eye.
    setTabOrder(m_secret, m_send);
    setTabOrder(m_send, m_eye);
    setTabOrder(m_eye, m_consent);
    setTabOrder(m_consent, agreement);
    setTabOrder(agreement, privacy);
    setTabOrder(privacy, m_login);
    return form;
}

void LoginPage::submitLogin() { spawn(m_model->loginTap()); }

void LoginPage::setInputs(LoginPageInputs inputs) { m_model->setInputs(std::move(inputs)); }

// Mobile: ambient background, avatar, title and the form in a frosted panel. Made when the page
// first gets narrow: a desktop start never pays for its blur and icon.
void LoginPage::buildMobilePage()
{
    auto* mobileColumnHost = new QWidget;
    auto* mobileColumn = new QVBoxLayout(mobileColumnHost);
    mobileColumn->setContentsMargins(20, 24, 20, 24);
    mobileColumn->addStretch(1);
    auto* mobileCentre = new QWidget(mobileColumnHost);
    mobileCentre->setMaximumWidth(440);
    auto* mobileCentreColumn = new QVBoxLayout(mobileCentre);
    mobileCentreColumn->setSpacing(8);
    mobileCentreColumn->addWidget(new UpdateAppIcon(64, mobileCentre), 0, Qt::AlignHCenter);
    auto* mobileTitle = textLabel(u"登录鹈鹕AI"_s, 22, 600, theme().colors.ink, mobileCentre);
    mobileTitle->setAlignment(Qt::AlignHCenter);
    mobileCentreColumn->addWidget(mobileTitle);
    m_subtitleMobile = textLabel({}, 14, 400, theme().colors.secondaryText, mobileCentre);
    m_subtitleMobile->setAlignment(Qt::AlignHCenter);
    mobileCentreColumn->addWidget(m_subtitleMobile);
    m_mobileSlot = new QWidget;
    auto* mobileSlotLayout = new QVBoxLayout(m_mobileSlot);
    mobileSlotLayout->setContentsMargins(0, 0, 0, 0);
    GlassPanelOptions glass;
    glass.recipe = GlassRecipe::Login;
    glass.borderRadius = 26;
    glass.padding = QMargins(20, 20, 20, 20);
    glass.blur = true;
    mobileCentreColumn->addWidget(new GlassPanel(glass, m_mobileSlot, mobileCentre));
    auto* mobileHold = new QHBoxLayout;
    mobileHold->addStretch(1);
    mobileHold->addWidget(mobileCentre, 10);
    mobileHold->addStretch(1);
    mobileColumn->addLayout(mobileHold);
    mobileColumn->addStretch(1);
    auto* mobileScroll = new QScrollArea;
    mobileScroll->setWidgetResizable(true);
    mobileScroll->setFrameShape(QFrame::NoFrame);
    // Lets the ambient background show through the scroll area and the widget it scrolls.
    mobileScroll->setStyleSheet(u"QScrollArea, QScrollArea > QWidget > QWidget{background:transparent;}"_s);
    mobileScroll->setWidget(mobileColumnHost);
    m_mobilePage = new AmbientBackground(AmbientPage::Login, mobileScroll, this);
    m_mobilePage->setObjectName(u"login-mobile-layout"_s);

    // A switch of layout does not run sync(), and earlier runs skipped this label while it did not
    // exist, so the current subtitle is copied in here.
    m_subtitleMobile->setText(m_model->subtitle());
    m_stack->addWidget(m_mobilePage);
}

void LoginPage::chooseLayout()
{
    // Until its layout has sized it, the page takes the width of what holds it.
    const QWidget* sized = testAttribute(Qt::WA_Resized) || !parentWidget() ? this : parentWidget();
    const TargetPlatform platform = targetPlatformOf(this);
    // Wide only on Windows and macOS and from kDesktopMinWidth up, that width included; other
    // platforms get the narrow layout at any width.
    useLayout(sized->width() >= kDesktopMinWidth && (platform == TargetPlatform::Windows || platform == TargetPlatform::MacOS));
}

// Moves the one form into the slot of the chosen page and shows that page. A call that changes
// nothing returns at once, which keeps the calls from resizing and showing cheap.
void LoginPage::useLayout(bool desktop)
{
    // m_layoutChosen lets the first call through even if m_desktop already has the wanted value;
    // otherwise the form might never be put in a layout.
    if (m_layoutChosen && desktop == m_desktop)
        return;
    m_layoutChosen = true;
    m_desktop = desktop;
    if (!desktop && !m_mobilePage)
        buildMobilePage();
    // Read only after buildMobilePage(), which is what sets m_mobileSlot.
    QWidget* slot = desktop ? m_desktopSlot : m_mobileSlot;
    // Taken before the move, since setParent() hides the form and a field in it loses the focus.
    const QPointer<QWidget> focused = QApplication::focusWidget();
    if (m_form->parentWidget() != slot)
        m_form->setParent(slot);
    slot->layout()->addWidget(m_form);
    // setParent() leaves a widget hidden until it is shown again.
    m_form->show();
    m_stack->setCurrentWidget(desktop ? m_desktopPage : m_mobilePage);
    if (focused && m_form->isAncestorOf(focused))
        focused->setFocus();
}

void LoginPage::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    chooseLayout();
}

void LoginPage::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    chooseLayout();
    if (m_contentScroll->verticalScrollBarPolicy() != Qt::ScrollBarAsNeeded)
        m_contentScroll->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
}

// Writes the model's state into the widgets. It has no early return, and a new one would have to
// clear m_syncing, or later typing would no longer reach the model.
void LoginPage::sync()
{
    m_syncing = true;
    const LoginPageModel& m = *m_model;
    const bool password = m.usesPassword();
    m_subtitleDesktop->setText(m.subtitle());
    if (m_subtitleMobile)
        m_subtitleMobile->setText(m.subtitle());

    // Segments follow the tabs (or the providers); rebuilt only when those change.
    QString segmentKey = QString::number(m.showsBusinessTabs()) + QString::number(int(m.inputs().providerCode))
        + (m.inputs().businessTab ? loginBusinessTabName(*m.inputs().businessTab) : QString());
    for (const BusinessProviderCode code : m.inputs().providerOptions)
        segmentKey += wireCode(code);
    // The key includes the chosen provider and tab, so a new choice also rebuilds the row; that is
    // how the filled style moves to another segment.
    const bool rebuild = segmentKey != m_segmentKey;
    m_segmentKey = segmentKey;
    if (rebuild) {
        // Deferred, because the click that led here may come from one of these segments, whose
        // handler is still running.
        for (StyledButton* segment : m_segments)
            segment->deleteLater();
        m_segments.clear();
    }
    m_selector->setVisible(m.showProviderSelector());
    auto* segmentRow = qobject_cast<QHBoxLayout*>(m_selector->layout()->itemAt(1)->layout());
    const auto addSegment = [&](const QString& label, const QString& key, bool current, std::function<void()> tap) {
        ButtonStyle style = current ? desktopNeutralDialogFilledButtonStyle() : desktopNeutralDialogTextButtonStyle();
        style.minimumSize = QSizeF(120, 38);
        auto* segment = new StyledButton(style, label, m_selector);
        segment->setObjectName(key);
        segment->setAccessibleName(label + u"登录"_s);
        segment->setCheckable(true);
        segment->setChecked(current);
        // A click toggles a checkable button before clicked is emitted, so the chosen segment
        // would show as unchecked. Its state is put back before tap(), which may retire the
        // segment through a rebuild.
        connect(segment, &QAbstractButton::clicked, this, [this, tap, segment, current] {
            segment->setChecked(current);
            tap();
        });
        segmentRow->addWidget(segment, 1);
        m_segments.push_back(segment);
    };
    if (!rebuild) {
    } else if (m.showsBusinessTabs()) {
        for (const LoginBusinessTab tab : { LoginBusinessTab::Garment, LoginBusinessTab::Crm }) {
            addSegment(loginBusinessTabLabel(tab), u"login-business-tab-"_s + loginBusinessTabName(tab),
                m.inputs().businessTab == tab, [this, tab] { m_model->selectBusinessTab(tab); });
        }
    } else if (m.showProviderSelector()) {
        for (const BusinessProviderCode code : m.inputs().providerOptions) {
            addSegment(displayName(code), u"login-provider-"_s + wireCode(code), m.inputs().providerCode == code,
                [this, code] { m_model->selectProvider(code); });
        }
    }

    m_account->setPlaceholderText(password ? u"桦树账号"_s : u"手机号"_s);
    // The cast holds because buildForm() makes m_account a PhoneNumberLineEdit. The mode is set
    // before the text below, whose textChanged reformats by it.
    static_cast<PhoneNumberLineEdit*>(m_account)->setFormatting(!password);
    // The number field's 13 characters are kept by the formatter after it ran, so a pasted
    // number is grouped before it is cut.
    m_account->setInputMethodHints(password ? Qt::ImhNone : Qt::ImhDialableCharactersOnly);
    // Compared first: setText() sends the cursor to the end, which would disturb typing in the
    // middle when the model answers an edit.
    if (m_account->text() != m.accountText())
        m_account->setText(m.accountText());
    m_secret->setPlaceholderText(password ? u"密码"_s : u"短信验证码"_s);
    // Setting the length limit resets the field's edit state, so only on a change of mode.
    const int secretLimit = password ? 32767 : 6;
    // Comes before the text is set: under the old limit of 6 a longer password would be cut to six
    // characters.
    if (m_secret->maxLength() != secretLimit)
        m_secret->setMaxLength(secretLimit);
    if (password) {
        m_secret->setValidator(nullptr);
        m_secret->setEchoMode(m.passwordVisible() ? QLineEdit::Normal : QLineEdit::Password);
        m_secret->setInputMethodHints(Qt::ImhSensitiveData | Qt::ImhNoPredictiveText | Qt::ImhNoAutoUppercase);
    } else {
        // Made only when none is set, as sync() runs again on model changes. The pattern also
        // accepts empty text, so the field can be cleared.
        if (!m_secret->validator())
            m_secret->setValidator(new QRegularExpressionValidator(QRegularExpression(u"[0-9]*"_s), m_secret));
        m_secret->setEchoMode(QLineEdit::Normal);
        m_secret->setInputMethodHints(Qt::ImhDigitsOnly);
    }
    if (m_secret->text() != m.secretText())
        m_secret->setText(m.secretText());

    // The eye and the send button share the end of the row; the mode shows exactly one of them.
    m_eye->setVisible(password);
    m_eye->setText(m.passwordVisible() ? u"隐藏"_s : u"显示"_s);
    m_eye->setToolTip(m.passwordVisible() ? u"隐藏密码"_s : u"显示密码"_s);
    m_eye->setEnabled(!m.isLoggingIn());
    m_send->setVisible(!password);
    m_send->setText(m.sendCaptchaLabel());
    m_send->setAccessibleName(m.sendCaptchaLabel());
    m_send->setEnabled(m.canAttemptSendCaptcha());
    // Where the model lets the button be tapped before consent is given, this tells screen reader
    // users what is needed first.
    m_send->setAccessibleDescription(m.canAttemptSendCaptcha() && !m.legalAccepted() ? kConsentHint : QString());

    m_error->setVisible(m.errorText().has_value());
    m_error->setText(m.errorText().value_or(QString()));
    m_consent->setChecked(m.legalAccepted());
    m_consent->setEnabled(!m.isBusy());

    // Style, text and spinner change together, all by isLoggingIn(). The accessible name from
    // buildForm() stays, so the button keeps a name while it shows no text.
    m_login->setButtonStyle(m.isLoggingIn() ? busyStyle() : primaryStyle());
    m_login->setText(m.isLoggingIn() ? QString() : u"登录"_s);
    m_loginSpinner->setVisible(m.isLoggingIn());
    m_login->setEnabled(m.canAttemptLogin());
    m_login->setAccessibleDescription(m.canAttemptLogin() && !m.legalAccepted() ? kConsentHint : QString());
    m_syncing = false;
}

} // namespace pelican
