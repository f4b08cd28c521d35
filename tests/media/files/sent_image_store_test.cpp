/*
 * Checks the store that keeps sent images on disk and the matching that puts them back into a
 * transcript. Each session has a folder with the image files and an index.json of records; saving
 * adds a record, updateStatus changes one, cleanup drops old ones and clearAll removes the root.
 * Changes run one after another in call order, and a failed step does not stop later ones.
 * findStagedPaths recognises attachment paths inside message text, and augmentTranscript matches
 * messages with records, fills in images through a lookup and reports which records were confirmed
 * or left over.
 */
#include "core/errors.h"
#include "core/files.h"
#include "core/json_read.h"
#include "core/safe_segment.h"
#include "media/files/sent_image_store.h"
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

PendingImage sentImage(const QString& name, const QByteArray& bytes)
{
    return { bytes, name, u"jpg"_s };
}

TranscriptMessage sentUserMessage(const QString& text, int images = 0)
{
    TranscriptMessage m;
    m.role = u"user"_s;
    m.text = text;
    for (int i = 0; i < images; ++i)
        m.images.append(QByteArray("img"));
    return m;
}

TranscriptMessage sentAssistantMessage(const QString& text)
{
    auto m = sentUserMessage(text, 0);
    m.role = u"assistant"_s;
    return m;
}

SentImageRecord sentRecord(qint64 ts, const QString& corr, const QString& text, QStringList files,
    const QString& status = u"sending"_s)
{
    return { ts, corr, text, std::move(files), status };
}

class SentImageStoreTest : public ::testing::Test {
protected:
    PrincipalCacheNamespace ns
        = PrincipalCacheNamespace::forProvider(BusinessProviderCode::Crm, u"staff:7"_s);
    test::TempDir dir;
    test::FakeClock fakeClock;
    // Declared last because it is built from ns and dir, and members are built in order of
    // declaration.
    std::unique_ptr<SentImageStore> store = std::make_unique<SentImageStore>(ns, dir.path());

    // The ids hold a colon and a slash, so the tests that use this path also go through the
    // cleaning of segments.
    QString session() const { return store->sessionPath(u"dev:1"_s, u"s/1"_s); }
    QString index() const { return session() + u"/index.json"_s; }
    SentImageRecord save(
        const QString& corr, QList<PendingImage> images, const QString& text = u"hi"_s)
    {
        return test::await(store->save(corr, u"dev:1"_s, std::move(images), text, u"s/1"_s));
    }
    QList<SentImageRecord> load() { return test::await(store->load(u"dev:1"_s, u"s/1"_s)); }
};

TEST_F(SentImageStoreTest, SavesUnderSafeSegmentsAndReadsBack)
{
    EXPECT_EQ(store->rootPath(), ns.directoryPathUnder(dir.path()) + u"/sent_images"_s);
    // Both ':' and '/' turn into '_', so the slash in the session id does not add a folder level.
    EXPECT_EQ(session(), store->rootPath() + u"/dev_1/s_1"_s);
    const auto record
        = save(u"c1"_s, { sentImage(u"1-0.jpg"_s, "A"), sentImage(u"1-1.jpg"_s, "B") });
    // The clock counts microseconds and the record keeps whole seconds, so the fraction is cut.
    EXPECT_EQ(record.ts, fakeClock.nowMicros() / 1000000);
    EXPECT_EQ(record.files, (QStringList { u"1-0.jpg"_s, u"1-1.jpg"_s }));
    EXPECT_EQ(record.status, u"sending"_s);
    EXPECT_EQ(load(), (QList<SentImageRecord> { record }));
    EXPECT_EQ(test::await(store->readImage(u"dev:1"_s, u"s/1"_s, u"1-1.jpg"_s)), QByteArray("B"));
    // A well formed name with no file behind it gives nullopt, not an exception.
    EXPECT_EQ(test::await(store->readImage(u"dev:1"_s, u"s/1"_s, u"9-9.jpg"_s)), std::nullopt);
    // Keys in the order of the format, and nothing left beside the index.
    const auto text = QString::fromUtf8(*readFileIfPresent(index()));
    EXPECT_LT(text.indexOf(u"\"ts\""_s), text.indexOf(u"\"corrId\""_s));
    EXPECT_LT(text.indexOf(u"\"files\""_s), text.indexOf(u"\"status\""_s));
    EXPECT_FALSE(QFileInfo::exists(index() + u".tmp"_s));
}

TEST_F(SentImageStoreTest, LoadReadsNullsAsDefaultsAndAnyBadRecordAsEmpty)
{
    struct Case {
        const char* json;
        int records;
    };
    // Null or missing sentText and status fall back to defaults. The cases with 0 empty the whole
    // list: a ts given as a string costs the good record before it as well. File names are checked
    // on load too, so one with a slash, a backslash or a drive letter, or one that is just two
    // dots, makes its record bad.
    const Case cases[] = {
        { R"([{"ts":12.9,"corrId":"a","sentText":null,"files":["1-0.jpg"],"status":null}])", 1 },
        { R"([{"ts":1,"corrId":"a","files":[]}])", 1 },
        { R"([{"ts":1,"corrId":"a","files":[]},{"ts":"1","corrId":"b","files":[]}])", 0 },
        { R"([{"ts":1,"corrId":"a","files":[1]}])", 0 },
        { R"({"ts":1})", 0 },
        { "not json", 0 },
        { R"([{"ts":1,"corrId":"a","files":["../../../escape.txt"]}])", 0 },
        { R"([{"ts":1,"corrId":"a","files":["..\\..\\x.jpg"]}])", 0 },
        { R"([{"ts":1,"corrId":"a","files":["C:x.jpg"]}])", 0 },
        { R"([{"ts":1,"corrId":"a","files":[".."]}])", 0 },
    };
    for (const auto& c : cases) {
        ASSERT_TRUE(writeFileAtomic(index(), c.json));
        const auto records = load();
        EXPECT_EQ(records.size(), c.records) << c.json;
        if (c.records == 1) {
            EXPECT_EQ(records[0].sentText, u""_s);
            EXPECT_EQ(records[0].status, u"sending"_s);
        }
    }
    // 12.9 is read as 12: the fraction is cut, not rounded up to 13.
    ASSERT_TRUE(writeFileAtomic(index(), cases[0].json));
    EXPECT_EQ(load().value(0).ts, 12);
}

TEST_F(SentImageStoreTest, ImageNamesThatLeaveTheSessionFolderAreRefused)
{
    const QString outside = dir.writeFile(u"secret.jpg"_s, "S");
    // Both kinds of separator, an absolute path, the parent folder and an empty name are covered.
    // Reading answers these with nullopt, whereas saving throws ArgumentError.
    for (const auto& name :
        { u"../../secret.jpg"_s, u"..\\secret.jpg"_s, u"/etc/passwd"_s, u".."_s, u""_s }) {
        EXPECT_EQ(test::await(store->readImage(u"dev:1"_s, u"s/1"_s, name)), std::nullopt)
            << name.toStdString();
        EXPECT_THROW(save(u"c"_s, { sentImage(name, "X") }), ArgumentError) << name.toStdString();
    }
    // An old record on disk that names a file outside: cleanup leaves the session untouched.
    fakeClock.setNowMicros(test::FakeClock::kDefaultStart + 30LL * 86400 * 1000000);
    // The record is far past the retention, so by age alone cleanup would drop it. The bad file
    // name spoils the index as a whole instead: the count stays 0, the file outside survives and
    // the index keeps its exact text.
    const auto bad = QStringLiteral(
        R"([{"ts":1,"corrId":"a","files":["../../../../../../../../secret.jpg"]}])");
    ASSERT_TRUE(writeFileAtomic(index(), bad.toUtf8()));
    EXPECT_EQ(test::await(store->cleanup()), 0);
    EXPECT_TRUE(QFileInfo::exists(outside));
    EXPECT_EQ(QString::fromUtf8(*readFileIfPresent(index())), bad);
}

TEST_F(SentImageStoreTest, UpdateStatusRewritesOnlyOnChange)
{
    save(u"c1"_s, { sentImage(u"1-0.jpg"_s, "A") });
    save(u"c2"_s, { sentImage(u"2-0.jpg"_s, "B") });
    // With two records saved, the change can be seen to reach c2 and leave c1 alone.
    test::await(store->updateStatus(u"dev:1"_s, u"s/1"_s, u"c2"_s, u"confirmed"_s));
    const auto records = load();
    ASSERT_EQ(records.size(), 2);
    EXPECT_EQ(records[0].status, u"sending"_s);
    EXPECT_EQ(records[1].status, u"confirmed"_s);
    const auto modified = QFileInfo(index()).lastModified();
    // With the index removed, a write would bring it back, so its absence afterwards shows that
    // none took place.
    QFile::remove(index());
    // Nothing changes for an unknown corr id, so nothing is written.
    test::await(store->updateStatus(u"dev:1"_s, u"s/1"_s, u"zz"_s, u"failed"_s));
    EXPECT_FALSE(QFileInfo::exists(index()));
    Q_UNUSED(modified);
}

TEST_F(SentImageStoreTest, ChangesRunInCallOrder)
{
    // None of the three is awaited before the next starts, and they are awaited in reverse below.
    // The status can land on c1 only if the first save ran before it, and c2 comes second only if
    // the saves kept their order.
    auto first
        = store->save(u"c1"_s, u"dev:1"_s, { sentImage(u"1-0.jpg"_s, "A") }, u"a"_s, u"s/1"_s);
    auto status = store->updateStatus(u"dev:1"_s, u"s/1"_s, u"c1"_s, u"failed"_s);
    auto second
        = store->save(u"c2"_s, u"dev:1"_s, { sentImage(u"2-0.jpg"_s, "B") }, u"b"_s, u"s/1"_s);
    test::await(std::move(second));
    test::await(std::move(status));
    test::await(std::move(first));
    const auto records = load();
    ASSERT_EQ(records.size(), 2);
    EXPECT_EQ(records[0].status, u"failed"_s);
    EXPECT_EQ(records[1].corrId, u"c2"_s);
}

TEST_F(SentImageStoreTest, CleanupKeepsExactlyFourteenDaysAndDropsOneSecondMore)
{
    const qint64 start = test::FakeClock::kDefaultStart;
    // old is stamped one second before edge. At the first cleanup old is one second over the
    // retention and goes, while edge is exactly at the limit and stays.
    save(u"old"_s, { sentImage(u"1-0.jpg"_s, "A"), sentImage(u"1-1.jpg"_s, "B") });
    fakeClock.setNowMicros(start + 1000000);
    save(u"edge"_s, { sentImage(u"2-0.jpg"_s, "C") });
    // Another session with a corrupt index is skipped whole.
    const QString corrupt = store->sessionPath(u"dev:1"_s, u"other"_s) + u"/index.json"_s;
    ASSERT_TRUE(writeFileAtomic(corrupt, "[{"));
    fakeClock.setNowMicros(start + (SentImageStore::kRetentionSeconds + 1) * 1000000);
    // The count is of records, not files: old had two images and counts once.
    EXPECT_EQ(test::await(store->cleanup()), 1);
    const auto records = load();
    ASSERT_EQ(records.size(), 1);
    EXPECT_EQ(records[0].corrId, u"edge"_s);
    EXPECT_FALSE(QFileInfo::exists(session() + u"/1-0.jpg"_s));
    EXPECT_FALSE(QFileInfo::exists(session() + u"/1-1.jpg"_s));
    EXPECT_TRUE(QFileInfo::exists(session() + u"/2-0.jpg"_s));
    EXPECT_EQ(*readFileIfPresent(corrupt), QByteArray("[{"));
    // A second pass at the same time finds nothing more to drop.
    EXPECT_EQ(test::await(store->cleanup()), 0);
    fakeClock.setNowMicros(start + (SentImageStore::kRetentionSeconds + 2) * 1000000);
    EXPECT_EQ(test::await(store->cleanup()), 1);
    EXPECT_TRUE(load().isEmpty());
    // Dropping the last record leaves an index behind and keeps the folder; cleanup does not
    // remove an emptied session.
    EXPECT_TRUE(QFileInfo::exists(index()));
    EXPECT_TRUE(QDir(session()).exists());
}

TEST_F(SentImageStoreTest, CorruptIndexIsReplacedAndACutWriteKeepsEarlierRecords)
{
    ASSERT_TRUE(writeFileAtomic(index(), "{broken"));
    // An index that cannot be parsed counts as empty, so the save starts a new one instead of
    // failing.
    save(u"c1"_s, { sentImage(u"1-0.jpg"_s, "A") });
    ASSERT_EQ(load().size(), 1);
    const auto before = *readFileIfPresent(index());
    // The index write fails half way (its temporary cannot be made): the old index stays whole.
    {
        // The refusal ends with this block, so the save of c3 further down can write again.
        const test::AtomicWriteRefusal full(index());
        EXPECT_ANY_THROW(save(u"c2"_s, { sentImage(u"2-0.jpg"_s, "B") }));
    }
    EXPECT_EQ(*readFileIfPresent(index()), before);
    EXPECT_EQ(load().size(), 1);
    // The chain goes on after a failed step.
    save(u"c3"_s, { sentImage(u"3-0.jpg"_s, "C") });
    // c2 left no record, so c1 and c3 make two.
    EXPECT_EQ(load().size(), 2);
}

TEST_F(SentImageStoreTest, ClearAllClosesAtOnceAndRemovesTheRoot)
{
    save(u"c1"_s, { sentImage(u"1-0.jpg"_s, "A") });
    // This save has been started but not awaited when clearAll is called. Its task must still
    // finish, and nothing it wrote may survive the removal.
    auto pending
        = store->save(u"c2"_s, u"dev:1"_s, { sentImage(u"2-0.jpg"_s, "B") }, u""_s, u"s/1"_s);
    auto clear = store->clearAll();
    // The store is closed as soon as the call returns, before its task is awaited.
    EXPECT_TRUE(store->isClosed());
    test::await(std::move(clear));
    test::await(std::move(pending));
    EXPECT_FALSE(QDir(store->rootPath()).exists());
    // A save on the closed store still returns a record to the caller but puts nothing on disk.
    const auto after = save(u"c3"_s, { sentImage(u"3-0.jpg"_s, "C") });
    EXPECT_EQ(after.corrId, u"c3"_s);
    EXPECT_FALSE(QDir(store->rootPath()).exists());
    EXPECT_TRUE(load().isEmpty());
    EXPECT_EQ(test::await(store->cleanup()), 0);
    // A second clearAll on the closed store must also complete.
    test::await(store->clearAll());
}

TEST(StagedPathsTest, MatchesAsTheGreedyPatternDoes)
{
    struct Case {
        QString text;
        int count;
        qsizetype first;
    };
    // A match reaches back to the blank or line break before the marker, so the first case starts
    // at 5, after the word and its line break. A run without blanks is one match, which is why two
    // joined paths count once. In the third case the number after the second dash is missing; with
    // no match, first is the length of the text, here 30. In the fourth the last marker is
    // incomplete, and the earlier path still matches.
    const Case cases[] = {
        { u"look\n/home/u/.compass/paste/attach-1-0.png /home/u/.compass/paste/attach-1-1.jpg"_s, 2,
            5 },
        { u"x/.compass/paste/attach-1-0.png/.compass/paste/attach-2-0.png"_s, 1, 0 },
        { u"a .compass/paste/attach-1-.png"_s, 0, 30 },
        { u"a .compass/paste/attach-1-2.png.compass/paste/attach-x"_s, 1, 2 },
        { u".compass/paste/attach-12-34.w_1"_s, 1, 0 },
        { u"no paths here"_s, 0, 13 },
    };
    for (const auto& c : cases) {
        const auto found = findStagedPaths(c.text);
        EXPECT_EQ(found.count, c.count) << c.text.toStdString();
        EXPECT_EQ(found.firstStart, c.first) << c.text.toStdString();
    }
    // One unbroken 1 MiB line stays linear.
    QString big(1 << 20, u'a');
    // 22 characters replace 22, so the length stays 1 MiB. The marker is followed by a letter and
    // not a digit, so it is no match.
    big.replace(1000, 22, u".compass/paste/attach-"_s);
    EXPECT_EQ(findStagedPaths(big).count, 0);
    // 40,000 markers without a blank make 880,000 characters; rescanning the run from each of them
    // would grow with the square of the length.
    QString many;
    for (int i = 0; i < 40000; ++i)
        many += u".compass/paste/attach-"_s;
    EXPECT_EQ(findStagedPaths(many).count, 0);
}

TEST(AugmentTranscriptTest, MatchesImagesAndStagedPaths)
{
    // The bytes of a file are its own name, so a result shows which file was used; 9-9.jpg stands
    // for one that cannot be found.
    const auto lookup = [](const QString& name) -> std::optional<QByteArray> {
        if (name == u"9-9.jpg"_s)
            return std::nullopt;
        return name.toUtf8();
    };
    const QList<TranscriptMessage> messages {
        sentUserMessage(u"same"_s, 1),
        sentUserMessage(u"same"_s, 1),
        sentUserMessage(
            u"short line\n/u/.compass/paste/attach-1-0.png /u/.compass/paste/attach-1-1.png"_s),
        sentUserMessage(u"two\nlines\n/u/.compass/paste/attach-1-0.png"_s),
        sentAssistantMessage(u"same"_s),
    };
    // The list is not in time order: early has a lower ts than late but comes after it. late and
    // done are already confirmed, so they turn up in neither result list, while a sending record
    // is reported as confirmed when it matches and as unmatched otherwise.
    const QList<SentImageRecord> records {
        sentRecord(30, u"late"_s, u"same"_s, { u"b.jpg"_s }, u"confirmed"_s),
        sentRecord(10, u"early"_s, u"same"_s, { u"a.jpg"_s }),
        sentRecord(20, u"staged"_s, u"short line"_s,
            {
                u"s0.jpg"_s,
                u"9-9.jpg"_s,
            }),
        sentRecord(25, u"multi"_s, u"two\nlines"_s, { u"m.jpg"_s }),
        sentRecord(40, u"done"_s, u"nothing"_s, { u"n.jpg"_s }, u"confirmed"_s),
        sentRecord(5, u"left"_s, u"nothing"_s, { u"l.jpg"_s }),
    };
    const auto result = augmentTranscript(messages, records, lookup);
    ASSERT_EQ(result.messages.size(), 5);
    EXPECT_EQ(result.messages[0], messages[0]);
    // The text keeps its staged paths. Of the two files in the record just s0.jpg is found, so one
    // image is attached, and the record still counts as confirmed.
    EXPECT_EQ(result.messages[2].text, messages[2].text);
    EXPECT_EQ(result.messages[2].images, (QList<QByteArray> { "s0.jpg" }));
    // This message has a line break inside its own text and does not match multi, which therefore
    // shows up as unmatched.
    EXPECT_EQ(result.messages[3], messages[3]);
    EXPECT_EQ(result.confirmed, (QStringList { u"early"_s, u"staged"_s }));
    QStringList unmatched;
    for (const auto& r : result.unmatched)
        unmatched.append(r.corrId);
    // The order is by ts: left has 5 and multi 25, though the records list them the other way
    // round.
    EXPECT_EQ(unmatched, (QStringList { u"left"_s, u"multi"_s }));

    const auto none = augmentTranscript(messages, {}, lookup);
    EXPECT_EQ(none.messages, messages);
    EXPECT_TRUE(none.unmatched.isEmpty() && none.confirmed.isEmpty());
}

TEST(AugmentTranscriptTest, MultiLineTextMatchesWhenShownWithBlanks)
{
    // The same record text matches here because the message shows a blank where the record has a
    // line break.
    const QList<SentImageRecord> records { sentRecord(1, u"m"_s, u"two\nlines"_s, { u"m.jpg"_s }) };
    const auto result
        = augmentTranscript({ sentUserMessage(u"two lines /u/.compass/paste/attach-1-0.png"_s) },
            records, [](const QString&) { return std::optional<QByteArray>("M"); });
    EXPECT_EQ(result.messages[0].images, (QList<QByteArray> { "M" }));
    EXPECT_EQ(result.confirmed, (QStringList { u"m"_s }));
}

} // namespace
} // namespace pelican
