/*
 * Fetches ranges of one session log by sending requests, collects the returned bytes in a buffer
 * and turns them into message rows. Three kinds of request exist: backfill, older window and
 * catch-up, each with its own correlation id and timer. handleEnvelope matches answers to those
 * ids: a chunk adds bytes and schedules a parse, while a result closes the request, saves the
 * cache and parses at once. Parses run one at a time, and publish swaps in the new rows with a
 * change set. request() has to come first, since loadOlder needs a finished backfill and
 * recoverAfterReconnect does nothing before one was started.
 */
#include "state/agents/transcript_controller.h"

#include "core/errors.h"
#include "core/json_object.h"
#include "core/json_read.h"
#include "core/spawn.h"
#include "log/log.h"
#include "protocol/agents/hub_envelope.h"
#include "protocol/agents/transcript_parse_state.h"
#include "state/agents/transcript_cache.h"

#include <QHash>
#include <QRandomGenerator>

namespace pelican {

namespace {

// Offsets beyond this are not log positions; they would only overflow the run arithmetic.
constexpr qint64 kTranscriptMaxOffset = qint64(1) << 52;

const QString kTranscriptTag = QStringLiteral("trans");

/// Unique row keys for change sets: the message id, or its position when it has none, with
/// repeats told apart by their count.
QStringList transcriptRowKeys(const QList<TranscriptMessage>& messages)
{
    QStringList keys;
    keys.reserve(messages.size());
    QHash<QString, int> seen;
    for (qsizetype i = 0; i < messages.size(); ++i) {
        // The prefixes keep ids and positions apart: id "2" gives "u2", position 2 gives "#2".
        // Messages with ids a, a and none get "ua", "ua~1" and "#2".
        QString key = messages[i].uuid ? u'u' + *messages[i].uuid : u'#' + QString::number(i);
        const int n = seen[key]++;
        if (n > 0)
            key += u'~' + QString::number(n);
        keys.append(key);
    }
    return keys;
}

} // namespace

TranscriptController::TranscriptController(std::shared_ptr<TranscriptCache> cache, QString deviceId,
    QString sessionId, QString source, qint64 sessionOffset, Stall onStall, Send send,
    BackgroundParse backgroundParse, QObject* parent)
    : ControllerBase(parent)
    , m_cache(std::move(cache))
    , m_deviceId(std::move(deviceId))
    , m_sessionId(std::move(sessionId))
    , m_source(std::move(source))
    , m_sessionOffset(sessionOffset)
    , m_onStall(std::move(onStall))
    , m_send(std::move(send))
    , m_backgroundParse(std::move(backgroundParse))
    , m_parseState(std::make_shared<TranscriptParseState>())
{
    // Filled in here so parseAsync can call it without a test. An empty std::function throws when
    // called, which would send each parse to the direct fallback.
    if (!m_backgroundParse)
        m_backgroundParse = [](TranscriptParseInput input) {
            return parseAgentTranscriptInBackground(std::move(input));
        };
}

// The members are still alive at this point, so dispose can save the buffer. After an explicit
// dispose this call does nothing.
TranscriptController::~TranscriptController() { dispose(); }

// Also true while a parse is only owed or waiting out its delay, so it covers bytes that arrived
// but are not in the messages yet.
bool TranscriptController::parsing() const
{
    return m_parseRunning || m_reparse || m_parseDelay.isActive();
}

// Walks from the newest message back, so the latest assistant message that names a model wins and
// later ones without a model are passed over.
std::optional<QString> TranscriptController::currentModelId() const
{
    for (auto it = m_messages.crbegin(); it != m_messages.crend(); ++it)
        if (it->role == u"assistant" && it->model)
            return it->model;
    return std::nullopt;
}

// A tail run that starts at 1000 and holds 24 bytes ends at 1024, which is the next offset to ask
// for. An empty buffer gives 0.
qint64 TranscriptController::endOffset() const
{
    if (m_buffer.isEmpty())
        return 0;
    const auto [start, bytes] = m_buffer.tailRun();
    return start + bytes.size();
}

// The random part tells apart ids minted with the same prefix in the same microsecond.
QString TranscriptController::mintCorr(const QString& prefix) const
{
    return hubCorrelationId(
        prefix + u'-', clock().nowMicros(), QRandomGenerator::system()->bounded(65535u));
}

void TranscriptController::sendRequest(const QString& corrId, Json range)
{
    Envelope e;
    e.deviceId = m_deviceId;
    e.sessionId = m_sessionId;
    e.kind = QStringLiteral("request_transcript");
    e.seq = 0;
    e.corrId = corrId;
    e.ts = hubEnvelopeTs(clock().nowMicros());
    Json payload = Json::object();
    payload["source"] = json::fromQString(m_source);
    // The range decides which part of the log is asked for: tail_bytes alone, from_offset alone,
    // or from_offset with max_bytes.
    for (auto it = range.begin(); it != range.end(); ++it)
        payload[it.key()] = it.value();
    e.payload = std::make_shared<const Json>(std::move(payload));
    // A failing send is the page's to report; the watchdogs cover the lost request.
    guarded([&] {
        if (m_send)
            m_send(e);
    });
}

void TranscriptController::request()
{
    if (isDisposed())
        return;
    // Clearing both flags gives a manual retry its own stall notice and its own single resume
    // after a reconnect.
    m_resumed = false;
    m_stallFired = false;
    startBackfill(false);
}

void TranscriptController::startBackfill(bool preserveBuffer)
{
    // Forgetting the older and catch-up ids makes late answers to them match nothing, so they
    // cannot add bytes to the buffer rebuilt here.
    m_olderWatchdog.cancel();
    m_catchUpExpiry.cancel();
    m_olderCorr.reset();
    m_olderTarget.reset();
    m_loadingOlder = false;
    m_olderError.reset();
    m_catchUpCorr.reset();
    m_backfillCorr = mintCorr(QStringLiteral("bf"));
    m_backfillStarted = true;
    m_status = TranscriptStatus::Loading;
    m_error.reset();
    m_timedOut = false;

    if (!preserveBuffer)
        m_buffer.clear();
    Json range;
    // Kept bytes are continued from their end. With an empty buffer the range stays null and the
    // cache, then the plain tail, is tried.
    if (preserveBuffer && !m_buffer.isEmpty())
        range = Json { { "from_offset", endOffset() } };
    if (range.is_null() && m_cache) {
        const auto entry = m_cache->get(m_deviceId, m_sessionId, m_source);
        if (entry && !entry->bytes.isEmpty()) {
            // With a session offset of 900000 and a cached end of 800000 the gap is 100000, within
            // the 524288 limit, so the cached bytes are seeded and only the rest is requested. A
            // negative gap means the cached window ends beyond the session offset. In that case,
            // or when the gap is too wide, the entry is removed and the tail is fetched instead.
            const qint64 gap = m_sessionOffset - entry->endOffset;
            if (gap >= 0 && gap <= kTailWindowBytes) {
                m_buffer.seedBytes(entry->baseOffset, entry->bytes);
                range = Json { { "from_offset", entry->endOffset } };
            } else {
                m_cache->remove(m_deviceId, m_sessionId, m_source);
            }
        }
    }
    if (range.is_null())
        range = Json { { "tail_bytes", kTailWindowBytes } };
    // Armed before the send, so an answer delivered from inside m_send finds the timers running
    // and can cancel them.
    armWatchdog();
    const auto from = range.find("from_offset");
    Log::d(kTranscriptTag,
        QStringLiteral("backfill ses=") + m_sessionId + u' '
            + (from != range.end() ? QStringLiteral("from=") + QString::number(from->get<qint64>())
                                   : QStringLiteral("tail=") + QString::number(kTailWindowBytes)));
    sendRequest(*m_backfillCorr, std::move(range));
    // Seeded or kept bytes can be shown while the answer is still on its way.
    if (!m_buffer.isEmpty())
        scheduleParse();
    notifyChanged();
}

// Each backfill chunk calls this again, so the timeout measures silence since the last chunk, not
// the length of the whole transfer.
void TranscriptController::armWatchdog()
{
    m_watchdog.cancel();
    m_stallTimer.cancel();
    // The stall notice fires at most once per request() and is left out of a backfill resumed
    // after a reconnect.
    if (!m_stallFired && !m_resumed) {
        m_stallTimer.start(kStallCheckMs, [this] {
            if (isDisposed() || m_status != TranscriptStatus::Loading)
                return;
            m_stallFired = true;
            guarded([this] {
                if (m_onStall)
                    m_onStall();
            });
        });
    }
    m_watchdog.start(kTimeoutMs, [this] {
        if (isDisposed() || m_status != TranscriptStatus::Loading)
            return;
        // The backfill id is kept, so a late result can still turn this failure into Ready.
        // m_timedOut marks the failure as one that recoverAfterReconnect may resume.
        m_status = TranscriptStatus::Failed;
        m_error = QStringLiteral("载入超时");
        m_timedOut = true;
        m_stallTimer.cancel();
        Log::w(kTranscriptTag, QStringLiteral("backfill watchdog timeout ses=") + m_sessionId);
        notifyChanged();
    });
}

void TranscriptController::armOlderWatchdog()
{
    m_olderWatchdog.cancel();
    m_olderWatchdog.start(kTimeoutMs, [this] {
        if (isDisposed() || !m_loadingOlder)
            return;
        // Unlike the backfill timeout, this one drops the id, so chunks that come later are
        // ignored until loadOlder asks again.
        m_loadingOlder = false;
        m_olderCorr.reset();
        m_olderError = QStringLiteral("更早消息载入超时，点击重试");
        notifyChanged();
    });
}

void TranscriptController::loadOlder()
{
    if (isDisposed() || m_status != TranscriptStatus::Ready || m_loadingOlder)
        return;
    // An offset of 0 means the start of the log is already held.
    const qint64 target = m_buffer.tailStartOffset();
    if (target <= 0)
        return;
    m_olderCorr = mintCorr(QStringLiteral("bf-old"));
    m_loadingOlder = true;
    m_olderError.reset();
    m_olderTarget = target;
    // The window ends exactly where the tail run begins, so the two join up. A target of 700000
    // asks for 524288 bytes from 175712; a target of 300000 asks for 300000 bytes from 0.
    const qint64 from = std::max<qint64>(0, target - kOlderWindowBytes);
    const qint64 count = target - from;
    Log::d(kTranscriptTag,
        QStringLiteral("load older ses=") + m_sessionId + QStringLiteral(" from=")
            + QString::number(from) + QStringLiteral(" bytes=") + QString::number(count));
    armOlderWatchdog();
    sendRequest(*m_olderCorr, Json { { "from_offset", from }, { "max_bytes", count } });
    notifyChanged();
}

void TranscriptController::catchUp(std::optional<qint64> fileOffset)
{
    if (isDisposed() || m_status == TranscriptStatus::Loading || m_catchUpCorr)
        return;
    const qint64 end = endOffset();
    // With a file offset of 5000 and an end of 5000 there is nothing to fetch. Without a file
    // offset, an empty buffer gives no position to go on from.
    if (fileOffset ? end >= *fileOffset : m_buffer.isEmpty())
        return;
    m_catchUpCorr = mintCorr(QStringLiteral("bf-up"));
    // An unanswered catch-up sets no error. Its id is dropped so that a later call is not blocked
    // by it.
    m_catchUpExpiry.start(kTimeoutMs, [this] {
        if (!isDisposed())
            m_catchUpCorr.reset();
    });
    sendRequest(*m_catchUpCorr, Json { { "from_offset", end } });
}

void TranscriptController::recoverAfterReconnect()
{
    if (isDisposed() || !m_backfillStarted)
        return;
    if (m_status == TranscriptStatus::Ready) {
        catchUp();
        return;
    }
    if (m_resumed)
        return;
    // A failure reported by the hub is not resumed; it waits for request(). Only a backfill still
    // loading or timed out goes on from the bytes held.
    if (m_status == TranscriptStatus::Loading
        || (m_status == TranscriptStatus::Failed && m_timedOut)) {
        // Set before startBackfill, because armWatchdog reads it to leave out the stall timer. It
        // also limits the resume to one until the next request().
        m_resumed = true;
        Log::i(kTranscriptTag,
            QStringLiteral("resume initial backfill after reconnect ses=") + m_sessionId);
        startBackfill(true);
    }
}

void TranscriptController::handleEnvelope(const Envelope& envelope)
{
    if (isDisposed())
        return;
    if (envelope.deviceId != m_deviceId || envelope.sessionId != m_sessionId)
        return;
    // An envelope that names no source is accepted; one that names a different source is dropped.
    if (envelope.transcriptSource && *envelope.transcriptSource != m_source)
        return;
    if (envelope.kind == u"transcript_chunk")
        handleChunk(envelope);
    else if (envelope.kind == u"command_result")
        handleResult(envelope);
}

void TranscriptController::handleChunk(const Envelope& envelope)
{
    // Without this test, a chunk with no id would equal an unset request id, since two empty
    // optionals compare equal.
    const bool tagged = envelope.corrId && !envelope.corrId->isEmpty();
    const bool backfill = tagged && envelope.corrId == m_backfillCorr;
    const bool older = tagged && envelope.corrId == m_olderCorr;
    // A chunk with no id is taken as it is. One with an id must belong to a current request, which
    // shuts out answers to replaced requests.
    if (tagged && !backfill && !older && envelope.corrId != m_catchUpCorr)
        return;
    const Json& payload = envelope.payloadOrEmpty();
    const auto offsetIt = payload.find("offset");
    const auto bytesIt = payload.find("bytes");
    if (offsetIt == payload.end() || bytesIt == payload.end() || !bytesIt->is_string())
        return;
    const auto offset = json::truncatedInteger(*offsetIt);
    if (!offset || *offset < 0 || *offset > kTranscriptMaxOffset)
        return;
    m_buffer.add(*offset, json::stringText(*bytesIt));
    // After a timeout the status is no longer Loading, so late chunks add bytes but do not start
    // the timers again.
    if (backfill && m_status == TranscriptStatus::Loading)
        armWatchdog();
    if (older && m_loadingOlder)
        armOlderWatchdog();
    scheduleParse();
}

void TranscriptController::handleResult(const Envelope& envelope)
{
    if (!envelope.corrId || envelope.corrId->isEmpty())
        return;
    const QString& corr = *envelope.corrId;
    // A result without "ok" counts as a failure.
    const bool ok = envelope.payloadBool("ok").value_or(false);
    // This id is not reset, unlike the other two, so further chunks that carry it are still
    // accepted.
    if (corr == m_backfillCorr) {
        m_watchdog.cancel();
        m_stallTimer.cancel();
        m_timedOut = false;
        if (ok) {
            m_status = TranscriptStatus::Ready;
            m_error.reset();
            saveCache();
        } else {
            m_status = TranscriptStatus::Failed;
            const auto text = envelope.payloadString("error");
            m_error = text && !text->isEmpty() ? *text : QStringLiteral("载入失败");
        }
        notifyChanged();
    } else if (corr == m_olderCorr) {
        m_olderWatchdog.cancel();
        m_olderCorr.reset();
        m_loadingOlder = false;
        // Success needs real progress: if the target was 700000 and the tail run still starts
        // there, the request counts as failed even when the hub said ok.
        if (ok && m_olderTarget && m_buffer.tailStartOffset() < *m_olderTarget)
            m_olderError.reset();
        else
            m_olderError = QStringLiteral("更早消息未载入，点击重试");
        m_olderTarget.reset();
        saveCache();
        notifyChanged();
    } else if (corr == m_catchUpCorr) {
        m_catchUpExpiry.cancel();
        m_catchUpCorr.reset();
        saveCache();
    } else {
        return;
    }
    // The request is finished, so there is no reason to wait out the delay for more chunks.
    parseNow();
}

void TranscriptController::scheduleParse()
{
    // Later chunks join the delay already running instead of pushing it back, so a steady stream
    // is still parsed as it comes in.
    if (m_parseDelay.isActive())
        return;
    m_parseDelay.start(kParseDelayMs, [this] { parseNow(); });
}

void TranscriptController::parseNow()
{
    if (isDisposed())
        return;
    // This parse reads the whole buffer as it stands, which makes a pending delayed one needless.
    m_parseDelay.cancel();
    spawn(parseAsync());
}

TranscriptParseInput TranscriptController::parseInput() const
{
    TranscriptParseInput input;
    input.source = m_source;
    // For codex the parser gets the raw tail run with its log offset. Other sources get assembled
    // text and the shared parse state, which is one reason two parses must not overlap.
    if (m_source == u"codex") {
        auto [start, bytes] = m_buffer.tailRun();
        input.baseOffset = start;
        input.limit = bytes.size();
        input.bytes = std::move(bytes);
    } else {
        input.content = m_buffer.assembleText();
        input.limit = input.content.size();
        input.state = m_parseState;
    }
    return input;
}

Task<> TranscriptController::parseAsync()
{
    // Any number of calls during a parse collapse into one further run, which reads the buffer
    // afresh.
    if (m_parseRunning) {
        m_reparse = true;
        co_return;
    }
    m_parseRunning = true;
    // The controller may be gone when the await returns, so the token is tested before any member
    // is touched.
    const auto life = token();
    TranscriptParseInput input = parseInput();
    std::optional<ParsedTranscript> parsed;
    try {
        // The input is passed as a copy, because the fallback below needs it again if the
        // background parse throws.
        auto parse = m_backgroundParse(input);
        parsed = co_await std::move(parse);
    } catch (const std::exception& e) {
        if (life)
            Log::w(kTranscriptTag,
                QStringLiteral("parse failed ses=") + m_sessionId + QStringLiteral(": type=")
                    + exceptionTypeName(e));
    } catch (...) {
        if (life)
            Log::w(kTranscriptTag,
                QStringLiteral("parse failed ses=") + m_sessionId + QStringLiteral(": type=")
                    + currentExceptionTypeName());
    }
    if (!life)
        co_return;
    // After a background failure the same input is parsed directly here, so the rows still get
    // updated.
    if (!parsed)
        parsed = parseAgentTranscriptEntry(input);
    // Cleared before publish, so listeners notified there no longer see the finished parse as
    // running.
    m_parseRunning = false;
    publish(std::move(*parsed));
    if (m_reparse) {
        m_reparse = false;
        parseNow();
    }
}

void TranscriptController::publish(ParsedTranscript parsed)
{
    const QStringList before = transcriptRowKeys(m_messages);
    const QStringList after = transcriptRowKeys(parsed.messages);
    // The old rows are kept because the diff compares contents as well as keys.
    const auto old = m_messages;
    m_messages = std::move(parsed.messages);
    m_pendingQueued = std::move(parsed.pendingQueued);
    QHash<QString, qsizetype> oldIndex;
    for (qsizetype i = 0; i < before.size(); ++i)
        oldIndex.insert(before[i], i);
    QHash<QString, qsizetype> newIndex;
    for (qsizetype i = 0; i < after.size(); ++i)
        newIndex.insert(after[i], i);
    // The callback tells whether a row found under the same key in both lists has changed its
    // content.
    m_messageChanges = ListChangeSet::diff(before, after, [&](const QString& key) {
        return !(old[oldIndex.value(key)] == m_messages[newIndex.value(key)]);
    });
    notifyChanged();
}

void TranscriptController::saveCache()
{
    if (!m_cache || m_buffer.isEmpty())
        return;
    auto [start, bytes] = m_buffer.tailRun();
    if (bytes.isEmpty())
        return;
    // Computed before bytes is moved into the entry. A run from 1000 with 24 bytes is stored as
    // 1000 to 1024.
    const qint64 end = start + bytes.size();
    m_cache->put(m_deviceId, m_sessionId, TranscriptCacheEntry { start, end, std::move(bytes), {} },
        m_source);
}

void TranscriptController::dispose()
{
    if (isDisposed())
        return;
    saveCache();
    m_watchdog.cancel();
    m_stallTimer.cancel();
    m_olderWatchdog.cancel();
    m_catchUpExpiry.cancel();
    m_parseDelay.cancel();
    ControllerBase::dispose();
}

} // namespace pelican
