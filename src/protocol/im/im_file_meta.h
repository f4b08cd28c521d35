#pragma once

#include "core/json.h"

#include <QByteArrayView>
#include <QString>

#include <optional>

namespace pelican {

/// One stored file as a file message's "content" describes it (also the "file" of a rich image
/// or video block and the "file_meta" of a forwarded item): a document of the document service
/// or a video on the cloud VOD. Only metadata that passes `fromContent` is downloaded, played or
/// offered for opening.
/// {"doc_id":"d1","url":"https://docs.orbel.example/d1","name":"报价单.xlsx","size":20480,
///  "mime":"application/vnd.ms-excel"}
struct ImFileMeta {
    /// "" for VOD files.
    QString docId;
    /// None for documents.
    std::optional<QString> vodFileId;
    QString url;
    QString name;
    /// Bytes.
    qint64 size = 0;
    QString mime;
    std::optional<qint64> w;
    std::optional<qint64> h;
    /// "voice" or "sticker" mean something; other texts are kept.
    std::optional<QString> kind;
    std::optional<qint64> durationMs;

    /// Longest content text in UTF-8 bytes, checked before anything is parsed.
    static constexpr qsizetype kMaxContentBytes = 4096;
    static constexpr qint64 kMaxSize = 100LL * 1024 * 1024;
    static constexpr qsizetype kMaxNameCodePoints = 255;
    static constexpr qint64 kMaxVoiceDurationMs = 60000;

    /// The metadata in a JSON text, or none when it is not valid metadata. Never fails.
    static std::optional<ImFileMeta> fromContent(const QString& text);
    /// The same checks on an object that `decodeImFileMetaObject` gave.
    static std::optional<ImFileMeta> fromObject(const Json& object);

    /// The JSON text of the metadata. Throws `StateError` "file metadata requires exactly one
    /// resource id" unless exactly one of the two ids is non-blank. No length limit applies here.
    QString encode() const;
    /// The object `encode` writes; the same failure.
    Json encodedObject() const;

    /// Has a non-blank VOD id.
    bool isVod() const;
    /// "kind" "voice" on a document.
    bool isVoice() const;
    /// "kind" "sticker" with an image mime on a document.
    bool isSticker() const;
    /// The document id when not blank (untrimmed), else the VOD id, else "".
    QString resourceId() const;
    /// "512 B", "1.5 KB", "11 KB", "5.0 GB"; "" below 1 byte.
    QString sizeLabel() const;

    bool operator==(const ImFileMeta&) const = default;
};

/// The JSON object of a file metadata text: non-empty, at most `kMaxContentBytes` UTF-8 bytes,
/// passing `hasDistinctTopLevelKeys`, and decoding to an object. None otherwise; never fails.
std::optional<Json> decodeImFileMetaObject(const QString& text);

/// The duplicate-key pre-scan: `utf8` starts (after JSON white space) with an object whose
/// top-level keys, compared after decoding their escapes, are all different. JSON decoders keep
/// the last of two equal keys silently, which would let a second "url" slip past a check of the
/// first. Nested keys and the text after the object's closing brace are not looked at.
bool hasDistinctTopLevelKeys(QByteArrayView utf8);

} // namespace pelican
