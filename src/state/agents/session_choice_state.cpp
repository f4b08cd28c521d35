/*
 * Turns the answers of a question card into reply text and payloads, and leads the user through
 * several questions one at a time. ChoiceWizardState holds the ticks, choice and free text of the
 * current step alone; commit() reads them through currentAnswerText(), stores the result under the
 * step's index and clears them for the next question. On the last question it joins the stored
 * answers with formatChoiceAnswers(). The free functions keep no state and can be called in any
 * order.
 */
#include "state/agents/session_choice_state.h"

#include "core/json_object.h"
#include "core/json_read.h"

#include <algorithm>

using namespace Qt::StringLiterals;

namespace pelican {

QString approvalSummary(const QString& toolInput)
{
    constexpr qsizetype kMax = 80;
    QString text = toolInput;
    if (const auto parsed = json::parseJsonText(toolInput); parsed && parsed->is_object()) {
        // The order decides: an object with both "path" and "query" gives the path. An empty or
        // non-string value is passed over and the next key is tried; if none fits, the raw input
        // is cut instead.
        for (const char* key : { "command", "file_path", "path", "pattern", "query", "url" }) {
            const auto it = parsed->find(key);
            if (it != parsed->end() && it->is_string() && !it->get_ref<const std::string&>().empty()) {
                text = json::stringText(*it);
                break;
            }
        }
    }
    return text.left(kMax);
}

Json approvalDecisionPayload(const Pending& approval, bool allow)
{
    return Json { { "tool_use_id", json::toStd(approval.toolUseId.value_or(approval.id)) },
        { "decision", allow ? "allow" : "deny" } };
}

QString formatChoiceAnswers(const std::vector<QuestionDTO>& questions, const QStringList& answers)
{
    QStringList parts;
    for (size_t i = 0; i < questions.size(); ++i) {
        // A list shorter than the questions is allowed: a missing answer counts as blank and its
        // question is left out. Headers A and B with the single answer "x" give "A：x".
        const QString answer = qsizetype(i) < answers.size() ? answers[qsizetype(i)].trimmed() : QString();
        if (answer.isEmpty())
            continue;
        const auto& q = questions[i];
        parts.append((q.header.isEmpty() ? q.question : q.header) + u"："_s + answer);
    }
    return parts.join(u"；"_s);
}

Json planApprovePayload()
{
    return Json { { "mode", "single" }, { "is_plan", true }, { "plan_approve", true } };
}

Json choiceTextPayload(const QString& text, bool isPlan)
{
    Json payload = { { "mode", "single" } };
    if (!text.isEmpty())
        payload["free_text"] = json::toStd(text);
    payload["is_plan"] = isPlan;
    return payload;
}

ChoiceWizardState::ChoiceWizardState(std::vector<QuestionDTO> questions)
    : m_questions(std::move(questions))
{
    // One blank slot per question lets commit() assign by index, and formatChoiceAnswers() skips
    // the slots still blank.
    for (size_t i = 0; i < m_questions.size(); ++i)
        m_answers.append(QString());
}

const QuestionDTO* ChoiceWizardState::current() const
{
    return m_index >= 0 && m_index < int(m_questions.size()) ? &m_questions[size_t(m_index)] : nullptr;
}

void ChoiceWizardState::tapOption(int position)
{
    const QuestionDTO* q = current();
    if (!q || position < 0 || position >= q->options.size())
        return;
    if (q->multiSelect) {
        // remove() answers false for a row that was not ticked, so this one call both tests and
        // unticks.
        if (!m_selected.remove(position))
            m_selected.insert(position);
    } else if (m_choice == position) {
        m_choice.reset();
    } else {
        m_choice = position;
        m_freeText.clear();
    }
}

void ChoiceWizardState::setFreeText(const QString& text)
{
    m_freeText = text;
    const QuestionDTO* q = current();
    // Blank text keeps the choice, so typing a space does not lose the chosen option.
    if (q && !q->multiSelect && !text.trimmed().isEmpty())
        m_choice.reset();
}

bool ChoiceWizardState::canCommit() const
{
    const QuestionDTO* q = current();
    if (!q)
        return false;
    if (!m_freeText.trimmed().isEmpty())
        return true;
    return q->multiSelect ? !m_selected.isEmpty() : m_choice.has_value();
}

std::optional<QString> ChoiceWizardState::currentAnswerText() const
{
    const QuestionDTO* q = current();
    if (!q)
        return std::nullopt;
    const QString text = m_freeText.trimmed();
    if (!q->multiSelect) {
        if (m_choice && *m_choice >= 0 && *m_choice < q->options.size())
            return q->options[*m_choice];
        return text.isEmpty() ? std::nullopt : std::optional<QString>(text);
    }
    QList<int> ticks(m_selected.begin(), m_selected.end());
    // A QSet has no fixed order. Sorting restores the order of the options: ticks 2 and 0 with the
    // text "x" give option 0, option 2, then "x".
    std::sort(ticks.begin(), ticks.end());
    QStringList parts;
    for (int position : ticks)
        if (position >= 0 && position < q->options.size())
            parts.append(q->options[position]);
    if (!text.isEmpty())
        parts.append(text);
    if (parts.isEmpty())
        return std::nullopt;
    return parts.join(u"、"_s);
}

std::optional<QString> ChoiceWizardState::commit()
{
    const auto answer = currentAnswerText();
    if (!answer || answer->isEmpty())
        return std::nullopt;
    m_answers[m_index] = *answer;
    // None means "moved on" here but "nothing to commit" above. On the last question the index
    // stays, so another commit() replaces that answer and returns the whole text again.
    if (isWizard() && !isLast()) {
        ++m_index;
        m_selected.clear();
        m_choice.reset();
        m_freeText.clear();
        return std::nullopt;
    }
    return formatChoiceAnswers(m_questions, m_answers);
}

} // namespace pelican
