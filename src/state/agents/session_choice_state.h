#pragma once

#include "core/json.h"
#include "protocol/agents/session_snapshot.h"

#include <QSet>
#include <QString>
#include <QStringList>

#include <optional>
#include <vector>

namespace pelican {

/// The one-line preview of a tool input: the first non-empty text of "command", "file_path",
/// "path", "pattern", "query", "url" of a JSON object, else the input itself; cut to 80 UTF-16
/// code units without an ellipsis.
QString approvalSummary(const QString& toolInput);
/// {"tool_use_id": the tool use id, or the approval's id without one, "decision"}.
Json approvalDecisionPayload(const Pending& approval, bool allow);
/// The answer text of a question card: "label：answer" for each non-empty trimmed answer,
/// joined with "；"; the label is the header, or the question text without one.
QString formatChoiceAnswers(const std::vector<QuestionDTO>& questions, const QStringList& answers);
/// {"mode": "single", "is_plan": true, "plan_approve": true}.
Json planApprovePayload();
/// {"mode": "single", "free_text", "is_plan"}; "free_text" left out when empty.
Json choiceTextPayload(const QString& text, bool isPlan);

/// The wizard of a question card: the current step, its option choice or ticks and the free
/// text, which for a single-select question never stand together with a chosen option.
class ChoiceWizardState {
public:
    explicit ChoiceWizardState(std::vector<QuestionDTO> questions = {});

    const std::vector<QuestionDTO>& questions() const { return m_questions; }
    /// The current question; null past the end.
    const QuestionDTO* current() const;
    int index() const { return m_index; }
    bool isWizard() const { return m_questions.size() > 1; }
    bool isLast() const { return m_index + 1 >= int(m_questions.size()); }
    const QSet<int>& selected() const { return m_selected; }
    std::optional<int> choice() const { return m_choice; }
    const QString& freeText() const { return m_freeText; }
    const QStringList& answers() const { return m_answers; }

    /// A row tap: toggles a tick (multi-select), or chooses the row and clears the text, or
    /// clears the choice when the row was chosen already.
    void tapOption(int position);
    /// The text typed; a non-empty one clears a single-select choice.
    void setFreeText(const QString& text);
    bool canCommit() const;
    /// The answer of the current step, or none.
    std::optional<QString> currentAnswerText() const;
    /// Stores the current answer and moves on. After the last question it answers the text to
    /// send ("free_text"); before it, or when there is nothing to commit, none.
    std::optional<QString> commit();

private:
    std::vector<QuestionDTO> m_questions;
    int m_index = 0;
    QSet<int> m_selected;
    std::optional<int> m_choice;
    QString m_freeText;
    QStringList m_answers;
};

} // namespace pelican
