#pragma once

#include "core/json.h"
#include "protocol/artifact/artifact_kinds.h"

#include <QList>
#include <QString>

#include <functional>

namespace pelican {

/// One artifact of an assistant answer (at most three a message, key "artifacts").
/// {"schema_version":1,"artifact_id":"a1","name":"报价.xlsx",
///  "mime":"application/vnd.openxmlformats-officedocument.spreadsheetml.sheet","size":2048,
///  "sha256":"<64 hex>","render_type":"spreadsheet","capabilities":["download","preview"]}
/// Every construction validates, so no invalid descriptor exists; the constructor throws
/// `ArtifactFormatException` with the code of the first breach.
class ArtifactDescriptorV1 {
public:
    /// The most descriptors one message carries.
    static constexpr int kMaxPerMessage = 3;
    /// The largest artifact, 100 MiB.
    static constexpr qint64 kMaxSize = 104857600;

    ArtifactDescriptorV1(QString artifactId, QString name, QString mime, qint64 size,
        QString sha256, ArtifactRenderType renderType, QList<ArtifactCapability> capabilities);

    const QString& artifactId() const { return m_artifactId; }
    const QString& name() const { return m_name; }
    const QString& mime() const { return m_mime; }
    qint64 size() const { return m_size; }
    const QString& sha256() const { return m_sha256; }
    ArtifactRenderType renderType() const { return m_renderType; }
    /// One or two capabilities in name order.
    const QList<ArtifactCapability>& capabilities() const { return m_capabilities; }
    bool canDownload() const { return m_capabilities.contains(ArtifactCapability::Download); }
    bool canPreview() const { return m_capabilities.contains(ArtifactCapability::Preview); }

    /// Reads one descriptor object; throws `ArtifactFormatException`.
    static ArtifactDescriptorV1 fromJson(const Json& json);
    /// The descriptors of an "artifacts" value, at most three, in input order. Never fails on
    /// bad input: `onFailure` hears (index, failure) of every dropped entry, index -1 for a
    /// value that is not a list; null gives an empty list silently. Errors that are not format
    /// errors propagate.
    static QList<ArtifactDescriptorV1> decodeList(
        const Json& value, const std::function<void(int, ArtifactDecodeFailure)>& onFailure = {});
    Json toJson() const;

    friend bool operator==(const ArtifactDescriptorV1&, const ArtifactDescriptorV1&) = default;

private:
    QString m_artifactId;
    QString m_name;
    QString m_mime;
    qint64 m_size;
    QString m_sha256;
    ArtifactRenderType m_renderType;
    QList<ArtifactCapability> m_capabilities;
};

size_t qHash(const ArtifactDescriptorV1& descriptor, size_t seed = 0);

} // namespace pelican
