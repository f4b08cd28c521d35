/*
 * Reads the text of one image and shows it in a rounded card with copy and retry buttons. The
 * first show, and later the retry button, start a run of recognizeNow, which clears the old
 * outcome, awaits the recognizer and stores either a result or an error message. Both recognizeNow
 * and copy then call refresh, which derives what is visible from the stored state. m_life tells
 * which run is current, so a run that was overtaken, or whose panel is gone, leaves the fields
 * alone.
 */
#include "ui/image/image_text_panel.h"

#include "core/next_turn.h"
#include "core/spawn.h"
#include "ui/kit/controls/busy_spinner.h"
#include "ui/kit/controls/styled_button.h"
#include "ui/kit/paint/focus_ring.h"
#include "ui/kit/paint/icons.h"
#include "ui/kit/style/desktop_visual.h"
#include "ui/kit/style/theme.h"
#include "ui/kit/text/selectable_text.h"

#include <QAbstractButton>
#include <QClipboard>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QScrollArea>
#include <QScrollBar>
#include <QStackedWidget>
#include <QVBoxLayout>

using namespace Qt::StringLiterals;

namespace pelican {

namespace {

const QString kTextCopyAll = u"复制全部"_s;
constexpr qreal kTextPanelRadius = 16;

/// The small close button of the title row.
class ImageTextCloseButton final : public QAbstractButton {
public:
    explicit ImageTextCloseButton(QWidget* parent = nullptr)
        : QAbstractButton(parent)
    {
        setObjectName(u"image-text-close"_s);
        setToolTip(u"关闭文字结果"_s);
        setAccessibleName(u"关闭文字结果"_s);
        setCursor(Qt::PointingHandCursor);
        setFocusPolicy(Qt::StrongFocus);
        setFixedSize(28, 28);
    }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        const auto& t = theme();
        if (underMouse() || focusRingShown(this)) {
            // The 2 px stroke is centred on its path, so the 1 px inset keeps the focus ring
            // within the button. Hovering alone fills the shape without a ring.
            p.setPen(focusRingShown(this) ? QPen(t.desktop.strongAccent, 2) : Qt::NoPen);
            p.setBrush(t.desktop.hoverGrey);
            p.drawRoundedRect(QRectF(rect()).adjusted(1, 1, -1, -1), 8, 8);
        }
        paintCloseIcon(p, QRectF(rect()).adjusted(8, 8, -8, -8), t.colors.secondaryText);
    }
};

// The label has no parent yet; the layout it is added to gives it one. Font and palette are read,
// changed and set back, so their other settings keep the defaults.
QLabel* imageTextLabel(const QString& objectName, qreal px, const QColor& color)
{
    auto* label = new QLabel;
    label->setObjectName(objectName);
    label->setWordWrap(true);
    QFont font = label->font();
    font.setPixelSize(int(px));
    label->setFont(font);
    QPalette palette = label->palette();
    palette.setColor(QPalette::WindowText, color);
    label->setPalette(palette);
    return label;
}

} // namespace

ImageTextPanel::ImageTextPanel(ImageTextSource image, int quarterTurns, ChannelHost* host,
    std::function<void()> onClose, QWidget* parent)
    : QWidget(parent)
    , m_image(std::move(image))
    , m_quarterTurns(quarterTurns)
    , m_recognition(host)
    , m_onClose(std::move(onClose))
    , m_copyLabel(kTextCopyAll)
    , m_body(new QStackedWidget)
    , m_scroll(new QScrollArea)
    , m_warning(imageTextLabel(u"image-text-warning"_s, 12, theme().colors.secondaryText))
    , m_message(imageTextLabel(u"image-text-message"_s, 14, theme().colors.ink))
    , m_text(imageTextLabel(u"image-text-result"_s, 15, theme().colors.ink))
    , m_copy(new StyledButton(desktopNeutralDialogTextButtonStyle(), kTextCopyAll))
    , m_retry(new StyledButton(desktopNeutralDialogFilledButtonStyle(), u"重新提取"_s))
{
    setObjectName(u"image-text-panel"_s);
    setAttribute(Qt::WA_TranslucentBackground);
    const auto& t = theme();

    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(20, 16, 20, 16);
    column->setSpacing(8);

    auto* titleRow = new QHBoxLayout;
    auto* title = imageTextLabel(u"image-text-title"_s, 16, t.colors.ink);
    title->setText(u"提取文字"_s);
    QFont titleFont = title->font();
    titleFont.setWeight(QFont::DemiBold);
    title->setFont(titleFont);
    titleRow->addWidget(title, 1);
    auto* close = new ImageTextCloseButton;
    connect(close, &QAbstractButton::clicked, this, [this] {
        if (m_onClose)
            m_onClose();
    });
    titleRow->addWidget(close);
    column->addLayout(titleRow);

    auto* note = imageTextLabel(u"image-text-note"_s, 12, t.colors.secondaryText);
    note->setText(u"本地识别，结果可能存在误差"_s);
    column->addWidget(note);

    auto* loading = new QWidget;
    auto* loadingColumn = new QVBoxLayout(loading);
    loadingColumn->addStretch();
    loadingColumn->addWidget(new BusySpinner(t.desktop.strongAccent, 24), 0, Qt::AlignHCenter);
    auto* loadingText = imageTextLabel(u"image-text-loading"_s, 13, t.colors.secondaryText);
    loadingText->setText(u"正在提取文字…"_s);
    loadingText->setAlignment(Qt::AlignHCenter);
    loadingColumn->addWidget(loadingText);
    loadingColumn->addStretch();
    // Page 0 of the stack. refresh picks pages by index, so the spinner must be added before the
    // result page.
    m_body->addWidget(loading);

    auto* content = new QWidget;
    auto* contentColumn = new QVBoxLayout(content);
    contentColumn->setContentsMargins(0, 4, 8, 4);
    contentColumn->setSpacing(12);
    contentColumn->addWidget(m_warning);
    contentColumn->addWidget(m_message);
    m_text->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    // refresh passes the HTML made by selectableTextHtml, so the format is fixed instead of
    // guessed from the text.
    m_text->setTextFormat(Qt::RichText);
    m_text->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    m_text->setContextMenuPolicy(Qt::DefaultContextMenu);
    contentColumn->addWidget(m_text);
    contentColumn->addStretch();
    m_scroll->setWidget(content);
    m_scroll->setWidgetResizable(true);
    m_scroll->setFrameShape(QFrame::NoFrame);
    // A bar that is always there keeps the wrapping width the same whether or not the text
    // overflows.
    m_scroll->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    m_scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_scroll->viewport()->setAutoFillBackground(false);
    // setWidget turns on background filling for its widget, so this has to come after it;
    // otherwise the content would cover the card painted in paintEvent.
    content->setAutoFillBackground(false);
    m_body->addWidget(m_scroll);
    column->addWidget(m_body, 1);

    auto* actions = new QHBoxLayout;
    m_copy->setObjectName(u"image-text-copy"_s);
    m_retry->setObjectName(u"image-text-retry"_s);
    actions->addWidget(m_copy);
    actions->addStretch();
    actions->addWidget(m_retry);
    column->addLayout(actions);
    connect(m_copy, &QAbstractButton::clicked, this, [this] { copy(); });
    connect(m_retry, &QAbstractButton::clicked, this, [this] { spawn(recognizeNow()); });
    setTabOrder(close, m_copy);
    setTabOrder(m_copy, m_retry);

    refresh();
}

// Ends the life first, so a recognition still suspended finds its token stale and returns without
// touching the destroyed panel.
ImageTextPanel::~ImageTextPanel() { m_life.kill(); }

bool ImageTextPanel::copyToClipboard(const QString& text)
{
    auto* clipboard = QGuiApplication::clipboard();
    if (!clipboard)
        return false;
    clipboard->setText(text);
    // setText reports no failure, so reading the text back is how a refused write is noticed.
    return clipboard->text() == text;
}

void ImageTextPanel::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    if (m_started)
        return;
    // Set before the run starts, so hiding and showing the panel again keeps the result; later
    // runs come from the retry button.
    m_started = true;
    spawn(recognizeNow());
}

Task<> ImageTextPanel::recognizeNow()
{
    m_life.bump();
    // Taken after the bump, so the token belongs to this run and those of earlier runs are stale.
    const LifeToken life = m_life.token();
    m_loading = true;
    m_error.reset();
    m_result.reset();
    m_copyLabel = kTextCopyAll;
    refresh();
    try {
        auto running = m_recognition.recognize(
            m_image, [life] { return life.isCurrent(); }, m_quarterTurns);
        auto result = co_await std::move(running);
        co_await NextTurn {};
        // During the wait a retry may have started or the panel may have been destroyed, so
        // members are touched only past this check. The catch branch repeats it for the same
        // reason.
        if (!life.isCurrent())
            co_return;
        m_result = std::move(result);
    } catch (const ImageTextException& error) {
        if (!life.isCurrent())
            co_return;
        m_error = error.message();
    }
    m_loading = false;
    refresh();
}

void ImageTextPanel::copy()
{
    if (!m_result || m_result->text.isEmpty())
        return;
    // The copy function can be replaced from outside. Should a new run start while it works,
    // recognizeNow has already put the label back, and the outcome of the old copy must not
    // overwrite it.
    const quint64 g = m_life.generation();
    const bool ok = m_copyText ? m_copyText(m_result->text) : false;
    if (m_life.generation() != g)
        return;
    m_copyLabel = ok ? u"已复制"_s : u"复制失败，请重试"_s;
    refresh();
}

void ImageTextPanel::refresh()
{
    m_body->setCurrentIndex(m_loading ? 0 : 1);
    const bool hasText = m_result && !m_result->text.isEmpty();
    m_warning->setVisible(!m_loading && m_result && m_result->warning);
    m_warning->setText(m_result && m_result->warning ? *m_result->warning : QString());
    if (m_error)
        m_message->setText(*m_error);
    else if (!hasText)
        m_message->setText(u"未识别到文字，可以尝试旋转图片后重新提取。"_s);
    // Once loading is over, an error or a lack of text shows the message and hides the text label;
    // a result with text shows the label instead, under its warning if it has one.
    m_message->setVisible(!m_loading && (m_error || !hasText));
    m_text->setVisible(!m_loading && !m_error && hasText);
    m_text->setText(hasText ? selectableTextHtml(m_result->text) : QString());
    m_copy->setText(m_copyLabel);
    m_copy->setEnabled(!m_loading && hasText);
    m_retry->setVisible(!m_loading);
    m_copy->updateGeometry();
}

void ImageTextPanel::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const QRectF card = QRectF(rect()).adjusted(4, 4, -4, -4);
    // Four faint layers overlap and so darken towards the card. Each is shifted 2 px down: for i =
    // 4 it reaches 4 px past the sides, 2 px above and 6 px below.
    for (int i = 4; i > 0; --i) {
        QPainterPath shadow;
        shadow.addRoundedRect(
            card.adjusted(-i, -i + 2, i, i + 2), kTextPanelRadius + i, kTextPanelRadius + i);
        p.fillPath(shadow, QColor(0, 0, 0, 6));
    }
    QPainterPath path;
    path.addRoundedRect(card, kTextPanelRadius, kTextPanelRadius);
    p.fillPath(path, theme().colors.surface);
    p.setPen(QPen(theme().colors.hairline, 1));
    p.drawPath(path);
}

} // namespace pelican
