/*
 * Draws a file card and carries a tap through to an opened file. tap() either calls the preview
 * callback or goes on to openLocally(), which spawns runOpen(), which in turn awaits
 * downloadAndOpen(). That chain writes m_opening, m_downloading and m_downloadProgress, and the
 * painting, size hint and action labels read them back. A Step snapshot ties a run to the file it
 * began with; setInputs() raises the generation when the file or cache changes, so a late result
 * is dropped. sizeHint(), placeActions() and paintEvent() rely on the same row heights and gaps
 * and must change together.
 */
#include "ui/room/room_file_card.h"

#include "core/spawn.h"
#include "media/file_cache/im_file_access.h"
#include "state/room/room_spreadsheet_preview_controller.h"
#include "ui/kit/notice_pill.h"
#include "ui/room/room_card_text.h"
#include "ui/room/room_view_contract.h"

#include <QAbstractButton>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>

#include <algorithm>
#include <cmath>

using namespace Qt::StringLiterals;

namespace pelican {

namespace {

const QColor kCardMuted = QColor::fromRgba(0xFF9A9A9A);
const QColor kCardHairline = QColor::fromRgba(0x121F1D1A);
const QColor kCardLink = QColor::fromRgba(0xFF576B95);
constexpr int kPadX = 12;
constexpr int kPadY = 10;
constexpr int kBadge = 38;
constexpr int kGap = 10;

// A small text action of the spreadsheet strip. While inactive it is grey and still takes the
// tap, so that the tap does not fall through to the card.
class FileAction : public QAbstractButton {
public:
    FileAction(QString key, QWidget* parent)
        : QAbstractButton(parent)
    {
        setObjectName(std::move(key));
        setFocusPolicy(Qt::TabFocus);
        setCursor(Qt::PointingHandCursor);
        setAttribute(Qt::WA_NoMousePropagation);
    }
    void setLabel(const QString& label, bool active)
    {
        m_active = active;
        setText(label);
        setAccessibleName(label);
        setCursor(active ? Qt::PointingHandCursor : Qt::ArrowCursor);
        updateGeometry();
        update();
    }
    bool active() const { return m_active; }
    QSize sizeHint() const override
    {
        // The 24 pixel height is also the status row height that the card's sizeHint() and
        // paintEvent() assume for the spreadsheet variant.
        const QFontMetricsF fm(roomCardFont(11.5));
        return QSize(int(std::ceil(fm.horizontalAdvance(text()))) + 4, 24);
    }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter p(this);
        p.setFont(roomCardFont(11.5));
        p.setPen(m_active ? kCardLink : kCardMuted);
        p.drawText(rect(), Qt::AlignCenter, text());
    }
    void nextCheckState() override { }
    void mouseReleaseEvent(QMouseEvent* e) override
    {
        if (m_active)
            QAbstractButton::mouseReleaseEvent(e);
        else {
            // The base class set the pressed state on the press; skipping its release handler
            // avoids clicked(), so the state is cleared by hand.
            setDown(false);
            e->accept();
        }
    }
    void keyPressEvent(QKeyEvent* e) override
    {
        // Swallowed rather than passed on: the base would click on Space, and an ignored key
        // travels up to the card, whose key handler calls tap().
        if (!m_active && (e->key() == Qt::Key_Space || e->key() == Qt::Key_Return || e->key() == Qt::Key_Enter)) {
            e->accept();
            return;
        }
        if (e->key() == Qt::Key_Return || e->key() == Qt::Key_Enter) {
            click();
            return;
        }
        QAbstractButton::keyPressEvent(e);
    }

private:
    bool m_active = true;
};

qreal lineHeightOf(const QFont& f) { return std::ceil(QFontMetricsF(f).height()); }

} // namespace

RoomFileCard::RoomFileCard(RoomFileCardInputs inputs, QWidget* parent)
    : QWidget(parent)
    , m_in(std::move(inputs))
{
    setObjectName(roomFileCardKey(m_in.meta.resourceId()));
    setFocusPolicy(Qt::TabFocus);
    setAttribute(Qt::WA_Hover);
    syncActions();
    probeCache();
}

RoomFileCard::~RoomFileCard() = default;

void RoomFileCard::setInputs(RoomFileCardInputs inputs)
{
    // Compared before m_in is overwritten. A change of progress, row state or error alone is no
    // reset, so a running download goes on.
    const bool reset = roomFileMetaFingerprint(inputs.meta) != roomFileMetaFingerprint(m_in.meta)
        || inputs.fileCache != m_in.fileCache;
    m_in = std::move(inputs);
    setObjectName(roomFileCardKey(m_in.meta.resourceId()));
    if (reset) {
        // A run of the older generation no longer touches these members when it resumes, so its
        // flags have to be cleared here.
        ++m_generation;
        m_localPath.reset();
        m_localPathFingerprint.reset();
        m_downloadProgress.reset();
        m_downloading = false;
        m_opening = false;
    }
    syncActions();
    if (reset)
        probeCache();
    updateGeometry();
    update();
}

RoomFileCard::Step RoomFileCard::step() const
{
    return { m_generation, roomFileMetaFingerprint(m_in.meta), m_in.fileCache };
}

bool RoomFileCard::isCurrent(const Step& s) const
{
    // The generation catches what the other two cannot: after a switch from file A to B and back
    // to A, fingerprint and cache match again but the generation is two higher, so the first run's
    // result is still refused.
    return m_generation == s.generation && roomFileMetaFingerprint(m_in.meta) == s.fingerprint && m_in.fileCache == s.cache;
}

void RoomFileCard::probeCache()
{
    if (!m_in.fileCache)
        return;
    const Step s = step();
    const auto path = m_in.fileCache->localPathOf(m_in.meta);
    // A miss writes nothing; both callers get here with m_localPath empty, so the card then simply
    // counts as not downloaded.
    if (isCurrent(s) && path) {
        m_localPath = path;
        m_localPathFingerprint = s.fingerprint;
        syncActions();
        update();
    }
}

bool RoomFileCard::localCopyReady() const
{
    // The path counts only for the file it was stored for; an empty stored fingerprint never
    // equals a real one.
    return m_localPath && m_localPathFingerprint == roomFileMetaFingerprint(m_in.meta);
}

bool RoomFileCard::spreadsheetVariant() const
{
    return m_in.onPreview && m_in.fileCache && m_in.rowState == RoomRowState::Sent && canPreviewRoomSpreadsheet(m_in.meta);
}

QString RoomFileCard::statusText() const
{
    // A running download's progress takes precedence over the upload's. statusColor() passes the
    // same arguments, so that wording and colour describe one state.
    return roomFileCardStatus(m_in.uploadAmbiguous, m_downloading, localCopyReady(), m_in.mine,
        m_downloading ? m_downloadProgress : m_in.uploadProgress, m_in.rowState)
        .text;
}

QColor RoomFileCard::statusColor() const
{
    return roomFileCardStatus(m_in.uploadAmbiguous, m_downloading, localCopyReady(), m_in.mine,
        m_downloading ? m_downloadProgress : m_in.uploadProgress, m_in.rowState)
        .color;
}

QString RoomFileCard::statusLine() const
{
    const QString size = m_in.meta.sizeLabel();
    // A send error replaces the status wording. paintEvent() repeats this choice and the
    // separator, because it draws the two parts in different colours.
    const QString tail = m_in.sendError ? *m_in.sendError : statusText();
    return size.isEmpty() ? tail : size + u" · "_s + tail;
}

bool RoomFileCard::showsProgressBar() const
{
    // No value means no bar, which is also the case for a download whose total size is unknown. An
    // upload shows it only on the user's own pending row.
    const auto progress = m_downloading ? m_downloadProgress : m_in.uploadProgress;
    return progress && (m_downloading || (m_in.mine && m_in.rowState == RoomRowState::Pending));
}

void RoomFileCard::tap()
{
    // The user's own file reacts only once it is sent; a file from someone else is not held back
    // by its row state. Without a cache even the preview is off.
    if (!m_in.fileCache || (m_in.mine && m_in.rowState != RoomRowState::Sent))
        return;
    if (m_in.onPreview && canPreviewRoomSpreadsheet(m_in.meta)) {
        m_in.onPreview();
        return;
    }
    openLocally();
}

void RoomFileCard::openLocally()
{
    // Repeats the test of tap() because the open action calls this directly. m_opening refuses a
    // second run while one is under way.
    if (!m_in.fileCache || m_opening || (m_in.mine && m_in.rowState != RoomRowState::Sent))
        return;
    spawn(runOpen());
}

Task<> RoomFileCard::runOpen()
{
    // The card can be destroyed while the coroutine waits, so the token is tested before any
    // member is read, also within one condition.
    const auto life = m_life.token();
    const quint64 generation = m_generation;
    m_opening = true;
    syncActions();
    update();
    try {
        auto run = downloadAndOpen(step());
        co_await std::move(run);
    } catch (const std::exception&) {
        if (life && m_generation == generation)
            showOpenFailure();
    }
    // With another generation, setInputs() has already cleared these flags and a newer run may
    // have set them again; clearing them here would break that run's state.
    if (!life || m_generation != generation)
        co_return;
    m_opening = false;
    m_downloading = false;
    m_downloadProgress.reset();
    syncActions();
    updateGeometry();
    update();
}

Task<> RoomFileCard::downloadAndOpen(Step s)
{
    const auto life = m_life.token();
    ImFileCacheAccess* cache = s.cache;
    // A copy, since setInputs() may replace m_in.meta during a wait while the later open call
    // still needs this file's type.
    const ImFileMeta meta = m_in.meta;
    const auto cached = cache->localPathOf(meta);
    if (!isCurrent(s))
        co_return;
    if (cached) {
        if (m_localPath != cached || m_localPathFingerprint != s.fingerprint) {
            m_localPath = cached;
            m_localPathFingerprint = s.fingerprint;
            update();
        }
        auto opening = cache->open(*cached, meta.mime);
        const bool ok = co_await std::move(opening);
        // Success ends quietly. A refused open falls through to the check at the end, which
        // reports it only if the card still shows this file.
        if (ok || !life)
            co_return;
    } else {
        m_downloading = true;
        // Starting at 0 instead of empty shows the bar at once, which makes the card's content 9
        // pixels taller, hence updateGeometry().
        m_downloadProgress = 0;
        syncActions();
        updateGeometry();
        update();
        // Holds its own copies of the token and the step, so a report arriving after the card is
        // gone or shows another file does nothing.
        auto progress = [this, life, s](qint64 received, qint64 total) {
            if (!life || !isCurrent(s))
                return;
            // Without a total there is no percentage, and the bar disappears. Otherwise 1536 of
            // 4096 bytes gives 37.5, rounded to 38; more bytes than announced stop at 100.
            if (total < 1)
                m_downloadProgress.reset();
            else
                m_downloadProgress = int(std::clamp<qint64>(std::llround(double(received) * 100.0 / double(total)), 0, 100));
            syncActions();
            updateGeometry();
            update();
        };
        auto downloading = cache->download(meta, progress);
        const auto path = co_await std::move(downloading);
        if (!life || !isCurrent(s))
            co_return;
        // The download state ends before the open call, so the card already shows the finished
        // copy while m_opening still keeps the open action inactive.
        m_downloading = false;
        m_downloadProgress.reset();
        m_localPath = path;
        // Path and fingerprint are set or cleared together; after a failed download both are empty
        // and the end of the method shows the notice.
        m_localPathFingerprint = path ? std::optional(s.fingerprint) : std::nullopt;
        syncActions();
        updateGeometry();
        update();
        if (path) {
            auto opening = cache->open(*path, meta.mime);
            const bool ok = co_await std::move(opening);
            if (ok || !life)
                co_return;
        }
    }
    if (life && isCurrent(s))
        showOpenFailure();
}

void RoomFileCard::showOpenFailure()
{
    ToastHost::show(this, u"无法打开文件，请重试；如已自定义保存位置，请检查文件夹权限或重新选择。"_s, kOpenFailureNoticeMs);
    Q_EMIT openFailed();
}

void RoomFileCard::syncActions()
{
    const bool variant = spreadsheetVariant();
    setCursor(variant ? Qt::PointingHandCursor : Qt::ArrowCursor);
    if (!variant) {
        // The two actions exist as a pair or not at all, so other code tests only m_previewAction.
        // Deleting a null pointer is harmless when this runs again.
        delete m_previewAction;
        delete m_openAction;
        m_previewAction = nullptr;
        m_openAction = nullptr;
        return;
    }
    const QString id = m_in.meta.resourceId();
    if (!m_previewAction) {
        m_previewAction = new FileAction(u"room-file-preview-"_s + id, this);
        connect(m_previewAction, &QAbstractButton::clicked, this, [this] { tap(); });
        m_openAction = new FileAction(u"room-file-open-"_s + id, this);
        connect(m_openAction, &QAbstractButton::clicked, this, [this] { openLocally(); });
        m_previewAction->show();
        m_openAction->show();
    }
    static_cast<FileAction*>(m_previewAction)->setLabel(u"预览"_s, true);
    // During a download the open action doubles as the status text. It stays inactive for the
    // whole run, whereas the preview remains usable.
    static_cast<FileAction*>(m_openAction)->setLabel(m_downloading ? statusText() : u"本地打开"_s, !m_opening);
    placeActions();
}

QSize RoomFileCard::sizeHint() const
{
    const qreal name = lineHeightOf(roomCardFont(13, 600));
    const qreal status = spreadsheetVariant() ? 24 : lineHeightOf(roomCardFont(11.5));
    // The taller of badge and text column decides. With a name row of 18 and a status row of 16
    // the column is 37, so the badge's 38 wins and the height is 58; the bar adds 9, giving 46 and
    // a height of 66.
    const qreal right = name + 3 + status + (showsProgressBar() ? 6 + 3 : 0);
    return QSize(kWidth, int(std::ceil(2 * kPadY + std::max<qreal>(kBadge, right))));
}

void RoomFileCard::resizeEvent(QResizeEvent*) { placeActions(); }

void RoomFileCard::placeActions()
{
    if (!m_previewAction)
        return;
    const qreal name = lineHeightOf(roomCardFont(13, 600));
    const QString size = m_in.meta.sizeLabel();
    // Without a size label the actions start at 12 + 38 + 10 = 60, the same left edge as the file
    // name.
    qreal x = kPadX + kBadge + kGap;
    if (!size.isEmpty())
        x += QFontMetricsF(roomCardFont(11.5)).horizontalAdvance(size + u" ·"_s) + 3;
    const int y = int(kPadY + name + 3);
    const QSize ps = m_previewAction->sizeHint();
    m_previewAction->setGeometry(int(x), y, ps.width(), ps.height());
    x += ps.width() + 3 + QFontMetricsF(roomCardFont(11.5)).horizontalAdvance(u"|"_s) + 3;
    const QSize os = m_openAction->sizeHint();
    // The open action gives way at the right edge: on a card 232 wide with x at 200 it gets at
    // most 20 pixels, and never a negative width.
    m_openAction->setGeometry(int(x), y, std::min(os.width(), std::max(0, width() - kPadX - int(x))), os.height());
}

void RoomFileCard::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    // Half a pixel inwards, so that the 1 pixel outline fills whole pixels and is not cut off at
    // the widget's edge.
    const QRectF card = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    p.setPen(QPen(kCardHairline, 1));
    p.setBrush(Qt::white);
    p.drawRoundedRect(card, 12, 12);
    const qreal name = lineHeightOf(roomCardFont(13, 600));
    const qreal status = spreadsheetVariant() ? 24 : lineHeightOf(roomCardFont(11.5));
    const qreal rightH = name + 3 + status + (showsProgressBar() ? 9 : 0);
    const qreal inner = height() - 2 * kPadY;
    // Centred in the padded height: a card 66 high leaves 46 inside, which puts the badge at 10 +
    // 4 = 14.
    const QRectF badge(kPadX, kPadY + (inner - kBadge) / 2, kBadge, kBadge);
    p.setPen(Qt::NoPen);
    p.setBrush(roomFileExtColor(m_in.meta.name));
    p.drawRoundedRect(badge, 9, 9);
    p.setFont(roomCardFont(10.5, 700));
    p.setPen(Qt::white);
    p.drawText(badge, Qt::AlignCenter, roomFileExtLabel(m_in.meta.name));

    const qreal x = kPadX + kBadge + kGap;
    const qreal w = width() - x - kPadX;
    qreal y = kPadY + (inner - rightH) / 2;
    const QFont nf = roomCardFont(13, 600);
    p.setFont(nf);
    p.setPen(QColor::fromRgba(0xFF202020));
    p.drawText(QRectF(x, y, w, name), Qt::AlignLeft | Qt::AlignVCenter,
        QFontMetricsF(nf).elidedText(roomFileNameElide(m_in.meta.name), Qt::ElideRight, w));
    y += name + 3;
    const QFont sf = roomCardFont(11.5);
    p.setFont(sf);
    const QString size = m_in.meta.sizeLabel();
    if (spreadsheetVariant()) {
        if (!size.isEmpty()) {
            p.setPen(kCardMuted);
            p.drawText(QRectF(x, y, w, status), Qt::AlignLeft | Qt::AlignVCenter, size + u" ·"_s);
        }
        if (m_previewAction) {
            const QRect pr = m_previewAction->geometry();
            p.setPen(kCardHairline);
            // QRect::right() is the last pixel inside the action, so adding 4 leaves the 3 pixel
            // gap that placeActions() reserved before the divider.
            p.drawText(QRectF(pr.right() + 4, y, 8, status), Qt::AlignLeft | Qt::AlignVCenter, u"|"_s);
        }
    } else {
        const QFontMetricsF fm(sf);
        qreal sx = x;
        if (!size.isEmpty()) {
            const QString head = size + u" · "_s;
            p.setPen(kCardMuted);
            p.drawText(QRectF(sx, y, w, status), Qt::AlignLeft | Qt::AlignVCenter, fm.elidedText(head, Qt::ElideRight, w));
            // Advances by the full width even if the head was elided, so the space left can turn
            // negative; the tail's width is therefore held at 0 or more.
            sx += fm.horizontalAdvance(head);
        }
        const QString tail = m_in.sendError ? *m_in.sendError : statusText();
        p.setPen(statusColor());
        p.drawText(QRectF(sx, y, std::max<qreal>(0, x + w - sx), status), Qt::AlignLeft | Qt::AlignVCenter,
            fm.elidedText(tail, Qt::ElideRight, std::max<qreal>(0, x + w - sx)));
    }
    y += status;
    if (showsProgressBar()) {
        y += 6;
        const int progress = m_downloading ? m_downloadProgress.value_or(0) : m_in.uploadProgress.value_or(0);
        p.setPen(Qt::NoPen);
        p.setBrush(QColor::fromRgba(0xFFEDEAE5));
        p.drawRoundedRect(QRectF(x, y, w, 3), 2, 2);
        p.setBrush(QColor::fromRgba(0xFFD97757));
        // The text column of a 232 wide card is 160, so 40 percent fills 64 pixels.
        p.drawRoundedRect(QRectF(x, y, w * std::clamp(progress, 0, 100) / 100.0, 3), 2, 2);
    }
    if (hasFocus()) {
        p.setPen(QPen(QColor::fromRgba(0x66D97757), 1.5));
        p.setBrush(Qt::NoBrush);
        p.drawRoundedRect(card.adjusted(1, 1, -1, -1), 11, 11);
    }
}

void RoomFileCard::mousePressEvent(QMouseEvent* event)
{
    // Accepting the left press makes the card receive the matching release; other buttons go on to
    // the parent.
    event->setAccepted(event->button() == Qt::LeftButton);
}

void RoomFileCard::mouseReleaseEvent(QMouseEvent* event)
{
    // Letting go outside the card cancels the tap, as with an ordinary button.
    if (event->button() != Qt::LeftButton || !rect().contains(event->position().toPoint())) {
        event->ignore();
        return;
    }
    event->accept();
    tap();
}

void RoomFileCard::keyPressEvent(QKeyEvent* event)
{
    if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter || event->key() == Qt::Key_Space) {
        tap();
        return;
    }
    QWidget::keyPressEvent(event);
}

} // namespace pelican
