/*
 * Stages images and files for a conversation, uploads them and deletes temporary copies once they
 * are no longer needed. Both kinds of draft share one list per conversation and differ in isFile.
 * addDrafts fills that list, uploadImageDrafts sends the drafts without a result and writes each
 * outcome back by draft id, and removing or clearing drafts cancels their uploads. Owned temporary
 * files go through retireOwnedPathQuietly, which puts off the deletion while m_draftFiles still
 * counts an upload of that path. DraftFiles::release must therefore follow each finished round of
 * uploads.
 */
#include "state/assistant/assistant_controller.h"

#include "media/upload/doc_upload_client.h"
#include "media/upload/im_media_upload_client.h"
#include "media/upload/im_upload_cancel_token.h"
#include "media/upload/im_upload_request.h"
#include "media/upload/vod_upload_client.h"

#include <QFile>

#include <vector>

using namespace Qt::StringLiterals;

namespace pelican {

namespace {

void deleteDraftFileQuietly(const QString& path)
{
    if (!path.isEmpty())
        QFile::remove(path);
}

} // namespace

// A null uploader makes the next mediaUploader() call build the default one.
void AssistantController::setMediaUploader(std::shared_ptr<const ImMediaUploadClient> uploader)
{
    m_mediaUploader = std::move(uploader);
}

// Builds the default uploader on first use and keeps it, so later calls share one object. The
// reference points into m_mediaUploader and should be used at once, since setMediaUploader can
// replace that object.
const ImMediaUploadClient& AssistantController::mediaUploader()
{
    if (!m_mediaUploader) {
        DocUploadOptions options;
        options.activityRegistry = m_activityRegistry;
        const DocUploadClient doc(std::move(options));
        // The document client receives the registry pointer as it is, even when null. The video
        // client takes a reference, so it needs the fallback to activityRegistry().
        const VodUploadClient vod = m_activityRegistry
            ? VodUploadClient::production(*m_activityRegistry, VodUploadTimeouts {})
            : VodUploadClient::production(activityRegistry(), VodUploadTimeouts {});
        m_mediaUploader = std::make_shared<const ImMediaUploadClient>(ImMediaUploadClient::over(doc, vod));
    }
    return *m_mediaUploader;
}

QList<AssistantImageDraft> AssistantController::currentImageDrafts() const
{
    QList<AssistantImageDraft> out;
    // value() gives an empty list for a conversation without drafts and adds no entry to the map.
    for (const AssistantImageDraft& d : m_imageDrafts.value(m_currentConversationId))
        if (!d.isFile)
            out.append(d);
    return out;
}

QList<AssistantImageDraft> AssistantController::currentFileDrafts() const
{
    QList<AssistantImageDraft> out;
    for (const AssistantImageDraft& d : m_imageDrafts.value(m_currentConversationId))
        if (d.isFile)
            out.append(d);
    return out;
}

AssistantImageStageNotice AssistantController::addImageDrafts(const QList<LocalFile>& candidates)
{
    return addDrafts(candidates, false);
}

AssistantImageStageNotice AssistantController::addFileDrafts(const QList<LocalFile>& candidates)
{
    return addDrafts(candidates, true);
}

// Takes charge of the candidates' temporary files: each one either becomes a draft or is handed to
// retireRejectedCandidates. The returned notice comes from the gate, or is a default one when
// staging is blocked.
AssistantImageStageNotice AssistantController::addDrafts(const QList<LocalFile>& candidates, bool files)
{
    // The drafts must not change under a running send. The empty accepted list marks all
    // candidates as rejected, so their owned files do not stay behind.
    if (m_fenced || isConversationSending(m_currentConversationId)) {
        retireRejectedCandidates(candidates, {});
        return {};
    }
    // Both lists run parallel to candidates, because the gate answers with indices into them.
    QList<bool> acceptable;
    QList<qint64> sizes;
    for (const LocalFile& c : candidates) {
        sizes.append(c.size);
        acceptable.append(files ? assistantFileAcceptable(c) : assistantImageSignatureOk(c.path));
    }
    // The lookup adds an empty entry for a new conversation; it is taken out again below if
    // nothing was accepted.
    QList<AssistantImageDraft>& drafts = m_imageDrafts[m_currentConversationId];
    int existing = 0;
    // Images and files have separate limits. With three image drafts and one file draft, adding
    // files starts from an existing count of 1.
    for (const AssistantImageDraft& d : drafts)
        existing += d.isFile == files ? 1 : 0;
    const AssistantDraftGate gate = gateImageCandidates(
        existing, acceptable, sizes, files ? kAssistantMaxFileDrafts : kAssistantMaxImageDrafts);
    for (const int i : gate.accepted) {
        // The id is the key for the upload token and for writing the result back, so it must be
        // unique; the running number sets apart ids made by this controller.
        const QString id = u"imgdraft-%1-%2"_s.arg(m_draftSequence++).arg(mintId(u"imgdraft"_s));
        drafts.append(AssistantImageDraft { candidates[i], id, files, std::nullopt });
    }
    if (drafts.isEmpty())
        m_imageDrafts.remove(m_currentConversationId);
    if (!gate.accepted.isEmpty()) {
        ++m_revision;
        notifyIfActive();
    }
    retireRejectedCandidates(candidates, gate.accepted);
    return gate.notice;
}

// Retires the files of candidates that were not accepted, except where an accepted one uses the
// same path. For candidates [a, a] with only index 0 accepted, index 1 is rejected but file a
// stays, because the draft needs it.
void AssistantController::retireRejectedCandidates(const QList<LocalFile>& candidates, const QList<int>& accepted)
{
    QSet<QString> kept;
    for (const int i : accepted)
        if (!candidates[i].path.isEmpty())
            kept.insert(candidates[i].path);
    for (int i = 0; i < candidates.size(); ++i)
        if (!accepted.contains(i) && !kept.contains(candidates[i].path))
            retireOwnedPathQuietly(candidates[i].path, candidates[i].ownedTemporary);
}

// Leaves paths alone that are not owned. An owned path that is still being uploaded is only noted
// in deferred, and DraftFiles::release deletes it when its last upload ends.
void AssistantController::retireOwnedPathQuietly(const QString& path, bool owned)
{
    if (!owned || path.isEmpty())
        return;
    if (m_draftFiles->inFlight.contains(path))
        m_draftFiles->deferred.insert(path);
    else
        deleteDraftFileQuietly(path);
}

void AssistantController::removeImageDraft(const QString& draftId)
{
    const auto it = m_imageDrafts.find(m_currentConversationId);
    if (it == m_imageDrafts.end())
        return;
    const auto draft = std::find_if(
        it->begin(), it->end(), [&](const AssistantImageDraft& d) { return d.id == draftId; });
    if (draft == it->end())
        return;
    // Copied first, because erasing the draft ends the life of the element the iterator points to.
    const AssistantImageDraft removed = *draft;
    it->erase(draft);
    if (it->isEmpty())
        m_imageDrafts.erase(it);
    // Cancelling does not wait for the upload to end. The path can still be counted as in flight,
    // in which case the next call defers the deletion.
    if (const auto token = m_uploadTokens.value(removed.id))
        token->cancel();
    retireOwnedPathQuietly(removed.file.path, removed.file.ownedTemporary);
    ++m_revision;
    notifyIfActive();
}

void AssistantController::releaseConversationImageFiles(const QString& conversationId)
{
    if (const AssistantConversation* c = find(conversationId)) {
        QList<AssistantMessage> messages = c->messages;
        // Paths without ownership are collected too; retireOwnedPathQuietly filters them out
        // later.
        QList<std::pair<QString, bool>> retired;
        bool changed = false;
        for (AssistantMessage& m : messages) {
            bool touched = false;
            QList<AssistantMessageImage> images = m.images;
            for (AssistantMessageImage& image : images) {
                if (!image.localPath)
                    continue;
                retired.append({ *image.localPath, image.ownsLocalFile });
                image.localPath.reset();
                image.ownsLocalFile = false;
                touched = true;
            }
            if (touched) {
                m = m.copyWith({ .images = images });
                changed = true;
            }
        }
        // The count includes messages that were never loaded: keep it.
        if (changed)
            put(c->copyWith({ .messages = std::move(messages), .messageCount = c->messageCount }));
        // Deletion comes after put, so the stored messages no longer name these files. From here
        // on c must not be used, as put may have replaced the conversation.
        for (const auto& [path, owned] : retired)
            retireOwnedPathQuietly(path, owned);
    }
    clearImageDrafts(conversationId);
}

void AssistantController::clearImageDrafts(const QString& conversationId)
{
    // Taking the list out first means an upload that finishes later finds no draft to write its
    // result to.
    const QList<AssistantImageDraft> drafts = m_imageDrafts.take(conversationId);
    if (drafts.isEmpty())
        return;
    for (const AssistantImageDraft& d : drafts) {
        if (const auto token = m_uploadTokens.value(d.id))
            token->cancel();
        retireOwnedPathQuietly(d.file.path, d.file.ownedTemporary);
    }
    m_uploadingConversations.remove(conversationId);
    if (conversationId == m_currentConversationId)
        notifyIfActive();
}

void AssistantController::dropAttachmentDrafts(const QString& conversationId)
{
    if (m_attachmentDrafts.remove(conversationId))
        syncAttachmentDraftLease();
}

// Keeps one lease for all conversations, held while at least one attachment list is not empty and
// the controller is not fenced. If the lease is already open and still needed, neither branch
// applies and it stays as it is.
void AssistantController::syncAttachmentDraftLease()
{
    bool any = false;
    for (const auto& list : std::as_const(m_attachmentDrafts))
        any = any || !list.isEmpty();
    if (any && !m_fenced && m_attachmentDraftLease.isClosed() && m_activityRegistry)
        m_attachmentDraftLease = m_activityRegistry->acquireDraft(ActivitySite::AssistantAttachmentDraft);
    else if (!any || m_fenced)
        m_attachmentDraftLease.close();
}

// Hands a failure back as the first half of the pair instead of throwing, so one failed upload
// cannot keep the caller from awaiting the others and releasing their paths.
Task<std::pair<std::exception_ptr, std::optional<ImFileUploadResult>>> AssistantController::uploadOne(
    AssistantImageDraft draft)
{
    const auto life = token();
    auto cancel = std::make_shared<ImUploadCancelToken>();
    m_uploadTokens.insert(draft.id, cancel);
    ImUploadRequest request;
    request.filePath = draft.file.path;
    request.fileName = draft.file.name;
    request.mime = draft.file.mime;
    request.expectedSize = draft.file.size;
    request.cancelToken = cancel;
    std::exception_ptr error;
    std::optional<ImFileUploadResult> result;
    try {
        auto uploading = mediaUploader().upload(std::move(request));
        result = co_await std::move(uploading);
    } catch (...) {
        error = std::current_exception();
    }
    // Removes the token only if it is still the one registered here; a later upload of the same
    // draft may have put its own in place.
    if (life && m_uploadTokens.value(draft.id) == cancel)
        m_uploadTokens.remove(draft.id);
    co_return std::pair { error, result };
}

// Returns true when there is nothing to send or all uploads succeeded. Results of earlier rounds
// are kept, so a retry sends only the drafts that still lack one.
Task<bool> AssistantController::uploadImageDrafts(QString conversationId)
{
    const QList<AssistantImageDraft> all = m_imageDrafts.value(conversationId);
    if (all.isEmpty())
        co_return true;
    const auto life = token();
    // This copy lets the paths be released even if the controller is gone after the awaits.
    const auto files = m_draftFiles;
    m_uploadingConversations.insert(conversationId);
    ++m_revision;
    notifyIfActive();
    const quint64 generation = m_generation;
    const QString principal = m_principalNamespace;

    QList<AssistantImageDraft> pending;
    QStringList paths;
    for (const AssistantImageDraft& d : all) {
        if (d.uploadResult)
            continue;
        pending.append(d);
        paths.append(d.file.path);
        // A count rather than a flag, since two drafts can share a path. It must rise before the
        // uploads start, or a removal in between would delete a file in use.
        ++m_draftFiles->inFlight[d.file.path];
    }
    // Started together: the tasks run eagerly, then each is awaited in turn.
    std::vector<Task<std::pair<std::exception_ptr, std::optional<ImFileUploadResult>>>> uploads;
    uploads.reserve(pending.size());
    for (const AssistantImageDraft& d : pending)
        uploads.push_back(uploadOne(d));
    QList<std::pair<std::exception_ptr, std::optional<ImFileUploadResult>>> results;
    for (auto& upload : uploads)
        results.append(co_await std::move(upload));
    // Members are out of reach here, so only the local copy of the file record is touched.
    if (!life) {
        files->release(paths);
        co_return false;
    }
    if (!loadCommitAllowed(generation, principal)) {
        endUpload(conversationId, paths);
        co_return false;
    }
    // Looked up again because drafts may have been removed during the awaits; their ids then match
    // nothing. Successes are stored before failures are checked, which is what lets a retry skip
    // them.
    const auto it = m_imageDrafts.find(conversationId);
    for (int i = 0; i < pending.size() && it != m_imageDrafts.end(); ++i) {
        for (AssistantImageDraft& d : *it)
            if (d.id == pending[i].id)
                d.uploadResult = results[i].second;
    }
    for (int i = 0; i < results.size(); ++i) {
        if (!results[i].second) {
            m_imageSendNotice = AssistantImageSendNotice { i + 1, assistantImageUploadFailureText(results[i].first) };
            endUpload(conversationId, paths);
            co_return false;
        }
    }
    endUpload(conversationId, paths);
    co_return true;
}

// With paths [a, a] and a count of 2, the first loop brings a to 0 and drops it. The second loop
// deletes the file once, and only if it was deferred, as a draft may still need it otherwise.
void AssistantController::DraftFiles::release(const QStringList& paths)
{
    for (const QString& path : paths) {
        if (--inFlight[path] <= 0)
            inFlight.remove(path);
    }
    for (const QString& path : paths) {
        if (!inFlight.contains(path) && deferred.remove(path))
            deleteDraftFileQuietly(path);
    }
}

void AssistantController::endUpload(const QString& conversationId, const QStringList& paths)
{
    m_draftFiles->release(paths);
    m_uploadingConversations.remove(conversationId);
    ++m_revision;
    notifyIfActive();
}

} // namespace pelican
