#pragma once

#include "core/json.h"

#include <QList>
#include <QString>

#include <optional>

namespace pelican {

/// One image of a question. {"doc_id":"d1","mime_type":"image/png","width":640,"height":480}
/// The local file is never stored: an image read back has no path and owns nothing.
struct AssistantMessageImage {
    QString docId;
    std::optional<QString> mimeType;
    std::optional<qint64> width;
    std::optional<qint64> height;
    std::optional<QString> localPath;
    /// The local file is an app-owned temporary copy that may go once nothing shows it.
    bool ownsLocalFile = false;

    Json toJson() const;
    /// Lenient entries of an "images" value: what is no list gives none, bad entries are
    /// skipped.
    static QList<AssistantMessageImage> decodeList(const Json& value);

    friend bool operator==(const AssistantMessageImage&, const AssistantMessageImage&) = default;
};

/// One document or video of a question.
/// {"doc_id":"d1","name":"a.pdf","url":"https://...","mime":"application/pdf","size_bytes":9}
/// {"storage":"vod","vod_file_id":"v1","name":"a.mp4"}
struct AssistantMessageFile {
    /// Empty for a video.
    QString docId;
    std::optional<QString> vodFileId;
    std::optional<QString> url;
    QString name;
    std::optional<QString> mime;
    std::optional<qint64> sizeBytes;

    bool isVod() const { return vodFileId && !vodFileId->isEmpty(); }
    Json toJson() const;
    /// Lenient entries of a "files" value: what is no list gives none, bad entries are skipped.
    static QList<AssistantMessageFile> decodeList(const Json& value);

    friend bool operator==(const AssistantMessageFile&, const AssistantMessageFile&) = default;
};

} // namespace pelican
