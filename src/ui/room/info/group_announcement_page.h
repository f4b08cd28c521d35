#pragma once

#include "activity/draft_lease_binding.h"
#include "core/task.h"
#include "ui/room/info/announcement_text_view.h"

#include <QPointer>
#include <QWidget>

#include <functional>
#include <optional>
#include <utility>

class QLabel;
class QPlainTextEdit;
class QProgressBar;
class QStackedWidget;
class QVBoxLayout;

namespace pelican {

class GroupAnnouncementController;
class RoomChatController;
class StyledButton;

class AnnouncementStageFrame;

/// The stages of the announcement page.
enum class AnnouncementStage { Reading = 0, Editing = 1, Previewing = 2 };

/// `_formatDate`: local "yyyy/MM/dd HH:mm" of epoch microseconds.
QString formatAnnouncementDate(qint64 epochMicros);

/// A group room's announcement: reading it, editing a plain-text draft and previewing it before
/// publishing; deleting it. Edit, publish and delete are offered only while the controller's
/// `canEdit` holds. A draft lease is held while the edit differs from where it started; a reset
/// of the controller (its lifecycle generation moved) drops the edit without asking.
class GroupAnnouncementPage final : public QWidget {
    Q_OBJECT
public:
    static constexpr qsizetype kMaxCodePoints = 2000;

    /// Without `onClose` the page pops its own route.
    GroupAnnouncementPage(GroupAnnouncementController* controller, RoomChatController* roomController, bool desktop,
        std::optional<qint64> staffId, std::function<void()> onClose, ImLinkOpener openLink, QWidget* parent = nullptr);
    ~GroupAnnouncementPage() override;

    AnnouncementStage stage() const;
    bool isDirty() const;
    bool holdsDraftLease() const { return m_lease.holdsLease(); }
    QString title() const;
    QPlainTextEdit* editor() const { return m_editor; }
    StyledButton* mainButton() const { return m_main; }
    StyledButton* editButton() const { return m_edit; }
    StyledButton* cancelButton() const { return m_cancel; }
    QLabel* counter() const { return m_counter; }
    QLabel* notice() const { return m_notice; }
    QLabel* errorText() const { return m_error; }
    AnnouncementTextView* previewView() const { return m_preview; }
    /// Desktop only: the stage's slide-in, in pixels from its place (positive from the right),
    /// and its opacity; 0 and 1 at rest.
    qreal stageOffset() const;
    qreal stageOpacity() const;
    static constexpr int kStageTransitionMs = 240;

    Task<> beginEdit();
    void preview();
    Task<> save();
    /// Leaves editing, asking first when the draft changed; true when editing ended.
    Task<bool> cancelEdit();
    Task<> backFromEditor();
    Task<> deleteAnnouncement();
    Task<> closeOrCancel();
    /// A click outside the desktop pane: closes it once no edit is left (asking first).
    Task<> dismissFromOutside();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void showEvent(QShowEvent* event) override;

private:
    void onLifecycleChanged();
    void onEditorChanged();
    void resetState();
    void rebuild();
    void rebuildReading();
    bool validateDocument();
    QString trimmedDraft() const;
    std::optional<QString> publisherAvatarUrl(const QString& principal) const;
    void closePage();
    /// Replays the stage's slide-in when the pane first shows, its stage changed or the
    /// controller's lifecycle reset it (from the right unless the stage number fell).
    void syncStageTransition();

    QPointer<GroupAnnouncementController> m_controller;
    QPointer<RoomChatController> m_room;
    bool m_desktop;
    std::optional<qint64> m_staffId;
    std::function<void()> m_onClose;
    ImLinkOpener m_openLink;
    DraftLeaseBinding m_lease;

    bool m_editing = false;
    bool m_previewing = false;
    std::optional<QString> m_noticeText;
    bool m_busy = false;
    bool m_dismissing = false;
    bool m_composing = false;
    qint64 m_baseRevision = 0;
    quint64 m_lifecycleGeneration = 0;
    QString m_initialText;
    bool m_hadRichFormatting = false;
    /// The reading body is rebuilt only when what it shows changed.
    QString m_readingKey;

    QLabel* m_title;
    QWidget* m_back;
    QWidget* m_close = nullptr;
    QProgressBar* m_progress;
    QWidget* m_errorRow;
    QLabel* m_error;
    StyledButton* m_retry;
    QLabel* m_notice;
    QLabel* m_richNotice;
    QStackedWidget* m_body;
    QWidget* m_reading;
    QVBoxLayout* m_readingLayout;
    QPlainTextEdit* m_editor;
    QWidget* m_previewSlot;
    AnnouncementTextView* m_preview = nullptr;
    QWidget* m_footer;
    QLabel* m_counter;
    QLabel* m_overLimit;
    StyledButton* m_cancel;
    StyledButton* m_main;
    StyledButton* m_edit = nullptr;
    AnnouncementStageFrame* m_stage = nullptr;
    bool m_stageShown = false;
    AnnouncementStage m_stageSeen = AnnouncementStage::Reading;
    std::pair<const void*, quint64> m_stageKey { nullptr, 0 };
};

} // namespace pelican
