/*
 * Checks that the assistant history survives a round trip through its JSON file, and how it is cut
 * down, repaired, refused and merged. The fixture directs the platform paths to a temporary folder
 * and opens a store for one principal there. Tests save through the store and read the raw file,
 * or write raw bytes and load them through the store. The last test needs no file: it merges local
 * and remote lists directly.
 */
#include "auth/identity/principal_cache_namespace.h"
#include "core/files.h"
#include "core/json_object.h"
#include "core/platform_paths.h"
#include "protocol/assistant/assistant_history_codec.h"
#include "state/assistant/assistant_history_merge.h"
#include "state/assistant/json_assistant_history_store.h"
#include "support/atomic_write_refusal.h"
#include "support/event_loop.h"
#include "support/fake_clock.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <gtest/gtest.h>

using namespace Qt::StringLiterals;

namespace pelican {
namespace {

// Times are whole numbers with a million units to the second, that is, microseconds.
constexpr qint64 kSecond = 1000000;

AssistantMessage historyMessage(const QString& conversationId, const QString& id, qint64 at,
    AssistantMessageStatus status = AssistantMessageStatus::Completed)
{
    AssistantMessage m;
    m.id = id;
    m.conversationId = conversationId;
    m.role = AssistantMessageRole::Assistant;
    m.markdown = u"text "_s + id;
    m.status = status;
    m.createdAt = at;
    // Only a completed message gets reply data; one built as pending has none.
    if (status == AssistantMessageStatus::Completed)
        m.replyMeta = AssistantReplyMeta { AssistantResultState::Success, false, at, { u"L"_s } };
    return m;
}

// Message ids are padded to three digits, m000, m001 and so on, and lie one second apart from the
// first second on, so order by id and order by time agree.
AssistantConversation historyConversation(const QString& id, qint64 updatedAt, int messages = 1,
    std::optional<qint64> archivedAt = std::nullopt)
{
    QList<AssistantMessage> list;
    for (int i = 0; i < messages; ++i)
        list.append(historyMessage(id, u"m%1"_s.arg(i, 3, 10, QChar(u'0')), (i + 1) * kSecond));
    return AssistantConversation::make(id, u"title "_s + id, kSecond, updatedAt, std::move(list),
        { .archivedAt = archivedAt });
}

// The order of the members matters: the path override needs the folder, and the namespace and the
// store must be created while the override is in force.
class AssistantHistoryStoreTest : public ::testing::Test {
protected:
    test::TempDir dir;
    PlatformPathsOverride paths { dir.path() };
    PrincipalCacheNamespace ns
        = PrincipalCacheNamespace::forProvider(BusinessProviderCode::Crm, u"subject-1"_s);
    JsonAssistantHistoryStore store { ns };

    QByteArray fileBytes() const { return readFileIfPresent(store.filePath()).value_or("<none>"); }
    void writeFile(const QByteArray& bytes) const
    {
        // A failed ASSERT leaves just this helper, not the calling test, which would go on with
        // the old file.
        ASSERT_TRUE(writeFileDirect(store.filePath(), bytes));
    }
};

TEST_F(AssistantHistoryStoreTest, FileLivesUnderThePrincipalDocumentsFolder)
{
    EXPECT_EQ(store.filePath(), ns.documentsDirectoryPath() + u"/assistant/history.json"_s);
    EXPECT_TRUE(store.filePath().startsWith(dir.path()));
    // A file that does not exist yet is an empty history, not a read failure.
    EXPECT_EQ(test::await(store.load()), AssistantLoadResult::success({}));
}

TEST_F(AssistantHistoryStoreTest, SaveBoundsMessagesAndConversations)
{
    // In the list are "long" with 120 messages, a00 to a59 updated at 100 to 159 seconds, ten
    // older archived ones, z0 to z9, and the newest of all without messages.
    QList<AssistantConversation> list;
    list.append(historyConversation(u"long"_s, 500 * kSecond, 120));
    for (int i = 0; i < 60; ++i)
        list.append(historyConversation(u"a%1"_s.arg(i, 2, 10, QChar(u'0')), (100 + i) * kSecond));
    for (int i = 0; i < 10; ++i)
        list.append(historyConversation(u"z%1"_s.arg(i), (10 + i) * kSecond, 1, kSecond));
    list.append(historyConversation(u"empty"_s, 900 * kSecond, 0));
    ASSERT_EQ(test::await(store.save(list)), AssistantStoreResult::success());

    const Json root = Json::parse(fileBytes().toStdString());
    // In alphabetical order "conversations" would come first, so this pins the order in which the
    // keys are written.
    EXPECT_EQ(root.begin().key(), "schema_version");
    EXPECT_EQ(root["schema_version"], 2);
    const Json& saved = root["conversations"];
    // 50 active and 10 archived conversations remain. "long" and a59 down to a11 are the 50, so
    // a00 to a10 are dropped. "empty" is left out despite its late time.
    ASSERT_EQ(saved.size(), 60u);
    EXPECT_EQ(saved[0]["id"], "long");
    // The count keeps the true total of 120 while the stored list is cut to the newest 100, m020
    // to m119.
    EXPECT_EQ(saved[0]["message_count"], 120);
    ASSERT_EQ(saved[0]["messages"].size(), 100u);
    EXPECT_EQ(saved[0]["messages"][0]["id"], "m020");
    EXPECT_EQ(saved[1]["id"], "a59");
    EXPECT_EQ(saved[49]["id"], "a11");
    // Archived conversations follow the active ones, again newest first, and take none of their 50
    // places.
    EXPECT_EQ(saved[50]["id"], "z9");
    EXPECT_EQ(saved[59]["id"], "z0");

    const auto loaded = test::await(store.load());
    ASSERT_TRUE(loaded.ok);
    EXPECT_EQ(loaded.conversations.size(), 60);
    EXPECT_EQ(loaded.conversations[0].messageCount, 120);
}

TEST_F(AssistantHistoryStoreTest, TiesOrderByIdAndDuplicatesFail)
{
    auto b = historyConversation(u"b"_s, 5 * kSecond);
    auto a = historyConversation(u"a"_s, 5 * kSecond);
    // Both messages have the same time and are given in the wrong order, as are the two
    // conversations below, so the ids have to decide.
    a.messages = { historyMessage(u"a"_s, u"y"_s, kSecond), historyMessage(u"a"_s, u"x"_s, kSecond) };
    const auto bounded = boundAssistantHistory({ b, a }, false);
    ASSERT_EQ(bounded.size(), 2);
    EXPECT_EQ(bounded[0].id, u"a"_s);
    EXPECT_EQ(bounded[0].messages[0].id, u"x"_s);
    // Two conversations with the id "a" make the whole save fail before a file is created; neither
    // copy is picked silently.
    EXPECT_EQ(test::await(store.save({ a, b, a })),
        AssistantStoreResult::failed(AssistantStoreFailureKind::Write));
    EXPECT_EQ(fileBytes(), "<none>");
}

TEST_F(AssistantHistoryStoreTest, LoadTurnsPendingAnswersIntoInterruptedFailures)
{
    auto c = historyConversation(u"c"_s, 5 * kSecond);
    c.messages.append(historyMessage(u"c"_s, u"p"_s, 9 * kSecond, AssistantMessageStatus::Pending));
    c.messages.last().markdown.clear();
    // The message was appended by hand, so the count has to be raised with it.
    c.messageCount = 2;
    ASSERT_TRUE(test::await(store.save({ c })).ok);
    const auto loaded = test::await(store.load());
    ASSERT_TRUE(loaded.ok);
    const AssistantMessage& pending = loaded.conversations.at(0).messages.at(1);
    // The pending answer returns as failed with the interrupted kind and without reply data, and
    // its empty text stays empty.
    EXPECT_EQ(pending.status, AssistantMessageStatus::Failed);
    EXPECT_EQ(pending.failureMeta,
        (AssistantFailureMeta { AssistantErrorKind::Interrupted, true, std::nullopt }));
    EXPECT_FALSE(pending.replyMeta);
    EXPECT_EQ(pending.markdown, u""_s);
}

TEST_F(AssistantHistoryStoreTest, BadFilesLoadAsFailures)
{
    struct Case {
        const char* text;
        AssistantStoreFailureKind kind;
    };
    // The rows are cut-off JSON, an array as root, schema version 1, an object in place of the
    // conversation list, a user message marked failed, and a message that names another
    // conversation than the one holding it. A single bad message makes the load of the whole file
    // fail.
    const Case cases[] = {
        { "{", AssistantStoreFailureKind::Corrupt },
        { "[]", AssistantStoreFailureKind::Corrupt },
        { R"({"schema_version":1,"conversations":[]})", AssistantStoreFailureKind::Corrupt },
        { R"({"schema_version":2,"conversations":{}})", AssistantStoreFailureKind::Corrupt },
        { R"({"schema_version":2,"conversations":[{"id":"c","title":"t","created_at":"2026-01-01",
            "updated_at":"2026-01-01","messages":[{"id":"m","conversation_id":"c","role":"user",
            "markdown":"","status":"failed","created_at":"2026-01-01"}]}]})",
            AssistantStoreFailureKind::Corrupt },
        { R"({"schema_version":2,"conversations":[{"id":"c","title":"t","created_at":"2026-01-01",
            "updated_at":"2026-01-01","messages":[{"id":"m","conversation_id":"other","role":"user",
            "markdown":"","status":"completed","created_at":"2026-01-01"}]}]})",
            AssistantStoreFailureKind::Corrupt },
    };
    for (const Case& c : cases) {
        writeFile(QByteArray(c.text));
        EXPECT_EQ(test::await(store.load()), AssistantLoadResult::failed(c.kind)) << c.text;
    }
    // A stored entry with no messages at all is skipped, not refused.
    writeFile(R"({"schema_version":2,"conversations":[{"id":"c","title":"t","created_at":"2026-01-01",
        "updated_at":"2026-01-01","message_count":0,"messages":[]}]})");
    EXPECT_EQ(test::await(store.load()), AssistantLoadResult::success({}));
}

TEST_F(AssistantHistoryStoreTest, DirectoryAtTheFilePath)
{
    // Creates a folder at the path of the file itself. Loading then reports a read failure rather
    // than corrupt content, and saving must fail without removing the folder.
    ASSERT_TRUE(QDir().mkpath(store.filePath()));
    EXPECT_EQ(test::await(store.load()), AssistantLoadResult::failed(AssistantStoreFailureKind::Read));
    EXPECT_EQ(test::await(store.save({ historyConversation(u"c"_s, kSecond) })),
        AssistantStoreResult::failed(AssistantStoreFailureKind::Write));
    EXPECT_TRUE(QFileInfo(store.filePath()).isDir());
}

TEST_F(AssistantHistoryStoreTest, SaveQueuedBehindALoadWaitsForIt)
{
    const auto before = historyConversation(u"old"_s, kSecond);
    ASSERT_TRUE(test::await(store.save({ before })).ok);
    QList<AssistantConversation> next { historyConversation(u"new"_s, 2 * kSecond) };
    // Both are started before either is awaited. The load must still see "old", which shows that
    // the save does not overtake it.
    auto loading = store.load();
    auto saving = store.save(next);
    // The save must work on its own copy of the list, because the caller's is emptied while the
    // save may still be queued.
    next.clear();
    const auto loaded = test::await(std::move(loading));
    ASSERT_TRUE(loaded.ok);
    ASSERT_EQ(loaded.conversations.size(), 1);
    EXPECT_EQ(loaded.conversations[0].id, u"old"_s);
    EXPECT_TRUE(test::await(std::move(saving)).ok);
    const auto after = test::await(store.load());
    ASSERT_EQ(after.conversations.size(), 1);
    EXPECT_EQ(after.conversations[0].id, u"new"_s);
}

TEST_F(AssistantHistoryStoreTest, FailedSaveLeavesTheOldFileWhole)
{
    ASSERT_TRUE(test::await(store.save({ historyConversation(u"c"_s, kSecond, 3) })).ok);
    const QByteArray before = fileBytes();
    // The sibling the new bytes go to first cannot be created.
    const test::AtomicWriteRefusal full(store.filePath());
    // The refusal stays in force to the end of the test, so the load below also shows that reading
    // does not depend on writing that sibling.
    EXPECT_EQ(test::await(store.save({ historyConversation(u"d"_s, kSecond, 50) })),
        AssistantStoreResult::failed(AssistantStoreFailureKind::Write));
    EXPECT_EQ(fileBytes(), before);
    EXPECT_TRUE(test::await(store.load()).ok);
}

TEST_F(AssistantHistoryStoreTest, UnreadableFileIsSetAsideBeforeTheNextSave)
{
    const QByteArray garbage = R"({"schema_version":2,"conversations":[{"id":)";
    writeFile(garbage);
    EXPECT_EQ(test::await(store.load()), AssistantLoadResult::failed(AssistantStoreFailureKind::Corrupt));
    // The failed load has marked the file as unreadable, so this save first keeps its bytes under
    // the name with .unreadable and then writes the new history.
    ASSERT_TRUE(test::await(store.save({ historyConversation(u"c"_s, kSecond) })).ok);
    EXPECT_EQ(readFileIfPresent(store.filePath() + u".unreadable"_s), garbage);
    EXPECT_EQ(test::await(store.load()).conversations.size(), 1);

    // Only a failed load sets a file aside; an older copy is replaced by the newer one.
    ASSERT_TRUE(test::await(store.save({ historyConversation(u"d"_s, kSecond) })).ok);
    EXPECT_EQ(readFileIfPresent(store.filePath() + u".unreadable"_s), garbage);
    writeFile("nonsense");
    EXPECT_FALSE(test::await(store.load()).ok);
    ASSERT_TRUE(test::await(store.save({ historyConversation(u"e"_s, kSecond) })).ok);
    EXPECT_EQ(readFileIfPresent(store.filePath() + u".unreadable"_s), QByteArray("nonsense"));
}

TEST(AssistantHistoryMergeTest, LaterRemoteTimesReplaceMessages)
{
    // `local` has 2 messages and was updated at 10 seconds. `sameTime` has 5 messages at the same
    // time, `later` has 4 at 11 seconds, and `fresh` is unknown locally.
    auto local = historyConversation(u"c"_s, 10 * kSecond, 2);
    local.title = u"local title"_s;
    local.historyRevision = 3;
    local.archivedAt = 4 * kSecond;
    auto sameTime = historyConversation(u"c"_s, 10 * kSecond, 5);
    auto later = historyConversation(u"c"_s, 11 * kSecond, 4);
    later.title = u"remote title"_s;
    later.messagesLoaded = false;
    auto fresh = historyConversation(u"n"_s, kSecond, 1);
    auto empty = historyConversation(u"e"_s, kSecond, 0);
    const auto other = historyConversation(u"o"_s, 20 * kSecond, 1);

    // An equal time is not later, so `local` is kept whole in spite of having fewer messages. The
    // remote conversation without messages is skipped. The result keeps the local order and
    // appends `fresh`; it is not sorted by time, since `other` at 20 seconds comes second.
    const auto kept = mergeAssistantHistories({ local, other }, { sameTime, empty, fresh });
    ASSERT_EQ(kept.size(), 3);
    EXPECT_EQ(kept[0], local);
    EXPECT_EQ(kept[1], other);
    EXPECT_EQ(kept[2], fresh);

    // From the later remote copy come the messages, their count and the update time. Title,
    // revision and archive time stay local, and messagesLoaded ends up true although the remote
    // copy says false.
    const auto merged = mergeAssistantHistories({ local }, { later });
    ASSERT_EQ(merged.size(), 1);
    EXPECT_EQ(merged[0].messages, later.messages);
    EXPECT_EQ(merged[0].messageCount, 4);
    EXPECT_EQ(merged[0].updatedAt, 11 * kSecond);
    EXPECT_EQ(merged[0].title, u"local title"_s);
    EXPECT_EQ(merged[0].historyRevision, 3);
    EXPECT_EQ(merged[0].archivedAt, 4 * kSecond);
    EXPECT_TRUE(merged[0].messagesLoaded);
}

} // namespace
} // namespace pelican
