/*
 * Reads mentions from JSON, writes them back and tells agent mentions apart.
 */
#include "protocol/im/im_mention.h"

#include "core/json_object.h"
#include "protocol/im/im_decode.h"

using namespace Qt::StringLiterals;

namespace pelican {

using namespace im;

ImMention ImMention::fromJson(const Json& object)
{
    return { text(object, "kind"), text(object, "id"), optText(object, "display") };
}

std::vector<ImMention> ImMention::decodeList(const Json& value)
{
    // The "im::" is needed, since the bare name would find this member function instead of the
    // shared template.
    return im::decodeList<ImMention>(value, &ImMention::fromJson);
}

Json ImMention::toJson() const
{
    Json out = Json::object();
    out["kind"] = im::toJson(kind);
    out["id"] = im::toJson(id);
    // An unset display leaves the key out instead of writing null.
    if (display)
        out["display"] = im::toJson(*display);
    return out;
}

bool ImMention::isAgent() const { return kind == u"agent"_s && !id.isEmpty(); }

} // namespace pelican
