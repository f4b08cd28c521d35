#pragma once

#include "core/task.h"
#include "state/assistant/assistant_image_draft.h"
#include "ui/assistant/assistant_images.h"
#include "ui/kit/style/desktop_visual.h"

#include <QAbstractButton>
#include <QMenu>
#include <QPlainTextEdit>
#include <QPointer>
#include <QWidget>

#include <functional>

class QVBoxLayout;

namespace pelican {

class AssistantController;

/// The composer's text field: main Enter sends, Shift+Enter breaks the line, the keypad's
/// Enter and an open input-method composition stay the field's. A paste is offered to the
/// host first and falls back to the ordinary text paste.
class DesktopComposerTextEdit : public QPlainTextEdit {
    Q_OBJECT
public:
    explicit DesktopComposerTextEdit(QWidget* parent = nullptr);

    std::function<void()> onSend;
    /// True when the paste was taken as an attachment.
    std::function<Task<bool>()> onPaste;
    bool composing() const { return !m_preedit.isEmpty(); }
    /// Replaces the selection with "\n" and puts the caret after it.
    void insertLineBreak();
    /// As high as its lines (within the heights the composer allows), not the editor's default.
    QSize sizeHint() const override;

protected:
    void keyPressEvent(QKeyEvent* event) override;
    void inputMethodEvent(QInputMethodEvent* event) override;
    void insertFromMimeData(const QMimeData* source) override;

private:
    QString m_preedit;
};

/// The round send button: an arrow, or the stop square while the conversation answers.
class DesktopSendButton : public QAbstractButton {
    Q_OBJECT
public:
    explicit DesktopSendButton(QWidget* parent = nullptr);
    void setState(bool sending, bool canSend);
    bool sending() const { return m_sending; }
    QSize sizeHint() const override { return { 44, 44 }; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    bool m_sending = false;
    bool m_canSend = false;
};

/// What one build of the composer shows and calls.
struct DesktopAssistantComposerSpec {
    /// Absent: the field shows the history loading and is disabled, nothing is stopped.
    AssistantController* controller = nullptr;
    bool canSend = false;
    bool attachmentsEnabled = false;
    /// Absent: a draft's remove button does nothing.
    std::function<void(const AssistantImageDraft&)> onRemoveDraft {};
    /// Absent: tapping a draft does nothing.
    std::function<void(const AssistantImageDraft&)> onPreviewDraft {};
    /// Absent: pasting inserts the clipboard's plain text.
    std::function<Task<bool>()> onPaste {};
    /// Absent: the attach menu's entry does nothing.
    std::function<void()> onPickAttachments {};
    /// Absent: Enter and the send button send nothing.
    std::function<void()> onSend {};
    /// Absent: the host does not hear of edits.
    std::function<void(const QString&)> onChanged {};
    int minHeight = 88;
};

/// The assistant input card: the drafts strip, the text field and a bar with the attach menu
/// and the send button. Its text mirrors the host's (`setText` only when it differs).
class DesktopAssistantComposer : public QWidget {
    Q_OBJECT
public:
    explicit DesktopAssistantComposer(QWidget* parent = nullptr);

    void setSpec(DesktopAssistantComposerSpec spec);
    void setText(const QString& text);
    DesktopComposerTextEdit* field() const { return m_field; }
    DesktopSendButton* sendButton() const { return m_send; }
    AssistantImageStrip* strip() const { return m_strip; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    void toggleAttachMenu();

    DesktopAssistantComposerSpec m_spec;
    QVBoxLayout* m_column;
    QPointer<AssistantImageStrip> m_strip;
    QString m_stripKey;
    DesktopComposerTextEdit* m_field;
    QAbstractButton* m_attach;
    DesktopSendButton* m_send;
    QPointer<QMenu> m_menu;
};

/// A quick-start question under the empty conversation's composer.
class DesktopQuickStartChip : public QAbstractButton {
    Q_OBJECT
public:
    DesktopQuickStartChip(QString label, bool enabled, std::function<void()> onPressed, QWidget* parent = nullptr);
    QSize sizeHint() const override;
    /// The label as drawn at the present width: whole, or elided when truly short of room.
    QString shownText() const;

protected:
    void paintEvent(QPaintEvent* event) override;
    void changeEvent(QEvent* event) override;
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;

private:
    bool m_hovered = false;
};

} // namespace pelican
