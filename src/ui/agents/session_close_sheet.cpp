/*
 * Builds the bottom sheet that offers to stop a session, hide it or cancel, and turns the chosen
 * row into a call on the close request. The builder and the coroutine are joined by the dynamic
 * property "answer": rows that carry it close the route with that string, and a row without it
 * dismisses the route. The request is asked for a refusal before a sheet is built and is run after
 * the sheet has closed with an answer. The caller gets a plain bool, while texts for the user go
 * to a snack bar.
 */
#include "ui/agents/session_close_sheet.h"

#include "protocol/agents/session_title.h"
#include "state/agents/session_close_coordinator.h"
#include "ui/kit/overlays/modal_route.h"
#include "ui/kit/overlays/snack_bar_host.h"
#include "ui/kit/paint/focus_ring.h"
#include "ui/kit/style/theme.h"

#include <QAbstractButton>
#include <QKeyEvent>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QPointer>
#include <QVBoxLayout>

using namespace Qt::StringLiterals;

namespace pelican {
namespace {

/// One choice of the close sheet: a glyph, a label and a subtitle.
class CloseSheetRow final : public QAbstractButton {
public:
    // An empty subtitle selects the 52 px row, otherwise the row is 64 px high; sizeHint() repeats
    // the same choice. A centred row paints its label alone, without glyph or subtitle.
    CloseSheetRow(const QString& label, const QString& subtitle, bool danger, bool centred, QWidget* parent)
        : QAbstractButton(parent)
        , m_subtitle(subtitle)
        , m_danger(danger)
        , m_centred(centred)
    {
        setText(label);
        // The subtitle is painted by hand and is not part of text(), so a screen reader gets it
        // through the accessible name.
        setAccessibleName(subtitle.isEmpty() ? label : label + u"，"_s + subtitle);
        setFocusPolicy(Qt::StrongFocus);
        setCursor(Qt::PointingHandCursor);
        setMinimumHeight(subtitle.isEmpty() ? 52 : 64);
    }
    QSize sizeHint() const override { return { 360, m_subtitle.isEmpty() ? 52 : 64 }; }

protected:
    void keyPressEvent(QKeyEvent* event) override
    {
        // QAbstractButton itself reacts to Space; Return and Enter are turned into a click here so
        // that the sheet can be answered with either key.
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
        if (isEnabled() && (underMouse() || focusRingShown(this)))
            p.fillRect(rect(), t.neutralFill);
        if (focusRingShown(this)) {
            p.setPen(QPen(t.accent, 2));
            p.drawRect(QRectF(rect()).adjusted(1, 1, -1, -1));
        }
        const QColor ink = !isEnabled() ? t.hint : (m_danger ? t.failure : theme().colors.ink);
        p.setFont(theme().font(15, 500));
        p.setPen(ink);
        if (m_centred) {
            p.drawText(rect(), Qt::AlignCenter, text());
            return;
        }
        // Without a subtitle the 18 px glyph is centred, at y = 17 in a 52 px row; with one it
        // stays at y = 13, beside the label rather than between the two text lines.
        const QRectF icon(20, m_subtitle.isEmpty() ? (height() - 18) / 2.0 : 13, 18, 18);
        p.setPen(QPen(ink, 1.7, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
        p.setBrush(Qt::NoBrush);
        if (m_danger) {
            p.drawEllipse(icon);
            p.setBrush(ink);
            // Taking 6 px off each side of the 18 px circle leaves a filled 6 px square in its
            // middle, the stop sign.
            p.drawRect(icon.adjusted(6, 6, -6, -6));
        } else {
            QPainterPath eye;
            // Two mirrored curves form an eye, and the diagonal strikes it out. The control points
            // lie 2 px outside the icon box to give the lids more curve.
            eye.moveTo(icon.left(), icon.center().y());
            eye.quadTo(icon.center().x(), icon.top() - 2, icon.right(), icon.center().y());
            eye.quadTo(icon.center().x(), icon.bottom() + 2, icon.left(), icon.center().y());
            p.drawPath(eye);
            p.drawLine(icon.topLeft(), icon.bottomRight());
        }
        p.setPen(ink);
        // The text starts at 52, which is 20 px margin, 18 px glyph and 14 px gap; a width of
        // width() - 64 then leaves 12 px free on the right.
        p.drawText(QRectF(52, 8, width() - 64, 24), Qt::AlignLeft | Qt::AlignVCenter, text());
        if (!m_subtitle.isEmpty()) {
            p.setFont(theme().font(12));
            p.setPen(t.secondary);
            p.drawText(QRectF(52, 34, width() - 64, 22), Qt::AlignLeft | Qt::AlignVCenter,
                fontMetrics().elidedText(m_subtitle, Qt::ElideRight, width() - 64));
        }
    }

private:
    QString m_subtitle;
    bool m_danger;
    bool m_centred;
};

/// The white sheet with rounded top corners and a grab handle.
class CloseSheetFrame final : public QWidget {
public:
    CloseSheetFrame() { setObjectName(u"session-close-sheet"_s); }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        QPainterPath path;
        path.addRoundedRect(QRectF(rect()), 16, 16);
        // The extra rectangle squares off the bottom corners, where the sheet meets the window
        // edge. It overlaps the rounded one, so the winding rule is needed: the default odd-even
        // rule would leave the overlap unfilled.
        path.addRect(QRectF(0, height() - 16, width(), 16));
        path.setFillRule(Qt::WindingFill);
        p.fillPath(path.simplified(), theme().session.sheetGround);
        p.setPen(Qt::NoPen);
        p.setBrush(theme().session.neutralFill.darker(108));
        p.drawRoundedRect(QRectF(width() / 2.0 - 18, 8, 36, 4), 2, 2);
    }
};

QWidget* closeSheetDivider(QWidget* parent)
{
    auto* line = new QWidget(parent);
    line->setFixedHeight(1);
    line->setStyleSheet(u"background:%1;"_s.arg(theme().session.cardBorder.name(QColor::HexArgb)));
    return line;
}

// Takes a QPointer because it is also called after a wait, when the page may already be gone; the
// text is then dropped.
void closeSheetNotice(const QPointer<QWidget>& context, const QString& text)
{
    if (!context)
        return;
    SnackBarSpec spec;
    spec.text = text;
    (void)SnackBarHost::show(context, std::move(spec));
}

} // namespace

// A set `reason` does two things to the stop row: it replaces the usual subtitle and disables the
// row. The other two rows do not depend on it.
QWidget* buildSessionCloseSheet(const SessionSnapshot& snapshot, const std::optional<QString>& reason)
{
    auto* sheet = new CloseSheetFrame;
    auto* column = new QVBoxLayout(sheet);
    column->setContentsMargins(0, 22, 0, 12);
    column->setSpacing(0);
    auto* title = new QLabel(sessionDisplayTitle(snapshot), sheet);
    title->setObjectName(u"session-close-title"_s);
    // The subject is the user's own text: never read as markup.
    title->setTextFormat(Qt::PlainText);
    title->setFont(theme().font(16, 600));
    title->setWordWrap(true);
    title->setMaximumHeight(title->fontMetrics().lineSpacing() * 2 + 4);
    title->setContentsMargins(20, 0, 20, 12);
    column->addWidget(title);
    column->addWidget(closeSheetDivider(sheet));
    auto* stop = new CloseSheetRow(u"结束执行"_s,
        reason.value_or(u"停止当前工作，确认成功后从列表隐藏；保留历史记录"_s), true, false, sheet);
    stop->setObjectName(u"session-close-stop"_s);
    stop->setEnabled(!reason);
    // confirmAndCloseSession() passes this string on to run() as it stands, so both sides must
    // agree on its spelling.
    stop->setProperty("answer", u"stop"_s);
    column->addWidget(stop);
    column->addWidget(closeSheetDivider(sheet));
    auto* hide = new CloseSheetRow(u"从列表隐藏"_s, u"仅隐藏本设备的会话列表项，Agent 可继续运行"_s, false, false, sheet);
    hide->setObjectName(u"session-close-hide"_s);
    hide->setProperty("answer", u"hide"_s);
    column->addWidget(hide);
    column->addWidget(closeSheetDivider(sheet));
    // Carries no "answer" property, which is what makes a click on it dismiss the sheet.
    auto* cancel = new CloseSheetRow(u"取消"_s, {}, false, true, sheet);
    cancel->setObjectName(u"session-close-cancel"_s);
    column->addWidget(cancel);
    QWidget::setTabOrder(stop, hide);
    QWidget::setTabOrder(hide, cancel);
    return sheet;
}

// `request` must not be null. It is held by value, so it lives in the coroutine frame across both
// waits.
Task<bool> confirmAndCloseSession(QWidget* context, std::unique_ptr<SessionCloseRequest> request)
{
    const QPointer<QWidget> page(context);
    if (const auto refused = request->refusal()) {
        closeSheetNotice(page, *refused);
        co_return false;
    }
    QWidget* sheet = buildSessionCloseSheet(request->session(), request->stopUnavailableReason());
    ModalOptions options;
    options.presentation = ModalPresentation::BottomSheet;
    auto* route = ModalRoute::open(context, sheet, options);
    route->setBarrierColor(QColor(Qt::transparent));
    for (auto* row : sheet->findChildren<QAbstractButton*>()) {
        // A missing property reads as an invalid QVariant and so becomes an empty string, the mark
        // of the cancel row.
        const QString answer = row->property("answer").toString();
        // With the route as context object, the connection ends with the route and the captured
        // pointer is not used after it.
        QObject::connect(row, &QAbstractButton::clicked, route, [route, answer] {
            if (answer.isEmpty())
                route->dismiss();
            else
                route->close(QVariant(answer));
        });
    }
    // Focus goes to the first enabled row in order of creation. With a stop reason set, the stop
    // row is skipped and the hide row gets it.
    for (auto* row : sheet->findChildren<QAbstractButton*>())
        if (row->isEnabled()) {
            row->setFocus();
            break;
        }
    const auto chosen = co_await route->result();
    // No answer means the sheet was dismissed. If the page died while the sheet was open, the
    // request is not run even when an answer came.
    if (!chosen || !page)
        co_return false;
    auto running = request->run(chosen->toString());
    const SessionCloseResult result = co_await std::move(running);
    // The notice does not depend on `closed`: it is shown for either outcome as long as the page
    // still exists.
    if (result.notice)
        closeSheetNotice(page, *result.notice);
    co_return result.closed;
}

} // namespace pelican
