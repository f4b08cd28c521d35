#pragma once

#include "activity/draft_lease_binding.h"
#include "core/task.h"

#include <QPointer>
#include <QWidget>

class QLabel;
class QLineEdit;

namespace pelican {

class RoomChatController;
class StyledButton;

/// The editor of a group room's name, as a centred dialog or a bottom sheet. Sends "rename"
/// through the room controller, shows the controller's failure under the field, offers "重试"
/// (the same request) after a retriable failure and closes once the title became the name. Holds
/// a draft lease while the text differs from the title it opened with.
class GroupRenameEditor final : public QWidget {
    Q_OBJECT
public:
    static constexpr int kMaxNameCodePoints = 80;

    GroupRenameEditor(RoomChatController* controller, bool dialog, QWidget* parent = nullptr);
    ~GroupRenameEditor() override;

    QLineEdit* field() const { return m_field; }
    QLabel* counter() const { return m_counter; }
    QLabel* errorText() const { return m_error; }
    StyledButton* saveButton() const { return m_save; }
    QWidget* cancelButton() const { return m_cancel; }
    bool retryArmed() const { return m_retry; }
    bool isValid() const;
    bool isDirty() const;
    bool holdsDraftLease() const { return m_lease.holdsLease(); }

    Task<> submit();
    /// Closes with false unless a command runs.
    void cancel();

    QSize sizeHint() const override;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    bool busy() const;
    void onTextChanged(const QString& text);
    void refresh();
    void closeWith(bool renamed);

    QPointer<RoomChatController> m_controller;
    bool m_dialog;
    QString m_initialTitle;
    QString m_accepted;
    QLineEdit* m_field;
    QLabel* m_counter;
    QLabel* m_error;
    StyledButton* m_save;
    QWidget* m_cancel;
    QWidget* m_ring;
    DraftLeaseBinding m_lease;
    /// A barrier tap closes only when no command ran as the editor opened.
    bool m_barrierCloses;
    bool m_retry = false;
    bool m_composing = false;
    bool m_closed = false;
    bool m_routeWatched = false;
};

/// Opens the rename editor above `context`: true once the room's title became the new name,
/// false when cancelled or dismissed.
Task<bool> showGroupRenameEditor(QWidget* context, RoomChatController* controller, bool dialog);

} // namespace pelican
