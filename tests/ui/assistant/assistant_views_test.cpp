/*
 * Builds the assistant's widgets directly from literal prompts and messages, drives them with
 * synthetic keys and clicks, and reads back object names, label texts, geometry and recorded
 * callbacks. Small helpers make the prompts and answers and gather the label texts of a widget
 * tree. The network image tests pass a document id through a static resolver to a local fake
 * server, with a cache scope hung on the host widget. Loading finishes on the event loop, so those
 * tests poll a tile's phase before judging it. Resolvers and the shared picture loader outlive a
 * single widget, so tests that install one also put it back.
 */
#include "core/http_client.h"
#include "media/files/local_picture_loader.h"
#include "media/file_cache/network_image_cache.h"
#include "media/file_cache/network_image_cache_scope.h"
#include "support/event_loop.h"
#include "support/fake_clock.h"
#include "support/fake_http_server.h"
#include "support/test_images.h"
#include "ui/assistant/assistant_button.h"
#include "ui/assistant/assistant_images.h"
#include "ui/assistant/assistant_message_view.h"
#include "ui/assistant/assistant_report_cards.h"
#include "ui/assistant/assistant_suggestions.h"
#include "ui/assistant/assistant_view_parts.h"
#include "ui/image/image_text_runner.h"
#include "ui/kit/overlays/modal_route.h"
#include "ui/kit/navigation/reduced_motion.h"
#include "ui/markdown/markdown_lite.h"
#include "ui/markdown/span_text_view.h"

#include <QFile>
#include <QMutex>
#include <QThread>
#include <QLabel>
#include <QTest>

#include <gtest/gtest.h>

using namespace Qt::StringLiterals;

namespace pelican {
namespace {

// The id is appended to both texts, so "p1" gives 名称p1 and 问题p1; a check can then tell which
// prompt and which of its two fields a widget shows.
AssistantPrompt promptOf(const QString& id, AssistantPromptTier tier = AssistantPromptTier::Primary)
{
    return AssistantPrompt { id, u"名称"_s + id, u"问题"_s + id, tier };
}

// The default metadata is present but default-constructed. Passing std::nullopt is the way to get
// an answer with no metadata at all, which the view reports differently.
AssistantMessage answerOf(const QString& text, std::optional<AssistantReplyMeta> meta = AssistantReplyMeta {})
{
    AssistantMessage m;
    m.id = u"a1"_s;
    m.role = AssistantMessageRole::Assistant;
    m.markdown = text;
    m.replyMeta = std::move(meta);
    return m;
}

// The search is recursive and does not look at visibility, so hidden labels count too. The strings
// are returned by value, which lets callers pass a temporary view that dies at the end of the
// expression.
QStringList labelTexts(const QWidget& w)
{
    QStringList out;
    for (const QLabel* label : w.findChildren<QLabel*>())
        out.append(label->text());
    return out;
}

TEST(AssistantSuggestionsView, TabEnterSpaceAndTheDisabledCards)
{
    QList<AssistantPrompt> tapped;
    QList<bool> toggles;
    const QList<AssistantPrompt> prompts { promptOf(u"p1"_s), promptOf(u"p2"_s), promptOf(u"m1"_s, AssistantPromptTier::More) };
    // The second argument says whether the extra prompts are expanded and the last whether the
    // cards are enabled. Both callbacks write to lists shared with the second view below, so the
    // expected lists grow through the test.
    AssistantSuggestions open(prompts, false, [&](bool v) { toggles.append(v); },
        [&](const AssistantPrompt& p) { tapped.append(p); }, true);
    open.resize(760, 400);
    open.show();
    open.activateWindow();
    // Keyboard focus needs an active window; without this wait the hasFocus checks below would
    // depend on timing.
    ASSERT_TRUE(QTest::qWaitForWindowActive(&open));
    auto* first = open.findChild<AssistantButton*>(u"assistant-prompt-p1"_s);
    auto* second = open.findChild<AssistantButton*>(u"assistant-prompt-p2"_s);
    ASSERT_TRUE(first && second && open.toggle());
    // While collapsed, a prompt of the More tier has no card at all, so the lookup gives null and
    // not a hidden button.
    EXPECT_EQ(open.findChild<AssistantButton*>(u"assistant-prompt-m1"_s), nullptr);
    EXPECT_EQ(first->accessibleName(), u"名称p1：问题p1"_s);
    EXPECT_EQ(first->toolTip(), u"问题p1"_s);
    EXPECT_EQ(open.toggle()->text(), u"更多示例"_s);
    EXPECT_EQ(open.toggle()->toolTip(), u"展开更多示例"_s);

    // Activating the window may have focused it already, after an earlier test's press.
    first->clearFocus();
    // Qt sends no new focus event to a widget that already has focus, so without the clear the Tab
    // reason would not reach the button and the ring check would depend on earlier focus.
    first->setFocus(Qt::TabFocusReason);
    EXPECT_TRUE(first->showsFocusRing());
    QTest::keyClick(first, Qt::Key_Return);
    QTest::keyClick(first, Qt::Key_Tab);
    EXPECT_TRUE(second->hasFocus());
    QTest::keyClick(second, Qt::Key_Space);
    QTest::keyClick(second, Qt::Key_Tab);
    EXPECT_TRUE(open.toggle()->hasFocus());
    QTest::keyClick(open.toggle(), Qt::Key_Space);
    // Return activated p1 and Space activated p2; the Tab presses in between only moved the focus
    // and added nothing.
    EXPECT_EQ(tapped, (QList { prompts[0], prompts[1] }));
    // The callback receives the state being asked for, so a toggle pressed while collapsed reports
    // true.
    EXPECT_EQ(toggles, QList { true });

    // Disabled: cards show but take neither taps nor focus; the toggle still works.
    AssistantSuggestions disabled(prompts, true, [&](bool v) { toggles.append(v); },
        [&](const AssistantPrompt& p) { tapped.append(p); }, false);
    disabled.resize(760, 400);
    disabled.show();
    auto* off = disabled.findChild<AssistantButton*>(u"assistant-prompt-m1"_s);
    ASSERT_NE(off, nullptr);
    EXPECT_EQ(off->focusPolicy(), Qt::NoFocus);
    QTest::mouseClick(off, Qt::LeftButton);
    // Still the two taps from the first view: the click on the disabled card added none.
    EXPECT_EQ(tapped.size(), 2);
    EXPECT_EQ(disabled.toggle()->text(), u"收起示例"_s);
    QTest::mouseClick(disabled.toggle(), Qt::LeftButton);
    // This view starts expanded, so its toggle asks for false, appended after the true of the
    // first view.
    EXPECT_EQ(toggles, (QList { true, false }));

    // Only primary prompts: no toggle. Only more prompts: an empty first grid and the toggle.
    AssistantSuggestions primaryOnly({ promptOf(u"p1"_s) }, false, {}, {}, true);
    EXPECT_EQ(primaryOnly.toggle(), nullptr);
    AssistantSuggestions moreOnly({ promptOf(u"m1"_s, AssistantPromptTier::More) }, false, {}, {}, true);
    EXPECT_NE(moreOnly.toggle(), nullptr);
    // An empty list: no demo label.
    AssistantEmptyState empty({}, false, true, {}, {});
    EXPECT_EQ(empty.findChild<QLabel*>(u"assistant-demo-label"_s), nullptr);
}

TEST(AssistantSuggestionsView, GridAndCatalogueGeometry)
{
    QList<AssistantPrompt> seven;
    for (int i = 0; i < 7; ++i)
        seven.append(promptOf(QString::number(i)));
    AssistantAnalysisCatalog catalog(seven, true, {});
    catalog.resize(600, 600);
    catalog.show();
    ASSERT_TRUE(catalog.grid());
    EXPECT_TRUE(catalog.hero()->isVisible());
    // The hero takes the full width and ends at y = 12 + 116 = 128.
    EXPECT_EQ(catalog.hero()->geometry(), QRect(0, 12, 600, 116));
    // Three columns with gaps of 12: (600 - 2 * 12) / 3 = 192.
    EXPECT_EQ(catalog.grid()->cards().first()->width(), 192);
    EXPECT_EQ(catalog.grid()->cards().first()->height(), 92);
    // Seven cards in three columns need three rows: 3 * 92 + 2 * 12 = 300.
    EXPECT_EQ(catalog.grid()->height(), 300);
    // Only the height changes here, so it is the available height that decides whether the hero is
    // shown.
    catalog.resize(600, 500);
    EXPECT_FALSE(catalog.hero()->isVisible());
    EXPECT_EQ(catalog.intro()->y(), 30);

    AssistantPromptGridView grid(seven, {}, true, true);
    grid.resize(719, 400);
    grid.show();
    EXPECT_EQ(grid.columnsFor(719), 2);
    // The odd width forces a half pixel: (719 - 12) / 2 = 353.5, plus the gap of 12 is 365.5,
    // which rounds to 366. Plain truncation would give 365.
    EXPECT_EQ(grid.cards()[1]->x(), int(std::round((719 - 12) / 2.0 + 12)));
}

TEST(AssistantMessageViews, UserTextIsPlainAndImagesComeFirst)
{
    AssistantMessage user;
    user.id = u"u1"_s;
    user.role = AssistantMessageRole::User;
    user.markdown = u"**不是加粗**"_s;
    AssistantMessageView view(user, {});
    auto* text = view.findChild<SpanTextView*>(u"assistant-user-text"_s);
    ASSERT_NE(text, nullptr);
    // One span with the asterisks still in its text shows that the bold marks were not parsed.
    ASSERT_EQ(text->spans().size(), 1) << "no Markdown in the user's text";
    EXPECT_EQ(text->plainText(), u"**不是加粗**"_s);
    EXPECT_EQ(view.markdown(), nullptr);
    EXPECT_NE(view.findChild<QWidget*>(u"assistant-user-bubble-u1"_s), nullptr);

    // Text of spaces only counts as no text, so the second view has the image tile and no text
    // widget.
    user.markdown = u"   "_s;
    user.images = { AssistantMessageImage { u"d1"_s, {}, 400, 100, {}, false } };
    AssistantMessageView images(user, {});
    EXPECT_EQ(images.findChild<QWidget*>(u"assistant-user-text"_s), nullptr);
    auto* tile = images.findChild<AssistantBorderedImage*>(u"assistant-user-image-d1"_s);
    ASSERT_NE(tile, nullptr);
    // At a height of 96 a 400 by 100 picture would be 384 wide; the tile is held to 190 instead of
    // following the ratio.
    EXPECT_EQ(tile->size(), QSize(190, 96));
}

TEST(AssistantMessageViews, AnswerStatesNoticesAndCardPrecedence)
{
    // Pending: a live region, a static hourglass when motion is reduced.
    AssistantMessage pending = answerOf({});
    pending.status = AssistantMessageStatus::Pending;
    // Declared before the view that becomes its child: locals are destroyed in reverse order, so
    // the view detaches first. The other way round, the host would delete an object on the stack.
    QWidget host;
    ReducedMotionScope reduced(true, &host);
    AssistantMessageView waiting(pending, {}, &host);
    EXPECT_TRUE(isAssistantLiveRegion(&waiting));
    EXPECT_EQ(waiting.accessibleName(), u"鹈鹕AI 正在分析"_s);
    EXPECT_NE(waiting.findChild<QWidget*>(u"assistant-pending-hourglass"_s), nullptr);

    AssistantMessage failed = answerOf({});
    failed.status = AssistantMessageStatus::Failed;
    EXPECT_TRUE(labelTexts(AssistantMessageView(failed, {})).contains(u"回答失败，请稍后再试"_s));
    // A failed message falls back to the general notice only when its text is empty. A single
    // space is shown as it is, unlike the blank answer further down, which gets a notice.
    failed.markdown = u" "_s;
    EXPECT_TRUE(labelTexts(AssistantMessageView(failed, {})).contains(u" "_s));

    // Missing metadata adds a notice even though the answer has text.
    EXPECT_TRUE(labelTexts(AssistantMessageView(answerOf(u"正文"_s, std::nullopt), {}))
                    .contains(u"回答信息不完整，暂时无法确认结果状态"_s));
    EXPECT_TRUE(labelTexts(AssistantMessageView(answerOf(u" "_s), {})).contains(u"回答内容暂不可用，请稍后再试"_s));
    AssistantReplyMeta empty;
    empty.resultState = AssistantResultState::Empty;
    AssistantMessageView emptyView(answerOf(u"正文"_s, empty), {});
    // The result state is exposed as a dynamic property, so it can be read without searching for a
    // child widget.
    EXPECT_EQ(emptyView.property("assistantResultKey").toString(), u"assistant-result-empty"_s);
    EXPECT_TRUE(labelTexts(emptyView).contains(u"暂无符合条件的结果"_s));
    ASSERT_NE(emptyView.markdown(), nullptr);
    // Links written as Markdown stay clickable, while bare addresses in the text are not turned
    // into links.
    EXPECT_FALSE(emptyView.markdown()->options().detectBareLinks);
    EXPECT_TRUE(emptyView.markdown()->options().linksInteractive);

    // A report hides documents and artifacts; a null builder gives the degraded card.
    AssistantMessage carrying = answerOf(u" "_s);
    carrying.reportRef = ReportRefV1 {};
    carrying.reportRef->reportId = u"rp1"_s;
    carrying.assistantFiles = { AssistantDocFileV1(u"d1"_s, u"a.pdf"_s, u"application/pdf"_s, 9, QString(64, u'a'),
        u"https://docs.orbel.example/a.pdf"_s) };
    QStringList built;
    AssistantMessageViewInputs options;
    // Only the document builder is set, so the report has none. The recorded ids show whether the
    // view asked for a document card, and the returned widget belongs to the parent it was given.
    options.cards.docFileCard = [&](QWidget* parent, const AssistantDocFileV1& doc) {
        built.append(doc.docId());
        return new QWidget(parent);
    };
    AssistantMessageView reportView(carrying, options);
    ASSERT_EQ(reportView.cards().size(), 1);
    EXPECT_NE(qobject_cast<AssistantReportDegradedCard*>(reportView.cards().first()), nullptr);
    EXPECT_TRUE(built.isEmpty());
    // The text is blank, but the report card counts as content, so the notice for unavailable text
    // stays away.
    EXPECT_FALSE(labelTexts(reportView).contains(u"回答内容暂不可用，请稍后再试"_s));
    // The same message without its report now reaches the document builder, so the report alone
    // was holding the card back.
    carrying.reportRef.reset();
    AssistantMessageView docView(carrying, options);
    EXPECT_EQ(built, QStringList { u"d1"_s });
}

TEST(AssistantImages, LocalFileFirstThenTheDocumentImageWithRetry)
{
    test::FakeHttpServer server;
    // The replies are served in order: the first request gets a 404 and the retry gets the
    // picture.
    server.routeSequence("GET", u"/pic.png"_s,
        { test::FakeHttpReply::text(404, "no"),
            test::FakeHttpReply::text(200, test::pngBytes(QSize(20, 20), QColor(0xC2, 0x5E, 0x3F)), "image/png") });
    DocUrlImage::setResolver([&](QString) -> Task<QString> { co_return server.url(u"/pic.png"_s).toString(); });
    HttpClient client;
    NetworkImageCache cache(&client);
    QWidget host;
    // The host owns the scope, and the scope refers to the cache. The host is declared after the
    // cache, so it and its scope are destroyed first.
    new NetworkImageCacheScope(&cache, &host);
    test::TempDir dir;

    // A local file that does not decode switches once to the document image, which fails first.
    const QString broken = dir.path() + u"/broken.png"_s;
    QFile file(broken);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write("not an image");
    file.close();
    AssistantMessageImage image { u"d9"_s, {}, {}, {}, broken, false };
    auto* tile = new AssistantBorderedImage(image, QSizeF(96, 96), 8, defaultAssistantImageResolver, &host);
    host.show();
    // The three conditions together show that the local file was tried, that the document image
    // was requested once, and that the tile then failed. The phase alone would not tell these
    // steps apart.
    ASSERT_TRUE(test::runUntil([&] { return tile->phase() == AssistantBorderedImage::Phase::Failed && tile->localFailed()
        && server.requestCount() == 1; }));
    EXPECT_EQ(tile->accessibleName(), u"重试加载图片"_s);
    // The last part of the key counts attempts: it goes from 0 to 1 on the click, so a retry is a
    // new picture and not the failed one again.
    EXPECT_EQ(tile->pictureKey(), u"img-d9-0"_s);
    QTest::mouseClick(tile, Qt::LeftButton);
    EXPECT_EQ(tile->pictureKey(), u"img-d9-1"_s);
    ASSERT_TRUE(test::runUntil([&] { return tile->phase() == AssistantBorderedImage::Phase::Ready; }));
    EXPECT_EQ(server.requestCount(), 2);

    // A file that is there is drawn without the network.
    const QString good = dir.path() + u"/good.png"_s;
    QFile goodFile(good);
    ASSERT_TRUE(goodFile.open(QIODevice::WriteOnly));
    goodFile.write(test::pngBytes(QSize(10, 10), Qt::green));
    goodFile.close();
    auto* local = new AssistantBorderedImage(
        AssistantMessageImage { u"d8"_s, {}, {}, {}, good, false }, QSizeF(96, 96), 8, {}, &host);
    local->show();
    ASSERT_TRUE(test::runUntil([&] { return local->phase() == AssistantBorderedImage::Phase::Ready; }));
    // Still the two requests from the retry case above, so the local file caused none.
    EXPECT_EQ(server.requestCount(), 2);
    // The resolver's lambda refers to the local server, which is destroyed when the test returns.
    DocUrlImage::setResolver({});
}

TEST(AssistantImages, APictureOfTheStripPreviewsWithTheTextTheWindowsRunnerReads)
{
    test::FakeHttpServer server;
    server.route("GET", u"/pic.png"_s, test::FakeHttpReply::text(200, test::pngBytes(QSize(40, 40), Qt::white), "image/png"));
    DocUrlImage::setResolver([&](QString) -> Task<QString> { co_return server.url(u"/pic.png"_s).toString(); });
    HttpClient client;
    NetworkImageCache cache(&client);
    QWidget host;
    host.resize(400, 300);
    new NetworkImageCacheScope(&cache, &host);
    // Attached to the host so that a preview opened from one of its tiles can find it.
    test::ImageTextRunner runner(&host);
    test::TempDir dir;
    const QString local = dir.writeFile(u"photo.png"_s, test::pngBytes(QSize(30, 20), Qt::white));
    // The photo itself when it is on disk, else the document image.
    for (const AssistantMessageImage& image : { AssistantMessageImage { u"d1"_s, {}, {}, {}, local, false },
             AssistantMessageImage { u"d2"_s, {}, {}, {}, {}, false } }) {
        SCOPED_TRACE(image.docId.toStdString());
        auto* tile = new AssistantBorderedImage(image, QSizeF(96, 96), 8, defaultAssistantImageResolver, &host);
        host.show();
        tile->show();
        ASSERT_TRUE(test::runUntil([&] { return tile->phase() == AssistantBorderedImage::Phase::Ready; }));
        QTest::mouseClick(tile, Qt::LeftButton);
        EXPECT_EQ(runner.readShownPreview(), runner.text());
        ModalRoute::of(runner.awaitPreview())->dismiss();
        // Lets the dismissed preview finish its pending events before the tile that opened it is
        // deleted and the next picture takes its turn.
        test::drainEvents();
        delete tile;
    }
    DocUrlImage::setResolver({});
}

// Large photos of a sent message: the UI thread never decodes them, a worker decodes each once
// at the size it is drawn, and a row built again draws the kept picture at once.
TEST(AssistantImages, PhotosAreDecodedOnceInAWorkerAtTheDrawnSize)
{
    // The thread pointer is only compared with the current thread and not dereferenced, so it does
    // not matter whether the worker still exists.
    struct Decoded {
        QThread* thread;
        QSize size;
    };
    QMutex mutex;
    QList<Decoded> decoded;
    LocalPictureLoader loader([&](const QString& path, QSize box) {
        // Decoding happens before the lock is taken, so workers can decode side by side and the
        // mutex guards only the shared list.
        QImage image = LocalPictureLoader::decode(path, box);
        const QMutexLocker lock(&mutex);
        decoded.append({ QThread::currentThread(), image.size() });
        return image;
    });
    LocalPictureLoader::setSharedForTesting(&loader);
    test::TempDir dir;
    QList<AssistantMessageImage> images;
    for (int i = 0; i < 4; ++i) {
        const QString path = dir.path() + u"/photo%1.jpg"_s.arg(i);
        QImage photo(2400, 1800, QImage::Format_RGB32);
        photo.fill(QColor(0x20 * i, 0x80, 0x40));
        ASSERT_TRUE(photo.save(path, "JPG"));
        images.append(AssistantMessageImage { u"p%1"_s.arg(i), u"image/jpeg"_s, 2400, 1800, path, false });
    }
    const auto phases = [](const AssistantMessageImagesBlock& block) {
        QList<AssistantBorderedImage::Phase> out;
        for (const AssistantBorderedImage* tile : block.tiles())
            out.append(tile->phase());
        return out;
    };
    const QList<AssistantBorderedImage::Phase> ready(4, AssistantBorderedImage::Phase::Ready);

    {
        // The inner scope destroys this block before the next one is built, so the second block
        // cannot take its pictures from living tiles.
        AssistantMessageImagesBlock block(images, {});
        block.show();
        ASSERT_TRUE(test::runUntil([&] { return phases(block) == ready; }));
    }
    // Each record is added before the decode function returns its image, so once the four tiles
    // are Ready the four records are in the list.
    ASSERT_EQ(decoded.size(), 4);
    for (const Decoded& d : decoded) {
        // Never on this thread: it paints.
        EXPECT_NE(d.thread, QThread::currentThread());
        // Covers the 96-pixel square at the screen's ratio, not the 2400 by 1800 photo.
        EXPECT_LE(d.size.height(), int(std::ceil(96 * qApp->devicePixelRatio())));
    }

    AssistantMessageImagesBlock again(images, {});
    again.show();
    // No events run between show() and this check, so the tiles must have found their pictures
    // synchronously.
    EXPECT_EQ(phases(again), ready);
    // Gives a stray decode the chance to report itself before the count is checked again.
    test::drainEvents();
    EXPECT_EQ(decoded.size(), 4);
    // The loader is a local object, so the shared pointer to it is cleared before it goes away.
    LocalPictureLoader::setSharedForTesting(nullptr);
}

TEST(AssistantImages, StripTilesRemoveAndPreview)
{
    AssistantImageDraft image;
    image.id = u"i1"_s;
    image.file.name = u"a.png"_s;
    AssistantImageDraft file;
    file.id = u"f1"_s;
    file.isFile = true;
    file.file.name = u"报表.xlsx"_s;
    QStringList removed;
    QStringList previewed;
    // The 128 sets the edge of the square image tile; the file tile has its own size, 224 by 54.
    AssistantImageStrip strip({ image, file }, 128, [&](const AssistantImageDraft& d) { removed.append(d.id); },
        [&](const AssistantImageDraft& d) { previewed.append(d.id); });
    strip.show();
    auto* imageTile = qobject_cast<AssistantButton*>(strip.tileOf(u"i1"_s));
    auto* fileTile = qobject_cast<AssistantButton*>(strip.tileOf(u"f1"_s));
    ASSERT_TRUE(imageTile && fileTile);
    EXPECT_EQ(imageTile->size(), QSize(128, 128));
    EXPECT_EQ(fileTile->size(), QSize(224, 54));
    EXPECT_EQ(imageTile->accessibleName(), u"图片 a.png"_s);
    EXPECT_EQ(fileTile->accessibleName(), u"文件 报表.xlsx"_s);
    QTest::mouseClick(imageTile, Qt::LeftButton);
    QTest::mouseClick(fileTile, Qt::LeftButton);
    // Both tiles were clicked, but only the image asks for a preview.
    EXPECT_EQ(previewed, QStringList { u"i1"_s });
    auto* remove = strip.findChild<AssistantButton*>(u"assistant-draft-remove-f1"_s);
    ASSERT_NE(remove, nullptr);
    // Its circle's outer corner lies 8 beyond the tile's top-right corner.
    const QRectF circle = remove->faceRect().translated(remove->mapTo(fileTile->parentWidget(), QPoint(0, 0)));
    // QRect::right() is x + width - 1, while QRectF::right() is x + width, hence the + 1. For a
    // tile at x = 0 and 224 wide, right() is 223, its edge is 224 and the circle ends at 232.
    EXPECT_NEAR(circle.right(), fileTile->geometry().right() + 1 + 8, 1);
    EXPECT_NEAR(circle.top(), fileTile->geometry().top() - 8, 1);
    QTest::mouseClick(remove, Qt::LeftButton);
    EXPECT_EQ(removed, QStringList { u"f1"_s });

    AssistantImageStrip none({}, 128);
    // An empty strip asks for no height, so it leaves no gap in a layout.
    EXPECT_EQ(none.sizeHint().height(), 0);
}

} // namespace
} // namespace pelican
