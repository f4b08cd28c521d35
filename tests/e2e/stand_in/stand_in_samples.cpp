/*
 * Fills one group room with a fixed history and returns it together with the documents, bundle
 * detail and sticker entry its messages refer to. make() runs from top to bottom and its helpers
 * append straight to the room, so the order of the calls is the order of the history. A message
 * takes the next room sequence, the next id of the caller's counter and a time one minute after
 * the message before it. A document has to be registered before the message that carries its
 * metadata. The remaining functions supply a rotating chat line and the envelope of a notice card.
 */
#include "stand_in/stand_in_samples.h"

#include "core/json_object.h"
#include "core/json_read.h"
#include "core/json_write.h"
#include "stand_in/stand_in_workbench.h"
#include "support/test_images.h"

#include <QCryptographicHash>

using namespace Qt::StringLiterals;

namespace pelican::test {

namespace {

// Pads the minute to two digits, so 7 gives "2026-12-16T08:07:00Z". The hour is fixed, which
// limits a history to minutes 0 to 59; make() uses 0 to 20.
QString sampleTime(int minute) { return u"2026-12-16T08:%1:00Z"_s.arg(minute, 2, 10, QChar(u'0')); }

/// A one-page PDF: enough for the file row and a viewer.
QByteArray pdfBytes()
{
    return QByteArrayLiteral("%PDF-1.4\n1 0 obj<</Type/Catalog/Pages 2 0 R>>endobj\n"
                             "2 0 obj<</Type/Pages/Kids[3 0 R]/Count 1>>endobj\n"
                             "3 0 obj<</Type/Page/Parent 2 0 R/MediaBox[0 0 200 200]>>endobj\n"
                             "trailer<</Root 1 0 R>>\n%%EOF\n");
}

} // namespace

// `msgId` goes in as the last id already taken and comes out as the last one given here, because
// add() raises it before use. With 40 going in, the 21 messages get 41 to 61.
StandInSamples StandInSamples::make(const StandInFixture& fixture, const QString& documentBase, qint64& msgId)
{
    StandInSamples out;
    // The fixture's own person is put first in the member list, and the server takes the first
    // member for the group's owner. The others follow in fixture order.
    out.room = { QString::fromLatin1(kRoomId), u"春季订货会筹备"_s, u"group"_s, { fixture.me.staffId }, {}, 0, false,
        false, {} };
    for (const StandInPerson& p : fixture.others)
        out.room.members.append(p.staffId);
    // Both fall back rather than fail on a small fixture: with one other person `other` is the
    // same as `peer`, and with none both are the fixture's own person.
    const StandInPerson& peer = fixture.others.value(0, fixture.me);
    const StandInPerson& other = fixture.others.value(1, peer);

    int minute = 0;
    // Appends one message and returns its id, which the bundle below needs as its key. Later
    // helpers change the message just added through `messages.last()`, so nothing may be added
    // between the two steps.
    const auto add = [&](const StandInPerson& from, const QString& type, QString text, QByteArray extra = {}) {
        StandInMessage m;
        m.roomSeq = out.room.lastSeq() + 1;
        m.msgId = ++msgId;
        m.senderPrincipal = from.principal();
        m.msgType = type;
        m.text = std::move(text);
        m.extraJson = std::move(extra);
        m.createdAt = sampleTime(minute++);
        out.room.messages.append(m);
        return m.msgId;
    };
    // A document of the service and the file metadata of a message naming it.
    const auto document = [&](const QString& name, const QByteArray& bytes, const QByteArray& mime, Json more) {
        // Numbers follow the count of documents so far: the colour card is "doc-sample-1" and the
        // sticker "doc-sample-5". The prefix keeps them apart from the server's uploads, which are
        // named "doc-1" and on.
        const QString id = u"doc-sample-%1"_s.arg(out.documents.size() + 1);
        out.documents.append({ id, bytes, mime });
        Json meta { { "doc_id", json::toStd(id) }, { "url", json::toStd(documentBase + u"file?id="_s + id) },
            { "name", json::toStd(name) }, { "size", qint64(bytes.size()) }, { "mime", mime.toStdString() } };
        // Merged last, so a field in `more` wins over one of the same name above.
        meta.update(more);
        return meta;
    };
    const auto file = [&](const StandInPerson& from, const Json& meta) {
        // A file message carries its metadata as JSON in the text itself, not in `extraJson`. The
        // server's forwarding and voice calls read it from there.
        return add(from, u"file"_s, QString::fromUtf8(json::writeCompact(meta)));
    };

    add(peer, u"text"_s, u"订货会的面料样册和报价都发在这里，大家看一下"_s);
    const Json swatch = document(u"春季色卡.png"_s, pngBytes(QSize(320, 200), QColor(0x3a, 0x7b, 0xd5)), "image/png",
        Json { { "w", 320 }, { "h", 200 } });
    file(peer, swatch);
    file(other, document(u"面料检验报告.pdf"_s, pdfBytes(), "application/pdf", Json::object()));
    file(peer, document(u"语音.m4a"_s, QByteArray(2048, '\x11'), "audio/aac", Json { { "kind", "voice" }, { "duration_ms", 4000 } }));
    file(other, document(u"样衣走秀.mp4"_s, QByteArray(4096, '\x22'), "video/mp4",
        Json { { "w", 640 }, { "h", 360 }, { "duration_ms", 12000 } }));

    const QByteArray sticker = pngBytes(QSize(120, 120), QColor(0xf2, 0xa9, 0x3b));
    // The id is the SHA-256 of the picture in lower-case hex, 64 characters, which is the form the
    // server's "/sticker.favorite.set" demands of an id.
    const QString stickerId = QString::fromLatin1(QCryptographicHash::hash(sticker, QCryptographicHash::Sha256).toHex());
    Json stickerMeta = document(u"sticker_ok.png"_s, sticker, "image/png", Json { { "w", 120 }, { "h", 120 }, { "kind", "sticker" } });
    file(peer, stickerMeta);
    Json favorite { { "id", json::toStd(stickerId) }, { "file", "sticker_ok.png" }, { "size", qint64(sticker.size()) },
        { "added_at", 1797400000000LL }, { "doc_id", stickerMeta["doc_id"] }, { "url", stickerMeta["url"] },
        { "mime", "image/png" }, { "w", 120 }, { "h", 120 } };
    // Revision 1 means the entry was set once. A client that changes this favourite has to send 1
    // as its expected revision.
    out.stickerEntry = Json { { "id", json::toStd(stickerId) }, { "revision", 1 }, { "present", true },
        { "favorite", std::move(favorite) } };

    add(fixture.me, u"text"_s, u"检验标准见 https://docs.orbel.example/fabric-check ，周五前过一遍"_s);

    // A chat record of two lines, one of them the colour card.
    const QString bundleTitle = u"王芳和陈刚的聊天记录"_s;
    const Json preview = Json::array({ Json { { "sender_display_name", json::toStd(peer.name) }, { "summary", "[图片]" } },
        Json { { "sender_display_name", json::toStd(other.name) }, { "summary", "色卡没问题，可以下单" } } });
    // The message id doubles as the bundle's key: the detail is stored under it in `out.bundles`
    // below, and the detail call looks it up by that id.
    const qint64 bundleId = add(peer, u"forward_bundle"_s, bundleTitle,
        json::writeCompact(Json { { "bundle_preview", preview } }));
    const Json items = Json::array({ Json { { "ordinal", 0 }, { "sender_display_name", json::toStd(peer.name) },
                                          { "sent_at", json::toStd(sampleTime(1)) }, { "render_type", "file" },
                                          { "file_meta", swatch } },
        Json { { "ordinal", 1 }, { "sender_display_name", json::toStd(other.name) }, { "sent_at", json::toStd(sampleTime(2)) },
            { "render_type", "text" }, { "text", "色卡没问题，可以下单" } } });
    out.bundles.insert(bundleId,
        json::writeCompact(Json { { "title", json::toStd(bundleTitle) }, { "count", 2 }, { "items", items } }));

    add(other, u"text"_s, u"好的，报价单我下午补上"_s);

    // The group's own changes, as the server records them: management events and agent events.
    const auto snapshot = [](const QString& principal, const QString& name) {
        return Json { { "principal", json::toStd(principal) }, { "display_name_snapshot", json::toStd(name) } };
    };
    // The guest is built here and not added to `out.room.members`. The two events that follow let
    // them join and leave again, so the member list agrees with the end of the history.
    const StandInPerson guest { 1004, u"赵敏"_s, u"外贸部"_s, {} };
    qint64 audience = 1;
    const auto managed = [&](const StandInPerson& actor, const char* type, const QList<StandInPerson>& targets,
                             const QString& fallback, Json more = Json::object()) {
        Json list = Json::array();
        for (const StandInPerson& t : targets) {
            Json target = snapshot(t.principal(), t.name);
            target["membership_epoch"] = 1;
            list.push_back(std::move(target));
        }
        // Sequence and minute are read before add() moves them on, so the event's id and time are
        // those of the message that will carry it. The audience version is raised first and runs
        // from 2 to 5 over the four events.
        Json event { { "event_id", json::toStd(u"me-order-%1"_s.arg(out.room.lastSeq() + 1)) }, { "event_type", type },
            { "actor", snapshot(actor.principal(), actor.name) }, { "targets", std::move(list) },
            { "target_count", qint64(targets.size()) }, { "occurred_at", json::toStd(sampleTime(minute)) },
            { "audience_version", ++audience } };
        event.update(more);
        add(actor, u"management_event"_s, fallback, json::writeCompact(Json { { "management_event", std::move(event) } }));
    };
    managed(fixture.me, "member_added", { guest }, u"邀请赵敏加入群聊"_s, Json { { "history_visible_count", 100 } });
    managed(guest, "member_left", {}, u"赵敏退出了群聊"_s);
    managed(peer, "room_renamed", {}, u"群聊名称已修改"_s,
        Json { { "room_title_change", Json { { "title", json::toStd(out.room.title) } } } });
    managed(fixture.me, "room_announcement_updated", {}, u"更新了群公告"_s);

    // The room's assistant joins, is asked twice, answers the first and still works on the second.
    const QString agentId = u"pelican-bridge"_s;
    const QString agent = u"agent:"_s + agentId;
    const QString agentName = u"鹈鹕助手"_s;
    // add() takes a person as sender, and an agent is none. The message is therefore added as the
    // fixture's own person and its sender replaced afterwards.
    const auto system = [&](const QString& sender, Json object) {
        add(fixture.me, u"system"_s, QString(), json::writeCompact(Json { { "system", std::move(object) } }));
        out.room.messages.last().senderPrincipal = sender;
    };
    system(fixture.me.principal(),
        Json { { "v", 1 }, { "event_type", "system.agent_added" },
            { "actor", Json { { "principal", json::toStd(fixture.me.principal()) }, { "display", json::toStd(fixture.me.name) } } },
            { "targets", Json::array({ Json { { "principal", json::toStd(agent) }, { "display", json::toStd(agentName) },
                             { "principal_type", "agent" }, { "after_role", "agent" } } }) } });
    // Returns the id and room sequence of the question, which status() needs to point back at what
    // triggered the agent.
    const auto ask = [&](const QString& text) {
        add(fixture.me, u"text"_s, u"@"_s + agentName + u" "_s + text);
        out.room.messages.last().mentions.append({ u"agent"_s, agentId, agentName });
        return std::pair { out.room.messages.last().msgId, out.room.lastSeq() };
    };
    // Statuses with the same invocation id belong to one run: "inv-order-1" goes from thinking to
    // done, while "inv-order-2" stays at thinking.
    const auto status = [&](const std::pair<qint64, qint64>& trigger, const char* invocation, const char* state) {
        system(agent, Json { { "v", 1 }, { "event_type", "system.agent_status" }, { "actor", Json { { "principal", json::toStd(agent) } } },
            { "targets", Json::array() },
            { "agent_status",
                Json { { "invocation_id", invocation }, { "attempt", 1 }, { "agent_id", json::toStd(agentId) },
                    { "trigger_event_id", json::toStd(QString::number(trigger.first)) },
                    { "trigger_room_seq", trigger.second }, { "state", state } } } });
    };
    const auto quotes = ask(u"汇总一下本周三家供应商的面料报价"_s);
    status(quotes, "inv-order-1", "thinking");
    add(fixture.me, u"agent"_s,
        QString::fromUtf8(json::writeCompact(Json { { "text", "本周报价：府绸 18.5 元/米，天丝 32 元/米，雪纺 14 元/米；天丝比上周高 6%。" } })));
    out.room.messages.last().senderPrincipal = agent;
    status(quotes, "inv-order-1", "done");
    status(ask(u"把样衣清单按交期排一下"_s), "inv-order-2", "thinking");
    // The workbench's notice of an overdue sample, posted by the agent; its actions open its pages.
    add(peer, u"agent"_s, QString::fromUtf8(json::writeCompact(workbenchNotice())));
    out.room.messages.last().senderPrincipal = u"agent:"_s + QString::fromLatin1(kNoticeAgent);
    return out;
}

QString StandInSamples::chatterLine(int n)
{
    static const QStringList kLines { u"天丝的样布到了，下午送打样间"_s, u"府绸那家说交期能提前两天"_s,
        u"订货会的展架尺寸确认了吗？"_s, u"雪纺色差的问题供应商同意换货"_s, u"样衣清单我更新到第三版了"_s };
    // Wraps round the five lines, so 7 gives the third one. `n` must not be negative, as the
    // remainder would then be a negative index.
    return kLines[qsizetype(n) % kLines.size()];
}

Json StandInSamples::workbenchNotice()
{
    // The link comes from the workbench's own constant, so the card's action and the workbench
    // name the same order.
    const std::string order = StandInWorkbench::kOrderLink;
    return Json { { "text", "样衣打样已逾期：FC-2041 春季府绸衬衫" },
        { "notice", Json { { "v", 1 }, { "title", "样衣逾期 · FC-2041 春季府绸衬衫" }, { "status", "待跟进" }, { "tone", "pending" },
                        { "source", "样衣订单" }, { "body", "工厂未按 12 月 28 日交期回复进度，请跟进或调整交期。" },
                        { "fields", Json::array({ Json { { "label", "客户" }, { "value", "杭州织锦服饰" } },
                                        Json { { "label", "件数" }, { "value", "12 件" } } }) },
                        { "actions", Json::array({ Json { { "label", "查看订单" }, { "target", order } },
                                         Json { { "label", "新建打样" }, { "target", "pelican://page/sample/new" } } }) } } } };
}

} // namespace pelican::test
