/*
 * Maps each room operation to one request on the shared core and decodes the JSON answer into a
 * typed result. Where a method checks its arguments, it does so before the request, so a rejected
 * call reaches no server. The only state is the core pointer, and no call depends on an earlier
 * one.
 */
#include "net/im/im_room_client.h"

#include "core/errors.h"
#include "core/json_object.h"
#include "core/json_read.h"
#include "net/im/im_client.h"
#include "net/im/im_request_checks.h"
#include "protocol/im/im_api_exception.h"
#include "protocol/im/im_decode.h"

namespace pelican {

ImRoomClient::ImRoomClient(std::shared_ptr<ImClient> core)
    : m_core(std::move(core))
{
}

Task<ImRoomListV2> ImRoomClient::roomListV2()
{
    // The coroutine holds its own reference, so the core survives the wait even if this object is
    // destroyed meanwhile. Each method here does the same and touches no member after its wait.
    auto core = m_core;
    const auto answer
        = co_await core->request(QByteArrayLiteral("GET"), QStringLiteral("/room.list.v2"));
    co_return ImRoomListV2::fromJson(ImClient::answerObject(answer));
}

Task<ImHistoryPage> ImRoomClient::historyPaginate(
    QString roomId, qint64 limit, std::optional<qint64> beforeSeq)
{
    auto core = m_core;
    ImQuery query { { QStringLiteral("room_id"), roomId } };
    // Without beforeSeq the key is left out rather than sent empty. Room "r1", limit 50 and
    // beforeSeq 120 give room_id=r1, before_seq=120, limit=50.
    if (beforeSeq)
        query.append({ QStringLiteral("before_seq"), QString::number(*beforeSeq) });
    query.append({ QStringLiteral("limit"), QString::number(limit) });
    const auto answer = co_await core->request(
        QByteArrayLiteral("GET"), QStringLiteral("/history.paginate"), std::nullopt, query);
    co_return ImHistoryPage::fromJson(ImClient::answerObject(answer));
}

Task<ImBundleDetail> ImRoomClient::bundleDetail(qint64 messageId)
{
    auto core = m_core;
    const ImQuery query { { QStringLiteral("message_id"), QString::number(messageId) } };
    const auto answer = co_await core->request(QByteArrayLiteral("GET"),
        QStringLiteral("/message.forward.bundle.detail"), std::nullopt, query);
    co_return ImBundleDetail::fromJson(ImClient::answerObject(answer));
}

Task<std::vector<ImMember>> ImRoomClient::memberList(QString roomId)
{
    auto core = m_core;
    const ImQuery query { { QStringLiteral("room_id"), roomId } };
    const auto answer = co_await core->request(
        QByteArrayLiteral("GET"), QStringLiteral("/member.list"), std::nullopt, query);
    // A missing answer reaches the list decoder as JSON null, so the decoder decides what it
    // means.
    co_return ImMember::listFromJson(answer.value_or(Json()));
}

Task<ImDirectRoom> ImRoomClient::directEnsure(QString target)
{
    auto core = m_core;
    Json body = Json::object();
    body["target"] = json::toStd(target);
    const auto answer
        = co_await core->request(QByteArrayLiteral("POST"), QStringLiteral("/direct.ensure"), body);
    co_return ImDirectRoom::fromJson(ImClient::answerObject(answer));
}

Task<ImCreatedRoom> ImRoomClient::roomCreateHumanGroup(
    QString title, QStringList members, QString clientRequestId)
{
    auto core = m_core;
    // Checked before the members, so a blank request id is the error reported when both are wrong.
    const QString requestId
        = im::requireNonEmpty(clientRequestId, QStringLiteral("clientRequestId"));
    QStringList unique;
    // Trimming comes before the comparison, which is case-sensitive: " bob ", "amy", "bob" become
    // "bob", "amy". One blank member fails the whole call instead of being skipped.
    for (const QString& member : members) {
        const QString trimmed = im::requireNonEmpty(member, QStringLiteral("member"));
        if (!unique.contains(trimmed))
            unique.append(trimmed);
    }
    // Reached only with an empty input list, since a blank member has already thrown in the loop.
    if (unique.isEmpty())
        throw ArgumentError(QStringLiteral("members"), QStringLiteral("must not be empty"));
    Json body = Json::object();
    body["title"] = json::toStd(title);
    Json list = Json::array();
    for (const QString& member : unique)
        list.push_back(json::toStd(member));
    body["members"] = std::move(list);
    body["client_request_id"] = json::toStd(requestId);
    const auto answer
        = co_await core->request(QByteArrayLiteral("POST"), QStringLiteral("/group.create"), body);
    auto created = ImCreatedRoom::fromJson(ImClient::answerObject(answer));
    // The server has already answered the create request here, so this failure does not prove that
    // no group exists.
    if (created.phase != QLatin1String("active"))
        throw ImApiException(
            ImErrorKind::Unknown, std::nullopt, QStringLiteral("unexpected group phase"));
    co_return created;
}

Task<ImRoomReadResult> ImRoomClient::roomRead(QString roomId, qint64 seq)
{
    auto core = m_core;
    Json body = Json::object();
    body["room_id"] = json::toStd(roomId);
    body["seq"] = seq;
    const auto answer
        = co_await core->request(QByteArrayLiteral("POST"), QStringLiteral("/room.read"), body);
    // The room id and seq are by-value parameters kept in the coroutine, so they are still valid
    // after the wait.
    co_return ImRoomReadResult::fromAnswer(ImClient::answerObject(answer), roomId, seq);
}

Task<ImRoomSetting> ImRoomClient::roomSetting(QString roomId, ImRoomSettingChange change)
{
    auto core = m_core;
    const QString name = QStringLiteral("observedLastSeq");
    // An absent hidden and an explicit false both count as not hiding.
    const bool hiding = change.hidden == true;
    if (hiding && !change.observedLastSeq)
        throw ArgumentError(name, QStringLiteral("is required when hidden=true"));
    // The sign is tested before the pairing with hidden, so -1 is reported as negative whatever
    // hidden is. With hidden true, 0 passes; with hidden false, 7 fails in the next check.
    if (change.observedLastSeq && *change.observedLastSeq < 0)
        throw ArgumentError(
            name, QStringLiteral("must be non-negative"), QString::number(*change.observedLastSeq));
    if (change.observedLastSeq && !hiding)
        throw ArgumentError(name, QStringLiteral("is only valid when hidden=true"),
            QString::number(*change.observedLastSeq));
    Json body = Json::object();
    body["room_id"] = json::toStd(roomId);
    // Presence is tested, not the value: pinned set to false is sent as false, while an unset
    // pinned is not sent at all.
    if (change.pinned)
        body["pinned"] = *change.pinned;
    if (change.muted)
        body["muted"] = *change.muted;
    if (change.hidden)
        body["hidden"] = *change.hidden;
    if (change.observedLastSeq)
        body["observed_last_seq"] = *change.observedLastSeq;
    const auto answer
        = co_await core->request(QByteArrayLiteral("POST"), QStringLiteral("/room.setting"), body);
    co_return ImRoomSetting::fromJson(ImClient::answerObject(answer));
}

} // namespace pelican
