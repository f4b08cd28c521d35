#pragma once

#include "state/agents/session_command_channel.h"
#include "state/composer/inline_image_controller.h"
#include "ui/agents/session_controls.h"

#include <QPointer>
#include <QWidget>

#include <functional>
#include <memory>

class QLabel;
class QVBoxLayout;

namespace pelican {

class AgentAttachmentBar;
class ChatComposer;
class GlassPanel;
class SessionDetailController;
class SessionQueuedBar;
class VoiceInputController;
class VoiceInputControllerVoice;

/// The composer column of a session page: the action card (approvals, plan, questions), the
/// queued bar, and the reply composer with its attachment bar, the unknown-outcome note and
/// the source error; dictation only with a speech token.
class SessionComposerColumn : public QWidget {
    Q_OBJECT
public:
    SessionComposerColumn(SessionDetailController* page, SessionControlsEnvironment environment,
        QWidget* parent = nullptr);
    ~SessionComposerColumn() override;

    SessionCommandChannel& commands() { return m_commands; }
    ChatComposer* composer() const { return m_composer; }
    InlineImageController* input() { return &m_input; }
    /// The card shown now, or null; its key.
    QWidget* actionCard() const { return m_card; }
    const QString& actionCardKey() const { return m_cardKey; }
    SessionQueuedBar* queuedBar() const { return m_queued; }
    VoiceInputController* voice() const { return m_voice.get(); }
    /// The attach action of the composer.
    void pickAttachments();

private:
    void sync();
    void syncActionCard();
    void syncAttachments();
    void initVoice();
    Task<> runPick();
    void onVoiceText(const QString& text);
    void onVoiceNotice(const QString& text);

    QPointer<SessionDetailController> m_page;
    SessionControlsEnvironment m_env;
    SessionCommandChannel m_commands;
    InlineImageController m_input;
    bool m_applyingText = false;
    QVBoxLayout* m_cardBox;
    QWidget* m_card = nullptr;
    QString m_cardKey;
    SessionQueuedBar* m_queued;
    QVBoxLayout* m_barBox;
    AgentAttachmentBar* m_bar = nullptr;
    QList<AgentAttachment> m_barItems;
    bool m_barRemovable = true;
    QWidget* m_unknown;
    QLabel* m_sourceError;
    ChatComposer* m_composer;
    GlassPanel* m_dock;
    std::unique_ptr<VoiceInputController> m_voice;
    std::unique_ptr<VoiceInputControllerVoice> m_voiceView;
};

} // namespace pelican
