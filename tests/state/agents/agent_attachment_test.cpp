/*
 * Checks the rules for files attached to an agent message, from picking to the hub's answer. File
 * names are cleaned and give the extension, contents are read against a 5 MiB budget, a draft
 * holds the accepted items, and the payload carries them as base64. The last test sorts command
 * results into confirmed, rejected or unknown. Apart from files read from a temporary folder, the
 * tests work on values in memory.
 */
#include "core/json_object.h"
#include "protocol/agents/hub_envelope.h"
#include "state/agents/agent_attachment.h"
#include "support/event_loop.h"
#include "support/fake_clock.h"

#include <QFile>

#include <gtest/gtest.h>

using namespace Qt::StringLiterals;

namespace pelican {
namespace {

// Cleaning keeps what follows the last slash or backslash, drops control characters, trims blanks
// and cuts to 90 code points. A name left empty becomes "attachment.bin".
TEST(AgentAttachmentRules, NamesExtensionsAndSizes)
{
    // 96 characters plus ".pdf" make 100. The cut to 90 removes the suffix too, so the expected
    // extension is "bin".
    const QString hundred = QString(96, u'名') + u".pdf"_s;
    const struct {
        QString in;
        QString name;
        QString ext;
    } names[] = {
        { u"\u0001\u0002\u009f"_s, u"attachment.bin"_s, u"bin"_s },
        { u"C:\\Users\\me\\Report.PDF"_s, u"Report.PDF"_s, u"pdf"_s },
        { u"/tmp/a.tar.gz"_s, u"a.tar.gz"_s, u"bin"_s },
        { u"  notes  "_s, u"notes"_s, u"bin"_s },
        { u"shot.JPEG"_s, u"shot.JPEG"_s, u"jpeg"_s },
        { hundred, QString(90, u'名'), u"bin"_s },
    };
    for (const auto& c : names) {
        const QString name = agentAttachmentFilename(c.in);
        EXPECT_EQ(name, c.name) << c.in.toStdString();
        // The extension comes from the cleaned name, not from the input, and is in lower case.
        // Suffixes such as "gz" fall back to "bin".
        EXPECT_EQ(agentAttachmentExtension(name), c.ext) << c.in.toStdString();
    }
    // Code points, not UTF-16 units.
    const QString emoji = QString::fromUcs4(U"😀").repeated(95);
    // Each emoji takes two UTF-16 units, so 95 of them are 190 units. The cut leaves 90 whole
    // emoji, or 180 units, and never half a pair.
    EXPECT_EQ(agentAttachmentFilename(emoji).toUcs4().size(), 90);

    // The unit is chosen from the byte count before rounding: 1048575 is below 1 MiB, so it stays
    // in KiB and rounds up to 1024.0.
    const std::pair<qint64, const char*> sizes[] = { { 1023, "1023 B" }, { 1024, "1.0 KiB" },
        { 1048575, "1024.0 KiB" }, { 1048576, "1.0 MiB" } };
    for (const auto& [bytes, label] : sizes)
        EXPECT_EQ(agentAttachmentSizeLabel(bytes), QString::fromUtf8(label));

    EXPECT_EQ(AgentAttachmentPickResult {}.notice(), std::nullopt);
    // The counts are too large, over budget and unreadable, in that order. A count of zero is left
    // out of the notice, and with all at zero there is no notice.
    EXPECT_EQ((AgentAttachmentPickResult { {}, 2, 0, 1 }.notice()),
        u"未加入：2 个附件超过 5 MiB；1 个附件无法读取，请重新选择"_s);
    EXPECT_EQ((AgentAttachmentPickResult { {}, 0, 1, 0 }.notice()), u"未加入：1 个附件超出单条 5 MiB 合计上限"_s);
}

TEST(AgentAttachmentRules, FamiliesPayloadAndDraft)
{
    const auto image = agentAttachmentFromImage(PendingImage { "png", u"1-0.png"_s, u"png"_s });
    const auto file = makeAgentAttachment("doc", u"a.txt"_s, u"txt"_s);
    // One family may take files but no images, another neither. An empty list is accepted for
    // every family listed below, including an unknown one.
    EXPECT_EQ(agentAttachmentSourceError(u"kimi"_s, { image }), u"当前 Agent 不支持图片，草稿已保留；请切换 Agent 或移除图片"_s);
    EXPECT_EQ(agentAttachmentSourceError(u"kimi"_s, { file }), std::nullopt);
    EXPECT_EQ(agentAttachmentSourceError(u"pi"_s, { file }), u"当前 Agent 不支持附件，草稿已保留；请切换 Agent 或移除附件"_s);
    for (const char* family : { "claude", "codex", "grok", "kimi", "pi", "other" })
        EXPECT_EQ(agentAttachmentSourceError(QString::fromLatin1(family), {}), std::nullopt);

    const Json payload = { { "text", "hi" } };
    // Without attachments the payload stays as it was, with no empty "attachments" key added.
    EXPECT_EQ(payloadWithAgentAttachments(payload, {}), payload);
    const Json with = payloadWithAgentAttachments(payload, { file });
    // Compares the exact text, so key order matters too: "attachments" follows "text". "ZG9j" is
    // "doc" in base64.
    EXPECT_EQ(with.dump(), R"({"text":"hi","attachments":[{"filename":"a.txt","ext":"txt","data":"ZG9j"}]})");

    AgentAttachmentDraft draft;
    const auto exact = makeAgentAttachment(QByteArray(kAgentAttachmentBudgetBytes, 'x'), u"a"_s, u"bin"_s);
    const auto over = makeAgentAttachment(QByteArray(kAgentAttachmentBudgetBytes + 1, 'x'), u"b"_s, u"bin"_s);
    // The first item is one byte too large on its own and uses no budget. The second fills the
    // budget to the last byte, so the three bytes of the third no longer fit.
    auto r = draft.add({ over, exact, file });
    EXPECT_EQ(r.tooLarge, 1);
    EXPECT_EQ(r.overBudget, 1);
    EXPECT_EQ(draft.items(), QList<AgentAttachment> { exact });
    draft.clear();
    draft.add({ file, image });
    EXPECT_EQ(draft.images().size(), 1);
    // consume() goes by identity, so an attachment with the same content as a sent one stays in
    // the draft.
    draft.consume({ makeAgentAttachment("doc", u"a.txt"_s, u"txt"_s) }); // equal, not the same
    EXPECT_EQ(draft.items().size(), 2);
    draft.consume({ file });
    EXPECT_EQ(draft.items(), QList<AgentAttachment> { image });
}

TEST(AgentAttachmentRules, ReadsByTheBytesActuallyRead)
{
    test::FakeClock clock;
    test::TempDir dir;
    const auto write = [&](const QString& name, qint64 size) {
        return dir.writeFile(name, QByteArray(size, 'a'));
    };
    const QString exact = write(u"exact.log"_s, kAgentAttachmentBudgetBytes);
    const QString over = write(u"over.log"_s, kAgentAttachmentBudgetBytes + 1);
    // Each copy fits alone, but two make 6 MiB, so the second is over the 5 MiB budget rather than
    // too large.
    const QString three = write(u"three.png"_s, 3 * 1048576);
    const QString grown = write(u"grown.txt"_s, kAgentAttachmentBudgetBytes + 10);

    auto r = test::await(readAgentFiles({ { exact, {}, {} } }, 0));
    ASSERT_EQ(r.attachments.size(), 1);
    EXPECT_EQ(r.attachments[0]->filename, u"exact.log"_s);
    EXPECT_EQ(r.attachments[0]->ext, u"log"_s);
    EXPECT_FALSE(r.attachments[0]->image);
    r = test::await(readAgentFiles({ { over, {}, {} } }, 0));
    EXPECT_EQ(r.tooLarge, 1);

    r = test::await(readAgentFiles({ { three, {}, {} }, { three, {}, {} } }, 0));
    ASSERT_EQ(r.attachments.size(), 1);
    EXPECT_EQ(r.overBudget, 1);
    ASSERT_TRUE(r.attachments[0]->image);
    // An image gets a generated name ending in its index, not the name it had on disk.
    EXPECT_TRUE(r.attachments[0]->image->fileName.endsWith(u"-0.png"_s));
    EXPECT_EQ(r.notice(), u"未加入：1 个附件超出单条 5 MiB 合计上限"_s);

    // A small reported size does not let a large content in.
    r = test::await(readAgentFiles({ { grown, 10, {} } }, 0));
    EXPECT_EQ(r.attachments.size(), 0);
    EXPECT_EQ(r.tooLarge, 1);
    r = test::await(readAgentFiles({ { grown, 10, {} } }, 1));
    // With a second argument of 1, either counter may take the file, so only the sum is fixed.
    EXPECT_EQ(r.tooLarge + r.overBudget, 1);

    // The second entry brings its bytes along, so its path need not exist on this machine. The
    // unreadable entry before it does not stop it from being accepted.
    r = test::await(readAgentFiles({ { dir.filePath(u"missing"_s), {}, {} }, { u"C:\\x\\held.md"_s, 4, QByteArray("held") } }, 0));
    EXPECT_EQ(r.unreadable, 1);
    ASSERT_EQ(r.attachments.size(), 1);
    EXPECT_EQ(r.attachments[0]->filename, u"held.md"_s);
}

// Unknown is the answer whenever the reply does not prove what happened. Confirmed needs a real
// boolean true with no contradicting field, and Rejected a plain false.
TEST(AgentAttachmentRules, CommandOutcomes)
{
    using O = AgentCommandOutcome;
    // Passing nullptr as the session leaves sessionId unset, which differs from an empty id.
    const auto envelope = [](Json payload, const char* session = "s1", const char* corr = "c1") {
        Envelope e;
        e.kind = u"command_result"_s;
        e.deviceId = u"d1"_s;
        if (session)
            e.sessionId = QString::fromLatin1(session);
        e.corrId = QString::fromLatin1(corr);
        e.payload = std::make_shared<const Json>(std::move(payload));
        return e;
    };
    // For reply_inject, a failure whose error leaves delivery open is Unknown, not Rejected. If
    // data is present, it must be "queued" together with a queued_submission_id.
    const struct {
        Json payload;
        O outcome;
    } cases[] = {
        { { { "op", "reply_inject" }, { "ok", false }, { "error", "DELIVERY UNKNOWN" } }, O::Unknown },
        { { { "op", "reply_inject" }, { "ok", false }, { "error", "x state=unknown" } }, O::Unknown },
        { { { "op", "reply_inject" }, { "ok", false }, { "error", "retry=none" } }, O::Unknown },
        { { { "op", "reply_inject" }, { "ok", false } }, O::Rejected },
        { { { "op", "reply_inject" }, { "ok", false }, { "error", "busy" } }, O::Rejected },
        { { { "op", "reply_inject" }, { "ok", true }, { "error", "x" } }, O::Unknown },
        { { { "op", "reply_inject" }, { "ok", true } }, O::Confirmed },
        { { { "op", "reply_inject" }, { "ok", 1 } }, O::Unknown },
        { { { "op", "reply_inject" }, { "ok", true }, { "error", 3 } }, O::Unknown },
        { { { "op", "other" }, { "ok", true } }, O::Unknown },
        { { { "op", "reply_inject" }, { "ok", true },
              { "data", { { "disposition", "queued" }, { "queued_submission_id", "q" } } } },
            O::Confirmed },
        { { { "op", "reply_inject" }, { "ok", true }, { "data", { { "disposition", "sent" } } } }, O::Unknown },
        { { { "op", "reply_inject" }, { "ok", true }, { "data", { { "disposition", "queued" } } } }, O::Unknown },
        { { { "op", "reply_inject" }, { "ok", true }, { "data", "x" } }, O::Unknown },
    };
    for (const auto& c : cases) {
        const Envelope e = envelope(c.payload);
        EXPECT_EQ(agentCommandOutcome(&e, u"d1"_s, u"reply_inject"_s, u"c1"_s, u"s1"_s), c.outcome)
            << c.payload.dump();
    }
    // This operation accepts any data: a bare string is Confirmed here but Unknown for
    // reply_inject above.
    const Envelope ok = envelope({ { "op", "approval_decision" }, { "ok", true }, { "data", "any" } });
    EXPECT_EQ(agentCommandOutcome(&ok, u"d1"_s, u"approval_decision"_s, u"c1"_s, u"s1"_s), O::Confirmed);
    EXPECT_EQ(agentCommandOutcome(&ok, u"d1"_s, u"approval_decision"_s, u"c2"_s, u"s1"_s), O::Unknown);
    EXPECT_EQ(agentCommandOutcome(&ok, u"d2"_s, u"approval_decision"_s, std::nullopt, u"s1"_s), O::Unknown);
    // The reply names a session but the caller expects none, so it does not match.
    EXPECT_EQ(agentCommandOutcome(&ok, u"d1"_s, u"approval_decision"_s), O::Unknown);
    const Envelope noSession = envelope({ { "op", "x" }, { "ok", true } }, nullptr);
    // No session on either side is a match, and with no expected correlation id the reply's own id
    // is not held against it.
    EXPECT_EQ(agentCommandOutcome(&noSession, u"d1"_s, u"x"_s), O::Confirmed);
    EXPECT_EQ(agentCommandOutcome(nullptr, u"d1"_s, u"x"_s), O::Unknown);
}

} // namespace
} // namespace pelican
