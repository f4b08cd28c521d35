/*
 * Decodes system notices leniently and derives what to show from them. Only a non-object, a wrong
 * version or an unusable title refuses the notice; other bad texts are left unset and bad list
 * entries are skipped. `noticeText` applies the trimming and limits to every text, also for the
 * entries that `pairs` collects. `displayTitle` and `effectiveActions` compute their answers from
 * the decoded fields and change nothing.
 */
#include "protocol/im/im_system_notice.h"

#include "core/json_object.h"
#include "core/json_read.h"
#include "core/text.h"
#include "protocol/im/im_json_access.h"

using namespace Qt::StringLiterals;

namespace pelican {

namespace {

enum class Lines { Single, Multi };

// The trimmed text at `key` when it has 1 to `limit` UTF-16 units (and one line unless Multi).
std::optional<QString> noticeText(const Json& object, const char* key, qsizetype limit,
    Lines lines = Lines::Single)
{
    const std::string* raw = im::stringAt(object, key);
    if (!raw)
        return std::nullopt;
    // Trimming comes first, so outer white space neither counts toward the limit nor fails the
    // single-line test. Text over the limit is dropped, not cut: a title of 121 units refuses the
    // notice.
    QString t = unicodeTrim(json::toQString(*raw));
    if (t.isEmpty() || t.size() > limit || (lines == Lines::Single && t.contains(u'\n')))
        return std::nullopt;
    return t;
}

// Walks the objects of the array at `key` and keeps the first `max` whose two texts are valid.
template<typename T>
std::vector<T> pairs(const Json& object, const char* key, qsizetype max, const char* first,
    qsizetype firstLimit, const char* second, qsizetype secondLimit)
{
    std::vector<T> out;
    const Json* list = im::valueAt(object, key);
    if (!list || !list->is_array())
        return out;
    for (const Json& element : *list) {
        // Counts the kept entries, not the visited ones, so an invalid entry does not use up a
        // place.
        if (qsizetype(out.size()) >= max)
            break;
        if (!element.is_object())
            continue;
        auto a = noticeText(element, first, firstLimit);
        auto b = noticeText(element, second, secondLimit);
        // `T` must be an aggregate whose first two members take the texts in this order.
        if (a && b)
            out.push_back(T { std::move(*a), std::move(*b) });
    }
    return out;
}

// Keeps an absent or null tone apart from an unrecognized one, which becomes Info.
std::optional<ImNoticeTone> toneAt(const Json& object, const char* key)
{
    const Json* v = im::valueAt(object, key);
    if (!v || v->is_null())
        return std::nullopt;
    return imNoticeToneOf(*v);
}

} // namespace

// Gives a tone for any JSON value. Matching is case-sensitive, and "warning" shares the Pending
// tone.
ImNoticeTone imNoticeToneOf(const Json& value)
{
    if (!value.is_string())
        return ImNoticeTone::Info;
    const auto& s = value.get_ref<const std::string&>();
    if (s == "pending" || s == "warning")
        return ImNoticeTone::Pending;
    if (s == "success")
        return ImNoticeTone::Success;
    if (s == "danger")
        return ImNoticeTone::Danger;
    if (s == "meeting")
        return ImNoticeTone::Meeting;
    if (s == "neutral")
        return ImNoticeTone::Neutral;
    return ImNoticeTone::Info;
}

QString toString(ImNoticeTone tone)
{
    switch (tone) {
    case ImNoticeTone::Pending:
        return u"ImNoticeTone.pending"_s;
    case ImNoticeTone::Success:
        return u"ImNoticeTone.success"_s;
    case ImNoticeTone::Danger:
        return u"ImNoticeTone.danger"_s;
    case ImNoticeTone::Meeting:
        return u"ImNoticeTone.meeting"_s;
    case ImNoticeTone::Neutral:
        return u"ImNoticeTone.neutral"_s;
    // Info leaves the switch for the final return, which also covers a value outside the
    // enumerators.
    case ImNoticeTone::Info:
        break;
    }
    return u"ImNoticeTone.info"_s;
}

std::optional<ImSystemNotice> ImSystemNotice::tryFromJson(const Json& value)
{
    if (!value.is_object())
        return std::nullopt;
    const Json* v = im::valueAt(value, "v");
    // A missing or null version is accepted as the current form; a present one must equal 1.
    if (v && !v->is_null() && !im::isNumberOne(v))
        return std::nullopt;
    auto title = noticeText(value, "title", 120);
    if (!title)
        return std::nullopt;
    ImSystemNotice n;
    n.title = std::move(*title);
    n.fields = pairs<ImSystemNoticeField>(value, "fields", kMaxFields, "label", 40, "value", 400);
    n.actions = pairs<ImSystemNoticeAction>(value, "actions", kMaxActions, "label", 12, "target", 512);
    n.subtitle = noticeText(value, "subtitle", 120);
    n.footnote = noticeText(value, "footnote", 80);
    // The body is the one text that may contain line feeds.
    n.body = noticeText(value, "body", 4000, Lines::Multi);
    n.target = noticeText(value, "target", 512);
    n.source = noticeText(value, "source", 40);
    n.tone = toneAt(value, "tone");
    n.statusTone = toneAt(value, "status_tone");
    n.icon = noticeText(value, "icon", 32);
    n.status = noticeText(value, "status", 12);
    return n;
}

QString ImSystemNotice::displayTitle() const
{
    if (!status)
        return title;
    // Removes a status repeated at the start of the title: status "完成" and title "完成 · 报销单" give
    // "报销单". If nothing would remain, the full title is returned.
    const QString prefix = *status + u" · "_s;
    if (!title.startsWith(prefix))
        return title;
    const QString rest = unicodeTrim(title.mid(prefix.size()));
    return rest.isEmpty() ? title : rest;
}

std::vector<ImSystemNoticeAction> ImSystemNotice::effectiveActions() const
{
    // Explicit actions win and `target` is then not consulted; it serves only as a fallback with a
    // single default action.
    if (!actions.empty())
        return actions;
    if (target)
        return { ImSystemNoticeAction { u"查看详情"_s, *target } };
    return {};
}

} // namespace pelican
