/*
 * Builds the enterprise a run starts from and answers questions about its people and unread
 * messages. The standard fixture is put together room by room: messages are added to a local room,
 * its read mark is set, and the room is then copied into the fixture. One message id counter runs
 * through all the rooms and also sets the times, so the order of the additions shapes the whole
 * history.
 */
#include "stand_in/stand_in_fixture.h"

using namespace Qt::StringLiterals;

namespace pelican::test {

namespace {

/// Fixture times: one minute apart from a fixed morning, so every run shows the same history.
QString fixtureTime(int minute)
{
    // Minute 1 is 01:01 and minute 60 is 02:00. The hour does not wrap, so minutes must stay below
    // 1380 for a valid time.
    return u"2026-12-16T%1:%2:00Z"_s.arg(1 + minute / 60, 2, 10, QChar(u'0')).arg(minute % 60, 2, 10, QChar(u'0'));
}

// `roomSeq` counts within the room, while `msgId` is the caller's counter and continues across
// rooms. The first message has id 9001 and so gets minute 1.
void add(StandInRoom& room, const StandInPerson& from, QString text, qint64& msgId)
{
    StandInMessage m;
    m.roomSeq = room.lastSeq() + 1;
    m.msgId = ++msgId;
    m.senderPrincipal = from.principal();
    m.text = std::move(text);
    m.createdAt = fixtureTime(int(msgId - 9000));
    room.messages.append(std::move(m));
}

} // namespace

qint64 StandInRoom::unreadFor(const QString& principal) const
{
    qint64 unread = 0;
    for (const StandInMessage& m : messages)
        unread += m.roomSeq > lastReadSeq && m.senderPrincipal != principal && !m.recalled;
    return unread;
}

StandInFixture StandInFixture::standard()
{
    StandInFixture f;
    f.me = { 1001, u"李明"_s, u"采购部"_s, u"13800138000"_s };
    const StandInPerson wang { 1002, u"王芳"_s, u"面料组"_s, u"13800138001"_s };
    const StandInPerson chen { 1003, u"陈刚"_s, u"打样间"_s, u"13800138002"_s };
    f.others = { wang, chen };
    qint64 msgId = 9000;

    StandInRoom fabric { u"r-fabric"_s, u"面料采购群"_s, u"group"_s, { 1001, 1002, 1003 }, {}, 0, false, false, {} };
    const QStringList fabrics { u"府绸"_s, u"牛津纺"_s, u"天丝"_s, u"精梳棉"_s, u"雪纺"_s };
    for (int i = 1; i <= 56; ++i) {
        // Senders rotate: 1 is from wang, 2 from chen, 3 from the signed-in person, then again
        // from wang.
        const StandInPerson& from = i % 3 == 0 ? f.me : (i % 3 == 1 ? wang : chen);
        add(fabric, from, u"第%1批%2到货，色卡已核对"_s.arg(i).arg(fabrics[i % fabrics.size()]), msgId);
    }
    add(fabric, wang, u"下午三点前确认下周的采购量"_s, msgId);
    add(fabric, chen, u"天丝的缩水率报告我发群里了"_s, msgId);
    // Messages 57 and 58, both from others, stay unread, so the count is 2. Set before the append,
    // which copies the room.
    fabric.lastReadSeq = 56;
    f.rooms.append(fabric);

    StandInRoom direct { u"r-wang"_s, wang.name, u"direct"_s, { 1001, 1002 }, {}, 0, false, false, {} };
    add(direct, wang, u"李经理，样衣明天能到吗？"_s, msgId);
    add(direct, f.me, u"明天上午到，我到了告诉你"_s, msgId);
    add(direct, wang, u"好的，谢谢"_s, msgId);
    // Leaves the third message, from wang, as the single unread one.
    direct.lastReadSeq = 2;
    f.rooms.append(direct);

    StandInRoom sample { u"r-sample"_s, u"打样进度"_s, u"group"_s, { 1001, 1003 }, {}, 0, false, false, {} };
    add(sample, chen, u"春季衬衫第二版已出样"_s, msgId);
    add(sample, f.me, u"领口再收一厘米"_s, msgId);
    sample.lastReadSeq = 2;
    f.rooms.append(sample);

    f.agents.directory = { { u"pelican-bridge"_s, u"鹈鹕助手"_s, u"connector"_s, true },
        { u"hub-mini-e2e-v1"_s, u"测试助手"_s, u"hub-mini"_s, true }, { u"private-1"_s, u"私有助手"_s, u"codex"_s, false } };
    f.agents.choices.insert(fabric.roomId,
        uR"({"occupied":false,"templates":[{"agent_id":"tpl-sales","agent_type":"template","agent_name":"sales",)"
        uR"("display_name":"销售跟单助手"}],"bindable":[{"agent_id":"hub-fabric-1","agent_type":"claude",)"
        uR"("agent_name":"fabric","display_name":"面料顾问","host_node_id":"node-7","bound_room_count":2}]})"_s);
    // Inactive, joined at 1 and left at 2, which is the last sequence number of this room; adding
    // messages above does not move it.
    f.agents.members.append({ sample.roomId, u"pelican-bridge"_s, u"鹈鹕助手"_s, false, 1, 1, 2 });
    f.agents.choices.insert(sample.roomId, uR"({"occupied":true,"templates":[],"bindable":[],"restore_available":true})"_s);
    return f;
}

// The pointer leads into this fixture, so it must not outlive the fixture or a change to `others`.
const StandInPerson* StandInFixture::findPerson(const std::function<bool(const StandInPerson&)>& is) const
{
    if (is(me))
        return &me;
    for (const StandInPerson& p : others) {
        if (is(p))
            return &p;
    }
    return nullptr;
}

} // namespace pelican::test
