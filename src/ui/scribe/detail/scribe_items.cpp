/*
 * Turns action items into plain display strings first and into widgets second. The constructor
 * maps each item through ScribeItemView::of into m_views, then builds the count head and the cards
 * from those strings alone. It builds once and has no refresh path, so showing other items takes a
 * new widget. The strings in m_views stay unescaped; escaping happens where they enter a rich-text
 * label.
 */
#include "ui/scribe/detail/scribe_items.h"

#include "ui/kit/paint/paint_context.h"
#include "ui/scribe/common/scribe_palette.h"

#include <QFrame>
#include <QHash>
#include <QHBoxLayout>
#include <QLabel>
#include <QVBoxLayout>

using namespace Qt::Literals::StringLiterals;

namespace pelican {

namespace {

// Takes markup, not text: the caller escapes what came from the item. The div is there because
// QLabel has no line height of its own; a factor of 1.65 becomes 165%.
QLabel* scribeItemLabel(const QString& html, double size, int weight, double lineHeight, bool selectable)
{
    auto* l = new QLabel;
    l->setTextFormat(Qt::RichText);
    l->setWordWrap(true);
    if (selectable)
        l->setTextInteractionFlags(Qt::TextSelectableByMouse);
    l->setFont(PaintContext().font(size, weight));
    // The html goes in with the last arg(), so a "%1" typed in a title is not taken for a
    // placeholder.
    l->setText(u"<div style=\"line-height:%1%\">%2</div>"_s.arg(qRound(lineHeight * 100)).arg(html));
    return l;
}

} // namespace

QString scribeItemCategory(const QString& value)
{
    static const QHash<QString, QString> labels = { { u"requirement"_s, u"需求"_s }, { u"follow_up"_s, u"跟进"_s },
        { u"decision"_s, u"决策"_s }, { u"question"_s, u"问题"_s }, { u"risk"_s, u"风险"_s }, { u"info"_s, u"信息"_s } };
    // An unknown value comes back unchanged, and an empty one stays empty, which
    // ScribeItemView::of() then leaves out of the meta line.
    return labels.value(value, value);
}

ScribeItemView ScribeItemView::of(const ScribeActionItem& item)
{
    ScribeItemView view;
    const QString& title = item.title;
    const QString& description = item.description;
    // An empty title borrows the description, so an item with only the description "Send plan"
    // gets that as its title, and the check further down keeps it from showing twice.
    view.title = !title.isEmpty() ? title : !description.isEmpty() ? description : u"未命名事项"_s;
    QStringList meta;
    // Empty parts are dropped before joining, so no stray separator appears: "risk" without an
    // assignee gives "风险" alone.
    for (const QString& part : { scribeItemCategory(item.itemCategory), item.assignedStaffName }) {
        if (!part.isEmpty())
            meta.append(part);
    }
    view.meta = meta.join(u" | "_s);
    if (!description.isEmpty() && description != view.title)
        view.description = description;
    // mid() copes with shorter lists; of five criteria the first three stay, and the card gives no
    // sign of the others.
    view.criteria = item.criteria.mid(0, ScribeItems::kMaxCriteria);
    return view;
}

ScribeItems::ScribeItems(QList<ScribeActionItem> items, QWidget* parent)
    : QWidget(parent)
{
    // The views are filled before any widget is made, because the count and the cards below both
    // read m_views. An empty list gives a head with 0 and no cards.
    for (const ScribeActionItem& item : items)
        m_views.append(ScribeItemView::of(item));
    const PaintContext ctx = PaintContext::forWidget(this);
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(11);

    auto* head = new QFrame;
    head->setObjectName(u"scribeItemsHead"_s);
    // The rule selects by object name so that the ground and radius stay on the head and do not
    // cascade to the labels in it.
    head->setStyleSheet(u"#scribeItemsHead{background:#F8F7F5;border-radius:12px}"_s);
    auto* headRow = new QHBoxLayout(head);
    headRow->setContentsMargins(14, 12, 14, 12);
    auto* count = new QLabel(QString::number(m_views.size()));
    count->setFont(ctx.font(20, 700));
    count->setStyleSheet(u"color:#1D2125"_s);
    headRow->addWidget(count);
    auto* unit = new QLabel(u"项"_s);
    unit->setFont(ctx.font(12));
    unit->setStyleSheet(u"color:#76797C"_s);
    headRow->addWidget(unit, 0, Qt::AlignBottom);
    headRow->addStretch(1);
    auto* dot = new QFrame;
    dot->setFixedSize(6, 6);
    dot->setStyleSheet(u"background:%1;border-radius:3px"_s.arg(ScribePalette::accent().name()));
    headRow->addWidget(dot);
    auto* assigned = new QLabel(u"已分配事项"_s);
    assigned->setFont(ctx.font(12));
    assigned->setStyleSheet(u"color:#76797C"_s);
    headRow->addWidget(assigned);
    column->addWidget(head);

    int n = 0;
    for (const ScribeItemView& view : m_views) {
        auto* card = new QFrame;
        // Names start at scribeItem1 and differ per card. The criteria box adds a "c"
        // (scribeItem1c), so the card's border rule does not match the box inside it.
        const QString name = u"scribeItem%1"_s.arg(++n);
        card->setObjectName(name);
        card->setStyleSheet(u"#%1{background:#FFFFFF;border:1px solid #EEEDEA;border-radius:12px}"_s.arg(name));
        auto* l = new QVBoxLayout(card);
        l->setContentsMargins(14, 12, 14, 12);
        l->setSpacing(6);
        // Title and meta share one label so they wrap as a single run of text; the second span
        // sets weight 400 because the label's font is 600.
        QString first = u"<span style=\"color:#1D2125\">"_s + view.title.toHtmlEscaped() + u"</span>"_s;
        if (!view.meta.isEmpty())
            first += u"<span style=\"color:#6B7280;font-weight:400\"> | "_s + view.meta.toHtmlEscaped() + u"</span>"_s;
        l->addWidget(scribeItemLabel(first, 14, 600, 1.6, true));
        if (!view.description.isEmpty()) {
            QLabel* description = scribeItemLabel(view.description.toHtmlEscaped(), 13, 400, 1.65, true);
            description->setStyleSheet(u"color:#4A4F54"_s);
            l->addWidget(description);
        }
        if (!view.criteria.isEmpty()) {
            auto* box = new QFrame;
            box->setObjectName(name + u"c"_s);
            box->setStyleSheet(u"#%1{background:#F6F6F4;border-radius:8px}"_s.arg(name + u"c"_s));
            auto* b = new QVBoxLayout(box);
            b->setContentsMargins(10, 8, 10, 8);
            b->setSpacing(4);
            auto* heading = new QLabel(u"验收标准"_s);
            heading->setFont(ctx.font(11, 600));
            heading->setStyleSheet(u"color:#9AA0A6"_s);
            b->addWidget(heading);
            for (const QString& criterion : view.criteria) {
                QLabel* c = scribeItemLabel(criterion.toHtmlEscaped(), 12.5, 400, 1.55, true);
                c->setStyleSheet(u"color:#4A4F54"_s);
                b->addWidget(c);
            }
            l->addWidget(box);
        }
        column->addWidget(card);
    }
    // The stretch takes the spare height, so a few cards stay at the top at their natural size.
    column->addStretch(1);
}

} // namespace pelican
