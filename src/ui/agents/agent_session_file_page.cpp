/*
 * Shows one file of an agent session and keeps the widgets in step with its controller. The
 * constructor builds a stack of four body pages, connects the controller's changed signal to
 * sync() and starts the load. From then on sync() re-reads the controller and picks the page, the
 * texts and the button states, while the file buttons just spawn controller tasks. Image bytes go
 * through decodePreview() into a view with its own zoom and pan. The controller is held weakly, so
 * it is tested before use, and it is disposed when the page is destroyed.
 */
#include "ui/agents/agent_session_file_page.h"

#include "core/spawn.h"
#include "protocol/agents/agent_session_file_data.h"
#include "state/agents/agent_attachment.h"
#include "state/agents/agent_session_file_controller.h"
#include "ui/kit/controls/busy_spinner.h"
#include "ui/kit/controls/glass_island_button.h"
#include "ui/kit/controls/styled_button.h"
#include "ui/kit/navigation/navigator.h"
#include "ui/kit/paint/icons.h"
#include "ui/kit/paint/paint_context.h"
#include "ui/kit/style/desktop_visual.h"
#include "ui/kit/style/text_style.h"

#include <QBuffer>
#include <QHBoxLayout>
#include <QImageReader>
#include <QKeyEvent>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QPlainTextEdit>
#include <QStackedWidget>
#include <QVBoxLayout>
#include <QWheelEvent>

#include <algorithm>

using namespace Qt::StringLiterals;

namespace pelican {

SessionFileImageView::SessionFileImageView(QWidget* parent)
    : QWidget(parent)
{
    setObjectName(u"agent-file-image"_s);
    setMinimumHeight(120);
}

void SessionFileImageView::setImage(QImage image)
{
    m_image = std::move(image);
    m_zoom = 1;
    m_pan = {};
    update();
}

void SessionFileImageView::paintEvent(QPaintEvent*)
{
    if (m_image.isNull())
        return;
    QPainter p(this);
    p.setRenderHint(QPainter::SmoothPixmapTransform);
    // The picture is fitted to the widget, enlarged by the zoom and centred before the pan is
    // added. An 800 × 400 image in a 400 × 400 widget fits as 400 × 200; at zoom 2 it is 800 × 400
    // with its corner at (-200, 0) plus the pan.
    const QSizeF fitted = QSizeF(m_image.size()).scaled(QSizeF(size()), Qt::KeepAspectRatio) * m_zoom;
    const QRectF box(QPointF((width() - fitted.width()) / 2, (height() - fitted.height()) / 2) + m_pan, fitted);
    p.drawImage(box, m_image);
}

void SessionFileImageView::wheelEvent(QWheelEvent* event)
{
    const qreal step = event->angleDelta().y() > 0 ? 1.25 : 0.8;
    // A notch up and a notch down cancel out, as 1.25 × 0.8 is 1. Eight notches up from 1 give
    // about 5.96; the ninth, 7.45, is held at 6.
    m_zoom = std::clamp(m_zoom * step, 1.0, 6.0);
    // The clamp returns exactly 1 at its lower end. The pan is dropped there because
    // mouseMoveEvent() refuses drags at that zoom, so an offset picture could not be moved back.
    if (m_zoom == 1)
        m_pan = {};
    update();
    event->accept();
}

void SessionFileImageView::mousePressEvent(QMouseEvent* event)
{
    m_dragFrom = event->position();
}

void SessionFileImageView::mouseMoveEvent(QMouseEvent* event)
{
    if (m_zoom <= 1 || !(event->buttons() & Qt::LeftButton))
        return;
    m_pan += event->position() - m_dragFrom;
    m_dragFrom = event->position();
    update();
}

// Scales down but never up: a 4000 × 3000 picture comes out as 1600 × 1200, while a 300 × 200 one
// keeps its size. Undecodable bytes give a null image, which sync() turns into a notice.
QImage AgentSessionFilePage::decodePreview(const QByteArray& bytes, int maxSide)
{
    QBuffer buffer;
    buffer.setData(bytes);
    buffer.open(QIODevice::ReadOnly);
    QImageReader reader(&buffer);
    const QSize natural = reader.size();
    if (natural.isValid() && (natural.width() > maxSide || natural.height() > maxSide))
        reader.setScaledSize(natural.scaled(maxSide, maxSide, Qt::KeepAspectRatio));
    QImage image = reader.read();
    // Catches formats that report no size before decoding and so skipped the reduction above.
    if (!image.isNull() && (image.width() > maxSide || image.height() > maxSide))
        image = image.scaled(maxSide, maxSide, Qt::KeepAspectRatio, Qt::SmoothTransformation);
    return image;
}

AgentSessionFilePage::AgentSessionFilePage(AgentSessionFileController* controller, QWidget* parent)
    : QWidget(parent)
    , m_controller(controller)
{
    setObjectName(u"agent-file-page"_s);
    const auto& t = theme().session;
    QPalette ground = palette();
    ground.setColor(QPalette::Window, theme().colors.page);
    ground.setColor(QPalette::WindowText, t.text);
    setPalette(ground);
    setAutoFillBackground(true);
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(int(t.padLeft), int(t.padTop), int(t.padRight), int(t.padBottom));
    column->setSpacing(int(t.partGap) * 2);

    auto* bar = new QHBoxLayout;
    auto* back = new GlassIslandButton(lineIcon(paintBackIcon), [this] { Q_EMIT backRequested(); }, u"返回"_s, 20,
        u"agent-file-back"_s, this);
    back->setToolTip(u"返回"_s);
    m_title = new QLabel(this);
    m_title->setObjectName(u"agent-file-title"_s);
    m_title->setFont(theme().font(theme().type.title, 600));
    bar->addWidget(back);
    bar->addWidget(m_title, 1);
    column->addLayout(bar);

    m_message = new QLabel(this);
    m_message->setObjectName(u"agent-file-message"_s);
    m_message->setWordWrap(true);
    column->addWidget(m_message);

    m_body = new QStackedWidget(this);
    auto* empty = new QWidget;
    m_spinner = new BusySpinner(t.accent, 24);
    auto* spinnerPage = new QWidget;
    auto* spinnerBox = new QVBoxLayout(spinnerPage);
    spinnerBox->addWidget(m_spinner, 0, Qt::AlignCenter);
    m_retry = new StyledButton(desktopNeutralDialogFilledButtonStyle(), u"重新读取"_s);
    m_retry->setObjectName(u"agent-file-retry"_s);
    auto* retryPage = new QWidget;
    auto* retryBox = new QVBoxLayout(retryPage);
    retryBox->addWidget(m_retry, 0, Qt::AlignHCenter | Qt::AlignTop);
    connect(m_retry, &QAbstractButton::clicked, this, [this] {
        if (m_controller)
            spawn(m_controller->load());
    });

    auto* dataPage = new QWidget;
    auto* dataBox = new QVBoxLayout(dataPage);
    dataBox->setContentsMargins(0, 0, 0, 0);
    m_size = new QLabel;
    m_size->setObjectName(u"agent-file-size"_s);
    QPalette grey = m_size->palette();
    grey.setColor(QPalette::WindowText, t.secondary);
    m_size->setPalette(grey);
    m_note = new QLabel(u"仅预览前 64 KiB，保存可获取完整文件"_s);
    m_note->setObjectName(u"agent-file-note"_s);
    m_note->setPalette(grey);
    m_content = new QStackedWidget;
    m_centred = new QLabel;
    m_centred->setObjectName(u"agent-file-notice"_s);
    m_centred->setAlignment(Qt::AlignCenter);
    m_centred->setWordWrap(true);
    m_imageView = new SessionFileImageView;
    m_text = new QPlainTextEdit;
    m_text->setObjectName(u"agent-file-text"_s);
    m_text->setReadOnly(true);
    m_text->setFont(mono(t.text, t.textSize - 1).font());
    m_text->setFrameShape(QFrame::NoFrame);
    QPalette card = m_text->palette();
    card.setColor(QPalette::Base, t.card);
    card.setColor(QPalette::Text, t.text);
    m_text->setPalette(card);
    // Has to follow setReadOnly(), which sets these flags itself. The keyboard flag lets the text
    // be selected without a mouse.
    m_text->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    m_content->addWidget(m_centred);
    m_content->addWidget(m_imageView);
    m_content->addWidget(m_text);
    auto* actions = new QHBoxLayout;
    m_open = new StyledButton(desktopNeutralDialogTextButtonStyle(), u"打开"_s);
    m_open->setObjectName(u"agent-file-open"_s);
    m_open->setIcon(lineIcon(paintOpenExternalIcon));
    m_save = new StyledButton(desktopNeutralDialogFilledButtonStyle(), u"保存"_s);
    m_save->setObjectName(u"agent-file-save"_s);
    m_save->setIcon(lineIcon(paintSaveIcon));
    actions->addWidget(m_open, 1);
    actions->addWidget(m_save, 1);
    connect(m_open, &QAbstractButton::clicked, this, [this] {
        if (m_controller)
            spawn(m_controller->open());
    });
    connect(m_save, &QAbstractButton::clicked, this, [this] {
        if (m_controller)
            spawn(m_controller->save());
    });
    dataBox->addWidget(m_size);
    dataBox->addWidget(m_note);
    dataBox->addWidget(m_content, 1);
    dataBox->addLayout(actions);

    // The order fixes the indexes used in sync(): 0 blank, 1 spinner, 2 retry, 3 file. A page
    // inserted before the end shifts those numbers.
    m_body->addWidget(empty);
    m_body->addWidget(spinnerPage);
    m_body->addWidget(retryPage);
    m_body->addWidget(dataPage);
    column->addWidget(m_body, 1);

    if (m_controller) {
        // Connected before the load is started, so that a change reported early still reaches
        // sync().
        connect(m_controller, &AgentSessionFileController::changed, this, &AgentSessionFilePage::sync);
        spawn(m_controller->load());
    }
    sync();
}

AgentSessionFilePage::~AgentSessionFilePage()
{
    close();
}

// Hides QWidget::close() inside this class: it releases the controller and closes no window. The
// signals are cut before dispose(), so a change emitted during it cannot run sync() on a page that
// is being destroyed. A second call finds the pointer null.
void AgentSessionFilePage::close()
{
    disconnect(m_routes);
    m_image = {};
    if (m_controller) {
        disconnect(m_controller, nullptr, this, nullptr);
        m_controller->dispose();
        m_controller = nullptr;
    }
}

QString AgentSessionFilePage::titleText() const
{
    return m_title->text();
}

void AgentSessionFilePage::setCovered(bool covered)
{
    if (covered && m_controller)
        m_controller->invalidate();
}

void AgentSessionFilePage::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    // The connection doubles as a flag, so repeated shows connect once. Without a navigator it
    // stays empty and the next show looks again, as the page may be placed in one later.
    if (m_routes)
        return;
    if (auto* nav = Navigator::of(this)) {
        m_routes = connect(nav, &Navigator::routesChanged, this, [this, nav] {
            // Covered means that another page is current and does not lie inside this one. A
            // navigator without a current page does not count as covering.
            setCovered(nav->currentPage() != this && nav->currentPage() != nullptr
                && !isAncestorOf(nav->currentPage()));
        });
    }
}

void AgentSessionFilePage::keyPressEvent(QKeyEvent* event)
{
    if (event->key() == Qt::Key_Escape) {
        Q_EMIT backRequested();
        event->accept();
        return;
    }
    QWidget::keyPressEvent(event);
}

void AgentSessionFilePage::sync()
{
    AgentSessionFileController* c = m_controller;
    const std::optional<AgentSessionFileData>* data = c ? &c->data() : nullptr;
    const bool hasData = data && data->has_value();
    // Losing the data also clears the tried flag, so that the next image is decoded afresh.
    // Nothing else resets it.
    if (!hasData) {
        m_image = {};
        m_imageTried = false;
    }
    m_title->setText(hasData ? agentSessionFileSafeName((*data)->filename) : u"会话文件"_s);
    const QString message = c ? c->message().value_or(QString()) : QString();
    m_message->setText(message);
    m_message->setVisible(!message.isEmpty());
    if (!c) {
        m_body->setCurrentIndex(0);
        return;
    }
    // The blank page also serves a failed read that cannot be repeated; its message still shows,
    // because m_message sits above the stack.
    if (!hasData) {
        if (c->phase() == AgentSessionFilePhase::Loading)
            m_body->setCurrentIndex(1);
        else if (c->phase() == AgentSessionFilePhase::Failed && c->canRead())
            m_body->setCurrentIndex(2);
        else
            m_body->setCurrentIndex(0);
        return;
    }
    const AgentSessionFileData& file = **data;
    m_body->setCurrentIndex(3);
    m_size->setText(agentAttachmentSizeLabel(file.size));
    // 65536 bytes are 64 KiB, the amount named in the note: a text of exactly that size shows no
    // note, one byte more does.
    m_note->setVisible(file.isText() && file.size > 65536);
    // Tested before the type, so an empty image file reads as empty and not as a picture that
    // failed to decode.
    if (file.size == 0) {
        m_centred->setText(u"文件为空"_s);
        m_content->setCurrentWidget(m_centred);
    } else if (file.isRasterImage()) {
        // The flag, not the image, tells whether to decode: a failed attempt leaves m_image null
        // and would otherwise be repeated on each change of the controller.
        if (!m_imageTried) {
            m_imageTried = true;
            ++m_decodes;
            m_image = decodePreview(file.bytes);
            m_imageView->setImage(m_image);
        }
        if (m_image.isNull()) {
            m_centred->setText(u"图片无法预览，可保存原文件"_s);
            m_content->setCurrentWidget(m_centred);
        } else {
            m_content->setCurrentWidget(m_imageView);
        }
    } else if (file.isText()) {
        const QString preview = file.previewText();
        // Setting equal text again would throw away the reader's selection and scroll position.
        if (m_text->toPlainText() != preview)
            m_text->setPlainText(preview);
        m_content->setCurrentWidget(m_text);
    } else {
        m_centred->setText(u"可使用系统应用打开或保存此文件"_s);
        m_content->setCurrentWidget(m_centred);
    }
    const bool canRead = c->canRead();
    // Opening outside depends on the file and hides the button; reading depends on the
    // controller's present state and greys out both buttons.
    m_open->setVisible(file.canOpenExternally());
    m_open->setEnabled(canRead);
    m_save->setEnabled(canRead);
}

} // namespace pelican
