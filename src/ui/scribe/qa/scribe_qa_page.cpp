#include "ui/scribe/qa/scribe_qa_page.h"

#include "core/clock.h"
#include "core/spawn.h"
#include "model/markdown/md_block_parser.h"
#include "scribe/scribe_qa_controller.h"
#include "ui/kit/controls/busy_spinner.h"
#include "ui/kit/navigation/navigator.h"
#include "ui/kit/navigation/reduced_motion.h"
#include "ui/kit/overlays/snack_bar_host.h"
#include "ui/kit/paint/paint_context.h"
#include "ui/kit/scopes/mobile_typography_scope.h"
#include "ui/markdown/span_text_view.h"
#include "ui/scribe/common/scribe_glyphs.h"
#include "ui/scribe/common/scribe_label.h"
#include "ui/scribe/common/scribe_palette.h"
#include "ui/scribe/common/scribe_touch.h"
#include "ui/scribe/qa/scribe_qa_table_layout.h"
#include "ui/scribe/recording/scribe_audio.h"
#include "ui/scribe/recording/scribe_recording_panel.h"

#include <QAccessible>
#include <QAccessibleWidget>
#include <QClipboard>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPainter>
#include <QPointer>
#include <QResizeEvent>
#include <QScrollArea>
#include <QScopeGuard>
#include <QScrollBar>
#include <QVBoxLayout>

#include <algorithm>

using namespace Qt::Literals::StringLiterals;

namespace pelican {
namespace {

constexpr qint64 kQaFrameMs = 16;
constexpr int kQaScrollMs = 150;
const QString kQaCiteKey = u"cite:"_s;

TextStyle qaStyle(qreal size, int weight, const QColor& color)
{
    TextStyle style;
    style.size = size;
    style.weight = weight;
    style.color = color;
    return style;
}

// Every line of an answer is 22 high whatever the size.
constexpr qreal kQaLineHeight = 22;
constexpr qreal kQaParagraphGap = 8;
constexpr qreal kQaBulletGap = 2;

// Whether no inline mark of `line` can go on past its end, so that a paragraph may be cut
// after it: every code backtick and link bracket closed on the line.
bool qaMarksCloseWithin(QStringView line)
{
    for (qsizetype at = line.indexOf(u'`'); at >= 0;) {
        const qsizetype close = line.indexOf(u'`', at + 1);
        if (close < 0)
            return false;
        // "``" opens nothing at the first backtick; the second one may open.
        at = close == at + 1 ? close : line.indexOf(u'`', close + 1);
    }
    for (qsizetype at = line.indexOf(u'['); at >= 0; at = line.indexOf(u'[', at + 1)) {
        const qsizetype close = line.indexOf(u']', at + 1);
        if (close < 0)
            return false;
        if (close + 1 < line.size() && line[close + 1] == u'(' && line.indexOf(u')', close + 2) < 0)
            return false;
    }
    return true;
}

// Whether `text` (read on from a paragraph cut at a line end) goes on with that paragraph: its
// first line is a plain paragraph line.
bool qaContinuesParagraph(QStringView text)
{
    const qsizetype firstEnd = text.indexOf(u'\n');
    const QStringView first = firstEnd < 0 ? text : text.first(firstEnd);
    if (first.trimmed().isEmpty())
        return false;
    const qsizetype secondEnd = firstEnd < 0 ? -1 : text.indexOf(u'\n', firstEnd + 1);
    const QString head = (secondEnd < 0 ? text : text.first(secondEnd)).toString();
    const QList<MdBlock> blocks = parseMdBlocks(head);
    const auto* paragraph = blocks.isEmpty() ? nullptr : std::get_if<MdParagraph>(&blocks.first());
    return paragraph && !paragraph->bullet;
}

/// The answer bubble: a long press copies. It draws its own ground and hairline: under a style
/// sheet every widget of a long answer would be polished by the sheet's style as it comes.
class QaAnswerBubble : public QWidget {
public:
    QaAnswerBubble(std::function<void()> onLongPress)
        : m_onLongPress(std::move(onLongPress))
    {
        setObjectName(u"qaAnswerBubble"_s);
        setContentsMargins(1, 1, 1, 1);
        // It grows as the answer streams: its texts keep their pixels, its rounded end moves.
        setAttribute(Qt::WA_StaticContents);
    }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(QPen(ScribePalette::hairline(), 1));
        painter.setBrush(Qt::white);
        painter.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 12, 12);
    }
    void resizeEvent(QResizeEvent* event) override
    {
        redrawGrownEnd(*this, event->oldSize(), 13);
        QWidget::resizeEvent(event);
    }
    void mousePressEvent(QMouseEvent* event) override
    {
        if (m_onLongPress && event->button() == Qt::LeftButton)
            m_pressed.start(500, [this] { m_onLongPress(); });
        QWidget::mousePressEvent(event);
    }
    void mouseReleaseEvent(QMouseEvent* event) override
    {
        m_pressed.cancel();
        QWidget::mouseReleaseEvent(event);
    }

private:
    std::function<void()> m_onLongPress;
    Timer m_pressed;
};

/// The column of a box of finished blocks: keeps its heights at the last few widths until
/// something in it changes (the scroll area asks at two widths each time).
class QaGroupLayout final : public QVBoxLayout {
public:
    using QVBoxLayout::QVBoxLayout;
    int heightForWidth(int width) const override { return cached(width, false); }
    int minimumHeightForWidth(int width) const override { return cached(width, true); }
    void invalidate() override
    {
        m_heights.clear();
        QVBoxLayout::invalidate();
    }

private:
    struct Kept {
        int width;
        bool minimum;
        int height;
    };
    int cached(int width, bool minimum) const
    {
        for (const Kept& kept : m_heights) {
            if (kept.width == width && kept.minimum == minimum)
                return kept.height;
        }
        const int height = minimum ? QVBoxLayout::minimumHeightForWidth(width) : QVBoxLayout::heightForWidth(width);
        if (m_heights.size() >= 8)
            m_heights.removeFirst();
        m_heights.append({ width, minimum, height });
        return height;
    }
    mutable QList<Kept> m_heights;
};

/// A box of the answer's blocks: it paints nothing and keeps its pixels when it grows (see
/// `redrawGrownEnd`), so the lines a frame adds below are all it draws.
QWidget* qaBox()
{
    auto* box = new QWidget;
    box->setAttribute(Qt::WA_StaticContents);
    return box;
}

/// The grey panel of a code block, which grows as its lines stream in.
class QaCodePanel final : public QFrame {
public:
    QaCodePanel()
    {
        setObjectName(u"qaCode"_s);
        setStyleSheet(u"#qaCode{background:#F4F3F1;border-radius:6px}"_s);
        setAttribute(Qt::WA_StaticContents);
    }

protected:
    void resizeEvent(QResizeEvent* event) override
    {
        redrawGrownEnd(*this, event->oldSize(), 6);
        QFrame::resizeEvent(event);
    }
};

/// The column of a new box of finished blocks, under the gap a paragraph cut above it left
/// open when `gap`.
QaGroupLayout* qaBoxColumn(QWidget* box, bool gap)
{
    auto* column = new QaGroupLayout(box);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    if (gap)
        column->addSpacing(kQaParagraphGap);
    return column;
}

const char* const kQaParagraphProperty = "pelicanQaParagraph";
const char* const kQaSourceProperty = "pelicanQaSource";
const char* const kQaContinuedProperty = "pelicanQaContinued";
const char* const kQaSizeProperty = "pelicanQaSize";
const char* const kQaWeightProperty = "pelicanQaWeight";
// The source of a list view is its items, parted by U+2029.
const char* const kQaListProperty = "pelicanQaList";

// Keeps what a list view was made from, for citations that arrive with the answer's end.
void markListSource(QWidget* view, const QStringList& items)
{
    if (std::any_of(items.begin(), items.end(), [](const QString& item) { return item.contains(u'\u3014'); })) {
        view->setProperty(kQaSourceProperty, items.join(QChar::ParagraphSeparator));
        view->setProperty(kQaListProperty, true);
    }
}

/// One citation chip or link of an answer paragraph, as a screen reader reaches it: a button
/// named by its spoken label that a press activates.
class QaRunAccessible final : public QAccessibleInterface, public QAccessibleActionInterface {
public:
    QaRunAccessible(QAccessibleInterface* paragraph, SpanTextView* view, qsizetype span)
        : m_paragraph(paragraph)
        , m_view(view)
        , m_span(span)
    {
    }
    bool isValid() const override { return m_view && m_span < m_view->spans().size(); }
    QObject* object() const override { return nullptr; }
    QWindow* window() const override { return m_paragraph->window(); }
    QAccessibleInterface* focusChild() const override { return nullptr; }
    QAccessibleInterface* childAt(int, int) const override { return nullptr; }
    QAccessibleInterface* parent() const override { return m_paragraph; }
    QAccessibleInterface* child(int) const override { return nullptr; }
    int childCount() const override { return 0; }
    int indexOfChild(const QAccessibleInterface*) const override { return -1; }
    QString text(QAccessible::Text t) const override
    {
        if (!isValid() || t != QAccessible::Name)
            return {};
        return m_view->spans()[m_span].link->blockKey.startsWith(kQaCiteKey)
            ? u"播放 "_s + m_view->spans()[m_span].link->activation.url + u" 原话"_s
            : m_view->spans()[m_span].text;
    }
    void setText(QAccessible::Text, const QString&) override { }
    QRect rect() const override
    {
        if (!isValid())
            return {};
        const QRectF box = m_view->linkRect(*m_view->spans()[m_span].link);
        return QRect(m_view->mapToGlobal(box.topLeft().toPoint()), box.size().toSize());
    }
    QAccessible::Role role() const override
    {
        return isValid() && m_view->spans()[m_span].link->blockKey.startsWith(kQaCiteKey) ? QAccessible::Button
                                                                                          : QAccessible::Link;
    }
    QAccessible::State state() const override
    {
        QAccessible::State st;
        st.invisible = !isValid() || !m_view->isVisible();
        st.disabled = !isValid() || !m_view->spans()[m_span].tappable;
        return st;
    }
    void* interface_cast(QAccessible::InterfaceType type) override
    {
        return type == QAccessible::ActionInterface ? static_cast<QAccessibleActionInterface*>(this) : nullptr;
    }
    QStringList actionNames() const override
    {
        return isValid() && m_view->spans()[m_span].tappable ? QStringList { pressAction() } : QStringList {};
    }
    void doAction(const QString& name) override
    {
        if (name != pressAction() || !isValid() || !m_view->spans()[m_span].tappable)
            return;
        for (QWidget* w = m_view->parentWidget(); w; w = w->parentWidget()) {
            if (auto* markdown = qobject_cast<ScribeQaMarkdown*>(w)) {
                markdown->activateLink(*m_view->spans()[m_span].link);
                return;
            }
        }
    }
    QStringList keyBindingsForAction(const QString&) const override { return {}; }

private:
    QAccessibleInterface* m_paragraph;
    QPointer<SpanTextView> m_view;
    qsizetype m_span;
};

/// An answer paragraph: its text, and one child per citation chip and link.
class QaParagraphAccessible final : public QAccessibleWidget {
public:
    explicit QaParagraphAccessible(SpanTextView* view)
        : QAccessibleWidget(view, QAccessible::StaticText)
    {
    }
    ~QaParagraphAccessible() override
    {
        for (QAccessibleInterface* run : std::as_const(m_runs))
            QAccessible::deleteAccessibleInterface(QAccessible::uniqueId(run));
    }
    QString text(QAccessible::Text t) const override
    {
        return t == QAccessible::Name
            ? QString(view()->plainText()).replace(QChar::LineSeparator, u'\n').replace(QChar::ParagraphSeparator, u'\n')
            : QAccessibleWidget::text(t);
    }
    int childCount() const override { return int(runs().size()); }
    QAccessibleInterface* child(int index) const override
    {
        const auto& all = runs();
        return index >= 0 && index < all.size() ? all[index] : nullptr;
    }
    int indexOfChild(const QAccessibleInterface* child) const override
    {
        return int(runs().indexOf(const_cast<QAccessibleInterface*>(child)));
    }

private:
    SpanTextView* view() const { return static_cast<SpanTextView*>(widget()); }
    // Made on first use and again when the spans changed.
    const QList<QAccessibleInterface*>& runs() const
    {
        const auto& spans = view()->spans();
        if (m_madeFor != spans.constData() || m_madeCount != spans.size()) {
            for (QAccessibleInterface* run : std::as_const(m_runs))
                QAccessible::deleteAccessibleInterface(QAccessible::uniqueId(run));
            m_runs.clear();
            for (qsizetype i = 0; i < spans.size(); ++i) {
                if (!spans[i].link)
                    continue;
                auto* run = new QaRunAccessible(const_cast<QaParagraphAccessible*>(this), view(), i);
                QAccessible::registerAccessibleInterface(run);
                m_runs.append(run);
            }
            m_madeFor = spans.constData();
            m_madeCount = spans.size();
        }
        return m_runs;
    }
    mutable QList<QAccessibleInterface*> m_runs;
    mutable const TextSpan* m_madeFor = nullptr;
    mutable qsizetype m_madeCount = -1;
};

QAccessibleInterface* qaParagraphAccessibleFactory(const QString&, QObject* object)
{
    if (auto* view = qobject_cast<SpanTextView*>(object); view && view->property(kQaParagraphProperty).toBool())
        return new QaParagraphAccessible(view);
    return nullptr;
}

} // namespace

/// A column that stacks its items at their own heights for the width it is given, whatever
/// height it is given: a child shown mid-frame lays out its parents at a height the scroll area
/// has not caught up with yet, and a box layout would then resize every finished block to share
/// the difference. Here the items before a change keep their place and size. Sizes are kept until
/// an item changes, and the heights at the few widths a scroll area asks in turn.
class ScribeQaMarkdown::Stack final : public QLayout {
public:
    explicit Stack(QWidget* parent)
        : QLayout(parent)
    {
        setContentsMargins(0, 0, 0, 0);
        setSpacing(0);
    }
    ~Stack() override
    {
        for (QLayoutItem* item : std::as_const(m_items))
            delete item;
    }

    void addItem(QLayoutItem* item) override
    {
        m_items.append(item);
        invalidate();
    }
    void insertWidget(int index, QWidget* widget)
    {
        addChildWidget(widget);
        m_items.insert(index, new QWidgetItemV2(widget));
        invalidate();
    }
    int count() const override { return int(m_items.size()); }
    QLayoutItem* itemAt(int index) const override { return m_items.value(index); }
    QLayoutItem* takeAt(int index) override
    {
        if (index < 0 || index >= m_items.size())
            return nullptr;
        QLayoutItem* item = m_items.takeAt(index);
        invalidate();
        return item;
    }
    void invalidate() override
    {
        m_heights.clear();
        m_hint.reset();
        m_minimum.reset();
        m_hfw.reset();
        QLayout::invalidate();
    }

    Qt::Orientations expandingDirections() const override
    {
        Qt::Orientations out;
        for (const QLayoutItem* item : m_items) {
            if (!item->isEmpty())
                out |= item->expandingDirections();
        }
        return out;
    }
    bool hasHeightForWidth() const override
    {
        if (!m_hfw) {
            m_hfw = false;
            for (const QLayoutItem* item : m_items)
                *m_hfw = *m_hfw || (!item->isEmpty() && item->hasHeightForWidth());
        }
        return *m_hfw;
    }
    int heightForWidth(int width) const override
    {
        for (const auto& [at, height] : std::as_const(m_heights)) {
            if (at == width)
                return height;
        }
        int height = 0;
        for (const QLayoutItem* item : m_items)
            height += itemHeight(item, width);
        if (m_heights.size() >= 8)
            m_heights.removeFirst();
        m_heights.append({ width, height });
        return height;
    }
    QSize sizeHint() const override
    {
        if (!m_hint)
            m_hint = sum([](const QLayoutItem* item) { return item->sizeHint(); });
        return *m_hint;
    }
    QSize minimumSize() const override
    {
        if (!m_minimum)
            m_minimum = sum([](const QLayoutItem* item) { return item->minimumSize(); });
        return *m_minimum;
    }
    void setGeometry(const QRect& rect) override
    {
        QLayout::setGeometry(rect);
        int y = rect.y();
        for (QLayoutItem* item : std::as_const(m_items)) {
            const int height = itemHeight(item, rect.width());
            if (!item->isEmpty())
                item->setGeometry(QRect(rect.x(), y, rect.width(), height));
            y += height;
        }
    }

private:
    static int itemHeight(const QLayoutItem* item, int width)
    {
        if (item->isEmpty())
            return 0;
        if (!item->hasHeightForWidth())
            return item->sizeHint().height();
        const int least = item->minimumSize().width();
        return item->heightForWidth(std::clamp(width, least, std::max(least, item->maximumSize().width())));
    }
    template<typename Size>
    QSize sum(Size size) const
    {
        QSize out(0, 0);
        for (const QLayoutItem* item : m_items) {
            if (item->isEmpty())
                continue;
            const QSize one = size(item);
            out = QSize(std::max(out.width(), one.width()), out.height() + one.height());
        }
        return out;
    }

    QList<QLayoutItem*> m_items;
    mutable QList<std::pair<int, int>> m_heights;
    mutable std::optional<QSize> m_hint;
    mutable std::optional<QSize> m_minimum;
    mutable std::optional<bool> m_hfw;
};

ScribeQaMarkdown::ScribeQaMarkdown(
    const QString& text, ScribeQaCitations citations, OnCite onCite, ExternalUrlLauncher launcher, QWidget* parent)
    : QWidget(parent)
    , m_citations(std::move(citations))
    , m_onCite(std::move(onCite))
    , m_launcher(std::move(launcher))
    , m_column(new Stack(this))
{
    setAttribute(Qt::WA_StaticContents);
    m_tableCells = kMdTextMaxTableCells;
    extend(text);
}

/// The paragraph that ends the text shown while it goes on within its line: its view, the box
/// it sits in, how much of the text read on it shows, and the spans of its text before
/// `source` (showing `shown` characters), which more text leaves as they are.
struct ScribeQaMarkdown::LiveParagraph {
    QPointer<SpanTextView> view;
    QPointer<QWidget> box;
    qsizetype restLength = 0;
    QString blockKey;
    qsizetype spans = 0;
    qsizetype source = 0;
    qsizetype shown = 0;
    /// Its whole text, once its line has ended.
    QString endedText;
    /// Read without its trailing blanks (a paragraph; a bullet keeps them).
    bool trims = true;
};

/// The list that ends the text kept, going on in place: its view, its items, the spans and
/// characters they fill, and the bullet still being written after them (`draft`, from
/// `draftText`) while `drafting`.
struct ScribeQaMarkdown::LiveList {
    QPointer<SpanTextView> view;
    QString blockKey;
    QStringList items;
    qsizetype spans = 0;
    qsizetype length = 0;
    bool drafting = false;
    LiveParagraph draft;
    QString draftText;
};

/// The open code block that ends the text read so far: its view, and the spans and lines of
/// its finished lines.
struct ScribeQaMarkdown::LiveCode {
    QPointer<SpanTextView> view;
    qsizetype spans = 0;
    qsizetype lines = 0;
};

ScribeQaMarkdown::~ScribeQaMarkdown() = default;

namespace {

// Lines shorter than this may still turn into a heading, a bullet or a fence as they grow.
constexpr qsizetype kQaLiveHead = 64;

} // namespace

void ScribeQaMarkdown::startLiveParagraph(SpanTextView* view, QWidget* box, QStringView rest)
{
    m_live = std::make_unique<LiveParagraph>();
    m_live->view = view;
    m_live->box = box;
    m_live->blockKey = u"qa%1"_s.arg(m_blockIndex++);
    settleLiveParagraph(*m_live, rest);
}

bool ScribeQaMarkdown::extendLiveParagraph(QStringView text)
{
    if (!m_live || !m_live->view || m_liveTable || m_liveCode || !m_liveDraft.isEmpty()
        || m_column->count() != m_keptItems + 1 || m_column->itemAt(m_keptItems)->widget() != m_live->box)
        return false;
    const QStringView rest = text.mid(std::min(m_restart, text.size()));
    if (rest.size() < m_live->restLength || rest.mid(m_live->restLength).contains(u'\n'))
        return false;
    settleLiveParagraph(*m_live, rest);
    return true;
}

QString ScribeQaMarkdown::liveParagraphText() const
{
    QStringView rest = QStringView(m_shown).mid(std::min(m_restart, m_shown.size()));
    // The paragraph's text as the parser takes it: the line without its trailing blanks.
    while (!rest.isEmpty() && isMdWhiteSpace(rest.back().unicode()))
        rest.chop(1);
    return rest.toString();
}

void ScribeQaMarkdown::settleLiveParagraph(LiveParagraph& live, QStringView rest)
{
    live.restLength = rest.size();
    qsizetype end = rest.size();
    while (live.trims && end > 0 && isMdWhiteSpace(rest[end - 1].unicode()))
        --end;
    ScribeQaSettled settled;
    QList<TextSpan> tail = spansOf(rest.first(end).mid(live.source), 14, 400, true, live.blockKey, live.shown, &settled);
    // The spans before the settled point stay from now on; a plain run is cut there.
    qsizetype settledSpans = 0;
    qsizetype reach = 0;
    while (settledSpans < tail.size() && reach + tail[settledSpans].text.size() <= settled.shown)
        reach += tail[settledSpans++].text.size();
    if (reach < settled.shown) {
        TextSpan& over = tail[settledSpans];
        if (!over.code && !over.link) {
            TextSpan first = over;
            first.text.truncate(settled.shown - reach);
            over.text.remove(0, settled.shown - reach);
            tail.insert(settledSpans++, std::move(first));
        } else {
            settledSpans = 0;
            settled = {};
        }
    }
    live.view->replaceSpansFrom(live.spans, std::move(tail));
    live.spans += settledSpans;
    live.source += settled.source;
    live.shown += settled.shown;
}

void ScribeQaMarkdown::extend(QStringView text)
{
    // The text kept before `m_restart` stays; what follows may differ from the last time.
    if (m_column->count() > 0 && text == m_shown)
        return;
    const bool grew = text.startsWith(m_shown);
    if (grew)
        m_shown += text.mid(m_shown.size());
    else
        m_shown = text.toString();
    if (grew && extendLiveParagraph(text))
        return;
    // A paragraph that went on in place and now ends its line is kept as drawn when the blocks
    // read now begin with it (`textView` takes it); out of its box, which goes below.
    m_endedLive.reset();
    if (std::unique_ptr<LiveParagraph> live = std::move(m_live); live && live->view && grew && !m_liveCode
        && !m_liveTable && m_column->count() == m_keptItems + 1 && m_column->itemAt(m_keptItems)->widget() == live->box) {
        const QStringView rest = text.mid(std::min(m_restart, text.size()));
        const qsizetype lineEnd = rest.indexOf(u'\n');
        if (lineEnd >= live->restLength) {
            QStringView line = rest.first(lineEnd);
            settleLiveParagraph(*live, line);
            while (!line.isEmpty() && isMdWhiteSpace(line.back().unicode()))
                line.chop(1);
            live->endedText = line.toString();
            live->view->setParent(nullptr);
            m_endedLive = std::move(live);
        }
    }
    const auto dropEnded = qScopeGuard([this] {
        if (m_endedLive)
            delete m_endedLive->view.data();
        m_endedLive.reset();
    });
    // Drop what was read last time past the kept blocks. Deleted at once: taking it out of the
    // window first (to delete it later) walks the focus chain of every widget in the window.
    while (m_column->count() > m_keptItems) {
        QLayoutItem* item = m_column->takeAt(m_keptItems);
        delete item->widget();
        delete item;
    }
    for (const QPointer<QWidget>& cell : std::exchange(m_liveDraft, {}))
        delete cell.data();
    readOn(text);
}

void ScribeQaMarkdown::readOn(QStringView text)
{
    // Once more after a code block that closed at once (a fence-like row stopped the scan).
    for (;;) {
    // An open code block takes its new lines in place.
    if (m_liveCode && extendLiveCode(text))
        return;
    // A table read whole each frame made a frame cost the table: its rows join it in place.
    if ((m_liveTable || startLiveTable(text)) && extendLiveTable(text))
        return;
    const QStringView tail = text.mid(std::min(m_restart, text.size()));
    // The last complete blank line outside code: the blocks before it are final, whatever
    // follows, and are kept; the rest is read again. A fence-like table row makes the code state
    // unsure, and then nothing more is kept this time. Inside one long paragraph or list the end
    // of a line whose marks all close on it is final too (`chunk`), and so is the end of a
    // bullet and the start of a fence, so that a long block is not read and drawn again whole
    // each frame.
    qsizetype boundary = 0;
    qsizetype chunk = 0;
    bool inCode = false;
    bool unsure = false;
    qsizetype pipeEnd = -1;
    bool inTable = false;
    qsizetype lineStart = 0;
    for (qsizetype i = 0; i < tail.size(); ++i) {
        if (tail[i] != u'\n')
            continue;
        const QStringView line = tail.mid(lineStart, i - lineStart);
        qsizetype lead = 0;
        while (lead < line.size() && isMdWhiteSpace(line[lead].unicode()))
            ++lead;
        const QStringView rest = line.mid(lead);
        if (isMdFenceLine(rest)) {
            if (rest.contains(u'|'))
                break;
            // A fence ends whatever came before it; a code block goes on in place from there
            // and is final with its closing fence.
            chunk = inCode ? i + 1 : lineStart;
            inCode = !inCode;
            unsure = false;
            pipeEnd = -1;
            inTable = false;
        } else if (inCode) {
            // Code is final only with its closing fence.
        } else if (rest.isEmpty()) {
            boundary = i + 1;
            unsure = false;
            pipeEnd = -1;
            inTable = false;
        } else {
            // A line with a pipe may head a table (when a separator follows) or be a table's row,
            // which needs its header: a cut goes after it once the next line shows neither.
            const bool separator = mayBeMdSeparatorRow(line);
            if (pipeEnd >= 0 && separator)
                inTable = true;
            else if (inTable && !splitMdTableRow(line))
                inTable = false;
            else if (pipeEnd >= 0 && !inTable && !unsure)
                chunk = pipeEnd;
            pipeEnd = -1;
            // A bullet is one line: no mark goes on past it, nor past the paragraph it ends.
            const bool bullet = !inTable && !line.contains(u'|') && mdBulletText(line);
            unsure = !bullet && (unsure || !qaMarksCloseWithin(line));
            if (!unsure && !inTable) {
                if (line.contains(u'|'))
                    pipeEnd = i + 1;
                else
                    chunk = i + 1;
            }
        }
        // The line of a paragraph that went on in place is kept alone, as it is drawn.
        if (m_endedLive && lineStart == 0 && chunk == i + 1)
            break;
        lineStart = i + 1;
    }
    const qsizetype freeze = std::max(boundary, chunk);
    if (freeze > 0) {
        const bool gapFirst = m_openParagraph && !qaContinuesParagraph(tail);
        QList<MdBlock> kept = parseMdBlocks(tail.first(freeze).toString(), m_tableCells);
        for (const MdBlock& block : kept) {
            if (const auto* table = std::get_if<MdTable>(&block))
                m_tableCells -= table->header.size() * (table->rows.size() + 1);
        }
        // A paragraph cut at a line end goes on below without its gap; the gap comes with
        // whatever ends it.
        const auto* last = kept.isEmpty() ? nullptr : std::get_if<MdParagraph>(&kept.last());
        const bool open = freeze == chunk && chunk > boundary && last && !last->bullet;
        // Bullets after the list kept last join it in place, and a list the kept text ends with
        // goes on in place.
        const auto isBullet = [](const MdBlock& block) {
            const auto* paragraph = std::get_if<MdParagraph>(&block);
            return paragraph && paragraph->bullet;
        };
        const auto itemsOf = [&kept](qsizetype from, qsizetype to) {
            QStringList items;
            for (qsizetype k = from; k < to; ++k)
                items.append(std::get<MdParagraph>(kept[k]).text);
            return items;
        };
        qsizetype listed = 0;
        if (m_liveList) {
            while (listed < kept.size() && isBullet(kept[listed]))
                ++listed;
            if (listed > 0)
                addLiveListItems(itemsOf(0, listed));
            if (listed < kept.size())
                closeLiveList();
        }
        qsizetype listFrom = kept.size();
        while (listFrom > listed && isBullet(kept[listFrom - 1]))
            --listFrom;
        const QList<MdBlock> boxed = kept.mid(listed, listFrom - listed);
        // Built before they join the shown tree, so that they show with their box (one layout
        // pass) rather than one by one.
        constexpr qsizetype kBlocksPerBox = 64;
        for (qsizetype from = 0; from < boxed.size(); from += kBlocksPerBox) {
            auto* box = qaBox();
            QaGroupLayout* column = qaBoxColumn(box, from == 0 && gapFirst);
            addBlocks(boxed.mid(from, kBlocksPerBox), column);
            if (from == 0 && m_openParagraph && !gapFirst)
                markContinued(box);
            if (open && from + kBlocksPerBox >= boxed.size())
                delete column->takeAt(column->count() - 1);
            keep(box, 0);
        }
        if (listFrom < kept.size())
            startLiveList(itemsOf(listFrom, kept.size()), boxed.isEmpty() && gapFirst);
        else if (boxed.isEmpty() && gapFirst) {
            auto* box = qaBox();
            box->setFixedHeight(int(kQaParagraphGap));
            keep(box, 0);
        }
        m_openParagraph = open;
        m_restart += freeze;
    }
    const QStringView restText = tail.mid(freeze);
    // A bullet still being written is drawn in the list above it.
    if (m_liveList) {
        const std::optional<QStringView> item = restText.contains(u'\n') ? std::nullopt : mdBulletText(restText);
        if (item) {
            draftLiveListItem(*item);
            return;
        }
        clearLiveListDraft();
    }
    if (startLiveCode(text)) {
        if (extendLiveCode(text))
            return;
        continue;
    }
    // The rest in one widget: showing its blocks lays out only it, not the finished ones.
    auto* rest = qaBox();
    auto* column = new QVBoxLayout(rest);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    const bool restGoesOn = m_openParagraph && qaContinuesParagraph(restText);
    if (m_openParagraph && !restText.isEmpty() && !restGoesOn)
        column->addSpacing(kQaParagraphGap);
    const QList<MdBlock> restBlocks = parseMdBlocks(restText.toString(), m_tableCells);
    addBlocks(restBlocks, column);
    if (restGoesOn)
        markContinued(rest);
    m_column->addWidget(rest);
    // One paragraph of one line long enough to stay one: it goes on in place.
    const auto* paragraph = restBlocks.size() == 1 ? std::get_if<MdParagraph>(&restBlocks.first()) : nullptr;
    if (paragraph && !paragraph->bullet && restText.size() >= kQaLiveHead && !restText.contains(u'\n'))
        startLiveParagraph(rest->findChild<SpanTextView*>(), rest, restText);
    return;
    }
}

void ScribeQaMarkdown::keep(QWidget* box, int level)
{
    // Finished boxes sit in holders of a bounded size, holders in holders, so that a frame lays
    // out and paints through a few short lists, however long the answer.
    constexpr int kBoxesPerHolder = 64;
    if (level == int(std::size(m_open))) {
        m_column->insertWidget(m_keptItems++, box);
        return;
    }
    Stack*& open = m_open[level];
    if (open && open->count() < kBoxesPerHolder) {
        open->addWidget(box);
        return;
    }
    auto* holder = qaBox();
    open = new Stack(holder);
    open->addWidget(box);
    keep(holder, level + 1);
}

void ScribeQaMarkdown::addBlocks(const QList<MdBlock>& blocks, QVBoxLayout* column)
{
    for (qsizetype i = 0; i < blocks.size(); ++i) {
        const MdBlock& block = blocks[i];
        if (const auto* heading = std::get_if<MdHeading>(&block)) {
            const qreal size = heading->level == 1 ? 16 : heading->level == 2 ? 15 : 14.5;
            column->addSpacing(4);
            column->addWidget(textView(heading->text, size, 700, true));
            column->addSpacing(heading->level == 1 ? 6 : heading->level == 2 ? 5 : 4);
        } else if (const auto* paragraph = std::get_if<MdParagraph>(&block)) {
            if (!paragraph->bullet) {
                column->addWidget(textView(paragraph->text, 14, 400, true));
                column->addSpacing(kQaParagraphGap);
                continue;
            }
            // A run of bullets is one view, as a streamed list is.
            QStringList items { paragraph->text };
            for (; i + 1 < blocks.size(); ++i) {
                const auto* next = std::get_if<MdParagraph>(&blocks[i + 1]);
                if (!next || !next->bullet)
                    break;
                items.append(next->text);
            }
            column->addWidget(listView(items));
            column->addSpacing(kQaBulletGap);
        } else if (const auto* code = std::get_if<MdCode>(&block)) {
            column->addWidget(codePanel(code->text));
            column->addSpacing(8);
        } else if (const auto* table = std::get_if<MdTable>(&block)) {
            const qsizetype columns = table->header.size();
            auto* grid = new ScribeQaTable(int(columns));
            ScribeQaTableLayout* cells = grid->cells();
            addTableRow(cells, table->header, columns, 0, true, nullptr);
            for (qsizetype r = 0; r < table->rows.size(); ++r)
                addTableRow(cells, table->rows[r], columns, int(r) + 1, false, nullptr);
            column->addWidget(grid);
            column->addSpacing(8);
        }
    }
}

void ScribeQaMarkdown::addTableRow(
    ScribeQaTableLayout* cells, const QStringList& values, qsizetype columns, int row, bool bold, QList<QPointer<QWidget>>* made)
{
    for (qsizetype c = 0; c < columns; ++c) {
        // The table draws the cell's lines and insets its text.
        QWidget* cell = textView(values.value(c), 14, bold ? 700 : 400, true, true);
        cells->addCell(cell, row, int(c));
        if (made)
            made->append(cell);
    }
}

QFrame* ScribeQaMarkdown::codePanel(const QString& text, SpanTextView** made)
{
    auto* panel = new QaCodePanel;
    auto* inner = new QVBoxLayout(panel);
    inner->setContentsMargins(8, 8, 8, 8);
    SpanTextView* view = textView(text, 13, 400, false);
    inner->addWidget(view);
    if (made)
        *made = view;
    return panel;
}

bool ScribeQaMarkdown::startLiveCode(QStringView text)
{
    const QStringView tail = text.mid(std::min(m_restart, text.size()));
    const qsizetype end = tail.indexOf(u'\n');
    if (end < 0)
        return false;
    const QStringView fence = tail.first(end);
    if (!isMdFenceLine(fence) || fence.contains(u'|'))
        return false;
    closeLiveList();
    auto* box = qaBox();
    QaGroupLayout* column = qaBoxColumn(box, m_openParagraph);
    SpanTextView* view = nullptr;
    column->addWidget(codePanel(QString(), &view));
    column->addSpacing(8);
    m_liveCode = std::make_unique<LiveCode>();
    m_liveCode->view = view;
    m_openParagraph = false;
    m_restart += end + 1;
    keep(box, 0);
    return true;
}

bool ScribeQaMarkdown::extendLiveCode(QStringView text)
{
    LiveCode& code = *m_liveCode;
    const QStringView tail = text.mid(std::min(m_restart, text.size()));
    // The code text as the parser takes it: its lines parted by line breaks, up to a fence or to
    // the end, the line still being written included.
    QString lines;
    qsizetype count = 0;
    qsizetype at = 0;
    std::optional<qsizetype> closedAt;
    std::optional<QStringView> draft;
    for (;;) {
        const qsizetype end = tail.indexOf(u'\n', at);
        const QStringView line = end < 0 ? tail.mid(at) : tail.mid(at, end - at);
        if (isMdFenceLine(line)) {
            if (end >= 0)
                closedAt = end + 1;
            break;
        }
        if (end < 0) {
            draft = line;
            break;
        }
        if (code.lines + count > 0)
            lines += QChar::LineSeparator;
        lines += line;
        ++count;
        at = end + 1;
    }
    QList<TextSpan> added;
    if (count > 0)
        added = spansOf(lines, 13, 400, false, QString(), 0);
    if (draft) {
        const QString shown = (code.lines + count > 0 ? QString(QChar::LineSeparator) : QString()) + draft->toString();
        added.append(spansOf(shown, 13, 400, false, QString(), 0));
    }
    if (code.view)
        code.view->replaceSpansFrom(code.spans, std::move(added));
    code.spans += count > 0 ? 1 : 0;
    code.lines += count;
    if (closedAt) {
        // Closed: what follows is read as usual.
        m_restart += *closedAt;
        m_liveCode.reset();
        return false;
    }
    m_restart += at;
    return true;
}

namespace {

// The bullet of a list item, after a paragraph end when items come before it.
TextSpan qaListMarker(qsizetype before)
{
    TextSpan marker;
    marker.text = before > 0 ? u"\u2029• "_s : u"• "_s;
    marker.style = qaStyle(14, 400, ScribePalette::darkText());
    return marker;
}

} // namespace

QList<TextSpan> ScribeQaMarkdown::listSpansOf(
    const QStringList& items, const QString& blockKey, qsizetype length, qsizetype before) const
{
    QList<TextSpan> spans;
    for (const QString& item : items) {
        TextSpan marker = qaListMarker(before++);
        length += marker.text.size();
        spans.append(std::move(marker));
        for (TextSpan& run : spansOf(item, 14, 400, true, blockKey, length)) {
            length += run.text.size();
            spans.append(std::move(run));
        }
    }
    return spans;
}

void ScribeQaMarkdown::startLiveList(const QStringList& items, bool gap)
{
    closeLiveList();
    auto* box = qaBox();
    QaGroupLayout* column = qaBoxColumn(box, gap);
    SpanTextView* view = newTextView();
    view->setParagraphGap(kQaBulletGap);
    column->addWidget(view);
    column->addSpacing(kQaBulletGap);
    m_liveList = std::make_unique<LiveList>();
    m_liveList->view = view;
    m_liveList->blockKey = u"qa%1"_s.arg(m_blockIndex++);
    m_liveList->draft.view = view;
    m_liveList->draft.blockKey = m_liveList->blockKey;
    m_liveList->draft.trims = false;
    addLiveListItems(items);
    keep(box, 0);
}

void ScribeQaMarkdown::addLiveListItems(const QStringList& items)
{
    LiveList& list = *m_liveList;
    list.drafting = false;
    if (!list.view)
        return;
    // Replaces the draft too: the bullet it showed is one of these now.
    list.view->replaceSpansFrom(list.spans, listSpansOf(items, list.blockKey, list.length, list.items.size()));
    list.items.append(items);
    list.spans = list.view->spans().size();
    list.length = list.view->plainText().size();
}

void ScribeQaMarkdown::draftLiveListItem(QStringView item)
{
    LiveList& list = *m_liveList;
    if (!list.view)
        return;
    // A draft that does not go on from the runs settled before is read again from its start.
    if (list.drafting && !item.startsWith(QStringView(list.draftText).first(std::min(list.draft.source, list.draftText.size()))))
        list.drafting = false;
    if (!list.drafting) {
        TextSpan marker = qaListMarker(list.items.size());
        list.draft.spans = list.spans + 1;
        list.draft.source = 0;
        list.draft.shown = list.length + marker.text.size();
        list.view->replaceSpansFrom(list.spans, { std::move(marker) });
        list.drafting = true;
    }
    settleLiveParagraph(list.draft, item);
    list.draftText = item.toString();
}

void ScribeQaMarkdown::clearLiveListDraft()
{
    if (!m_liveList || !m_liveList->drafting)
        return;
    m_liveList->drafting = false;
    if (m_liveList->view)
        m_liveList->view->replaceSpansFrom(m_liveList->spans, {});
}

void ScribeQaMarkdown::closeLiveList()
{
    if (!m_liveList)
        return;
    clearLiveListDraft();
    if (m_liveList->view)
        markListSource(m_liveList->view, m_liveList->items);
    m_liveList.reset();
}

bool ScribeQaMarkdown::startLiveTable(QStringView text)
{
    const QStringView tail = text.mid(std::min(m_restart, text.size()));
    const qsizetype headEnd = tail.indexOf(u'\n');
    const qsizetype separatorEnd = headEnd < 0 ? -1 : tail.indexOf(u'\n', headEnd + 1);
    if (separatorEnd < 0 || !mayBeMdSeparatorRow(tail.mid(headEnd + 1, separatorEnd - headEnd - 1)))
        return false;
    const QList<MdBlock> head = parseMdBlocks(tail.first(separatorEnd).toString(), m_tableCells);
    const auto* table = head.size() == 1 ? std::get_if<MdTable>(&head.first()) : nullptr;
    if (!table)
        return false;
    auto* box = qaBox();
    QaGroupLayout* column = qaBoxColumn(box, m_openParagraph);
    addBlocks(head, column);
    auto* grid = box->findChild<ScribeQaTable*>();
    m_liveTable = grid ? grid->cells() : nullptr;
    closeLiveList();
    m_liveColumns = table->header.size();
    m_liveCells = m_liveColumns;
    m_tableCells -= m_liveColumns;
    m_openParagraph = false;
    m_restart += separatorEnd + 1;
    keep(box, 0);
    return m_liveTable != nullptr;
}

bool ScribeQaMarkdown::extendLiveTable(QStringView text)
{
    // The rows as the parser takes them: while they split and the table's cells last.
    const QStringView tail = text.mid(std::min(m_restart, text.size()));
    int row = int(m_liveCells / m_liveColumns);
    qsizetype at = 0;
    // Each cell shown by itself would lay out every cell of the grid again: held until all are
    // in, then laid out and shown at once as one group of the frame's rows.
    ScribeQaTableLayout* grid = m_liveTable;
    grid->setEnabled(false);
    grid->beginRows();
    const auto showNew = qScopeGuard([grid] {
        grid->setEnabled(true);
        grid->invalidate();
        grid->endRows();
    });
    while (at < tail.size()) {
        const qsizetype end = tail.indexOf(u'\n', at);
        const QStringView line = end < 0 ? tail.mid(at) : tail.mid(at, end - at);
        const bool room = m_liveCells + m_liveColumns <= kMdTableMaxCells && m_liveColumns <= m_tableCells;
        std::optional<QStringList> cells = room ? splitMdTableRow(line) : std::nullopt;
        if (!cells) {
            // A last line still being written may yet become a row; anything else ends the table.
            if (end >= 0 || !room)
                m_liveTable = nullptr;
            m_restart += at;
            return false;
        }
        const QStringList values = normalizeMdTableRow(std::move(*cells), m_liveColumns);
        if (end < 0) {
            // Shown as it is now and made again on the next call.
            addTableRow(m_liveTable, values, m_liveColumns, row, false, &m_liveDraft);
            break;
        }
        addTableRow(m_liveTable, values, m_liveColumns, row++, false, nullptr);
        m_liveCells += m_liveColumns;
        m_tableCells -= m_liveColumns;
        at = end + 1;
    }
    m_restart += at;
    return true;
}

QList<SpanTextView*> ScribeQaMarkdown::paragraphs() const { return findChildren<SpanTextView*>(); }

bool ScribeQaMarkdown::continuesParagraph(const SpanTextView* view)
{
    return view && view->property(kQaContinuedProperty).toBool();
}

void ScribeQaMarkdown::markContinued(QWidget* box)
{
    if (auto* first = box->findChild<SpanTextView*>())
        first->setProperty(kQaContinuedProperty, true);
}

SpanTextView* ScribeQaMarkdown::newTextView(bool cell)
{
    static const bool factoryInstalled = [] {
        QAccessible::installFactory(qaParagraphAccessibleFactory);
        return true;
    }();
    Q_UNUSED(factoryInstalled);
    auto* view = cell ? new ScribeQaCellText : new SpanTextView;
    view->setProperty(kQaParagraphProperty, true);
    view->setLineHeight(kQaLineHeight);
    SpanLinkInputs hooks;
    hooks.onTap = [this](const MarkdownLinkDescriptor& link) { activateLink(link); };
    view->setLinkHooks(std::move(hooks));
    return view;
}

SpanTextView* ScribeQaMarkdown::listView(const QStringList& items)
{
    SpanTextView* view = newTextView();
    view->setParagraphGap(kQaBulletGap);
    view->setSpans(listSpansOf(items, u"qa%1"_s.arg(m_blockIndex++), 0, 0));
    markListSource(view, items);
    return view;
}

SpanTextView* ScribeQaMarkdown::textView(const QString& text, qreal size, int weight, bool parseInline, bool cell)
{
    if (m_endedLive && m_endedLive->view && !cell && parseInline && size == 14 && weight == 400 && text == m_endedLive->endedText) {
        SpanTextView* kept = m_endedLive->view;
        m_endedLive.reset();
        kept->setProperty(kQaContinuedProperty, QVariant());
        if (text.contains(u'\u3014')) {
            kept->setProperty(kQaSourceProperty, text);
            kept->setProperty(kQaSizeProperty, size);
            kept->setProperty(kQaWeightProperty, weight);
        }
        return kept;
    }
    SpanTextView* view = newTextView(cell);
    setSpansOf(view, text, size, weight, parseInline);
    // What the spans were made from, for citations that arrive with the answer's end.
    if (parseInline && text.contains(u'\u3014')) {
        view->setProperty(kQaSourceProperty, text);
        view->setProperty(kQaSizeProperty, size);
        view->setProperty(kQaWeightProperty, weight);
    }
    return view;
}

void ScribeQaMarkdown::setSpansOf(SpanTextView* view, const QString& text, qreal size, int weight, bool parseInline)
{
    QList<TextSpan> spans = spansOf(text, size, weight, parseInline, u"qa%1"_s.arg(m_blockIndex++), 0);
    // The text layout breaks lines only at line separators (the same length, so link ranges stay).
    for (TextSpan& span : spans)
        span.text.replace(u'\n', QChar::LineSeparator);
    view->setSpans(std::move(spans));
}

QList<TextSpan> ScribeQaMarkdown::spansOf(QStringView text, qreal size, int weight, bool parseInline,
    const QString& blockKey, qsizetype offset, ScribeQaSettled* settled) const
{
    QList<TextSpan> spans;
    const TextStyle base = qaStyle(size, weight, ScribePalette::darkText());
    if (!parseInline) {
        TextSpan span;
        span.text = text.toString();
        span.style = base;
        spans.append(std::move(span));
        if (settled)
            *settled = { text.size(), text.size() };
        return spans;
    }
    for (const ScribeQaRun& run : scribeQaInline(text, m_citations, settled)) {
        TextSpan span;
        span.text = run.text;
        span.style = base;
        if (run.bold)
            span.style.weight = 700;
        switch (run.kind) {
        case ScribeQaRun::Kind::Plain:
            break;
        case ScribeQaRun::Kind::Italic:
            span.style.italic = true;
            break;
        case ScribeQaRun::Kind::Code:
            span.code = true;
            span.style = qaStyle(12, 400, ScribePalette::mutedText());
            break;
        case ScribeQaRun::Kind::Citation:
            // One box: the chip never breaks between its glyph and its moment.
            span.text.replace(u' ', QChar::Nbsp);
            span.code = true;
            span.style = qaStyle(12, 400, ScribePalette::bodyText());
            span.link = MarkdownLinkDescriptor { kQaCiteKey + blockKey, offset, offset + run.text.size(),
                { run.target, MarkdownLinkKind::Explicit } };
            span.tappable = bool(m_onCite);
            break;
        case ScribeQaRun::Kind::Link:
            span.style.color = ScribePalette::accent();
            span.link = MarkdownLinkDescriptor { blockKey, offset, offset + run.text.size(),
                { run.target, MarkdownLinkKind::Explicit } };
            span.tappable = scribeQaOpensLink(run.target);
            break;
        }
        offset += run.text.size();
        spans.append(std::move(span));
    }
    return spans;
}

void ScribeQaMarkdown::setCitations(ScribeQaCitations citations)
{
    if (citations == m_citations)
        return;
    m_citations = std::move(citations);
    const QPointer<SpanTextView> live = m_live ? m_live->view : nullptr;
    m_live.reset();
    if (m_liveList && m_liveList->view) {
        // The list still going on: its items made again, and the bullet being written.
        LiveList& list = *m_liveList;
        list.view->setSpans(listSpansOf(list.items, list.blockKey, 0, 0));
        list.spans = list.view->spans().size();
        list.length = list.view->plainText().size();
        if (std::exchange(list.drafting, false))
            draftLiveListItem(list.draftText);
    }
    for (SpanTextView* view : paragraphs()) {
        const QVariant source = view->property(kQaSourceProperty);
        if (view->property(kQaListProperty).toBool()) {
            view->setSpans(listSpansOf(source.toString().split(QChar::ParagraphSeparator), u"qa%1"_s.arg(m_blockIndex++), 0, 0));
        } else if (view == live) {
            // The paragraph still going on: made from the text it shows now; it goes on no more.
            const QString text = liveParagraphText();
            view->setProperty(kQaSourceProperty, text);
            view->setProperty(kQaSizeProperty, 14);
            view->setProperty(kQaWeightProperty, 400);
            setSpansOf(view, text, 14, 400, true);
        }
        else if (source.isValid())
            setSpansOf(view, source.toString(), view->property(kQaSizeProperty).toReal(),
                view->property(kQaWeightProperty).toInt(), true);
    }
}

void ScribeQaMarkdown::activateLink(const MarkdownLinkDescriptor& link)
{
    if (link.blockKey.startsWith(kQaCiteKey)) {
        if (m_onCite)
            m_onCite(link.activation.url);
    } else if (scribeQaOpensLink(link.activation.url)) {
        const ExternalUrlLauncher launch = m_launcher ? m_launcher : systemUrlLauncher();
        spawn(launch(QUrl(link.activation.url)));
    }
}

ScribeQaPage::ScribeQaPage(ScribeClient& client, Inputs inputs, QWidget* parent)
    : QWidget(parent)
    , m_qa(std::make_unique<ScribeQaController>(client, inputs.recordId))
    , m_in(std::move(inputs))
    , m_seek(std::make_unique<ScribeAudioController>())
{
    setAutoFillBackground(true);
    QPalette pal = palette();
    pal.setColor(QPalette::Window, scribeCanvas(m_in.desktop, ScribePalette::recordingPage()));
    setPalette(pal);

    // Header.
    auto* header = new QWidget;
    auto* headerRow = new QHBoxLayout(header);
    headerRow->setContentsMargins(12, 10, 12, 10);
    m_back = new DetailTouch(new DetailGlyph(u"back"_s, 22, ScribePalette::darkText()), [this] { closePage(); },
        u"返回"_s);
    m_back->setObjectName(u"scribe-qa-back"_s);
    headerRow->addWidget(m_back);
    auto* titles = new QVBoxLayout;
    titles->setSpacing(2);
    titles->addWidget(scribeLabel(u"AI 问答"_s, 17, 600, ScribePalette::darkText(), this), 0, Qt::AlignHCenter);
    if (!m_in.title.isEmpty()) {
        QLabel* meeting = scribeLabel({}, 12, 400, ScribePalette::mutedText(), this);
        meeting->setText(meeting->fontMetrics().elidedText(m_in.title, Qt::ElideRight, 220));
        meeting->setToolTip(m_in.title);
        meeting->setMaximumWidth(220);
        titles->addWidget(meeting, 0, Qt::AlignHCenter);
    }
    headerRow->addLayout(titles, 1);
    headerRow->addSpacing(m_back->sizeHint().width());

    // Entries.
    m_scroll = new QScrollArea;
    m_scroll->setFrameShape(QFrame::NoFrame);
    m_scroll->setWidgetResizable(true);
    m_scroll->viewport()->setAutoFillBackground(false);
    m_list = qaBox();
    m_list->setAutoFillBackground(false);
    m_listColumn = new QVBoxLayout(m_list);
    m_listColumn->setContentsMargins(16, 8, 16, 8);
    m_listColumn->setSpacing(12);
    m_empty = new QWidget;
    auto* emptyColumn = new QVBoxLayout(m_empty);
    emptyColumn->setContentsMargins(24, 60, 24, 24);
    emptyColumn->addWidget(new DetailPulse(u"qaSpark"_s, 56, 26), 0, Qt::AlignHCenter);
    emptyColumn->addSpacing(12);
    emptyColumn->addWidget(scribeLabel(u"问这场会议任何问题"_s, 16, 600, ScribePalette::darkText(), this), 0, Qt::AlignHCenter);
    QLabel* hint = scribeLabel(u"答案只来自本场会议的纪要与转写，并标出对应原话时间、方便核对"_s, 13, 400,
        ScribePalette::mutedText(), this);
    hint->setWordWrap(true);
    hint->setAlignment(Qt::AlignCenter);
    emptyColumn->addWidget(hint);
    m_listColumn->addWidget(m_empty);
    m_listColumn->addStretch(1);
    m_scroll->setWidget(m_list);

    // Error row.
    m_errorRow = new QWidget;
    auto* errorLine = new QHBoxLayout(m_errorRow);
    errorLine->setContentsMargins(16, 4, 16, 4);
    m_error = scribeLabel({}, 13, 400, ScribePalette::strongRed(), this);
    m_error->setWordWrap(true);
    errorLine->addWidget(m_error, 1);
    m_retry = new DetailTouch(scribeLabel(u"重试"_s, 13, 600, ScribePalette::accent(), this),
        [this] { spawn(m_qa->loadHistory()); }, u"重试"_s);
    errorLine->addWidget(m_retry);

    // Audio bar, laid out but hidden until the first citation tap.
    if (m_in.audioUrl) {
        m_audio = new ScribeAudio(*m_in.audioUrl, m_in.audioDurationSeconds, m_seek.get(), {}, false);
        QSizePolicy keep = m_audio->sizePolicy();
        keep.setRetainSizeWhenHidden(true);
        m_audio->setSizePolicy(keep);
        m_audio->hide();
    }

    // Input bar.
    auto* bar = new QWidget;
    auto* barRow = new QHBoxLayout(bar);
    barRow->setContentsMargins(12, 8, 12, 12);
    barRow->setSpacing(8);
    // Both looks of the round toggle; the state shows one of them.
    auto* deepFaces = new QWidget;
    auto* deepStack = new QHBoxLayout(deepFaces);
    deepStack->setContentsMargins(0, 0, 0, 0);
    m_deepOn = new ScribeRoundFace(40, ScribePalette::accentSoft(), u"deepOn"_s, ScribePalette::accent(), 0.5);
    m_deepOff = new ScribeRoundFace(40, QColor(Qt::white), u"deep"_s, ScribePalette::mutedText(), 0.5);
    deepStack->addWidget(m_deepOn);
    deepStack->addWidget(m_deepOff);
    m_deep = new DetailTouch(deepFaces, [this] { m_qa->setDeepThink(!m_qa->deepThink()); }, u"深度思考"_s);
    m_deep->setObjectName(u"scribe-qa-deep"_s);
    m_deep->setCheckable(true);
    m_deep->setFixedSize(40, 40);
    barRow->addWidget(m_deep);
    m_input = new QLineEdit;
    m_input->setObjectName(u"scribe-qa-input"_s);
    m_input->setPlaceholderText(u"问问这场会议…"_s);
    m_input->setFont(PaintContext::forWidget(this).font(14));
    m_input->setMinimumHeight(40);
    m_input->setStyleSheet(u"QLineEdit{background:white;border:1px solid #ECEBE8;border-radius:20px;padding:0 14px}"_s);
    connect(m_input, &QLineEdit::textEdited, this, [this](const QString& text) {
        m_qa->setInput(text);
        // The button follows the text at once: a click right after typing must not wait a frame.
        updateSend();
    });
    connect(m_input, &QLineEdit::returnPressed, this, [this] { spawn(m_qa->send()); });
    barRow->addWidget(m_input, 1);
    m_sendFace = new ScribeRoundFace(40, ScribePalette::accent(), u"plane"_s, Qt::white, 0.5);
    m_send = new DetailTouch(m_sendFace, {}, u"发送"_s);
    m_send->setObjectName(u"scribe-qa-send"_s);
    m_send->setFixedSize(40, 40);
    barRow->addWidget(m_send);

    auto* column = new QVBoxLayout;
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    column->addWidget(scribeDesktopColumn(header, m_in.desktop));
    column->addWidget(scribeDesktopColumn(m_scroll, m_in.desktop), 1);
    column->addWidget(scribeDesktopColumn(m_errorRow, m_in.desktop));
    if (m_audio)
        column->addWidget(scribeDesktopColumn(m_audio, m_in.desktop));
    column->addWidget(scribeDesktopColumn(bar, m_in.desktop));
    auto* body = new QWidget;
    body->setLayout(column);
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->addWidget(undoMobileTextScale(body));
    setTabOrder(m_back, m_deep);
    setTabOrder(m_deep, m_input);
    setTabOrder(m_input, m_send);

    connect(m_qa.get(), &ScribeQaController::changed, this, [this] { scheduleRender(); });
    connect(m_qa.get(), &ScribeQaController::inputReplaced, this, [this](const QString& text) {
        m_input->setText(text);
        scheduleRender();
    });
    connect(m_qa.get(), &ScribeQaController::scrollToEnd, this, [this] { scrollToEnd(); });
    render();
    spawn(m_qa->loadHistory());
}

ScribeQaPage::~ScribeQaPage()
{
    // The controller goes first: its cancel signal ends a running answer.
    disconnect(m_qa.get(), nullptr, this, nullptr);
    m_qa.reset();
}

void ScribeQaPage::scheduleRender()
{
    if (m_renderPending)
        return;
    m_renderPending = true;
    QPointer<ScribeQaPage> self(this);
    clock().startTimer(kQaFrameMs, [self] {
        if (self && self->m_renderPending)
            self->render();
    }, false);
}

void ScribeQaPage::flush()
{
    if (m_renderPending)
        render();
}

void ScribeQaPage::render()
{
    m_renderPending = false;
    ++m_renders;
    const QList<ScribeQaEntry>& entries = m_qa->entries();
    m_empty->setVisible(entries.isEmpty());
    // Rows are kept while what they show stays the same; the streamed answer reads on from
    // where it stopped.
    for (qsizetype i = 0; i < entries.size(); ++i) {
        const ScribeQaEntry& e = entries[i];
        const bool answering = m_qa->isAnswering(i);
        if (i < m_rows.size()) {
            RowState& held = m_rowStates[i];
            if (held.serial == e.serial && held.size == e.content.size() && held.answering == answering)
                continue;
            if (held.serial == e.serial && answering && held.answering && held.markdown && e.content.size() > held.size) {
                ScribeQaVisibleScan scan = held.scan;
                const qsizetype visible = scribeQaVisibleLength(e.content, scan);
                if (visible >= held.visible) {
                    if (visible > held.visible)
                        held.markdown->extend(QStringView(e.content).first(visible));
                    held.size = e.content.size();
                    held.visible = visible;
                    held.scan = scan;
                    continue;
                }
            }
        }
        // The answer that just ended keeps its streamed view.
        ScribeQaMarkdown* reuse = nullptr;
        if (i < m_rows.size() && m_rowStates[i].answering && !answering)
            reuse = m_rowStates[i].markdown.data();
        RowState state;
        state.serial = e.serial;
        state.size = e.content.size();
        state.answering = answering;
        state.visible = scribeQaVisibleLength(e.content, state.scan);
        QWidget* row = entryRow(i, &state.markdown, reuse);
        if (i < m_rows.size()) {
            delete m_listColumn->replaceWidget(m_rows[i], row);
            m_rows[i]->deleteLater();
            m_rows[i]->hide();
            m_rows[i] = row;
            m_rowStates[i] = state;
        } else {
            m_listColumn->insertWidget(m_listColumn->count() - 1, row);
            m_rows.append(row);
            m_rowStates.append(state);
        }
    }
    while (m_rows.size() > entries.size()) {
        QWidget* row = m_rows.takeLast();
        m_rowStates.removeLast();
        m_listColumn->removeWidget(row);
        row->hide();
        row->deleteLater();
    }
    const std::optional<QString>& error = m_qa->error();
    m_errorRow->setVisible(error.has_value());
    m_error->setText(error.value_or(QString()));
    m_retry->setVisible(entries.isEmpty());

    const bool deep = m_qa->deepThink();
    m_deep->setChecked(deep);
    m_deepOn->setVisible(deep);
    m_deepOff->setVisible(!deep);
    m_input->setEnabled(!m_qa->isSending());
    updateSend();
}

void ScribeQaPage::updateSend()
{
    const bool canSend = m_qa->canSend();
    m_send->setOnTap(canSend ? std::function<void()>([this] { spawn(m_qa->send()); }) : std::function<void()>());
    m_sendFace->setFill(canSend ? ScribePalette::accent() : QColor::fromRgb(0xFFC9C2));
}

QWidget* ScribeQaPage::entryRow(qsizetype index, QPointer<ScribeQaMarkdown>* markdown, ScribeQaMarkdown* reuse)
{
    const ScribeQaEntry& entry = m_qa->entries()[index];
    const QString visible = scribeQaVisibleText(entry.content);
    auto* row = qaBox();
    row->setObjectName(u"scribe-qa-entry-%1"_s.arg(index));
    auto* line = new QHBoxLayout(row);
    line->setContentsMargins(0, 0, 0, 0);
    if (entry.question) {
        line->addStretch(18);
        QLabel* bubble = scribeLabel(visible, 14, 400, Qt::white, this);
        bubble->setObjectName(u"qaQuestion"_s);
        bubble->setWordWrap(true);
        bubble->setTextInteractionFlags(Qt::TextSelectableByMouse);
        bubble->setStyleSheet(u"#qaQuestion{background:#FF5E4D;color:white;border-radius:12px;padding:8px 12px}"_s);
        line->addWidget(bubble, 82, Qt::AlignRight);
        return row;
    }
    auto* column = new QVBoxLayout;
    column->setSpacing(4);
    if (entry.thinkSecs)
        column->addWidget(scribeLabel(u"已深度思考 "_s + *entry.thinkSecs + u's', 12, 400, ScribePalette::mutedText(), this));
    const bool copyable = m_qa->canCopy(index);
    QPointer<ScribeQaPage> self(this);
    auto* bubble = new QaAnswerBubble(copyable ? std::function<void()>([self, index] {
        if (self)
            self->copyEntry(index);
    })
                                               : std::function<void()>());
    auto* inner = new QVBoxLayout(bubble);
    inner->setContentsMargins(12, 10, 12, 6);
    if (visible.isEmpty()) {
        inner->addWidget(new BusySpinner(ScribePalette::accent(), 16), 0, Qt::AlignLeft);
    } else {
        ScribeQaMarkdown::OnCite onCite;
        if (m_in.audioUrl)
            onCite = [self](const QString& moment) {
                if (self)
                    self->cite(moment);
            };
        ScribeQaMarkdown* view = nullptr;
        if (reuse && reuse->continuesWith(visible)) {
            // Read on from what was streamed; a final text that differs from it is drawn anew.
            view = reuse;
            view->setCitations(entry.citations);
            view->extend(visible);
        }
        if (!view)
            view = new ScribeQaMarkdown(visible, entry.citations, std::move(onCite), m_in.launcher);
        *markdown = view;
        inner->addWidget(view);
    }
    column->addWidget(bubble);
    if (copyable) {
        auto* copyIcon = new DetailGlyph(u"copy"_s, 16, ScribePalette::mutedText());
        auto* copy = new DetailTouch(copyIcon, [self, index] {
            if (self)
                self->copyEntry(index);
        },
            u"复制答案"_s);
        copy->setObjectName(u"scribe-qa-copy"_s);
        copy->setToolTip(u"复制答案"_s);
        column->addWidget(copy, 0, Qt::AlignLeft);
    }
    line->addLayout(column, 1);
    return row;
}

void ScribeQaPage::copyEntry(qsizetype index)
{
    if (!m_qa->canCopy(index))
        return;
    QGuiApplication::clipboard()->setText(m_qa->copyText(index));
    SnackBarSpec spec;
    spec.text = u"复制成功"_s;
    spec.durationMs = 1000;
    SnackBarHost::show(this, spec);
}

void ScribeQaPage::cite(const QString& moment)
{
    if (!m_audio)
        return;
    m_audio->show();
    if (const std::optional<double> seconds = scribeTimestamp(moment))
        m_seek->seek(*seconds);
}

void ScribeQaPage::scrollToEnd()
{
    // One scroll for every event of a frame.
    if (m_scrollPending)
        return;
    m_scrollPending = true;
    QPointer<ScribeQaPage> self(this);
    clock().startTimer(kQaFrameMs * 2, [self] {
        if (!self)
            return;
        self->m_scrollPending = false;
        // Eased to the end in 150 ms, following the end while it grows.
        QScrollBar* bar = self->m_scroll->verticalScrollBar();
        const int from = bar->value();
        self->m_scrollEase.start(motionDuration(self, kQaScrollMs), easeOutCurve(), [self, from](qreal t) {
            if (!self)
                return;
            QScrollBar* bar = self->m_scroll->verticalScrollBar();
            bar->setValue(from + int(std::lround((bar->maximum() - from) * t)));
        });
    }, false);
}

void ScribeQaPage::keyPressEvent(QKeyEvent* event)
{
    if (event->key() == Qt::Key_Escape) {
        closePage();
        return;
    }
    QWidget::keyPressEvent(event);
}

void ScribeQaPage::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    // On the desktop the page opens to ask: the question field takes the keys at once (Escape
    // still reaches the page, which the field leaves alone).
    if (m_in.desktop && !std::exchange(m_shownOnce, true))
        m_input->setFocus(Qt::OtherFocusReason);
}

void ScribeQaPage::closePage()
{
    if (m_closing)
        return;
    m_closing = true;
    Q_EMIT closeRequested();
    if (Navigator* navigator = Navigator::of(this))
        navigator->pop();
}

} // namespace pelican
