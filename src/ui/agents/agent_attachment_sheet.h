#pragma once

#include "core/task.h"
#include "media/files/im_file_pickers.h"
#include "state/agents/agent_attachment.h"
#include "ui/composer/camera_capture_session.h"

#include <QList>
#include <QWidget>

#include <functional>

namespace pelican {

/// The source sheet of the reply composer's attach button: "从相册选择" and "拍照" for the
/// families that take images, always "选择文件（可多选）", and the 5 MiB hint. Never fails: a
/// dismissed sheet or an empty camera gives the empty result, a failing picker one unreadable
/// attachment (its type logged). Files are read within the budget left after `existingBytes`.
Task<AgentAttachmentPickResult> showAgentAttachmentSheet(QWidget* context, QString source,
    qint64 existingBytes, ImFilePickers pickers, CameraSessionFactory camera = {});

/// The drafted attachments above the composer: a scrolling row of chips with a thumbnail or
/// file icon, name, size and a remove button (disabled without `onRemove`).
class AgentAttachmentBar : public QWidget {
    Q_OBJECT
public:
    using RemoveAction = std::function<void(int position)>;

    AgentAttachmentBar(QList<AgentAttachment> attachments, RemoveAction onRemove, QWidget* parent = nullptr);

    const QList<AgentAttachment>& attachments() const { return m_attachments; }
    /// 64 times the text scale factor held between 1 and 2.
    int barHeight() const;
    QSize sizeHint() const override;

protected:
    bool event(QEvent* event) override;

private:
    QList<AgentAttachment> m_attachments;
    RemoveAction m_onRemove;
};

} // namespace pelican
