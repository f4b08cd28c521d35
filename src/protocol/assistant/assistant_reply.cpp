/*
 * Builds a complete assistant answer, refusing one that is empty or carries too many files, and
 * derives its stored metadata.
 */
#include "protocol/assistant/assistant_reply.h"

#include "core/text.h"

using namespace Qt::StringLiterals;

namespace pelican {

AssistantReply::AssistantReply(QString clientMessageId, QString markdown,
    AssistantResultState resultState, qint64 dataAsOf, QStringList sourceLabels,
    QList<ArtifactDescriptorV1> artifacts, QList<AssistantDocFileV1> assistantFiles,
    std::optional<ReportRefV1> reportRef)
    : m_clientMessageId(std::move(clientMessageId))
    , m_markdown(std::move(markdown))
    , m_resultState(resultState)
    , m_dataAsOf(dataAsOf)
    , m_sourceLabels(std::move(sourceLabels))
    , m_artifacts(std::move(artifacts))
    , m_assistantFiles(std::move(assistantFiles))
    , m_reportRef(std::move(reportRef))
{
    // Tests the members because the parameters have already been moved from. Trimming serves this
    // test only; the stored markdown keeps its white space.
    const bool hasContent = !unicodeTrim(m_markdown).isEmpty() || !m_artifacts.isEmpty()
        || !m_assistantFiles.isEmpty() || m_reportRef.has_value();
    if (m_artifacts.size() > ArtifactDescriptorV1::kMaxPerMessage
        || m_assistantFiles.size() > AssistantDocFileV1::kMaxPerMessage || !hasContent)
        throw FormatError(u"assistant reply requires markdown or up to three files"_s);
}

AssistantReplyMeta AssistantReply::toMeta() const
{
    // Aggregate initialisation goes by position, so these values must follow the field order of
    // AssistantReplyMeta; the false is isMock.
    return AssistantReplyMeta { m_resultState, false, m_dataAsOf, m_sourceLabels };
}

} // namespace pelican
