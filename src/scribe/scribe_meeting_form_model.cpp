/*
 * Runs the booking form's two requests and holds the state they share with the field setters.
 * `save` checks the state and sends it to the gateway, while `compose` sends it with a sentence
 * and replaces it with the answer. Each raises its own flag before waiting, and `isBusy` keeps the
 * other from starting. The model may be gone when an answer arrives, so both take a life token
 * first and test it before touching members again.
 */
#include "scribe/scribe_meeting_form_model.h"

#include "core/json_object.h"
#include "core/json_read.h"
#include "scribe/scribe_client.h"
#include "scribe/scribe_exception.h"
#include "scribe/scribe_readers.h"

using namespace Qt::Literals::StringLiterals;

namespace pelican {

ScribeMeetingFormModel::ScribeMeetingFormModel(
    ScribeClient& client, std::optional<ScribeMeetingRecord> record, QObject* parent)
    : QObject(parent)
    , m_client(client)
    , m_editing(record.has_value())
{
    // The id chooses between "create" and "update", while `m_editing` only relaxes the participant
    // rule. A new booking reads an empty record through the same path and so starts with blank
    // texts and automatic sending on.
    if (record)
        m_recordId = scribeMeetingRecordId(*record);
    m_state = scribeReadMeetingForm(record.value_or(ScribeMeetingRecord()), ScribeMeetingReading::Record);
}

void ScribeMeetingFormModel::setTitle(const QString& text)
{
    m_state.title = scribeLimitGraphemes(text);
    Q_EMIT changed();
}

void ScribeMeetingFormModel::setLocation(const QString& text)
{
    m_state.location = scribeLimitGraphemes(text);
    Q_EMIT changed();
}

void ScribeMeetingFormModel::setTimes(const QDateTime& start, const QDateTime& end)
{
    m_state.start = start;
    m_state.end = end;
    Q_EMIT changed();
}

void ScribeMeetingFormModel::setParticipants(const QList<ScribeParticipant>& people)
{
    // The old list is cleared first, so `people` must not refer to the form's own list. Refilling
    // through `set` merges repeated ids.
    m_state.participants.clear();
    for (const ScribeParticipant& p : people)
        m_state.participants.set(p.staffId, p.name);
    Q_EMIT changed();
}

void ScribeMeetingFormModel::removeParticipant(qint64 staffId)
{
    // A compose answer replaces the whole state, so a removal made while one is running would be
    // lost.
    if (isBusy())
        return;
    m_state.participants.remove(staffId);
    Q_EMIT changed();
}

void ScribeMeetingFormModel::setAutoSend(bool on)
{
    if (isBusy())
        return;
    m_state.autoSend = on;
    Q_EMIT changed();
}

Task<> ScribeMeetingFormModel::save()
{
    if (isBusy())
        co_return;
    if (const auto invalid = scribeMeetingFormError(m_state, m_editing)) {
        m_error = *invalid;
        Q_EMIT changed();
        co_return;
    }
    const LifeToken life = m_life.token();
    m_saving = true;
    m_error.reset();
    Q_EMIT changed();
    try {
        const QString operation = m_recordId ? u"update"_s : u"create"_s;
        auto saving = m_client.call(operation, scribeMeetingSaveParams(m_state, m_recordId));
        const Json data = co_await std::move(saving);
        if (life) {
            // The flag falls before the signals, so listeners find the form no longer busy. An
            // update reports the id it already had; a create takes it from the answer's "id".
            m_saving = false;
            Q_EMIT changed();
            Q_EMIT finished(m_recordId ? *m_recordId : scribeInt(json::fieldOrNull(data, "id")));
            co_return;
        }
    } catch (const ScribeException& e) {
        // A `ScribeException` brings its own text for the user; other failures show the fixed one.
        // Neither path changes the fields, so the user can try again.
        if (life)
            m_error = e.message();
    } catch (const std::exception&) {
        if (life)
            m_error = kSaveFailed;
    }
    if (!life)
        co_return;
    m_saving = false;
    Q_EMIT changed();
}

Task<> ScribeMeetingFormModel::compose(QString text)
{
    if (isBusy())
        co_return;
    const LifeToken life = m_life.token();
    m_composing = true;
    m_error.reset();
    m_reply.clear();
    Q_EMIT changed();
    try {
        auto composing = m_client.ai(u"compose"_s, scribeMeetingComposeRequest(text, m_state, m_recordId));
        const Json data = co_await std::move(composing);
        if (!life)
            co_return;
        // Nothing is merged with the earlier fields: the answer's form becomes the state as a
        // whole. A failed request never gets here and leaves the fields as they were.
        m_state = scribeReadMeetingForm(scribeMap(json::fieldOrNull(data, "formState")), ScribeMeetingReading::Compose);
        m_reply = scribeText(json::fieldOrNull(data, "reply"));
        m_composing = false;
        Q_EMIT refilled();
        Q_EMIT changed();
        // A listener of the two signals above may have destroyed the model, so the token is tested
        // again before the next one, and once more before `finished`.
        if (!life)
            co_return;
        Q_EMIT replied();
        const qint64 saved = scribeInt(json::fieldOrNull(data, "meetingId"));
        // The service may have saved the meeting itself; that counts only when the action is
        // "saved" and the id is at least 1.
        if (life && scribeText(json::fieldOrNull(data, "action")) == u"saved"_s && saved >= 1)
            Q_EMIT finished(saved);
        co_return;
    } catch (const ScribeException& e) {
        if (life)
            m_error = e.message();
    } catch (const std::exception&) {
        if (life)
            m_error = kComposeFailed;
    }
    if (!life)
        co_return;
    m_composing = false;
    Q_EMIT changed();
}

} // namespace pelican
