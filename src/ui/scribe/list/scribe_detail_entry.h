#pragma once

#include "core/life_guard.h"
#include "core/task.h"
#include "scribe/scribe_client.h"
#include "scribe/scribe_session.h"
#include "state/directory/person_picker_page_model.h"

#include <QPointer>
#include <QWidget>

#include <memory>

class QStackedLayout;

namespace pelican {

class ImPickerPlatform;
class ScribeDetailPage;
class ScribeRuntime;

/// The screen behind "scribe/detail/<id>": opens the session's runtime (shared with the list
/// page), then shows the meeting page. A failed opening offers "加载失败，点击重试"; a runtime
/// whose client is no longer active keeps the spinner.
class ScribeDetailEntry : public QWidget {
    Q_OBJECT
public:
    struct Inputs {
        ScribeSession session;
        /// Whether the signed-in identity is still the one the page opened for; empty: always.
        ScribeClient::IsCurrent isCurrent {};
        qint64 recordId = 0;
        /// The people pickers' recent people; without it they only search.
        PersonPickerPageModel::BrowseRecent browseRecentPeople {};
        bool desktop = true;
        /// The audio file dialog of the recording panel; the system one when none.
        std::shared_ptr<ImPickerPlatform> picker {};
    };

    explicit ScribeDetailEntry(Inputs inputs, QWidget* parent = nullptr);
    ~ScribeDetailEntry() override;

    /// "opening", "failed", "inactive" or "page".
    QString state() const { return m_state; }
    ScribeDetailPage* page() const { return m_page; }
    QWidget* retryButton() const { return m_retry; }
    /// Starts a new opening (the retry button).
    void retry();

private:
    Task<> open();
    void setState(const QString& state);

    Inputs m_in;
    QString m_state;
    QStackedLayout* m_stack = nullptr;
    QWidget* m_waiting = nullptr;
    QWidget* m_spinner = nullptr;
    QWidget* m_retry = nullptr;
    ScribeDetailPage* m_page = nullptr;
    std::shared_ptr<ScribeRuntime> m_runtime;
    quint64 m_attempt = 0;
    LifeGuard m_life;
};

/// The page of a workbench native route: `ScribePage` for "scribe", `ScribeDetailEntry` for
/// "scribe/detail/<id>" (an id of 1 or more, digits only); null for any other route. `desktop`
/// is what the home page passes (true).
struct ScribeRouteInputs {
    ScribeSession session;
    /// Whether the signed-in identity is still the one the page opened for; empty: always.
    ScribeClient::IsCurrent isCurrent {};
    /// The people pickers' recent people; without it they only search.
    PersonPickerPageModel::BrowseRecent browseRecentPeople {};
    bool desktop = true;
    /// The screen's file dialog for importing a recording; the pages make their own without it.
    std::shared_ptr<ImPickerPlatform> picker {};
};
QWidget* scribeNativeRoutePage(const QString& route, ScribeRouteInputs inputs);
/// The record id of "scribe/detail/<id>", none for any other text.
std::optional<qint64> scribeDetailRouteId(const QString& route);

} // namespace pelican
