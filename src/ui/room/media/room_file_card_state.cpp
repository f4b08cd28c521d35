/*
 * Tracks the cached copy, the download and the opening of one chat file, and lays out and paints
 * the card that shows them. A tap either calls the preview callback or starts runOpen, which
 * awaits downloadAndOpen and then clears the busy flags. A generation counter, the file's
 * fingerprint and the cache pointer tie a suspended coroutine to the inputs it began with, so
 * setInputs can swap the file without cancelling anything. Measuring, geometry and painting read
 * the same state, and the sums in roomFileCardSize and roomFileCardGeometry have to agree or the
 * lines no longer fit the box.
 */
#include "ui/room/media/room_file_card_state.h"

#include "core/spawn.h"
#include "media/file_cache/im_file_access.h"
#include "state/room/room_spreadsheet_preview_controller.h"
#include "ui/kit/overlays/notice_pill.h"
#include "ui/room/message/room_card_text.h"
#include "ui/room/message/room_view_contract.h"

#include <QFontMetricsF>
#include <QPainter>
#include <QWidget>

#include <algorithm>
#include <cmath>

using namespace Qt::StringLiterals;

namespace pelican {

namespace {

const QColor kFcCardMuted = QColor::fromRgba(0xFF9A9A9A);
// The top byte is alpha: 0x12 is 18 of 255, about 7 percent, so this draws as a faint tint.
const QColor kFcCardHairline = QColor::fromRgba(0x121F1D1A);
// Equal to RoomFileCard::kWidth but declared separately, so the two have to be changed together.
constexpr qreal kFcWidth = 232;
constexpr qreal kFcPadX = 12;
constexpr qreal kFcPadY = 10;
constexpr qreal kFcBadge = 38;
constexpr qreal kFcGap = 10;
constexpr qreal kFcActionHeight = 24;

// Rounded up so that a fractional font height, say 17.3, reserves 18 whole units and the text is
// not cut.
qreal fileCardLineHeight(const QFont& f) { return std::ceil(QFontMetricsF(f).height()); }

qreal fileCardActionWidth(const QString& label)
{
    return std::ceil(QFontMetricsF(roomCardFont(11.5)).horizontalAdvance(label)) + 4;
}

} // namespace

RoomFileCardState::RoomFileCardState(RoomFileCardInputs inputs, QWidget* host)
    : QObject(host)
    , m_in(std::move(inputs))
    , m_host(host)
{
    // A hit emits changed() before anyone can have connected, so the creator has to read the state
    // itself after construction.
    probeCache();
}

RoomFileCardState::~RoomFileCardState() = default;

void RoomFileCardState::setInputs(RoomFileCardInputs inputs)
{
    // Compared before m_in is overwritten. An update that touches neither the fingerprint nor the
    // cache, such as new upload progress, keeps a running download and the known path.
    const bool reset = roomFileMetaFingerprint(inputs.meta) != roomFileMetaFingerprint(m_in.meta)
        || inputs.fileCache != m_in.fileCache;
    m_in = std::move(inputs);
    if (reset) {
        // Outdates waiting coroutines even when the inputs change back: going from file A to B and
        // again to A restores the fingerprint, but the generation is two higher.
        ++m_generation;
        m_localPath.reset();
        m_localPathFingerprint.reset();
        m_downloadProgress.reset();
        m_downloading = false;
        // Lets the new file be opened while the coroutine of the old one is still suspended; that
        // one sees the new generation and leaves the flags alone.
        m_opening = false;
        probeCache();
    }
    Q_EMIT changed();
}

RoomFileCardState::Step RoomFileCardState::step() const
{
    return { m_generation, roomFileMetaFingerprint(m_in.meta), m_in.fileCache };
}

bool RoomFileCardState::isCurrent(const Step& s) const
{
    return m_generation == s.generation && roomFileMetaFingerprint(m_in.meta) == s.fingerprint && m_in.fileCache == s.cache;
}

void RoomFileCardState::probeCache()
{
    if (!m_in.fileCache)
        return;
    const Step s = step();
    const auto path = m_in.fileCache->localPathOf(m_in.meta);
    if (isCurrent(s) && path) {
        m_localPath = path;
        m_localPathFingerprint = s.fingerprint;
        Q_EMIT changed();
    }
}

bool RoomFileCardState::localCopyReady() const
{
    // The path is stored with the fingerprint it was found for, and a path belonging to other
    // metadata does not count as ready.
    return m_localPath && m_localPathFingerprint == roomFileMetaFingerprint(m_in.meta);
}

bool RoomFileCardState::spreadsheetVariant() const
{
    return m_in.onPreview && m_in.fileCache && m_in.rowState == RoomRowState::Sent && canPreviewRoomSpreadsheet(m_in.meta);
}

bool RoomFileCardState::tappable() const
{
    // Without a cache there is nowhere to open from. The user's own message has to be Sent first,
    // while messages of others are not held back by their row state.
    return m_in.fileCache && !(m_in.mine && m_in.rowState != RoomRowState::Sent);
}

QString RoomFileCardState::statusText() const
{
    // While a download runs its progress replaces the upload's, so the two are never mixed in one
    // status; statusColor passes the same arguments to keep text and colour in step.
    return roomFileCardStatus(m_in.uploadAmbiguous, m_downloading, localCopyReady(), m_in.mine,
        m_downloading ? m_downloadProgress : m_in.uploadProgress, m_in.rowState)
        .text;
}

QColor RoomFileCardState::statusColor() const
{
    return roomFileCardStatus(m_in.uploadAmbiguous, m_downloading, localCopyReady(), m_in.mine,
        m_downloading ? m_downloadProgress : m_in.uploadProgress, m_in.rowState)
        .color;
}

QString RoomFileCardState::statusLine() const
{
    const QString size = m_in.meta.sizeLabel();
    const QString tail = m_in.sendError ? *m_in.sendError : statusText();
    return size.isEmpty() ? tail : size + u" · "_s + tail;
}

bool RoomFileCardState::showsProgressBar() const
{
    const auto progress = m_downloading ? m_downloadProgress : m_in.uploadProgress;
    // A download of unknown total has no progress value and therefore no bar, although
    // m_downloading is set.
    return progress && (m_downloading || (m_in.mine && m_in.rowState == RoomRowState::Pending));
}

int RoomFileCardState::barProgress() const
{
    return std::clamp(m_downloading ? m_downloadProgress.value_or(0) : m_in.uploadProgress.value_or(0), 0, 100);
}

void RoomFileCardState::tap()
{
    if (!tappable())
        return;
    if (m_in.onPreview && canPreviewRoomSpreadsheet(m_in.meta)) {
        m_in.onPreview();
        return;
    }
    openLocally();
}

void RoomFileCardState::openLocally()
{
    // m_opening stays set through both download and open, so repeated taps start one run and not
    // several.
    if (!tappable() || m_opening)
        return;
    spawn(runOpen());
}

Task<> RoomFileCardState::runOpen()
{
    // The token is a local of the coroutine and can still be asked after a wait during which this
    // object was destroyed.
    const auto life = m_life.token();
    const quint64 generation = m_generation;
    m_opening = true;
    Q_EMIT changed();
    try {
        auto run = downloadAndOpen(step());
        co_await std::move(run);
    } catch (const std::exception&) {
        // The token is tested first because reading m_generation needs a living object.
        if (life && m_generation == generation)
            showOpenFailure();
    }
    // Tested again because the wait, or a slot reached through the failure notice, may have
    // destroyed or reset the card. After a reset the flags belong to the newer inputs.
    if (!life || m_generation != generation)
        co_return;
    m_opening = false;
    // Also needed when the download throws, since the resets inside downloadAndOpen are skipped
    // then.
    m_downloading = false;
    m_downloadProgress.reset();
    Q_EMIT changed();
}

Task<> RoomFileCardState::downloadAndOpen(Step s)
{
    const auto life = m_life.token();
    ImFileCacheAccess* cache = s.cache;
    // Copied because setInputs may replace m_in.meta during the waits below, while the download
    // and the open still need the original name and type.
    const ImFileMeta meta = m_in.meta;
    const auto cached = cache->localPathOf(meta);
    if (!isCurrent(s))
        co_return;
    if (cached) {
        if (m_localPath != cached || m_localPathFingerprint != s.fingerprint) {
            m_localPath = cached;
            m_localPathFingerprint = s.fingerprint;
            Q_EMIT changed();
        }
        auto opening = cache->open(*cached, meta.mime);
        const bool ok = co_await std::move(opening);
        // A failed open falls through to the check at the end, which reports it only if the inputs
        // are still the same.
        if (ok || !life)
            co_return;
    } else {
        m_downloading = true;
        m_downloadProgress = 0;
        Q_EMIT changed();
        // Holds its own token and step, so a report arriving after the card is gone or shows
        // another file changes nothing.
        auto progress = [this, life, s](qint64 received, qint64 total) {
            if (!life || !isCurrent(s))
                return;
            // A total below 1 means no percentage can be computed, and it would otherwise be a
            // division by zero. With 50 of 200 bytes the result is 25.
            if (total < 1)
                m_downloadProgress.reset();
            else
                m_downloadProgress = int(std::clamp<qint64>(std::llround(double(received) * 100.0 / double(total)), 0, 100));
            Q_EMIT changed();
        };
        auto downloading = cache->download(meta, progress);
        const auto path = co_await std::move(downloading);
        if (!life || !isCurrent(s))
            co_return;
        m_downloading = false;
        m_downloadProgress.reset();
        m_localPath = path;
        // Path and fingerprint are set or cleared together. Without a path the code runs on to the
        // failure notice below.
        m_localPathFingerprint = path ? std::optional(s.fingerprint) : std::nullopt;
        Q_EMIT changed();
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

void RoomFileCardState::showOpenFailure()
{
    // The host is a guarded pointer and may be null; the signal goes out either way. From
    // downloadAndOpen it is emitted while m_opening is still true, so a slot calling openLocally
    // directly is ignored.
    if (m_host)
        ToastHost::show(m_host, u"无法打开文件，请重试；如已自定义保存位置，请检查文件夹权限或重新选择。"_s, kOpenFailureNoticeMs);
    Q_EMIT openFailed();
}

QSizeF roomFileCardSize(const RoomFileCardState& state)
{
    return roomFileCardSize(state.spreadsheetVariant(), state.showsProgressBar());
}

QSizeF roomFileCardSize(bool spreadsheetVariant, bool progressBar)
{
    const qreal name = fileCardLineHeight(roomCardFont(13, 600));
    const qreal status = spreadsheetVariant ? kFcActionHeight : fileCardLineHeight(roomCardFont(11.5));
    // With a name height of 18 and a status height of 16 the column is 37, less than the badge, so
    // the card is 20 + 38 = 58 high. A bar adds 9, giving 46 and a height of 66.
    const qreal right = name + 3 + status + (progressBar ? 6 + 3 : 0);
    return QSizeF(kFcWidth, std::ceil(2 * kFcPadY + std::max<qreal>(kFcBadge, right)));
}

RoomFileCardGeometry roomFileCardGeometry(const RoomFileCardState& state, QSizeF size)
{
    RoomFileCardGeometry g;
    const qreal name = fileCardLineHeight(roomCardFont(13, 600));
    const bool variant = state.spreadsheetVariant();
    const qreal status = variant ? kFcActionHeight : fileCardLineHeight(roomCardFont(11.5));
    const qreal rightH = name + 3 + status + (state.showsProgressBar() ? 9 : 0);
    const qreal inner = size.height() - 2 * kFcPadY;
    g.badge = QRectF(kFcPadX, kFcPadY + (inner - kFcBadge) / 2, kFcBadge, kFcBadge);
    // This is 12 + 38 + 10 = 60, which leaves 232 - 60 - 12 = 160 for the text at the natural
    // width.
    const qreal x = kFcPadX + kFcBadge + kFcGap;
    const qreal w = size.width() - x - kFcPadX;
    qreal y = kFcPadY + (inner - rightH) / 2;
    g.name = QRectF(x, y, w, name);
    y += name + 3;
    g.status = QRectF(x, y, w, status);
    if (variant) {
        // The actions sit on the status line's grid, below the name.
        const QFontMetricsF fm(roomCardFont(11.5));
        const QString sizeLabel = state.inputs().meta.sizeLabel();
        qreal ax = x;
        if (!sizeLabel.isEmpty())
            ax += fm.horizontalAdvance(sizeLabel + u" ·"_s) + 3;
        const qreal ay = std::floor(kFcPadY + name + 3);
        g.previewAction = QRectF(std::floor(ax), ay, fileCardActionWidth(u"预览"_s), kFcActionHeight);
        g.separator = QRectF(g.previewAction.x() + g.previewAction.width() + 3, y, 8, status);
        // Adds up the same gaps as the separator's rectangle, but keeps the fraction of ax; only
        // the finished positions are floored.
        ax += g.previewAction.width() + 3 + fm.horizontalAdvance(u"|"_s) + 3;
        const QString open = state.downloading() ? state.statusText() : u"本地打开"_s;
        // Cut at the right padding and never negative: starting at 150 in a card 232 wide, at most
        // 70 remains. The label can be the longer download status, so its width changes as the
        // download runs.
        g.openAction = QRectF(std::floor(ax), ay,
            std::min(fileCardActionWidth(open), std::max<qreal>(0, std::floor(size.width() - kFcPadX - std::floor(ax)))), kFcActionHeight);
    }
    y += status;
    // The 6 above and the 3 of height are the 9 reserved in rightH.
    if (state.showsProgressBar())
        g.bar = QRectF(x, y + 6, w, 3);
    return g;
}

void paintRoomFileCard(QPainter& p, const QRectF& box, const RoomFileCardState& state, bool focused)
{
    p.save();
    p.translate(box.topLeft());
    p.setRenderHint(QPainter::Antialiasing);
    const RoomFileCardGeometry g = roomFileCardGeometry(state, box.size());
    // Inset by half the pen width, so the 1 unit outline lies wholly inside the box.
    const QRectF card = QRectF(QPointF(0, 0), box.size()).adjusted(0.5, 0.5, -0.5, -0.5);
    p.setPen(QPen(kFcCardHairline, 1));
    p.setBrush(Qt::white);
    p.drawRoundedRect(card, 12, 12);
    const ImFileMeta& meta = state.inputs().meta;
    p.setPen(Qt::NoPen);
    p.setBrush(roomFileExtColor(meta.name));
    p.drawRoundedRect(g.badge, 9, 9);
    p.setFont(roomCardFont(10.5, 700));
    p.setPen(Qt::white);
    p.drawText(g.badge, Qt::AlignCenter, roomFileExtLabel(meta.name));

    const QFont nf = roomCardFont(13, 600);
    p.setFont(nf);
    p.setPen(QColor::fromRgba(0xFF202020));
    p.drawText(g.name, Qt::AlignLeft | Qt::AlignVCenter,
        QFontMetricsF(nf).elidedText(roomFileNameElide(meta.name), Qt::ElideRight, g.name.width()));
    const QFont sf = roomCardFont(11.5);
    p.setFont(sf);
    const QString size = meta.sizeLabel();
    const QRectF& line = g.status;
    if (state.spreadsheetVariant()) {
        if (!size.isEmpty()) {
            p.setPen(kFcCardMuted);
            p.drawText(line, Qt::AlignLeft | Qt::AlignVCenter, size + u" ·"_s);
        }
        p.setPen(kFcCardHairline);
        p.drawText(g.separator, Qt::AlignLeft | Qt::AlignVCenter, u"|"_s);
    } else {
        const QFontMetricsF fm(sf);
        qreal sx = line.x();
        if (!size.isEmpty()) {
            const QString head = size + u" · "_s;
            p.setPen(kFcCardMuted);
            p.drawText(line, Qt::AlignLeft | Qt::AlignVCenter, fm.elidedText(head, Qt::ElideRight, line.width()));
            // Advances by the full width of the head even if it was elided; the room left is then
            // clamped to 0 rather than going negative.
            sx += fm.horizontalAdvance(head);
        }
        const QString tail = state.inputs().sendError ? *state.inputs().sendError : state.statusText();
        const qreal room = std::max<qreal>(0, line.right() - sx);
        p.setPen(state.statusColor());
        p.drawText(QRectF(sx, line.y(), room, line.height()), Qt::AlignLeft | Qt::AlignVCenter,
            fm.elidedText(tail, Qt::ElideRight, room));
    }
    if (!g.bar.isEmpty()) {
        p.setPen(Qt::NoPen);
        p.setBrush(QColor::fromRgba(0xFFEDEAE5));
        p.drawRoundedRect(g.bar, 2, 2);
        p.setBrush(QColor::fromRgba(0xFFD97757));
        // At 40 percent a bar 160 wide is filled for 64.
        p.drawRoundedRect(QRectF(g.bar.topLeft(), QSizeF(g.bar.width() * state.barProgress() / 100.0, g.bar.height())), 2, 2);
    }
    if (focused) {
        p.setPen(QPen(QColor::fromRgba(0x66D97757), 1.5));
        p.setBrush(Qt::NoBrush);
        p.drawRoundedRect(card.adjusted(1, 1, -1, -1), 11, 11);
    }
    p.restore();
}

} // namespace pelican
