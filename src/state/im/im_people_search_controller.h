#pragma once

#include "core/clock.h"
#include "core/controller_base.h"
#include "core/task.h"
#include "protocol/im/im_person_option.h"

#include <QList>
#include <QString>

#include <functional>
#include <optional>

namespace pelican {

/// The people search of the desktop IM sidebar: waits for a 250 ms pause in typing, asks the
/// host's search, keeps canonical staff other than the signed-in user (first option of each
/// principal), and opens a direct chat with the person picked. Only the newest search
/// publishes; failures become fixed texts, never exceptions. UI thread.
class ImPeopleSearchController : public ControllerBase {
    Q_OBJECT
public:
    using SearchPeople = std::function<Task<QList<ImPersonOption>>(QString query)>;
    using OpenDirectChat = std::function<Task<>(QString principal)>;

    static constexpr qint64 kDebounceMs = 250;

    explicit ImPeopleSearchController(QObject* parent = nullptr);

    const QList<ImPersonOption>& results() const { return m_results; }
    /// A search waits for its pause or runs.
    bool isSearching() const { return m_searching; }
    /// The text of the last failed search or opening.
    const std::optional<QString>& error() const { return m_error; }
    /// Whose chat is opening; further openings are ignored meanwhile.
    const std::optional<QString>& openingPrincipal() const { return m_opening; }

    /// Starts over for `query`: clears the list and the error at once; a blank query or no
    /// `searchPeople` asks nothing.
    void search(const QString& query, SearchPeople searchPeople,
        std::optional<QString> selfPrincipal = std::nullopt);
    /// Opens (creating when needed) the direct chat with `principal`; never fails.
    Task<> open(QString principal, OpenDirectChat openDirectChat);
    void dispose() override;

private:
    Task<> runSearch(QString query, SearchPeople searchPeople, std::optional<QString> self);

    QList<ImPersonOption> m_results;
    bool m_searching = false;
    std::optional<QString> m_error;
    std::optional<QString> m_opening;
    Timer m_debounce;
};

} // namespace pelican
