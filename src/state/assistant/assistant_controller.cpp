/*
 * Keeps one principal's assistant conversations in memory and runs loading, sending, retrying and
 * stopping against the repository. A question and a pending answer enter the conversation first
 * and are saved, then the request goes out; the outcome fills the pending answer and is saved
 * again. After an await, a result is dropped when the controller is gone, and in the load and
 * answer paths also when the generation or attempt has moved on. The revision counts local
 * changes, which tells the initial load whether it may replace the list. dispose() fences the
 * state and closes the repository; drain() waits for that close.
 */
#include "state/assistant/assistant_controller.h"

#include "core/clock.h"
#include "core/errors.h"
#include "core/next_turn.h"
#include "core/spawn.h"
#include "protocol/assistant/assistant_exception.h"
#include "protocol/assistant/assistant_reply.h"
#include "state/artifact/session_guarded_artifact_access.h"

#include <QByteArray>
#include <QRandomGenerator>
#include <QSet>

#include <algorithm>

using namespace Qt::StringLiterals;

// Awaited tasks are named first: GCC 12 destroys some temporaries of an awaited expression twice.

namespace pelican {

namespace {

// Oldest first; equal times fall back to the id, so the order does not depend on how the list
// arrived.
bool messageBefore(const AssistantMessage& a, const AssistantMessage& b)
{
    if (a.createdAt != b.createdAt)
        return a.createdAt < b.createdAt;
    return a.id < b.id;
}

// Most recently updated first, the reverse of the message order; equal times go by ascending id.
bool conversationBefore(const AssistantConversation& a, const AssistantConversation& b)
{
    if (a.updatedAt != b.updatedAt)
        return a.updatedAt > b.updatedAt;
    return a.id < b.id;
}

QList<AssistantMessage> boundedMessages(QList<AssistantMessage> messages)
{
    const int limit = AssistantController::kMaxMessages;
    // Cuts from the front, so the newest messages survive only if the list is in ascending order.
    // A list three over the limit loses its first three.
    if (messages.size() > limit)
        messages = messages.mid(messages.size() - limit);
    return messages;
}

QList<AssistantMessage> sortedBounded(QList<AssistantMessage> messages)
{
    // Sorting must come before the cut, which drops messages by position alone.
    std::stable_sort(messages.begin(), messages.end(), messageBefore);
    return boundedMessages(std::move(messages));
}

/// Keeps the first 50 active and the first 50 archived of a sorted list.
QList<AssistantConversation> capByBucket(const QList<AssistantConversation>& sorted)
{
    QList<AssistantConversation> active;
    QList<AssistantConversation> archived;
    for (const AssistantConversation& c : sorted) {
        // The buckets fill independently: 60 active and 3 archived conversations leave 50 and 3.
        if (!c.isArchived()) {
            if (active.size() < AssistantController::kMaxActiveConversations)
                active.append(c);
        } else if (archived.size() < AssistantController::kMaxArchivedConversations) {
            archived.append(c);
        }
    }
    if (archived.isEmpty())
        return active;
    active.append(archived);
    // Appending put the archived ones last; this restores one common order by update time.
    std::stable_sort(active.begin(), active.end(), conversationBefore);
    return active;
}

const AssistantMessage* firstMatching(const AssistantConversation& c, const QString& id,
    const QString& requestId, int* index = nullptr)
{
    for (int i = 0; i < c.messages.size(); ++i) {
        const AssistantMessage& m = c.messages[i];
        // All three ids must match. A retry keeps the message id but sets a new request id, so an
        // earlier attempt no longer finds its answer here.
        if (m.id == id && m.conversationId == c.id && m.requestId == requestId) {
            if (index)
                *index = i;
            return &m;
        }
    }
    return nullptr;
}

Task<> completeWhenDone(Task<> work, Completer<> done)
{
    // A failure is swallowed so that `done` completes either way: waiters learn that the work has
    // ended, not whether it succeeded.
    try {
        co_await std::move(work);
    } catch (...) {
    }
    done.complete();
}

// Keeps the repository alive until its close has ended.
Task<> closeRepository(std::shared_ptr<AssistantRepository> repository, Completer<> done)
{
    auto closing = completeWhenDone(repository->close(), std::move(done));
    co_await std::move(closing);
}

} // namespace

AssistantController::AssistantController(std::shared_ptr<AssistantRepository> repository,
    QString principalNamespace, BusinessProviderCode providerCode, ActivityRegistry* activityRegistry,
    ConsentHook consentHook, QObject* parent)
    : ControllerBase(parent)
    , m_repository(std::move(repository))
    , m_activityRegistry(activityRegistry)
    , m_providerCode(providerCode)
    , m_principalNamespace(std::move(principalNamespace))
    , m_consentHook(std::move(consentHook))
{
    if (m_principalNamespace.isEmpty())
        throw ArgumentError(u"principalNamespace"_s, u"must not be empty"_s, m_principalNamespace);
    // There must be a current conversation while the history loads. The revision stays unchanged,
    // so this draft alone does not count as a local change in loadInitialHistory().
    installFreshDraft(false);
    if (auto* titles = dynamic_cast<AssistantTitleUpdateSource*>(m_repository->service().get()))
        m_titleSubscription = connect(titles->titleUpdates(), &AssistantTitleFeed::titleUpdated, this,
            [this](const AssistantTitleUpdate& update) { applyTitleUpdate(update); });
    Completer<> done;
    m_initialization = done.future();
    // The future also completes when the load throws, so waiters in initialization() are released
    // in that case too.
    spawn(completeWhenDone(loadInitialHistory(), done));
}

AssistantController::~AssistantController()
{
    // Does nothing after dispose(), which has fenced already; otherwise drafts and image files are
    // released here.
    fenceState();
}

int AssistantController::indexOf(const QString& id) const
{
    for (int i = 0; i < m_conversations.size(); ++i)
        if (m_conversations[i].id == id)
            return i;
    return -1;
}

// The pointer refers into m_conversations and may go stale with the next put() or remove(); look
// the conversation up again after a change or an await.
const AssistantConversation* AssistantController::find(const QString& id) const
{
    const int i = indexOf(id);
    return i < 0 ? nullptr : &m_conversations[i];
}

void AssistantController::put(AssistantConversation conversation)
{
    // Must rise with each change to the list, because orderedHistory() serves its cached result
    // until the number differs.
    ++m_conversationsVersion;
    const int i = indexOf(conversation.id);
    if (i < 0)
        m_conversations.append(std::move(conversation));
    else
        m_conversations[i] = std::move(conversation);
}

void AssistantController::remove(const QString& id)
{
    const int i = indexOf(id);
    if (i >= 0) {
        ++m_conversationsVersion;
        m_conversations.removeAt(i);
    }
}

const AssistantConversation& AssistantController::currentConversation() const
{
    const AssistantConversation* c = find(m_currentConversationId);
    if (!c)
        throw StateError(u"no current assistant conversation"_s);
    return *c;
}

bool AssistantController::currentConversationLoading() const
{
    const AssistantConversation* c = find(m_currentConversationId);
    // Unloaded messages without an entry in m_messageLoads are not "loading": that is the state
    // before a load starts and after one has failed.
    return c && !c->messagesLoaded && m_messageLoads.contains(c->id);
}

bool AssistantController::canPresentManagedArtifacts() const
{
    const auto access = m_repository->artifactAccess();
    if (!access)
        return false;
    // contract() throws once the session has ended; that counts as no artifact support and does
    // not reach the caller.
    try {
        return access->contract().revision.has_value();
    } catch (...) {
        return false;
    }
}

std::shared_ptr<SessionGuardedArtifactAccess> AssistantController::artifactAccess() const
{
    return m_repository->artifactAccess();
}

std::vector<ReportCanvasAssistant::Message> AssistantController::currentMessages() const
{
    std::vector<Message> out;
    for (const AssistantMessage& m : currentConversation().messages) {
        out.push_back(Message { m.id, m.conversationId,
            m.role == AssistantMessageRole::User ? Role::user : Role::assistant,
            m.status == AssistantMessageStatus::Pending       ? Status::pending
                : m.status == AssistantMessageStatus::Completed ? Status::completed
                                                                : Status::failed,
            m.reportRef });
    }
    return out;
}

const QList<AssistantConversation>& AssistantController::orderedHistory() const
{
    if (m_orderedVersion != m_conversationsVersion) {
        QList<AssistantConversation> withMessages;
        // Tests messageCount, not the list: a stored conversation may have a count of 12 while its
        // messages are not loaded yet. Fresh drafts have a count of 0 and stay out of the history.
        for (const AssistantConversation& c : m_conversations)
            if (c.messageCount != 0)
                withMessages.append(c);
        std::stable_sort(withMessages.begin(), withMessages.end(), conversationBefore);
        m_ordered = capByBucket(withMessages);
        m_orderedVersion = m_conversationsVersion;
    }
    return m_ordered;
}

QList<AssistantConversation> AssistantController::normalizeLoaded(
    const QList<AssistantConversation>& loaded)
{
    QList<AssistantConversation> out;
    QSet<QString> taken;
    for (const AssistantConversation& c : loaded) {
        // Of two entries with the same id the first in loaded order wins, because this runs before
        // the sort.
        if (c.messageCount == 0 || taken.contains(c.id))
            continue;
        taken.insert(c.id);
        // The count is passed on as stored: it covers the whole conversation, not just the
        // messages kept in memory.
        out.append(c.copyWith({ .messages = sortedBounded(c.messages),
            .messageCount = c.messageCount, .messagesLoaded = c.messagesLoaded }));
    }
    std::stable_sort(out.begin(), out.end(), conversationBefore);
    return capByBucket(out);
}

QString AssistantController::mintId(const QString& kind)
{
    if (kind == u"conversation"_s) {
        // 18 bytes encode to exactly 24 Base64 characters (18 / 3 * 4), so the id is "c_" and 24
        // characters, without '+', '/' or padding.
        QByteArray bytes(18, Qt::Uninitialized);
        QRandomGenerator::system()->generate(bytes.begin(), bytes.end());
        return u"c_"_s
            + QString::fromLatin1(bytes.toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals));
    }
    // The counter keeps ids apart that are minted within the same microsecond, as can happen to
    // the question and answer in send().
    return u"%1-%2-%3"_s.arg(kind).arg(clock().nowMicros()).arg(++m_idCounter);
}

void AssistantController::installFreshDraft(bool bumpRevision)
{
    const qint64 now = clock().nowMicros();
    AssistantConversation fresh = AssistantConversation::make(mintId(u"conversation"_s), u"新对话"_s, now, now, {});
    m_currentConversationId = fresh.id;
    put(std::move(fresh));
    // A raised revision makes a running initial load merge its result instead of replacing the
    // list and this draft with it.
    if (bumpRevision)
        ++m_revision;
}

void AssistantController::leaveCurrent()
{
    dropAttachmentDrafts(m_currentConversationId);
    releaseConversationImageFiles(m_currentConversationId);
    const AssistantConversation* current = find(m_currentConversationId);
    // A draft without messages is removed, not kept as an empty entry. The caller must set a new
    // current id straight away, because currentConversation() throws without one.
    if (current && current->messageCount == 0)
        remove(current->id);
}

qint64 AssistantController::nextMessageTime(const AssistantConversation& conversation) const
{
    const qint64 now = clock().nowMicros();
    if (conversation.messages.isEmpty())
        return now;
    qint64 newest = conversation.messages.first().createdAt;
    for (const AssistantMessage& m : conversation.messages)
        newest = std::max(newest, m.createdAt);
    // Messages are sorted by time, so a new one must be later than all present ones even if the
    // clock went back: newest 1000 and now 900 give 1001.
    return now > newest ? now : newest + 1;
}

qint64 AssistantController::nextConversationUpdate(const AssistantConversation& conversation) const
{
    const qint64 now = clock().nowMicros();
    // Rises strictly, so a changed conversation never sorts behind its own former place.
    return now > conversation.updatedAt ? now : conversation.updatedAt + 1;
}

void AssistantController::trimConversationLimit()
{
    QSet<QString> kept;
    for (const AssistantConversation& c : orderedHistory())
        kept.insert(c.id);
    // Ids are collected first, because remove() changes the list that the loop walks through.
    QStringList dropped;
    // Empty drafts and the current conversation stay even when they are outside the kept set, so
    // the list can be longer than the limits.
    for (const AssistantConversation& c : m_conversations)
        if (c.messageCount != 0 && !kept.contains(c.id) && c.id != m_currentConversationId)
            dropped.append(c.id);
    for (const QString& id : dropped) {
        releaseConversationImageFiles(id);
        remove(id);
        // Without its entry the attempt is no longer current, so a late answer for this
        // conversation is discarded.
        m_attempts.remove(id);
    }
}

bool AssistantController::loadCommitAllowed(quint64 generation, const QString& principal) const
{
    // Compares values copied before an await. fenceState() raises the generation, so a load begun
    // earlier cannot commit its result afterwards.
    return !m_fenced && generation == m_generation && principal == m_principalNamespace;
}

// `pendingRequired` is true while an answer is still awaited. It is false for the save that
// follows the outcome, when the message is completed or failed but the attempt still holds its
// entry.
bool AssistantController::attemptIsCurrent(const Attempt& token, bool pendingRequired) const
{
    if (!token || m_fenced || token->generation != m_generation
        || token->principalNamespace != m_principalNamespace)
        return false;
    const auto it = m_attempts.constFind(token->conversationId);
    // Compares the pointer, not the contents: stopResponse() removes the entry and a new send or
    // retry replaces it, and either makes the older token stale.
    if (it == m_attempts.cend() || it->get() != token.get())
        return false;
    const AssistantConversation* c = find(token->conversationId);
    if (!c)
        return false;
    const AssistantMessage* m = firstMatching(*c, token->messageId, token->requestId);
    return m && (!pendingRequired || m->status == AssistantMessageStatus::Pending);
}

bool AssistantController::isConversationSending(const QString& conversationId) const
{
    // An upload counts as sending although no attempt exists yet, which blocks a second send in
    // the meantime.
    if (m_uploadingConversations.contains(conversationId))
        return true;
    const auto it = m_attempts.constFind(conversationId);
    // The entry outlives the answer until the second save ends. The answer is no longer pending
    // then, so the next question can already be sent.
    return it != m_attempts.cend() && attemptIsCurrent(*it, true);
}

bool AssistantController::sendingDisabled() const
{
    if (m_fenced || m_historyLoading)
        return true;
    const AssistantConversation* c = find(m_currentConversationId);
    // send() marks the conversation as loaded. Sending before the stored messages are in would
    // therefore keep loadConversationMessagesIfNeeded() from ever fetching them.
    if (!c || !c->messagesLoaded || currentConversationLoading())
        return true;
    return isConversationSending(m_currentConversationId);
}

void AssistantController::setPersistenceFailure(AssistantStoreFailureKind kind, bool load)
{
    m_persistenceFailure = kind;
    // retryHistory() recognises the load notice by comparing this exact text; change both places
    // together.
    m_persistenceNotice = load ? u"历史暂不可用，仍可继续提问"_s : u"历史未保存，当前对话仍可继续使用"_s;
}

void AssistantController::applySaveResult(const AssistantStoreResult& result)
{
    if (result.ok) {
        // A successful save notifies only when an earlier notice has to disappear.
        if (m_persistenceNotice || m_persistenceFailure) {
            m_persistenceNotice.reset();
            m_persistenceFailure.reset();
            notifyIfActive();
        }
        return;
    }
    setPersistenceFailure(result.failure.value_or(AssistantStoreFailureKind::Unknown), false);
    notifyIfActive();
}

void AssistantController::notifyIfActive()
{
    // Comes before the fence test, so the lease is synced even when no notification follows.
    syncAttachmentDraftLease();
    if (!m_fenced && !isDisposed())
        notifyChanged();
}

void AssistantController::fenceState()
{
    if (m_fenced)
        return;
    m_fenced = true;
    // Awaits already under way hold the old number and are refused by loadCommitAllowed() and
    // attemptIsCurrent().
    ++m_generation;
    m_attempts.clear();
    m_messageLoads.clear();
    m_attachmentDrafts.clear();
    syncAttachmentDraftLease();
    // Works from copied ids, so the loops do not depend on the containers staying unchanged while
    // files are released.
    QStringList ids;
    for (const AssistantConversation& c : m_conversations)
        ids.append(c.id);
    for (const QString& id : ids)
        releaseConversationImageFiles(id);
    for (const QString& id : m_imageDrafts.keys())
        clearImageDrafts(id);
    m_uploadingConversations.clear();
}

void AssistantController::dispose()
{
    if (m_fenced)
        return;
    fenceState();
    disconnect(m_titleSubscription);
    Completer<> done;
    // Set before the close starts, so a drain() from here on has something to wait for.
    m_closed = done.future();
    // closeRepository() holds the repository itself and not this controller, so the close may
    // outlast the controller.
    spawn(closeRepository(m_repository, done));
    ControllerBase::dispose();
}

Task<> AssistantController::drain() const
{
    // Before dispose() there is no close to wait for; drain() returns at once and does not start
    // one.
    if (!m_closed)
        co_return;
    // A copy, so the wait does not rely on a member of a controller that may be destroyed
    // meanwhile.
    const SharedFuture<> closed = *m_closed;
    co_await closed.settled();
}

Task<> AssistantController::initialization() const
{
    const SharedFuture<> started = m_initialization;
    co_await started.settled();
}

Task<> AssistantController::saveAndApply(bool requireCurrentGeneration)
{
    const auto life = token();
    const quint64 generation = m_generation;
    const QString principal = m_principalNamespace;
    const auto repository = m_repository;
    auto saving = repository->saveHistory(historySnapshot());
    const AssistantStoreResult result = co_await std::move(saving);
    // `life` is tested first, because members may be read only while the controller exists. With
    // the flag set, a save that ends after fencing no longer touches the notice.
    if (!life || (requireCurrentGeneration && !loadCommitAllowed(generation, principal)))
        co_return;
    applySaveResult(result);
}

Task<> AssistantController::loadInitialHistory()
{
    const auto life = token();
    const quint64 generation = m_generation;
    const QString principal = m_principalNamespace;
    // Compared after the load: a new conversation, a change of selection or a sent question raises
    // it in the meantime.
    const quint64 revision = m_revision;
    const auto repository = m_repository;
    // The host's work in the constructor's turn counts as made during the load.
    co_await NextTurn {};
    if (!life)
        co_return;
    const AssistantLoadResult loaded = co_await repository->loadHistory();
    if (!life || !loadCommitAllowed(generation, principal))
        co_return;
    m_historyLoading = false;
    // A successful load can still carry a failed listing; both cases open the way for
    // retryHistory().
    m_historyListFailed = !loaded.ok || loaded.listingFailed;
    if (!loaded.ok) {
        setPersistenceFailure(loaded.failure.value_or(AssistantStoreFailureKind::Unknown), true);
        notifyIfActive();
        co_return;
    }
    const QList<AssistantConversation> normalized = normalizeLoaded(loaded.conversations);
    bool saveDue = false;
    // Nothing changed locally, so the stored list replaces everything in memory, including the
    // constructor's draft.
    if (m_revision == revision) {
        // The list is assigned directly here, past put(), so the version has to be raised by hand.
        ++m_conversationsVersion;
        m_conversations = normalized;
        // An archived conversation is not opened by itself: a history with only archived ones
        // starts on a fresh draft.
        const auto firstActive = std::find_if(normalized.cbegin(), normalized.cend(),
            [](const AssistantConversation& c) { return !c.isArchived(); });
        if (firstActive != normalized.cend())
            m_currentConversationId = firstActive->id;
        else
            installFreshDraft(false);
        // Writes back the normalized list, which may differ from the stored one in order,
        // duplicates and length. An empty history is not written.
        saveDue = !normalized.isEmpty();
        m_persistenceNotice.reset();
        m_persistenceFailure.reset();
    } else {
        // Local changes made meanwhile win, yet the stored history must not be lost: every
        // later save writes the whole snapshot over the file.
        for (const AssistantConversation& c : normalized)
            if (indexOf(c.id) < 0)
                put(c);
        // Stored and local conversations together can exceed the limits.
        trimConversationLimit();
        m_persistenceNotice.reset();
        m_persistenceFailure.reset();
    }
    notifyIfActive();
    // Tested again, because a listener notified just above may have changed the state.
    if (saveDue && m_revision == revision) {
        co_await saveAndApply(true);
        if (!life)
            co_return;
    }
    if (m_revision == revision) {
        auto loadingMessages = loadConversationMessagesIfNeeded(m_currentConversationId);
        co_await std::move(loadingMessages);
    }
}

Task<> AssistantController::retryHistory()
{
    // Runs only after a failed listing and one at a time; m_historyRetrying is set before the
    // await, so a second call ends here.
    if (m_fenced || m_historyLoading || m_historyRetrying || !m_historyListFailed)
        co_return;
    const auto life = token();
    const quint64 generation = m_generation;
    const QString principal = m_principalNamespace;
    const auto repository = m_repository;
    m_historyRetrying = true;
    notifyIfActive();
    const AssistantLoadResult loaded = co_await repository->loadHistory();
    if (!life || !loadCommitAllowed(generation, principal))
        co_return;
    m_historyRetrying = false;
    m_historyListFailed = !loaded.ok || loaded.listingFailed;
    bool added = false;
    if (loaded.ok) {
        for (const AssistantConversation& c : normalizeLoaded(loaded.conversations)) {
            // A conversation already in memory wins over its stored version; only unknown ones are
            // added.
            if (indexOf(c.id) < 0) {
                put(c);
                added = true;
            }
        }
        trimConversationLimit();
        // The load's own notice goes with its failure; a save's stays.
        if (m_persistenceNotice == u"历史暂不可用，仍可继续提问"_s) {
            m_persistenceNotice.reset();
            m_persistenceFailure.reset();
        }
    }
    notifyIfActive();
    if (added)
        co_await saveAndApply(true);
}

Task<> AssistantController::loadConversationMessagesIfNeeded(QString conversationId)
{
    const AssistantConversation* c = find(conversationId);
    if (m_fenced || !c || c->messagesLoaded || m_messageLoads.contains(conversationId))
        co_return;
    const auto life = token();
    const quint64 generation = m_generation;
    const QString principal = m_principalNamespace;
    // The ticket names this one load. If the entry is removed or replaced during the await, the
    // late result no longer matches and is dropped.
    const quint64 ticket = ++m_loadTicketCounter;
    m_messageLoads.insert(conversationId, ticket);
    notifyIfActive();
    const auto repository = m_repository;
    std::optional<QList<AssistantMessage>> messages;
    try {
        auto loading = repository->loadConversationMessages(conversationId);
        messages = co_await std::move(loading);
    } catch (...) {
    }
    if (!life || !loadCommitAllowed(generation, principal)
        || m_messageLoads.value(conversationId) != ticket)
        co_return;
    m_messageLoads.remove(conversationId);
    // The pointer from before the await may be stale, and the conversation may be gone.
    c = find(conversationId);
    if (!c)
        co_return;
    if (!messages) {
        // This notice carries no failure kind, so the next successful message load clears it,
        // while the notice of a failed save stays.
        m_persistenceFailure.reset();
        m_persistenceNotice = u"会话历史加载失败，重新点击该会话可重试"_s;
        notifyIfActive();
        co_return;
    }
    const qint64 received = messages->size();
    // The count never shrinks: stored 40 and received 55 give 55, stored 80 and received 55 stay
    // at 80. The list itself may be cut to its limit.
    put(c->copyWith({ .messages = sortedBounded(std::move(*messages)),
        .messageCount = std::max(c->messageCount, received), .messagesLoaded = true }));
    if (!m_persistenceFailure)
        m_persistenceNotice.reset();
    ++m_revision;
    notifyIfActive();
    co_await saveAndApply(true);
}

bool AssistantController::selectConversation(const QString& id)
{
    if (m_fenced || indexOf(id) < 0)
        return false;
    if (id != m_currentConversationId) {
        leaveCurrent();
        m_currentConversationId = id;
        ++m_revision;
        notifyIfActive();
    }
    // Also runs when the conversation is already selected, so choosing it again retries a failed
    // load. It returns at once if the messages are loaded or on their way.
    spawn(loadConversationMessagesIfNeeded(id));
    return true;
}

void AssistantController::newConversation()
{
    if (m_fenced)
        return;
    leaveCurrent();
    installFreshDraft(true);
    notifyIfActive();
}

QString AssistantController::titleForQuestion(const QString& text)
{
    QString collapsed;
    collapsed.reserve(text.size());
    bool pendingSpace = false;
    for (const QChar ch : text) {
        // A run of whitespace becomes one space, written only when another character follows, so
        // none is left at either end: "  a   b " becomes "a b".
        if (ch.isSpace()) {
            pendingSpace = true;
            continue;
        }
        if (pendingSpace && !collapsed.isEmpty())
            collapsed.append(u' ');
        pendingSpace = false;
        collapsed.append(ch);
    }
    // Counts code points, not QChars, so a surrogate pair is not split. 24 points stay whole; 25
    // become the first 23 and the ellipsis, which makes 24 again.
    const QList<uint> points = collapsed.toUcs4();
    if (points.size() <= 24)
        return collapsed;
    return QString::fromUcs4(reinterpret_cast<const char32_t*>(points.constData()), 23) + u"…"_s;
}

QString AssistantController::failureMessageWithReason(
    AssistantErrorKind kind, const std::optional<QString>& reason)
{
    // This reason overrides the kind: the image text appears whichever kind comes with it.
    if (reason == u"image_unsupported"_s)
        return u"当前服务暂不支持图片，请稍后重试"_s;
    switch (kind) {
    case AssistantErrorKind::Unauthenticated:
        return u"登录状态已失效，请重新登录"_s;
    case AssistantErrorKind::Forbidden:
        return u"当前账号无权使用此能力，请联系管理员"_s;
    case AssistantErrorKind::Timeout:
        return u"回答超时，请重试"_s;
    case AssistantErrorKind::Unavailable:
        return u"服务暂不可用，请稍后重试"_s;
    case AssistantErrorKind::BadResponse:
        return u"回答数据异常，请稍后再试"_s;
    case AssistantErrorKind::Unknown:
        return u"回答失败，请稍后再试"_s;
    case AssistantErrorKind::Interrupted:
        return u"上次回答被中断，可重试"_s;
    }
    return u"回答失败，请稍后再试"_s;
}

Task<bool> AssistantController::transmissionAllowed()
{
    if (!m_consentHook)
        co_return true;
    try {
        co_return co_await m_consentHook();
    } catch (...) {
        // A hook that throws counts as a refusal.
        co_return false;
    }
}

Task<bool> AssistantController::authorizeTransmission()
{
    if (m_fenced)
        co_return false;
    if (!m_consentHook)
        co_return true;
    const auto life = token();
    const quint64 generation = m_generation;
    const bool allowed = co_await transmissionAllowed();
    // Consent that arrives after the controller was fenced or destroyed does not count. `life`
    // comes first, because the members after it can be read only while the object exists.
    co_return life && allowed && !m_fenced && generation == m_generation;
}

QString AssistantController::titleForFirstMessage(const QString& text, bool images, bool files)
{
    // Text wins over images and images over files; the last title is left for a message that has
    // artifacts only.
    if (!text.isEmpty())
        return titleForQuestion(text);
    if (images)
        return u"[图片]"_s;
    if (files)
        return u"[文件]"_s;
    return u"包含附件的对话"_s;
}

QList<ArtifactDescriptorV1> AssistantController::readyArtifacts(const QString& conversationId) const
{
    QList<ArtifactDescriptorV1> out;
    // A draft without a descriptor is left out of the message and does not count towards
    // kMaxArtifacts.
    for (const AssistantAttachmentDraft& d : m_attachmentDrafts.value(conversationId))
        if (d.descriptor)
            out.append(*d.descriptor);
    return out;
}

// Gives false if it stops before the question is committed. Once committed it waits for the
// attempt to end and gives true, even when the answer failed or was stopped; `onCommitted` reports
// the moment in between.
Task<bool> AssistantController::send(
    QString text, std::function<void(const QString&)> onCommitted, std::optional<QString> scenarioId)
{
    Q_UNUSED(scenarioId);
    text = text.trimmed();
    if (sendingDisabled())
        co_return false;
    const QString conversationId = m_currentConversationId;
    // Asked after each await, since another conversation may have been selected or another send
    // begun by then.
    const auto stillCurrent = [this, conversationId] {
        return !m_fenced && m_currentConversationId == conversationId && !sendingDisabled();
    };
    if (readyArtifacts(conversationId).size() > kMaxArtifacts
        || (text.isEmpty() && readyArtifacts(conversationId).isEmpty()
            && m_imageDrafts.value(conversationId).isEmpty()))
        co_return false;
    const auto life = token();
    if (m_consentHook) {
        const quint64 generation = m_generation;
        const bool allowed = co_await transmissionAllowed();
        if (!life || !allowed || generation != m_generation || !stillCurrent())
            co_return false;
    }
    if (!m_imageDrafts.value(conversationId).isEmpty()) {
        if (sendingDisabled())
            co_return false;
        auto uploading = uploadImageDrafts(conversationId);
        const bool uploaded = co_await std::move(uploading);
        if (!life || !uploaded || !stillCurrent())
            co_return false;
    }
    // Read again here, because the drafts may have changed while consent or uploads were awaited.
    const QList<ArtifactDescriptorV1> artifacts = readyArtifacts(conversationId);
    QList<AssistantImageDraft> uploaded;
    QList<AssistantImageDraft> remaining;
    // A draft without an upload result stays behind for a later message.
    for (const AssistantImageDraft& d : m_imageDrafts.value(conversationId))
        (d.uploadResult ? uploaded : remaining).append(d);
    AssistantRequest request;
    AssistantMessage question;
    for (const AssistantImageDraft& d : uploaded) {
        // Each uploaded draft goes into both the request and the question, in the first form it
        // can take: image, VOD file, then document.
        if (const auto image = d.toInputImage()) {
            request.attachments.append(*image);
            question.images.append(d.toMessageImage());
        } else if (const auto vod = d.toInputVodFile()) {
            request.inputVodFiles.append(*vod);
            question.files.append(d.toMessageFile());
        } else if (const auto doc = d.toInputDocFile()) {
            request.inputDocFiles.append(*doc);
            question.files.append(d.toMessageFile());
        }
    }
    // Repeats the entry tests on what is really going to be sent. Nothing is awaited between here
    // and the registered attempt.
    if ((text.isEmpty() && artifacts.isEmpty() && question.images.isEmpty() && question.files.isEmpty())
        || artifacts.size() > kMaxArtifacts || sendingDisabled() || isConversationSending(conversationId))
        co_return false;

    const AssistantConversation before = currentConversation();
    const QString requestId = mintId(u"request"_s);
    const qint64 t = nextMessageTime(before);
    question.id = mintId(u"message"_s);
    question.conversationId = before.id;
    question.role = AssistantMessageRole::User;
    question.markdown = text;
    question.status = AssistantMessageStatus::Completed;
    question.createdAt = t;
    question.artifacts = artifacts;
    AssistantMessage answer;
    answer.id = mintId(u"message"_s);
    answer.conversationId = before.id;
    answer.role = AssistantMessageRole::Assistant;
    answer.status = AssistantMessageStatus::Pending;
    // One microsecond after the question, so sorting keeps the pair in order: question 1000,
    // answer 1001, conversation updated at 1001.
    answer.createdAt = t + 1;
    answer.requestId = requestId;
    // Only the first message sets a title here and asks the service for one; later messages keep
    // the present title.
    const bool first = before.messageCount == 0;
    const QString title = first
        ? titleForFirstMessage(text, !question.images.isEmpty(), !question.files.isEmpty())
        : before.title;
    QList<AssistantMessage> messages = before.messages;
    messages.append(question);
    messages.append(answer);
    // The count rises by two even when boundedMessages() drops older messages from memory.
    put(before.copyWith({ .title = title, .updatedAt = t + 1,
        .messages = boundedMessages(std::move(messages)), .messageCount = before.messageCount + 2,
        .messagesLoaded = true }));
    const Attempt attempt = std::make_shared<const AttemptToken>(
        AttemptToken { m_generation, m_principalNamespace, before.id, answer.id, requestId });
    // Registered before listeners are notified, so they already see the conversation as sending.
    m_attempts.insert(before.id, attempt);
    dropAttachmentDrafts(before.id);
    // The sent drafts' files now belong to the question.
    if (remaining.isEmpty())
        m_imageDrafts.remove(before.id);
    else
        m_imageDrafts.insert(before.id, remaining);
    ++m_revision;
    trimConversationLimit();
    notifyIfActive();
    // At this point the question is in memory but neither saved nor sent.
    if (onCommitted)
        onCommitted(before.id);

    // The same id marks the pending answer and is what stopResponse() passes to cancelRequest().
    request.clientMessageId = requestId;
    request.conversationId = before.id;
    request.text = text;
    request.generateTitle = first;
    for (const ArtifactDescriptorV1& a : artifacts)
        request.inputArtifactIds.append(a.artifactId());
    auto running = runAttempt(attempt, std::move(request));
    co_await std::move(running);
    co_return true;
}

// Shared by send() and retry(). It saves the pending answer, asks the service, writes the outcome
// and saves again, and ends quietly as soon as the attempt is no longer current.
Task<> AssistantController::runAttempt(Attempt token, AssistantRequest request)
{
    const auto life = this->token();
    const auto repository = m_repository;
    auto firstSaving = repository->saveHistory(historySnapshot());
    const AssistantStoreResult firstSave = co_await std::move(firstSaving);
    // An attempt stopped during the first save ends here, before a request goes out. A failed save
    // does not end it: it only raises the notice.
    if (!life || !attemptIsCurrent(token, true))
        co_return;
    applySaveResult(firstSave);

    std::optional<AssistantReply> reply;
    std::optional<AssistantFailureMeta> failure;
    try {
        auto answering = repository->respond(request);
        reply = co_await std::move(answering);
    } catch (const AssistantException& e) {
        failure = e.toFailureMeta();
    } catch (...) {
        // Marked as not retriable, so retryTarget() will not offer this answer again.
        failure = AssistantFailureMeta { AssistantErrorKind::Unknown, false, std::nullopt };
    }
    // A reply that arrives after a stop is dropped here and cannot overwrite the stopped answer.
    if (!life || !attemptIsCurrent(token, true))
        co_return;
    completeAttempt(token, reply, failure);
    ++m_revision;
    notifyIfActive();

    auto secondSaving = repository->saveHistory(historySnapshot());
    const AssistantStoreResult secondSave = co_await std::move(secondSaving);
    // `false`, because the answer is completed or failed by now and a test for pending would
    // always refuse.
    if (!life || !attemptIsCurrent(token, false))
        co_return;
    applySaveResult(secondSave);
    // A listener notified by applySaveResult() may have started a new attempt; only this attempt's
    // own entry may go.
    if (const auto it = m_attempts.constFind(token->conversationId);
        it != m_attempts.cend() && it->get() == token.get())
        m_attempts.remove(token->conversationId);
}

void AssistantController::completeAttempt(const Attempt& token,
    const std::optional<AssistantReply>& reply, const std::optional<AssistantFailureMeta>& failure)
{
    const AssistantConversation* c = find(token->conversationId);
    int index = -1;
    // The index comes from a fresh lookup, because messages may have moved or been cut since the
    // request was sent.
    if (!c || !firstMatching(*c, token->messageId, token->requestId, &index))
        return;
    QList<AssistantMessage> messages = c->messages;
    const AssistantMessage& m = messages[index];
    if (reply) {
        messages[index] = m.copyWith({ .markdown = reply->markdown(),
            .status = AssistantMessageStatus::Completed,
            .replyMeta = std::optional<AssistantReplyMeta>(reply->toMeta()),
            .failureMeta = std::optional<AssistantFailureMeta>(), .artifacts = reply->artifacts(),
            .assistantFiles = reply->assistantFiles(), .reportRef = reply->reportRef() });
    } else {
        const AssistantFailureMeta meta = failure.value_or(AssistantFailureMeta {});
        // The failure text takes the place of the answer's text, while kind, reason and retriable
        // flag stay in failureMeta for retryTarget().
        messages[index] = m.copyWith({ .markdown = failureMessageWithReason(meta.kind, meta.reasonCode),
            .status = AssistantMessageStatus::Failed,
            .replyMeta = std::optional<AssistantReplyMeta>(),
            .failureMeta = std::optional<AssistantFailureMeta>(meta) });
    }
    // The count includes messages that were never loaded: keep it.
    put(c->copyWith({ .updatedAt = nextConversationUpdate(*c), .messages = std::move(messages),
        .messageCount = c->messageCount }));
}

std::optional<AssistantController::RetryTarget> AssistantController::retryTarget(
    const QString& messageId) const
{
    if (m_fenced || m_historyLoading)
        return std::nullopt;
    for (const AssistantConversation& c : m_conversations) {
        int index = -1;
        for (int i = 0; i < c.messages.size(); ++i) {
            if (c.messages[i].id == messageId) {
                index = i;
                break;
            }
        }
        // -1 means the message is not in this conversation. 0 is refused as well, because an
        // answer needs its question right before it.
        if (index <= 0 || !c.messagesLoaded || isConversationSending(c.id))
            continue;
        const AssistantMessage& m = c.messages[index];
        if (m.role != AssistantMessageRole::Assistant || m.status != AssistantMessageStatus::Failed
            || !m.failureMeta || !m.failureMeta->retriable
            || c.messages[index - 1].role != AssistantMessageRole::User)
            continue;
        return RetryTarget { c, index };
    }
    return std::nullopt;
}

Task<bool> AssistantController::retry(QString messageId)
{
    std::optional<RetryTarget> target = retryTarget(messageId);
    if (!target)
        co_return false;
    if (m_consentHook) {
        const auto life = token();
        const bool allowed = co_await transmissionAllowed();
        if (!life || !allowed)
            co_return false;
        // Searched again, because the conversation may have changed while consent was awaited.
        target = retryTarget(messageId);
        if (!target)
            co_return false;
    }
    const AssistantConversation& c = target->conversation;
    const QString requestId = mintId(u"request"_s);
    QList<AssistantMessage> messages = c.messages;
    // The answer keeps its id and place but gets a new request id, so a result of the earlier
    // attempt no longer matches it.
    messages[target->index] = messages[target->index].copyWith({ .markdown = QString(),
        .status = AssistantMessageStatus::Pending, .requestId = std::optional<QString>(requestId),
        .replyMeta = std::optional<AssistantReplyMeta>(),
        .failureMeta = std::optional<AssistantFailureMeta>() });
    const QString answerId = messages[target->index].id;
    // retryTarget() has made sure that the index is at least 1 and that a user message stands
    // before it.
    const AssistantMessage question = messages[target->index - 1];
    put(c.copyWith({ .updatedAt = nextConversationUpdate(c), .messages = std::move(messages),
        .messageCount = c.messageCount }));
    const Attempt attempt = std::make_shared<const AttemptToken>(
        AttemptToken { m_generation, m_principalNamespace, c.id, answerId, requestId });
    m_attempts.insert(c.id, attempt);
    ++m_revision;
    notifyIfActive();

    AssistantRequest request;
    request.clientMessageId = requestId;
    request.conversationId = c.id;
    // The request is rebuilt from the stored question alone; current drafts play no part in a
    // retry.
    request.text = question.markdown;
    request.generateTitle = false;
    for (const ArtifactDescriptorV1& a : question.artifacts)
        request.inputArtifactIds.append(a.artifactId());
    for (const AssistantMessageImage& image : question.images)
        request.attachments.append(AssistantInputImageV1 { image.docId, image.mimeType });
    for (const AssistantMessageFile& file : question.files) {
        if (file.isVod()) {
            // Missing details get defaults: no URL becomes an empty string, no type "video/mp4"
            // and no size 0.
            request.inputVodFiles.append(InputVodFileV1 { *file.vodFileId, file.url.value_or(QString()),
                file.name, file.mime.value_or(u"video/mp4"_s), file.sizeBytes.value_or(0) });
        } else {
            request.inputDocFiles.append(InputDocFileV1 { file.docId, file.url.value_or(QString()),
                file.name, file.mime.value_or(u"application/octet-stream"_s), file.sizeBytes.value_or(0) });
        }
    }
    auto running = runAttempt(attempt, std::move(request));
    co_await std::move(running);
    co_return true;
}

Task<bool> AssistantController::stopResponse(QString conversationId)
{
    if (m_fenced || m_historyLoading)
        co_return false;
    const Attempt token = m_attempts.value(conversationId);
    if (!token || !attemptIsCurrent(token, true))
        co_return false;
    const AssistantConversation* c = find(conversationId);
    int index = -1;
    const AssistantMessage* m = firstMatching(*c, token->messageId, token->requestId, &index);
    if (!m || m->status != AssistantMessageStatus::Pending)
        co_return false;
    // Removed before cancelling, so an error or answer caused by the cancellation finds no current
    // attempt and cannot replace the text set below.
    m_attempts.remove(conversationId);
    m_repository->cancelRequest(token->requestId);
    // Looked up again, because the list may have changed during the cancel call.
    c = find(conversationId);
    if (!c || !firstMatching(*c, token->messageId, token->requestId, &index))
        co_return false;
    QList<AssistantMessage> messages = c->messages;
    // Stored as a retriable failure, so retryTarget() can offer the stopped answer again.
    messages[index] = messages[index].copyWith({ .markdown = u"已停止生成"_s,
        .status = AssistantMessageStatus::Failed, .replyMeta = std::optional<AssistantReplyMeta>(),
        .failureMeta = std::optional<AssistantFailureMeta>(
            AssistantFailureMeta { AssistantErrorKind::Interrupted, true, std::nullopt }) });
    put(c->copyWith({ .updatedAt = nextConversationUpdate(*c), .messages = std::move(messages),
        .messageCount = c->messageCount }));
    ++m_revision;
    notifyIfActive();
    co_await saveAndApply(true);
    co_return true;
}

} // namespace pelican
