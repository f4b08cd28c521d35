#pragma once

#include "activity/draft_lease_binding.h"
#include "core/life_guard.h"
#include "core/task.h"
#include "state/agents/session_rename.h"

#include <QString>
#include <QWidget>

#include <functional>
#include <memory>
#include <optional>

class QAbstractButton;
class QLabel;
class QLineEdit;

namespace pelican {

/// The rename editor: the title input with its code-point counter, the validation or last
/// failure, why saving is impossible now, "取消" and "保存". Holds a draft lease while the text
/// differs from the title it opened with; never submits while an input method composes.
class SessionRenameSheet : public QWidget {
    Q_OBJECT
public:
    using ReasonFn = std::function<std::optional<QString>()>;
    using SubmitFn = std::function<Task<SessionRenameSubmission>(QString title)>;

    SessionRenameSheet(QString initialTitle, QString source, ReasonFn unavailableReason, SubmitFn onSubmit,
        QWidget* parent = nullptr);
    ~SessionRenameSheet() override;

    QLineEdit* field() const { return m_field; }
    QLabel* counter() const { return m_count; }
    QLabel* errorLabel() const { return m_error; }
    QLabel* unavailableLabel() const { return m_unavailable; }
    QAbstractButton* saveButton() const { return m_save; }
    QAbstractButton* cancelButton() const { return m_cancel; }
    bool submitting() const { return m_submitting; }
    bool composing() const { return m_composing; }
    bool holdsDraftLease() const { return m_lease.holdsLease(); }

    /// Rebuilds from the current reason (the hub link or the store changed).
    void refresh();
    void submit();
    /// At least the minimum height: the bottom sheet is as tall as this asks (within its share
    /// of the window), so the buttons are never placed below it.
    QSize sizeHint() const override;

Q_SIGNALS:
    /// The sheet is done: true after a saved title.
    void finished(bool saved);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void showEvent(QShowEvent* event) override;

private:
    SessionTitleValidation validation() const;
    Task<> runSubmit(QString title);

    QString m_initial;
    QString m_source;
    ReasonFn m_reason;
    SubmitFn m_submit;
    QLineEdit* m_field;
    QLabel* m_count;
    QLabel* m_error;
    QLabel* m_unavailable;
    QAbstractButton* m_cancel;
    QAbstractButton* m_save;
    QWidget* m_spinner;
    bool m_submitting = false;
    bool m_composing = false;
    bool m_focused = false;
    std::optional<QString> m_submitError;
    DraftLeaseBinding m_lease { ActivitySite::ComposeOrRenameDraft };
    LifeGuard m_life;
};

/// Opens the rename editor of a request; true when a new title was saved.
Task<bool> showSessionRenameEditor(QWidget* context, std::shared_ptr<SessionRenameRequest> request);

} // namespace pelican
