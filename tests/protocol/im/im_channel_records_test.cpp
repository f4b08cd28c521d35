/*
 * Covers the records of the messaging channel: the connection ticket, frames received and sent,
 * and the sticker snapshot. Incoming frames are treated leniently, with an empty result for many
 * unusable ones, whereas one bad sticker entry fails the whole snapshot. Sent frames are compared
 * as exact text, key order included. The sticker tests start from one valid entry built by the
 * helpers and change a single point per case.
 */
#include "core/errors.h"
#include "core/json_object.h"
#include "protocol/im/im_down_frame.h"
#include "protocol/im/im_file_url_policy.h"
#include "protocol/im/im_up_frame.h"
#include "protocol/im/im_ws_ticket.h"
#include "protocol/im/sticker_cloud_snapshot.h"
#include "support/json_test_helpers.h"

#include <gtest/gtest.h>

using namespace Qt::StringLiterals;

namespace pelican {
namespace {

// Tickets and frames differ in what they forgive, so tolerated and refused input are checked side
// by side.
TEST(ImChannelRecordsTest, TicketsAndFrames)
{
    // The fraction is cut off, not rounded: 59.9 becomes 59.
    EXPECT_EQ(ImWsTicket::fromJson(test::parse(R"({"ticket":"t","expires_in_seconds":59.9})")),
        (ImWsTicket { u"t"_s, 59 }));
    // A ticket of the wrong type becomes empty and a missing lifetime becomes 0, so a caller has
    // to test for both; a lifetime sent as a string throws instead.
    EXPECT_EQ(ImWsTicket::fromJson(test::parse(R"({"ticket":5})")), (ImWsTicket { QString(), 0 }));
    EXPECT_THROW(ImWsTicket::fromJson(test::parse(R"({"expires_in_seconds":"60"})")), FormatError);

    const auto message
        = ImDownFrame::parse(uR"({"type":"message","block":{"room_seq":4,"msg_type":"text"}})"_s);
    ASSERT_TRUE(message && message->isMessage());
    EXPECT_EQ(message->block->roomSeq, 4);
    // A brief of the wrong shape does not cost the frame: it is still returned, with the brief
    // left empty.
    const auto brief = ImDownFrame::parse(uR"({"type":"brief-update","brief":[1]})"_s);
    ASSERT_TRUE(brief);
    EXPECT_FALSE(brief->isMessage());
    EXPECT_FALSE(brief->brief);
    // All of these give an empty result without throwing, even the text that is not valid JSON.
    for (const QString& text :
        { u"{\"type\":\"message\",\"block\":[]}"_s, u"{\"type\":7}"_s, u"[]"_s, u"{"_s,
            u"{\"type\":\"message-reactions-update\",\"room_id\":\"r1\",\"revision\":1}"_s })
        EXPECT_FALSE(ImDownFrame::parse(text)) << text.toStdString();
    // Here the block is an object but a field in it has the wrong type, and that does throw.
    // Callers must be ready for both an empty result and a FormatError.
    EXPECT_THROW(
        ImDownFrame::parse(uR"({"type":"message","block":{"room_seq":"4"}})"_s), FormatError);

    const std::vector<ImMention> mentions { { u"agent"_s, u"a1"_s, u"小鹈"_s } };
    // Without a reply target the reply_to key is left out altogether.
    EXPECT_EQ(ImUpFrame::send(u"hi"_s, u"c"_s, mentions, u"text"_s, std::nullopt).dump(),
        R"({"type":"send","text":"hi","corr_id":"c","msg_type":"text","mentions":[{"kind":"agent","id":"a1","display":"小鹈"}]})");
    // An empty message type and an empty mention list are left out as well, and the reply target
    // is wrapped in an object of its own.
    EXPECT_EQ(ImUpFrame::send(u"hi"_s, u"c"_s, {}, u""_s, 3).dump(),
        R"({"type":"send","text":"hi","corr_id":"c","reply_to":{"msg_id":3}})");
    EXPECT_EQ(ImUpFrame::ack(41).dump(), R"({"type":"ack","up_to_seq":41})");
}

/// An entry of `id` with a favourite; `patch` replaces or removes ("null") favourite keys.
Json stickerEntry(const QString& id, const char* patch = "{}")
{
    // The host is taken from the configured document domains, so the entry stays acceptable when
    // that list changes. value(0) gives an empty string instead of failing if the list is empty.
    const QString url = u"https://cdn."_s + imDocumentDomains().value(0) + u"/s/1.webp"_s;
    Json favorite = Json::object();
    favorite["id"] = id.toStdString();
    favorite["file"] = "a1.webp";
    favorite["mime"] = "image/webp";
    favorite["size"] = 2048;
    favorite["w"] = 200;
    favorite["h"] = 200;
    favorite["doc_id"] = "d1";
    favorite["url"] = url.toStdString();
    favorite["builtin"] = false;
    favorite["added_at"] = 1767294245;
    const Json changes = test::parse(patch);
    // Since null means removal, a patch cannot store a null; tests that need one at entry level
    // set it directly.
    for (const auto& [key, value] : changes.items()) {
        if (value.is_null())
            favorite.erase(key);
        else
            favorite[key] = value;
    }
    // The patch has touched only the favourite, so patching its id leaves the entry's own id as it
    // was and produces a mismatch.
    Json entry = Json::object();
    entry["id"] = id.toStdString();
    entry["revision"] = 3;
    entry["present"] = true;
    entry["favorite"] = favorite;
    return entry;
}

// An empty vector gives an empty entries list, which is a valid snapshot.
Json snapshotOf(std::vector<Json> entries)
{
    Json out = Json::object();
    out["entries"] = entries;
    return out;
}

// Removed entries stay in the snapshot with their revision but without a favourite.
TEST(StickerCloudSnapshotTest, DecodesPresentAndRemovedEntries)
{
    const QString a(64, u'a');
    const QString b = QString(63, u'0') + u'f';
    // The favourite is deliberately not an object: for an entry that is not present it is ignored,
    // not validated.
    Json removed = test::parse(R"({"revision":7,"present":false,"favorite":"anything"})");
    removed["id"] = b.toStdString();
    const auto snapshot = StickerCloudSnapshot::fromJson(snapshotOf({ stickerEntry(a), removed }));
    ASSERT_EQ(snapshot.entries.size(), 2u);
    EXPECT_TRUE(snapshot.entries[0].present);
    ASSERT_TRUE(snapshot.entries[0].favorite);
    EXPECT_EQ((*snapshot.entries[0].favorite)["file"], "a1.webp");
    EXPECT_FALSE(snapshot.entries[1].favorite) << "a removed entry keeps no favourite";
    // The revision can still be looked up after removal, while an unknown id gives 0. Zero is
    // refused as a stored revision, so the two cannot be confused.
    EXPECT_EQ(snapshot.revisionOf(b), 7);
    EXPECT_EQ(snapshot.revisionOf(u"x"_s), 0);
    // Compares the JSON of both sides, so whatever decoding drops must already be missing from the
    // first output.
    EXPECT_EQ(StickerCloudSnapshot::fromJson(snapshot.toJson()).toJson(), snapshot.toJson());
    // The ignored favourite is not written back.
    EXPECT_EQ(snapshot.entries[1].toJson().dump(),
        R"({"id":")" + b.toStdString() + R"(","revision":7,"present":false})");
    EXPECT_EQ(StickerCloudSnapshot::fromJson(snapshotOf({})).revisionOf(a), 0);
}

TEST(StickerCloudSnapshotTest, RejectsTheWholeAnswer)
{
    const QString a(64, u'a');
    // Replaces a key of the entry itself, whereas the patch of stickerEntry() reaches only the
    // favourite inside it. It can also store null.
    auto with = [&](const char* key, Json value) {
        Json e = stickerEntry(a);
        e[key] = std::move(value);
        return e;
    };
    struct Case {
        const char* what;
        Json json;
        QString message;
    };
    // The message tells how deep the check got: snapshot, entry or favourite. Ids must be unique
    // and lower case, and the revision must be a positive integer, so 1.0 fails. File names that
    // are ".." or contain a slash are refused, and the favourite must repeat the id of its entry.
    // The size limit is 5 MiB, 5 x 1024 x 1024 = 5242880, so 5242881 is the first value over it.
    const std::vector<Case> cases = {
        { "not an object", Json::array(), u"Invalid sticker snapshot"_s },
        { "entries not a list", test::parse(R"({"entries":{}})"), u"Invalid sticker snapshot"_s },
        { "repeated id", snapshotOf({ stickerEntry(a), stickerEntry(a) }),
            u"Invalid sticker entry"_s },
        { "upper-case id", snapshotOf({ stickerEntry(QString(64, u'A')) }),
            u"Invalid sticker entry"_s },
        { "revision 0", snapshotOf({ with("revision", 0) }), u"Invalid sticker entry"_s },
        { "revision 1.0", snapshotOf({ with("revision", 1.0) }), u"Invalid sticker entry"_s },
        { "present 1", snapshotOf({ with("present", 1) }), u"Invalid sticker entry"_s },
        { "entry not an object", snapshotOf({ Json(5) }), u"Invalid sticker entry"_s },
        { "no favourite", snapshotOf({ with("favorite", nullptr) }),
            u"Invalid sticker favorite"_s },
        { "file ..", snapshotOf({ stickerEntry(a, R"({"file":".."})") }),
            u"Invalid sticker favorite"_s },
        { "file with /", snapshotOf({ stickerEntry(a, R"({"file":"a/b.webp"})") }),
            u"Invalid sticker favorite"_s },
        { "size too big", snapshotOf({ stickerEntry(a, R"({"size":5242881})") }),
            u"Invalid sticker favorite"_s },
        { "no added_at", snapshotOf({ stickerEntry(a, R"({"added_at":null})") }),
            u"Invalid sticker favorite"_s },
        { "other id", snapshotOf({ stickerEntry(a, R"({"id":"b"})") }),
            u"Invalid sticker favorite"_s },
        { "not an image", snapshotOf({ stickerEntry(a, R"({"mime":"text/plain"})") }),
            u"Invalid sticker favorite"_s },
        { "foreign host",
            snapshotOf({ stickerEntry(a, R"({"url":"https://evil.example/x.webp"})") }),
            u"Invalid sticker favorite"_s },
        { "no document", snapshotOf({ stickerEntry(a, R"({"doc_id":null})") }),
            u"Invalid sticker favorite"_s },
    };
    for (const auto& c : cases)
        EXPECT_EQ(test::messageOf([&] { StickerCloudSnapshot::fromJson(c.json); }), c.message)
            << c.what;
    // Exactly at the limit is still accepted, which completes the pair with the refused size
    // above.
    EXPECT_NO_THROW(
        StickerCloudSnapshot::fromJson(snapshotOf({ stickerEntry(a, R"({"size":5242880})") })));
}

} // namespace
} // namespace pelican
