#pragma once

#include "core/clock.h"
#include "core/controller_base.h"
#include "core/json.h"
#include "core/list_change_set.h"
#include "core/task.h"
#include "protocol/agents/transcript_message.h"
#include "protocol/agents/transcript_parse_entry.h"
#include "state/agents/transcript_buffer.h"

#include <QString>
#include <QStringList>

#include <functional>
#include <memory>
#include <optional>

namespace pelican {

struct Envelope;
class TranscriptCache;

/// Fetches and follows the log of one agent session through the agent-session hub and publishes
/// it as parsed messages: the last 512 KiB first (or only what was appended since the cached
/// window), then catch-ups and older windows on demand. Parses run one at a time on a pool
/// thread. The session page passes hub envelopes in and sends what `send` is handed. UI thread.
class TranscriptController : public ControllerBase {
    Q_OBJECT
public:
    static constexpr qint64 kTailWindowBytes = 524288;
    static constexpr qint64 kOlderWindowBytes = 524288;
    static constexpr qint64 kTimeoutMs = 20000;
    static constexpr qint64 kStallCheckMs = 8000;
    static constexpr qint64 kParseDelayMs = 150;

    using Send = std::function<void(const Envelope&)>;
    using Stall = std::function<void()>;
    using BackgroundParse = std::function<Task<ParsedTranscript>(TranscriptParseInput)>;

    /// `cache` may be null (nothing is seeded or saved). `backgroundParse` defaults to
    /// `parseAgentTranscriptInBackground`.
    TranscriptController(std::shared_ptr<TranscriptCache> cache, QString deviceId,
        QString sessionId, QString source, qint64 sessionOffset, Stall onStall, Send send,
        BackgroundParse backgroundParse = {}, QObject* parent = nullptr);
    ~TranscriptController() override;

    /// Starts a fresh backfill (also the retry action).
    void request();
    /// Asks for the window before the tail run.
    void loadOlder();
    /// Asks for what was appended after the tail run; with `fileOffset`, only when it is
    /// beyond what is held.
    void catchUp(std::optional<qint64> fileOffset = std::nullopt);
    /// After the hub link reconnected and the device can be observed again.
    void recoverAfterReconnect();
    /// Consumes "transcript_chunk" and "command_result" envelopes of this session.
    void handleEnvelope(const Envelope& envelope);
    /// Saves the window to the cache, then ends every timer and notification.
    void dispose() override;

    TranscriptStatus status() const { return m_status; }
    const std::optional<QString>& error() const { return m_error; }
    const QList<TranscriptMessage>& messages() const { return m_messages; }
    /// How the last published `messages` differ from the ones before.
    const ListChangeSet& messageChanges() const { return m_messageChanges; }
    const QStringList& pendingQueued() const { return m_pendingQueued; }
    bool loadingOlder() const { return m_loadingOlder; }
    const std::optional<QString>& olderError() const { return m_olderError; }
    bool hasMoreOlder() const { return m_buffer.tailStartOffset() > 0; }
    bool parsing() const;
    std::optional<QString> currentModelId() const;
    qint64 endOffset() const;

    const QString& deviceId() const { return m_deviceId; }
    const QString& sessionId() const { return m_sessionId; }
    const QString& source() const { return m_source; }

private:
    void startBackfill(bool preserveBuffer);
    void armWatchdog();
    void armOlderWatchdog();
    void sendRequest(const QString& corrId, Json range);
    QString mintCorr(const QString& prefix) const;
    void handleChunk(const Envelope& envelope);
    void handleResult(const Envelope& envelope);
    void scheduleParse();
    void parseNow();
    Task<> parseAsync();
    TranscriptParseInput parseInput() const;
    void publish(ParsedTranscript parsed);
    void saveCache();

    std::shared_ptr<TranscriptCache> m_cache;
    QString m_deviceId;
    QString m_sessionId;
    QString m_source;
    qint64 m_sessionOffset;
    Stall m_onStall;
    Send m_send;
    BackgroundParse m_backgroundParse;

    TranscriptBuffer m_buffer;
    /// Carried from parse to parse, so each decodes only the lines new to it.
    std::shared_ptr<TranscriptParseState> m_parseState;
    TranscriptStatus m_status = TranscriptStatus::Loading;
    std::optional<QString> m_error;
    QList<TranscriptMessage> m_messages;
    ListChangeSet m_messageChanges;
    QStringList m_pendingQueued;
    bool m_loadingOlder = false;
    std::optional<QString> m_olderError;

    std::optional<QString> m_backfillCorr;
    std::optional<QString> m_olderCorr;
    std::optional<QString> m_catchUpCorr;
    std::optional<qint64> m_olderTarget;
    bool m_backfillStarted = false;
    bool m_parseRunning = false;
    bool m_reparse = false;
    bool m_resumed = false;
    bool m_stallFired = false;
    bool m_timedOut = false;

    Timer m_watchdog;
    Timer m_stallTimer;
    Timer m_olderWatchdog;
    Timer m_catchUpExpiry;
    Timer m_parseDelay;
};

} // namespace pelican
