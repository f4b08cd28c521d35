#pragma once

#include "core/clock.h"
#include "core/controller_base.h"
#include "core/task.h"
#include "protocol/workbench/sdui_directory_entry.h"

#include <QString>

#include <memory>
#include <optional>
#include <vector>

namespace pelican {

class SduiClient;

/// The search of one open directory picker: an empty search at once, typing searched 280 ms
/// after the last change, Enter at once; only the latest search started may change what is
/// shown, whatever order the answers come in. UI thread; `dispose()` (closing) drops the
/// pending search and every late answer.
class SduiDirectorySearch : public ControllerBase {
    Q_OBJECT
public:
    static constexpr qint64 kDebounceMs = 280;

    SduiDirectorySearch(std::shared_ptr<SduiClient> client, QString kind, QObject* parent = nullptr);
    ~SduiDirectorySearch() override;

    /// "选择人员", "选择部门", "选择客户", else "选择".
    static QString titleFor(const QString& kind);
    const QString& kind() const { return m_kind; }

    /// The first, empty search.
    void start();
    /// The field changed: searches its trimmed text after the debounce.
    void setQuery(const QString& text);
    /// Enter: searches the trimmed text now (a pending debounce still fires).
    void submit(const QString& text);

    bool isLoading() const { return m_loading; }
    /// Shown in place of the results while set.
    const std::optional<QString>& error() const { return m_error; }
    const std::vector<SduiDirectoryEntry>& results() const { return m_results; }
    /// Remembers `entry`'s name under this kind (a row was chosen).
    void choose(const SduiDirectoryEntry& entry) const;

    void dispose() override;

private:
    Task<> search(QString query);

    std::shared_ptr<SduiClient> m_client;
    QString m_kind;
    QString m_pendingQuery;
    Timer m_debounce;
    quint64 m_counter = 0;
    bool m_loading = false;
    std::optional<QString> m_error;
    std::vector<SduiDirectoryEntry> m_results;
};

} // namespace pelican
