/*
 * Keeps a local copy of the groups in step with the server by sending each change with the
 * revision it was based on. Both kinds of change build a small operation and pass through `write`,
 * which queues it, and `runWrite`, which sends it. Answers from loads and writes alike end in
 * `hold`, which decides whether they replace the snapshot. After each await the life token is
 * checked before any member is touched.
 */
#include "state/im/conversation_group_controller.h"

#include "core/errors.h"
#include "core/json_object.h"
#include "log/log.h"
#include "net/im/im_conversation_group_api.h"

using namespace Qt::StringLiterals;

namespace pelican {

namespace {
const QString kConversationGroupsTag = u"im.groups"_s;
}

ConversationGroupController::ConversationGroupController(
    std::shared_ptr<ImConversationGroupApi> api, QObject* parent)
    : ControllerBase(parent)
    , m_api(std::move(api))
{
}

ConversationGroupController::~ConversationGroupController() = default;

void ConversationGroupController::hold(ConversationGroupSnapshot snapshot)
{
    // Loads aren't queued with the writes, so an answer can be late: with revision 7 held, a 6 is
    // dropped, while another 7 replaces it.
    if (snapshot.revision >= m_snapshot.revision)
        m_snapshot = std::move(snapshot);
    m_loaded = true;
}

Task<> ConversationGroupController::load()
{
    if (isDisposed())
        co_return;
    const LifeToken life = token();
    const quint64 generation = ++m_loadGeneration;
    m_loading = true;
    notifyChanged();
    std::optional<ConversationGroupSnapshot> answer;
    try {
        auto call = m_api->getConversationGroups();
        answer = co_await std::move(call);
    } catch (...) {
        // An overtaken load leaves `m_loading` alone, as the newer load still needs it and will
        // clear it.
        if (!life || isDisposed() || generation != m_loadGeneration)
            co_return;
        Log::w(kConversationGroupsTag, u"load unavailable kind="_s + currentExceptionTypeName());
    }
    if (!life || isDisposed() || generation != m_loadGeneration)
        co_return;
    // After a failure there is no answer: the old snapshot stays, but the loading flag is still
    // cleared below.
    if (answer)
        hold(std::move(*answer));
    m_loading = false;
    notifyChanged();
}

Task<bool> ConversationGroupController::upsert(ConversationGroup group)
{
    Json op = Json::object();
    op["upsert"] = Json { { "id", group.id.toStdString() }, { "name", group.name.toStdString() },
        { "order", group.order } };
    return write(std::move(op));
}

Task<bool> ConversationGroupController::setMembership(QString rowId, QString groupId, bool present)
{
    Json op = Json::object();
    op["assign"] = Json { { "room_id", rowId.toStdString() }, { "group_id", groupId.toStdString() },
        { "present", present } };
    return write(std::move(op));
}

Task<bool> ConversationGroupController::write(Json operation)
{
    // The step is queued now; it reads the held revision only when its turn comes.
    return m_writes.run<bool>([this, life = token(), operation = std::move(operation)]() -> Task<bool> {
        // The controller may have gone while the step waited its turn. This small coroutine
        // captures nothing, so it doesn't depend on the lambda object outliving the call.
        if (!life || isDisposed())
            return []() -> Task<bool> { co_return false; }();
        return runWrite(operation);
    });
}

Task<bool> ConversationGroupController::runWrite(Json operation)
{
    const LifeToken life = token();
    Json body = Json::object();
    // The operation's keys join the revision in one object, such as "expected_revision" 7 beside
    // "upsert".
    body["expected_revision"] = m_snapshot.revision;
    for (const auto& item : operation.items())
        body[item.key()] = item.value();
    try {
        auto call = m_api->setConversationGroups(std::move(body));
        auto answer = co_await std::move(call);
        if (!life || isDisposed())
            co_return false;
        hold(std::move(answer));
        notifyChanged();
        co_return true;
    } catch (...) {
        if (!life || isDisposed())
            co_return false;
        Log::w(kConversationGroupsTag, u"write failed kind="_s + currentExceptionTypeName());
    }
    // The reload stands outside the handler because C++ doesn't allow `co_await` in a catch block.
    // Awaiting it keeps this queue step open, so the next write starts with the refreshed revision
    // if the reload succeeds. The failed operation isn't sent again; the caller gets false.
    auto reload = load();
    co_await std::move(reload);
    co_return false;
}

} // namespace pelican
