/*
 * Decides which actions a message menu offers, where the mobile panel stands, and how its outcome
 * travels as one string. Both menu builders turn the same facts into an ordered list; the label
 * line count taken over such a list is an input of the geometry. The reaction encoder and the
 * result parser are a pair, so prefixes and JSON keys have to change in both together. Nothing
 * here draws or keeps changing state between calls.
 */
#include "ui/room/menus/room_message_menu_logic.h"

#include "core/json_object.h"
#include "core/json_read.h"

#include <algorithm>
#include <cmath>

using namespace Qt::StringLiterals;

namespace pelican {

namespace {

// The literals must be null-terminated, since fromUtf16 gets no length. Entries start enabled;
// only the recall entries are changed afterwards.
RoomMessageMenuAction action(const char16_t* key, const char16_t* id, QString label, const char16_t* icon)
{
    return { QString::fromUtf16(key), QString::fromUtf16(id), std::move(label), QString::fromUtf16(icon), true };
}

// Key and id are the same in both states, so whoever handles "voice-transcript" has to know itself
// whether the text is shown.
RoomMessageMenuAction transcriptAction(const RoomMessageMenuFacts& f)
{
    return f.voiceTranscriptShown
        ? action(u"room-menu-voice-transcript", u"voice-transcript", u"收起文字"_s, u"keyboard_arrow_up_rounded")
        : action(u"room-menu-voice-transcript", u"voice-transcript", u"转文字"_s, u"subject_rounded");
}

RoomMessageMenuAction copyAction()
{
    return action(u"room-menu-copy", u"copy", u"复制"_s, u"content_copy_rounded");
}
RoomMessageMenuAction stickerAction()
{
    return action(u"room-menu-add-sticker", u"add-sticker", u"收藏表情"_s, u"add_reaction_outlined");
}
RoomMessageMenuAction openAction()
{
    return action(u"room-menu-open", u"open", u"打开"_s, u"open_in_new_rounded");
}
RoomMessageMenuAction forwardAction()
{
    return action(u"room-menu-forward", u"forward", u"转发"_s, u"shortcut_rounded");
}
RoomMessageMenuAction multiAction()
{
    return action(u"room-menu-multi-select", u"multi-select", u"多选"_s, u"checklist_rounded");
}

} // namespace

// The order of the pushes is the order on screen. Copy has no condition, so the list is empty only
// for a recalled row. An image that can be forwarded, with no other fact set, gives copy, open,
// forward, multi-select.
std::vector<RoomMessageMenuAction> roomDesktopMessageMenu(const RoomMessageMenuFacts& f)
{
    std::vector<RoomMessageMenuAction> out;
    if (f.recalled)
        return out;
    if (f.voiceTranscriptApplies)
        out.push_back(transcriptAction(f));
    if (f.canAddSticker)
        out.push_back(stickerAction());
    out.push_back(copyAction());
    if (f.canOpenLargeTextReader)
        out.push_back(action(u"room-menu-large-text-reader", u"large-text-reader", u"放大阅读"_s, u"open_in_full_rounded"));
    if (f.hasFile)
        out.push_back(openAction());
    if (f.canForward)
        out.push_back(forwardAction());
    if (f.canReply)
        out.push_back(action(u"room-menu-reply", u"reply", u"引用"_s, u"chat_bubble_outline_rounded"));
    if (f.canForward)
        out.push_back(multiAction());
    if (f.hasFile && !f.fileIsImageOrVoice)
        out.push_back(action(u"room-menu-reveal", u"reveal", u"在文件夹中显示"_s, u"folder_open_outlined"));
    if (f.recall) {
        auto recall = action(u"room-menu-recall", u"recall", f.recall->label, u"undo_rounded");
        // A running recall keeps its entry in the list but disables it, so the menu does not
        // change its entries meanwhile.
        recall.enabled = !f.recall->inFlight;
        out.push_back(recall);
    }
    return out;
}

// Unlike the desktop list, this one starts with copy, uses a fixed recall label instead of the one
// in the facts, and can end with the local delete after recall.
std::vector<RoomMessageMenuAction> roomMobileMessageMenu(const RoomMessageMenuFacts& f)
{
    std::vector<RoomMessageMenuAction> out;
    if (f.recalled)
        return out;
    out.push_back(copyAction());
    if (f.canAddSticker)
        out.push_back(stickerAction());
    if (f.canForward)
        out.push_back(forwardAction());
    if (f.canReply)
        out.push_back(action(u"room-menu-reply", u"reply", u"回复"_s, u"reply_rounded"));
    if (f.canForward)
        out.push_back(multiAction());
    if (f.voiceTranscriptApplies)
        out.push_back(transcriptAction(f));
    if (f.hasFile)
        out.push_back(openAction());
    if (f.recall) {
        auto recall = action(u"room-menu-recall", u"recall", u"撤回"_s, u"undo_rounded");
        recall.enabled = !f.recall->inFlight;
        out.push_back(recall);
    }
    // The id "delete-local" differs from the key's ending, so an id cannot be derived from its
    // key.
    if (f.canDeleteLocally)
        out.push_back(action(u"room-menu-delete", u"delete-local", u"删除"_s, u"delete_outline_rounded"));
    return out;
}

// One long label is enough to give every cell two lines, because the geometry has a single item
// height. A label of exactly 5 units still counts as one line.
int roomMessageMenuLabelLines(const std::vector<RoomMessageMenuAction>& actions)
{
    return std::any_of(actions.begin(), actions.end(), [](const auto& a) { return a.label.size() > 5; }) ? 2 : 1;
}

RoomMessageMenuGeometry roomMessageMenuGeometry(
    QRectF anchor, int n, int labelLines, QSizeF screen, QMarginsF insets, qreal lineHeight)
{
    RoomMessageMenuGeometry g;
    const qreal W = screen.width();
    const qreal H = screen.height();
    g.rows = int(std::ceil(n / 5.0));
    g.columns = std::clamp(n, 1, 5);
    // The 20 is the 10 px margin on both sides and the 12 is the padding added back in the panel
    // width. Five columns on a 320 px screen without insets get 288 / 5 = 57.6 each, for a 300 px
    // panel.
    g.itemWidth = std::max<qreal>(32, std::min<qreal>(64, (W - insets.left() - insets.right() - 20 - 12) / g.columns));
    g.itemHeight = lineHeight * labelLines + 47;
    // Two rows of 62 px cells give 124 + 16 + 1 + 7 = 148; the rows - 1 term adds one pixel
    // between rows.
    g.panelHeight = g.rows * g.itemHeight + 16 + (g.rows - 1) + 7;
    const qreal minTop = insets.top() + 10;
    qreal top = anchor.top() - 8 - g.panelHeight;
    if (top < minTop) {
        g.opensBelow = true;
        top = anchor.bottom() + 8;
    }
    // The inner max keeps the upper bound from falling below minTop, which std::clamp requires. A
    // panel too tall for the space below is pulled up and may cover the anchor.
    g.top = std::clamp(top, minTop, std::max(minTop, H - insets.bottom() - 10 - g.panelHeight));
    g.width = g.columns * g.itemWidth + 12;
    const qreal c = anchor.center().x();
    const qreal minLeft = insets.left() + 10;
    g.left = std::clamp(c - g.width / 2, minLeft, std::max(minLeft, W - insets.right() - 10 - g.width));
    // Relative to the panel's left edge, and kept 19 px from both ends. With an anchor centre at
    // 30 and a 332 px panel at left 10, the arrow stands at 20.
    g.arrowCenterX = std::clamp(c - g.left, std::min<qreal>(g.width / 2, 19), std::max<qreal>(g.width - 19, 19));
    return g;
}

// A string with neither prefix, even an empty one, becomes an action, so action ids must not begin
// with a reaction prefix.
std::optional<RoomMessageMenuChoice> parseRoomMessageMenuResult(const QString& result)
{
    static const QString kEmoji = u"reaction:"_s;
    static const QString kText = u"reaction-text:"_s;
    if (result.startsWith(kText)) {
        // The picker wrote it from a phrase of at most 16 code points.
        const QString body = result.mid(kText.size());
        // The length is checked before parsing, so an oversized body costs no JSON work.
        if (body.size() > 4096)
            return std::nullopt;
        const auto doc = json::parseJsonText(body);
        if (!doc || !doc->is_object() || !doc->contains("content") || !(*doc)["content"].is_string())
            return std::nullopt;
        RoomMessageMenuChoice c { RoomMessageMenuChoice::Kind::Text, json::stringText((*doc)["content"]), {} };
        // The encoder writes null for a missing colour; any value that is not a string leaves the
        // colour unset without rejecting the reaction.
        if (doc->contains("color") && (*doc)["color"].is_string())
            c.color = json::stringText((*doc)["color"]);
        return c;
    }
    if (result.startsWith(kEmoji))
        return RoomMessageMenuChoice { RoomMessageMenuChoice::Kind::Emoji, result.mid(kEmoji.size()), {} };
    return RoomMessageMenuChoice { RoomMessageMenuChoice::Kind::Action, result, {} };
}

// Every kind other than "action" and "emoji" is encoded as a text reaction. Building the JSON
// through the library escapes quotes in the phrase.
QString roomMessageMenuReactionResult(const QString& kind, const QString& content, const std::optional<QString>& color)
{
    if (kind == u"action"_s)
        return content;
    if (kind == u"emoji"_s)
        return u"reaction:"_s + content;
    Json o = Json::object();
    o["content"] = json::fromQString(content);
    o["color"] = color ? json::fromQString(*color) : Json(nullptr);
    return u"reaction-text:"_s + json::toQString(o.dump());
}

} // namespace pelican
