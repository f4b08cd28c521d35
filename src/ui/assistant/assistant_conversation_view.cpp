/*
 * Shows the current conversation of a controller as a virtual list and decides when to follow its
 * end. Each change notice reaches onControllerChanged, which compares the new state with the last
 * one seen and calls rebuild; that turns the state into m_items and hands the list model a diff by
 * key. The list then asks buildItem, gapBefore and the text callback about rows, all of which read
 * m_items, so m_items must be replaced before the model is told. Moves to the end wait for a
 * post-frame callback and either jump or animate.
 */
#include "ui/assistant/assistant_conversation_view.h"

#include "core/list_change_model.h"
#include "core/list_change_set.h"
#include "core/spawn.h"
#include "state/assistant/assistant_controller.h"
#include "ui/assistant/assistant_button.h"
#include "ui/assistant/assistant_glyphs.h"
#include "ui/assistant/assistant_suggestions.h"
#include "ui/assistant/assistant_view_parts.h"
#include "ui/assistant/assistant_view_rules.h"
#include "ui/kit/controls/accessible_parts.h"
#include "ui/kit/lists/virtual_widget_list.h"
#include "ui/kit/navigation/post_frame.h"
#include "ui/kit/navigation/reduced_motion.h"
#include "ui/kit/style/theme.h"

#include <QAbstractButton>
#include <QEasingCurve>
#include <QHBoxLayout>
#include <QLinearGradient>
#include <QPainter>
#include <QScrollBar>
#include <QStringList>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>

namespace pelican {

namespace {

constexpr int kConversationFrameMs = 16;
constexpr qreal kBackToBottomRightInset = 16;

/// Three rounded bars of 46, 84 and 68 % of the width, 18 high and 16 apart.
class AssistantHistorySkeleton : public QWidget {
public:
    explicit AssistantHistorySkeleton(QWidget* parent)
        : QWidget(parent)
    {
        setObjectName(QStringLiteral("assistant-history-skeleton"));
        setFixedHeight(18 * 3 + 16 * 2);
        markAssistantLiveRegion(this, QStringLiteral("正在加载历史"));
    }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        p.setPen(Qt::NoPen);
        p.setBrush(theme().assistant.neutralFill);
        const qreal shares[] = { 0.46, 0.84, 0.68 };
        // The step of 34 is a bar of 18 plus a gap of 16, so the bars start at 0, 34 and 68 and
        // the last ends at the fixed height of 86. At a width of 300 they are 138, 252 and 204
        // long.
        for (int i = 0; i < 3; ++i)
            p.drawRoundedRect(QRectF(0, i * 34, width() * shares[i], 18), 9, 9);
    }
};

/// The history notice: a rounded box with an info icon and the text.
class AssistantPersistenceNotice : public QWidget {
public:
    AssistantPersistenceNotice(const QString& text, QWidget* parent)
        : QWidget(parent)
    {
        setObjectName(QStringLiteral("assistant-persistence-notice"));
        auto* row = new QHBoxLayout(this);
        row->setContentsMargins(12, 10, 12, 10);
        row->setSpacing(8);
        row->addWidget(new AssistantGlyphView(AssistantGlyph::Info, theme().assistant.accent, 16, this), 0, Qt::AlignTop);
        m_label = assistantLabel(text, 13, 400, theme().assistant.body, this);
        m_label->setWordWrap(true);
        row->addWidget(m_label, 1);
        markAssistantLiveRegion(this, text);
    }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter p(this);
        paintAssistantCardFrame(p, QRectF(rect()), 10, theme().assistant.neutralFill);
    }

private:
    QLabel* m_label;
};

/// The band over the list's bottom: the colour from clear to full, ignoring the pointer.
class AssistantBottomFade : public QWidget {
public:
    AssistantBottomFade(QColor color, QWidget* parent)
        : QWidget(parent)
        , m_color(std::move(color))
    {
        setObjectName(QStringLiteral("assistant-conversation-bottom-fade"));
        setAttribute(Qt::WA_TransparentForMouseEvents);
    }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter p(this);
        QLinearGradient gradient(0, 0, 0, height());
        // The clear stop keeps the band's own colour, so only the opacity changes on the way down:
        // none at the top, 218 of 255 (about 85 %) at 72 % of the height, then the colour as
        // given.
        QColor clear = m_color;
        clear.setAlpha(0);
        QColor mostly = m_color;
        mostly.setAlpha(218);
        gradient.setColorAt(0, clear);
        gradient.setColorAt(0.72, mostly);
        gradient.setColorAt(1, m_color);
        p.fillRect(rect(), gradient);
    }

private:
    QColor m_color;
};

/// Counted for a row until it is first built: a question or a short answer.
constexpr int kConversationEstimatedRow = 96;
constexpr int kConversationNoticeGap = 16;

// The curve CSS calls ease-out: quick at the start, slowing to rest. The last point has to be (1,
// 1) for the animation to land exactly on its target.
QEasingCurve conversationEaseOut()
{
    QEasingCurve curve(QEasingCurve::BezierSpline);
    curve.addCubicBezierSegment(QPointF(0, 0), QPointF(0.58, 1), QPointF(1, 1));
    return curve;
}

} // namespace

AssistantConversationView::AssistantConversationView(
    AssistantController* controller, AssistantConversationViewInputs options, QWidget* parent)
    : QWidget(parent)
    , m_options(std::move(options))
{
    setObjectName(QStringLiteral("assistant-conversation-view"));
    auto* fill = new QVBoxLayout(this);
    fill->setContentsMargins(0, 0, 0, 0);
    m_list = new VirtualWidgetList(VirtualWidgetList::Origin::Top, this);
    m_list->setObjectName(QStringLiteral("assistant-conversation-list"));
    m_list->setEstimatedHeight(kConversationEstimatedRow);
    const QMargins& pad = m_options.listPadding;
    m_list->setPadding(pad.top(), pad.bottom(), pad.left(), pad.right());
    // The model stores no rows of its own here: count and keys are read from m_items at the time
    // of the call. The key is the only data it offers; widgets come from buildItem.
    m_model = new ListChangeModel([this] { return int(m_items.size()); },
        [this](int row, int role) -> QVariant {
            if (role != Qt::DisplayRole || row < 0 || row >= int(m_items.size()))
                return {};
            return m_items[std::size_t(row)].key;
        },
        this);
    m_list->setModel(
        m_model, [this](int item) { return buildItem(item); }, [this](int item) { return gapBefore(item); });
    // Select All copies the rows that scrolled away (or never came in) too.
    m_list->setItemTexts([this](int item) {
        // Notices, skeletons and empty states add nothing to the copied text.
        if (item < 0 || item >= int(m_items.size()) || m_items[std::size_t(item)].kind != Item::Kind::Message)
            return QStringList();
        return assistantMessageSelectableTexts(m_items[std::size_t(item)].message);
    });
    fill->addWidget(m_list);

    if (m_options.bottomFadeColor)
        m_fade = new AssistantBottomFade(*m_options.bottomFadeColor, this);

    m_backToBottom = new AssistantButton(QStringLiteral("assistant-back-to-bottom"), this);
    m_backToBottom->setToolTip(QStringLiteral("回到底部"));
    m_backToBottom->setAccessibleName(QStringLiteral("回到底部"));
    m_backToBottom->setRadius(-1);
    fillingAccessiblePart(m_backToBottom, QStringLiteral("assistant-back-to-bottom-surface"));
    // The painted face shows a press itself by darkening the arrow, so the shared tints are off.
    m_backToBottom->setOverlays(false);
    const qreal diameter = m_options.backToBottomSize;
    // The tap target is at least 44 and leaves 4 around a larger face: a diameter of 36 gives 44,
    // one of 40 gives 48. The face is centred in it below.
    const int target = int(std::ceil(std::max<qreal>(44, diameter + 8)));
    m_backToBottom->setFixedSize(target, target);
    m_backToBottom->setFaceRect([diameter](const QRectF& b) {
        return QRectF(b.center().x() - diameter / 2, b.center().y() - diameter / 2, diameter, diameter);
    });
    m_backToBottom->setPaintFace([diameter](QPainter& p, const AssistantButton& b, const QRectF& face) {
        const AssistantTokens& t = theme().assistant;
        // A soft shadow 4 below: rings of falling alpha stand for the 16-pixel blur.
        p.setPen(Qt::NoPen);
        // The ellipses are filled on top of each other, widest first, so the shade is one layer
        // deep at the rim and four deep near the face.
        for (int i = 4; i >= 1; --i) {
            QColor shade = t.buttonShadow;
            shade.setAlphaF(shade.alphaF() / 2.5);
            p.setBrush(shade);
            p.drawEllipse(face.translated(0, 4).adjusted(-i, -i, i, i));
        }
        p.setBrush(t.card);
        p.drawEllipse(face);
        const qreal arrow = diameter > 36 ? 22 : 20;
        paintAssistantGlyph(p, AssistantGlyph::ArrowDown,
            QRectF(face.center().x() - arrow / 2, face.center().y() - arrow / 2, arrow, arrow),
            b.isDown() ? t.title : t.body);
    });
    m_backToBottom->hide();
    connect(m_backToBottom, &QAbstractButton::clicked, this, [this] { followToBottom(); });

    // Connected only after m_backToBottom exists, because filling the list in attach may already
    // move the bar, and onScroll can then show or hide the button.
    connect(scrollBar(), &QScrollBar::valueChanged, this, [this] { onScroll(); });
    attach(controller);
    // Before the first frame there is no position to judge, so the button's state is worked out
    // after it.
    addPostFrameCallback(this, [this] { refreshBackToBottom(); });
}

AssistantConversationView::~AssistantConversationView()
{
    // QObject would drop this connection too, but only after the members of this class are gone.
    // The animation's callback captures `this` and has to stop here as well.
    disconnect(m_listening);
    m_animation.cancel();
}

AssistantController* AssistantConversationView::controller() const
{
    return m_controller.data();
}

QScrollBar* AssistantConversationView::scrollBar() const
{
    return m_list->verticalScrollBar();
}

void AssistantConversationView::setController(AssistantController* controller)
{
    if (controller == m_controller)
        return;
    attach(controller);
    setShowBackToBottom(false);
}

// Drops every row, notes the new controller's state and fills the list from it. The noted id,
// fingerprint and loading flag are what the next change notice is compared with, so without them
// the first notice would look like a new conversation or new messages.
void AssistantConversationView::attach(AssistantController* controller)
{
    disconnect(m_listening);
    m_controller = controller;
    // The old controller's rows go, whatever their keys.
    m_items.clear();
    // m_items is emptied first because the model counts rows through it. Without the reset, a row
    // whose key occurs under both controllers could be diffed as the same row and kept.
    m_model->apply(ListChangeSet::makeReset());
    if (controller) {
        m_conversationId = controller->currentConversationId();
        m_fingerprint = assistantMessageFingerprint(controller->currentAssistantMessages());
        m_historyLoading = controller->showHistorySkeleton();
        m_listening = connect(controller, &ChangeNotifier::changed, this, [this] { onControllerChanged(); });
    }
    rebuild();
}

// Searches the rows in order; null when no message has this id or the list holds no message widget
// for it.
AssistantMessageView* AssistantConversationView::messageView(const QString& messageId) const
{
    for (int i = 0; i < int(m_items.size()); ++i) {
        const Item& item = m_items[std::size_t(i)];
        if (item.kind == Item::Kind::Message && item.message.id == messageId)
            return qobject_cast<AssistantMessageView*>(m_list->itemWidget(i));
    }
    return nullptr;
}

bool AssistantConversationView::hasPosition() const
{
    return isVisible() && m_list->isVisible();
}

// A view that is not shown counts as being at the bottom. Messages that arrive meanwhile therefore
// schedule a follow instead of showing the button, and that follow checks again whether there is a
// position.
bool AssistantConversationView::isNearBottom() const
{
    if (!hasPosition())
        return true;
    const QScrollBar* bar = scrollBar();
    return assistantIsNearBottom(bar->maximum(), bar->value());
}

void AssistantConversationView::onScroll()
{
    setShowBackToBottom(!isNearBottom());
}

void AssistantConversationView::refreshBackToBottom()
{
    // While hidden, isNearBottom answers true, so going on here would hide the button whatever the
    // real offset.
    if (!hasPosition())
        return;
    onScroll();
}

void AssistantConversationView::setShowBackToBottom(bool show)
{
    if (show == m_showBackToBottom)
        return;
    m_showBackToBottom = show;
    m_backToBottom->setVisible(show);
    if (show) {
        placeOverlays();
        m_backToBottom->raise();
    }
}

// Decides between following the end and offering the button. New messages in the same conversation
// are followed if the reader was near the bottom; if not, the offset is left alone and the button
// appears. A finished history load is followed in either case, while a mere change of conversation
// only refreshes the button.
void AssistantConversationView::onControllerChanged()
{
    if (!m_controller)
        return;
    const QString id = m_controller->currentConversationId();
    const QString fingerprint = assistantMessageFingerprint(m_controller->currentAssistantMessages());
    const bool skeleton = m_controller->showHistorySkeleton();
    const bool conversationChanged = id != m_conversationId;
    const bool messagesChanged = fingerprint != m_fingerprint;
    const bool historyFinished = m_historyLoading && !skeleton;
    // Has to be read before rebuild: new rows move the end away, and a reader who was at the
    // bottom would then seem to have scrolled up.
    const bool nearBottom = isNearBottom();
    m_conversationId = id;
    m_fingerprint = fingerprint;
    m_historyLoading = skeleton;
    rebuild();
    if (messagesChanged && !conversationChanged && !nearBottom)
        setShowBackToBottom(true);
    if (historyFinished || (messagesChanged && !conversationChanged && nearBottom)) {
        scheduleFollowToBottom();
        return;
    }
    // The range is judged after the frame, once the changed rows have been laid out.
    QPointer<AssistantConversationView> self(this);
    addPostFrameCallback(this, [self] {
        if (self)
            self->refreshBackToBottom();
    });
}

// Builds the full row list anew from the controller, then diffs it against m_items so that
// unchanged rows keep their widgets. An optional notice comes first, followed by exactly one of
// the skeleton, the messages, the suggestions or the empty state. A notice and two messages a and
// b give the keys notice, message-a, message-b.
void AssistantConversationView::rebuild()
{
    AssistantController* c = m_controller;
    std::vector<Item> items;
    using K = Item::Kind;
    const auto itemOf = [](K kind, QString key) {
        Item item;
        item.kind = kind;
        item.key = std::move(key);
        return item;
    };
    if (const std::optional<QString> notice = c ? c->persistenceNotice() : std::nullopt) {
        Item item = itemOf(K::Notice, QStringLiteral("notice"));
        item.notice = *notice;
        items.push_back(std::move(item));
    }
    const bool skeleton = c && c->showHistorySkeleton();
    // While the skeleton shows, messages are treated as absent, so the two never appear together.
    const QList<AssistantMessage> messages = c && !skeleton ? c->currentAssistantMessages() : QList<AssistantMessage> {};
    const bool quickPrompts = c && !c->sendingDisabled();
    if (skeleton) {
        items.push_back(itemOf(K::Skeleton, QStringLiteral("skeleton")));
    } else if (!messages.isEmpty()) {
        for (const AssistantMessage& m : messages) {
            // Message ids are keys among the rows' fixed keys: a prefix keeps them apart.
            Item item = itemOf(K::Message, QStringLiteral("message-") + m.id);
            item.message = m;
            item.quickPromptsEnabled = quickPrompts;
            item.retriable = m.failureMeta && m.failureMeta->retriable;
            items.push_back(std::move(item));
        }
    } else if (m_options.showIntro && m_options.showSuggestions) {
        Item item = itemOf(K::Suggestions, QStringLiteral("suggestions"));
        item.quickPromptsEnabled = quickPrompts;
        item.expanded = m_options.moreExamplesExpanded;
        items.push_back(std::move(item));
    } else {
        items.push_back(itemOf(K::Empty, QStringLiteral("empty")));
    }

    QStringList before;
    QHash<QString, const Item*> old;
    for (const Item& item : m_items) {
        before.append(item.key);
        old.insert(item.key, &item);
    }
    QStringList after;
    QHash<QString, const Item*> fresh;
    for (const Item& item : items) {
        after.append(item.key);
        fresh.insert(item.key, &item);
    }
    // The callback reports whether a row's content changed. It dereferences both lookups, so it
    // relies on being asked only about keys that occur before and after. `was` is a copy because
    // its flag is overwritten for the comparison.
    const ListChangeSet changes = ListChangeSet::diff(before, after, [&](const QString& key) {
        Item was = *old.value(key);
        const Item& now = *fresh.value(key);
        // The sending flag only shows on rows with quick prompts: the others are kept.
        if (!m_promptRows.contains(key))
            was.quickPromptsEnabled = now.quickPromptsEnabled;
        return !(was == now);
    });
    // `old` points into m_items, so the diff must be finished before this replacement. The
    // replacement in turn comes before apply, since the model and the row callbacks read the new
    // items.
    m_items = std::move(items);
    m_list->beginBatch();
    m_model->apply(changes);
    m_list->endBatch();
    update();
}

// The gap after a notice takes precedence over the message spacing: with a notice and two
// messages, the first message gets 16 and the second messageSpacing. The first row has none, as
// the list's own padding covers the top.
int AssistantConversationView::gapBefore(int item) const
{
    if (item <= 0 || item >= int(m_items.size()))
        return 0;
    if (m_items[std::size_t(item - 1)].kind == Item::Kind::Notice)
        return kConversationNoticeGap;
    if (m_items[std::size_t(item)].kind == Item::Kind::Message)
        return int(m_options.messageSpacing);
    return 0;
}

QWidget* AssistantConversationView::buildItem(int index)
{
    if (index < 0 || index >= int(m_items.size()))
        return nullptr;
    const Item& item = m_items[std::size_t(index)];
    using K = Item::Kind;
    switch (item.kind) {
    case K::Notice:
        return new AssistantPersistenceNotice(item.notice, nullptr);
    case K::Skeleton:
        return new AssistantHistorySkeleton(nullptr);
    case K::Suggestions:
        return new AssistantEmptyState(m_options.prompts, item.expanded, item.quickPromptsEnabled,
            m_options.onMoreExamplesChanged, [this](const AssistantPrompt& prompt) { sendPrompt(prompt); }, nullptr);
    case K::Empty:
        return new AssistantConversationEmptyState(m_options.showIntro, nullptr);
    case K::Message:
        break;
    }
    const AssistantMessage& m = item.message;
    AssistantMessageViewInputs o;
    o.userBubbleColor = m_options.userBubbleColor;
    o.userBubbleRadius = m_options.userBubbleRadius;
    o.userBubbleTailRadius = m_options.userBubbleTailRadius;
    // The row may outlive the controller and m_items may be replaced before a click, so the
    // callback holds a copy of the id and a guarded pointer rather than the item.
    if (item.retriable) {
        const QString id = m.id;
        QPointer<AssistantController> controller = m_controller;
        o.onRetry = [controller, id] {
            if (controller)
                spawn(controller->retry(id));
        };
    }
    o.onQuickPrompt = [this](const QString& text) { sendQuickPrompt(text); };
    o.quickPromptsEnabled = item.quickPromptsEnabled;
    o.cards = m_options.cards;
    o.imageResolver = m_options.imageResolver;
    o.openWorkbenchLink = m_options.openWorkbenchLink;
    auto* view = new AssistantMessageView(m, std::move(o), nullptr);
    // Whether an answer contains quick prompts is known only from the buttons its view created.
    // The result is kept in m_promptRows, where rebuild looks it up to decide if a change of the
    // sending flag needs this row built again. Rows not built yet are missing there without harm:
    // they take the current flag from m_items when their turn comes.
    const auto buttons = view->findChildren<QAbstractButton*>();
    const bool prompts = std::any_of(buttons.cbegin(), buttons.cend(),
        [](const QAbstractButton* b) { return b->objectName().startsWith(QStringLiteral("markdown-quick-prompt-")); });
    if (prompts)
        m_promptRows.insert(item.key);
    else
        m_promptRows.remove(item.key);
    return view;
}

// Goes to the end after the next frame, when the new rows have been laid out. The position is
// tested inside the callback because the view may have been hidden since the call.
void AssistantConversationView::scheduleFollowToBottom()
{
    QPointer<AssistantConversationView> self(this);
    addPostFrameCallback(this, [self] {
        if (!self || !self->hasPosition())
            return;
        if (prefersReducedMotion(self)) {
            self->jumpToBottom();
            // Content laid out in that frame is reached by a second jump.
            addPostFrameCallback(self, [self] {
                if (self)
                    self->jumpToBottom();
            });
            return;
        }
        // The animation leaves the button alone; onScroll hides it as soon as the value comes near
        // the end.
        self->animateToBottom(kAssistantFollowFirstMs, false);
    });
}

void AssistantConversationView::followToBottom()
{
    scheduleFollowToBottom();
}

void AssistantConversationView::jumpToBottom()
{
    // A running animation would pull the bar back to its own curve on the next tick.
    m_animation.cancel();
    settleAtBottom();
    setShowBackToBottom(false);
}

void AssistantConversationView::settleAtBottom()
{
    // Rows are measured when first built, and long answers outgrow the estimate: reaching the
    // end builds the rows there, which moves the end again. Jump until it stays.
    QScrollBar* bar = scrollBar();
    // The pass limit grows with the list, 12 for 10 items, and ends the loop even if the range
    // keeps growing.
    const int passes = m_list->itemCount() + 2;
    for (int i = 0; i < passes && bar->value() < bar->maximum(); ++i)
        bar->setValue(bar->maximum());
}

// Runs by the clock rather than by counting ticks, so late ticks make it coarser but not longer.
// `second` marks the follow-up step and prevents a third.
void AssistantConversationView::animateToBottom(int ms, bool second)
{
    QScrollBar* bar = scrollBar();
    const qreal from = bar->value();
    const qint64 start = clock().nowMicros();
    m_animation.cancel();
    const QEasingCurve curve = conversationEaseOut();
    m_animation.startRepeating(kConversationFrameMs, [this, from, start, ms, second, curve] {
        const qreal elapsed = (clock().nowMicros() - start) / 1000.0;
        const qreal progress = std::clamp<qreal>(elapsed / ms, 0, 1);
        // Aimed at the end as it is now: rows built on the way grow it.
        const qreal to = scrollBar()->maximum();
        // The start stays fixed while the end may move: from 100 with the curve at 0.5, an end of
        // 500 gives 300, and an end grown to 700 gives 400.
        scrollBar()->setValue(int(std::round(from + (to - from) * curve.valueForProgress(progress))));
        if (progress < 1)
            return;
        m_animation.cancel();
        if (!hasPosition())
            return;
        // The content may have grown meanwhile: one short step more when the gap is small,
        // else straight to the real end.
        const qreal remaining = scrollBar()->maximum() - scrollBar()->value();
        // Only a first run may start the short follow-up. After the second, or when the gap does
        // not qualify, whatever remains is covered by direct jumps.
        if (!second && assistantFollowNeedsSecondStep(remaining))
            animateToBottom(kAssistantFollowSecondMs, true);
        else if (remaining > 0)
            settleAtBottom();
    });
}

// Places the fade along the bottom edge and the button over it. The fade is raised first and the
// button last, so the button stays on top.
void AssistantConversationView::placeOverlays()
{
    if (m_fade) {
        const int h = int(m_options.bottomFadeHeight);
        m_fade->setGeometry(0, height() - h, width(), h);
        m_fade->raise();
    }
    const QSize size = m_backToBottom->size();
    // The right inset is measured to the tap target, not to the visible face.
    const int x = m_options.centerBackToBottom ? (width() - size.width()) / 2
                                               : width() - int(kBackToBottomRightInset) - size.width();
    // The face sits `backToBottomOffset` above the edge; its target may reach a little lower.
    const qreal faceInset = (size.height() - m_options.backToBottomSize) / 2;
    // With a height of 600, an offset of 12, a face of 36 and a target of 44, the inset is 4 and y
    // is 600 - 12 - 36 - 4 = 548. The face then spans 552 to 588, 12 above the edge.
    const int y = int(std::round(height() - m_options.backToBottomOffset - m_options.backToBottomSize - faceInset));
    m_backToBottom->move(x, y);
    m_backToBottom->raise();
}

void AssistantConversationView::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    placeOverlays();
}

void AssistantConversationView::sendQuickPrompt(const QString& text)
{
    // The flag given to a row dates from when it was built, so the controller is asked again at
    // the click.
    if (!m_controller || m_controller->sendingDisabled())
        return;
    spawn(m_controller->send(text));
}

void AssistantConversationView::sendPrompt(const AssistantPrompt& prompt)
{
    if (!m_controller)
        return;
    // The prompt's id goes along with its question, unlike the plain text sent by sendQuickPrompt.
    spawn(m_controller->send(prompt.question, {}, prompt.id));
}

} // namespace pelican
