/*
 * Serialises the attachments of an assistant request into JSON objects. Documents and videos share
 * one layout, told apart by the fixed "storage" tag and the name of their id key, while images use
 * a smaller one tagged by "kind".
 */
#include "protocol/assistant/assistant_request.h"

#include "core/json_object.h"
#include "core/json_read.h"

namespace pelican {

Json InputDocFileV1::toJson() const
{
    Json out = Json::object();
    out["schema_version"] = 1;
    out["storage"] = "doc";
    out["doc_id"] = json::toStd(docId);
    out["url"] = json::toStd(url);
    out["name"] = json::toStd(name);
    out["mime"] = json::toStd(mime);
    out["declared_size"] = declaredSize;
    return out;
}

Json InputVodFileV1::toJson() const
{
    Json out = Json::object();
    out["schema_version"] = 1;
    out["storage"] = "vod";
    out["vod_file_id"] = json::toStd(vodFileId);
    out["url"] = json::toStd(url);
    out["name"] = json::toStd(name);
    out["mime"] = json::toStd(mime);
    out["declared_size"] = declaredSize;
    return out;
}

Json AssistantInputImageV1::toJson() const
{
    Json out = Json::object();
    out["kind"] = "image";
    out["doc_id"] = json::toStd(docId);
    // An unknown type leaves the key out instead of writing null.
    if (mimeType)
        out["mime_type"] = json::toStd(*mimeType);
    return out;
}

} // namespace pelican
