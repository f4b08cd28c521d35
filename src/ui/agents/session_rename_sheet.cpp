#include "ui/agents/session_rename_sheet.h"

#include "core/spawn.h"
#include "core/text.h"
#include "protocol/agents/session_title.h"
#include "ui/agents/session_action_cards.h"
#include "ui/kit/controls/busy_spinner.h"
#include "ui/kit/controls/styled_button.h"
#include "ui/kit/navigation/reduced_motion.h"
#include "ui/kit/overlays/modal_route.h"
#include "ui/kit/overlays/sheet_shell.h"
#include "ui/kit/overlays/snack_bar_host.h"
#include "ui/kit/style/theme.h"

#include <QHBoxLayout>
#include <QInputMethodEvent>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QScrollArea>
#include <QVBoxLayout>

using namespace Qt::StringLiterals;

namespace pelican {
namespace {

const QString kRenameSaveFailed = u"保存失败，请稍后重试"_s;

QLabel* renameNote(QColor color, const QString& key, QWidget* parent)
{
    auto* label = new QLabel(parent);
    label->setObjectName(key);
    label->setWordWrap(true);
    label->setFont(theme().font(12));
    QPalette palette = label->palette();
    palette.setColor(QPalette::WindowText, color);
    label->setPalette(palette);
    return label;
}

void renameSnack(QWidget* context, const QString& text)
{
    if (!context)
        return;
    SnackBarSpec spec;
    spec.text = text;
    (void)SnackBarHost::show(context, std::move(spec));
}

} // namespace

SessionRenameSheet::SessionRenameSheet(
    QString initialTitle, QString source, ReasonFn unavailableReason, SubmitFn onSubmit, QWidget* parent)
    : QWidget(parent)
    , m_initial(std::move(initialTitle))
    , m_source(std::move(source))
    , m_reason(std::move(unavailableReason))
    , m_submit(std::move(onSubmit))
{
    setObjectName(u"session-rename-sheet"_s);
    setMinimumHeight(236);
    const auto& t = theme().session;
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(20, 12, 20, 16);
    column->setSpacing(8);
    auto* fieldRow = new QWidget(this);
    auto* fieldBox = new QHBoxLayout(fieldRow);
    fieldBox->setContentsMargins(0, 0, 0, 0);
    m_field = new QLineEdit(m_initial, fieldRow);
    m_field->setObjectName(u"session-rename-field"_s);
    m_field->setPlaceholderText(u"输入会话标题"_s);
    m_field->setMinimumHeight(44);
    m_field->setFont(theme().font(15));
    m_field->installEventFilter(this);
    m_count = renameNote(t.hint, u"session-rename-count"_s, fieldRow);
    m_count->setWordWrap(false);
    fieldBox->addWidget(m_field, 1);
    fieldBox->addWidget(m_count);
    column->addWidget(fieldRow);
    m_error = renameNote(t.failure, u"session-rename-error"_s, this);
    m_unavailable = renameNote(t.secondary, u"session-rename-unavailable"_s, this);
    column->addWidget(m_error);
    column->addWidget(m_unavailable);
    column->addStretch(1);
    auto* buttons = new QHBoxLayout;
    buttons->setSpacing(10);
    m_cancel = sessionSecondaryButton(u"取消"_s, this);
    m_cancel->setObjectName(u"session-rename-cancel"_s);
    m_cancel->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    m_save = sessionPrimaryButton(u"保存"_s, true, this);
    m_save->setObjectName(u"session-rename-save"_s);
    m_spinner = new BusySpinner(theme().session.onAccent, 16, m_save);
    m_spinner->hide();
    buttons->addWidget(m_cancel, 1);
    buttons->addWidget(m_save, 1);
    column->addLayout(buttons);
    setTabOrder(m_field, m_cancel);
    setTabOrder(m_cancel, m_save);

    connect(m_field, &QLineEdit::textChanged, this, [this] {
        m_submitError.reset();
        refresh();
    });
    connect(m_cancel, &QAbstractButton::clicked, this, [this] {
        if (!m_submitting)
            Q_EMIT finished(false);
    });
    connect(m_save, &QAbstractButton::clicked, this, &SessionRenameSheet::submit);
    m_field->selectAll();
    refresh();
}

QSize SessionRenameSheet::sizeHint() const { return QWidget::sizeHint().expandedTo(minimumSize()); }

SessionRenameSheet::~SessionRenameSheet()
{
    m_lease.dispose();
}

void SessionRenameSheet::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    m_lease.bind(this);
    refresh();
    if (!m_focused) {
        m_focused = true;
        m_field->setFocus();
        m_field->selectAll();
    }
}

SessionTitleValidation SessionRenameSheet::validation() const
{
    return validateSessionTitle(m_field->text(), m_initial, m_source);
}

void SessionRenameSheet::refresh()
{
    const QString typed = m_field->text();
    m_count->setText(QString::number(codePointCount(trimSessionTitleWhitespace(typed))) + u"/50"_s);
    const SessionTitleValidation checked = validation();
    const auto message = m_submitError ? m_submitError : sessionRenameValidationMessage(checked, typed);
    m_error->setText(message.value_or(QString()));
    m_error->setVisible(message.has_value());
    const auto reason = m_reason ? m_reason() : std::nullopt;
    m_unavailable->setText(reason.value_or(QString()));
    m_unavailable->setVisible(reason.has_value());
    m_field->setEnabled(!m_submitting);
    m_cancel->setEnabled(!m_submitting);
    m_save->setEnabled(!m_submitting && checked.isValid() && !reason);
    m_save->setText(m_submitting ? QString() : u"保存"_s);
    m_spinner->setVisible(m_submitting);
    m_spinner->move((m_save->width() - m_spinner->sizeHint().width()) / 2, (m_save->height() - m_spinner->sizeHint().height()) / 2);
    m_lease.sync(trimSessionTitleWhitespace(typed) != trimSessionTitleWhitespace(m_initial));
}

bool SessionRenameSheet::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == m_field) {
        if (event->type() == QEvent::InputMethod)
            m_composing = !static_cast<QInputMethodEvent*>(event)->preeditString().isEmpty();
        if (event->type() == QEvent::KeyPress) {
            const auto* key = static_cast<QKeyEvent*>(event);
            if (key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter) {
                submit();
                return true;
            }
        }
    } else if (m_submitting && (event->type() == QEvent::KeyPress || event->type() == QEvent::MouseButtonPress)) {
        // The route behind the sheet: no dismissal while a rename travels.
        if (event->type() == QEvent::MouseButtonPress || static_cast<QKeyEvent*>(event)->key() == Qt::Key_Escape)
            return true;
    }
    return QWidget::eventFilter(watched, event);
}

void SessionRenameSheet::submit()
{
    if (m_submitting || m_composing)
        return;
    const SessionTitleValidation checked = validation();
    if (!checked.isValid() || (m_reason && m_reason()))
        return;
    m_submitting = true;
    m_submitError.reset();
    refresh();
    spawn(runSubmit(checked.title));
}

Task<> SessionRenameSheet::runSubmit(QString title)
{
    const LifeToken alive = m_life.token();
    std::optional<SessionRenameSubmission> outcome;
    try {
        outcome = co_await m_submit(std::move(title));
    } catch (...) {
        outcome = SessionRenameSubmission { SessionRenameSubmitKind::Rejected, kRenameSaveFailed };
    }
    if (!alive)
        co_return;
    if (outcome->kind == SessionRenameSubmitKind::Success) {
        m_lease.sync(false);
        Q_EMIT finished(true);
        co_return;
    }
    m_submitting = false;
    m_submitError = outcome->message.value_or(kRenameSaveFailed);
    refresh();
}

Task<bool> showSessionRenameEditor(QWidget* context, std::shared_ptr<SessionRenameRequest> request)
{
    const QPointer<QWidget> page(context);
    if (const auto refused = request->refusal()) {
        renameSnack(page, *refused);
        co_return false;
    }
    auto reason = [request] { return request->unavailableReason(); };
    auto submitFn = [request](QString title) { return request->submit(std::move(title)); };
    auto* sheet = new SessionRenameSheet(sessionDisplayTitle(request->session()), request->source(), reason, submitFn);
    // The shell keeps its height share of the window; in a short window the content scrolls, so
    // the buttons stay reachable (Tab scrolls them into view).
    auto* scroll = new QScrollArea;
    scroll->setObjectName(u"session-rename-scroll"_s);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setWidgetResizable(true);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroll->setAutoFillBackground(false);
    scroll->viewport()->setAutoFillBackground(false);
    scroll->setWidget(sheet);
    // After `setWidget`, which turns the fill on: the sheet's own ground shows through.
    sheet->setAutoFillBackground(false);
    auto* shell = new SheetShell(u"✎"_s, u"重命名会话"_s, false, 0.76, scroll);
    ModalOptions options;
    options.presentation = ModalPresentation::BottomSheet;
    options.heightFactor = 0.76;
    auto* route = ModalRoute::open(context, shell, options);
    route->setBarrierColor(QColor(Qt::transparent));
    route->installEventFilter(sheet);
    QObject::connect(request.get(), &SessionRenameRequest::changed, sheet, &SessionRenameSheet::refresh);
    QObject::connect(sheet, &SessionRenameSheet::finished, route, [route](bool saved) { route->close(QVariant(saved)); });
    const auto answer = co_await route->result();
    co_return answer && answer->toBool();
}

} // namespace pelican
