/*
 * Reads and writes the image and file attachments of a question. Both list decoders work alike: a
 * value that is no array gives an empty list, entries without a usable id are skipped by a cheap
 * test, and the rest go to a strict reader whose FormatError drops just that entry. Good entries
 * keep their order. Writing leaves out optional values that are not set.
 */
#include "protocol/assistant/assistant_message_attachments.h"

#include "core/json_object.h"
#include "core/json_read.h"
#include "protocol/assistant/assistant_record_read.h"

namespace pelican {

namespace {

bool hasNonEmptyAttachmentText(const Json& object, const char* key)
{
    const Json& value = assistant_read::valueAt(object, key);
    // The type test has to come first, since get_ref throws when the value is no string.
    return value.is_string() && !value.get_ref<const std::string&>().empty();
}

AssistantMessageImage readMessageImage(const Json& entry)
{
    AssistantMessageImage image;
    image.docId = assistant_read::requireString(entry, "doc_id");
    image.mimeType = assistant_read::optionalString(entry, "mime_type");
    image.width = assistant_read::integerOrNone(entry, "width");
    image.height = assistant_read::integerOrNone(entry, "height");
    return image;
}

AssistantMessageFile readMessageFile(const Json& entry)
{
    // Counts keys, not contents: both present or both absent is an error, even if one of them is
    // empty.
    if (entry.contains("doc_id") == entry.contains("vod_file_id"))
        throw FormatError(QStringLiteral("exactly one file id is required"));
    AssistantMessageFile file;
    if (entry.contains("vod_file_id"))
        file.vodFileId = assistant_read::requireString(entry, "vod_file_id");
    else
        file.docId = assistant_read::requireString(entry, "doc_id");
    file.name = assistant_read::requireString(entry, "name");
    file.url = assistant_read::optionalString(entry, "url");
    file.mime = assistant_read::optionalString(entry, "mime");
    file.sizeBytes = assistant_read::integerOrNone(entry, "size_bytes");
    return file;
}

} // namespace

// localPath and ownsLocalFile are left out on purpose of the format, so an image read back has
// neither.
Json AssistantMessageImage::toJson() const
{
    Json out = Json::object();
    out["doc_id"] = json::toStd(docId);
    if (mimeType)
        out["mime_type"] = json::toStd(*mimeType);
    if (width)
        out["width"] = *width;
    if (height)
        out["height"] = *height;
    return out;
}

QList<AssistantMessageImage> AssistantMessageImage::decodeList(const Json& value)
{
    QList<AssistantMessageImage> out;
    if (!value.is_array())
        return out;
    for (const Json& entry : value) {
        if (!entry.is_object() || !hasNonEmptyAttachmentText(entry, "doc_id"))
            continue;
        try {
            // A throw in the reader happens before append, so no partly read image gets into the
            // list. Exceptions of other types still reach the caller.
            out.append(readMessageImage(entry));
        } catch (const FormatError&) {
        }
    }
    return out;
}

Json AssistantMessageFile::toJson() const
{
    Json out = Json::object();
    // A non-empty video id wins, and doc_id is then not written, which keeps to the one-id rule of
    // the reader. The reader tells the kind by the id key and does not look at "storage".
    if (isVod()) {
        out["storage"] = "vod";
        out["vod_file_id"] = json::toStd(*vodFileId);
    } else {
        out["doc_id"] = json::toStd(docId);
    }
    out["name"] = json::toStd(name);
    if (url)
        out["url"] = json::toStd(*url);
    if (mime)
        out["mime"] = json::toStd(*mime);
    if (sizeBytes)
        out["size_bytes"] = *sizeBytes;
    return out;
}

QList<AssistantMessageFile> AssistantMessageFile::decodeList(const Json& value)
{
    QList<AssistantMessageFile> out;
    if (!value.is_array())
        return out;
    for (const Json& entry : value) {
        // Equal results mean no usable id or two of them. An entry with doc_id "d1" and an empty
        // vod_file_id passes this test but is still dropped, because the reader finds both keys
        // and throws.
        if (!entry.is_object() || hasNonEmptyAttachmentText(entry, "doc_id") == hasNonEmptyAttachmentText(entry, "vod_file_id"))
            continue;
        try {
            out.append(readMessageFile(entry));
        } catch (const FormatError&) {
        }
    }
    return out;
}

} // namespace pelican
