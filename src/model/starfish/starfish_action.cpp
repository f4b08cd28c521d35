/*
 * Holds the table of starfish actions and the rules that choose among them. An action's enum value
 * is its row in the table, from which names, labels, descriptions and groups are read.
 * chooseStarfishAction computes an action from mode, slot and seed without stored state, so the
 * same three values give the same action again; fixedAction gives the single action of a mode. The
 * placement queries use the same lists and fixed actions as the choice, so the two agree.
 */
#include "model/starfish/starfish_action.h"

#include <algorithm>
#include <array>
#include <numeric>

namespace pelican {

using namespace Qt::StringLiterals;

namespace {

using A = StarfishAction;
using G = StarfishActionGroup;

struct ActionInfo {
    const char* name;
    const char16_t* label;
    const char16_t* description;
    G group;
};

// Rows must stand in the order of the StarfishAction values, because they are found by index
// alone. A new action needs its row at the matching place, or the texts and groups of those after
// it shift.
constexpr std::array<ActionInfo, kStarfishActionCount> kActions = { {
    { "sleeping", u"熟睡", u"闭上眼睛，轻轻呼吸。", G::Lifecycle },
    { "waking", u"苏醒", u"伸个懒腰，慢慢睁开眼睛。", G::Lifecycle },
    { "idle", u"悠闲", u"自在摇晃，偶尔眨眨眼。", G::Lifecycle },
    { "listening", u"倾听", u"侧过身子，认真听你说。", G::Lifecycle },
    { "thinking", u"思考", u"望向一旁，让想法慢慢冒出来。", G::Lifecycle },
    { "searching", u"寻找", u"目光左右移动，寻找线索。", G::Lifecycle },
    { "working", u"忙碌", u"专注低头，跟着节奏点点头。", G::Lifecycle },
    { "excited", u"兴奋", u"眼睛发亮，忍不住小跳几下。", G::Reactions },
    { "surprised", u"惊讶", u"睁大眼睛，张开圆圆的嘴。", G::Reactions },
    { "suspicious", u"怀疑", u"眯起一只眼睛，悄悄打量。", G::Reactions },
    { "angry", u"生气", u"皱起眉头，气鼓鼓地晃动。", G::Reactions },
    { "drowsy", u"困倦", u"眼皮打架，脑袋一点一点。", G::Reactions },
    { "happy", u"开心", u"弯起笑眼，轻快地摇摆。", G::Reactions },
    { "curious", u"好奇", u"歪着脑袋，抬眼看看。", G::Reactions },
    { "confused", u"困惑", u"摇摇头，冒出一个问号。", G::Reactions },
    { "bored", u"无聊", u"半眯着眼，懒洋洋地东张西望。", G::Reactions },
    { "proud", u"得意", u"抬起头，挺挺身子。", G::Reactions },
    { "shy", u"害羞", u"脸颊泛红，低头躲闪目光。", G::Reactions },
    { "sad", u"难过", u"垂下眼睛，落下一小滴眼泪。", G::Reactions },
    { "laughing", u"大笑", u"笑弯了眼睛，身子跟着颤动。", G::Reactions },
    { "scared", u"害怕", u"缩起身子，紧张地发抖。", G::Reactions },
    { "playful", u"调皮", u"眨一只眼睛，左右扭一扭。", G::Reactions },
    { "celebrate", u"庆祝", u"抛出彩纸，开心地跳跃。", G::Reactions },
    { "orbit", u"环绕", u"彩色光带绕着海星旋转，前后穿行。", G::Morphs },
    { "radar", u"雷达", u"化作中心圆点，三层涟漪向外扩散。", G::Morphs },
    { "progress", u"进度", u"环形刻度逐渐填满，再重新开始。", G::Morphs },
    { "spawning", u"登场", u"从小小一团舒展开来，闪亮登场。", G::Product },
    { "humming", u"哼唱", u"随着旋律摇晃，音符向上飘。", G::Product },
    { "loading", u"加载", u"小圆点依次起伏，耐心等待。", G::Product },
    { "dictating", u"听写", u"竖起耳朵，声波跟着声音跳动。", G::Product },
    { "writing", u"书写", u"俯身书写，笔尖一行行移动。", G::Product },
    { "sending", u"发送", u"向前探身，让小纸飞机飞出去。", G::Product },
    { "receiving", u"接收", u"抬头迎接，让信封落进怀里。", G::Product },
    { "uploading", u"上传", u"挺起身子，箭头向上升起。", G::Product },
    { "notifying", u"提醒", u"轻轻摇晃铃铛，招呼你过来。", G::Product },
    { "alerting", u"警觉", u"睁大眼睛，亮起感叹号。", G::Product },
    { "dragging", u"拖动", u"身体顺着方向拉伸，再轻轻回摆。", G::Product },
    { "bouncing", u"弹跳", u"落地压扁，起跳伸展。", G::Product },
    { "poweringDown", u"休眠", u"慢慢缩起身子，合上眼睛。", G::Product },
} };

// The position in a list matters to pick: reordering or adding entries changes which action a
// given slot and seed lead to. Listening, Curious and Orbit are in both lists.
constexpr std::array<A, 14> kThinkingList = { A::Thinking, A::Searching, A::Working, A::Listening,
    A::Curious, A::Loading, A::Dictating, A::Writing, A::Orbit, A::Radar, A::Progress,
    A::Suspicious, A::Confused, A::Dragging };

constexpr std::array<A, 16> kReplyList = { A::Idle, A::Waking, A::Listening, A::Happy, A::Curious,
    A::Proud, A::Shy, A::Laughing, A::Playful, A::Humming, A::Excited, A::Surprised, A::Bouncing,
    A::Sleeping, A::Celebrate, A::Orbit };

// The index is not checked, so the action must be one of the table's rows.
const ActionInfo& info(A action) { return kActions[static_cast<std::size_t>(action)]; }

template <std::size_t N> bool contains(const std::array<A, N>& list, A action)
{
    return std::find(list.begin(), list.end(), action) != list.end();
}

// Walks the list in steps from a start, both derived from the seed. As the step shares no factor
// with the length, n slots in a row show each entry once, and neighbouring slots from 0 up differ.
// The list needs at least two entries, since n - 1 is a divisor.
template <std::size_t N> A pick(const std::array<A, N>& list, std::int64_t slot, std::int64_t seed)
{
    constexpr auto n = static_cast<std::int64_t>(N);
    // Unsigned wrap-around keeps the product defined; only the low 31 bits survive the mask.
    const auto mixed = static_cast<std::uint64_t>(seed ^ (seed >> 16));
    // The mask keeps the hash non-negative, so the remainders below are valid offsets.
    const auto h = static_cast<std::int64_t>((mixed * 73244475ULL) & 0x7FFFFFFFULL);
    std::int64_t step = ((h >> 8) % (n - 1)) + 1;
    // The step cycles through 1 to n - 1 and 1 passes the test, so the loop ends. With seed 1 and
    // 14 entries the step starts at 8, which shares the factor 2 with 14, and becomes 9.
    while (std::gcd(step, n) != 1)
        step = (step % (n - 1)) + 1;
    // Negative slots count as slot 0. With step 9 and start 3, as seed 1 gives for 14 entries,
    // slots 0, 1 and 2 choose the entries 3, 12 and 7.
    const std::int64_t s = std::max<std::int64_t>(slot, 0);
    return list[static_cast<std::size_t>(((s % n) * step + (h % n)) % n)];
}

// The names in this and the next two tables are found by enum value, so their order must follow
// the enums.
const char* const kModeNames[] = { "idle", "thinking", "succeeded", "failed", "showcase" };
const char* const kGroupNames[] = { "lifecycle", "reactions", "morphs", "product" };
const char* const kPlacementNames[] = { "thinking", "reply", "completed", "failed" };

} // namespace

bool isAnimatedMode(StarfishMode mode)
{
    return mode == StarfishMode::Idle || mode == StarfishMode::Thinking
        || mode == StarfishMode::Showcase;
}

// Idle and Showcase have no action of their own and answer Idle. Thinking has one although it is
// an animated mode.
StarfishAction fixedAction(StarfishMode mode)
{
    switch (mode) {
    case StarfishMode::Succeeded: return A::Happy;
    case StarfishMode::Failed: return A::Sad;
    case StarfishMode::Thinking: return A::Thinking;
    case StarfishMode::Idle:
    case StarfishMode::Showcase: break;
    }
    return A::Idle;
}

// Succeeded and Failed draw from the reply list just as Idle does; their single actions come from
// fixedAction instead.
StarfishAction chooseStarfishAction(StarfishMode mode, std::int64_t slot, std::int64_t seed)
{
    switch (mode) {
    case StarfishMode::Showcase: {
        // Lists the actions by counting, which needs enum values that run from 0 without gaps.
        std::array<A, kStarfishActionCount> all {};
        for (int i = 0; i < kStarfishActionCount; ++i)
            all[static_cast<std::size_t>(i)] = static_cast<A>(i);
        return pick(all, slot, seed);
    }
    case StarfishMode::Thinking: return pick(kThinkingList, slot, seed);
    case StarfishMode::Idle:
    case StarfishMode::Succeeded:
    case StarfishMode::Failed: break;
    }
    return pick(kReplyList, slot, seed);
}

// The id differs from the table's name for one action: "powering-down" here, "poweringDown" in
// toString. The two texts are not interchangeable.
QString starfishActionId(StarfishAction action)
{
    return action == A::PoweringDown ? u"powering-down"_s : QString::fromLatin1(info(action).name);
}

QString starfishActionLabel(StarfishAction action) { return QString::fromUtf16(info(action).label); }

QString starfishActionDescription(StarfishAction action)
{
    return QString::fromUtf16(info(action).description);
}

// An action may have several placements or none: Happy answers Reply and Completed, Sad only
// Failed, and Angry an empty list.
QList<StarfishMessagePlacement> starfishMessagePlacements(StarfishAction action)
{
    QList<StarfishMessagePlacement> out;
    if (contains(kThinkingList, action))
        out.append(StarfishMessagePlacement::Thinking);
    if (contains(kReplyList, action))
        out.append(StarfishMessagePlacement::Reply);
    // Asking fixedAction keeps this answer in step with the action chosen there.
    if (action == fixedAction(StarfishMode::Succeeded))
        out.append(StarfishMessagePlacement::Completed);
    if (action == fixedAction(StarfishMode::Failed))
        out.append(StarfishMessagePlacement::Failed);
    return out;
}

QString starfishGroupTitle(StarfishActionGroup group)
{
    switch (group) {
    case G::Lifecycle: return u"日常状态"_s;
    case G::Reactions: return u"情绪反应"_s;
    case G::Morphs: return u"特殊形态"_s;
    case G::Product: break;
    }
    return u"任务动作"_s;
}

// The whole table is scanned, so a group's rows need not be adjacent; the result follows the enum
// order.
QList<StarfishAction> starfishGroupActions(StarfishActionGroup group)
{
    QList<StarfishAction> out;
    for (int i = 0; i < kStarfishActionCount; ++i)
        if (kActions[static_cast<std::size_t>(i)].group == group)
            out.append(static_cast<A>(i));
    return out;
}

QString starfishPlacementLabel(StarfishMessagePlacement placement)
{
    switch (placement) {
    case StarfishMessagePlacement::Thinking: return u"思考"_s;
    case StarfishMessagePlacement::Reply: return u"回复"_s;
    case StarfishMessagePlacement::Completed: return u"完成"_s;
    case StarfishMessagePlacement::Failed: break;
    }
    // Failed leaves the switch to end here, as would a value outside the enum.
    return u"失败"_s;
}

QString starfishPlacementDescription(StarfishMessagePlacement placement)
{
    switch (placement) {
    case StarfishMessagePlacement::Thinking: return u"消息下方的思考图标随机播放"_s;
    case StarfishMessagePlacement::Reply: return u"左侧回复头像随机播放"_s;
    case StarfishMessagePlacement::Completed: return u"消息下方的已完成图标固定显示"_s;
    case StarfishMessagePlacement::Failed: break;
    }
    return u"消息下方的失败图标固定显示"_s;
}

QString toString(StarfishMode mode)
{
    return u"StarfishMode."_s + QString::fromLatin1(kModeNames[static_cast<int>(mode)]);
}

QString toString(StarfishAction action)
{
    return u"StarfishAction."_s + QString::fromLatin1(info(action).name);
}

QString toString(StarfishActionGroup group)
{
    return u"StarfishActionGroup."_s + QString::fromLatin1(kGroupNames[static_cast<int>(group)]);
}

QString toString(StarfishMessagePlacement placement)
{
    return u"StarfishMessagePlacement."_s
        + QString::fromLatin1(kPlacementNames[static_cast<int>(placement)]);
}

} // namespace pelican
