#pragma once

#include "state/workbench/sdui_page_controller.h"

#include <QPointer>
#include <QWidget>

#include <functional>
#include <memory>
#include <optional>

class QVBoxLayout;

namespace pelican {

class AmbientBackground;
class SduiErrorView;
class SduiPullToRefresh;
class SduiRenderContext;

/// The screen of one workbench page over its `SduiPageController`: header (or a plain top
/// bar), body and bottom bar split from the template, the skeleton, spinner or error view
/// before the first payload, and the desktop canvas. Refreshes itself when the application
/// becomes active while its route is on top.
class SduiPage : public QWidget {
    Q_OBJECT
public:
    using Config = SduiPageController::Config;

    explicit SduiPage(Config config, QWidget* parent = nullptr);
    ~SduiPage() override;

    SduiPageController* controller() const { return m_controller; }
    /// A new configuration; a different page id or client resets the page.
    void setConfig(Config config);

    QWidget* headerView() const { return m_header; }
    QWidget* topBar() const { return m_topBar; }
    QWidget* bodyView() const { return m_body; }
    SduiErrorView* errorView() const;
    /// The body's pull-to-refresh; null when the body scrolls by itself or is not shown yet.
    SduiPullToRefresh* pullToRefresh() const;
    /// The phone home's glow behind the page; null elsewhere.
    AmbientBackground* ambientBackground() const { return m_ambient; }

    /// The application's state changed: back to active refreshes while this page is on top.
    void applicationStateChanged(Qt::ApplicationState state);
    /// Whether this page's route is the topmost of its navigator (or it has none).
    bool isTopmostRoute() const;

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void showEvent(QShowEvent* event) override;
    /// Escape and Alt+Left close a pushed page, as its back control does.
    void keyPressEvent(QKeyEvent* event) override;

private:
    void rebuild();
    void onChanged();
    void closeRoute();
    bool canCloseRoute() const;
    QWidget* buildHeader(const SduiNodePtr& headerNode);
    QWidget* buildBody(const SduiNodePtr& bodyNode);
    QWidget* buildTopBar();
    SduiRenderContext renderContext(bool desktopHome) const;

    SduiPageController* m_controller;
    QVBoxLayout* m_outer = nullptr;
    QWidget* m_content = nullptr;
    QPointer<QWidget> m_header;
    QPointer<QWidget> m_topBar;
    QPointer<QWidget> m_body;
    QPointer<QWidget> m_bottom;
    QPointer<SduiPullToRefresh> m_pull;
    AmbientBackground* m_ambient = nullptr;
    struct Shape {
        quint64 revision = 0;
        bool loading = false;
        bool failed = false;
        bool waiting = false;
        QString pageId;
        bool operator==(const Shape&) const = default;
    };
    std::optional<Shape> m_shape;
    Qt::ApplicationState m_appState = Qt::ApplicationActive;
};

/// How `openSduiPage` opens a page; what is not given comes from the enclosing page or the
/// app-wide defaults.
struct SduiOpenInputs {
    /// None: the enclosing page's, else the app-wide one; without any the page does not open.
    std::shared_ptr<SduiClient> client {};
    std::optional<bool> desktopLayout;
    /// None: no native routes.
    SduiHost::OpenNative nativeRouter {};
    /// Absent: the page's close is not reported.
    std::function<void()> onReturn {};
    /// None: the enclosing page's, else the app-wide one.
    SduiHost::StaffPickerSource staffPicker {};
};

/// Pushes the route "/page/<id>" with a workbench page on `context`'s navigator; `onReturn`
/// runs when it closes. False, pushing nothing, without a client, a navigator or a page id.
bool openSduiPage(QWidget* context, const QString& pageId, SduiOpenInputs options = {});

} // namespace pelican
