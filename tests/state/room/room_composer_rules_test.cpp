/*
 * Pins the rules behind a room's message composer: how mention spans follow an edit, when a typed
 * '@' opens a query, who can be replied to or mentioned, how a reply excerpt is cut, and what a
 * paste yields. The mention and reply cases pass plain values and compare results, sharing little
 * more than kAnn, kBob and composerMember. Mention positions are half-open ranges in UTF-16 units,
 * where an emoji takes two, while excerpts are counted in code points. The paste case awaits a
 * reader over a fake clipboard and real files, and deletes the copies it hands out.
 */
#include "state/room/room_mentions.h"
#include "state/room/room_paste_image.h"
#include "state/room/room_reply.h"

#include "core/json.h"
#include "core/json_object.h"
#include "media/files/clipboard_access.h"
#include "media/files/clipboard_images.h"
#include "support/event_loop.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace Qt::StringLiterals;

namespace pelican {
namespace {

// The display name carries no '@'. The token in the text is '@' plus that name, so both "@Ann" and
// "@Bob" take 4 units.
const ImMention kAnn { u"person"_s, u"staff:7"_s, u"Ann"_s };
const ImMention kBob { u"person"_s, u"staff:8"_s, u"Bob"_s };

// The epoch of 1 matters: a member with epoch 0 gets no quick mention. Status 0 stands for a
// present member, and the tests pass 1 for one who has left.
ImMember composerMember(QString principal, QString role, QString name, int status = 0)
{
    ImMember m;
    m.membershipEpoch = 1;
    m.principal = std::move(principal);
    m.role = std::move(role);
    m.displayNameSnapshot = std::move(name);
    m.status = std::make_shared<const Json>(status);
    return m;
}

TEST(RoomMentions, InsertingATokenReplacesTheQueryAndMovesTheOtherSpans)
{
    // "hi @A and @Bob": choosing Ann replaces "@A" by "@Ann ", Bob's span moves by 3.
    const QString text = u"hi @A and @Bob"_s;
    const QList<MentionSpan> spans { { 10, 14, kBob } };
    // The replaced range starts at the '@' (3) and is 2 units long. "@Ann " has 5 units, so the
    // cursor lands at 3 + 5 = 8. The double blank in the result is the token's own blank followed
    // by the one already in the text.
    const auto r = insertMentionToken(spans, text, 3, kAnn, 2);
    EXPECT_EQ(r.text, u"hi @Ann  and @Bob"_s);
    EXPECT_EQ(r.cursor, 8);
    ASSERT_EQ(r.spans.size(), 2);
    // The span ends at 7, before the token's trailing blank, so deleting that blank later doesn't
    // touch the mention.
    EXPECT_EQ(r.spans[0], (MentionSpan { 3, 7, kAnn }));
    EXPECT_EQ(r.spans[1], (MentionSpan { 13, 17, kBob }));

    // A span overlapping the replaced range goes; a replace length past the end is clamped.
    const auto over = insertMentionToken({ { 0, 4, kBob } }, u"@Bob"_s, 1, kAnn, 99);
    // Replacing starts at 1, so the first '@' stays, and 99 is clamped to the 3 units of "Bob".
    EXPECT_EQ(over.text, u"@@Ann "_s);
    ASSERT_EQ(over.spans.size(), 1);
    EXPECT_EQ(over.spans[0].mention, kAnn);
}

TEST(RoomMentions, EditsCarrySpansAndBackspaceOnATokenRemovesItWhole)
{
    const QString text = u"@Ann hello @Bob"_s;
    const QList<MentionSpan> spans { { 0, 4, kAnn }, { 11, 15, kBob } };
    struct Case {
        const char* name;
        QString after;
        // No value means the edited text stands as typed; a value is the text that must take its
        // place.
        std::optional<QString> replacement;
        int cursor;
        QList<MentionSpan> spans;
    };
    // In the first row the rest of the token goes together with the blank after it, 5 units in
    // all, so Bob's span moves from 11 to 6. In the last row nothing follows the token, and the
    // blank before it stays, which puts the cursor at 11.
    const Case cases[] = {
        { "backspace on the last character of @Ann", u"@An hello @Bob"_s, u"hello @Bob"_s, 0, { { 6, 10, kBob } } },
        { "backspace on the blank after it keeps it", u"@Annhello @Bob"_s, std::nullopt, -1,
            { { 0, 4, kAnn }, { 10, 14, kBob } } },
        { "typing inside a token makes it plain text", u"@Axnn hello @Bob"_s, std::nullopt, -1, { { 12, 16, kBob } } },
        { "typing before both moves them", u"x@Ann hello @Bob"_s, std::nullopt, -1,
            { { 1, 5, kAnn }, { 12, 16, kBob } } },
        { "the last token at the very end", u"@Ann hello @Bo"_s, u"@Ann hello "_s, 11, { { 0, 4, kAnn } } },
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.name);
        const auto out = applyMentionEdit(spans, text, k.after);
        EXPECT_EQ(out.text, k.replacement);
        // The cursor counts only along with a replacement; the -1 in the other rows is a filler
        // that is not compared.
        if (k.replacement) {
            EXPECT_EQ(out.cursor, k.cursor);
        }
        EXPECT_EQ(out.spans, k.spans);
    }
}

TEST(RoomMentions, TypedAtAndQueryRules)
{
    struct At {
        QString before, after;
        int at;
    };
    // An index comes back only when the edit adds exactly one unit and that unit is '@'; otherwise
    // the answer is -1.
    const At ats[] = {
        { u"hi"_s, u"hi@"_s, 2 },
        { u"hi"_s, u"@hi"_s, 0 },
        { u"a@b"_s, u"a@@b"_s, 2 }, // the first difference is where it counts as typed
        { u"hi"_s, u"hi@x"_s, -1 }, // two units
        { u"hi"_s, u"hix"_s, -1 },
        { u""_s, u"@"_s, 0 },
    };
    for (const auto& k : ats)
        EXPECT_EQ(typedAtIndex(k.before, k.after), k.at) << k.after.toStdString();

    const QString twenty(20, u'a');
    struct Query {
        QString text;
        int at, caret;
        std::optional<QString> query;
    };
    // The query is what lies between the '@' and the caret: in "x @An" with the '@' at 2 and the
    // caret at 5, units 3 and 4. An empty query is a real answer, unlike no query at all. A blank,
    // a second '@', more than 20 units, or a caret not past the '@' gives none.
    const Query queries[] = {
        { u"@"_s, 0, 1, u""_s },
        { u"x @An"_s, 2, 5, u"An"_s },
        { u"@"_s + twenty, 0, 21, twenty },
        { u"@"_s + twenty + u"a"_s, 0, 22, std::nullopt }, // 21 units
        { u"@A n"_s, 0, 4, std::nullopt },
        { u"@A@"_s, 0, 3, std::nullopt },
        { u"@😀"_s, 0, 3, u"😀"_s },
        { u"a"_s, 0, 1, std::nullopt },
        { u"@A"_s, 0, 0, std::nullopt },
    };
    for (const auto& k : queries)
        EXPECT_EQ(mentionQueryOf(k.text, k.at, k.caret), k.query) << k.text.toStdString();
}

TEST(RoomMentions, CandidatesFilterAudienceRestoreAndMatchRanges)
{
    const ImMember agent = composerMember(u"agent:a1"_s, u"agent"_s, u"小鹈"_s);
    // An agent's mention drops the "agent:" prefix from the id, whereas a person's keeps the full
    // principal, as in "staff:7".
    const auto a = MentionCandidate::ofMember(agent);
    EXPECT_EQ(a.mention, (ImMention { u"agent"_s, u"a1"_s, u"小鹈"_s }));
    EXPECT_EQ(a.stableKey(), u"agent:a1"_s);
    // With an audience of zero there is nobody to reach, so the entry exists but is disabled.
    const auto all = MentionCandidate::all(0);
    EXPECT_TRUE(all.isAll());
    EXPECT_FALSE(all.enabled);
    EXPECT_EQ(all.stableKey(), u"all"_s);

    const std::vector<MentionCandidate> list { MentionCandidate::ofMember(composerMember(u"staff:7"_s, u"team"_s, u"Ann"_s)),
        MentionCandidate::ofMember(composerMember(u"staff:8"_s, u"team"_s, u"bob"_s)) };
    // Outer blanks and letter case are ignored, so " AN " finds Ann but not bob. An empty query
    // keeps the whole list.
    EXPECT_EQ(filterMentionCandidateItems(list, u" AN "_s).size(), 1u);
    EXPECT_EQ(filterMentionCandidateItems(list, u""_s).size(), 2u);

    const std::vector<ImMember> members { composerMember(u"staff:1"_s, u"team"_s, u"me"_s),
        composerMember(u"staff:7"_s, u"team"_s, u"Ann"_s), composerMember(u"staff:8"_s, u"team"_s, u"left"_s, 1),
        composerMember(u"customer:3"_s, u"requester"_s, u"客户"_s), agent };
    // Only staff:7 counts: staff:1 is the asker, even with blanks around the id, staff:8 has left,
    // and the customer and the agent are not part of the audience.
    EXPECT_EQ(mentionAllAudienceCount(members, u" staff:1 "_s), 1);

    // Spans are restored in the order of the mentions. Ann is found at 10, so Bob is taken at 19
    // and not at 0. The mention with an empty name yields no span.
    const auto restored = restoreMentionSpans(u"@Bob then @Ann and @Bob"_s, { kAnn, kBob, { u"person"_s, u"x"_s, {} } });
    ASSERT_EQ(restored.size(), 2);
    EXPECT_EQ(restored[0], (MentionSpan { 10, 14, kAnn }));
    EXPECT_EQ(restored[1], (MentionSpan { 19, 23, kBob }));

    // "An" and "Ann" over "@Ann": the one longer range.
    const ImMention an { u"person"_s, u"staff:9"_s, u"An"_s };
    EXPECT_EQ(mentionMatchRanges(u"@Ann"_s, { an, kAnn }), (QList<MentionRange> { { 0, 4 } }));
    // Listing a mention twice doesn't repeat its ranges, and the middle "@Ann" is not cut down to
    // "@An".
    EXPECT_EQ(mentionMatchRanges(u"@An @Ann @An"_s, { kAnn, an, an }),
        (QList<MentionRange> { { 0, 3 }, { 4, 8 }, { 9, 12 } }));
}

TEST(RoomMentions, MatchRangesStayLinearOnALongHostileText)
{
    // 1 MiB of "@A" with many mentions: bounded by the display cap, answers at once.
    const QString text = u"@A"_s.repeated(512 * 1024);
    std::vector<ImMention> mentions;
    // Digits don't occur in the text, so these fillers match nothing and just use up the cap
    // before "A" gets its turn.
    for (int i = 0; i < 5000; ++i)
        mentions.push_back({ u"person"_s, QString::number(i), QString::number(i) });
    mentions.push_back({ u"person"_s, u"a"_s, u"A"_s });
    EXPECT_TRUE(mentionMatchRanges(text, mentions).isEmpty()) << "the displays past the cap are not looked for";
    // Alone, the same mention matches each repetition, even with no blank between one token and
    // the next.
    EXPECT_EQ(mentionMatchRanges(text, { { u"person"_s, u"a"_s, u"A"_s } }).size(), 512 * 1024);
}

TEST(RoomReply, ExcerptsCountCodePointsAndFoldWhiteSpace)
{
    const QString fifty(50, u'字');
    struct Case {
        QString text;
        QString excerpt;
    };
    // The limit is 50 code points. 51 emoji are 102 units and must be cut to 50 whole ones; a cut
    // at 50 units would leave 25. Runs of white space become one blank, and those at the ends go.
    const Case cases[] = {
        { fifty, fifty },
        { fifty + u"x"_s, fifty + u"…"_s },
        { u"😀"_s.repeated(51), u"😀"_s.repeated(50) + u"…"_s },
        { u"  a\n\tb   c  "_s, u"a b c"_s },
        { u""_s, u""_s },
    };
    for (const auto& k : cases)
        EXPECT_EQ(replyExcerptOf(k.text), k.excerpt) << k.text.toStdString();
}

TEST(RoomReply, WhoMayBeAnsweredAndMentioned)
{
    RoomChatRow sent;
    sent.seq = 3;
    sent.msgId = 1003;
    EXPECT_TRUE(canReplyTo(sent));
    // Each copy differs from the accepted row in one respect, so a wrong answer points at one
    // rule. For a recalled row the presence of the recall info is enough, even when it is
    // default-made.
    auto pending = sent;
    pending.state = RoomRowState::Pending;
    auto failed = sent;
    failed.state = RoomRowState::Failed;
    auto restricted = sent;
    restricted.restricted = true;
    auto recalled = sent;
    recalled.recall = ImRecallInfo {};
    auto noSeq = sent;
    noSeq.seq.reset();
    for (const auto& row : { pending, failed, restricted, recalled, noSeq })
        EXPECT_FALSE(canReplyTo(row));

    EXPECT_EQ(replySenderMentionOf(u"agent:a1"_s, true, u"小鹈"_s), (ImMention { u"agent"_s, u"a1"_s, u"小鹈"_s }));
    // An agent principal with nothing after its prefix, or a sender without a name, can't form a
    // mention.
    EXPECT_EQ(replySenderMentionOf(u"agent:"_s, true, u"小鹈"_s), std::nullopt);
    EXPECT_EQ(replySenderMentionOf(u"staff:7"_s, false, u""_s), std::nullopt);

    const ImMember ann = composerMember(u"staff:7"_s, u"team"_s, u"Ann"_s);
    const ImMember gone = composerMember(u"staff:8"_s, u"team"_s, u"Bob"_s, 1);
    const ImMember agent = composerMember(u"agent:a1"_s, u"agent"_s, u"小鹈"_s);
    const std::vector<ImMember> members { ann, gone, agent };
    EXPECT_EQ(senderQuickMentionOf(members, u" Ann "_s, false, u"staff:7"_s, u"staff:1"_s),
        (ImMention { u"person"_s, u"staff:7"_s, u"Ann"_s }));
    EXPECT_EQ(senderQuickMentionOf(members, u"Bob"_s, false, u"staff:8"_s, u"staff:1"_s), std::nullopt) << "left";
    // staff:1 isn't in the member list either, yet may mention Ann, so customer:1 is refused for
    // the kind of principal and not for being absent.
    EXPECT_EQ(senderQuickMentionOf(members, u"Ann"_s, false, u"staff:7"_s, u"customer:1"_s), std::nullopt);
    EXPECT_EQ(senderQuickMentionOf(members, u"Ann"_s, false, u"staff:7"_s, u"staff:7"_s), std::nullopt) << "mine";
    // The name comes from the member's snapshot: "x" is passed in, and the agent's own name comes
    // out.
    EXPECT_EQ(senderQuickMentionOf(members, u"x"_s, true, u"agent:a1"_s, u"staff:1"_s),
        (ImMention { u"agent"_s, u"a1"_s, u"小鹈"_s }));
    auto unmentionable = agent;
    unmentionable.membershipEpoch = 0;
    EXPECT_EQ(senderQuickMentionOf({ unmentionable }, u"x"_s, true, u"agent:a1"_s, u"staff:1"_s), std::nullopt);
}

/// A clipboard that serves what the test put on it; a read can be made to fail.
class ComposerRulesClipboard final : public ImClipboard {
public:
    QByteArray imageBytes() override
    {
        if (failImage)
            throw std::runtime_error("clipboard");
        return bytes;
    }
    QStringList filePaths() override { return paths; }
    void setImageBytes(const QByteArray& b) override { bytes = b; }

    QByteArray bytes;
    QStringList paths;
    bool failImage = false;
};

TEST(RoomPastedImage, BytesFirstThenTheFirstImageFileElseNothing)
{
    QTemporaryDir dir;
    const QByteArray png = QByteArray::fromHex("89504e470d0a1a0a0000000d49484452") + QByteArray(32, '\0');
    const auto write = [&](const QString& name, const QByteArray& bytes) {
        const QString path = dir.filePath(name);
        // The file is closed and flushed when the lambda returns, so the reader finds the full
        // content on disk.
        QFile f(path);
        EXPECT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(bytes);
        return path;
    };
    const QString text = write(u"a.txt"_s, "plain text");
    const QString image = write(u"b.png"_s, png);

    ComposerRulesClipboard clipboard;
    // The text file comes first, so the reader has to pass over it to reach the image.
    clipboard.paths = { text, image };
    auto fromFiles = test::await(readRoomPastedImage(clipboard));
    ASSERT_TRUE(fromFiles.file);
    EXPECT_TRUE(fromFiles.file->ownedTemporary);
    EXPECT_NE(fromFiles.file->path, image) << "an owned copy, never the user's file";
    EXPECT_TRUE(QFile::exists(image));
    QFile::remove(fromFiles.file->path);

    // The paths are still set, so this read has both sources to choose from.
    clipboard.bytes = png;
    auto fromBytes = test::await(readRoomPastedImage(clipboard));
    ASSERT_TRUE(fromBytes.file);
    EXPECT_TRUE(QFileInfo(fromBytes.file->path).fileName().startsWith(u"im-paste-"_s));
    QFile::remove(fromBytes.file->path);

    // Text only, or a failing image read with no files: nothing, the text paste runs.
    ComposerRulesClipboard plain;
    plain.paths = { text };
    EXPECT_FALSE(test::await(readRoomPastedImage(plain)).file);
    // The exception must not escape the await; it ends as an empty result, which is also kept
    // apart from the too-large one.
    plain.failImage = true;
    const auto failed = test::await(readRoomPastedImage(plain));
    EXPECT_FALSE(failed.file);
    EXPECT_FALSE(failed.tooLarge);

    ComposerRulesClipboard huge;
    // The 48 bytes in front push the size past the limit by exactly that much.
    huge.bytes = png + QByteArray(kImClipboardImageMaxBytes, '\0');
    const auto tooLarge = test::await(readRoomPastedImage(huge));
    EXPECT_TRUE(tooLarge.tooLarge);
    EXPECT_FALSE(tooLarge.file);
}

} // namespace
} // namespace pelican
