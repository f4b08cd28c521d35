#pragma once

// The rows of the built-in sticker pack. Plain data with no includes: the build-time renderer
// (scripts/render_stickers_tool) compiles this same list to make the images the app ships, and
// src/CMakeLists.txt reads the image names from the table: keep every row as brace, id, name and
// then a mascot's size, if any (the configure step stops on a row it cannot read).

namespace pelican {

/// The category tabs of the super sticker grid, in tab order. No table entry is `Popular`: that
/// tab shows a fixed selection.
enum class BuiltinStickerCategory { Popular, Faces, Gestures, Symbols };

struct BuiltinStickerRow {
    /// "1f600" (code points joined by "_") or a mascot id such as "doge-v1".
    const char* id;
    /// UTF-8; also the caption drawn on a mascot.
    const char* name;
    /// The side of a mascot's PNG; 0 for an emoji, a 200x200 WebP.
    int mascotSize = 0;
    BuiltinStickerCategory category = BuiltinStickerCategory::Faces;
};

/// In table order.
inline constexpr BuiltinStickerRow kBuiltinStickerRows[] = {
    { "1f600", "开心" }, { "1f602", "笑哭" }, { "1f923", "笑翻" }, { "1f60d", "喜欢" },
    { "1f970", "爱心脸" }, { "1f618", "飞吻" }, { "1f60e", "酷" }, { "1f914", "思考" },
    { "1f644", "白眼" }, { "1f634", "睡觉" }, { "1f62d", "大哭" }, { "1f605", "尴尬" },
    { "1f631", "惊吓" }, { "1f92f", "炸裂" }, { "1f621", "生气" }, { "1f97a", "委屈" },
    { "1f917", "抱抱" }, { "1f929", "崇拜" }, { "1f973", "庆祝" }, { "1f607", "天使" },
    { "1f979", "感动" }, { "1fae1", "敬礼" },

    { "doge-v1", "狗头", 1254 }, { "white-dog-v1", "白色狗狗", 1024 },
    { "doodle-received-v1", "收到", 1254 }, { "doodle-confused-v1", "啊？", 1254 },
    { "doodle-speechless-v1", "无语", 1254 }, { "doodle-popcorn-v1", "吃瓜", 1254 },
    { "doodle-laughing-v1", "笑不活了", 1254 }, { "doodle-off-work-v1", "下班！", 1254 },
    { "doodle-on-it-v1", "安排", 1024 }, { "doodle-wait-v1", "等一下", 1024 },
    { "doodle-awesome-v1", "太强了", 1024 }, { "doodle-applause-v1", "你真棒", 1024 },
    { "doodle-thanks-v1", "辛苦了", 1024 }, { "doodle-begging-v1", "求你了", 1024 },
    { "doodle-urgent-v1", "我急死了", 1024 }, { "doodle-cracked-v1", "我裂开了", 1024 },
    { "doodle-numb-v1", "麻了", 1024 }, { "doodle-lying-flat-v1", "躺平", 1024 },
    { "doodle-slacking-v1", "摸鱼中", 1024 }, { "doodle-shipped-v1", "上线了", 1024 },
    { "doodle-goodnight-v1", "晚安", 1024 },

    { "1f44d", "点赞", 0, BuiltinStickerCategory::Gestures },
    { "1f44f", "鼓掌", 0, BuiltinStickerCategory::Gestures },
    { "1f64f", "拜托", 0, BuiltinStickerCategory::Gestures },
    { "1f4aa", "加油", 0, BuiltinStickerCategory::Gestures },
    { "1f44c", "OK", 0, BuiltinStickerCategory::Gestures },
    { "1f91d", "握手", 0, BuiltinStickerCategory::Gestures },

    { "2764_fe0f", "爱心", 0, BuiltinStickerCategory::Symbols },
    { "1f525", "火", 0, BuiltinStickerCategory::Symbols },
    { "1f389", "撒花", 0, BuiltinStickerCategory::Symbols },
    { "1f4af", "满分", 0, BuiltinStickerCategory::Symbols },
};

} // namespace pelican
