/*
 * Draws the assistant widgets in fixed states and passes each one to renderToGallery under a name
 * of its own. The assertions only check that a state was reached, not how it looks. The
 * conversation test seeds history through the fixture, then follows one controller from loading
 * through loaded messages to an unanswered question. The other tests build their widgets straight
 * from literal data and need no back end. The image test also swaps the static image resolver and
 * puts an empty one back at its end.
 */
#include "assistant_view_fixture.h"
#include "support/gallery.h"
#include "support/test_images.h"
#include "ui/assistant/assistant_conversation_view.h"
#include "ui/assistant/assistant_images.h"
#include "ui/assistant/assistant_message_view.h"
#include "ui/assistant/assistant_report_cards.h"
#include "ui/assistant/assistant_suggestions.h"

#include <QFile>
#include <QScrollBar>
#include <QVBoxLayout>

#include <gtest/gtest.h>

using namespace Qt::StringLiterals;

// Every state of the assistant views, for a person to look at (PELICAN_GALLERY_DIR).
namespace pelican {
namespace {

// Three Primary prompts and one More prompt, so both tiers appear in a picture. The second text is
// by far the longest and shows how a card copes with overflow.
QList<AssistantPrompt> galleryPrompts()
{
    return {
        { u"p1"_s, u"销售概览"_s, u"本周各门店的销售额和同比变化如何？"_s, AssistantPromptTier::Primary },
        { u"p2"_s, u"库存预警"_s, u"哪些商品的库存低于安全线，需要补货？请按门店列出并给出建议的补货数量"_s,
            AssistantPromptTier::Primary },
        { u"p3"_s, u"会员分析"_s, u"近三十天新增会员的消费结构"_s, AssistantPromptTier::Primary },
        { u"m1"_s, u"员工服务"_s, u"本月导购的服务评分排行"_s, AssistantPromptTier::More },
    };
}

// The status goes into the id as well as the status text, so "failed" gives the id "rp-failed".
// Two refs with the same status therefore share an id and differ only by version.
ReportRefV1 galleryReport(const QString& status, qint64 version)
{
    ReportRefV1 ref;
    ref.reportId = u"rp-"_s + status;
    ref.versionNo = version;
    ref.title = u"华东区周销售报表"_s;
    ref.statusText = status;
    ref.dataAsOf = u"2024-05-06T07:08:09Z"_s;
    return ref;
}

// Stacks the items in one page. Adding them to the layout makes the page their parent, so the
// caller owns only the returned page and must not delete the items itself.
QWidget* column(const QList<QWidget*>& items, int width)
{
    auto* page = new QWidget;
    page->setStyleSheet(u"background: #FCFCFC"_s);
    auto* layout = new QVBoxLayout(page);
    layout->setContentsMargins(16, 16, 16, 16);
    layout->setSpacing(16);
    for (QWidget* item : items)
        layout->addWidget(item);
    // Takes up spare height, so the items stay at the top instead of being spread out.
    layout->addStretch(1);
    // The height is read from the layout's hint before the new width is applied.
    page->resize(width, page->sizeHint().height());
    return page;
}

// Google Test builds a new fixture for each test, so history saved by one test is not there for
// the next.
struct AssistantGallery : ::testing::Test {
    test::AssistantViewBackEnd backEnd;
};

TEST_F(AssistantGallery, ConversationStates)
{
    AssistantConversationViewInputs options;
    options.prompts = galleryPrompts();
    options.showSuggestions = true;
    options.userBubbleColor = QColor::fromRgba(0xFFF1F1F2);
    options.bottomFadeColor = QColor::fromRgba(0xFFFCFCFC);
    // The callbacks are empty because the card is only drawn here. The parent is passed on so that
    // the view's widget tree owns the card.
    options.cards.reportCard = [](QWidget* parent, const ReportRefV1& ref) -> QWidget* {
        return new AssistantReportCard(ref, false, [] { }, [] { }, std::nullopt, parent);
    };

    // Created before anything is cached, so it loads no messages and the suggestions have room to
    // show.
    auto empty = backEnd.controller();
    test::await(empty->initialization());
    {
        // The view works on a borrowed controller pointer. The inner block destroys it before the
        // controller goes.
        AssistantConversationView view(empty.get(), options);
        view.resize(900, 640);
        test::renderToGallery(view, u"assistant_conversation_suggestions"_s);
    }

    QList<AssistantMessage> messages;
    const QString c = u"c1"_s;
    // Stamps each message by its place in the list: the first gets one second, the eighth gets
    // eight. Appending in display order therefore keeps the times ascending, whatever order the
    // messages were built in.
    auto add = [&](AssistantMessage m) {
        m.conversationId = c;
        m.createdAt = (messages.size() + 1) * test::AssistantViewBackEnd::kSecond;
        messages.append(m);
    };
    AssistantMessage q = test::AssistantViewBackEnd::message(c, 0, u"帮我看看本周华东区的销售情况，并和上周比较"_s);
    add(q);
    // The odd index 1 makes this an assistant message. Its text has a heading, bold type and a
    // list, to show the Markdown rendering.
    AssistantMessage a = test::AssistantViewBackEnd::message(c, 1,
        u"## 本周概览\n\n本周华东区销售额 **128.6 万元**，环比上升 12%。\n\n你可以这样问我：\n\n- 哪些门店增长最快\n- 库存情况"_s);
    add(a);
    AssistantMessage mock = test::AssistantViewBackEnd::message(c, 3, u"演示回答正文。"_s);
    // Writing through replyMeta is valid only because index 3 is odd: message() fills it for
    // assistant messages and leaves it empty for user ones.
    mock.replyMeta->isMock = true;
    mock.replyMeta->sourceLabels = { u"销售"_s, u"库存"_s };
    mock.replyMeta->resultState = AssistantResultState::Insufficient;
    add(test::AssistantViewBackEnd::message(c, 2, u"演示数据呢？"_s));
    add(mock);
    add(test::AssistantViewBackEnd::message(c, 4, u"生成报表"_s));
    AssistantMessage report = test::AssistantViewBackEnd::message(c, 5, u"已生成报表。"_s);
    report.reportRef = galleryReport(u"ready"_s, 3);
    add(report);
    add(test::AssistantViewBackEnd::message(c, 6, u"再试一次"_s));
    AssistantMessage failed = test::AssistantViewBackEnd::message(c, 7, u"请求超时，请稍后重试"_s);
    failed.status = AssistantMessageStatus::Failed;
    // Index 7 came with reply metadata. It is removed so that the message carries only the
    // failure.
    failed.replyMeta.reset();
    failed.failureMeta = AssistantFailureMeta { AssistantErrorKind::Timeout, true, std::nullopt };
    add(failed);
    // Must come before the next controller is created, which reads this history when it
    // initializes.
    backEnd.cache({ AssistantConversation::make(c, u"t"_s, 1, 100 * test::AssistantViewBackEnd::kSecond, messages, {}) });

    auto loaded = backEnd.controller();
    {
        AssistantConversationView view(loaded.get(), options);
        view.resize(900, 640);
        // Taken before initialization is awaited. After that the messages would be loaded and the
        // skeleton gone.
        test::renderToGallery(view, u"assistant_conversation_skeleton"_s);
        test::await(loaded->initialization());
        // Work set off by one clock step gets its turn in the next round's drain, so steps that
        // depend on each other can finish before the picture is taken.
        for (int i = 0; i < 6; ++i) {
            test::drainEvents();
            backEnd.clock.advance(100);
        }
        test::renderToGallery(view, u"assistant_conversation_messages_end"_s);
        // Leaving the end of the list is what this picture is about. The drain lets the view react
        // to the scroll first.
        view.scrollBar()->setValue(0);
        test::drainEvents();
        test::renderToGallery(view, u"assistant_conversation_messages_top_button"_s);
    }
    // The task is kept rather than awaited, since the fake service gives no answer until told to.
    // A pending entry shows that the question has reached it.
    auto pending = loaded->send(u"还有别的吗"_s);
    ASSERT_TRUE(test::runUntil([&] { return !backEnd.service->pending.isEmpty(); }));
    {
        AssistantConversationView view(loaded.get(), options);
        view.resize(700, 420);
        test::renderToGallery(view, u"assistant_conversation_pending_narrow"_s);
    }
    // The answer has to come before the await, which would otherwise wait for a reply nobody
    // sends.
    backEnd.answerLast();
    test::await(std::move(pending));
}

TEST_F(AssistantGallery, SuggestionsAndCatalogue)
{
    AssistantSuggestions expanded(galleryPrompts(), true, {}, {}, true);
    expanded.resize(760, expanded.sizeHint().height() + 200);
    test::renderToGallery(expanded, u"assistant_suggestions_expanded_760"_s);
    AssistantSuggestions narrow(galleryPrompts(), false, {}, {}, false);
    narrow.resize(480, 520);
    test::renderToGallery(narrow, u"assistant_suggestions_disabled_480"_s);

    QList<AssistantPrompt> seven;
    for (int i = 0; i < 7; ++i)
        seven.append({ QString::number(i), u"分析 %1"_s.arg(i), u"示例问题 %1：本月的销售与库存"_s.arg(i), AssistantPromptTier::Primary });
    // The view rules test checks the first two sizes with seven prompts as well: at 600 high there
    // is room for the hero picture, at 500 there is not.
    for (const QSize size : { QSize(600, 600), QSize(600, 500), QSize(1040, 700) }) {
        AssistantAnalysisCatalog catalog(seven, true, {});
        catalog.resize(size);
        test::renderToGallery(catalog, u"assistant_catalog_%1x%2"_s.arg(size.width()).arg(size.height()));
    }
}

TEST_F(AssistantGallery, ReportCards)
{
    QList<QWidget*> cards;
    // Each status brings its own look, and "other" stands for one the cards do not know. Version 0
    // shows a card without a version pill, and only the "empty" card is marked as already open.
    for (const auto& [status, version] : QList<std::pair<QString, qint64>> {
             { u"ready"_s, 3 }, { u"empty"_s, 2 }, { u"failed"_s, 0 }, { u"denied"_s, 1 }, { u"other"_s, 1 } })
        cards.append(new AssistantReportCard(galleryReport(status, version), status == u"empty", [] { }));
    cards.append(new AssistantReportDegradedCard(galleryReport(u"ready"_s, 4)));
    std::unique_ptr<QWidget> page(column(cards, 460));
    test::renderToGallery(*page, u"assistant_report_cards"_s);
}

TEST_F(AssistantGallery, ImagesAndStrip)
{
    test::TempDir dir;
    const QString png = dir.path() + u"/a.png"_s;
    QFile file(png);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(test::pngBytes(QSize(300, 200), QColor(0x7A, 0xA6, 0xC2)));
    // Closing flushes the bytes, so the tiles find a complete picture under the path.
    file.close();
    // The lambda contains no co_return, so it is not a coroutine and throws at the call itself,
    // before any task exists. An image that depends on the resolver thus fails without touching
    // the network.
    DocUrlImage::setResolver([](QString) -> Task<QString> { throw std::runtime_error("offline"); });

    AssistantImageDraft image;
    image.id = u"i1"_s;
    image.file.path = png;
    image.file.name = u"a.png"_s;
    AssistantImageDraft sheet;
    sheet.id = u"f1"_s;
    sheet.isFile = true;
    sheet.file.name = u"华东区销售明细.xlsx"_s;
    // Copied from the sheet to keep isFile set. Only the id and name differ.
    AssistantImageDraft pdf = sheet;
    pdf.id = u"f2"_s;
    pdf.file.name = u"说明.pdf"_s;
    auto* withImage = new AssistantImageStrip({ image, sheet, pdf }, 128, [](const AssistantImageDraft&) { });
    auto* files = new AssistantImageStrip({ sheet, pdf }, 128, [](const AssistantImageDraft&) { });
    auto* small = new AssistantImageStrip({ image, pdf }, 64, {});
    AssistantMessageImage one { u"d1"_s, {}, 300, 200, png, false };
    // Has neither a size nor a local path, unlike the one before it, so it has to go through the
    // failing resolver.
    AssistantMessageImage missing { u"d2"_s, {}, {}, {}, {}, false };
    auto* single = new AssistantMessageImagesBlock({ one }, {});
    auto* several = new AssistantMessageImagesBlock({ one, missing, one }, {});
    std::unique_ptr<QWidget> page(column({ withImage, files, small, single, several }, 620));
    page->show();
    // Tile 1 is the missing image. Without this wait the picture could catch it while it is still
    // loading.
    ASSERT_TRUE(test::runUntil([&] {
        return several->tiles()[1]->phase() == AssistantBorderedImage::Phase::Failed;
    }));
    test::renderToGallery(*page, u"assistant_images_and_strip"_s);
    // The resolver is static and would otherwise stay in place for later tests in the same
    // process.
    DocUrlImage::setResolver({});
}

} // namespace
} // namespace pelican
