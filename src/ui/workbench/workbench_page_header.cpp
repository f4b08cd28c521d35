/*
 * Builds a one-row header from an optional back button, a stretching column of one or two labels,
 * and the caller's action widgets. The labels hold only the shortened texts, so the full ones stay
 * in members, and `elide()` cuts from those again after construction and on each resize.
 */
#include "ui/workbench/workbench_page_header.h"

#include "ui/kit/paint/paint_context.h"
#include "ui/workbench/sdui_glyph.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QVBoxLayout>

namespace pelican {

using namespace Qt::StringLiterals;

const WorkbenchPageHeaderTokens& workbenchPageHeaderTokens()
{
    static const WorkbenchPageHeaderTokens tokens;
    return tokens;
}

namespace {

void workbenchHeaderColourLabel(QLabel* label, const QColor& color)
{
    QPalette palette = label->palette();
    palette.setColor(QPalette::WindowText, color);
    label->setPalette(palette);
}

} // namespace

WorkbenchPageHeader::WorkbenchPageHeader(Spec spec, QWidget* parent)
    : QWidget(parent)
    , m_titleText(spec.title.isEmpty() ? u" "_s : spec.title)
    , m_subtitleText(spec.subtitle.value_or(QString()))
{
    setObjectName(u"workbench-page-header"_s);
    const auto& t = workbenchPageHeaderTokens();
    const Theme& theme = pelican::theme();
    const QColor secondary = spec.secondaryColor.value_or(t.secondary);
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, int(t.verticalPad), 0, int(t.verticalPad));
    row->setSpacing(int(t.gap));
    if (spec.onBack) {
        m_back = new SduiGlyphButton(u"arrow_back_ios_new"_s, secondary, t.backBox, u"返回"_s, this);
        m_back->setObjectName(u"workbench-page-header-back"_s);
        // The lambda copies the callback because `spec` is gone once the constructor returns.
        connect(m_back, &QAbstractButton::clicked, this, [back = spec.onBack] { back(); });
        row->addWidget(m_back, 0, Qt::AlignVCenter);
    }
    auto* texts = new QVBoxLayout;
    texts->setSpacing(2);
    m_title = new QLabel(this);
    m_title->setFont(theme.font(t.titleSize, t.titleWeight));
    workbenchHeaderColourLabel(m_title, spec.titleColor.value_or(theme.colors.ink));
    m_title->setMinimumWidth(0);
    // `Ignored` lets the layout make the label narrower than its text; otherwise a long title
    // would set the header's minimum width and never be cut.
    m_title->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    texts->addWidget(m_title);
    if (!m_subtitleText.isEmpty()) {
        m_subtitle = new QLabel(this);
        m_subtitle->setFont(theme.font(t.subtitleSize));
        workbenchHeaderColourLabel(m_subtitle, secondary);
        m_subtitle->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
        texts->addWidget(m_subtitle);
    }
    row->addLayout(texts, 1);
    for (QWidget* action : spec.actions) {
        action->setParent(this);
        row->addWidget(action, 0, Qt::AlignVCenter);
    }
    // No layout pass has run yet, so this cut uses a provisional width; the first resize corrects
    // it.
    elide();
}

void WorkbenchPageHeader::resizeEvent(QResizeEvent* event)
{
    // The layout has already placed the labels when this handler runs, so `elide()` measures their
    // new widths.
    QWidget::resizeEvent(event);
    elide();
}

void WorkbenchPageHeader::elide()
{
    // A null label is skipped, as `m_subtitle` stays null without a subtitle.
    const auto cut = [](QLabel* label, const QString& text) {
        if (!label)
            return;
        const int width = std::max(label->width(), 1);
        label->setText(label->fontMetrics().elidedText(text, Qt::ElideRight, width));
        // The tooltip carries the full text only while the label shows a cut one.
        label->setToolTip(label->text() == text ? QString() : text);
    };
    cut(m_title, m_titleText);
    cut(m_subtitle, m_subtitleText);
}

} // namespace pelican
