/*
 * Builds the assistant's input card from a text field, an attach button and a round send button,
 * and paints the quick-start chips that stand beneath it. The host hands over its whole state with
 * setSpec(), which turns it into enabled states, heights, button looks and the strip of drafts.
 * User actions travel the other way: the child widgets' signals and hooks end in the callbacks
 * held in m_spec, which are looked up when the action happens. The text goes both ways, out
 * through onChanged and back through setText(), which stops the circle by ignoring text the field
 * already shows.
 */
#include "ui/desktop/desktop_assistant_composer.h"

#include "core/spawn.h"
#include "state/assistant/assistant_controller.h"
#include "ui/assistant/assistant_images.h"
#include "ui/kit/controls/accessible_parts.h"
#include "ui/kit/paint/focus_ring.h"
#include "ui/kit/style/theme.h"

#include <QAbstractTextDocumentLayout>
#include <QFontMetricsF>
#include <QHBoxLayout>
#include <QInputMethodEvent>
#include <QKeyEvent>
#include <QMenu>
#include <QMimeData>
#include <QPainter>
#include <QPainterPath>
#include <QPointer>
#include <QToolButton>
#include <QVBoxLayout>

#include <cmath>

using namespace Qt::StringLiterals;

namespace pelican {

// The field ------------------------------------------------------------------------------

DesktopComposerTextEdit::DesktopComposerTextEdit(QWidget* parent)
    : QPlainTextEdit(parent)
{
    setObjectName(u"desktop-assistant-text-field"_s);
    setAccessibleName(u"向鹈鹕AI提问"_s);
    setFrameShape(QFrame::NoFrame);
    setTabChangesFocus(true);
    setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setStyleSheet(u"QPlainTextEdit { background: transparent; font-size: 15px; }"_s);
    setAttribute(Qt::WA_InputMethodEnabled);
    // A new line grows the composer, up to its five lines.
    connect(document(), &QTextDocument::contentsChanged, this, [this] { updateGeometry(); });
}

// Converts the line count into pixels and keeps the result between the heights that setSpec() put
// on the field. With 3 lines, a line spacing of 20, a document margin of 4 and no frame this gives
// 3 * 20 + 2 * 4 = 68. An empty document counts as one line. std::clamp needs a minimum not above
// the maximum, a rule setSpec() keeps.
QSize DesktopComposerTextEdit::sizeHint() const
{
    // The plain text layout counts its height in lines.
    const qreal lines = std::max<qreal>(1, document()->documentLayout()->documentSize().height());
    const int height = int(std::ceil(lines * fontMetrics().lineSpacing() + 2 * document()->documentMargin()))
        + 2 * frameWidth();
    return { QPlainTextEdit::sizeHint().width(), std::clamp(height, minimumHeight(), maximumHeight()) };
}

void DesktopComposerTextEdit::insertLineBreak()
{
    // textCursor() hands out a copy, so the changed cursor has to be given back for the field's
    // caret to take its place and its cleared selection.
    QTextCursor cursor = textCursor();
    cursor.insertText(u"\n"_s);
    setTextCursor(cursor);
}

// Sorts Enter by key, then modifier, then composition. Just the keypad and Shift modifiers are
// looked at, so Ctrl+Enter sends like plain Enter. A plain Enter during an input-method
// composition goes to the base class, since it belongs to the composition and must not send a
// half-typed text.
void DesktopComposerTextEdit::keyPressEvent(QKeyEvent* event)
{
    const bool enter = event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter;
    // The keypad's Enter and repeats stay the field's.
    if (!enter || event->isAutoRepeat() || (event->modifiers() & Qt::KeypadModifier)) {
        QPlainTextEdit::keyPressEvent(event);
        return;
    }
    if (event->modifiers() & Qt::ShiftModifier) {
        insertLineBreak();
        event->accept();
        return;
    }
    if (composing()) {
        QPlainTextEdit::keyPressEvent(event);
        return;
    }
    // Enter never breaks the line by itself, also when nothing can be sent.
    event->accept();
    // Unlike the send button, this path doesn't look at canSend, so onSend has to cope with a call
    // when nothing can be sent.
    if (onSend)
        onSend();
}

void DesktopComposerTextEdit::inputMethodEvent(QInputMethodEvent* event)
{
    // Stored before the base class works on the event, so that composing() already gives the new
    // answer to handlers of signals raised meanwhile. A commit arrives with an empty preedit
    // string and thereby ends the composition.
    m_preedit = event->preeditString();
    QPlainTextEdit::inputMethodEvent(event);
}

void DesktopComposerTextEdit::insertFromMimeData(const QMimeData* source)
{
    if (!onPaste) {
        QPlainTextEdit::insertFromMimeData(source);
        return;
    }
    // The ordinary paste runs with a copy once the host declined.
    auto* copy = new QMimeData;
    // The source belongs to the caller and can't be relied on after this function returns, while
    // the host's answer may come later. The formats are therefore copied now, before the coroutine
    // starts.
    for (const QString& format : source->formats())
        copy->setData(format, source->data(format));
    QPointer<DesktopComposerTextEdit> self = this;
    // The field, the callback and the copied data are parameters, not captures: a coroutine keeps
    // its parameters in its own frame, while the captures of this temporary lambda would be gone
    // after the first suspension. Holding a copy of onPaste also lets setSpec() replace the
    // field's callback while a paste is still being decided.
    spawn([](QPointer<DesktopComposerTextEdit> self, std::function<Task<bool>()> paste, QMimeData* copy) -> Task<> {
        bool taken = false;
        try {
            taken = co_await paste();
        } catch (...) {
            // A host that fails counts as one that declined, so the user still gets the ordinary
            // paste.
            taken = false;
        }
        // The field may have been destroyed during the wait; then nothing is inserted, but the
        // copy is still freed below, as this coroutine owns it.
        if (self && !taken)
            self->QPlainTextEdit::insertFromMimeData(copy);
        delete copy;
    }(self, onPaste, copy));
}

// The send button ------------------------------------------------------------------------

DesktopSendButton::DesktopSendButton(QWidget* parent)
    : QAbstractButton(parent)
{
    setObjectName(u"desktop-assistant-send"_s);
    setCursor(Qt::PointingHandCursor);
    setFocusPolicy(Qt::StrongFocus);
    setFixedSize(44, 44);
}

// Keeps the button enabled during an answer even when canSend is false, because it then serves to
// stop the answer. The look, the tool tip and the accessible name change together here, and the
// click handler in DesktopAssistantComposer picks between stop and send by the same sending flag.
void DesktopSendButton::setState(bool sending, bool canSend)
{
    m_sending = sending;
    m_canSend = canSend;
    setEnabled(sending || canSend);
    setToolTip(sending ? u"停止生成"_s : u"发送（Enter）"_s);
    setAccessibleName(sending ? u"停止生成"_s : u"发送"_s);
    placeAccessiblePart(this, u"desktop-assistant-send-surface"_s, QRect(4, 4, 36, 36));
    placeAccessiblePart(this, u"desktop-assistant-stop-icon"_s, sending ? QRect(16, 16, 12, 12) : QRect());
    update();
}

void DesktopSendButton::paintEvent(QPaintEvent*)
{
    const auto& d = theme().desktop;
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const QRectF disc(4, 4, 36, 36);
    const bool dark = m_sending || m_canSend;
    p.setPen(Qt::NoPen);
    p.setBrush(dark ? d.filledGround : d.filledGroundDisabled);
    p.drawEllipse(disc);
    const QColor ink = dark ? d.filledText : d.filledTextDisabled;
    if (m_sending) {
        p.setBrush(ink);
        // The 12 px square is moved to the disc's centre at (22, 22) and so covers 16 to 28 on
        // both axes, the same place setState() gives to the accessible stop icon. Change both
        // together.
        p.drawRoundedRect(QRectF(0, 0, 12, 12).translated(disc.center() - QPointF(6, 6)), 2, 2);
    } else {
        QPen pen(ink, 2, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
        p.setPen(pen);
        const QPointF c = disc.center();
        p.drawLine(c + QPointF(0, 7), c + QPointF(0, -7));
        p.drawLine(c + QPointF(-6, -1), c + QPointF(0, -7));
        p.drawLine(c + QPointF(6, -1), c + QPointF(0, -7));
    }
    if (focusRingShown(this)) {
        p.setPen(QPen(d.strongAccent, d.focusBorderWidth));
        p.setBrush(Qt::NoBrush);
        p.drawEllipse(QRectF(rect()).adjusted(1, 1, -1, -1));
    }
}

// The composer ---------------------------------------------------------------------------

namespace {

// The attach button, drawn as a plus of two 14 px strokes around (22, 22). Its hover disc depends
// on underMouse() at paint time, which is why entering and leaving do nothing but ask for a
// repaint.
class PlusButton final : public QAbstractButton {
public:
    explicit PlusButton(QWidget* parent)
        : QAbstractButton(parent)
    {
        setObjectName(u"desktop-assistant-attach-button"_s);
        setToolTip(u"添加附件"_s);
        setAccessibleName(u"添加附件"_s);
        setCursor(Qt::PointingHandCursor);
        setFixedSize(44, 44);
    }

protected:
    void paintEvent(QPaintEvent*) override
    {
        const auto& d = theme().desktop;
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        if (underMouse() && isEnabled()) {
            p.setPen(Qt::NoPen);
            p.setBrush(d.hoverGrey);
            p.drawEllipse(QRectF(6, 6, 32, 32));
        }
        p.setPen(QPen(isEnabled() ? d.ink : d.secondaryInk, 1.8, Qt::SolidLine, Qt::RoundCap));
        const QPointF c(22, 22);
        p.drawLine(c + QPointF(-7, 0), c + QPointF(7, 0));
        p.drawLine(c + QPointF(0, -7), c + QPointF(0, 7));
        if (focusRingShown(this)) {
            p.setPen(QPen(d.strongAccent, d.focusBorderWidth));
            p.setBrush(Qt::NoBrush);
            p.drawEllipse(QRectF(rect()).adjusted(1, 1, -1, -1));
        }
    }
    void enterEvent(QEnterEvent*) override { update(); }
    void leaveEvent(QEvent*) override { update(); }
};

// Describes the strip in one string, so that setSpec() can tell whether it must be rebuilt. Drafts
// "a" and "b" give "r|a|b" while they can be removed and "f|a|b" during an answer. Order and ids
// count; other changes to a draft under the same id leave the key as it is.
QString draftsKey(const QList<AssistantImageDraft>& drafts, bool removable)
{
    QString key = removable ? u"r"_s : u"f"_s;
    for (const auto& draft : drafts)
        key += u"|"_s + draft.id;
    return key;
}

} // namespace

DesktopAssistantComposer::DesktopAssistantComposer(QWidget* parent)
    : QWidget(parent)
    , m_column(new QVBoxLayout(this))
    , m_field(new DesktopComposerTextEdit(this))
    , m_attach(new PlusButton(this))
    , m_send(new DesktopSendButton(this))
{
    setObjectName(u"desktop-assistant-composer"_s);
    setAccessibleName(u"向鹈鹕AI提问"_s);
    m_column->setContentsMargins(0, 0, 0, 0);
    m_column->setSpacing(0);
    auto* fieldBox = new QHBoxLayout;
    fieldBox->setContentsMargins(12, 10, 12, 0);
    fieldBox->addWidget(m_field);
    m_column->addLayout(fieldBox, 1);
    auto* bar = new QHBoxLayout;
    bar->setContentsMargins(6, 0, 6, 3);
    bar->addWidget(m_attach);
    bar->addStretch(1);
    bar->addWidget(m_send);
    auto* barBox = new QWidget(this);
    // This height is the 50 that setSpec() subtracts from minHeight to find the room left for the
    // field; the two have to stay equal.
    barBox->setFixedHeight(50);
    barBox->setLayout(bar);
    m_column->addWidget(barBox);
    m_attach->hide();

    // The callback is looked up in m_spec on each signal, so a new spec needs no new connection.
    // Text set by the program passes through here too and is reported to the host like typing.
    connect(m_field, &QPlainTextEdit::textChanged, this, [this] {
        if (m_spec.onChanged)
            m_spec.onChanged(m_field->toPlainText());
    });
    connect(m_send, &QAbstractButton::clicked, this, [this] {
        if (m_send->sending()) {
            if (m_spec.controller)
                spawn(m_spec.controller->stopCurrentResponse());
        } else if (m_spec.canSend && m_spec.onSend) {
            m_spec.onSend();
        }
    });
    connect(m_attach, &QAbstractButton::clicked, this, &DesktopAssistantComposer::toggleAttachMenu);
}

// Applies a complete spec and may be called as often as the host likes; the existing widgets are
// adjusted, and just the strip is replaced when its key changes. A missing controller is treated
// as loading, which disables the field and the attach button.
void DesktopAssistantComposer::setSpec(DesktopAssistantComposerSpec spec)
{
    m_spec = std::move(spec);
    AssistantController* c = m_spec.controller;
    const bool loading = !c || c->historyLoading() || c->currentConversationLoading();
    const bool sending = c && c->isSending();
    m_field->setPlaceholderText(loading ? u"正在加载历史…"_s : u"向鹈鹕AI提问…"_s);
    m_field->setEnabled(!loading);
    m_field->setReadOnly(c && c->isUploadingImages());
    m_field->onSend = m_spec.onSend;
    m_field->onPaste = m_spec.onPaste;
    // One line counts as 22 px (15 * 1.45 = 21.75, rounded). A minHeight of 88 gives the field at
    // least 38 and at most 122 px (5 * 22 + 12); a minHeight of 112 gives 62 and 122. The minimum
    // never exceeds five lines and the maximum is at least 12 px above that, so the clamp in
    // sizeHint() has a valid range.
    const int lineHeight = qRound(15 * 1.45);
    m_field->setMinimumHeight(std::max(0, std::min(m_spec.minHeight - 50, lineHeight * 5)));
    m_field->setMaximumHeight(std::max(m_spec.minHeight - 50, lineHeight * 5 + 12));
    setMinimumHeight(m_spec.minHeight);

    m_attach->setVisible(m_spec.attachmentsEnabled);
    m_attach->setEnabled(!sending && !loading);
    m_send->setState(sending, m_spec.canSend);

    QList<AssistantImageDraft> drafts;
    if (c) {
        drafts = c->currentImageDrafts();
        drafts += c->currentFileDrafts();
    }
    const QString key = draftsKey(drafts, !sending);
    // Callers may refresh often, and rebuilding the strip on each call would throw away widgets
    // the user is working with. Deleting it also takes it out of the column, and the guarded
    // pointer turns null, which is what strip() returns when there are no drafts.
    if (key != m_stripKey) {
        m_stripKey = key;
        delete m_strip;
        if (!drafts.isEmpty()) {
            // Stays empty during an answer, so the strip is given no way to remove a draft then.
            // Both strip callbacks look into m_spec when called, because the strip can outlive the
            // spec it was built under.
            std::function<void(const AssistantImageDraft&)> remove;
            if (!sending)
                remove = [this](const AssistantImageDraft& d) {
                    if (m_spec.onRemoveDraft)
                        m_spec.onRemoveDraft(d);
                };
            m_strip = new AssistantImageStrip(drafts, 128, remove,
                [this](const AssistantImageDraft& d) {
                    if (m_spec.onPreviewDraft)
                        m_spec.onPreviewDraft(d);
                },
                this);
            m_strip->setContentsMargins(12, 14, 12, 0);
            m_column->insertWidget(0, m_strip);
        }
    }
}

void DesktopAssistantComposer::setText(const QString& text)
{
    // setPlainText() clears the undo history and moves the caret. Hosts pass back the text that
    // was just typed, so without this check the caret would jump while the user edits in the
    // middle.
    if (m_field->toPlainText() == text)
        return;
    m_field->setPlainText(text);
    m_field->moveCursor(QTextCursor::End);
}

void DesktopAssistantComposer::toggleAttachMenu()
{
    if (m_menu && m_menu->isVisible()) {
        m_menu->close();
        return;
    }
    if (!m_menu) {
        m_menu = new QMenu(this);
        m_menu->setObjectName(u"desktop-assistant-attach-menu"_s);
        m_menu->setFixedWidth(192);
        auto* item = m_menu->addAction(u"添加附件"_s);
        item->setObjectName(u"desktop-assistant-add-attachment-item"_s);
        connect(item, &QAction::triggered, this, [this] {
            if (m_spec.onPickAttachments)
                m_spec.onPickAttachments();
        });
    }
    // The menu is built once and kept, so its entries take over the attach button's enabled state
    // at each opening. The first entry is made active to let the keyboard choose it at once.
    const auto actions = m_menu->actions();
    for (QAction* a : actions)
        a->setEnabled(m_attach->isEnabled());
    m_menu->setActiveAction(actions.value(0));
    m_menu->popup(m_attach->mapToGlobal(QPoint(0, -60)));
}

void DesktopAssistantComposer::paintEvent(QPaintEvent*)
{
    const auto& d = theme().desktop;
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(QPen(d.hairline, 1));
    p.setBrush(Qt::white);
    // The half-pixel inset puts the 1 px outline on whole pixels instead of spreading it over two.
    p.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 12, 12);
}

// Quick-start chips ----------------------------------------------------------------------

DesktopQuickStartChip::DesktopQuickStartChip(QString label, bool enabled, std::function<void()> onPressed, QWidget* parent)
    : QAbstractButton(parent)
{
    setText(std::move(label));
    setToolTip(text());
    setEnabled(enabled);
    setCursor(Qt::PointingHandCursor);
    setFocusPolicy(Qt::StrongFocus);
    connect(this, &QAbstractButton::clicked, this, [this, onPressed = std::move(onPressed)] {
        if (isEnabled() && onPressed)
            onPressed();
    });
}

namespace {

// The one font used for measuring, eliding and painting a chip. If one of the three used another,
// labels could be cut although the chip had been sized for them.
QFont chipFont(const QWidget& chip)
{
    QFont f = chip.font();
    f.setPixelSize(13);
    return f;
}

} // namespace

QSize DesktopQuickStartChip::sizeHint() const
{
    // Measured as drawn: the fractional width rounded up, in the font the chip paints with.
    const int w = int(std::ceil(QFontMetricsF(chipFont(*this), this).horizontalAdvance(text()))) + 32;
    return { std::min(520, w), 40 };
}

QString DesktopQuickStartChip::shownText() const
{
    const QFontMetricsF metrics(chipFont(*this), this);
    const qreal room = width() - 32;
    if (metrics.horizontalAdvance(text()) <= room)
        return text();
    return metrics.elidedText(text(), Qt::ElideRight, room);
}

// A new font changes the label's width. updateGeometry() tells the parent, and the flow that holds
// the chips answers the resulting layout request by placing them again.
void DesktopQuickStartChip::changeEvent(QEvent* event)
{
    QAbstractButton::changeEvent(event);
    if (event->type() == QEvent::FontChange)
        updateGeometry();
}

void DesktopQuickStartChip::paintEvent(QPaintEvent*)
{
    const auto& d = theme().desktop;
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(QPen(d.hairline, 1));
    p.setBrush(m_hovered && isEnabled() ? d.hoverGrey : QColor(0xFAF9F7));
    p.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 20, 20);
    if (focusRingShown(this)) {
        p.setPen(QPen(d.strongAccent, d.focusBorderWidth));
        p.setBrush(Qt::NoBrush);
        p.drawRoundedRect(QRectF(rect()).adjusted(1, 1, -1, -1), 20, 20);
    }
    p.setFont(chipFont(*this));
    p.setPen(isEnabled() ? d.ink : d.secondaryInk);
    const QRect r = rect().adjusted(16, 0, -16, 0);
    p.drawText(r, Qt::AlignVCenter | Qt::AlignLeft, shownText());
}

void DesktopQuickStartChip::enterEvent(QEnterEvent*)
{
    m_hovered = true;
    update();
}

void DesktopQuickStartChip::leaveEvent(QEvent*)
{
    m_hovered = false;
    update();
}

} // namespace pelican
