/*
 * Builds the short texts shown for a forwarded-chat bundle: a few validated sender and summary
 * lines, and a one-line text with a fixed placeholder.
 */
#include "protocol/im/im_bundle_preview.h"

#include "core/json_object.h"
#include "core/json_read.h"
#include "core/text.h"
#include "protocol/im/im_decode.h"
#include "protocol/im/im_json_access.h"

using namespace Qt::StringLiterals;

namespace pelican {

std::vector<ImBundlePreview> ImBundlePreview::decodeList(const Json& value)
{
    std::vector<ImBundlePreview> out;
    if (!value.is_array())
        return out;
    for (const Json& element : value) {
        // The limit applies to accepted lines, not to elements read: with two invalid entries
        // followed by three valid ones, all three valid ones are returned.
        if (qsizetype(out.size()) >= kMaxLines)
            break;
        const std::string* name = im::stringAt(element, "sender_display_name");
        const std::string* summary = im::stringAt(element, "summary");
        if (!name || !summary)
            continue;
        // Trimming comes before the emptiness test, so a name made of blanks drops its line.
        QString n = unicodeTrim(json::toQString(*name));
        QString s = unicodeTrim(json::toQString(*summary));
        if (!n.isEmpty() && !s.isEmpty())
            out.push_back({ std::move(n), std::move(s) });
    }
    return out;
}

Json ImBundlePreview::toJson() const
{
    Json out = Json::object();
    out["sender_display_name"] = im::toJson(senderDisplayName);
    out["summary"] = im::toJson(summary);
    return out;
}

QString imForwardBundlePreviewText(const std::optional<QString>& content)
{
    const QString trimmed = unicodeTrim(content.value_or(QString()));
    // Just the first character is tested, so plain text such as "[ok] hi" also becomes the
    // placeholder.
    if (trimmed.isEmpty() || trimmed.startsWith(u'{') || trimmed.startsWith(u'['))
        return u"[聊天记录]"_s;
    return trimmed;
}

} // namespace pelican
