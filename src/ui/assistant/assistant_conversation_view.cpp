#include "ui/assistant/assistant_conversation_view.h"

#include "core/spawn.h"
#include "state/assistant/assistant_controller.h"
#include "ui/assistant/assistant_suggestions.h"
#include "ui/assistant/assistant_view_rules.h"
#include "ui/assistant_button.h"
#include "ui/assistant_glyphs.h"
#include "ui/assistant_view_parts.h"
#include "ui/kit/post_frame.h"
#include "ui/kit/reduced_motion.h"
#include "ui/kit/theme.h"

#include <QEasingCurve>
#include <QHBoxLayout>
#include <QLinearGradient>
#include <QPainter>
#include <QScrollArea>
#include <QScrollBar>
#include <QVBoxLayout>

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

    void setText(const QString& text)
    {
        m_label->setText(text);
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

/// Rows and placeholders may be replaced while one of their own buttons signals: they go later.
void retireConversationWidget(QWidget* widget)
{
    if (!widget)
        return;
    widget->hide();
    widget->deleteLater();
}

QEasingCurve conversationEaseOut()
{
    QEasingCurve curve(QEasingCurve::BezierSpline);
    curve.addCubicBezierSegment(QPointF(0, 0), QPointF(0.58, 1), QPointF(1, 1));
    return curve;
}

} // namespace

AssistantConversationView::AssistantConversationView(
    AssistantController* controller, AssistantConversationViewOptions options, QWidget* parent)
    : QWidget(parent)
    , m_options(std::move(options))
{
    setObjectName(QStringLiteral("assistant-conversation-view"));
    auto* fill = new QVBoxLayout(this);
    fill->setContentsMargins(0, 0, 0, 0);
    m_scroll = new QScrollArea(this);
    m_scroll->setObjectName(QStringLiteral("assistant-conversation-list"));
    m_scroll->setFrameShape(QFrame::NoFrame);
    m_scroll->setWidgetResizable(true);
    m_scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_content = new QWidget;
    m_content->setObjectName(QStringLiteral("assistant-conversation-content"));
    m_column = new QVBoxLayout(m_content);
    m_column->setContentsMargins(m_options.listPadding);
    m_column->setSpacing(0);
    m_scroll->setWidget(m_content);
    fill->addWidget(m_scroll);

    if (m_options.bottomFadeColor)
        m_fade = new AssistantBottomFade(*m_options.bottomFadeColor, this);

    m_backToBottom = new AssistantButton(QStringLiteral("assistant-back-to-bottom"), this);
    m_backToBottom->setToolTip(QStringLiteral("回到底部"));
    m_backToBottom->setAccessibleName(QStringLiteral("回到底部"));
    m_backToBottom->setRadius(-1);
    m_backToBottom->setOverlays(false);
    const qreal diameter = m_options.backToBottomSize;
    const int target = int(std::ceil(std::max<qreal>(44, diameter + 8)));
    m_backToBottom->setFixedSize(target, target);
    m_backToBottom->setFaceRect([diameter](const QRectF& b) {
        return QRectF(b.center().x() - diameter / 2, b.center().y() - diameter / 2, diameter, diameter);
    });
    m_backToBottom->setPaintFace([diameter](QPainter& p, const AssistantButton& b, const QRectF& face) {
        const AssistantTokens& t = theme().assistant;
        // A soft shadow 4 below: rings of falling alpha stand for the 16-pixel blur.
        p.setPen(Qt::NoPen);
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

    connect(scrollBar(), &QScrollBar::valueChanged, this, [this] { onScroll(); });
    attach(controller);
    addPostFrameCallback(this, [this] { refreshBackToBottom(); });
}

AssistantConversationView::~AssistantConversationView()
{
    disconnect(m_listening);
    m_animation.cancel();
}

AssistantController* AssistantConversationView::controller() const
{
    return m_controller.data();
}

QScrollBar* AssistantConversationView::scrollBar() const
{
    return m_scroll->verticalScrollBar();
}

void AssistantConversationView::setController(AssistantController* controller)
{
    if (controller == m_controller)
        return;
    attach(controller);
    setShowBackToBottom(false);
}

void AssistantConversationView::setMoreExamplesExpanded(bool expanded)
{
    if (m_options.moreExamplesExpanded == expanded)
        return;
    m_options.moreExamplesExpanded = expanded;
    rebuild();
}

void AssistantConversationView::attach(AssistantController* controller)
{
    disconnect(m_listening);
    m_controller = controller;
    for (Row& row : m_rows)
        retireConversationWidget(row.view);
    m_rows.clear();
    if (controller) {
        m_conversationId = controller->currentConversationId();
        m_fingerprint = assistantMessageFingerprint(controller->currentAssistantMessages());
        m_historyLoading = controller->showHistorySkeleton();
        m_listening = connect(controller, &ChangeNotifier::changed, this, [this] { onControllerChanged(); });
    }
    rebuild();
}

AssistantMessageView* AssistantConversationView::messageView(const QString& messageId) const
{
    const auto found = m_rows.constFind(messageId);
    return found == m_rows.constEnd() ? nullptr : found->view;
}

bool AssistantConversationView::hasPosition() const
{
    return isVisible() && m_scroll->isVisible();
}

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
    QPointer<AssistantConversationView> self(this);
    addPostFrameCallback(this, [self] {
        if (self)
            self->refreshBackToBottom();
    });
}

void AssistantConversationView::rebuild()
{
    // Detach everything from the column; rows that did not change are taken back as they are.
    while (QLayoutItem* item = m_column->takeAt(0))
        delete item;

    AssistantController* c = m_controller;
    const std::optional<QString> notice = c ? c->persistenceNotice() : std::nullopt;
    if (notice) {
        if (auto* existing = dynamic_cast<AssistantPersistenceNotice*>(m_notice))
            existing->setText(*notice);
        else
            m_notice = new AssistantPersistenceNotice(*notice, m_content);
        m_column->addWidget(m_notice);
        m_notice->show();
        m_column->addSpacing(16);
    } else if (m_notice) {
        retireConversationWidget(m_notice);
        m_notice = nullptr;
    }

    const bool skeleton = c && c->showHistorySkeleton();
    const QList<AssistantMessage> messages = c && !skeleton ? c->currentAssistantMessages() : QList<AssistantMessage> {};
    const bool quickPrompts = c && !c->sendingDisabled();

    QHash<QString, Row> kept;
    for (qsizetype i = 0; i < messages.size(); ++i) {
        const AssistantMessage& m = messages[i];
        const bool retriable = m.failureMeta && m.failureMeta->retriable;
        Row row = m_rows.take(m.id);
        if (!row.view || row.view->message() != m || row.quickPromptsEnabled != quickPrompts
            || row.retriable != retriable) {
            retireConversationWidget(row.view);
            AssistantMessageViewOptions o;
            o.userBubbleColor = m_options.userBubbleColor;
            o.userBubbleRadius = m_options.userBubbleRadius;
            o.userBubbleTailRadius = m_options.userBubbleTailRadius;
            if (retriable) {
                const QString id = m.id;
                QPointer<AssistantController> controller = m_controller;
                o.onRetry = [controller, id] {
                    if (controller)
                        spawn(controller->retry(id));
                };
            }
            o.onQuickPrompt = [this](const QString& text) { sendQuickPrompt(text); };
            o.quickPromptsEnabled = quickPrompts;
            o.cards = m_options.cards;
            o.imageResolver = m_options.imageResolver;
            o.openWorkbenchLink = m_options.openWorkbenchLink;
            row = Row { new AssistantMessageView(m, std::move(o), m_content), quickPrompts, retriable };
        }
        if (i > 0)
            m_column->addSpacing(int(m_options.messageSpacing));
        m_column->addWidget(row.view);
        row.view->show();
        kept.insert(m.id, row);
    }
    for (Row& gone : m_rows)
        retireConversationWidget(gone.view);
    m_rows = std::move(kept);

    retireConversationWidget(m_placeholder);
    m_placeholder = nullptr;
    if (skeleton) {
        m_placeholder = new AssistantHistorySkeleton(m_content);
    } else if (messages.isEmpty() && m_options.showIntro && m_options.showSuggestions) {
        m_placeholder = new AssistantEmptyState(m_options.prompts, m_options.moreExamplesExpanded, quickPrompts,
            m_options.onMoreExamplesChanged, [this](const AssistantPrompt& prompt) { sendPrompt(prompt); }, m_content);
    } else if (messages.isEmpty()) {
        m_placeholder = new AssistantConversationEmptyState(m_options.showIntro, m_content);
    }
    if (m_placeholder) {
        m_column->addWidget(m_placeholder);
        m_placeholder->show();
    }
    m_column->addStretch(1);
    update();
}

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
        self->animateToBottom(kAssistantFollowFirstMs, false);
    });
}

void AssistantConversationView::followToBottom()
{
    scheduleFollowToBottom();
}

void AssistantConversationView::jumpToBottom()
{
    m_animation.cancel();
    scrollBar()->setValue(scrollBar()->maximum());
    setShowBackToBottom(false);
}

void AssistantConversationView::animateToBottom(int ms, bool second)
{
    QScrollBar* bar = scrollBar();
    const qreal from = bar->value();
    const qreal to = bar->maximum();
    const qint64 start = clock().nowMicros();
    m_animation.cancel();
    const QEasingCurve curve = conversationEaseOut();
    m_animation.startRepeating(kConversationFrameMs, [this, from, to, start, ms, second, curve] {
        const qreal elapsed = (clock().nowMicros() - start) / 1000.0;
        const qreal progress = std::clamp<qreal>(elapsed / ms, 0, 1);
        scrollBar()->setValue(int(std::round(from + (to - from) * curve.valueForProgress(progress))));
        if (progress < 1)
            return;
        m_animation.cancel();
        if (second || !hasPosition())
            return;
        // The content may have grown meanwhile: one short step more when the gap is small.
        const qreal remaining = scrollBar()->maximum() - scrollBar()->value();
        if (assistantFollowNeedsSecondStep(remaining))
            animateToBottom(kAssistantFollowSecondMs, true);
    });
}

void AssistantConversationView::placeOverlays()
{
    if (m_fade) {
        const int h = int(m_options.bottomFadeHeight);
        m_fade->setGeometry(0, height() - h, width(), h);
        m_fade->raise();
    }
    const QSize size = m_backToBottom->size();
    const int x = m_options.centerBackToBottom ? (width() - size.width()) / 2
                                               : width() - int(kBackToBottomRightInset) - size.width();
    // The face sits `backToBottomOffset` above the edge; its target may reach a little lower.
    const qreal faceInset = (size.height() - m_options.backToBottomSize) / 2;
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
    if (!m_controller || m_controller->sendingDisabled())
        return;
    spawn(m_controller->send(text));
}

void AssistantConversationView::sendPrompt(const AssistantPrompt& prompt)
{
    if (!m_controller)
        return;
    spawn(m_controller->send(prompt.question, {}, prompt.id));
}

} // namespace pelican
