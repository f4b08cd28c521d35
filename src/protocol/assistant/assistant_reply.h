#pragma once

#include "protocol/artifact/artifact_descriptor_v1.h"
#include "protocol/assistant/assistant_doc_file_v1.h"
#include "protocol/assistant/assistant_reply_meta.h"
#include "protocol/report/report_ref_v1.h"

#include <QList>
#include <QString>
#include <QStringList>

#include <optional>

namespace pelican {

/// The one complete answer a back end gives to a request. Every construction validates: at
/// most three artifacts and three documents, and a non-blank text or at least one artifact,
/// document or report reference; otherwise `FormatError` "assistant reply requires markdown or
/// up to three files".
class AssistantReply {
public:
    AssistantReply(QString clientMessageId, QString markdown, AssistantResultState resultState,
        qint64 dataAsOf, QStringList sourceLabels, QList<ArtifactDescriptorV1> artifacts = {},
        QList<AssistantDocFileV1> assistantFiles = {},
        std::optional<ReportRefV1> reportRef = std::nullopt);

    const QString& clientMessageId() const { return m_clientMessageId; }
    const QString& markdown() const { return m_markdown; }
    AssistantResultState resultState() const { return m_resultState; }
    /// Always false in this client.
    bool isMock() const { return false; }
    /// When the back end completed the answer (epoch microseconds, UTC).
    qint64 dataAsOf() const { return m_dataAsOf; }
    const QStringList& sourceLabels() const { return m_sourceLabels; }
    const QList<ArtifactDescriptorV1>& artifacts() const { return m_artifacts; }
    const QList<AssistantDocFileV1>& assistantFiles() const { return m_assistantFiles; }
    const std::optional<ReportRefV1>& reportRef() const { return m_reportRef; }

    /// Result state, time and labels, never a mock.
    AssistantReplyMeta toMeta() const;

    friend bool operator==(const AssistantReply&, const AssistantReply&) = default;

private:
    QString m_clientMessageId;
    QString m_markdown;
    AssistantResultState m_resultState;
    qint64 m_dataAsOf;
    QStringList m_sourceLabels;
    QList<ArtifactDescriptorV1> m_artifacts;
    QList<AssistantDocFileV1> m_assistantFiles;
    std::optional<ReportRefV1> m_reportRef;
};

} // namespace pelican
