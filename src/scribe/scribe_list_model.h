#pragma once

#include "core/clock.h"
#include "core/controller_base.h"
#include "core/task.h"
#include "scribe/scribe_client.h"
#include "scribe/scribe_meeting_record.h"
#include "scribe/scribe_queue.h"
#include "scribe/scribe_session.h"

#include <QList>
#include <QString>

#include <memory>
#include <optional>

namespace pelican {

class ScribeRuntime;

/// The state of the meeting list: the session's runtime (opened once), the loaded pages of
/// meeting rows, the search text and the queued recordings; the 3 s card redraw and the 10 s
/// quiet refresh on the ambient clock. One opening and one list request at a time: a request
/// asked for meanwhile is dropped. UI thread only; the runtime outlives it.
class ScribeListModel : public ControllerBase {
    Q_OBJECT
public:
    static constexpr int kPageSize = 30;
    static constexpr qint64 kRedrawMs = 3000;
    static constexpr qint64 kQuietMs = 10000;
    /// Closer than this to the end of the list, the next page is fetched.
    static constexpr double kMoreDistance = 160;
    static inline const QString kFallback = QStringLiteral("操作未完成，请重试");

    /// One day of rows: its label, whether the label is shown, and the rows in gateway order.
    struct Section {
        QString label;
        bool heading = true;
        QList<ScribeMeetingRecord> rows;
    };

    ScribeListModel(ScribeSession session, ScribeClient::IsCurrent isCurrent, bool reopenRecording,
        QObject* parent = nullptr);
    ~ScribeListModel() override;

    /// Starts both timers and the opening.
    void start();
    void dispose() override;

    const std::shared_ptr<ScribeRuntime>& runtime() const { return m_runtime; }
    /// The runtime is open (its queue is ready).
    bool isReady() const { return bool(m_runtime); }
    bool isCurrent() const;
    const QList<ScribeMeetingRecord>& rows() const { return m_rows; }
    qint64 pageNumber() const { return m_page; }
    qint64 total() const { return m_total; }
    const QString& query() const { return m_query; }
    bool isLoading() const { return m_loading; }
    bool isInitializing() const { return m_initializing; }
    const std::optional<QString>& error() const { return m_error; }

    /// Stores the trimmed text; no request.
    void setQuery(const QString& text);
    /// The application came to the foreground or left it; coming back reloads page 1 and
    /// resends the queue.
    void setResumed(bool resumed);
    /// The list scrolled to `distanceToEnd` pixels before its end.
    void scrolled(double distanceToEnd);

    /// Opens the runtime (once), then loads page 1.
    Task<> initialize();
    /// Pull-to-refresh and "重试": opens the runtime while none is open, else reloads page 1.
    Task<> reload();
    /// Loads page 1 (replacing the rows), the next page (`more`, appended, repeated ids
    /// dropped) or page 1 quietly (`quiet`: only rows already loaded are updated).
    Task<> refresh(bool more = false, bool quiet = false);

    /// The loaded rows whose title holds the query, by day: today, yesterday, then "更早".
    QList<Section> sections() const;
    /// The queued recordings to show (neither recording nor being copied in), in queue order.
    QList<ScribeDraftPtr> pendingDrafts() const;
    /// The number of loaded rows and their to-dos: "N 条录音" and " · M 项待办".
    QString subtitle() const;
    bool showsEmptyHint() const;
    bool showsSpinner() const;

    /// Deletes a booked meeting (after the user confirmed) and drops its rows; throws the
    /// failure.
    Task<> deleteRow(ScribeMeetingRecord row);
    /// "重试" of a failed recording; reloads page 1 when the gateway took it.
    Task<> send(ScribeDraftPtr draft);
    /// Drops a queued recording (after the user confirmed); throws the failure.
    Task<> discard(ScribeDraftPtr draft);

Q_SIGNALS:
    /// Opened with `reopenRecording` while a recording runs: the recording page should open.
    void recordingReopened();

private:
    void sourcesChanged();
    void onRedrawTick();
    void onQuietTick();

    ScribeSession m_session;
    ScribeClient::IsCurrent m_isCurrent;
    bool m_reopenRecording;
    std::shared_ptr<ScribeRuntime> m_runtime;
    QList<ScribeMeetingRecord> m_rows;
    qint64 m_page = 1;
    qint64 m_total = 0;
    QString m_query;
    bool m_loading = false;
    bool m_initializing = false;
    std::optional<QString> m_error;
    qsizetype m_lastQueueLength = 0;
    bool m_resumed = true;
    Timer m_redraw;
    Timer m_quiet;
    QMetaObject::Connection m_queueLink;
    QMetaObject::Connection m_recorderLink;
};

/// The text a failed action shows: a `ScribeException`'s message, else `fallback`.
QString scribeFailureText(const std::exception& error, const QString& fallback);

} // namespace pelican
