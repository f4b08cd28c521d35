/*
 * Builds the file, video and voice views of message rows and lets them survive a rebuild of the
 * row around them. A view sits in a slot widget; when the slot is destroyed it hands the view to
 * the pool under the row's key, and a new row asking for that key in the same event loop pass gets
 * it back with fresh inputs. Views not reclaimed are deleted by a queued sweep. The functions in
 * between translate a row into the inputs of the particular view, and the factories returned at
 * the end join both parts.
 */
#include "ui/room/media/room_media_views.h"

#include "core/spawn.h"
#include "media/file_cache/im_file_access.h"
#include "ui/room/message/room_message_row.h"
#include "ui/room/message/room_view_contract.h"

#include <QVBoxLayout>

using namespace Qt::StringLiterals;

namespace pelican {

RoomMediaViewPool::~RoomMediaViewPool()
{
    // Pooled views have no parent, so the pool has to delete them. The entries are guarded
    // pointers, and one whose view died elsewhere is null, which delete accepts.
    for (auto& v : m_views)
        delete v.data();
}

QWidget* RoomMediaViewPool::take(const QString& key)
{
    const auto it = m_views.find(key);
    if (it == m_views.end())
        return nullptr;
    QWidget* view = it->data();
    // Removing the entry passes ownership to the caller; left in place, the next sweep would
    // delete a view that is in use again.
    m_views.erase(it);
    return view;
}

void RoomMediaViewPool::put(const QString& key, QWidget* view)
{
    if (!view)
        return;
    // A second view under the same key replaces the first, which is deleted since no one else owns
    // it. Putting the same view again must not delete it.
    if (auto old = m_views.take(key); old && old != view)
        delete old.data();
    // A widget without a parent is a top-level window, so it is hidden before it is detached.
    view->hide();
    view->setParent(nullptr);
    m_views.insert(key, view);
    if (!m_sweepQueued) {
        m_sweepQueued = true;
        // Queued, so it runs after the current pass has returned to the event loop and rows
        // rebuilt in that pass have had their chance to take views back. One sweep covers all puts
        // until it runs, and a destroyed pool cancels the call.
        QMetaObject::invokeMethod(this, [this] { sweep(); }, Qt::QueuedConnection);
    }
}

void RoomMediaViewPool::sweep()
{
    // Cleared before deleting, so that a put caused by one of the destructors below queues a new
    // sweep.
    m_sweepQueued = false;
    // The map is emptied first; destructors that reach the pool then work on the new map and not
    // on the one being walked.
    const auto views = std::exchange(m_views, {});
    for (const auto& v : views)
        delete v.data();
}

namespace {

// The slot a row puts its media view into: it gives the view back to the pool when the row
// drops it, and measures as the view does.
class RoomMediaSlot : public QWidget {
public:
    RoomMediaSlot(RoomMediaViewPool* pool, QString key, QWidget* view, QWidget* parent)
        : QWidget(parent)
        , m_pool(pool)
        , m_key(std::move(key))
        , m_view(view)
    {
        setObjectName(u"room-media-slot"_s);
        view->setParent(this);
        // The pool hid the view, and setting a parent hides a widget as well, so it has to be
        // shown explicitly.
        view->show();
        setSizePolicy(view->sizePolicy());
    }
    ~RoomMediaSlot() override
    {
        // Has to happen in this destructor's body, because the QWidget base destructor deletes
        // remaining children. If the pool is already gone, the view stays a child and is deleted
        // that way.
        if (m_pool && m_view)
            m_pool->put(m_key, m_view);
    }
    QWidget* view() const { return m_view; }
    QSize sizeHint() const override { return m_view ? m_view->sizeHint() : QSize(); }
    bool hasHeightForWidth() const override { return m_view && m_view->hasHeightForWidth(); }
    int heightForWidth(int w) const override { return m_view ? m_view->heightForWidth(w) : 0; }

protected:
    void resizeEvent(QResizeEvent*) override
    {
        if (m_view)
            m_view->setGeometry(rect());
    }

private:
    QPointer<RoomMediaViewPool> m_pool;
    QString m_key;
    QPointer<QWidget> m_view;
};

VideoMessageCardState videoStateOf(const RoomChatRow& row)
{
    // An ambiguous upload wins over the row state, so a Pending or Failed row is still shown as
    // Ambiguous.
    if (row.uploadPhase == ImFileSendPhase::Ambiguous)
        return VideoMessageCardState::Ambiguous;
    switch (row.state) {
    case RoomRowState::Pending: return VideoMessageCardState::Pending;
    case RoomRowState::Failed: return VideoMessageCardState::Failed;
    case RoomRowState::Sent: break;
    }
    return VideoMessageCardState::Sent;
}

// The cached copy, else a download; nothing when no path results.
Task<std::optional<QString>> pathOf(ImFileCacheAccess* cache, ImFileMeta meta)
{
    if (auto path = cache->localPathOf(meta))
        co_return path;
    auto downloading = cache->download(meta);
    co_return co_await std::move(downloading);
}

// Wraps a plain callback as a task. The function is taken by value, so the coroutine holds its own
// copy.
Task<> startForward(std::function<void()> forward)
{
    forward();
    co_return;
}

Task<> openVideoExternally(ImFileCacheAccess* cache, ImFileMeta meta)
{
    auto finding = pathOf(cache, meta);
    const auto path = co_await std::move(finding);
    // Ends quietly when neither the cache nor a download gave a path.
    if (path) {
        auto opening = cache->open(*path, meta.mime);
        co_await std::move(opening);
    }
}

// The closures only start the coroutines: nothing of them is read after a wait.
void addFileActions(VideoMessageCardInputs& v, const RoomMessageRowInputs& in, const ImFileMeta& meta)
{
    // Reads v.playable, so callers have to set it before calling this. Without a cache both
    // actions stay unset.
    if (!v.playable || !in.fileCache)
        return;
    ImFileCacheAccess* cache = in.fileCache;
    // Saving also needs the file actions service, whereas opening externally needs only the cache.
    if (in.fileActions)
        v.onDownload = [cache, actions = in.fileActions, meta] { return roomSaveImFile(cache, actions, meta); };
    v.onOpenExternally = [cache, meta] { return openVideoExternally(cache, meta); };
}

} // namespace

RoomFileCardInputs roomFileCardInputsFor(const RoomMessageRowInputs& in)
{
    const auto& row = in.row;
    RoomFileCardInputs f;
    f.meta = row.fileMeta.value_or(ImFileMeta {});
    f.mine = row.mine;
    f.rowState = row.state;
    f.fileCache = in.fileCache;
    f.uploadAmbiguous = row.uploadPhase == ImFileSendPhase::Ambiguous;
    f.uploadProgress = roomUploadPercent(row);
    f.sendError = row.sendError;
    // An empty callback here turns off the card's spreadsheet variant, and a tap then opens the
    // file.
    f.onPreview = in.onPreviewSpreadsheet;
    return f;
}

VideoMessageCardInputs roomVideoCardInputsFor(const RoomMessageRowInputs& in)
{
    const auto& row = in.row;
    VideoMessageCardInputs v;
    const QString client = row.pendingId.value_or(QString());
    const QString local = row.localPreviewPath.value_or(QString());
    // A local preview together with a pending id comes first, even if remote metadata is present.
    // Next is a remote VOD file, and otherwise a placeholder named by the pending id, or by
    // message id, sequence number or 0: message id 42 gives "message-42".
    if (!local.isEmpty() && !client.isEmpty())
        v.source = VideoMessageSource::local(client, local);
    else if (row.fileMeta && row.fileMeta->isVod())
        v.source = VideoMessageSource::remote(*row.fileMeta);
    else
        v.source = VideoMessageSource::placeholder(!client.isEmpty()
                ? client
                : u"message-"_s + QString::number(row.msgId ? *row.msgId : row.seq.value_or(0)));
    // Decided separately from the source above: a row still uploading can show its local preview
    // without being playable.
    v.playable = row.state == RoomRowState::Sent && row.fileMeta && row.fileMeta->isVod()
        && row.fileMeta->mime.startsWith(u"video/"_s);
    v.state = videoStateOf(row);
    v.uploadProgress = row.uploadProgress;
    v.statusText = row.sendError;
    v.runtimeAvailability = in.mediaRuntime;
    if (v.playable && in.onForward)
        v.onForward = [fn = in.onForward] { return startForward(fn); };
    if (row.fileMeta)
        addFileActions(v, in, *row.fileMeta);
    return v;
}

VideoMessageCardInputs roomRichVideoCardInputsFor(const RoomMessageRowInputs& in, int blockIndex)
{
    const auto& row = in.row;
    VideoMessageCardInputs v;
    // A missing body, an index out of range or a block without a file yields default metadata
    // instead of an access past the end.
    const ImFileMeta meta = row.richBody && blockIndex >= 0 && blockIndex < int(row.richBody->blocks.size())
            && row.richBody->blocks[std::size_t(blockIndex)].file
        ? *row.richBody->blocks[std::size_t(blockIndex)].file
        : ImFileMeta {};
    v.source = VideoMessageSource::remote(meta);
    v.playable = row.state == RoomRowState::Sent && meta.mime.startsWith(u"video/"_s);
    v.state = videoStateOf(row);
    v.uploadProgress = 0;
    v.runtimeAvailability = in.mediaRuntime;
    addFileActions(v, in, meta);
    return v;
}

RoomVoiceMessageBubbleInputs roomVoiceBubbleInputsFor(const RoomMessageRowInputs& in)
{
    const auto& row = in.row;
    RoomVoiceMessageBubbleInputs b;
    // Rows without a sequence number keep the default keys, since all four are derived from it.
    if (row.seq) {
        b.bubbleKey = roomVoiceBubbleKey(*row.seq);
        b.transcriptKey = roomVoiceTranscriptKey(*row.seq);
        b.transcriptRetryKey = roomVoiceTranscriptRetryKey(*row.seq);
        b.unreadKey = roomVoiceUnreadKey(*row.seq);
    }
    b.meta = row.fileMeta.value_or(ImFileMeta {});
    b.mine = row.mine;
    b.desktop = in.desktop;
    b.directionalCorners = !in.hasReactions;
    b.fileAccess = in.fileCache;
    // Playback needs a sent voice file and an available media runtime; otherwise the bubble is
    // built with canPlay false.
    b.canPlay = row.state == RoomRowState::Sent && row.fileMeta && row.fileMeta->isVoice()
        && in.mediaRuntime == ImMediaRuntimeAvailability::Available;
    b.rowState = row.state;
    b.unread = in.voiceUnread;
    b.onListened = in.onVoiceListened;
    b.transcript = in.voiceTranscript;
    b.showTranscript = in.voiceTranscriptExpanded;
    b.transcriptLoading = in.voiceTranscriptLoading;
    b.transcriptFailed = in.voiceTranscriptFailed;
    b.onRetryTranscript = in.onRetryVoiceTranscript;
    return b;
}

QString roomMediaViewKey(const RoomMessageRowInputs& in, const QString& slot)
{
    // The slot name keeps several views of one row apart, for instance "rich-video-0" and
    // "rich-video-1".
    return roomMessageRowKey(in.row) + u'|' + slot;
}

std::shared_ptr<const RoomMessageMediaViews> makeRoomMessageMediaViews(RoomMediaViewPool* pool,
    RoomMediaViewInputs services)
{
    auto views = std::make_shared<RoomMessageMediaViews>();
    // Guarded because the returned factories may outlive the pool; once it is gone they hand out
    // bare views without a slot.
    QPointer<RoomMediaViewPool> guard = pool;
    // A view made without a parent is only measured: it is never pooled and starts nothing.
    auto place = [guard](const QString& key, QWidget* parent, auto reuse, auto make) -> QWidget* {
        using View = std::remove_pointer_t<decltype(make())>;
        if (!parent || !guard)
            return make();
        QWidget* held = guard->take(key);
        // The cast yields null both for a missing view and for one of another type under the same
        // key. The latter is deleted and a new view made; deleting null does nothing.
        View* view = qobject_cast<View*>(held);
        if (view) {
            // Passes new inputs to the living view rather than rebuilding it, so a file card
            // showing the same file from the same cache keeps its running download.
            reuse(view);
        } else {
            delete held;
            view = make();
        }
        return new RoomMediaSlot(guard, key, view, parent);
    };
    views->file = [place](const RoomMessageRowInputs& in, QWidget* parent) -> QWidget* {
        auto inputs = roomFileCardInputsFor(in);
        // The lambdas capture inputs by reference, which holds because place calls them before it
        // returns.
        return place(roomMediaViewKey(in, u"file"_s), parent,
            [&](RoomFileCard* v) { v->setInputs(inputs); }, [&] { return new RoomFileCard(inputs); });
    };
    views->video = [place, services](const RoomMessageRowInputs& in, QWidget* parent) -> QWidget* {
        auto inputs = roomVideoCardInputsFor(in);
        // The services were captured by value, so the factories do not depend on the caller's
        // struct staying alive.
        inputs.sessionFactory = services.videoSessions;
        inputs.playerFactory = services.videoPlayer;
        return place(roomMediaViewKey(in, u"video"_s), parent,
            [&](VideoMessageCard* v) { v->setInputs(inputs); }, [&] { return new VideoMessageCard(inputs); });
    };
    views->richVideo = [place, services](const RoomMessageRowInputs& in, int index, QWidget* parent) -> QWidget* {
        auto inputs = roomRichVideoCardInputsFor(in, index);
        inputs.sessionFactory = services.videoSessions;
        inputs.playerFactory = services.videoPlayer;
        return place(roomMediaViewKey(in, u"rich-video-"_s + QString::number(index)), parent,
            [&](VideoMessageCard* v) { v->setInputs(inputs); }, [&] { return new VideoMessageCard(inputs); });
    };
    views->voice = [place, services](const RoomMessageRowInputs& in, QWidget* parent) -> QWidget* {
        auto inputs = roomVoiceBubbleInputsFor(in);
        inputs.playbackFactory = services.voicePlayback;
        return place(roomMediaViewKey(in, u"voice"_s), parent,
            [&](RoomVoiceMessageBubble* v) { v->setInputs(inputs); }, [&] { return new RoomVoiceMessageBubble(inputs); });
    };
    return views;
}

} // namespace pelican
