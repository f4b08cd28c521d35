/*
 * Decodes and encodes message reactions, decides their drawing colour and reads the revision from
 * update frames. A snapshot decodes its reactions one after another, and a single bad one fails
 * the whole snapshot with `FormatError`. The palette is the shared reference: decoding checks a
 * given colour against it, and `imReactionColor` picks from it.
 */
#include "protocol/im/im_reaction.h"

#include "core/errors.h"
#include "core/json_object.h"
#include "core/json_read.h"
#include "protocol/im/im_decode.h"

namespace pelican {

namespace {

[[noreturn]] void invalidReaction()
{
    throw FormatError(QStringLiteral("invalid reaction"));
}

QString requireText(const Json& object, const char* key, bool allowEmpty)
{
    auto it = object.find(key);
    if (it == object.end() || !it->is_string())
        invalidReaction();
    QString value = json::stringText(*it);
    if (!allowEmpty && value.isEmpty())
        invalidReaction();
    return value;
}

} // namespace

// The order matters as well as the names: derived colours are looked up by index, so moving an
// entry recolours text reactions that carry no colour.
const QStringList& imReactionPalette()
{
    static const QStringList palette { QStringLiteral("blue"), QStringLiteral("purple"),
        QStringLiteral("orange"), QStringLiteral("green"), QStringLiteral("pink"), QStringLiteral("sand") };
    return palette;
}

ImReaction ImReaction::fromJson(const Json& json)
{
    if (!json.is_object())
        invalidReaction();
    ImReaction r;
    r.kind = requireText(json, "kind", false);
    if (r.kind != QLatin1String("emoji") && r.kind != QLatin1String("text"))
        invalidReaction();
    r.content = requireText(json, "content", false);
    r.principal = requireText(json, "principal", false);
    // The key must be present as text, but the name itself may be empty.
    r.displayName = requireText(json, "display_name", true);
    auto it = json.find("color");
    if (it != json.end() && !it->is_null()) {
        if (!it->is_string())
            invalidReaction();
        r.color = json::stringText(*it);
        // An empty colour is kept as found, distinct from none; a text reaction with one is drawn
        // in a derived colour. An emoji may not carry a non-empty colour, even one from the
        // palette.
        if (!r.color->isEmpty()) {
            if (!imReactionPalette().contains(*r.color) || r.kind == QLatin1String("emoji"))
                invalidReaction();
        }
    }
    return r;
}

Json ImReaction::toJson() const
{
    Json out = Json::object();
    out["kind"] = kind.toStdString();
    out["content"] = content.toStdString();
    out["principal"] = principal.toStdString();
    out["display_name"] = displayName.toStdString();
    out["color"] = color ? Json(color->toStdString()) : Json(nullptr);
    return out;
}

QString ImReaction::effectiveColor() const
{
    return imReactionColor(kind, content, color);
}

ImReactionSnapshot ImReactionSnapshot::fromJson(const Json& json)
{
    const auto invalid = [] { return FormatError(QStringLiteral("invalid reaction snapshot")); };
    if (!json.is_object())
        throw invalid();
    const auto messageId = im::integerLiteralAt(json, "msg_id");
    const auto revision = im::integerLiteralAt(json, "revision");
    auto list = json.find("reactions");
    // Message ids start at 1, while revision 0 is accepted.
    if (!messageId || *messageId <= 0 || !revision || *revision < 0 || list == json.end() || !list->is_array())
        throw invalid();
    ImReactionSnapshot s { *messageId, *revision, {} };
    s.reactions.reserve(list->size());
    for (const auto& element : *list) {
        if (!element.is_object())
            throw FormatError(QStringLiteral("reactions: expected an object"));
        s.reactions.push_back(ImReaction::fromJson(element));
    }
    return s;
}

Json ImReactionSnapshot::toJson() const
{
    Json out = Json::object();
    out["msg_id"] = messageId;
    out["revision"] = revision;
    Json list = Json::array();
    for (const auto& r : reactions)
        list.push_back(r.toJson());
    out["reactions"] = std::move(list);
    return out;
}

QString imReactionColor(const QString& kind, const QString& content, const std::optional<QString>& color)
{
    if (kind == QLatin1String("emoji"))
        return {};
    // A colour outside the palette is ignored here rather than rejected, since the argument need
    // not have passed through `ImReaction::fromJson`.
    if (color && imReactionPalette().contains(*color))
        return *color;
    qint64 sum = 0;
    for (char32_t cp : content.toUcs4())
        sum += cp;
    // The index runs from 0 to 4, so "sand", at 5, is drawn only when given explicitly. For "ok"
    // the sum is 111 + 107 = 218, and 218 % 5 = 3 gives "green".
    return imReactionPalette().at(int(sum % 5));
}

std::optional<qint64> imReactionRevision(const Json& frame, const QString& roomId)
{
    if (!frame.is_object())
        return std::nullopt;
    auto type = frame.find("type");
    if (type == frame.end() || !type->is_string() || type->get<std::string>() != "message-reactions-update")
        return std::nullopt;
    auto room = frame.find("room_id");
    if (room == frame.end() || !room->is_string() || json::stringText(*room) != roomId)
        return std::nullopt;
    auto revision = im::integerLiteralAt(frame, "revision");
    // Revision 0 is a valid result, so callers have to test for presence, not for a non-zero
    // number.
    if (!revision || *revision < 0)
        return std::nullopt;
    return revision;
}

} // namespace pelican
