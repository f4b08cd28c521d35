/*
 * Runs a disk-backed store of failed chat sends through keep, load, forget and clear, against a
 * JSON file under a temporary directory. Tests open a second store on the same namespace, or write
 * the file by hand, so that what reached the disk is checked and not one object's memory. A kept
 * send goes to the end of the list, and two bounds, on entries and on file bytes, push out the
 * oldest from the front. Files the app owns are copied into the store's folder and go with their
 * entry.
 */
#include "core/files.h"
#include "core/platform_paths.h"
#include "state/im/im_failed_send_store.h"
#include "support/event_loop.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <gtest/gtest.h>

#include <memory>
#include <vector>

using namespace Qt::StringLiterals;

namespace pelican {
namespace {

class ImFailedSendStoreTest : public ::testing::Test {
protected:
    test::TempDir dir;
    PlatformPathsOverride paths { dir.path() };
    PrincipalCacheNamespace staff
        = PrincipalCacheNamespace::forProvider(BusinessProviderCode::Crm, u"7"_s);

    // Each send gets the same fixed creation time, so the orders the tests expect rest on the
    // order of the keep calls.
    static ImFailedSend failed(QString room, QString id, QString text = u"样衣今天寄出"_s)
    {
        ImFailedSend s;
        s.roomId = std::move(room);
        s.clientMsgId = std::move(id);
        s.text = std::move(text);
        s.msgType = u"text"_s;
        s.createdAtMicros = 1767294245000000;
        return s;
    }
    static std::vector<QString> idsOf(const std::vector<ImFailedSend>& sends)
    {
        std::vector<QString> out;
        for (const auto& s : sends)
            out.push_back(s.clientMsgId);
        return out;
    }
};

TEST_F(ImFailedSendStoreTest, SendsComeBackWholePerRoomUntilForgotten)
{
    ImFailedSendStore store(staff);
    ImFailedSend rich = failed(u"r1"_s, u"mobile-2"_s, u"{\"segments\":[]}"_s);
    rich.msgType = u"rich"_s;
    // One mention has a name and one has none: an absent name has to come back absent, not as an
    // empty string.
    rich.mentions = { ImMention { u"agent"_s, u"a1"_s, u"小鹈"_s },
        ImMention { u"staff"_s, u"staff:2"_s, std::nullopt } };
    rich.replyTo = ImReplyDraft { 41, 12, u"staff:2"_s, u"王五"_s, u"上一条"_s };
    ASSERT_TRUE(test::await(store.keep(failed(u"r1"_s, u"mobile-1"_s))));
    ASSERT_TRUE(test::await(store.keep(rich)));
    ASSERT_TRUE(test::await(store.keep(failed(u"r2"_s, u"mobile-3"_s))));
    // Kept again (a second failure of the same attempt): one entry, in its old place.
    ASSERT_TRUE(test::await(store.keep(failed(u"r1"_s, u"mobile-1"_s, u"改过"_s))));

    ImFailedSendStore fresh(staff);
    const auto r1 = test::await(fresh.load(u"r1"_s));
    // mobile-1 was kept first and then again after mobile-2, and it is expected last: keeping the
    // same room and id again leaves one entry, at the end of the list and with the new text.
    ASSERT_EQ(idsOf(r1), (std::vector<QString> { u"mobile-2"_s, u"mobile-1"_s }));
    EXPECT_EQ(r1[0], rich);
    EXPECT_EQ(r1[1].text, u"改过"_s);
    EXPECT_EQ(idsOf(test::await(fresh.load(u"r2"_s))), std::vector<QString> { u"mobile-3"_s });

    EXPECT_TRUE(test::await(fresh.forget(u"r1"_s, u"mobile-2"_s)));
    // True does not mean that something was removed: this id is in r1, not in r2, and the r1 entry
    // is still there below.
    EXPECT_TRUE(test::await(fresh.forget(u"r2"_s, u"mobile-1"_s)))
        << "another room's id is no match";
    // Read through the first store although the second one did the forgetting: a load has to show
    // what another store wrote.
    EXPECT_EQ(idsOf(test::await(store.load(u"r1"_s))), std::vector<QString> { u"mobile-1"_s });
    EXPECT_TRUE(test::await(store.forget(u"r1"_s, u"mobile-1"_s)));
    EXPECT_TRUE(test::await(store.forget(u"r2"_s, u"mobile-3"_s)));
    EXPECT_FALSE(QFile::exists(store.filePath())) << "nothing kept, no file";
}

TEST_F(ImFailedSendStoreTest, TheListIsBoundedAndWhatCannotComeBackIsNotKept)
{
    ImFailedSendStore store(staff);
    // A full list on the disk, then three more.
    QByteArray full = "{\"sends\":[";
    for (int i = 0; i < ImFailedSendStore::kMaxSends; ++i) {
        full += (i ? "," : "")
            + u"{\"room_id\":\"r1\",\"client_msg_id\":\"mobile-%1\",\"text\":\"a\",\"msg_type\":"
              u"\"text\","
              "\"created_at\":1,\"mentions\":[]}"_s.arg(i)
                  .toUtf8();
    }
    ASSERT_TRUE(writeFileAtomic(store.filePath(), full + "]}"));
    // Each of these keeps finds a full list and drops one entry from the front: mobile-0, mobile-1
    // and mobile-2 go, which leaves mobile-3 first.
    for (int i = ImFailedSendStore::kMaxSends; i < ImFailedSendStore::kMaxSends + 3; ++i)
        ASSERT_TRUE(test::await(store.keep(failed(u"r1"_s, u"mobile-%1"_s.arg(i)))));
    const auto kept = test::await(store.load(u"r1"_s));
    ASSERT_EQ(int(kept.size()), ImFailedSendStore::kMaxSends);
    EXPECT_EQ(kept.front().clientMsgId, u"mobile-3"_s) << "the oldest made room";

    // An upload with neither its metadata nor a file to upload again.
    ImFailedSend upload = failed(u"r1"_s, u"mobile-f"_s, QString());
    upload.msgType = u"file"_s;
    // In turn: no text, no room, no id, a text one UTF-16 unit over the limit, and the upload
    // above. Keep answers false to each, and the list stays at its bound.
    for (const ImFailedSend& refused : { failed(u"r1"_s, u"mobile-x"_s, QString()),
             failed(u""_s, u"mobile-x"_s), failed(u"r1"_s, u""_s),
             failed(u"r1"_s, u"mobile-x"_s, QString(ImFailedSendStore::kMaxTextUnits + 1, u'a')),
             upload })
        EXPECT_FALSE(test::await(store.keep(refused)));
    EXPECT_EQ(int(test::await(store.load(u"r1"_s)).size()), ImFailedSendStore::kMaxSends);
}

TEST_F(ImFailedSendStoreTest, LongSendsDropTheOldestUntilTheFileFitsWhatItsReaderTakes)
{
    // Each send about 192 KiB of UTF-8: some 42 of them fill the read bound. The file is laid up to
    // just under it in one write (42 keeps would parse it 42 times), then keeps carry it over.
    ImFailedSendStore store(staff);
    // The character is one unit in a QString but three bytes in UTF-8, so the text stays under the
    // limit on units while it fills the file three times as fast.
    const QString longText(ImFailedSendStore::kMaxTextUnits - 16, u'样');
    ASSERT_TRUE(test::await(store.keep(failed(u"r1"_s, u"mobile-0"_s, longText))));
    constexpr int kLaid = 42;
    {
        QFile file(store.filePath());
        ASSERT_TRUE(file.open(QIODevice::ReadOnly));
        const QByteArray one = file.readAll();
        const QByteArray head = R"({"sends":[)";
        // The last "]," is taken as the end of the sends list, which holds as long as another key
        // follows that list in the file. The entry is what lies between the head and that point.
        const qsizetype tail = one.lastIndexOf("],");
        ASSERT_TRUE(one.startsWith(head) && tail > 0);
        const QByteArray entry = one.mid(head.size(), tail - head.size());
        QByteArray laid = head;
        for (int i = 0; i < kLaid; ++i) {
            if (i > 0)
                laid += ',';
            // Replace changes the array it is called on, so each round works on its own copy of
            // the entry.
            laid += QByteArray(entry).replace("mobile-0", "mobile-" + QByteArray::number(i));
        }
        laid += one.mid(tail);
        ASSERT_LE(laid.size(), ImFailedSendStore::kMaxFileBytes);
        ASSERT_TRUE(writeFileAtomic(store.filePath(), laid));
    }
    constexpr int kSends = kLaid + 3;
    for (int i = kLaid; i < kSends; ++i)
        ASSERT_TRUE(test::await(store.keep(failed(u"r1"_s, u"mobile-%1"_s.arg(i), longText)))) << i;
    EXPECT_LE(QFileInfo(store.filePath()).size(), ImFailedSendStore::kMaxFileBytes);
    const auto kept = test::await(ImFailedSendStore(staff).load(u"r1"_s));
    const qint64 perSend = longText.toUtf8().size();
    // A lower bound, so that dropping far more than needed fails too. An entry is larger than its
    // text alone, hence one fewer than the plain division gives.
    EXPECT_GE(qint64(kept.size()), ImFailedSendStore::kMaxFileBytes / perSend - 1);
    ASSERT_FALSE(kept.empty());
    EXPECT_EQ(kept.back().clientMsgId, u"mobile-%1"_s.arg(kSends - 1)) << "the newest stay";
    // The survivors have to be an unbroken run up to the newest: if 42 of the 45 are left, the
    // first is 45 - 42 + 0, so mobile-3.
    for (std::size_t i = 0; i < kept.size(); ++i)
        EXPECT_EQ(kept[i].clientMsgId, u"mobile-%1"_s.arg(kSends - int(kept.size()) + int(i)));
}

TEST_F(ImFailedSendStoreTest, AFileTheAppMadeIsCopiedAsideAPickedOneIsNeverTouched)
{
    ImFailedSendStore store(staff);
    const QString recording = dir.writeFile(u"voice-123.m4a"_s, "recorded");
    const QString picked = dir.writeFile(u"报价单.pdf"_s, "picked");
    // The owned flag decides what the store does with the file: true makes it take a copy, false
    // makes it keep the path alone. The text is empty, which is accepted because the send has a
    // file.
    const auto fileSend = [](QString id, QString path, QString name, bool owned) {
        ImFailedSend s = failed(u"r1"_s, std::move(id), QString());
        s.msgType = u"file"_s;
        LocalFile f;
        f.path = std::move(path);
        f.name = std::move(name);
        f.size = 8;
        f.mime = u"audio/mp4"_s;
        f.kind = u"voice"_s;
        f.durationMs = 3000;
        f.ownedTemporary = owned;
        s.file = f;
        return s;
    };
    ASSERT_TRUE(test::await(store.keep(fileSend(u"mobile-v"_s, recording, u"语音.m4a"_s, true))));
    ASSERT_TRUE(test::await(store.keep(fileSend(u"mobile-p"_s, picked, u"报价单.pdf"_s, false))));
    QFile::remove(recording);

    const auto kept = test::await(ImFailedSendStore(staff).load(u"r1"_s));
    ASSERT_EQ(kept.size(), 2u);
    ASSERT_TRUE(kept[0].file);
    const QString copy = kept[0].file->path;
    EXPECT_TRUE(copy.startsWith(store.copiesPath() + u'/')) << copy.toStdString();
    EXPECT_EQ(readFileIfPresent(copy), QByteArray("recorded")) << "the recording outlives its original";
    EXPECT_EQ(kept[0].file->durationMs, 3000);
    EXPECT_EQ(kept[1].file->path, picked) << "a picked file is sent again from where it is";

    // Kept again (its upload finished): the same copy, not a second one.
    ImFailedSend again = kept[0];
    again.text = uR"({"doc_id":"d1"})"_s;
    ASSERT_TRUE(test::await(store.keep(again)));
    EXPECT_EQ(QDir(store.copiesPath()).entryList(QDir::Files).size(), 1);

    ASSERT_TRUE(test::await(store.forget(u"r1"_s, u"mobile-v"_s)));
    EXPECT_FALSE(QFile::exists(copy)) << "settled, its copy goes";
    // The first copy went with its entry, so clear needs another owned file to have something to
    // take.
    ASSERT_TRUE(test::await(store.keep(fileSend(u"mobile-s"_s, dir.writeFile(u"shot.png"_s, "png"), u"截图.png"_s, true))));
    test::await(store.clear());
    EXPECT_FALSE(QDir(store.copiesPath()).exists()) << "a sign-out takes the copies";
    EXPECT_TRUE(QFile::exists(picked));
}

TEST_F(ImFailedSendStoreTest, ADamagedFileReadsAsEmptyAndBadEntriesAreLeftOut)
{
    ImFailedSendStore store(staff);
    // The count is what load has to return. A document of the wrong form gives none, while a bad
    // entry costs just itself: in the fourth case m1 stays, and m2, m3 and the number 7 go. A
    // broken file or reply takes its whole send with it.
    const struct {
        const char* name;
        QByteArray bytes;
        int sends;
    } cases[] = {
        { "not JSON", "{\"sends\":[", 0 },
        { "a list", "[]", 0 },
        { "sends not a list", R"({"sends":{}})", 0 },
        { "one whole, one without its text, an upload without text or file, one not an object",
            R"({"sends":[{"room_id":"r1","client_msg_id":"m1","text":"a","msg_type":"text","created_at":1,"mentions":[]},
              {"room_id":"r1","client_msg_id":"m2","msg_type":"text","created_at":1,"mentions":[]},
              {"room_id":"r1","client_msg_id":"m3","text":"","msg_type":"file","created_at":1,"mentions":[]},
              7]})",
            1 },
        { "a text with a file, a file without its size",
            R"({"sends":[{"room_id":"r1","client_msg_id":"m1","text":"a","msg_type":"text","created_at":1,"mentions":[],"file":{"path":"/a","name":"a.png","size":1}},
              {"room_id":"r1","client_msg_id":"m2","text":"","msg_type":"file","created_at":1,"mentions":[],"file":{"path":"/a","name":"a.png"}}]})",
            0 },
        { "a reply without its message id",
            R"({"sends":[{"room_id":"r1","client_msg_id":"m1","text":"a","msg_type":"text","created_at":1,"mentions":[],"reply_to":{"room_seq":3}}]})",
            0 },
    };
    for (const auto& c : cases) {
        // One store reads all the cases, so load has to go back to the file each time rather than
        // answer from memory.
        ASSERT_TRUE(writeFileAtomic(store.filePath(), c.bytes));
        EXPECT_EQ(int(test::await(store.load(u"r1"_s)).size()), c.sends) << c.name;
    }
    // The next write replaces what could not be read.
    ASSERT_TRUE(writeFileAtomic(store.filePath(), "{broken"));
    ASSERT_TRUE(test::await(store.keep(failed(u"r1"_s, u"mobile-1"_s))));
    EXPECT_EQ(idsOf(test::await(store.load(u"r1"_s))), std::vector<QString> { u"mobile-1"_s });
}

TEST_F(ImFailedSendStoreTest, TwoStoresOverOneFileKeepEachOthersSendsAndClearEndsBoth)
{
    // A sign-out and in while a write is queued: the old store and the new one write at once.
    auto older = std::make_unique<ImFailedSendStore>(staff);
    ImFailedSendStore newer(staff);
    std::vector<Task<bool>> writes;
    for (int i = 0; i < 20; ++i) {
        // Nothing is awaited in this loop. Each keep adds to what the file already holds, so
        // stores that did not take turns would overwrite each other's entries; 20 from each make
        // the 40 expected below.
        writes.push_back(older->keep(failed(u"r1"_s, u"old-%1"_s.arg(i))));
        writes.push_back(newer.keep(failed(u"r1"_s, u"new-%1"_s.arg(i))));
    }
    older.reset();
    // The writes have to finish, and report true, although the store that took half of them is
    // gone.
    for (auto& write : writes)
        EXPECT_TRUE(test::await(std::move(write)));
    EXPECT_EQ(test::await(newer.load(u"r1"_s)).size(), 40u);

    test::await(newer.clear());
    EXPECT_FALSE(QFile::exists(newer.filePath()));
    EXPECT_FALSE(test::await(newer.keep(failed(u"r1"_s, u"late"_s))))
        << "a cleared store takes nothing";
    EXPECT_FALSE(QFile::exists(newer.filePath()));
    // The person's next session starts empty.
    EXPECT_TRUE(test::await(ImFailedSendStore(staff).load(u"r1"_s)).empty());
}

} // namespace
} // namespace pelican
