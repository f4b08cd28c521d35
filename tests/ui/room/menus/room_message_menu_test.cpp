/*
 * Checks the message menus and the floating bars as plain functions, from facts or rectangles to
 * values, without making a widget. Menu facts become ordered entries for desktop and mobile, the
 * number of actions and label lines sets the panel geometry, and a choice travels as a string that
 * is built and parsed back. Expected lists and rectangles are written out as literals, so a change
 * of order, spacing or label needs a matching change here.
 */
#include "ui/room/menus/room_hover_actions.h"
#include "ui/room/menus/room_message_menu_logic.h"
#include "ui/room/reactions/room_reaction_picker.h"

#include <gtest/gtest.h>

using namespace Qt::StringLiterals;

namespace pelican {
namespace {

// Marks a disabled entry with "(off)", so one list comparison covers presence, order and enabled
// state.
QStringList idsOf(const std::vector<RoomMessageMenuAction>& actions)
{
    QStringList out;
    for (const auto& a : actions)
        out << a.id + (a.enabled ? QString() : u"(off)"_s);
    return out;
}

TEST(RoomMessageMenuEntries, PerRowStateInBothLayouts)
{
    RoomMessageMenuFacts text;
    text.canForward = true;
    text.canReply = true;
    text.canOpenLargeTextReader = true;
    text.recall = RoomRecallMenuState { false, u"撤回"_s };
    text.canDeleteLocally = true;

    // Each set starts as a copy of an earlier one: file from text, image and voice from file. A
    // flag added to text therefore reaches the others unless it is reset.
    RoomMessageMenuFacts file = text;
    file.canOpenLargeTextReader = false;
    file.hasFile = true;

    RoomMessageMenuFacts image = file;
    image.fileIsImageOrVoice = true;
    image.canAddSticker = true;
    // true means that the recall is running, which keeps the entry but disables it.
    image.recall = RoomRecallMenuState { true, u"撤回 王芳 的消息"_s };

    RoomMessageMenuFacts voice = file;
    voice.fileIsImageOrVoice = true;
    voice.voiceTranscriptApplies = true;
    voice.voiceTranscriptShown = true;
    // Without forwarding, multi-select goes too, in both layouts. Resetting the recall below
    // removes its entry instead of disabling it.
    voice.canForward = false;
    voice.recall.reset();

    // The other flags stay set, so this shows that recalled alone empties both menus.
    RoomMessageMenuFacts recalled = text;
    recalled.recalled = true;

    struct Case {
        const char* what;
        RoomMessageMenuFacts facts;
        QStringList desktop;
        QStringList mobile;
    };
    const Case cases[] = {
        { "text", text,
            { u"copy"_s, u"large-text-reader"_s, u"forward"_s, u"reply"_s, u"multi-select"_s, u"recall"_s },
            { u"copy"_s, u"forward"_s, u"reply"_s, u"multi-select"_s, u"recall"_s, u"delete-local"_s } },
        { "file", file,
            { u"copy"_s, u"open"_s, u"forward"_s, u"reply"_s, u"multi-select"_s, u"reveal"_s, u"recall"_s },
            { u"copy"_s, u"forward"_s, u"reply"_s, u"multi-select"_s, u"open"_s, u"recall"_s, u"delete-local"_s } },
        { "image while its recall runs", image,
            { u"add-sticker"_s, u"copy"_s, u"open"_s, u"forward"_s, u"reply"_s, u"multi-select"_s, u"recall(off)"_s },
            { u"copy"_s, u"add-sticker"_s, u"forward"_s, u"reply"_s, u"multi-select"_s, u"open"_s, u"recall(off)"_s,
                u"delete-local"_s } },
        { "voice, not forwardable", voice, { u"voice-transcript"_s, u"copy"_s, u"open"_s, u"reply"_s },
            { u"copy"_s, u"reply"_s, u"voice-transcript"_s, u"open"_s, u"delete-local"_s } },
        { "recalled", recalled, {}, {} },
    };
    for (const auto& c : cases) {
        EXPECT_EQ(idsOf(roomDesktopMessageMenu(c.facts)), c.desktop) << c.what;
        EXPECT_EQ(idsOf(roomMobileMessageMenu(c.facts)), c.mobile) << c.what;
    }
    const auto desktopImage = roomDesktopMessageMenu(image);
    EXPECT_EQ(desktopImage.back().label, u"撤回 王芳 的消息"_s) << "the desktop recall carries the sender";
    // Index 6 follows copy, add-sticker, forward, reply, multi-select and open. Mobile keeps the
    // short recall label although the facts carry the longer one.
    EXPECT_EQ(roomMobileMessageMenu(image)[6].label, u"撤回"_s);
    EXPECT_EQ(roomDesktopMessageMenu(text)[3].label, u"引用"_s);
    EXPECT_EQ(roomMobileMessageMenu(text)[2].label, u"回复"_s);
    EXPECT_EQ(roomDesktopMessageMenu(voice)[0].label, u"收起文字"_s);
}

TEST(RoomMessageMenuGeometry, Table)
{
    const QSizeF phone(390, 844);
    const QMarginsF insets(0, 47, 0, 34);
    struct Case {
        const char* what;
        QRectF anchor;
        int actions;
        int lines;
        QSizeF screen;
        // Width is columns × item width + 12: six actions take five columns and two rows, 5 × 64 +
        // 12 = 332. Their height is 2 × 62 + 16 + 1 + 7 = 148, and 500 − 148 − 8 puts the top at
        // 344.
        RoomMessageMenuGeometry want;
    };
    // Item height 15 × lines + 47; panel height rows × item + 16 + (rows − 1) + 7.
    const Case cases[] = {
        { "six actions above a message", QRectF(100, 500, 200, 60), 6, 1, phone,
            { 34, 344, 332, 64, 62, false, 166, 2, 5, 148 } },
        { "near the top: below with the arrow up", QRectF(100, 60, 200, 60), 3, 1, phone,
            { 98, 128, 204, 64, 62, true, 102, 1, 3, 85 } },
        { "at the left edge the arrow keeps 19", QRectF(0, 500, 10, 40), 2, 2, phone,
            { 10, 392, 140, 64, 77, false, 19, 1, 2, 100 } },
        { "one action on a narrow screen: cells keep 32", QRectF(0, 500, 4, 40), 1, 1, QSizeF(60, 844),
            { 10, 407, 44, 32, 62, false, 19, 1, 1, 85 } },
    };
    // In the second case a panel above the message would start at 60 − 8 − 85 = −33, so it opens
    // at 60 + 60 + 8 = 128. In the third the anchor's middle is 5 and the panel starts at 10, so
    // the arrow would sit at −5 and is held at 19.
    for (const auto& c : cases) {
        const auto g = roomMessageMenuGeometry(c.anchor, c.actions, c.lines, c.screen, insets, 15);
        EXPECT_EQ(g, c.want) << c.what << ": left " << g.left << " top " << g.top << " width " << g.width
                             << " item " << g.itemWidth << "x" << g.itemHeight << " below " << g.opensBelow
                             << " arrow " << g.arrowCenterX;
    }
    std::vector<RoomMessageMenuAction> actions(2);
    actions[0].label = u"复制"_s;
    actions[1].label = u"在文件夹中显"_s; // 6 units
    // The longest label decides for the whole panel: 6 units wrap to two lines, 5 still fit on
    // one.
    EXPECT_EQ(roomMessageMenuLabelLines(actions), 2);
    actions[1].label = u"在文件夹中"_s;
    EXPECT_EQ(roomMessageMenuLabelLines(actions), 1);
}

TEST(RoomMessageMenuResult, ReactionsAndActionsRoundTrip)
{
    using Kind = RoomMessageMenuChoice::Kind;
    EXPECT_EQ(parseRoomMessageMenuResult(roomMessageMenuReactionResult(u"action"_s, u"forward"_s, {})),
        (RoomMessageMenuChoice { Kind::Action, u"forward"_s, {} }));
    EXPECT_EQ(parseRoomMessageMenuResult(roomMessageMenuReactionResult(u"emoji"_s, u"👍"_s, {})),
        (RoomMessageMenuChoice { Kind::Emoji, u"👍"_s, {} }));
    const QString text = roomMessageMenuReactionResult(u"text"_s, u"收到\"了"_s, u"blue"_s);
    EXPECT_EQ(parseRoomMessageMenuResult(text), (RoomMessageMenuChoice { Kind::Text, u"收到\"了"_s, u"blue"_s }));
    EXPECT_EQ(parseRoomMessageMenuResult(roomMessageMenuReactionResult(u"text"_s, u"好"_s, std::nullopt)),
        (RoomMessageMenuChoice { Kind::Text, u"好"_s, std::nullopt }))
        << "a null colour";
    // One payload has a colour but no text, the next is cut off: both give no choice instead of a
    // half-filled one.
    EXPECT_FALSE(parseRoomMessageMenuResult(u"reaction-text:{\"color\":\"red\"}"_s));
    EXPECT_FALSE(parseRoomMessageMenuResult(u"reaction-text:[1"_s));
}

TEST(RoomFloatingGeometry, HoverBarAndMobilePopup)
{
    const QSizeF overlay(800, 600);
    // The bar is 100 wide, so its left is 300 − 8 − 100 = 192 and its top 260 − 32 = 228.
    EXPECT_EQ(roomHoverBarRect(QRectF(300, 200, 200, 60), overlay, true, false, false), QRectF(192, 228, 100, 32))
        << "own message: 8 px left, bottoms aligned";
    EXPECT_EQ(roomHoverBarRect(QRectF(300, 200, 200, 60), overlay, false, false, true), QRectF(508, 228, 133, 32));
    // Aligned bottoms would put the top at 20 − 32 = −12, so the 8 px margin holds. In the next
    // check 790 + 8 leaves no room on the right, and the bar moves back to 800 − 8 − 100 = 692.
    EXPECT_EQ(roomHoverBarRect(QRectF(300, 0, 200, 20), overlay, false, false, false).top(), 8) << "clamped inside";
    EXPECT_EQ(roomHoverBarRect(QRectF(700, 200, 90, 60), overlay, false, false, false).left(), 692);
    EXPECT_EQ(roomHoverBarRect(QRectF(50, 100, 100, 40), QSizeF(300, 600), false, true, false).width(), 284)
        << "the picker in a 300 px window";
    EXPECT_TRUE(roomHoverBarRect(QRectF(0, 0, 10, 10), QSizeF(0, 600), false, false, false).isEmpty());

    const auto narrow = roomMobileReactionPopupGeometry(QSizeF(300, 800), {}, 0, QRectF(20, 400, 100, 50));
    EXPECT_EQ(narrow.popup.width(), 276);
    EXPECT_TRUE(narrow.above);
    EXPECT_EQ(narrow.popup.top(), 400 - 300 - 16);
    // The popup is 276 wide in a 300 px window, so centred its left is 12; the message's middle is
    // 70, and 70 − 12 = 58.
    EXPECT_EQ(narrow.arrowOffset, 58);
    const auto top = roomMobileReactionPopupGeometry(QSizeF(390, 844), QMarginsF(0, 47, 0, 34), 0, QRectF(100, 80, 100, 40));
    EXPECT_FALSE(top.above) << "a message near the top gets the popup below it";
    EXPECT_EQ(top.popup.top(), 136);
    const auto none = roomMobileReactionPopupGeometry(QSizeF(390, 844), QMarginsF(0, 47, 0, 34), 0, std::nullopt);
    EXPECT_TRUE(none.above);
    EXPECT_EQ(none.popup.center().x(), 195) << "centred above the bottom";
}

} // namespace
} // namespace pelican
