/*
 * Checks the logic behind selecting rows, dragging a marquee over them and reacting to messages,
 * without any widget. Selection is keyed by seq and turned into message ids against the current
 * rows, so it has to survive rows being replaced. The marquee functions map between viewport and
 * content coordinates and turn a rectangle into an ordered, limited list of seqs. The reaction
 * functions group raw reactions into chips and compute edits to the phrase list as returned
 * values.
 */
#include "state/room/room_marquee_geometry.h"
#include "state/room/room_multi_select.h"
#include "state/room/room_reaction_logic.h"

#include <gtest/gtest.h>

using namespace Qt::StringLiterals;

namespace pelican {
namespace {

// Rows are handed out as pointers to const, so a test that needs a changed row copies it first and
// puts the copy in the list.
RoomChatRowPtr textRow(qint64 seq, qint64 msgId, QString type = u"text"_s)
{
    RoomChatRow r;
    r.seq = seq;
    r.msgId = msgId;
    r.msgType = std::move(type);
    r.text = u"x"_s;
    return std::make_shared<const RoomChatRow>(std::move(r));
}

TEST(RoomMultiSelection, OnlyForwardableRowsAreTakenInTimelineOrderUpToTheLimit)
{
    RoomChatRows rows;
    // Seq s gets message id 1000 + s, so the two cannot be mixed up unnoticed.
    for (qint64 s = 1; s <= 130; ++s)
        rows.push_back(textRow(s, 1000 + s));
    auto recalled = std::make_shared<RoomChatRow>(*textRow(200, 1200));
    recalled->recall = ImRecallInfo {};
    rows.push_back(recalled);
    auto pending = std::make_shared<RoomChatRow>(*textRow(201, 1201));
    pending->state = RoomRowState::Pending;
    rows.push_back(pending);
    rows.push_back(textRow(202, 1202, u"bundle"_s));

    RoomMultiSelection sel;
    // With no acceptable seed, enter reports false and selection mode stays off, rather than
    // starting empty.
    EXPECT_FALSE(sel.enter({ 200, 201, 202 }, rows)) << "a recalled row, a pending echo, a bundle card";
    EXPECT_FALSE(sel.active());

    QList<qint64> seeds;
    // Seeds run backwards from 130 to 1 to show that their order has no influence: rows 1 to 100
    // are kept, not 130 to 31.
    for (qint64 s = 130; s >= 1; --s)
        seeds << s;
    ASSERT_TRUE(sel.enter(seeds, rows));
    EXPECT_EQ(sel.count(), 100);
    EXPECT_TRUE(sel.isSelected(1));
    EXPECT_FALSE(sel.isSelected(101)) << "the first 100 rows in timeline order";

    // Index 120 is seq 121. It is refused at 100 rows, accepted once seq 1 is gone, and so the
    // selection ends as 2 to 100 plus 121, giving ids 1002 to 1121.
    EXPECT_EQ(sel.toggle(*rows[120]), RoomMultiSelection::Toggle::LimitReached);
    EXPECT_EQ(sel.toggle(*rows[0]), RoomMultiSelection::Toggle::Removed) << "deselecting works at the limit";
    EXPECT_EQ(sel.toggle(*rows[120]), RoomMultiSelection::Toggle::Added);
    EXPECT_EQ(sel.toggle(*recalled), RoomMultiSelection::Toggle::Ignored);

    const auto ids = sel.selectedMsgIds(rows);
    ASSERT_EQ(ids.size(), 100u);
    EXPECT_EQ(ids.front(), 1002);
    EXPECT_EQ(ids.back(), 1121) << "ordered by seq, not by the order of taking";
}

TEST(RoomMultiSelection, InvalidMarksFollowTheSelection)
{
    RoomChatRows rows { textRow(1, 11), textRow(2, 12), textRow(3, 13) };
    RoomMultiSelection sel;
    ASSERT_TRUE(sel.enter({ 1, 2, 3 }, rows));
    // Message 99 belongs to no row and yields no seq, so it leaves no mark behind.
    sel.markInvalid(RoomMultiSelection::seqsOfMsgIds({ 12, 13, 99 }, rows));
    EXPECT_EQ(sel.invalid(), (QSet<qint64> { 2, 3 }));
    sel.toggle(*rows[1]);
    EXPECT_FALSE(sel.isInvalid(2)) << "deselected rows lose their mark";
    auto recalled = std::make_shared<RoomChatRow>(*rows[2]);
    recalled->recall = ImRecallInfo {};
    // A recall arrives as a new row object under the same seq. dropRecalled therefore has to look
    // at the new list, and it removes both the selection of seq 3 and its invalid mark.
    rows = RoomChatRows { rows[0], rows[1], recalled };
    sel.dropRecalled(rows);
    EXPECT_EQ(sel.selected(), QList<qint64> { 1 });
    EXPECT_TRUE(sel.invalid().isEmpty());
    sel.exit();
    EXPECT_FALSE(sel.active());
    EXPECT_TRUE(sel.selectedMsgIds(rows).empty());
}

namespace geo = RoomMarqueeGeometry;

TEST(RoomMarqueeGeometry, PointsRoundTripInEveryAxisDirection)
{
    struct Case {
        RoomAxisDirection axis;
        QPointF content;
    };
    const QPointF p(30, 40);
    // The scroll offset is 100 and the viewport extent 600. Up and Left count from the far edge,
    // so y 40 becomes 100 + 600 - 40 = 660; Right and Down just add the offset. The cross axis is
    // untouched.
    const Case cases[] = {
        { RoomAxisDirection::Up, { 30, 100 + 600 - 40 } },
        { RoomAxisDirection::Right, { 130, 40 } },
        { RoomAxisDirection::Down, { 30, 140 } },
        { RoomAxisDirection::Left, { 100 + 600 - 30, 40 } },
    };
    for (const auto& c : cases) {
        EXPECT_EQ(geo::viewportPointToContent(c.axis, p, 100, 600), c.content) << int(c.axis);
        EXPECT_EQ(geo::contentPointToViewport(c.axis, c.content, 100, 600), p) << int(c.axis);
    }
    // Content y 650 to 670 maps to 700 - 650 = 50 and 700 - 670 = 30. The edges arrive in reverse
    // order and must be swapped to keep a positive height of 20.
    EXPECT_EQ(geo::contentRectToViewport(RoomAxisDirection::Up, QRectF(0, 650, 10, 20), 100, 600),
        QRectF(0, 30, 10, 20))
        << "corners swap in an up-directed list and are normalised";
}

TEST(RoomMarqueeGeometry, SlopHitsAndVelocity)
{
    // The threshold itself does not count as a drag: 6 px is still a click, anything beyond it
    // starts the marquee.
    EXPECT_FALSE(geo::exceedsActivationSlop({ 0, 0 }, { 6, 0 }));
    EXPECT_TRUE(geo::exceedsActivationSlop({ 0, 0 }, { 6.01, 0 }));

    // Content rects of an up-directed list: a larger y is higher on the screen.
    std::vector<RoomMarqueeTarget> targets;
    // Seq 500 + i covers y from 10 + 40i to 40 + 40i, leaving gaps of 10 px; seq 619 ends at 4800,
    // inside the marquee of 6000.
    for (qint64 i = 0; i < 120; ++i)
        targets.push_back({ 500 + i, QRectF(200, 10 + i * 40, 100, 30), {} });
    targets.push_back({ 500, QRectF(200, 9000, 100, 30), {} }); // a later duplicate of a seq
    const auto all = geo::hitTargets(RoomAxisDirection::Up, {}, QRectF(0, 0, 10, 6000), targets);
    EXPECT_TRUE(all.truncated);
    // Of the 120 rows hit, the cut keeps those nearest the top of the screen, 619 down to 520, and
    // reports the loss through truncated.
    ASSERT_EQ(all.targets.size(), 100u);
    EXPECT_EQ(all.targets.front().seq, 619) << "top of the screen first";
    EXPECT_EQ(all.targets.back().seq, 520);

    // The marquee spans y 15 to 20, inside the first rect of seq 500. The later duplicate at 9000
    // must not displace that rect, or this hit would be lost.
    const auto beside = geo::hitTargets(RoomAxisDirection::Up, {}, QRectF(0, 15, 10, 5), targets);
    EXPECT_EQ(beside.selectedSeqs(), QList<qint64> { 500 }) << "the cross axis is ignored";
    // The marquee runs from 40 to 50.5: seq 500 ends exactly at 40 and is left out, seq 501 starts
    // at 50 and overlaps by half a pixel.
    const auto touching = geo::hitTargets(RoomAxisDirection::Up, {}, QRectF(0, 40, 10, 10.5), targets);
    EXPECT_TRUE(touching.selectedSeqs() == QList<qint64> { 501 }) << "an edge that only touches does not overlap";
    const auto filtered
        = geo::hitTargets(RoomAxisDirection::Up, [](qint64 s) { return s != 501; }, QRectF(0, 40, 10, 10.5), targets);
    EXPECT_TRUE(filtered.selectedSeqs().isEmpty());

    // Speed grows towards the edge up to 720. These figures fit a linear ramp over 64 px, 720 * (1
    // - 16/64) = 540, and over half the extent in a short list, 720 * (1 - 25/50) = 360. The sign
    // follows the content offset, so it flips between Up and Down.
    EXPECT_DOUBLE_EQ(geo::edgeVelocity(RoomAxisDirection::Up, 16, 600), 540) << "towards older messages";
    EXPECT_DOUBLE_EQ(geo::edgeVelocity(RoomAxisDirection::Up, 600 - 16, 600), -540);
    EXPECT_DOUBLE_EQ(geo::edgeVelocity(RoomAxisDirection::Down, 16, 600), -540);
    EXPECT_DOUBLE_EQ(geo::edgeVelocity(RoomAxisDirection::Up, 300, 600), 0);
    EXPECT_DOUBLE_EQ(geo::edgeVelocity(RoomAxisDirection::Up, 25, 100), 360) << "a 50 px zone in a 100 px list";
    EXPECT_DOUBLE_EQ(geo::edgeVelocity(RoomAxisDirection::Up, -20, 600), 720) << "clamped";
    EXPECT_DOUBLE_EQ(geo::edgeVelocity(RoomAxisDirection::Up, qQNaN(), 600), 0);
}

ImReaction reaction(QString kind, QString content, QString principal, QString name, std::optional<QString> color = {})
{
    return { std::move(kind), std::move(content), std::move(principal), std::move(name), std::move(color) };
}

TEST(RoomReactionGroups, GroupsByKindContentAndColourNewestFirst)
{
    const std::vector<ImReaction> reactions {
        reaction(u"emoji"_s, u"👍"_s, u"staff:1"_s, u"甲"_s),
        reaction(u"text"_s, u"收到"_s, u"staff:1"_s, u"甲"_s, u"blue"_s),
        reaction(u"emoji"_s, u"👍"_s, u"staff:2"_s, u""_s),
        reaction(u"text"_s, u"收到"_s, u"staff:2"_s, u"乙"_s, u"green"_s),
        reaction(u"emoji"_s, u"👍"_s, u"staff:1"_s, u"甲"_s),
    };
    const auto groups = roomReactionGroups(reactions);
    ASSERT_EQ(groups.size(), 3u) << "two colours of one phrase are two chips";
    // The reactions of staff:1, staff:2 and staff:1 again leave staff:1 newest, so it is named
    // first. The empty name of staff:2 is replaced by a general word for a member.
    EXPECT_EQ(roomReactionNames(groups[0]), (QStringList { u"甲"_s, u"成员"_s }))
        << "a repeated reaction moves its principal to the newest end without a second name";
    EXPECT_EQ(groups[1].color, u"blue"_s);
    // The closing hint depends on whether the given principal is in the group: cancel for staff:1,
    // add when there is no principal.
    EXPECT_EQ(roomReactionTooltip(groups[0], u"staff:1"_s), u"👍 · 甲、成员（点击取消我的回应）"_s);
    EXPECT_EQ(roomReactionTooltip(groups[0], std::nullopt), u"👍 · 甲、成员（点击添加我的回应）"_s);
    EXPECT_TRUE(roomReactionIsMine(reactions, u"staff:2"_s, u"text"_s, u"收到"_s, u"green"_s));
    EXPECT_FALSE(roomReactionIsMine(reactions, u"staff:2"_s, u"text"_s, u"收到"_s, u"blue"_s))
        << "the same text in another colour is a further reaction";

    EXPECT_EQ(roomReactionChipHeight(false, 1), 28);
    // With the first argument true the height is 40 for both counts; with false it goes from 28 to
    // 48.
    EXPECT_EQ(roomReactionChipHeight(true, 1), 40);
    EXPECT_EQ(roomReactionChipHeight(false, 2), 48);
    EXPECT_EQ(roomReactionChipHeight(true, 2), 40);
}

TEST(RoomReactionPickerLists, ShortcutsAndPhraseEdits)
{
    EXPECT_EQ(reactionEmojiShortcuts({}), (QStringList { u"👌"_s, u"🥰"_s, u"😭"_s, u"😅"_s, u"👏"_s, u"😂"_s }));
    // Recent emoji come first with blanks dropped, then the defaults fill up to six. 😭 is already
    // present and is skipped, and the last default, 😂, no longer fits.
    EXPECT_EQ(reactionEmojiShortcuts({ u"🎉"_s, u""_s, u"😭"_s }),
        (QStringList { u"🎉"_s, u"😭"_s, u"👌"_s, u"🥰"_s, u"😅"_s, u"👏"_s }));

    auto list = [](std::initializer_list<const char16_t*> texts) {
        std::vector<ReactionPhrase> out;
        for (auto t : texts)
            out.push_back({ QString::fromUtf16(t), std::nullopt });
        return out;
    };
    const auto five = list({ u"a", u"b", u"c", u"d", u"e" });
    const ReactionPhrase c { u"c"_s, std::nullopt };
    auto edit = applyReactionPhraseEdit(five, c, ReactionPhrase { u"c2"_s, u"blue"_s }, true, false);
    EXPECT_EQ(edit.phrases[2].text, u"c2"_s) << "an edited phrase keeps its place";
    // Both e and the old a leave the list, which becomes b, c, d. The index 4 of e is past the
    // end, so the new entry goes in at 3, the last place.
    edit = applyReactionPhraseEdit(five, ReactionPhrase { u"e"_s, {} }, ReactionPhrase { u"a"_s, {} }, true, false);
    EXPECT_EQ(edit.phrases, list({ u"b", u"c", u"d", u"a" })) << "renamed onto another: its index limited to the list";
    edit = applyReactionPhraseEdit(five, std::nullopt, ReactionPhrase { u"new"_s, {} }, true, false);
    EXPECT_EQ(edit.phrases.front().text, u"new"_s);
    auto withDuplicate = five;
    withDuplicate.push_back({ u"c"_s, u"red"_s });
    // Phrases match by text alone, so the red c goes together with the uncoloured one.
    edit = applyReactionPhraseEdit(withDuplicate, c, std::nullopt, false, false);
    EXPECT_EQ(edit.phrases, list({ u"a", u"b", u"d", u"e" })) << "a delete removes every phrase of the text";
    edit = applyReactionPhraseEdit(five, std::nullopt, ReactionPhrase { u"x"_s, {} }, false, true);
    EXPECT_FALSE(edit.changed) << "sending directly adds nothing";
    EXPECT_EQ(edit.send->text, u"x"_s);

    std::vector<ReactionPhrase> full;
    for (int i = 0; i < 100; ++i)
        full.push_back({ QString::number(i), std::nullopt });
    // The list already holds 100 phrases, texts 0 to 99. The addition is refused as a whole, so
    // the wish to send it is dropped too.
    edit = applyReactionPhraseEdit(full, std::nullopt, ReactionPhrase { u"x"_s, {} }, true, true);
    EXPECT_TRUE(edit.full);
    EXPECT_FALSE(edit.send) << "a refused phrase is not sent either";
    EXPECT_FALSE(applyReactionPhraseEdit(full, std::nullopt, ReactionPhrase { u"7"_s, {} }, true, false).full)
        << "an existing text is not a new entry";
}

} // namespace
} // namespace pelican
