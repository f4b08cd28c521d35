/*
 * Gives view tests a working assistant controller whose history lives in a temporary directory and
 * whose service is a fake. A test usually saves conversations with cache(), then creates a
 * controller that loads them, sends a question and releases the reply with answerLast().
 * Controllers made from one instance share its store and service, so a later one sees what was
 * saved before.
 */
#pragma once

#include "activity/activity_registry.h"
#include "core/platform_paths.h"
#include "state/artifact/unavailable_artifact_access.h"
#include "state/assistant/assistant_controller.h"
#include "state/assistant/assistant_fakes.h"
#include "state/assistant/json_assistant_history_store.h"
#include "support/event_loop.h"
#include "support/fake_clock.h"

#include <gtest/gtest.h>

#include <memory>

namespace pelican::test {

/// The real controller over the real history file and a back end that answers on cue.
struct AssistantViewBackEnd {
    FakeClock clock;
    TempDir dir;
    // Members are built in this order and destroyed in reverse: the override needs the directory's
    // path, and it stays in force for as long as the store exists.
    PlatformPathsOverride paths { dir.path() };
    ActivityRegistry registry;
    std::shared_ptr<JsonAssistantHistoryStore> store = std::make_shared<JsonAssistantHistoryStore>(
        PrincipalCacheNamespace::forProvider(BusinessProviderCode::Crm, QStringLiteral("s")));
    std::shared_ptr<FakeSableService> service = std::make_shared<FakeSableService>();

    // Message times are in microseconds.
    static constexpr qint64 kSecond = 1000000;

    // The index decides everything but the text: even is the user, odd the assistant. Index 7
    // gives id "m007", request "r7", a time of eight seconds and empty reply metadata, while index
    // 6 gets neither request nor metadata.
    static AssistantMessage message(const QString& conversation, int i, const QString& text)
    {
        AssistantMessage m;
        m.id = QStringLiteral("m%1").arg(i, 3, 10, QChar(u'0'));
        m.conversationId = conversation;
        m.role = i % 2 == 0 ? AssistantMessageRole::User : AssistantMessageRole::Assistant;
        m.markdown = text;
        m.createdAt = (i + 1) * kSecond;
        if (m.role == AssistantMessageRole::Assistant) {
            m.requestId = QStringLiteral("r%1").arg(i);
            m.replyMeta = AssistantReplyMeta {};
        }
        return m;
    }

    /// `count` messages of a few lines each, so that the list is taller than the view.
    static AssistantConversation conversation(const QString& id, qint64 updatedAt, int count)
    {
        QList<AssistantMessage> list;
        for (int i = 0; i < count; ++i)
            list.append(message(id, i, QStringLiteral("第 %1 条\n\n一行说明，一行说明，一行说明。").arg(i)));
        return AssistantConversation::make(id, QStringLiteral("t"), kSecond, updatedAt, std::move(list), {});
    }

    void cache(const QList<AssistantConversation>& list) { EXPECT_TRUE(await(store->save(list)).ok); }

    // Every call builds a new repository and controller. The caller owns the controller, which
    // must go before this fixture because it uses the registry.
    std::unique_ptr<AssistantController> controller()
    {
        auto access = std::make_shared<SessionGuardedArtifactAccess>(
            UnavailableArtifactAccess::instance(), [] { return true; });
        auto repository = std::make_shared<AssistantRepository>(service, false, &registry, store, 120000, access);
        return std::make_unique<AssistantController>(
            std::move(repository), QStringLiteral("principal"), BusinessProviderCode::Sable, &registry);
    }

    /// Answers the newest question with `text`.
    void answerLast(const QString& text = QStringLiteral("答"))
    {
        // The wait makes sure there is a request to take below. If it fails, only this helper
        // returns and the calling test goes on.
        ASSERT_TRUE(runUntil([&] { return !service->pending.isEmpty(); }));
        // The reply is matched to its question by this id.
        const QString id = service->requests.last().clientMessageId;
        service->answer(id, replyFor(id, text));
    }
};

} // namespace pelican::test
