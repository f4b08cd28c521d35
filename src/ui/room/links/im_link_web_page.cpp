/*
 * Builds a page around one link, with a title bar, a menu and either an embedded web view or a
 * plain address with a browser button. The current address starts as the link itself and follows
 * the view through navigated(); copying and opening externally both use that address, not the
 * original link. Closing goes to the owner's callback if there is one, otherwise the page pops
 * itself from its navigator.
 */
#include "ui/room/links/im_link_web_page.h"

#include "core/spawn.h"
#include "ui/kit/controls/styled_button.h"
#include "ui/kit/navigation/navigator.h"
#include "ui/kit/navigation/post_frame.h"
#include "ui/kit/overlays/snack_bar_host.h"
#include "ui/kit/style/desktop_visual.h"
#include "ui/kit/style/theme.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QMenu>
#include <QPointer>
#include <QToolButton>
#include <QVBoxLayout>

namespace pelican {

namespace {

// The glyph is the button's text, so the tip doubles as the accessible name; otherwise a screen
// reader would get the bare symbol.
QToolButton* barButton(QWidget* parent, const QString& name, const QString& tip, const QString& glyph)
{
    auto* b = new QToolButton(parent);
    b->setObjectName(name);
    b->setToolTip(tip);
    b->setAccessibleName(tip);
    b->setText(glyph);
    b->setAutoRaise(true);
    b->setCursor(Qt::PointingHandCursor);
    b->setFixedSize(40, 40);
    return b;
}

} // namespace

InAppWebView::~InAppWebView() = default;

// The initialisers read m_link, not the parameter, which has already been moved from; this depends
// on m_link being declared before the address members.
ImLinkWebPage::ImLinkWebPage(ImLinkPresentation link, std::function<void()> onClose, InAppWebViewFactory webView,
    ExternalUrlLauncher launcher, QWidget* parent)
    : QWidget(parent)
    , m_link(std::move(link))
    , m_onClose(std::move(onClose))
    , m_launcher(launcher ? std::move(launcher) : systemUrlLauncher())
    , m_currentUrl(m_link.text)
    , m_currentUri(m_link.uri.toUrl())
{
    setObjectName(QStringLiteral("im-link-web-page"));
    // The fill uses the palette's Window colour, which is why white is set there.
    setAutoFillBackground(true);
    QPalette pal = palette();
    pal.setColor(QPalette::Window, Qt::white);
    setPalette(pal);
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);

    auto* bar = new QHBoxLayout;
    bar->setContentsMargins(4, 0, 4, 0);
    m_close = barButton(this, QStringLiteral("im-link-web-close"), QStringLiteral("关闭"), QStringLiteral("✕"));
    connect(m_close, &QAbstractButton::clicked, this, &ImLinkWebPage::close);
    bar->addWidget(m_close);
    m_title = new QLabel(m_link.host, this);
    m_title->setAlignment(Qt::AlignCenter);
    m_title->setFont(theme().font(16));
    QPalette titlePalette = m_title->palette();
    titlePalette.setColor(QPalette::WindowText, QColor::fromRgba(0xFF202020));
    m_title->setPalette(titlePalette);
    bar->addWidget(m_title, 1);
    // Only an embedded page gets these two buttons; elsewhere both pointers stay null and are
    // tested before use below.
    if (m_onClose) {
        m_back = barButton(this, QStringLiteral("im-link-web-back"), QStringLiteral("后退"), QStringLiteral("‹"));
        m_reload = barButton(this, QStringLiteral("im-link-web-reload"), QStringLiteral("刷新"), QStringLiteral("↻"));
        bar->addWidget(m_back);
        bar->addWidget(m_reload);
    }
    auto* more = barButton(this, QStringLiteral("im-link-web-more"), QStringLiteral("更多"), QStringLiteral("⋯"));
    m_more = more;
    m_menu = new QMenu(this);
    m_menu->setStyleSheet(QStringLiteral("QMenu { background: white; border: 1px solid rgba(31,29,26,18);"
                                         " border-radius: 12px; padding: 4px; }"
                                         "QMenu::item { min-height: 48px; padding: 0 16px; color: #202020; }"));
    m_menu->addAction(QStringLiteral("复制链接"), this, &ImLinkWebPage::copyCurrent);
    m_menu->addAction(QStringLiteral("在浏览器中打开"), this, &ImLinkWebPage::openExternal);
    more->setMenu(m_menu);
    // A plain click opens the menu at once, since the button has no action of its own.
    more->setPopupMode(QToolButton::InstantPopup);
    more->setStyleSheet(QStringLiteral("QToolButton::menu-indicator { image: none; width: 0; }"));
    bar->addWidget(more);
    column->addLayout(bar);

    // An empty factory and a factory that returns null both lead to the address fallback.
    m_view = webView ? webView(this) : nullptr;
    if (m_view) {
        // Connected before load(), so that an address change reported during loading is not
        // missed.
        connect(m_view, &InAppWebView::urlChanged, this, &ImLinkWebPage::navigated);
        if (m_back)
            connect(m_back, &QAbstractButton::clicked, m_view, &InAppWebView::goBack);
        if (m_reload)
            connect(m_reload, &QAbstractButton::clicked, m_view, &InAppWebView::reload);
        column->addWidget(m_view, 1);
        m_view->load(m_currentUri);
    } else {
        // No web view here: the address, and the browser one click away.
        if (m_back)
            m_back->setEnabled(false);
        if (m_reload)
            m_reload->setEnabled(false);
        auto* body = new QVBoxLayout;
        body->setContentsMargins(24, 24, 24, 24);
        body->setSpacing(16);
        // Spare height is split 1 to 2 with the stretch below the button: of 300 spare pixels, 100
        // go above the address and 200 below.
        body->addStretch(1);
        auto* address = new QLabel(m_link.text, this);
        address->setObjectName(QStringLiteral("im-link-web-address"));
        address->setWordWrap(true);
        address->setAlignment(Qt::AlignCenter);
        address->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
        address->setFont(theme().font(13));
        body->addWidget(address);
        auto* external = new StyledButton(desktopNeutralDialogTextButtonStyle(), QStringLiteral("在浏览器中打开"), this);
        external->setObjectName(QStringLiteral("im-link-web-open-external"));
        connect(external, &QAbstractButton::clicked, this, &ImLinkWebPage::openExternal);
        m_external = external;
        body->addWidget(external, 0, Qt::AlignHCenter);
        body->addStretch(2);
        column->addLayout(body, 1);
    }
}

ImLinkWebPage::~ImLinkWebPage() = default;

// Keeps the copied text, the external URL and the title in step. An invalid URL is ignored, so the
// last valid address stays in use.
void ImLinkWebPage::navigated(const QUrl& url)
{
    if (!url.isValid())
        return;
    m_currentUri = url;
    // Percent-encoded for the clipboard: a path of /文 is copied as /%E6%96%87. Until the first
    // navigation the copied text is the link's own text.
    m_currentUrl = url.toString(QUrl::FullyEncoded);
    m_title->setText(url.host());
}

void ImLinkWebPage::notify(const QString& text)
{
    SnackBarSpec spec;
    spec.text = text;
    SnackBarHost::show(this, spec);
}

void ImLinkWebPage::copyCurrent()
{
    auto* clipboard = QGuiApplication::clipboard();
    if (!clipboard) {
        notify(QStringLiteral("复制失败，请重试"));
        return;
    }
    clipboard->setText(m_currentUrl);
    notify(QStringLiteral("链接已复制"));
}

void ImLinkWebPage::openExternal()
{
    // The lambda captures nothing and takes its data as parameters, because a coroutine keeps its
    // parameters in its own frame, while captures would vanish with the temporary lambda. The
    // launch can therefore outlast the page.
    spawn([](QPointer<ImLinkWebPage> self, ExternalUrlLauncher launcher, QUrl url) -> Task<> {
        bool opened = false;
        try {
            // Both the call and the wait sit inside the try, so an exception from either counts as
            // not opened.
            auto launching = launcher(std::move(url));
            opened = co_await std::move(launching);
        } catch (...) {
            opened = false;
        }
        // If the page was closed in the meantime, a failure is not reported, as there is nowhere
        // left to show it.
        if (!opened && self)
            self->notify(QStringLiteral("无法打开链接"));
    }(QPointer<ImLinkWebPage>(this), m_launcher, m_currentUri));
}

void ImLinkWebPage::close()
{
    if (m_closing)
        return;
    // With a callback the owner decides what closing means, and m_closing stays false.
    if (m_onClose) {
        m_onClose();
        return;
    }
    // Set before the pop is queued, so that a second click cannot pop twice.
    m_closing = true;
    update();
    // The pop is deferred past the current frame, and the navigator is looked up only then.
    addPostFrameCallback(this, [this] {
        if (auto* navigator = Navigator::of(this))
            navigator->popPage(this);
    });
}

} // namespace pelican
