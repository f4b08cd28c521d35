#pragma once

#include "core/json.h"
#include "core/task.h"
#include "media/files/pending_image.h"

#include <QByteArray>
#include <QList>
#include <QString>

#include <memory>
#include <optional>

namespace pelican {

class HubClient;
class TruthStore;
struct Envelope;
struct TruthStoreNamespaceLease;

/// The most raw bytes one reply may carry, per attachment and in total.
inline constexpr qint64 kAgentAttachmentBudgetBytes = 5242880;

/// A file or image attached to a reply to an agent session. Shared and never changed, so the
/// draft can tell the very attachment that was sent from an equal one added later.
struct AgentAttachmentValue {
    QByteArray bytes;
    /// The cleaned name sent to the agent.
    QString filename;
    /// An accepted lower-case extension, or "bin".
    QString ext;
    /// Set for images: the page echoes them after sending.
    std::optional<PendingImage> image;

    /// {"filename", "ext", "data": standard base64} in that order.
    Json toJson() const;
};
using AgentAttachment = std::shared_ptr<const AgentAttachmentValue>;

/// An attachment of the image's bytes, name and extension (no cleaning or size check).
AgentAttachment agentAttachmentFromImage(const PendingImage& image);
/// An attachment as read from a picked file.
AgentAttachment makeAgentAttachment(QByteArray bytes, QString filename, QString ext,
    std::optional<PendingImage> image = std::nullopt);

/// The last path segment (either slash) without C0/C1 controls, trimmed, cut to 90 code
/// points; "attachment.bin" when nothing is left.
QString agentAttachmentFilename(const QString& name);
/// The lower-case extension after the last "." of a cleaned name when it is accepted, else "bin".
QString agentAttachmentExtension(const QString& cleanedName);
bool isAgentImageExtension(const QString& ext);
/// "1023 B", "1.0 KiB", "1.0 MiB".
QString agentAttachmentSizeLabel(qint64 bytes);
/// Files are taken by "claude", "codex", "grok" and "kimi".
bool supportsAgentFileAttachments(const QString& source);
/// Why these attachments cannot go to this agent family; none when they can.
std::optional<QString> agentAttachmentSourceError(
    const QString& source, const QList<AgentAttachment>& attachments);
/// The payload with "attachments" set to their wire forms; unchanged without attachments.
Json payloadWithAgentAttachments(const Json& payload, const QList<AgentAttachment>& attachments);

/// What one pick or one addition to the draft took and refused.
struct AgentAttachmentPickResult {
    QList<AgentAttachment> attachments;
    int tooLarge = 0;
    int overBudget = 0;
    int unreadable = 0;

    /// "未加入：..." naming each refusal, or none when nothing was refused.
    std::optional<QString> notice() const;
};

/// One chosen file: its path, maybe its size, maybe its bytes already in memory.
struct AgentFileHandle {
    QString path;
    std::optional<qint64> size;
    std::optional<QByteArray> bytes;
};

/// Reads the files one after another within the 5 MiB budget left after `existingBytes`,
/// chunk by chunk: the bytes actually read decide, so a file that grows while it is read is
/// refused without being read whole.
Task<AgentAttachmentPickResult> readAgentFiles(QList<AgentFileHandle> files, qint64 existingBytes);

/// The attachments of one reply composer, in memory only.
class AgentAttachmentDraft {
public:
    const QList<AgentAttachment>& items() const { return m_items; }
    QList<PendingImage> images() const;
    qint64 totalBytes() const;
    bool isNotEmpty() const { return !m_items.isEmpty(); }
    /// Appends what fits the budget; the result counts the rest.
    AgentAttachmentPickResult add(const QList<AgentAttachment>& attachments);
    AgentAttachment removeAt(qsizetype index);
    /// Removes the very attachments that were sent (identity, not equal content).
    void consume(const QList<AgentAttachment>& sent);
    void clear() { m_items.clear(); }

private:
    QList<AgentAttachment> m_items;
};

/// Ties a reply composer to the truth store binding and hub link it was made with.
class AgentComposerScope {
public:
    AgentComposerScope(const TruthStore* store, const HubClient* client);
    ~AgentComposerScope();
    AgentComposerScope(const AgentComposerScope&);
    AgentComposerScope& operator=(const AgentComposerScope&);

    const TruthStore* store() const { return m_store; }
    const HubClient* client() const { return m_client; }
    bool accepts(const TruthStore* store, const HubClient* client) const;

private:
    const TruthStore* m_store;
    const HubClient* m_client;
    std::unique_ptr<TruthStoreNamespaceLease> m_lease;
};

enum class AgentCommandOutcome { Confirmed, Rejected, Unknown };

/// Classes a hub "command_result": only a result that proves success or refusal is not unknown.
AgentCommandOutcome agentCommandOutcome(const Envelope* envelope, const QString& deviceId,
    const QString& op, const std::optional<QString>& corrId = std::nullopt,
    const QString& sessionId = {});

} // namespace pelican
