/*
 * Builds the sheet of model choices and hands the picked value to a waiting coroutine. `show`
 * presents the sheet from `build` and suspends; a clicked row closes the modal route it sits in
 * with its option's value, and that is the answer `show` resumes with. The rows are buttons that
 * paint themselves from the theme, with a check mark on the current choice.
 */
#include "ui/im/model_sheet.h"

#include "ui/kit/overlays/modal_route.h"
#include "ui/kit/overlays/sheet_shell.h"
#include "ui/kit/paint/icons.h"

#include <QPainter>
#include <QScrollArea>
#include <QVBoxLayout>

namespace pelican {

const QList<ModelOption>& ModelSheet::options()
{
    // Built once and shown in this order. The value, not the label, is compared with the current
    // choice, returned as the answer and used in the row's object name; an empty subtitle gives a
    // one-line row.
    static const QList<ModelOption> list {
        { QStringLiteral("默认"), QStringLiteral("default"), QStringLiteral("跟随这台机器保存的默认模型") },
        { QStringLiteral("Sonnet"), QStringLiteral("sonnet"), QString() },
        { QStringLiteral("Opus"), QStringLiteral("opus"), QString() },
        { QStringLiteral("Haiku"), QStringLiteral("haiku"), QString() },
        { QStringLiteral("Fable 5"), QStringLiteral("fable"), QString() },
    };
    return list;
}

SheetShell* ModelSheet::build(const QString& current)
{
    auto* list = new QWidget;
    auto* layout = new QVBoxLayout(list);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    for (const auto& option : options()) {
        // A `current` that matches no option's value leaves every row without a check mark.
        auto* row = new ModelSheetRow(option, option.value == current, list);
        row->setObjectName(QStringLiteral("model-sheet-") + option.value);
        QObject::connect(row, &QAbstractButton::clicked, row, [row] {
            // The route is looked up at the click, because the row is not yet inside one while the
            // sheet is being built.
            if (auto* route = ModalRoute::of(row))
                route->close(QVariant(row->option().value));
        });
        layout->addWidget(row);
    }
    // Takes up spare height, so the rows stay together at the top of a taller viewport.
    layout->addStretch();
    auto* scroll = new QScrollArea;
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setWidgetResizable(true);
    scroll->setWidget(list);
    scroll->viewport()->setAutoFillBackground(false);
    // Has to follow `setWidget`, which turns background filling on for the widget it receives.
    list->setAutoFillBackground(false);
    scroll->setMinimumHeight(list->sizeHint().height());
    return new SheetShell(QStringLiteral("✦"), QStringLiteral("选择模型"), false, 0.6, scroll);
}

// `current` is taken by value so that the coroutine frame owns it; a reference could dangle if the
// body ran after the caller's string was gone.
Task<std::optional<QString>> ModelSheet::show(QWidget* context, QString current)
{
    const auto answer = co_await SheetShell::show(context, build(current));
    // Closing without a choice stays distinct from picking the first row, which answers with the
    // string "default".
    if (!answer)
        co_return std::nullopt;
    co_return answer->toString();
}

ModelSheetRow::ModelSheetRow(ModelOption option, bool selected, QWidget* parent)
    : QAbstractButton(parent)
    , m_option(std::move(option))
    , m_selected(selected)
{
    // Reads the member, since `option` has already been moved from.
    setAccessibleName(m_option.label);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
}

QSize ModelSheetRow::sizeHint() const
{
    return QSize(320, int(theme().sheet.rowHeight));
}

void ModelSheetRow::paint(QPainter& p, const PaintContext& ctx) const
{
    const auto& t = ctx.theme->sheet;
    p.setRenderHint(QPainter::Antialiasing);
    const QRectF box(rect());
    const qreal check = t.iconSize + 4;
    // Room for the check mark is kept on unselected rows too, so the text width does not depend on
    // the selection. With `padH` 16, `iconSize` 20 and `iconGap` 12, the mark is 24 wide and the
    // right inset 52.
    const QRectF text = box.adjusted(t.padH, 0, -(t.padH + check + t.iconGap), 0);
    p.setPen(ctx.theme->colors.ink);
    p.setFont(ctx.font(t.rowLabelSize, 500));
    if (m_option.subtitle.isEmpty()) {
        p.drawText(text, Qt::AlignVCenter | Qt::AlignLeft | Qt::TextSingleLine, m_option.label);
    } else {
        // The two lines meet around the middle: in a row 56 high the label rests on y 30 and the
        // subtitle's box runs from 28 to 50.
        const QRectF top(text.left(), text.top() + 6, text.width(), text.height() / 2 - 4);
        const QRectF bottom(text.left(), text.center().y(), text.width(), text.height() / 2 - 6);
        p.drawText(top, Qt::AlignBottom | Qt::AlignLeft | Qt::TextSingleLine, m_option.label);
        p.setPen(ctx.theme->colors.secondaryText);
        p.setFont(ctx.font(t.rowSubtitleSize));
        // The metrics are those of the subtitle font set just above, so the elision fits the text
        // as drawn.
        p.drawText(bottom, Qt::AlignTop | Qt::AlignLeft | Qt::TextSingleLine,
            p.fontMetrics().elidedText(m_option.subtitle, Qt::ElideRight, int(bottom.width())));
    }
    if (m_selected)
        paintCheckIcon(p, QRectF(box.right() - t.padH - check, box.center().y() - check / 2, check, check), t.check);
}

void ModelSheetRow::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    paint(p, PaintContext::forWidget(this));
}

} // namespace pelican
