/*
 * Shows a searchable list in a choice layer and returns the picked entry to the awaiting caller.
 * Edits and Return in the field go to the search object, whose change signal rebuilds the result
 * area from its loading, error, empty or filled state. A clicked row records the choice with the
 * search and then closes the modal route with a list of three strings, which the coroutine at the
 * end unpacks into an entry. The sheet disposes the search when it is destroyed.
 */
#include "ui/workbench/sdui_directory_picker.h"

#include "state/workbench/sdui_directory_search.h"
#include "ui/kit/controls/busy_spinner.h"
#include "ui/kit/overlays/modal_route.h"
#include "ui/kit/paint/focus_ring.h"
#include "ui/kit/style/theme.h"
#include "ui/workbench/sdui_feedback.h"
#include "ui/workbench/workbench_tokens.h"

#include <QAbstractButton>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QScrollArea>
#include <QVBoxLayout>

namespace pelican {

using namespace Qt::StringLiterals;

namespace {

// A row of one or two lines: the name alone, centred in 44 px, or the name with the sub text under
// it in 56 px. It copies the entry but keeps the palette by address, so the palette must outlive
// the row.
class SduiDirectoryRow final : public QAbstractButton {
public:
    SduiDirectoryRow(const SduiDirectoryEntry& entry, const SduiPalette& palette, QWidget* parent)
        : QAbstractButton(parent)
        , m_entry(entry)
        , m_palette(&palette)
    {
        setText(entry.name);
        setAccessibleName(entry.name);
        setCursor(Qt::PointingHandCursor);
        setFocusPolicy(Qt::StrongFocus);
        // Makes Qt repaint the row on enter and leave, which the underMouse() ground in paintEvent
        // relies on.
        setAttribute(Qt::WA_Hover);
        setFixedHeight(entry.sub ? 56 : 44);
    }

protected:
    void paintEvent(QPaintEvent*) override
    {
        const auto& t = workbenchTokens();
        QPainter p(this);
        const QRectF r = QRectF(rect());
        if (underMouse() || focusRingShown(this))
            p.fillRect(r, QColor(0, 0, 0, 10));
        p.setFont(theme().font(t.bodySize));
        p.setPen(m_palette->ink);
        const QRectF nameRect = m_entry.sub ? QRectF(12, 8, r.width() - 24, 22) : QRectF(12, 0, r.width() - 24, r.height());
        p.drawText(nameRect, Qt::AlignVCenter | Qt::AlignLeft, m_entry.name);
        if (m_entry.sub) {
            p.setFont(theme().font(t.smallSize));
            p.setPen(m_palette->muted);
            p.drawText(QRectF(12, 30, r.width() - 24, 18), Qt::AlignVCenter | Qt::AlignLeft, *m_entry.sub);
        }
        p.setPen(QPen(m_palette->line, 1));
        p.drawLine(QPointF(12, r.bottom() - 0.5), QPointF(r.right(), r.bottom() - 0.5));
    }
    void keyPressEvent(QKeyEvent* event) override
    {
        // Return and Enter click the row directly. The event stays accepted, so it does not travel
        // on to the parent widgets.
        if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) {
            click();
            return;
        }
        QAbstractButton::keyPressEvent(event);
    }

private:
    SduiDirectoryEntry m_entry;
    const SduiPalette* m_palette;
};

} // namespace

SduiDirectorySheet::SduiDirectorySheet(std::shared_ptr<SduiClient> client, QString kind, bool desktop, QWidget* parent)
    : QWidget(parent)
    , m_search(new SduiDirectorySearch(std::move(client), std::move(kind), this))
    , m_desktop(desktop)
{
    setObjectName(u"sdui-directory-sheet"_s);
    const auto& t = workbenchTokens();
    const SduiPalette& palette = sduiPaletteOf(this);
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(int(t.pad), desktop ? int(t.pad) : 10, int(t.pad), int(t.pad));
    column->setSpacing(12);
    if (QWidget* grabber = sduiChoiceGrabber(palette.line.darker(200), desktop, this))
        column->addWidget(grabber);
    auto* title = sduiLabel(SduiDirectorySearch::titleFor(m_search->kind()), palette.ink, t.directoryTitleSize, 600, this);
    title->setObjectName(u"sdui-directory-title"_s);
    column->addWidget(title);
    m_query = new QLineEdit(this);
    m_query->setObjectName(u"sdui-directory-query"_s);
    m_query->setPlaceholderText(u"搜索"_s);
    m_query->setClearButtonEnabled(true);
    m_query->setMinimumHeight(40);
    m_query->setFont(theme().font(t.bodySize));
    column->addWidget(m_query);
    // The field takes the keyboard at once on the desktop only.
    if (desktop)
        setFocusProxy(m_query);
    m_area = new QWidget(this);
    auto* areaLayout = new QVBoxLayout(m_area);
    areaLayout->setContentsMargins(0, 0, 0, 0);
    column->addWidget(m_area, 1);
    // textEdited reports the user's edits and not setText(), so text set from code does not start
    // a search through this connection.
    connect(m_query, &QLineEdit::textEdited, this, [this](const QString& text) { m_search->setQuery(text); });
    connect(m_query, &QLineEdit::returnPressed, this, [this] { m_search->submit(m_query->text()); });
    connect(m_search, &ChangeNotifier::changed, this, &SduiDirectorySheet::showResults);
    // Started after the connection above, so a change reported during start() is not missed. The
    // call below draws the first state even when start() reports none.
    m_search->start();
    showResults();
}

// Runs before QWidget's own teardown deletes the children, so the search is still there to be
// disposed.
SduiDirectorySheet::~SduiDirectorySheet() { m_search->dispose(); }

QSize SduiDirectorySheet::sizeHint() const
{
    const auto& t = workbenchTokens();
    if (m_desktop)
        return QSize(int(t.directoryWidth), int(t.directoryHeight));
    // A fixed share of the screen on phones, whatever the results.
    const QWidget* screen = window();
    // While the sheet has no parent window, window() is the sheet itself, and a share of its own
    // height would make the hint depend on itself. The token height stands in until then.
    const qreal height = screen && screen != this ? screen->height() * t.directoryPhoneShare : t.directoryHeight;
    return QSize(int(t.directoryWidth), int(height));
}

void SduiDirectorySheet::showResults()
{
    const auto& t = workbenchTokens();
    const SduiPalette& palette = sduiPaletteOf(this);
    // Deletion is deferred because a rebuild may start while a row of the old view is still
    // handling its click; hiding it takes it off the screen at once.
    if (m_results) {
        m_results->hide();
        m_results->deleteLater();
    }
    QWidget* shown = nullptr;
    const auto centred = [&](const QString& text) {
        auto* label = sduiLabel(text, palette.muted, t.bodySize, 400, m_area);
        label->setAlignment(Qt::AlignCenter);
        label->setWordWrap(true);
        return label;
    };
    // The order sets the precedence: loading hides an earlier error, and an error hides the
    // results.
    if (m_search->isLoading()) {
        shown = new QWidget(m_area);
        auto* l = new QVBoxLayout(shown);
        l->addWidget(new BusySpinner(palette.primary, 24, shown), 0, Qt::AlignCenter);
    } else if (m_search->error()) {
        shown = centred(*m_search->error());
    } else if (m_search->results().empty()) {
        shown = centred(u"没有匹配的结果"_s);
    } else {
        auto* scroll = new QScrollArea(m_area);
        scroll->setFrameShape(QFrame::NoFrame);
        scroll->setWidgetResizable(true);
        auto* list = new QWidget;
        auto* rows = new QVBoxLayout(list);
        rows->setContentsMargins(0, 0, 0, 0);
        rows->setSpacing(0);
        int index = 0;
        for (const auto& entry : m_search->results()) {
            auto* row = new SduiDirectoryRow(entry, palette, list);
            row->setObjectName(u"sdui-directory-row-"_s + QString::number(index++));
            // The entry is captured by value, since the search's result list can change while the
            // row is still up. The list that closes the route holds id, name and sub in this
            // order, with an empty string for a missing sub. Outside a modal route the choice is
            // recorded and nothing closes.
            connect(row, &QAbstractButton::clicked, this, [this, entry] {
                m_search->choose(entry);
                if (auto* route = ModalRoute::of(this))
                    route->close(QVariant::fromValue(QStringList { entry.id, entry.name, entry.sub.value_or(QString()) }));
            });
            rows->addWidget(row);
        }
        // Takes up the spare height, so a short list stays at the top instead of spreading over
        // the area.
        rows->addStretch(1);
        sduiSetScrollContent(scroll, list);
        shown = scroll;
    }
    shown->setObjectName(shown->objectName().isEmpty() ? u"sdui-directory-results"_s : shown->objectName());
    m_area->layout()->addWidget(shown);
    shown->show();
    m_results = shown;
}

Task<std::optional<SduiDirectoryEntry>> showSduiDirectoryPicker(
    QWidget* context, std::shared_ptr<SduiClient> client, bool desktop, QString kind)
{
    const auto& t = workbenchTokens();
    auto* sheet = new SduiDirectorySheet(std::move(client), std::move(kind), desktop);
    SduiChoiceLayerOptions options;
    options.desktopWidth = t.directoryWidth;
    options.desktopMaxHeight = t.directoryHeight;
    const auto answer = co_await showSduiChoiceLayer(context, sheet, desktop, options);
    if (!answer)
        co_return std::nullopt;
    // Reverses the row's packing: "7", "Ann", "" becomes an entry with id 7, name Ann and no sub.
    // A list of another length or with an empty id counts as no choice.
    const QStringList parts = answer->toStringList();
    if (parts.size() != 3 || parts[0].isEmpty())
        co_return std::nullopt;
    co_return SduiDirectoryEntry { parts[0], parts[1], parts[2].isEmpty() ? std::nullopt : std::optional(parts[2]) };
}

} // namespace pelican
