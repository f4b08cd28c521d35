/*
 * Checks two secure stores that share an asynchronous read, write and remove interface. The
 * in-memory one is tested for timing, stored values and failures a test can inject; its put and
 * peek act at once, beside the counted operations. The keychain one is tested only for when and on
 * which thread it answers, because the machine running the test may have no keyring. Operations
 * return tasks, and a failure appears as SecureStoreError when the task is awaited.
 */
#include "core/keychain_secure_store.h"
#include "core/memory_secure_store.h"
#include "support/event_loop.h"

#include <QCoreApplication>
#include <QThread>

#include <gtest/gtest.h>

#include <memory>

namespace pelican {
namespace {

using namespace Qt::StringLiterals;
using Op = MemorySecureStore::Op;

const QString kSession = u"pelican:session:alice"_s;
const QString kPush = u"im.push.instance.v1"_s;

TEST(MemorySecureStoreTest, OperationsCompleteOnALaterTurn)
{
    MemorySecureStore store;
    auto write = store.write(kSession, u"token-1"_s);
    // Completion needs a later turn of the event loop, so a caller cannot come to depend on a
    // result being there at once.
    EXPECT_FALSE(write.isReady());
    EXPECT_EQ(store.peek(kSession), std::nullopt) << "not stored before the operation completes";
    test::await(std::move(write));
    EXPECT_EQ(store.peek(kSession), u"token-1"_s);

    EXPECT_EQ(test::await(store.read(kSession)), u"token-1"_s);
    EXPECT_EQ(test::await(store.read(kPush)), std::nullopt);
    test::await(store.remove(kSession));
    test::await(store.remove(kSession)); // removing what is gone succeeds
    EXPECT_EQ(test::await(store.read(kSession)), std::nullopt);
    EXPECT_TRUE(store.keys().isEmpty());
    // One write, three reads and two removes; the remove that found nothing and the read that gave
    // no value count as well.
    EXPECT_EQ(store.operationCount(), 6);

    store.put(kPush, u"p"_s);
    store.put(kSession, u"s"_s);
    EXPECT_EQ(store.keys(), (QStringList { kPush, kSession }));
    EXPECT_EQ(store.operationCount(), 6) << "put and peek are no operations";
}

// A failure is tied to a key and an operation, and an empty key, whether a null or an empty
// QString, stands for every key. Each rule is tried against all three operations on both keys, so
// one that spreads too far is caught too.
TEST(MemorySecureStoreTest, InjectedFailuresHitOnlyTheirKeyAndOperation)
{
    struct Case {
        const char* name;
        QString failingKey;
        Op op;
        bool sessionFails;
        bool pushFails;
    };
    const Case cases[] = {
        { "read of one key", kSession, Op::Read, true, false },
        { "write of one key", kSession, Op::Write, true, false },
        { "remove of one key", kSession, Op::Remove, true, false },
        { "read of every key", QString(), Op::Read, true, true },
        { "write of every key", u""_s, Op::Write, true, true },
    };
    const Op ops[] = { Op::Read, Op::Write, Op::Remove };
    auto run = [](MemorySecureStore& store, Op op, const QString& key) {
        switch (op) {
        case Op::Read:
            test::await(store.read(key));
            break;
        case Op::Write:
            test::await(store.write(key, u"new-secret"_s));
            break;
        case Op::Remove:
            test::await(store.remove(key));
            break;
        }
    };
    for (const auto& c : cases) {
        for (const Op op : ops) {
            // A fresh store for each pair keeps an earlier write or remove from changing the "old"
            // values checked below.
            MemorySecureStore store;
            store.put(kSession, u"old"_s);
            store.put(kPush, u"old"_s);
            store.setFailure(c.failingKey, c.op);
            for (const auto& [key, shouldFail] :
                { std::pair { kSession, c.sessionFails }, std::pair { kPush, c.pushFails } }) {
                // With the rule "write of every key", both keys fail when op is Write, but Read
                // and Remove must succeed on both.
                const bool fails = shouldFail && op == c.op;
                if (fails) {
                    try {
                        run(store, op, key);
                        ADD_FAILURE() << c.name << ": no failure";
                    } catch (const SecureStoreError& e) {
                        // Only the write passes a value containing "secret", so this shows that
                        // the rejected value is not quoted in the error.
                        EXPECT_FALSE(e.toString().contains(u"secret"_s)) << "no value in errors";
                    }
                    EXPECT_EQ(store.peek(key), u"old"_s)
                        << c.name << ": a failed operation changes nothing";
                } else {
                    EXPECT_NO_THROW(run(store, op, key)) << c.name;
                }
            }
        }
    }
}

TEST(MemorySecureStoreTest, FailuresCanBeLiftedAgain)
{
    MemorySecureStore store;
    // The rule for one key and the rule for every key are stored separately. Lifting the first
    // leaves the second in force, and a write succeeds only when neither applies.
    store.setFailure(kSession, Op::Write);
    store.setFailure(QString(), Op::Write);
    EXPECT_THROW(test::await(store.write(kSession, u"v"_s)), SecureStoreError);
    store.setFailure(kSession, Op::Write, false);
    EXPECT_THROW(test::await(store.write(kSession, u"v"_s)), SecureStoreError)
        << "the every-key failure still holds";
    store.setFailure(QString(), Op::Write, false);
    test::await(store.write(kSession, u"v"_s));
    EXPECT_EQ(store.peek(kSession), u"v"_s);
}

TEST(MemorySecureStoreTest, DroppedWritesAnswerSuccessAndKeepTheOldValue)
{
    MemorySecureStore store;
    store.put(kSession, u"old"_s);
    // A dropped write reports success but stores nothing, so a caller can notice it only by
    // reading the value back.
    store.setDropWrites(kSession);
    test::await(store.write(kSession, u"new"_s));
    test::await(store.write(kPush, u"push"_s));
    EXPECT_EQ(test::await(store.read(kSession)), u"old"_s);
    EXPECT_EQ(store.peek(kPush), u"push"_s) << "other keys still store";

    // The empty key extends dropping to every key, so the stored "push" survives this write.
    store.setDropWrites(QString());
    test::await(store.write(kPush, u"push-2"_s));
    EXPECT_EQ(store.peek(kPush), u"push"_s);

    // The session key still has its own rule from the start of the test, so both must be lifted
    // before its write is stored.
    store.setDropWrites(QString(), false);
    store.setDropWrites(kSession, false);
    test::await(store.write(kSession, u"new"_s));
    EXPECT_EQ(store.peek(kSession), u"new"_s);
}

TEST(MemorySecureStoreTest, AStoreDestroyedMidOperationFailsIt)
{
    auto store = std::make_unique<MemorySecureStore>();
    store->put(kSession, u"v"_s);
    auto read = store->read(kSession);
    store.reset();
    // The task outlives its store and must end with an error; otherwise its awaiter would wait
    // forever.
    EXPECT_THROW(test::await(std::move(read)), SecureStoreError);
}

// Whether `task` answered (a value, none, or this machine's keyring failure) on `asking`.
template <typename T> Task<bool> answeredOn(Task<T> task, QThread* asking)
{
    try {
        co_await std::move(task);
    } catch (const SecureStoreError&) {
        // No keyring on this machine: a failure is an answer too.
    }
    // Runs after the co_await has resumed, by value or by exception, and so reports the thread
    // that delivered the answer.
    co_return QThread::currentThread() == asking;
}

// The system keychain's jobs run on a thread of their own (its backends block); every answer
// comes back later, on the thread that asked.
TEST(KeychainSecureStoreTest, EachOperationAnswersLaterOnTheCallingThread)
{
    // The process id in the name keeps test runs going on at the same time from sharing entries.
    KeychainSecureStore store(u"pelican-test-%1"_s.arg(QCoreApplication::applicationPid()));
    QThread* const asking = QThread::currentThread();
    auto write = store.write(kSession, u"token"_s);
    EXPECT_FALSE(write.isReady());
    EXPECT_TRUE(test::await(answeredOn(std::move(write), asking)));
    EXPECT_TRUE(test::await(answeredOn(store.read(kSession), asking)));
    // Removes the entry written above, so that a working keyring is not left with test data.
    EXPECT_TRUE(test::await(answeredOn(store.remove(kSession), asking)));
    EXPECT_TRUE(test::await(answeredOn(store.read(kSession), asking)));
}

} // namespace
} // namespace pelican
