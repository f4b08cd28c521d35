#pragma once

#include "core/json.h"

#include <QList>
#include <QString>
#include <QStringList>

#include <optional>

namespace pelican {

/// An attached document as the Beacon hub receives it.
/// {"schema_version":1,"storage":"doc","doc_id":"d1","url":"https://…","name":"a.pdf",
///  "mime":"application/pdf","declared_size":9}
struct InputDocFileV1 {
    QString docId;
    QString url;
    QString name;
    QString mime;
    qint64 declaredSize = 0;

    Json toJson() const;
    friend bool operator==(const InputDocFileV1&, const InputDocFileV1&) = default;
};

/// An attached video. {"schema_version":1,"storage":"vod","vod_file_id":"v1",…}
struct InputVodFileV1 {
    QString vodFileId;
    QString url;
    QString name;
    QString mime;
    qint64 declaredSize = 0;

    Json toJson() const;
    friend bool operator==(const InputVodFileV1&, const InputVodFileV1&) = default;
};

/// An attached image. {"kind":"image","doc_id":"d1","mime_type":"image/png"}
struct AssistantInputImageV1 {
    QString docId;
    std::optional<QString> mimeType;

    Json toJson() const;
    friend bool operator==(const AssistantInputImageV1&, const AssistantInputImageV1&) = default;
};

/// One question to an assistant back end. The reply must carry `clientMessageId` back; a retry
/// mints a new one.
struct AssistantRequest {
    QString clientMessageId;
    QString conversationId;
    QString text;
    /// First turn of a conversation; false on a retry.
    bool generateTitle = false;
    /// At most 3, unique, each "^[A-Za-z0-9_-]{1,64}$" (checked by the repository).
    QStringList inputArtifactIds;
    QList<InputDocFileV1> inputDocFiles;
    QList<InputVodFileV1> inputVodFiles;
    QList<AssistantInputImageV1> attachments;

    friend bool operator==(const AssistantRequest&, const AssistantRequest&) = default;
};

} // namespace pelican
