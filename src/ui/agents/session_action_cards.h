#pragma once

#include "core/life_guard.h"
#include "protocol/agents/session_snapshot.h"
#include "state/agents/session_choice_state.h"
#include "state/agents/session_command_channel.h"

#include <QSet>
#include <QString>
#include <QWidget>

#include <functional>
#include <optional>
#include <vector>

class QAbstractButton;
class QLineEdit;
class QVBoxLayout;

namespace pelican {

class StyledButton;

/// The filled button of the cards; without an action it looks disabled.
StyledButton* sessionPrimaryButton(const QString& label, bool expand, QWidget* parent = nullptr);
/// The light outlined button of the cards.
StyledButton* sessionSecondaryButton(const QString& label, QWidget* parent = nullptr);
/// A red snack bar on the window of `context`.
void showSessionFailure(QWidget* context, const QString& text);

/// "待批准": one block per pending tool approval with "拒绝" and "批准"; one decision in flight
/// at a time, a confirmed one hides its block, a failed one brings the buttons back.
class ApprovalSection : public QWidget {
    Q_OBJECT
public:
    ApprovalSection(std::vector<Pending> pending, SessionCommandSender send, QWidget* parent = nullptr);
    ~ApprovalSection() override;

    const QSet<QString>& decided() const { return m_decided; }
    const std::optional<QString>& deciding() const { return m_deciding; }
    /// Shows nothing once every approval was decided.
    bool hasVisible() const;
    void decide(const QString& id, bool allow);

private:
    void rebuild();
    Task<> runDecision(Pending approval, bool allow);

    std::vector<Pending> m_pending;
    SessionCommandSender m_send;
    QSet<QString> m_decided;
    std::optional<QString> m_deciding;
    QVBoxLayout* m_body;
    QWidget* m_panel;
    LifeGuard m_life;
};

/// The question card (a wizard over the questions, one option or free text per single-select
/// step) or the plan card ("批准执行（bypass permissions）", feedback). Answers once with
/// "choice_answer"; a failure keeps everything for another try.
class ChoiceCard : public QWidget {
    Q_OBJECT
public:
    ChoiceCard(bool isPlan, std::vector<QuestionDTO> questions, SessionCommandSender send,
        QWidget* parent = nullptr);
    ~ChoiceCard() override;

    bool isPlan() const { return m_isPlan; }
    const ChoiceWizardState& wizard() const { return m_wizard; }
    bool sending() const { return m_sending; }
    bool answered() const { return m_answered; }
    QLineEdit* input() const { return m_input; }
    QAbstractButton* commitButton() const { return m_commit; }

    void commitAnswer();
    void submitPlan(bool approve);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void rebuild();
    void syncControls();
    Task<> send(Json payload);

    bool m_isPlan;
    ChoiceWizardState m_wizard;
    SessionCommandSender m_send;
    bool m_sending = false;
    bool m_answered = false;
    bool m_feedbackOpen = false;
    QVBoxLayout* m_body;
    QLineEdit* m_input = nullptr;
    QAbstractButton* m_commit = nullptr;
    QList<QAbstractButton*> m_options;
    QList<QAbstractButton*> m_planButtons;
    QWidget* m_busy = nullptr;
    LifeGuard m_life;
};

} // namespace pelican
