#pragma once

#include "state/agents/session_detail_controller.h"
#include "ui/agents/agent_session_file_page.h"
#include "ui/agents/session_controls.h"
#include "ui/agents/session_transcript_list.h"

#include <QPointer>
#include <QWidget>

#include <memory>

class QStackedWidget;
class QToolButton;
class QVBoxLayout;

namespace pelican {

/// The page of one agent session: the normal view (header slot, transcript area with the
/// back-to-bottom button and the floating composer slot, then the docked composer or read-only
/// slot) or the access-revoked slot, over a `SessionDetailController` it owns. The controls
/// (header and menu, composer column with the action card, read-only bar, revoked view) are
/// placed into the slots by `setHeader`, `setComposer`, `setReadOnlyBar` and `setRevokedView`;
/// the page moves the composer between floating and docked as the controller says.
class SessionDetailPage : public QWidget {
    Q_OBJECT
public:
    /// Throws `StateError` when the transcript cache and the sent-image store differ in namespace.
    explicit SessionDetailPage(SessionDetailInputs inputs, QWidget* parent = nullptr);
    /// With the page's controls over `environment`.
    SessionDetailPage(SessionDetailInputs inputs, SessionControlsEnvironment environment, QWidget* parent = nullptr);
    ~SessionDetailPage() override;

    SessionDetailController* controller() const { return m_controller.get(); }
    SessionTranscriptList* list() const { return m_list; }
    QToolButton* backToBottomButton() const { return m_fab; }
    SessionPageStorage& storage() { return m_storage; }
    /// The open session file page, or null.
    AgentSessionFilePage* filePage() const { return m_filePage; }

    // Extension points of the controls.
    void setHeader(QWidget* header);
    void setComposer(QWidget* composer);
    void setReadOnlyBar(QWidget* bar);
    void setRevokedView(QWidget* view);
    QWidget* readOnlySlot() const { return m_readOnlySlot; }

    /// Animates the list to its newest end (a jump with reduced motion).
    void backToBottom();
    /// Opens the session file page of a linked file over this page.
    void openSessionFile(const QString& link);

protected:
    void showEvent(QShowEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void sync();
    void placeOverlay();
    Task<> runFilePage(AgentSessionFilePage* page);

    std::unique_ptr<SessionDetailController> m_controller;
    SessionPageStorage m_storage;
    QStackedWidget* m_views;
    QWidget* m_normal;
    QWidget* m_headerSlot;
    QWidget* m_transcriptArea;
    SessionTranscriptList* m_list;
    QToolButton* m_fab;
    QWidget* m_floatingSlot;
    QWidget* m_dockSlot;
    QWidget* m_readOnlySlot;
    QWidget* m_revokedSlot;
    QPointer<QWidget> m_composer;
    QPointer<AgentSessionFilePage> m_filePage;
    bool m_showBackToBottom = false;
};

} // namespace pelican
