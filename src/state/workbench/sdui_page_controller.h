#pragma once

#include "core/clock.h"
#include "core/controller_base.h"
#include "core/json.h"
#include "core/task.h"
#include "net/workbench/sdui_request_exception.h"
#include "protocol/workbench/sdui_json.h"
#include "protocol/workbench/sdui_page_payload.h"
#include "state/workbench/sdui_host.h"

#include <QPointer>
#include <QString>

#include <functional>
#include <memory>
#include <optional>

namespace pelican {

class SduiClient;
class SduiSurfaces;
class SduiUrlOpener;

/// The life of one workbench page view without its widgets: loads through the client with a
/// generation so only the latest counts, polls at the page's interval after each completed
/// load, retries a failed first load after 10, 20, then 30 s with a countdown on the ambient
/// clock, switches in place (and back when that fails), refreshes when shown again, and makes
/// the page's `SduiHost`. The view renders its state and forwards input. UI thread.
class SduiPageController : public ControllerBase {
    Q_OBJECT
public:
    static constexpr auto kHomePageId = "wb.home";
    static constexpr int kRetryStepSeconds = 10;
    static constexpr int kRetryMaxSeconds = 30;

    /// The page as its owner configures it; a new one is compared with the previous.
    struct Config {
        std::shared_ptr<SduiClient> client;
        QString pageId;
        SduiHost::StaffPickerSource staffPicker;
        /// The embedded workbench tab: no back, the skeleton until the first payload, retries
        /// after every first-load failure, no failure toasts.
        bool embeddedHome = false;
        bool desktopLayout = false;
        /// Space below the body when there is no bottom bar.
        qreal bottomPadding = 0;
        /// Told about every payload shown.
        std::function<void(const SduiPagePayload&)> onPayload;
        SduiHost::OpenNative nativeRouter;
        /// The title while no payload is shown.
        QString fallbackTitle;
    };

    /// What the view lends the page: its surfaces and navigation.
    struct Hooks {
        /// Toasts, confirmations and sheets; without them no toast shows and taps that need a
        /// choice do nothing.
        std::shared_ptr<SduiSurfaces> surfaces {};
        /// Empty: the system's browser.
        std::shared_ptr<SduiUrlOpener> urlOpener {};
        /// Opens another page on top (not in place); `onReturn` runs when it closes. Without it
        /// only in-place page changes open.
        std::function<void(const SduiViewContext&, const QString& pageId, std::function<void()> onReturn)>
            pushPage {};
        /// Leaves the page; without it the page's back action does nothing.
        SduiHost::Back back {};
        /// Where the page's own toasts go; without it they go to no element.
        std::function<SduiViewContext()> toastContext {};
        /// Runs `fn` after the frame that shows the new payload; empty: on the next turn.
        std::function<void(std::function<void()> fn)> afterFrame {};
    };

    SduiPageController(Config config, Hooks hooks, QObject* parent = nullptr);
    ~SduiPageController() override;

    /// The first load.
    void start();
    /// Resets when the page id or the client differ; otherwise nothing.
    void setConfig(Config config);
    const Config& config() const { return m_config; }

    const QString& currentPageId() const { return m_currentPageId; }
    SduiHost* host() const { return m_host.data(); }
    /// The payload shown, or none.
    const std::optional<SduiPagePayload>& payload() const { return m_payload; }
    /// True only while no payload is shown and a load runs.
    bool isLoading() const { return m_loading; }
    const std::optional<QString>& errorMessage() const { return m_errorMessage; }
    const std::optional<SduiErrorKind>& errorKind() const { return m_errorKind; }
    /// Seconds until the automatic retry; 0 when none waits.
    int retryCountdown() const { return m_retryCountdown; }
    int retryAttempts() const { return m_retryAttempts; }
    qint64 loadGeneration() const { return m_loadGeneration; }
    /// Moves whenever another payload is shown or the page resets (views rebuild then).
    quint64 revision() const { return m_revision; }
    /// The title: the payload's (even when empty), else the fallback.
    QString title() const;
    /// Laid out for the desktop and showing "wb.home".
    bool isDesktopHome() const;

    /// A reload that keeps what is shown and reuses the cached template.
    void reloadQuietly();
    /// The error view's and skeleton's button: loads at once, the retry waits start over.
    void retryNow();
    /// Switches this page to `pageId` in place; a failed load switches back.
    void switchInPlace(const QString& pageId);
    /// A page opened from here closed, or the app came back while this page was on top:
    /// refreshes unless nothing is shown or the page has a "submit" action.
    void refreshWhenShownAgain();

    /// Loads the current page; completes when the load has been applied or dropped.
    Task<> load(bool reuseTemplate);

private:
    void reset();
    void makeHost();
    void stopRetry();
    void startRetry();
    void schedulePoll(qint64 seconds);
    void undoSwitch();
    void toast(const QString& message, const QString& tone);
    void show(SduiPagePayload payload);
    Task<> loadHomeActivities(qint64 generation, std::shared_ptr<SduiClient> client, SduiPagePayload received);

    Config m_config;
    Hooks m_hooks;
    QString m_currentPageId;
    QPointer<SduiHost> m_host;
    std::optional<SduiPagePayload> m_payload;
    /// The extra activity cards last loaded for the home (a list).
    SduiJson m_loadedActivities;
    bool m_loading = true;
    std::optional<QString> m_errorMessage;
    std::optional<SduiErrorKind> m_errorKind;
    Timer m_pollTimer;
    Timer m_retryTimer;
    int m_retryCountdown = 0;
    int m_retryAttempts = 0;
    qint64 m_loadGeneration = 0;
    quint64 m_revision = 0;
    std::optional<QString> m_previousPageId;
};

} // namespace pelican
