/*
 * Builds the cards on which a user answers a waiting session: tool approvals in one section, and a
 * plan or a series of questions in the other card. Both keep their state in members and redraw by
 * emptying their layout and building new widgets from that state, so a change of state is followed
 * by rebuild(). An answer travels through the injected sender in a coroutine; while it is under
 * way a member blocks further answers. Success marks the request as decided or answered, failure
 * shows a snack bar and gives the controls back. After the wait each coroutine checks that its
 * card still exists.
 */
#include "ui/agents/session_action_cards.h"

#include "core/spawn.h"
#include "ui/kit/controls/busy_spinner.h"
#include "ui/kit/controls/glass_panel.h"
#include "ui/kit/controls/styled_button.h"
#include "ui/kit/overlays/snack_bar_host.h"
#include "ui/kit/paint/focus_ring.h"
#include "ui/kit/style/desktop_visual.h"
#include "ui/kit/style/theme.h"

#include <QAbstractButton>
#include <QEvent>
#include <QFontMetrics>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPainterPath>
#include <QPointer>
#include <QVBoxLayout>

#include <algorithm>

using namespace Qt::StringLiterals;

namespace pelican {
namespace {

const QString kCardUnknownError = u"未知错误"_s;

QLabel* cardLabel(const QString& text, qreal px, QColor color, int weight = 400, QWidget* parent = nullptr)
{
    auto* label = new QLabel(text, parent);
    label->setFont(theme().font(px, weight));
    QPalette palette = label->palette();
    palette.setColor(QPalette::WindowText, color);
    label->setPalette(palette);
    label->setWordWrap(true);
    // The texts come partly from the session. QLabel's automatic format would render anything that
    // looks like markup, so it is switched off.
    label->setTextFormat(Qt::PlainText);
    return label;
}

// Empties a layout, nested ones included. takeAt() hands over ownership, so the item is deleted
// here, and for a nested layout the item is that layout itself. Widgets go through deleteLater()
// because a rebuild often runs inside the clicked signal of a button being removed, which must
// outlive its own signal. Until the event loop gets to them they remain children of the card, so
// stored pointers to them have to be reset.
void clearCardLayout(QLayout* layout)
{
    while (auto* item = layout->takeAt(0)) {
        if (auto* w = item->widget())
            w->deleteLater();
        else if (auto* inner = item->layout())
            clearCardLayout(inner);
        delete item;
    }
}

/// A small spinner with "发送中…".
QWidget* cardBusyRow(QWidget* parent)
{
    auto* row = new QWidget(parent);
    row->setObjectName(u"session-card-sending"_s);
    auto* box = new QHBoxLayout(row);
    box->setContentsMargins(0, 0, 0, 0);
    box->addWidget(new BusySpinner(theme().session.accent, 14, row));
    box->addWidget(cardLabel(u"发送中…"_s, 12, theme().session.secondary, 400, row));
    box->addStretch(1);
    row->setAccessibleName(u"发送中…"_s);
    return row;
}

/// The dot and title line of a card.
QWidget* cardTitle(const QString& text, QColor dot, QWidget* parent)
{
    auto* row = new QWidget(parent);
    auto* box = new QHBoxLayout(row);
    box->setContentsMargins(0, 0, 0, 0);
    box->setSpacing(8);
    auto* mark = new QLabel(row);
    mark->setFixedSize(8, 8);
    mark->setStyleSheet(u"background:%1;border-radius:4px;"_s.arg(dot.name()));
    box->addWidget(mark);
    box->addWidget(cardLabel(text, 14, theme().colors.ink, 600, row), 1);
    return row;
}

/// One option of a question: a tick box (multi-select) or a highlighted row (single-select).
class ChoiceOptionRow final : public QAbstractButton {
public:
    // The row does not toggle itself: `on` is fixed for its lifetime. A click is reported to
    // ChoiceCard, which updates its wizard and builds new rows with the new state.
    ChoiceOptionRow(const QString& label, bool multi, bool on, QWidget* parent)
        : QAbstractButton(parent)
        , m_multi(multi)
        , m_on(on)
    {
        setText(label);
        setAccessibleName(label);
        setCheckable(false);
        setFocusPolicy(Qt::StrongFocus);
        setCursor(Qt::PointingHandCursor);
        setMinimumHeight(40);
    }
    bool isOn() const { return m_on; }
    QSize sizeHint() const override
    {
        const QFontMetrics metrics(theme().font(14));
        // 48 is the 12 px margin on both sides plus 24 px for the tick box and its gap.
        // Single-select rows have no box and keep that as spare width.
        return { metrics.horizontalAdvance(text()) + 48, 40 };
    }

protected:
    void keyPressEvent(QKeyEvent* event) override
    {
        // Return and Enter click at once on the press. The click may rebuild the card, but this
        // row lives on until the event loop deletes it, so returning from here is still valid.
        if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) {
            click();
            return;
        }
        QAbstractButton::keyPressEvent(event);
    }
    void paintEvent(QPaintEvent*) override
    {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        const auto& t = theme().session;
        const QRectF box = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
        // A multi-select row shows its state in the tick box alone; the fill, accent border and
        // bolder text are for the single choice.
        const bool highlight = !m_multi && m_on;
        p.setPen(QPen(focusRingShown(this) ? t.accent : (highlight ? t.accent : t.cardBorder),
            focusRingShown(this) ? 2 : 1));
        p.setBrush(highlight ? t.accentFill : (underMouse() ? t.neutralFill : t.card));
        p.drawRoundedRect(box, 10, 10);
        qreal x = 12;
        if (m_multi) {
            const QRectF tick(x, (height() - 16) / 2.0, 16, 16);
            p.setPen(QPen(m_on ? t.accent : t.hint, 1.5));
            p.setBrush(m_on ? t.accent : Qt::transparent);
            p.drawRoundedRect(tick, 3, 3);
            if (m_on) {
                p.setPen(QPen(t.onAccent, 1.8, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
                p.drawPolyline(QPolygonF({ tick.topLeft() + QPointF(3.5, 8), tick.topLeft() + QPointF(7, 11.5),
                    tick.topLeft() + QPointF(12.5, 4.5) }));
            }
            // The 16 px box and an 8 px gap move the text from x = 12 to x = 36.
            x += 24;
        }
        p.setFont(theme().font(14, highlight ? 600 : 400));
        p.setPen(isEnabled() ? t.text : t.hint);
        p.drawText(QRectF(x, 0, width() - x - 12, height()), Qt::AlignVCenter | Qt::AlignLeft | Qt::TextSingleLine,
            fontMetrics().elidedText(text(), Qt::ElideRight, int(width() - x - 12)));
    }

private:
    bool m_multi;
    bool m_on;
};

/// The rounded card with a coloured border around a choice card's content.
class ChoiceFrame final : public QWidget {
public:
    ChoiceFrame(QColor border, QWidget* parent)
        : QWidget(parent)
        , m_border(border)
    {
    }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        p.setPen(QPen(m_border, 1.5));
        p.setBrush(theme().session.card);
        // The 1.5 px border reaches 0.75 px beyond its path, so the 1 px inset keeps it from being
        // cut off.
        p.drawRoundedRect(QRectF(rect()).adjusted(1, 1, -1, -1), 14, 14);
    }

private:
    QColor m_border;
};

} // namespace

// With `expand` the button takes spare width from its layout, otherwise it stays near its
// preferred width. The height follows the size hint in both cases.
StyledButton* sessionPrimaryButton(const QString& label, bool expand, QWidget* parent)
{
    const auto& t = theme().session;
    ButtonStyle style;
    style.ground = StateColor { t.accent, t.accent.darker(108), t.neutralFill };
    style.foreground = StateColor { t.onAccent, std::nullopt, t.hint };
    style.pressOverlay = t.primaryPressOverlay;
    style.minimumSize = QSizeF(88, qreal(44));
    style.radius = qreal(12);
    auto* button = new StyledButton(style, label, parent);
    button->setSizePolicy(expand ? QSizePolicy::Expanding : QSizePolicy::Preferred, QSizePolicy::Fixed);
    return button;
}

// Has no `expand` choice: callers that need the full width set the size policy afterwards, as the
// deny and reject buttons do.
StyledButton* sessionSecondaryButton(const QString& label, QWidget* parent)
{
    const auto& t = theme().session;
    ButtonStyle style;
    style.ground = StateColor { t.card, t.neutralFill, t.card };
    style.foreground = StateColor { t.text, std::nullopt, t.hint };
    style.pressOverlay = t.secondaryPressOverlay;
    style.minimumSize = QSizeF(88, qreal(44));
    style.border = BorderSide { t.cardBorder, 1 };
    style.radius = qreal(12);
    auto* button = new StyledButton(style, label, parent);
    button->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    return button;
}

void showSessionFailure(QWidget* context, const QString& text)
{
    SnackBarSpec spec;
    spec.text = text;
    spec.tone = SnackBarTone::Error;
    (void)SnackBarHost::show(context, std::move(spec));
}

// ---- ApprovalSection ----

ApprovalSection::ApprovalSection(std::vector<Pending> pending, SessionCommandSender send, QWidget* parent)
    : QWidget(parent)
    , m_pending(std::move(pending))
    , m_send(std::move(send))
{
    setObjectName(u"session-approval-section"_s);
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    // rebuild() empties the layout of this inner widget, while the glass panel around it stays for
    // the life of the section.
    auto* content = new QWidget;
    m_body = new QVBoxLayout(content);
    m_body->setContentsMargins(14, 12, 14, 12);
    m_body->setSpacing(10);
    GlassPanelOptions options;
    options.recipe = GlassRecipe::Action;
    options.borderRadius = 18;
    m_panel = new GlassPanel(options, content, this);
    outer->addWidget(m_panel);
    rebuild();
}

ApprovalSection::~ApprovalSection() = default;

bool ApprovalSection::hasVisible() const
{
    return std::any_of(m_pending.begin(), m_pending.end(), [&](const Pending& a) { return !m_decided.contains(a.id); });
}

// Redraws the undecided approvals from m_pending, m_decided and m_deciding. When none is left, or
// none was given, the section hides itself.
void ApprovalSection::rebuild()
{
    clearCardLayout(m_body);
    setVisible(hasVisible());
    if (!hasVisible())
        return;
    const auto& t = theme().session;
    m_body->addWidget(cardTitle(u"待批准"_s, theme().avatar.palette[0], this));
    bool first = true;
    for (const Pending& approval : m_pending) {
        if (m_decided.contains(approval.id))
            continue;
        // `first` follows the blocks drawn, not the list position: with A decided out of A, B and
        // C, B gets no divider above it and C gets one.
        if (!first) {
            auto* divider = new QWidget;
            divider->setFixedHeight(1);
            divider->setStyleSheet(u"background:%1;"_s.arg(t.cardBorder.name(QColor::HexArgb)));
            m_body->addWidget(divider);
        }
        first = false;
        auto* block = new QWidget;
        block->setObjectName(u"approval-block:"_s + approval.id);
        auto* column = new QVBoxLayout(block);
        column->setContentsMargins(0, 0, 0, 0);
        column->setSpacing(6);
        column->addWidget(cardLabel(approval.toolName, 14, theme().colors.ink, 700, block));
        auto* summary = cardLabel(approvalSummary(approval.toolInput), 12, t.text, 400, block);
        QFont mono = summary->font();
        mono.setFamily(theme().type.monoFamily);
        summary->setFont(mono);
        summary->setObjectName(u"approval-summary:"_s + approval.id);
        summary->setStyleSheet(u"background:%1;border-radius:8px;padding:6px 8px;"_s.arg(t.codeFill.name()));
        // Cuts the summary after three lines; the 12 is the 6 px padding above and below. With a
        // line spacing of 15 the limit is 57 px.
        summary->setMaximumHeight(QFontMetrics(mono).lineSpacing() * 3 + 12);
        column->addWidget(summary);
        // Just the block being decided swaps its buttons for a spinner. The others keep theirs,
        // but decide() ignores their clicks until the answer is in.
        if (m_deciding == approval.id) {
            auto* spinner = new BusySpinner(t.accent, 18, block);
            spinner->setObjectName(u"approval-deciding:"_s + approval.id);
            column->addWidget(spinner, 0, Qt::AlignHCenter);
        } else {
            auto* row = new QHBoxLayout;
            row->setSpacing(10);
            auto* deny = sessionSecondaryButton(u"拒绝"_s, block);
            deny->setObjectName(u"approval-deny:"_s + approval.id);
            deny->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
            auto* allow = sessionPrimaryButton(u"批准"_s, true, block);
            allow->setObjectName(u"approval-allow:"_s + approval.id);
            const QString id = approval.id;
            connect(deny, &QAbstractButton::clicked, this, [this, id] { decide(id, false); });
            connect(allow, &QAbstractButton::clicked, this, [this, id] { decide(id, true); });
            row->addWidget(deny, 1);
            row->addWidget(allow, 1);
            column->addLayout(row);
        }
        m_body->addWidget(block);
    }
}

// Lets one decision run at a time for the whole section. Unknown or already decided ids are
// ignored, so a late click from a removed button has no effect.
void ApprovalSection::decide(const QString& id, bool allow)
{
    if (m_deciding || m_decided.contains(id))
        return;
    const auto it = std::find_if(m_pending.begin(), m_pending.end(), [&](const Pending& a) { return a.id == id; });
    if (it == m_pending.end())
        return;
    m_deciding = id;
    rebuild();
    spawn(runDecision(*it, allow));
}

// The approval is taken by value so that the coroutine owns it across the wait and does not depend
// on m_pending.
Task<> ApprovalSection::runDecision(Pending approval, bool allow)
{
    const LifeToken alive = m_life.token();
    const QPointer<ApprovalSection> self(this);
    const auto answer = co_await m_send(u"approval_decision"_s, approvalDecisionPayload(approval, allow));
    // The section may have been destroyed during the wait. No member may be touched before this
    // test.
    if (!alive || !self)
        co_return;
    // Cleared for both outcomes. A success adds the id to m_decided and the block disappears;
    // after a failure the block gets its buttons back and can be tried again.
    m_deciding.reset();
    if (answer.first)
        m_decided.insert(approval.id);
    else
        showSessionFailure(this, u"审批失败："_s + answer.second.value_or(kCardUnknownError));
    rebuild();
}

// ---- ChoiceCard ----

ChoiceCard::ChoiceCard(bool isPlan, std::vector<QuestionDTO> questions, SessionCommandSender send, QWidget* parent)
    : QWidget(parent)
    , m_isPlan(isPlan)
    , m_wizard(std::move(questions))
    , m_send(std::move(send))
{
    setObjectName(isPlan ? u"session-plan-card"_s : u"session-question-card"_s);
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    auto* frame = new ChoiceFrame(isPlan ? theme().avatar.palette[0] : theme().session.accent, this);
    m_body = new QVBoxLayout(frame);
    m_body->setContentsMargins(14, 12, 14, 12);
    m_body->setSpacing(8);
    outer->addWidget(frame);
    rebuild();
}

ChoiceCard::~ChoiceCard() = default;

// Draws one of three states: answered, plan, or the wizard's current question. The member pointers
// are reset first because the old widgets are already due for deletion. Free text of a question
// comes back from the wizard, but plan feedback lives in the input field alone, so send() has to
// carry it over a rebuild.
void ChoiceCard::rebuild()
{
    clearCardLayout(m_body);
    m_options.clear();
    m_planButtons.clear();
    m_input = nullptr;
    m_commit = nullptr;
    m_busy = nullptr;
    const auto& t = theme().session;
    QWidget* host = m_body->parentWidget();
    if (m_answered) {
        auto* done = cardLabel(u"已作答，等待会话继续…"_s, 14, t.secondary, 400, host);
        done->setObjectName(u"session-card-answered"_s);
        m_body->addWidget(done);
        return;
    }
    if (m_isPlan) {
        m_body->addWidget(cardTitle(u"待批准 · 执行计划"_s, theme().avatar.palette[0], host));
        auto* bypass = sessionPrimaryButton(u"批准执行（bypass permissions）"_s, true, host);
        bypass->setObjectName(u"plan-approve-bypass"_s);
        connect(bypass, &QAbstractButton::clicked, this, [this] { submitPlan(true); });
        // The payload cannot tell a manual-confirmation approval apart: sending the bypass
        // approval for it would grant more than the user chose.
        auto* manual = sessionPrimaryButton(u"批准但需手动确认"_s, true, host);
        manual->setObjectName(u"plan-approve-manual"_s);
        manual->setEnabled(false);
        manual->setToolTip(u"暂不可用：会话指令尚不能区分手动确认，仅可选择批准执行或驳回"_s);
        auto* reject = sessionSecondaryButton(u"驳回 · 告诉 Claude 改什么"_s, host);
        reject->setObjectName(u"plan-reject"_s);
        reject->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
        connect(reject, &QAbstractButton::clicked, this, [this] {
            if (m_sending)
                return;
            // Rejecting sends nothing yet; it opens or closes the feedback field. Closing it
            // discards what was typed, as the field is not kept.
            m_feedbackOpen = !m_feedbackOpen;
            rebuild();
            if (m_input)
                m_input->setFocus();
        });
        m_body->addWidget(bypass);
        m_body->addWidget(manual);
        m_body->addWidget(reject);
        // The manual button is left out on purpose of this list: syncControls() would enable it
        // whenever nothing is being sent.
        m_planButtons = { bypass, reject };
        if (m_feedbackOpen) {
            m_input = new QLineEdit(host);
            m_input->setObjectName(u"plan-feedback"_s);
            m_input->setPlaceholderText(u"反馈：要改什么…"_s);
            m_input->setMinimumHeight(40);
            m_input->installEventFilter(this);
            // textChanged also fires for setText(), so the submit button is updated when send()
            // puts the feedback back.
            connect(m_input, &QLineEdit::textChanged, this, [this] { syncControls(); });
            m_commit = sessionPrimaryButton(u"提交"_s, true, host);
            m_commit->setObjectName(u"plan-feedback-submit"_s);
            connect(m_commit, &QAbstractButton::clicked, this, [this] { submitPlan(false); });
            m_body->addWidget(m_input);
            m_body->addWidget(m_commit);
        }
    } else if (const QuestionDTO* q = m_wizard.current()) {
        auto* top = new QHBoxLayout;
        if (!q->header.isEmpty()) {
            auto* tag = cardLabel(q->header, 11, t.accent, 600, host);
            tag->setWordWrap(false);
            tag->setStyleSheet(u"background:%1;border-radius:6px;padding:2px 6px;"_s.arg(t.accentFill.name(QColor::HexArgb)));
            top->addWidget(tag);
        }
        top->addStretch(1);
        if (m_wizard.isWizard()) {
            auto* step = cardLabel(u"第 %1/%2 题"_s.arg(m_wizard.index() + 1).arg(m_wizard.questions().size()), 12,
                t.secondary, 400, host);
            step->setObjectName(u"question-step"_s);
            step->setWordWrap(false);
            top->addWidget(step);
        }
        m_body->addLayout(top);
        m_body->addWidget(cardLabel(q->question, 14, theme().colors.ink, 600, host));
        for (int i = 0; i < q->options.size(); ++i) {
            const bool on = q->multiSelect ? m_wizard.selected().contains(i) : m_wizard.choice() == i;
            auto* row = new ChoiceOptionRow(q->options[i], q->multiSelect, on, host);
            row->setObjectName(u"question-option:"_s + QString::number(i));
            connect(row, &QAbstractButton::clicked, this, [this, i] {
                if (m_sending || m_answered)
                    return;
                m_wizard.tapOption(i);
                const bool refocus = true;
                // This replaces the clicked row too, so the keyboard focus is given to the new row
                // at the same index.
                rebuild();
                if (refocus && i < m_options.size())
                    m_options[i]->setFocus();
            });
            m_options.append(row);
            m_body->addWidget(row);
        }
        m_input = new QLineEdit(host);
        m_input->setObjectName(u"question-free-text"_s);
        m_input->setPlaceholderText(q->multiSelect ? u"补充说明（可选）…"_s : u"其它：自由输入…"_s);
        m_input->setText(m_wizard.freeText());
        m_input->setMinimumHeight(40);
        m_input->installEventFilter(this);
        // textEdited fires for typing but not for setText(), so filling the field during a rebuild
        // does not enter this handler again.
        connect(m_input, &QLineEdit::textEdited, this, [this](const QString& text) {
            const auto before = m_wizard.choice();
            m_wizard.setFreeText(text);
            // Typing can change the chosen option, and then the rows must be redrawn. The caret is
            // read from the old field before rebuild() and set on the new one, to which m_input
            // points by then. If the choice stays, the field is left alone and just the buttons
            // are updated.
            if (before != m_wizard.choice()) {
                const int caret = m_input->cursorPosition();
                rebuild();
                m_input->setFocus();
                m_input->setCursorPosition(caret);
            } else {
                syncControls();
            }
        });
        // With three questions the first two show "下一题" and the last "提交"; a single question shows
        // "提交" at once.
        m_commit = sessionPrimaryButton(m_wizard.isWizard() && !m_wizard.isLast() ? u"下一题"_s : u"提交"_s, true, host);
        m_commit->setObjectName(u"question-commit"_s);
        connect(m_commit, &QAbstractButton::clicked, this, [this] { commitAnswer(); });
        m_body->addWidget(m_input);
        m_body->addWidget(m_commit);
        // Chains the focus in pairs. Three options give 0 to 1, 1 to 2, 2 to the text field, and
        // from there to the commit button.
        for (int i = 1; i < m_options.size(); ++i)
            setTabOrder(m_options[i - 1], m_options[i]);
        if (!m_options.isEmpty())
            setTabOrder(m_options.last(), m_input);
        setTabOrder(m_input, m_commit);
    }
    if (m_sending) {
        m_busy = cardBusyRow(host);
        m_body->addWidget(m_busy);
    }
    // New widgets start out enabled, so a rebuild while sending would unlock the card without this
    // call.
    syncControls();
}

void ChoiceCard::syncControls()
{
    for (auto* row : std::as_const(m_options))
        row->setEnabled(!m_sending && !m_answered);
    for (auto* button : std::as_const(m_planButtons))
        button->setEnabled(!m_sending);
    if (m_input)
        m_input->setEnabled(!m_sending);
    if (!m_commit)
        return;
    if (m_isPlan)
        m_commit->setEnabled(m_input && !m_input->text().trimmed().isEmpty() && !m_sending && !m_answered);
    else
        m_commit->setEnabled(m_wizard.canCommit() && !m_sending && !m_answered);
}

bool ChoiceCard::eventFilter(QObject* watched, QEvent* event)
{
    // Return in the text field works like the commit button, even while that is disabled, so the
    // methods called here check the state themselves. The key is consumed and does not reach the
    // field.
    if (watched == m_input && event->type() == QEvent::KeyPress) {
        const auto* key = static_cast<QKeyEvent*>(event);
        if (key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter) {
            if (m_isPlan)
                submitPlan(false);
            else
                commitAnswer();
            return true;
        }
    }
    return QWidget::eventFilter(watched, event);
}

void ChoiceCard::commitAnswer()
{
    if (m_isPlan || m_sending || m_answered || !m_wizard.current())
        return;
    const int before = m_wizard.index();
    // commit() has three outcomes. A text means that the answer is complete and is sent. No text
    // with a new index means that the next question is drawn and focused. No text with the same
    // index leaves the card as it is.
    const auto text = m_wizard.commit();
    if (text) {
        spawn(send(choiceTextPayload(*text, false)));
        return;
    }
    if (m_wizard.index() != before) {
        rebuild();
        if (!m_options.isEmpty())
            m_options.first()->setFocus();
        else if (m_input)
            m_input->setFocus();
    }
}

void ChoiceCard::submitPlan(bool approve)
{
    if (!m_isPlan || m_sending || m_answered)
        return;
    if (approve) {
        spawn(send(planApprovePayload()));
        return;
    }
    const QString feedback = m_input ? m_input->text().trimmed() : QString();
    // Feedback of nothing but spaces is dropped without a message; the submit button is disabled
    // for it as well.
    if (!feedback.isEmpty())
        spawn(send(choiceTextPayload(feedback, true)));
}

// Tests the state again although the callers did: the first send sets m_sending before it waits,
// so a second one that was already spawned ends here.
Task<> ChoiceCard::send(Json payload)
{
    if (m_sending || m_answered)
        co_return;
    const LifeToken alive = m_life.token();
    const QPointer<ChoiceCard> self(this);
    m_sending = true;
    // The field is about to be replaced by rebuild(), which draws the locked card with its busy
    // row. The text is saved first and put into the new field.
    const QString feedback = m_input ? m_input->text() : QString();
    rebuild();
    if (m_input)
        m_input->setText(feedback);
    const auto answer = co_await m_send(u"choice_answer"_s, std::move(payload));
    if (!alive || !self)
        co_return;
    m_sending = false;
    if (answer.first)
        m_answered = true;
    else
        showSessionFailure(this, u"作答失败："_s + answer.second.value_or(kCardUnknownError));
    // Again saved before the rebuild, so a failed plan rejection keeps its wording for another
    // try. After a success the answered card has no field, m_input is null and the text is let go.
    const QString kept = m_input ? m_input->text() : QString();
    rebuild();
    if (m_input && m_isPlan)
        m_input->setText(kept);
}

} // namespace pelican
