/*
 * Drives a room page through the openers attached to its timeline rows: links, link copying, image
 * galleries, forwarded bundles and sender profiles. The fixture seeds seven messages of different
 * kinds and replaces the outward-facing services with coroutines that record their arguments and
 * answer from fixture fields. A test opens the page, takes a snapshot of a row by sequence number,
 * hands it to an opener or fires the row widget's callback, then checks the recorded calls and the
 * snack bar or toast. The page must be opened before any helper that reads the view is used.
 */
#include "protocol/im/im_file_url_policy.h"
#include "state/room/room_chat_controller.h"
#include "state/shell/snack_bar_controller.h"
#include "state/shell/transient_notice.h"
#include "ui/kit/overlays/snack_bar_host.h"
#include "ui/room/links/im_link_copy_toast.h"
#include "ui/room/media/room_file_card.h"
#include "ui/room/message/room_message_row.h"
#include "ui/room/page/room_page_fixture.h"
#include "ui/room/page/room_timeline_openers.h"

#include <gtest/gtest.h>

namespace pelican {
namespace {

using namespace Qt::StringLiterals;
using test::roomChatText;

// The host comes from the policy's own domain list, so the URL follows that list when it changes.
// The list must not be empty, because first() has no element to return then.
ImFileMeta imageMeta(const QString& id)
{
    ImFileMeta m;
    m.docId = id;
    m.url = u"https://"_s + imDocumentDomains().first() + u"/i/"_s + id + u".png"_s;
    m.name = id + u".png"_s;
    m.size = 2048;
    m.mime = u"image/png"_s;
    m.w = 640;
    m.h = 480;
    return m;
}

// The text is wrapped in a JSON object before it becomes the message text, and dump() does the
// escaping. Offsets in the tests still count from the inner text: in message 4 the link starts at
// 8, right after "@Ann 参考 ", not after any JSON prefix.
ImMessage agentMessage(qint64 seq, const QString& text, std::vector<ImMention> mentions = {})
{
    auto m = roomChatText(seq, QString::fromStdString(Json { { "text", text.toStdString() } }.dump()), u"agent:a1"_s);
    m.msgType = u"agent"_s;
    m.senderRole = u"agent"_s;
    m.mentions = std::move(mentions);
    return m;
}

class RoomTimelineOpenersTest : public test::RoomPageFixture {
protected:
    RoomTimelineOpenersTest()
    {
        // The mention's display name is itself a URL, so one stretch of text is both a mention and
        // something a link scanner would match. The second URL in the same text lies outside the
        // mention.
        auto mention = roomChatText(1, u"@https://c.example/m 看 https://a.example/x"_s);
        mention.mentions = { ImMention { u"person"_s, u"staff:3"_s, u"https://c.example/m"_s } };
        auto image = roomChatText(5, {});
        image.msgType = u"file"_s;
        image.content = imageMeta(u"p5"_s).encode();
        auto rich = roomChatText(6, {});
        rich.msgType = u"rich"_s;
        ImRichBody body;
        // A text block comes first and two images follow, so an image's position among the blocks
        // differs from its position among the images.
        body.blocks = { ImRichBlock { u"两张图"_s, std::nullopt }, ImRichBlock { std::nullopt, imageMeta(u"r1"_s) },
            ImRichBlock { std::nullopt, imageMeta(u"r2"_s) } };
        rich.richBody = body;
        auto bundle = roomChatText(7, u"[聊天记录]"_s);
        bundle.msgType = u"forward_bundle"_s;
        page({ mention, roomChatText(2, u"https://card.example/p"_s), agentMessage(3, u"参考 [报告](https://r.example/1)"_s),
                 agentMessage(4, u"@Ann 参考 https://r.example/1"_s, { ImMention { u"person"_s, u"staff:3"_s, u"Ann"_s } }), image,
                 rich, bundle },
            false);
        make();
        // The service lambdas capture the fixture rather than the answers, so a test can flip
        // openAnswer, throwOnOpen or copyAnswer after the page is open and the next call sees the
        // new value.
        services.openLink = [this](QWidget*, ImLinkPresentation link) -> Task<bool> {
            // Recorded before the throw, so a failed launch still counts as an attempt in opened.
            opened << link.text;
            if (throwOnOpen)
                throw std::runtime_error("launcher gone");
            co_return openAnswer;
        };
        services.copyText = [this](const QString& text) {
            copied << text;
            return copyAnswer;
        };
        services.nextFrame = [](QWidget*) -> Task<> { co_return; };
        services.showGallery = [this](QWidget*, ChangeSubscription, QString first, ImagePreviewGallery::Items items) -> Task<> {
            galleryFirst = first;
            gallery = std::move(items);
            co_return;
        };
        services.loadBundleDetail = [this](qint64 id) -> Task<ImBundleDetail> {
            bundleLoads << id;
            co_return ImBundleDetail {};
        };
        services.showBundle = [this](QWidget*, bool desktop, RoomBundleFileCardBuilder cards, RoomBundleLoader load) -> Task<> {
            bundleDesktop = desktop;
            bundleCards = std::move(cards);
            // Nothing else in the fixture calls the loader, so running it here is what lets a test
            // see, through bundleLoads, which bundle id it was bound to.
            auto loading = load();
            co_await std::move(loading);
        };
        services.showProfile = [this](QWidget*, RoomMemberProfileInputs in) -> Task<std::optional<RoomMemberProfileResult>> {
            profiles.push_back(in);
            co_return profileAnswer;
        };
        services.startDirectChat = [this](const QString& p) { directChats << p; };
        services.multiSelect = [this] { return selecting; };
    }
    // The page gets its own copy of services, so replacing a lambda in the fixture afterwards has
    // no effect on it. Only the fields that the lambdas read stay adjustable.
    RoomPage* openPage(bool desktop = true)
    {
        auto p = params(desktop);
        p.timelineServices = std::make_shared<RoomTimelineOpenerInputs>(services);
        return open(std::move(p));
    }
    RoomTimelineOpeners* openers() { return view->openers(); }
    // Returns a copy, so a row held by a test keeps its old content even if the controller's list
    // changes later.
    RoomChatRow row(qint64 seq) const
    {
        for (const auto& r : *controller->rows())
            if (r->seq == seq)
                return *r;
        // ADD_FAILURE is used because the fatal ASSERT macros cannot appear in a function that
        // returns a value. The test therefore goes on with an empty row.
        ADD_FAILURE() << "no row " << seq;
        return {};
    }
    SnackBarController* snacks() { return SnackBarHost::of(view)->controller(); }
    // Finds only rows that currently exist as widgets under the view and gives null otherwise, so
    // callers assert on the result before using it.
    RoomMessageRow* rowView(qint64 seq) const
    {
        for (auto* r : view->findChildren<RoomMessageRow*>())
            if (r->inputs().row.seq == seq)
                return r;
        return nullptr;
    }

    RoomTimelineOpenerInputs services;
    QStringList opened;
    QStringList copied;
    bool openAnswer = true;
    bool throwOnOpen = false;
    bool copyAnswer = true;
    bool selecting = false;
    QString galleryFirst;
    ImagePreviewGallery::Items gallery;
    QList<qint64> bundleLoads;
    // Empty until a bundle is shown, which keeps "never shown" distinct from "shown with desktop
    // false".
    std::optional<bool> bundleDesktop;
    RoomBundleFileCardBuilder bundleCards;
    std::vector<RoomMemberProfileInputs> profiles;
    // Empty stands for a card closed without choosing an action.
    std::optional<RoomMemberProfileResult> profileAnswer;
    QStringList directChats;
};

TEST_F(RoomTimelineOpenersTest, LinksResolveOnlyAgainstTheCurrentRow)
{
    openPage();
    auto* o = openers();
    const auto inline1 = row(1);
    // Ranges are start and exclusive end in the message text. "@" is at 0, the first URL fills 1
    // to 20, then space, 看 and space take 20 to 22, and the second URL fills 23 to 42.
    const RoomInlineLinkActivation plain { 23, 42, u"https://a.example/x"_s };
    const RoomInlineLinkActivation overMention { 1, 20, u"https://c.example/m"_s };
    const auto agentMd = row(3);
    const auto agentMentions = row(4);
    const MarkdownLinkActivation report { u"https://r.example/1"_s, MarkdownLinkKind::Explicit };
    struct Case {
        const char* name;
        std::optional<ImLinkPresentation> got;
        std::optional<QString> expected;
    };
    // The resolvers run while this array is being built; the loop below only compares their
    // results. An empty expectation means the tap must be refused.
    const Case cases[] = {
        { "an inline link", o->resolveInlineLink(inline1, inline1.text, plain), u"https://a.example/x"_s },
        { "the text was edited meanwhile", o->resolveInlineLink(inline1, inline1.text + u"!"_s, plain), std::nullopt },
        { "the tap overlaps a mention", o->resolveInlineLink(inline1, inline1.text, overMention), std::nullopt },
        { "the tapped range is not a scanned link", o->resolveInlineLink(inline1, inline1.text, { 24, 42, u"ttps://a.example/x"_s }), std::nullopt },
        { "a one-link message opens through its card", o->resolveInlineLink(row(2), row(2).text, { 0, 22, u"https://card.example/p"_s }), std::nullopt },
        { "the card's link", o->resolveCardLink(row(2)), u"https://card.example/p"_s },
        { "an agent answer without mentions: Markdown", o->resolveMarkdownLink(agentMd, agentMd.text, report), u"https://r.example/1"_s },
        { "an agent answer without mentions: not inline", o->resolveInlineLink(agentMd, agentMd.text, { 13, 32, u"https://r.example/1"_s }), std::nullopt },
        { "a link the answer does not hold", o->resolveMarkdownLink(agentMd, agentMd.text, { u"https://evil.example"_s, MarkdownLinkKind::Explicit }), std::nullopt },
        { "an agent answer with mentions: not Markdown", o->resolveMarkdownLink(agentMentions, agentMentions.text, report), std::nullopt },
        { "an agent answer with mentions: inline", o->resolveInlineLink(agentMentions, agentMentions.text, { 8, 27, u"https://r.example/1"_s }), u"https://r.example/1"_s },
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.name);
        EXPECT_EQ(k.got ? std::optional(k.got->text) : std::nullopt, k.expected);
    }
}

TEST_F(RoomTimelineOpenersTest, AFailedOpenOffersToCopyTheLinkAsWritten)
{
    openPage();
    // Set before rowView looks up the row, since the lookup depends on the row's widget being
    // present.
    viewportHeight(2000);
    // The link card's row is wired to the page's opener.
    auto* message = rowView(2);
    ASSERT_TRUE(message && message->inputs().onOpenLink);
    message->inputs().onOpenLink();
    // The row callback returns nothing to await, so the test pumps until the opener has recorded
    // the link.
    ASSERT_TRUE(test::runUntil([&] { return opened.size() == 1; }));
    EXPECT_EQ(snacks()->current(), nullptr);

    openAnswer = false;
    test::await(openers()->openLink(row(2)));
    ASSERT_TRUE(snacks()->current());
    EXPECT_EQ(snacks()->current()->text, u"无法打开链接"_s);
    EXPECT_TRUE(snacks()->current()->persist);
    ASSERT_TRUE(snacks()->current()->action);
    EXPECT_EQ(snacks()->current()->action->label, u"复制链接"_s);
    snacks()->pressAction();
    ASSERT_TRUE(test::runUntil([&] { return !copied.isEmpty(); }));
    EXPECT_EQ(copied, QStringList { u"https://card.example/p"_s });
    EXPECT_EQ(openers()->linkCopyNotice()->message(), u"已复制"_s);

    // A throwing opener fails the same way; multi-select opens nothing at all.
    throwOnOpen = true;
    test::await(openers()->openLink(row(2)));
    EXPECT_EQ(snacks()->current()->text, u"无法打开链接"_s);
    selecting = true;
    // Three attempts are recorded by now: the successful tap, the refused open and the one that
    // threw.
    const auto before = opened.size();
    test::await(openers()->openLink(row(2)));
    EXPECT_EQ(opened.size(), before);
}

TEST_F(RoomTimelineOpenersTest, CopyingALinkShowsTheToastAndRestartsItsTimer)
{
    openPage();
    auto* notice = openers()->linkCopyNotice();
    test::await(openers()->copyLink(row(2)));
    EXPECT_EQ(copied.last(), u"https://card.example/p"_s);
    EXPECT_EQ(notice->message(), u"链接复制成功"_s);
    frames();
    auto* overlay = openers()->linkCopyNoticeOverlay();
    ASSERT_TRUE(overlay->toast());
    EXPECT_EQ(overlay->toast()->objectName(), u"im-link-copy-toast"_s);
    EXPECT_EQ(overlay->geometry().top(), 72);
    EXPECT_EQ(overlay->geometry().left(), 20);
    // The second copy comes at 1000 ms. At 2000 ms the toast is still up, and at 2800 ms, which is
    // 1800 ms after the second copy, it is gone. A timer left running from the first copy would
    // have had to last beyond 2000 ms to pass the first check.
    fakeClock.advance(1000);
    test::await(openers()->copyLink(row(2)));
    fakeClock.advance(1000);
    EXPECT_TRUE(notice->message());
    fakeClock.advance(800);
    EXPECT_FALSE(notice->message());
    EXPECT_FALSE(overlay->toast());

    copyAnswer = false;
    test::await(openers()->copyLink(row(2)));
    ASSERT_TRUE(snacks()->current());
    EXPECT_EQ(snacks()->current()->text, u"复制失败，请重试"_s);
}

TEST_F(RoomTimelineOpenersTest, TheGalleryListsTheRoomsImagesAndFollowsRecallsAndTheRoomsEnd)
{
    openPage();
    test::await(openers()->openRoomImage(row(6), 1, 480));
    // Ids join the message id, here 1000 plus the sequence number, with the image's index. The
    // index counts images only: the rich message's leading text block does not shift it, so its
    // two images are 1006:0 and 1006:1.
    EXPECT_EQ(galleryFirst, u"1006:1"_s);
    ASSERT_TRUE(gallery);
    auto items = gallery();
    ASSERT_EQ(items.size(), 3);
    EXPECT_EQ(items[0].id, u"1005:0"_s);
    EXPECT_EQ(items[1].id, u"1006:0"_s);
    EXPECT_EQ(items[2].id, u"1006:1"_s);
    // The tapped image keeps the width passed by the caller, while the p5 image from another
    // message gets 240 logical pixels scaled by the device pixel ratio.
    EXPECT_EQ(items[2].cacheWidth, 480);
    EXPECT_EQ(items[0].cacheWidth, int(std::lround(240 * view->devicePixelRatioF())));
    EXPECT_EQ(items[0].url, imageMeta(u"p5"_s).url);
    // No file cache: no save action.
    EXPECT_FALSE(items[0].onSave);

    // The rich message is recalled while the gallery is open.
    auto recall = roomChatText(8, {});
    recall.msgType = u"system"_s;
    recall.content.reset();
    // The recall names the rich message by id and sequence, so both of its images leave together
    // and three items become one.
    recall.recall = ImRecallInfo { 1006, 6, u"staff:2"_s, {}, u"staff:2"_s, {} };
    // The live event is sent only once the controller reports a connection.
    ASSERT_TRUE(test::runUntil([&] { return controller->connected(); }));
    live(recall);
    // The gallery holds a function, not a list, so each call reads the present state of the room;
    // that is how an open gallery notices the recall.
    ASSERT_TRUE(test::runUntil([&] { return gallery().size() == 1; }));
    EXPECT_EQ(gallery()[0].id, u"1005:0"_s);

    // A tap on an image index the row does not have opens nothing.
    galleryFirst.clear();
    // Message 5 carries a single image, so 0 is its only valid index.
    test::await(openers()->openRoomImage(row(5), 3, 100));
    EXPECT_TRUE(galleryFirst.isEmpty());

    removeMe(9);
    EXPECT_TRUE(gallery().isEmpty());
}

TEST_F(RoomTimelineOpenersTest, BundlesOpenWithTheirLoaderAndFileCards)
{
    openPage(false);
    auto* message = rowView(7);
    ASSERT_TRUE(message && message->inputs().onOpenBundle);
    message->inputs().onOpenBundle();
    ASSERT_TRUE(test::runUntil([&] { return bundleLoads.size() == 1; }));
    EXPECT_EQ(bundleLoads[0], 1007);
    EXPECT_EQ(bundleDesktop, false);
    // Without a file cache the bundle page draws its own cards.
    EXPECT_FALSE(bundleCards);
}

TEST_F(RoomTimelineOpenersTest, SenderProfilesOpenForPeopleAndForAgentsOnTheRoster)
{
    openPage();
    // An agent without a roster entry opens nothing.
    test::await(openers()->openSenderProfile(row(3)));
    EXPECT_TRUE(profiles.empty());

    // A person without one still does; the card's message action opens a direct chat.
    profileAnswer = RoomMemberProfileResult { RoomMemberProfileAction::Message, std::nullopt };
    test::await(openers()->openSenderProfile(row(2)));
    ASSERT_EQ(profiles.size(), 1u);
    // This reference points into a vector that grows with every opened profile, so it must not be
    // used after the next openSenderProfile call, which may reallocate the storage.
    const auto& in = profiles[0];
    EXPECT_EQ(in.principal, u"staff:2"_s);
    EXPECT_TRUE(in.isDesktop);
    EXPECT_TRUE(in.canMessage);
    EXPECT_TRUE(in.canPreviewAvatar);
    EXPECT_FALSE(in.isAgent);
    EXPECT_EQ(in.roleLabel, u"群成员"_s);
    EXPECT_EQ(directChats, QStringList { u"staff:2"_s });

    // A dismissed card does nothing.
    profileAnswer.reset();
    test::await(openers()->openSenderProfile(row(2)));
    EXPECT_EQ(directChats.size(), 1);
}

} // namespace
} // namespace pelican
