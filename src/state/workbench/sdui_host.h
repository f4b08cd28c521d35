#pragma once

#include "core/completer.h"
#include "core/controller_base.h"
#include "core/task.h"
#include "protocol/workbench/sdui_page_payload.h"
#include "state/workbench/sdui_view_context.h"
#include "state/workbench/sdui_view_states.h"

#include <QHash>
#include <QString>

#include <functional>
#include <memory>
#include <optional>

namespace pelican {

class SduiClient;
class SduiFormHandle;
struct SduiStaffPicker;
class SduiSurfaces;
class SduiUrlOpener;

/// The object through which the nodes of one workbench page act: the server client, the page
/// document now shown, the forms mounted on the page, the page view's navigation and the
/// ordered app-visit reports. One per page view at a time (a fresh one after each reset);
/// `dispose()` turns every operation into a no-op. UI thread only.
class SduiHost : public ControllerBase {
    Q_OBJECT
public:
    /// Completes when the page has been reloaded.
    using Refresh = std::function<Task<>()>;
    /// With `replace` the page view switches in place; otherwise a new page view is pushed.
    using OpenPage = std::function<void(const SduiViewContext&, const QString& pageId, bool replace)>;
    /// Leaves the page.
    using Back = std::function<void(const SduiViewContext&)>;
    using OnReturn = std::function<void()>;
    /// Whether a native screen was opened; `onReturn` runs when it closes.
    using OpenNative
        = std::function<bool(const SduiViewContext&, const QString& key, OnReturn onReturn)>;
    /// The app's staff picker, or null while none is available (nobody signed in).
    using StaffPickerSource = std::function<std::shared_ptr<SduiStaffPicker>()>;

    /// What the page view gives its host.
    struct Wiring {
        std::shared_ptr<SduiClient> client;
        bool desktopLayout = false;
        Refresh refresh;
        OpenPage openPage;
        Back back;
        /// Empty when the page view has no native router.
        OpenNative openNative;
        /// Empty when the app has no staff picker for pages.
        StaffPickerSource staffPicker;
        /// Toasts, confirmations and sheets.
        std::shared_ptr<SduiSurfaces> surfaces;
        /// Empty: the system's browser.
        std::shared_ptr<SduiUrlOpener> urlOpener;
    };

    explicit SduiHost(Wiring wiring, QObject* parent = nullptr);
    ~SduiHost() override;

    const std::shared_ptr<SduiClient>& client() const { return m_wiring.client; }
    bool desktopLayout() const { return m_wiring.desktopLayout; }
    /// Null when the page view gave none.
    std::shared_ptr<SduiSurfaces> surfaces() const { return m_wiring.surfaces; }
    std::shared_ptr<SduiUrlOpener> urlOpener() const;

    /// The document now shown; the empty page before the first load.
    const SduiPagePayload& payload() const { return m_payload; }
    void setPayload(SduiPagePayload payload);
    /// The page being loaded in place after a replacing navigation.
    const std::optional<QString>& pendingPageId() const { return m_pendingPageId; }
    void setPendingPageId(std::optional<QString> pageId);

    /// Stores `form` under `id`, replacing any other, and returns it. The host does not keep
    /// a form alive: one that goes away unregistered counts as absent.
    std::shared_ptr<SduiFormHandle> registerForm(
        const QString& id, std::shared_ptr<SduiFormHandle> form);
    /// Removes the entry of `id` only while it is still `form`.
    void unregisterForm(const QString& id, const SduiFormHandle* form);
    /// The mounted form of that id, or null.
    std::shared_ptr<SduiFormHandle> form(const QString& id) const;

    /// Reloads the page once every visit reported so far has been sent.
    Task<> refresh();
    void openPage(const SduiViewContext& context, const QString& pageId, bool replace);
    void back(const SduiViewContext& context);
    /// False without a native router.
    bool openNative(const SduiViewContext& context, const QString& key, OnReturn onReturn);
    std::shared_ptr<SduiStaffPicker> staffPicker() const;
    /// The states stateful nodes keep across the page's rebuilds; a reset host starts empty.
    SduiViewStates& viewStates() { return m_viewStates; }

    /// Queues a visit report for a non-empty key and returns at once. Reports leave one at a
    /// time in call order, also after the host went away; failures are logged only.
    void recordAppVisit(const std::optional<QString>& appKey);
    /// Completes when every report queued so far has finished.
    SharedFuture<> visits() const { return m_visits; }

private:
    Wiring m_wiring;
    SduiPagePayload m_payload;
    std::optional<QString> m_pendingPageId;
    QHash<QString, std::weak_ptr<SduiFormHandle>> m_forms;
    SharedFuture<> m_visits;
    SduiViewStates m_viewStates;
};

} // namespace pelican
