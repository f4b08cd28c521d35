/*
 * Loads local images, text and media and shows them in views built on one stack, which holds
 * either a state view or the content. For images and text, setPath bumps the life guard, shows the
 * loading state and spawns a coroutine. That coroutine runs a free function on the worker pool,
 * then checks its life token before it touches the view. Media is driven by signals instead: the
 * player's reports set flags, refresh turns the flags into a state or a page of controls, and
 * syncControls copies them to the slider and play button.
 */
#include "ui/artifact/artifact_preview_renderers.h"

#include "core/list_change_model.h"
#include "core/next_turn.h"
#include "core/spawn.h"
#include "core/utf8.h"
#include "core/worker_pool.h"
#include "media/upload/im_media_upload_client.h"
#include "ui/artifact/artifact_preview_glyphs.h"
#include "ui/artifact/artifact_preview_state_view.h"
#include "ui/artifact/local_media_player.h"
#include "ui/kit/style/text_style.h"
#include "ui/kit/style/theme.h"

#include <QApplication>
#include <QClipboard>
#include <QFile>
#include <QImageReader>
#include <QKeyEvent>
#include <QListView>
#include <QPainter>
#include <QScreen>
#include <QSlider>
#include <QStackedLayout>
#include <QStyledItemDelegate>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextEdit>
#include <QVBoxLayout>
#include <QtConcurrent/QtConcurrentRun>
#include <qcoro/qcorofuture.h>

#include <algorithm>
#include <cmath>

using namespace Qt::StringLiterals;

namespace pelican {

// A width of 1440 at ratio 1.5 gives 2160, while 4000 at ratio 2 gives 8000 and is cut to the
// maximum. Positive infinity also yields the maximum; NaN fails the comparison with zero and so
// yields 1, as negative infinity does.
int artifactImageDecodeWidth(qreal logicalWidth, qreal devicePixelRatio)
{
    const qreal width = logicalWidth * devicePixelRatio;
    if (!std::isfinite(width))
        return width > 0 ? kArtifactImageMaxDecodeWidth : 1;
    // The clamp runs on the floating-point value, before the conversion, because converting a
    // number outside the range of int is undefined.
    return int(std::clamp<qreal>(std::round(width), 1, kArtifactImageMaxDecodeWidth));
}

// Scans once, with `start` at the first character of the line being read. "a\r\nb" gives "a" and
// "b", "a\n" gives one line, "\n\n" gives two empty lines and an empty text gives an empty list,
// which differs from the null result for too many lines.
std::optional<QStringList> splitArtifactTextLines(const QString& text, int maxLines)
{
    QStringList lines;
    const qsizetype n = text.size();
    qsizetype start = 0;
    qsizetype i = 0;
    while (i < n) {
        const QChar c = text.at(i);
        if (c != u'\n' && c != u'\r') {
            ++i;
            continue;
        }
        // Tested before the append, so exactly `maxLines` lines still pass and the next one fails.
        if (lines.size() >= maxLines)
            return std::nullopt;
        lines.append(text.mid(start, i - start));
        // The whole condition chooses between 2 and 1: CR followed by LF is skipped as one break,
        // so it does not add an empty line. The bound on i + 1 keeps a CR at the very end from
        // reading past the text.
        i += c == u'\r' && i + 1 < n && text.at(i + 1) == u'\n' ? 2 : 1;
        start = i;
    }
    // Text after the last break is a line of its own; when the text ends in a break, `start`
    // equals `n` and nothing is added.
    if (start < n) {
        if (lines.size() >= maxLines)
            return std::nullopt;
        lines.append(text.mid(start));
    }
    return lines;
}

// Fills just one member of the result, `lines` when `byLine` is set and `text` otherwise. It
// touches no widget, which lets SafeTextPreview::read run it on the worker pool.
std::optional<ArtifactTextContent> readArtifactPreviewText(const QString& path, bool byLine)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return std::nullopt;
    // One byte past the limit tells a file that is too large without reading all of it.
    const QByteArray bytes = file.read(kArtifactTextMaxBytes + 1);
    if (bytes.size() > kArtifactTextMaxBytes)
        return std::nullopt;
    // Decoding is strict, so malformed bytes fail the preview instead of showing replacement
    // characters.
    auto text = decodeUtf8Strict(bytes);
    if (!text)
        return std::nullopt;
    ArtifactTextContent content;
    if (byLine) {
        auto lines = splitArtifactTextLines(*text);
        if (!lines)
            return std::nullopt;
        content.lines = std::move(*lines);
    } else {
        content.text = std::move(*text);
    }
    return content;
}

// The size is asked of the reader before any pixels are decoded, so a large picture can be scaled
// as part of the read. A picture whose size is unknown, or which is already narrow enough, is read
// as it is and not enlarged.
QImage decodeArtifactPreviewImage(const QString& path, int width)
{
    QImageReader reader(path);
    reader.setAutoTransform(true);
    const QSize size = reader.size();
    // An image of 4000 × 3000 with a width of 1000 becomes 1000 × 750. The lower bound of 1
    // matters for very flat images: 10000 × 1 would round to a height of 0, which is an empty
    // size.
    if (size.isValid() && size.width() > width)
        reader.setScaledSize(QSize(width, std::max(1, int(std::round(qreal(size.height()) * width / size.width())))));
    return reader.read();
}

ArtifactZoomableImage::ArtifactZoomableImage(QImage image, QWidget* parent)
    : QWidget(parent)
    , m_image(std::move(image))
{
    setObjectName(u"artifact-preview-image"_s);
    setFocusPolicy(Qt::StrongFocus);
    setAccessibleName(u"图片预览"_s);
}

// Derives the target rectangle afresh from the widget size, zoom and pan, so a resize needs no
// stored geometry. A 400 × 200 image in a 200 × 200 widget fits as 200 × 100; at zoom 2 without
// pan it is 400 × 200 with its corner at (-100, 0).
QRectF ArtifactZoomableImage::fittedRect() const
{
    if (m_image.isNull() || width() <= 0 || height() <= 0)
        return {};
    const QSizeF logical = QSizeF(m_image.size()) / m_image.devicePixelRatio();
    const QSizeF fitted = logical.scaled(QSizeF(size()), Qt::KeepAspectRatio);
    const QSizeF shown = fitted * m_zoom;
    const QPointF centre = QRectF(rect()).center() + m_pan;
    return QRectF(centre.x() - shown.width() / 2, centre.y() - shown.height() / 2, shown.width(), shown.height());
}

// `about` is in widget coordinates. At a limit the clamped zoom equals the current one, and the
// early return leaves the pan untouched too.
void ArtifactZoomableImage::zoomBy(qreal factor, QPointF about)
{
    const auto& t = ArtifactPreviewTokens::standard();
    const qreal next = std::clamp(m_zoom * factor, t.minZoom, t.maxZoom);
    if (qFuzzyCompare(next, m_zoom))
        return;
    // Keep the point under `about` in place.
    const QPointF centre = QRectF(rect()).center() + m_pan;
    // Uses the clamped ratio, not `factor`, so the anchor holds when a limit cuts the step. With
    // the widget centre at 100, no pan, `about` at 150 and a ratio of 1.5, the image centre moves
    // to 150 - 50 × 1.5 = 75, a pan of -25.
    const qreal ratio = next / m_zoom;
    m_pan = about + (centre - about) * ratio - QRectF(rect()).center();
    m_zoom = next;
    update();
}

void ArtifactZoomableImage::resetZoom()
{
    m_zoom = 1;
    m_pan = {};
    update();
}

void ArtifactZoomableImage::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    p.setRenderHint(QPainter::SmoothPixmapTransform);
    p.drawImage(fittedRect(), m_image);
}

// Qt reports 120 units for one notch of a common wheel, so finer devices give fractions: 60 units
// is half a step, a factor of about 1.07. The power makes two half steps equal one whole step. The
// event is accepted even without vertical movement, which keeps a parent from scrolling.
void ArtifactZoomableImage::wheelEvent(QWheelEvent* event)
{
    const qreal steps = event->angleDelta().y() / 120.0;
    if (steps != 0)
        zoomBy(std::pow(1.15, steps), event->position());
    event->accept();
}

void ArtifactZoomableImage::mousePressEvent(QMouseEvent* event)
{
    if (event->button() == Qt::LeftButton)
        m_dragFrom = event->position();
}

void ArtifactZoomableImage::mouseMoveEvent(QMouseEvent* event)
{
    if (!m_dragFrom)
        return;
    // Adds the movement since the last event, then moves the origin along; measuring from the
    // press point each time would count earlier movement again.
    m_pan += event->position() - *m_dragFrom;
    m_dragFrom = event->position();
    update();
}

void ArtifactZoomableImage::mouseReleaseEvent(QMouseEvent*) { m_dragFrom.reset(); }

void ArtifactZoomableImage::mouseDoubleClickEvent(QMouseEvent*) { resetZoom(); }

// Keyboard zoom is anchored at the widget centre, as there is no pointer position to use. The two
// factors are inverses, so plus then minus returns to the same zoom unless a limit cut a step.
void ArtifactZoomableImage::keyPressEvent(QKeyEvent* event)
{
    const QPointF centre = QRectF(rect()).center();
    switch (event->key()) {
    case Qt::Key_Plus:
    // On many layouts plus is the shifted equals key, so equals works without Shift.
    case Qt::Key_Equal:
        zoomBy(1.25, centre);
        break;
    case Qt::Key_Minus:
        zoomBy(1 / 1.25, centre);
        break;
    case Qt::Key_0:
        resetZoom();
        break;
    default:
        // Passing other keys to the base class leaves them unaccepted, so they can reach the
        // parent widget.
        QWidget::keyPressEvent(event);
    }
}

ArtifactReadyView::ArtifactReadyView(QWidget* parent)
    : QWidget(parent)
    , m_stack(new QStackedLayout(this))
{
    m_stack->setContentsMargins(0, 0, 0, 0);
    showState(State::Loading);
}

namespace {

/// Removes a view that may be on the stack of its own signal right now.
void retire(QStackedLayout* stack, QWidget* view)
{
    // Both views are held in a QPointer and may be null, on the first call or after deletion
    // elsewhere.
    if (!view)
        return;
    // Taking the widget out of the layout neither hides it nor changes its parent, so without the
    // hide it would stay visible until its deferred deletion.
    stack->removeWidget(view);
    view->hide();
    view->deleteLater();
}

} // namespace

// Builds a new state view on every call, even for the state already shown, so any ring starts
// over. The signal goes out last, when state() and stateView() already give the new values.
void ArtifactReadyView::showState(State state)
{
    m_state = state;
    retire(m_stack, m_content);
    retire(m_stack, m_stateView);
    m_content = nullptr;
    // Zero bytes and no total make the ring turn without a known progress, and the empty function
    // leaves out the retry button.
    m_stateView = new ArtifactPreviewStateView(
        state == State::Failed ? ArtifactPreviewPhase::Failed : ArtifactPreviewPhase::Checking, 0, std::nullopt, {}, this);
    m_stack->addWidget(m_stateView);
    m_stack->setCurrentWidget(m_stateView);
    Q_EMIT stateChanged(state);
}

void ArtifactReadyView::showContent(QWidget* content)
{
    m_state = State::Shown;
    retire(m_stack, m_stateView);
    m_stateView = nullptr;
    // Content that is passed in again must not be retired, or it would be deleted while on show.
    if (m_content != content)
        retire(m_stack, m_content);
    m_content = content;
    m_stack->addWidget(content);
    m_stack->setCurrentWidget(content);
    Q_EMIT stateChanged(State::Shown);
}

ManagedImagePreview::ManagedImagePreview(QString path, QWidget* parent)
    : ArtifactReadyView(parent)
{
    setPath(std::move(path));
}

// Falls back to the primary screen, and to 1 when there is no screen at all. It is called before
// the work goes to the pool, because screens belong to the UI thread.
int ManagedImagePreview::decodeWidth() const
{
    const QScreen* shown = screen() ? screen() : QGuiApplication::primaryScreen();
    if (!shown)
        return 1;
    return artifactImageDecodeWidth(shown->geometry().width(), shown->devicePixelRatio());
}

// The same path is ignored once its load has ended, whether shown or failed. While still loading
// it starts over, which also lets the constructor's first call through when the path is empty and
// equals the initial one.
void ManagedImagePreview::setPath(QString path)
{
    if (path == m_path && state() != State::Loading)
        return;
    m_path = std::move(path);
    // Comes before the new load takes its token, so earlier loads find theirs out of date and drop
    // their result.
    m_life.bump();
    showState(State::Loading);
    spawn(load(m_path, decodeWidth()));
}

// The path is taken by value, so the coroutine keeps its own copy while m_path may change during
// the wait.
Task<> ManagedImagePreview::load(QString path, int width)
{
    const auto life = m_life.token();
    QImage image
        = co_await QtConcurrent::run(workerPool(), decodeArtifactPreviewImage, path, width);
    co_await NextTurn {};
    // Comes after both waits and before any use of members; a stale result would otherwise replace
    // the view of a newer path.
    if (!life.isCurrent())
        co_return;
    if (image.isNull()) {
        showState(State::Failed);
        co_return;
    }
    m_view = new ArtifactZoomableImage(std::move(image), this);
    showContent(m_view);
}

namespace {

/// One line of a line-by-line preview: monospace, 8 above and below, a divider under it.
class LineDelegate final : public QStyledItemDelegate {
public:
    using QStyledItemDelegate::QStyledItemDelegate;

    // Shared by sizeHint and paint, so the measured height and the drawn text come from the same
    // font.
    static QFont lineFont()
    {
        const auto& t = ArtifactPreviewTokens::standard();
        return mono(t.darkText, t.lineTextSize).font();
    }

    // The height does not depend on the index, which setUniformItemSizes on the list relies on.
    // With a font height of 16 and a padding of 8 a row is 16 + 16 + 1 = 33, the last pixel being
    // the divider.
    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex&) const override
    {
        const auto& t = ArtifactPreviewTokens::standard();
        return QSize(option.rect.width(), QFontMetrics(lineFont()).height() + int(2 * t.linePadding) + 1);
    }

    void paint(QPainter* p, const QStyleOptionViewItem& option, const QModelIndex& index) const override
    {
        const auto& t = ArtifactPreviewTokens::standard();
        const QRect r = option.rect;
        if (option.state & QStyle::State_Selected)
            p->fillRect(r, QColor::fromRgba(0x1FC25E3F));
        p->setFont(lineFont());
        p->setPen(t.darkText);
        // Takes the divider's pixel off the bottom as well: a row of 33 with padding 8 leaves 33 -
        // 8 - 9 = 16 for the text.
        const QRect text = r.adjusted(0, int(t.linePadding), 0, -int(t.linePadding) - 1);
        const QString line = index.data(Qt::DisplayRole).toString();
        // Long lines are elided because the list has no horizontal scroll bar; copying reads the
        // model and so gets the full line.
        p->drawText(text, Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine,
            QFontMetrics(lineFont()).elidedText(line, Qt::ElideRight, text.width()));
        p->fillRect(QRect(r.left(), r.bottom(), r.width(), 1), t.lineDivider);
    }
};

/// The list of lines; Ctrl+C copies the chosen lines.
class LineList final : public QListView {
public:
    LineList(qreal inset, QWidget* parent)
        : QListView(parent)
    {
        const int margin = int(inset);
        setViewportMargins(margin, margin, margin, margin);
    }

protected:
    void keyPressEvent(QKeyEvent* event) override
    {
        if (event->matches(QKeySequence::Copy)) {
            // Selected rows come in the order of the selection, not of the list, so they are
            // sorted to copy lines in file order. The base class would copy just the current item.
            QModelIndexList rows = selectionModel()->selectedRows();
            std::sort(rows.begin(), rows.end(), [](const QModelIndex& a, const QModelIndex& b) { return a.row() < b.row(); });
            QStringList lines;
            for (const QModelIndex& row : rows)
                lines.append(row.data(Qt::DisplayRole).toString());
            QApplication::clipboard()->setText(lines.join(u'\n'));
            return;
        }
        QListView::keyPressEvent(event);
    }
};

} // namespace

SafeTextPreview::SafeTextPreview(QString path, bool byLine, QWidget* parent)
    : ArtifactReadyView(parent)
    , m_byLine(byLine)
{
    setPath(std::move(path));
}

SafeTextPreview::~SafeTextPreview() = default;

QTextEdit* SafeTextPreview::block() const { return m_block; }

QListView* SafeTextPreview::list() const { return m_list; }

// Follows the same rules as ManagedImagePreview::setPath. The lines are cleared here, so
// lineCount() is 0 until the new file has been read.
void SafeTextPreview::setPath(QString path)
{
    if (path == m_path && state() != State::Loading)
        return;
    m_path = std::move(path);
    m_life.bump();
    m_lines.clear();
    showState(State::Loading);
    spawn(read(m_path));
}

Task<> SafeTextPreview::read(QString path)
{
    const auto life = m_life.token();
    auto content
        = co_await QtConcurrent::run(workerPool(), readArtifactPreviewText, path, m_byLine);
    co_await NextTurn {};
    if (!life.isCurrent())
        co_return;
    if (!content) {
        showState(State::Failed);
        co_return;
    }
    const auto& t = ArtifactPreviewTokens::standard();
    if (!m_byLine) {
        auto* block = new QTextEdit(this);
        block->setObjectName(u"artifact-preview-text"_s);
        block->setReadOnly(true);
        block->setAcceptRichText(false);
        // Set after setReadOnly, which assigns interaction flags of its own; this adds selection
        // by keyboard and leaves links inactive.
        block->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
        block->setFrameShape(QFrame::NoFrame);
        block->setFont(mono(t.darkText, t.textSize).font());
        block->setStyleSheet(u"QTextEdit { background: %1; color: %2; }"_s.arg(t.ground.name(), t.darkText.name()));
        block->document()->setDocumentMargin(t.textInset);
        // Every block inherits the line height of the first one as the text goes in.
        QTextCursor cursor(block->document());
        QTextBlockFormat spacing;
        // The proportional height is a percentage, so a token of 1.5 becomes 150.
        spacing.setLineHeight(t.textLineHeight * 100, QTextBlockFormat::ProportionalHeight);
        cursor.setBlockFormat(spacing);
        cursor.insertText(content->text);
        // The insertion pushes the editor's own cursor to the end, so it is moved back to open the
        // text at its top.
        block->moveCursor(QTextCursor::Start);
        block->setAccessibleName(u"文本预览"_s);
        m_block = block;
        showContent(block);
        co_return;
    }
    // Stored before the model is made, since its two functions read m_lines through `this` and
    // hold no copy. The list is the model's parent, so both go together.
    m_lines = std::move(content->lines);
    auto* list = new LineList(t.lineInset, this);
    list->setObjectName(u"artifact-preview-lines"_s);
    m_model = new ListChangeModel([this] { return int(m_lines.size()); },
        [this](int row, int role) { return role == Qt::DisplayRole ? QVariant(m_lines.at(row)) : QVariant(); }, list);
    m_model->apply(ListChangeSet::makeReset());
    list->setModel(m_model);
    list->setItemDelegate(new LineDelegate(list));
    list->setUniformItemSizes(true);
    // Rows are laid out 200 at a time with the event loop running in between; 100,000 lines take
    // 500 batches instead of one long stall.
    list->setLayoutMode(QListView::Batched);
    list->setBatchSize(200);
    list->setSelectionMode(QAbstractItemView::ExtendedSelection);
    list->setFrameShape(QFrame::NoFrame);
    list->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    list->setStyleSheet(u"QListView { background: %1; }"_s.arg(t.ground.name()));
    list->setAccessibleName(u"逐行预览"_s);
    m_list = list;
    showContent(list);
}

ManagedMediaPreview::ManagedMediaPreview(QString path, bool video, QWidget* parent)
    : ArtifactReadyView(parent)
    , m_path(std::move(path))
    , m_video(video)
{
}

ManagedMediaPreview::~ManagedMediaPreview() { disposePlayer(); }

QAbstractButton* ManagedMediaPreview::playButton() const { return m_play; }

// Set by buildAudio and buildVideo alike, and null again once the page that owns the slider is
// deleted.
QSlider* ManagedMediaPreview::slider() const { return m_slider; }

void ManagedMediaPreview::showEvent(QShowEvent*)
{
    // The player is made on first show, inside the view's scope.
    if (!m_opened)
        open();
}

void ManagedMediaPreview::setSource(QString path, bool video)
{
    if (path == m_path && video == m_video && m_opened)
        return;
    m_path = std::move(path);
    m_video = video;
    // A view that has not been shown just keeps the new source, and showEvent opens it later.
    if (m_opened || isVisible())
        open();
}

// Starts from a clean set of flags, so nothing of the previous file's duration, position or
// failure carries over. A missing runtime, a missing player and an exception all end in the failed
// state.
void ManagedMediaPreview::open()
{
    disposePlayer();
    m_opened = true;
    m_loading = true;
    m_failed = false;
    m_playing = false;
    m_duration = 0;
    m_position = 0;
    if (imMediaRuntimeAvailability() != ImMediaRuntimeAvailability::Available) {
        m_failed = true;
        refresh();
        return;
    }
    try {
        m_player = LocalMediaPlayerScope::of(this)(m_video);
        if (!m_player)
            throw std::runtime_error("no player");
        LocalMediaPlayer* player = m_player.get();
        connect(player, &LocalMediaPlayer::playingChanged, this, [this](bool playing) {
            m_playing = playing;
            syncControls();
        });
        connect(player, &LocalMediaPlayer::durationChanged, this, [this](qint64 ms) {
            // Zero or negative durations are ignored, so a known duration is not lost to a later
            // empty report.
            if (ms > 0) {
                m_duration = ms;
                syncControls();
            }
        });
        connect(player, &LocalMediaPlayer::positionChanged, this, [this](qint64 ms) {
            m_position = ms;
            syncControls();
        });
        connect(player, &LocalMediaPlayer::errorOccurred, this, [this] {
            m_failed = true;
            refresh();
        });
        connect(player, &LocalMediaPlayer::loaded, this, [this] {
            m_loading = false;
            refresh();
        });
        // Shows the loading state before the file is opened, so a signal sent from within open()
        // finds the view ready to move on.
        refresh();
        player->open(m_path);
    } catch (const std::exception&) {
        disposePlayer();
        m_failed = true;
        refresh();
    }
}

// After release() m_player is null, which the control handlers test before using it. Disconnecting
// first keeps late signals of the old player from changing the flags of the next one.
void ManagedMediaPreview::disposePlayer()
{
    if (!m_player)
        return;
    m_player->disconnect(this);
    // It may be reporting right now: delete it once its signal has returned. The video view
    // belongs to this view and goes with the content.
    m_player.release()->deleteLater();
}

// Failure wins over loading, and the controls are built just when the player is live and loaded,
// which buildVideo depends on. A loading view already on show is kept, so its ring does not
// restart.
void ManagedMediaPreview::refresh()
{
    if (m_failed) {
        disposePlayer();
        showState(State::Failed);
        return;
    }
    if (m_loading || !m_player) {
        if (state() != State::Loading)
            showState(State::Loading);
        return;
    }
    showContent(m_video ? buildVideo() : buildAudio());
    syncControls();
}

// Leaves m_playing alone; the glyph changes when the player reports playingChanged, so it follows
// the real state.
void ManagedMediaPreview::togglePlay()
{
    if (!m_player)
        return;
    if (m_player->isPlaying())
        m_player->pause();
    else
        m_player->play();
}

namespace {

QSlider* mediaSlider(QWidget* parent)
{
    auto* slider = new QSlider(Qt::Horizontal, parent);
    slider->setObjectName(u"artifact-media-slider"_s);
    slider->setAccessibleName(u"播放进度"_s);
    slider->setMinimumWidth(160);
    const auto& t = ArtifactPreviewTokens::standard();
    // The handle's negative margin lets it stand out of the groove: 4 + 2 × 5 = 14 high, equal to
    // its width, and the radius of 7 makes it a circle.
    slider->setStyleSheet(u"QSlider::groove:horizontal { height: 4px; background: #E4DED6; border-radius: 2px; }"
                          "QSlider::sub-page:horizontal { background: %1; border-radius: 2px; }"
                          "QSlider::sub-page:horizontal:disabled { background: #E4DED6; }"
                          "QSlider::handle:horizontal { width: 14px; margin: -5px 0; border-radius: 7px; background: %1; }"
                          "QSlider::handle:horizontal:disabled { background: #C9C4BD; }"_s.arg(t.accent.name()));
    return slider;
}

} // namespace

QWidget* ManagedMediaPreview::buildAudio()
{
    const auto& t = ArtifactPreviewTokens::standard();
    auto* page = new QWidget(this);
    page->setObjectName(u"artifact-media-audio"_s);
    auto* column = new QVBoxLayout(page);
    column->setContentsMargins(int(t.inset), int(t.inset), int(t.inset), int(t.inset));
    column->setSpacing(0);
    column->addStretch(1);
    auto* wave = new ArtifactGlyphView(ArtifactGlyph::AudioWave, t.audioIcon, t.accent, page);
    wave->setObjectName(u"artifact-media-wave"_s);
    column->addWidget(wave, 0, Qt::AlignHCenter);
    column->addSpacing(int(t.audioGap));
    m_slider = mediaSlider(page);
    m_slider->setMaximumWidth(420);
    // Slider values are milliseconds and go to seek as they are. Updates from syncControls are
    // blocked, so a playback position does not come back as a seek.
    connect(m_slider, &QSlider::valueChanged, this, [this](int value) {
        if (m_player)
            m_player->seek(value);
    });
    column->addWidget(m_slider);
    column->addSpacing(12);
    m_play = new ArtifactGlyphButton(ArtifactGlyph::Play, 30, QString(), ArtifactGlyphButton::Look::Filled, page);
    m_play->setObjectName(u"artifact-media-play"_s);
    m_play->setFixedSize(int(t.playButton), int(t.playButton));
    connect(m_play, &QAbstractButton::clicked, this, &ManagedMediaPreview::togglePlay);
    column->addWidget(m_play, 0, Qt::AlignHCenter);
    column->addStretch(1);
    return page;
}

QWidget* ManagedMediaPreview::buildVideo()
{
    auto* page = new QWidget(this);
    page->setObjectName(u"artifact-media-video"_s);
    // The id selector keeps the black background from spreading to the child widgets.
    page->setStyleSheet(u"#artifact-media-video { background: black; }"_s);
    auto* column = new QVBoxLayout(page);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    // The player may have no view to give; the stretch then takes its place and keeps the control
    // bar at the bottom.
    if (QWidget* view = m_player->videoView(page))
        column->addWidget(view, 1);
    else
        column->addStretch(1);
    auto* bar = new QWidget(page);
    auto* row = new QHBoxLayout(bar);
    row->setContentsMargins(8, 4, 8, 4);
    m_play = new ArtifactGlyphButton(ArtifactGlyph::Play, 24, QString(), ArtifactGlyphButton::Look::Flat, bar);
    m_play->setObjectName(u"artifact-media-play"_s);
    connect(m_play, &QAbstractButton::clicked, this, &ManagedMediaPreview::togglePlay);
    row->addWidget(m_play);
    m_slider = mediaSlider(bar);
    connect(m_slider, &QSlider::valueChanged, this, [this](int value) {
        if (m_player)
            m_player->seek(value);
    });
    row->addWidget(m_slider, 1);
    auto* full = new ArtifactGlyphButton(ArtifactGlyph::FullScreen, 18, QString(), ArtifactGlyphButton::Look::Flat, bar);
    full->setObjectName(u"artifact-media-fullscreen"_s);
    full->setToolTip(u"全屏"_s);
    full->setAccessibleName(u"全屏"_s);
    connect(full, &QAbstractButton::clicked, this, [this] {
        if (m_player)
            m_player->toggleFullScreen();
    });
    row->addWidget(full);
    bar->setStyleSheet(u"background: #F6F4F1;"_s);
    column->addWidget(bar);
    return page;
}

// Can run before the controls exist or after they are gone, hence the tests; refresh calls it
// again once a page is built.
void ManagedMediaPreview::syncControls()
{
    if (m_play) {
        m_play->setGlyph(m_playing ? ArtifactGlyph::Pause : ArtifactGlyph::Play);
        const QString tip = m_playing ? u"暂停"_s : u"播放"_s;
        m_play->setToolTip(tip);
        m_play->setAccessibleName(tip);
    }
    if (m_slider) {
        // Without the blocker, setValue would emit valueChanged and make the player seek to the
        // position it just reported.
        const QSignalBlocker quiet(m_slider);
        if (m_duration <= 0) {
            m_slider->setRange(0, 1);
            m_slider->setValue(0);
            m_slider->setEnabled(false);
        } else {
            // The slider holds an int, so longer durations are capped. The range is set before the
            // value, because setValue clamps to the current range: a position of 61,200 in a clip
            // of 60,000 shows as 60,000.
            const int maximum = int(std::min<qint64>(m_duration, std::numeric_limits<int>::max()));
            m_slider->setRange(0, maximum);
            m_slider->setValue(int(std::clamp<qint64>(m_position, 0, maximum)));
            m_slider->setEnabled(true);
        }
    }
}

} // namespace pelican
