#pragma once

#include "protocol/im/im_link_presentation.h"
#include "ui/platform/external_url_launcher.h"

#include <QUrl>
#include <QWidget>

#include <functional>

class QAbstractButton;
class QLabel;
class QMenu;

namespace pelican {

/// The in-app web view as the link page uses it. Only mobile targets have one; the desktop
/// build ships none, so the page is never shown there.
class InAppWebView : public QWidget {
    Q_OBJECT
public:
    using QWidget::QWidget;
    ~InAppWebView() override;

    virtual void load(const QUrl& url) = 0;
    virtual void goBack() = 0;
    virtual void reload() = 0;

Q_SIGNALS:
    /// The view navigated to another address.
    void urlChanged(const QUrl& url);
};

using InAppWebViewFactory = std::function<InAppWebView*(QWidget* parent)>;

/// A full-screen web page of one link: a close button, the host as title, back and reload when
/// embedded in a desktop pane (`onClose` given), and a menu to copy the address or open it in
/// the browser. Without `onClose` the page closes by popping its own route. Without a web view
/// (desktop builds) the body shows the address, selectable, with "在浏览器中打开".
class ImLinkWebPage : public QWidget {
    Q_OBJECT
public:
    ImLinkWebPage(ImLinkPresentation link, std::function<void()> onClose, InAppWebViewFactory webView,
        ExternalUrlLauncher launcher = systemUrlLauncher(), QWidget* parent = nullptr);
    ~ImLinkWebPage() override;

    const ImLinkPresentation& link() const { return m_link; }
    const QString& currentUrl() const { return m_currentUrl; }
    bool isClosing() const { return m_closing; }
    QAbstractButton* closeButton() const { return m_close; }
    /// Null without `onClose`.
    QAbstractButton* backButton() const { return m_back; }
    QAbstractButton* reloadButton() const { return m_reload; }
    QAbstractButton* menuButton() const { return m_more; }
    /// The body's "在浏览器中打开" when there is no web view, else null.
    QAbstractButton* externalButton() const { return m_external; }
    QMenu* menu() const { return m_menu; }
    QLabel* title() const { return m_title; }
    InAppWebView* webView() const { return m_view; }

    void copyCurrent();
    void openExternal();
    void close();

private:
    void navigated(const QUrl& url);
    void notify(const QString& text);

    ImLinkPresentation m_link;
    std::function<void()> m_onClose;
    ExternalUrlLauncher m_launcher;
    QString m_currentUrl;
    QUrl m_currentUri;
    bool m_closing = false;
    InAppWebView* m_view = nullptr;
    QAbstractButton* m_close = nullptr;
    QAbstractButton* m_back = nullptr;
    QAbstractButton* m_reload = nullptr;
    QAbstractButton* m_more = nullptr;
    QAbstractButton* m_external = nullptr;
    QMenu* m_menu = nullptr;
    QLabel* m_title = nullptr;
};

} // namespace pelican
