/*
 * Lets the user pick attachments for an agent and shows the drafted ones as a row of chips.
 * showAgentAttachmentSheet asks for a source in a bottom sheet, runs the matching picker and turns
 * what comes back into one AgentAttachmentPickResult. Cancelling the source sheet or the camera
 * gives an empty result, and an exception from a picker becomes one unreadable item.
 * AgentAttachmentBar builds its chips in its constructor and reports a removal by the chip's index
 * in the list it was given.
 */
#include "ui/agents/agent_attachment_sheet.h"

#include "core/errors.h"
#include "core/spawn.h"
#include "log/log.h"
#include "media/files/image_normalization.h"
#include "ui/composer/camera_capture_page.h"
#include "ui/composer/im_attach_sheets.h"
#include "ui/image/image_preview_dialog.h"
#include "ui/kit/overlays/modal_route.h"
#include "ui/kit/paint/focus_ring.h"
#include "ui/kit/paint/paint_context.h"
#include "ui/kit/style/text_scaler.h"
#include "ui/kit/style/theme.h"

#include <QAbstractButton>
#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QPointer>
#include <QScrollArea>
#include <QVBoxLayout>

#include <algorithm>

using namespace Qt::StringLiterals;

namespace pelican {
namespace {

// Files are offered for any source, gallery and camera only where images are supported. "file" and
// "camera" must match the comparisons in showAgentAttachmentSheet, where any other answer ends up
// at the gallery.
QList<ImSheetChoice> agentSheetChoices(const QString& source)
{
    QList<ImSheetChoice> choices;
    if (supportsImageAttachments(source)) {
        choices.append({ u"agent-choose-gallery"_s, u"从相册选择"_s, u"album"_s, u"gallery"_s });
        choices.append({ u"agent-choose-camera"_s, u"拍照"_s, u"camera"_s, u"camera"_s });
    }
    choices.append({ u"agent-choose-files"_s, u"选择文件（可多选）"_s, u"folder"_s, u"file"_s });
    return choices;
}

// Suspends until the sheet's route closes. A row closes it with its own answer; a route that
// closes without one gives none.
Task<std::optional<QString>> askAgentSource(QWidget* context, const QString& source)
{
    QWidget* sheet = buildImChoiceSheet(agentSheetChoices(source), false, false);
    auto* hint = new QLabel(u"单个附件及图片、文件合计均不超过 5 MiB"_s, sheet);
    hint->setObjectName(u"agent-attach-hint"_s);
    hint->setFont(theme().font(12));
    QPalette palette = hint->palette();
    palette.setColor(QPalette::WindowText, theme().colors.secondaryText);
    hint->setPalette(palette);
    hint->setContentsMargins(20, 8, 20, 0);
    // Relies on buildImChoiceSheet laying the sheet out in a QVBoxLayout, as the cast checks
    // nothing. The hint lands below the rows.
    static_cast<QVBoxLayout*>(sheet->layout())->addWidget(hint);
    ModalOptions options;
    options.presentation = ModalPresentation::BottomSheet;
    auto* route = ModalRoute::open(context, sheet, options);
    for (auto* row : sheet->findChildren<QAbstractButton*>()) {
        const QString answer = row->property("answer").toString();
        // The answer is captured by value, and the route as context object ends the connection
        // when it is destroyed.
        QObject::connect(row, &QAbstractButton::clicked, route, [route, answer] { route->close(QVariant(answer)); });
    }
    if (auto* first = sheet->findChild<QAbstractButton*>())
        first->setFocus();
    const auto answer = co_await route->result();
    if (!answer)
        co_return std::nullopt;
    co_return answer->toString();
}

// Works in two waits: the picker yields only paths and sizes, then readAgentFiles gets these
// handles together with the bytes already drafted.
Task<AgentAttachmentPickResult> pickAgentFilesWith(ImFilePickers pickers, qint64 existingBytes)
{
    auto picking = pickers.pickFiles();
    const ImFilePickResult picked = co_await std::move(picking);
    QList<AgentFileHandle> handles;
    for (const LocalFile& file : picked.accepted)
        handles.append(AgentFileHandle { file.path, file.size, std::nullopt });
    auto reading = readAgentFiles(std::move(handles), existingBytes);
    AgentAttachmentPickResult result = co_await std::move(reading);
    // Past the 100 MB gate of the picker means past 5 MiB too.
    result.tooLarge += int(picked.oversized.size());
    co_return result;
}

// Sets attachments only; the counts of oversized and unreadable items keep their defaults.
AgentAttachmentPickResult agentImagesResult(const QList<PendingImage>& images)
{
    AgentAttachmentPickResult result;
    for (const auto& image : images)
        result.attachments.append(agentAttachmentFromImage(image));
    return result;
}

/// One drafted attachment: thumbnail or file icon, name and size, remove button.
class AgentAttachmentChip final : public QWidget {
public:
    AgentAttachmentChip(const AgentAttachment& attachment, int position, bool removable,
        std::function<void()> onRemove, QWidget* parent)
        : QWidget(parent)
        , m_attachment(attachment)
    {
        const auto& t = theme().session;
        setObjectName(u"agent-pending-attachment:"_s + QString::number(position));
        setFixedWidth(int(qreal(230)));
        if (attachment->image) {
            QImage decoded;
            // The thumbnail covers a square of 88 px, twice the 44 px it is shown at, which leaves
            // enough pixels for a device pixel ratio of 2. A 400 x 200 picture becomes 176 x 88.
            if (decoded.loadFromData(attachment->image->bytes))
                m_thumb = decoded.scaled(int(qreal(44)) * 2, int(qreal(44)) * 2, Qt::KeepAspectRatioByExpanding,
                    Qt::SmoothTransformation);
            // Bytes that don't decode leave the image null; the chip then draws the broken sign
            // and opens no preview.
            m_broken = decoded.isNull();
        }
        auto* row = new QHBoxLayout(this);
        // The left margin of 62 is the 10 px inset and 44 px side of thumbRect plus a gap of 8, so
        // it has to change along with that method.
        row->setContentsMargins(int(qreal(44)) + 18, 8, 6, 8);
        auto* texts = new QVBoxLayout;
        texts->setSpacing(2);
        m_name = new QLabel(this);
        m_name->setFont(theme().font(13, 500));
        m_name->setToolTip(attachment->filename);
        auto* size = new QLabel(agentAttachmentSizeLabel(attachment->bytes.size()), this);
        size->setFont(theme().font(11));
        QPalette grey = size->palette();
        grey.setColor(QPalette::WindowText, t.hint);
        size->setPalette(grey);
        texts->addStretch(1);
        texts->addWidget(m_name);
        texts->addWidget(size);
        texts->addStretch(1);
        row->addLayout(texts, 1);
        auto* remove = new AttachmentRemoveButton(this);
        remove->setObjectName(u"agent-remove-attachment:"_s + QString::number(position));
        remove->setToolTip(u"移除附件"_s);
        remove->setAccessibleName(u"移除附件"_s);
        // Without a remove action the button stays visible but disabled, so the chip keeps its
        // layout.
        remove->setEnabled(removable);
        QObject::connect(remove, &QAbstractButton::clicked, this, [onRemove] {
            if (onRemove)
                onRemove();
        });
        row->addWidget(remove);
    }

    bool showsBrokenImage() const { return m_broken; }

protected:
    void resizeEvent(QResizeEvent*) override
    {
        // Eliding needs the label's real width, so the name is set here and not in the
        // constructor; the tooltip holds it in full.
        m_name->setText(m_name->fontMetrics().elidedText(m_attachment->filename, Qt::ElideRight, m_name->width()));
    }
    void paintEvent(QPaintEvent*) override
    {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        const auto& t = theme().session;
        p.setPen(QPen(t.cardBorder, 1));
        p.setBrush(t.card);
        // Half a pixel inwards, the 1 px pen covers whole pixels and is not cut off at the
        // widget's edge.
        p.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 12, 12);
        const QRectF square = thumbRect();
        QPainterPath clip;
        clip.addRoundedRect(square, 8, 8);
        if (!m_thumb.isNull()) {
            p.save();
            p.setClipPath(clip);
            // The picture fills the square and the clip cuts the rest: a 176 x 88 thumbnail is
            // drawn at 88 x 44 around the centre and loses 22 px on each side.
            const QSizeF shown = QSizeF(m_thumb.size()).scaled(square.size(), Qt::KeepAspectRatioByExpanding);
            p.drawImage(QRectF(square.center() - QPointF(shown.width() / 2, shown.height() / 2), shown), m_thumb);
            p.restore();
            return;
        }
        p.fillPath(clip, t.neutralFill);
        p.setPen(QPen(t.secondary, 1.6, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
        p.setBrush(Qt::NoBrush);
        const QRectF icon = square.adjusted(12, 9, -12, -9);
        // An image that did not decode gets a frame with a slanted line, any other attachment a
        // page with a cut corner. Both fit the 20 x 26 px left inside the square.
        if (m_broken) {
            p.drawRoundedRect(icon, 2, 2);
            p.drawLine(icon.topLeft() + QPointF(2, icon.height() * 0.7), icon.topRight() + QPointF(-2, icon.height() * 0.3));
        } else {
            QPainterPath page;
            page.moveTo(icon.topLeft());
            page.lineTo(icon.right() - 6, icon.top());
            page.lineTo(icon.right(), icon.top() + 6);
            page.lineTo(icon.bottomRight());
            page.lineTo(icon.bottomLeft());
            page.closeSubpath();
            p.drawPath(page);
        }
    }
    void mouseReleaseEvent(QMouseEvent* event) override
    {
        // The image is tested before it is dereferenced, as plain files have none. The preview
        // gets the original bytes, not the reduced thumbnail, and runs on its own, since an event
        // handler can't wait for it.
        if (m_attachment->image && !m_broken && thumbRect().contains(event->position()))
            spawn(showImagePreview(this, m_attachment->image->bytes));
        QWidget::mouseReleaseEvent(event);
    }

private:
    /// The round cross that removes a chip.
    class AttachmentRemoveButton final : public QAbstractButton {
    public:
        explicit AttachmentRemoveButton(QWidget* parent)
            : QAbstractButton(parent)
        {
            setFixedSize(32, 32);
            setCursor(Qt::PointingHandCursor);
            setFocusPolicy(Qt::StrongFocus);
        }

    protected:
        void paintEvent(QPaintEvent*) override
        {
            QPainter p(this);
            p.setRenderHint(QPainter::Antialiasing);
            const auto& t = theme().session;
            if (focusRingShown(this)) {
                p.setPen(QPen(t.accent, 2));
                p.drawEllipse(QRectF(rect()).adjusted(2, 2, -2, -2));
            }
            // QAbstractButton paints nothing by itself, so the disabled state has to show here, as
            // a paler cross.
            p.setPen(QPen(isEnabled() ? t.secondary : t.hint.lighter(130), 1.6, Qt::SolidLine, Qt::RoundCap));
            const QPointF c = QRectF(rect()).center();
            p.drawLine(c + QPointF(-5, -5), c + QPointF(5, 5));
            p.drawLine(c + QPointF(5, -5), c + QPointF(-5, 5));
        }
    };

    // Painting and the click test share this square, so the area that opens the preview is the one
    // drawn. It is centred vertically: y is 10 in a chip 64 px high and 42 in one of 128.
    QRectF thumbRect() const
    {
        const qreal side = qreal(44);
        return QRectF(10, (height() - side) / 2, side, side);
    }

    AgentAttachment m_attachment;
    // Null for plain files and for images that did not decode; m_broken tells the two apart.
    QImage m_thumb;
    bool m_broken = false;
    QLabel* m_name;
};

} // namespace

Task<AgentAttachmentPickResult> showAgentAttachmentSheet(QWidget* context, QString source,
    qint64 existingBytes, ImFilePickers pickers, CameraSessionFactory camera)
{
    // The page may be destroyed while the sheet is open. The pointer then turns null, and the
    // check after the wait stops before a picker opens.
    const QPointer<QWidget> page(context);
    auto asking = askAgentSource(context, source);
    const auto choice = co_await std::move(asking);
    if (!choice || !page)
        co_return AgentAttachmentPickResult {};
    std::optional<QString> failure;
    // Each picker is awaited inside the block, so what it throws arrives in the handlers below
    // instead of at the caller.
    try {
        if (*choice == u"file"_s) {
            auto picking = pickAgentFilesWith(pickers, existingBytes);
            co_return co_await std::move(picking);
        }
        if (*choice == u"camera"_s) {
            auto taking = showInAppCamera(page, std::move(camera));
            const auto photo = co_await std::move(taking);
            // Leaving the camera without a photo counts as cancelling, not as a failure.
            if (!photo)
                co_return AgentAttachmentPickResult {};
            auto normalising = pendingImagesFromCameraCapture(*photo);
            co_return agentImagesResult(co_await std::move(normalising));
        }
        // Reached by "gallery", the answer that has no comparison of its own.
        auto picking = pickers.pickFromGallery();
        co_return agentImagesResult(co_await std::move(picking));
    } catch (const std::exception& error) {
        // Only the exception's type name goes to the log, not its message.
        failure = exceptionTypeName(error);
    } catch (...) {
        failure = u"unknown"_s;
    }
    Log::w(u"agent_attach"_s, u"picker failed ("_s + *failure + u')');
    AgentAttachmentPickResult unreadable;
    // One unreadable item stands for the whole failed pick, so the caller can tell it from a
    // cancelled one.
    unreadable.unreadable = 1;
    co_return unreadable;
}

AgentAttachmentBar::AgentAttachmentBar(QList<AgentAttachment> attachments, RemoveAction onRemove, QWidget* parent)
    : QWidget(parent)
    , m_attachments(std::move(attachments))
    , m_onRemove(std::move(onRemove))
{
    setObjectName(u"agent-attachment-bar"_s);
    auto* outer = new QHBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    auto* scroll = new QScrollArea(this);
    scroll->setFrameShape(QFrame::NoFrame);
    // The wheel and a drag scroll the row; a bar would take the chips' height.
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroll->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // The strip grows with the viewport but not below its minimum width, so chips of fixed width
    // run past the edge and scroll instead of shrinking.
    scroll->setWidgetResizable(true);
    scroll->viewport()->setAutoFillBackground(false);
    auto* strip = new QWidget;
    strip->setAutoFillBackground(false);
    auto* row = new QHBoxLayout(strip);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(8);
    for (int i = 0; i < m_attachments.size(); ++i) {
        std::function<void()> remove;
        // The index is fixed when the chip is built and fits m_attachments only while that list
        // keeps its order. Without an action `remove` stays empty and the chips' buttons are
        // disabled.
        if (m_onRemove)
            remove = [this, i] { m_onRemove(i); };
        row->addWidget(new AgentAttachmentChip(m_attachments[i], i, bool(m_onRemove), remove, strip));
    }
    // The stretch takes the spare width, which keeps a few chips together at the left.
    row->addStretch(1);
    // The scroll area takes ownership of the strip, which was made without a parent.
    scroll->setWidget(strip);
    outer->addWidget(scroll);
    setFixedHeight(barHeight());
}

int AgentAttachmentBar::barHeight() const
{
    const TextScalerPtr scaler = textScalerOf(this);
    // The bar grows with the text scale but not without end: 64 px at 1.0, 96 at 1.5, 128 from 2.0
    // on. Scales below 1.0 and a missing scaler give 64.
    const qreal factor = std::clamp(scaler ? scaler->textScaleFactor() : 1.0, 1.0, 2.0);
    return qRound(qreal(64) * factor);
}

QSize AgentAttachmentBar::sizeHint() const
{
    // One chip's width is enough to ask for, as further chips can be scrolled to.
    return { int(qreal(230)), barHeight() };
}

bool AgentAttachmentBar::event(QEvent* event)
{
    // The scaler is looked up from this widget, and the constructor may run before the bar has its
    // final parent, so the height is worked out again when it gets one or is shown.
    if (event->type() == QEvent::ParentChange || event->type() == QEvent::Show)
        setFixedHeight(barHeight());
    return QWidget::event(event);
}

} // namespace pelican
