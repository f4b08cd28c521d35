#pragma once

#include "core/task.h"

#include <QPointer>
#include <QWidget>

#include <optional>

class QLabel;
class QLineEdit;
class QAbstractButton;

namespace pelican {

class ConversationGroupController;
class StyledButton;

/// The dialog that creates a conversation group, or creates one and puts a conversation in it.
/// The name holds at most 20 user-perceived characters; a counter shows from the 15th on.
class ConversationGroupDialog : public QWidget {
    Q_OBJECT
public:
    static constexpr int kMaxNameLength = 20;
    static constexpr int kCounterAbove = 14;

    /// With `rowId` the new group also receives that conversation.
    ConversationGroupDialog(ConversationGroupController* controller, std::optional<QString> rowId, QWidget* parent = nullptr);

    QLineEdit* field() const { return m_field; }
    QLabel* counter() const { return m_counter; }
    StyledButton* submitButton() const { return m_submit; }
    StyledButton* cancelButton() const { return m_cancel; }
    QAbstractButton* closeButton() const { return m_close; }
    bool submitting() const { return m_submitting; }

    /// Creates the group (and the membership); closes on success, stays open with the name when
    /// the group could not be created.
    Task<> submit();

    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;
    void showEvent(QShowEvent* event) override;

private:
    void onTextEdited(const QString& text);
    void refresh();
    void closeRoute();

    QPointer<ConversationGroupController> m_controller;
    std::optional<QString> m_rowId;
    QLineEdit* m_field;
    QLabel* m_counter;
    StyledButton* m_cancel;
    StyledButton* m_submit;
    QWidget* m_spinner;
    QAbstractButton* m_close;
    bool m_submitting = false;
    bool m_closed = false;
};

/// Opens the "新增分组" dialog; completes when it closes.
Task<> showCreateConversationGroup(QWidget* context, ConversationGroupController* controller);
/// Opens the "添加到新分组" dialog for the conversation `rowId`; completes when it closes.
Task<> showAddConversationToNewGroup(QWidget* context, ConversationGroupController* controller, QString rowId);

} // namespace pelican
