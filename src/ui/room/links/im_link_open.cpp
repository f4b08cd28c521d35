/*
 * Decides where a message link opens and carries it out. openImLink() first asks the login link
 * policy, and a denial ends in a modal dialog instead of an opened link. A permitted link goes to
 * the in-app opener or to a URL launcher, depending on the platform, the scheme and which openers
 * the options hold.
 */
#include "ui/room/links/im_link_open.h"

#include "protocol/identity/beacon_login_link_policy.h"
#include "ui/kit/controls/styled_button.h"
#include "ui/kit/overlays/modal_route.h"
#include "ui/kit/paint/paint_context.h"
#include "ui/kit/style/desktop_visual.h"

#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QPointer>
#include <QVBoxLayout>

namespace pelican {

namespace {

class RefusalDialog : public QWidget {
public:
    explicit RefusalDialog(const QString& reason)
    {
        setObjectName(QStringLiteral("im-link-refusal"));
        const auto& t = theme();
        auto* column = new QVBoxLayout(this);
        column->setContentsMargins(24, 24, 24, 16);
        column->setSpacing(18);
        auto* text = new QLabel(reason, this);
        text->setWordWrap(true);
        text->setFont(t.font(t.type.bodyLarge));
        column->addWidget(text);
        button = new StyledButton(desktopNeutralDialogFilledButtonStyle(), QStringLiteral("好的"), this);
        button->setObjectName(QStringLiteral("im-link-refusal-ok"));
        column->addWidget(button, 0, Qt::AlignRight);
        connect(button, &QAbstractButton::clicked, this, [this] {
            if (auto* route = ModalRoute::of(this))
                route->dismiss();
        });
        // Focus given to the dialog as a whole lands on its only button, so the keyboard can close
        // it.
        setFocusProxy(button);
    }

    // The width is fixed at 320, which leaves 272 for the wrapped text between the 24 margins; the
    // height comes from the layout.
    QSize sizeHint() const override { return { 320, QWidget::sizeHint().height() }; }
    StyledButton* button = nullptr;

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        QPainterPath path;
        path.addRoundedRect(QRectF(rect()), 12, 12);
        p.fillPath(path, Qt::white);
    }
};

} // namespace

ImLinkOpenTarget imLinkOpenTargetFor(const ImLinkPresentation& link, TargetPlatform platform)
{
    // Both conditions must hold: on a mobile platform an http link still goes to the external
    // browser.
    return isMobilePlatform(platform) && link.isHttps() ? ImLinkOpenTarget::InAppWebView
                                                        : ImLinkOpenTarget::ExternalBrowser;
}

Task<> showImLinkRefusal(QWidget* context, QString reason)
{
    auto* dialog = new RefusalDialog(reason);
    auto* route = ModalRoute::open(context, dialog);
    // The dialog is touched only before the wait below, so it does not matter here whether closing
    // the route destroys it.
    dialog->button->setFocus();
    co_await route->result();
}

Task<bool> openImLink(QWidget* context, ImLinkPresentation link, std::optional<QString> staffId,
    ImLinkDesktopOpener desktopOpen, ImLinkOpenOptions options)
{
    // Tracks whether the widget still exists, as a dialog or page can be shown only over a live
    // one.
    QPointer<QWidget> guard(context);
    if (const auto reason = beaconLoginOpenDeniedReason(link.uri, staffId)) {
        // Without a live context the refusal is silent, but the result is still true and the link
        // stays unopened.
        if (guard)
            co_await showImLinkRefusal(guard, *reason);
        co_return true;
    }
    // Taken but never called: the desktop has no in-app web view, the browser takes every link.
    Q_UNUSED(desktopOpen);
    const TargetPlatform platform = targetPlatformOf(context);
    // A mobile https link with no inApp opener falls through to the launcher below.
    if (imLinkOpenTargetFor(link, platform) == ImLinkOpenTarget::InAppWebView && options.inApp && guard) {
        co_await options.inApp(guard, link);
        co_return true;
    }
    // An options object may carry an empty launcher, and calling an empty std::function would
    // throw.
    const ExternalUrlLauncher launcher = options.launcher ? options.launcher : systemUrlLauncher();
    co_return co_await launcher(link.uri.toUrl());
}

} // namespace pelican
