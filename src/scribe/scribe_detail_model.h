#pragma once

#include "core/clock.h"
#include "core/controller_base.h"
#include "core/task.h"
#include "scribe/scribe_action_item.h"
#include "scribe/scribe_meeting_record.h"

#include <QList>
#include <QString>

#include <memory>
#include <optional>

namespace pelican {

class ScribeClient;
class ScribeRuntime;

/// The state of one meeting record's page: the last detail, the load error, the AI action items
/// (only the latest answer counts), the queued recording of this meeting, the share in
/// progress and the 10 s poll on the ambient clock. Loads never overlap. UI thread only; the
/// client and the runtime outlive it.
class ScribeDetailModel : public ControllerBase {
    Q_OBJECT
public:
    static constexpr qint64 kPollMs = 10000;
    static constexpr qint64 kItemsTimeoutMs = 3000;
    static inline const QString kSwitched = QStringLiteral("账号已切换，请返回工作台");

    /// `runtime` may be null (no recording panel, no queue watch).
    ScribeDetailModel(ScribeClient& client, qint64 recordId, std::shared_ptr<ScribeRuntime> runtime,
        QObject* parent = nullptr);
    ~ScribeDetailModel() override;

    /// Watches the queue, loads and starts the poll.
    void start();
    void dispose() override;

    ScribeClient& client() const { return m_client; }
    qint64 recordId() const { return m_recordId; }
    const std::shared_ptr<ScribeRuntime>& runtime() const { return m_runtime; }
    const std::optional<ScribeMeetingRecord>& detail() const { return m_detail; }
    /// Counts the details stored, so views rebuild what they parsed from one.
    quint64 detailRevision() const { return m_revision; }
    const std::optional<QString>& error() const { return m_error; }
    bool isLoading() const { return m_loading; }
    bool isQueued() const { return m_queued; }
    bool isSharing() const { return m_sharing; }
    const QList<ScribeActionItem>& items() const { return m_items; }
    bool isClientActive() const;

    /// "processStatus" when it holds a value, else "status"; 0 without a detail.
    qint64 status() const;
    /// Finished minutes: status 1 with minutes HTML.
    bool isDone() const;
    /// Booked and no recording handed over from here yet.
    bool isWaiting() const;
    bool canEdit() const;
    bool canShare() const;

    Task<> load();
    Task<> loadItems();
    /// A recording of this meeting went to the queue from this page.
    void markQueued();
    /// Starts a share when allowed and none runs; false otherwise.
    bool beginShare();
    void endShare();
    /// Sends the share to `staffIds` (after `beginShare`); throws the failure.
    Task<> share(QList<qint64> staffIds);

private:
    void onPoll();
    void onQueueChanged();

    ScribeClient& m_client;
    qint64 m_recordId;
    std::shared_ptr<ScribeRuntime> m_runtime;
    std::optional<ScribeMeetingRecord> m_detail;
    quint64 m_revision = 0;
    std::optional<QString> m_error;
    bool m_loading = false;
    bool m_queued = false;
    bool m_sharing = false;
    QList<ScribeActionItem> m_items;
    quint64 m_itemsRequest = 0;
    Timer m_poll;
    QMetaObject::Connection m_queueLink;
};

} // namespace pelican
