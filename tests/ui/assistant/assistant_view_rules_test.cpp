/*
 * Pins down the pure functions behind the assistant views: column counts, boxes and heights,
 * labels, metadata texts, the change fingerprint, card choice and scroll thresholds. No widget is
 * created; each test passes in plain values and compares the result. Most inputs sit right on or
 * next to a limit, so a changed constant or a comparison turned from strict to inclusive fails
 * here first.
 */
#include "ui/assistant/assistant_hero.h"
#include "ui/assistant/assistant_hero_picture.h"
#include "ui/assistant/assistant_view_rules.h"

#include <QDateTime>
#include <QTimeZone>

#include <gtest/gtest.h>

using namespace Qt::StringLiterals;

namespace pelican {
namespace {

TEST(AssistantViewRules, PromptGridColumnsSwitchAtTheirWidths)
{
    struct Case {
        qreal width;
        std::optional<int> maxColumns;
        bool primary;
        int columns;
    };
    // Without a column cap, primary prompts get three columns from 720 and two from 520, while the
    // others stay at two even at 720. With a cap of 3 the limits drop to 600 and 400. Each limit
    // itself belongs to the larger count.
    const Case cases[] = {
        { 720, std::nullopt, true, 3 },
        { 719.9, std::nullopt, true, 2 },
        { 720, std::nullopt, false, 2 },
        { 520, std::nullopt, true, 2 },
        { 519.9, std::nullopt, true, 1 },
        { 600, 3, true, 3 },
        { 599.9, 3, true, 2 },
        { 400, 3, true, 2 },
        { 399, 3, true, 1 },
    };
    for (const Case& c : cases)
        EXPECT_EQ(assistantPromptGridColumns(c.width, c.maxColumns, c.primary), c.columns) << c.width;
    // Three cards share the width less two gaps of 12: (600 - 24) / 3 = 192. A single card has no
    // gap and takes it all.
    EXPECT_DOUBLE_EQ(assistantPromptCardWidth(600, 3), 192);
    EXPECT_DOUBLE_EQ(assistantPromptCardWidth(333, 1), 333);
}

TEST(AssistantViewRules, TheHeroIsTheRenderedAssetFittedAt3To1)
{
    const QImage& asset = assistantHeroAsset();
    ASSERT_FALSE(asset.isNull()) << "assets/pelican_hero.png is compiled in";
    EXPECT_EQ(asset.width(), 3 * asset.height());
    // At 3:1 a height of 116 allows a width of 348, centred with (600 - 348) / 2 = 126 on each
    // side. In the next box the width is the limit: 300 gives a height of 100, placed at 10 + (400
    // - 100) / 2 = 160.
    EXPECT_EQ(assistantHeroBox(QRectF(0, 0, 600, 116)), QRectF(126, 0, 348, 116));
    EXPECT_EQ(assistantHeroBox(QRectF(0, 10, 300, 400)), QRectF(0, 160, 300, 100));
}

TEST(AssistantViewRules, CatalogueFitsTheHeroOnlyWhenItIsAtLeast48High)
{
    // Seven prompts in three columns need three rows. Intro and grid take 84 + 56 + 300 = 440, and
    // after the gap of 20 and margins of 12 above and below, 500 - 440 - 20 - 24 = 16 remains for
    // the hero. That is under 48, so it is left out and the rest is centred: (500 - 440) / 2 = 30.
    const AssistantCatalogLayout low = assistantCatalogLayout(600, 500, 7);
    EXPECT_EQ(low.rows, 3);
    EXPECT_DOUBLE_EQ(low.gridHeight, 300);
    EXPECT_DOUBLE_EQ(low.heroHeight, 16);
    EXPECT_FALSE(low.showHero);
    EXPECT_DOUBLE_EQ(low.top, 30);
    EXPECT_DOUBLE_EQ(low.gridTop, 30 + 84 + 56);

    // A hundred more in height goes entirely to the hero, 16 + 100 = 116, and the block now fills
    // the height between its margins of 12.
    const AssistantCatalogLayout high = assistantCatalogLayout(600, 600, 7);
    EXPECT_TRUE(high.showHero);
    EXPECT_DOUBLE_EQ(high.heroHeight, 116);
    EXPECT_DOUBLE_EQ(high.top, 12);
    EXPECT_DOUBLE_EQ(high.introTop, 12 + 116 + 20);

    // No prompts means no grid height, and the hero stops growing at 140 however much room is
    // left.
    const AssistantCatalogLayout tall = assistantCatalogLayout(600, 2000, 0);
    EXPECT_DOUBLE_EQ(tall.gridHeight, 0);
    EXPECT_DOUBLE_EQ(tall.heroHeight, 140);
    // Too little height: the block starts at the top and runs over the bottom.
    EXPECT_DOUBLE_EQ(assistantCatalogLayout(390, 100, 7).top, 0);
    // 390 is just below the 400 that two columns need.
    EXPECT_EQ(assistantCatalogLayout(390, 100, 7).columns, 1);
}

TEST(AssistantViewRules, StripHeightAndFileLabels)
{
    AssistantImageDraft file;
    file.isFile = true;
    file.file.name = u"a.pdf"_s;
    AssistantImageDraft image;
    const LinearTextScaler normal(1);
    // An empty strip takes no space. Files alone use the compact tile, where the sum in the
    // comment below gives 49.6 at normal text size, so the minimum of 54 applies. A single image
    // raises the whole strip to 128.
    EXPECT_EQ(assistantImageStripHeight({}, normal), 0);
    EXPECT_EQ(assistantImageStripHeight({ file, file }, normal), 54);
    EXPECT_EQ(assistantImageStripHeight({ file, image }, normal), 128);
    EXPECT_EQ(assistantImageStripHeight({ file }, normal, 64), 64);
    // Larger text grows the compact tile: 14·1.5·1.2 + 3 + 12·1.5·1.15 + 16 = 64.9 → 65.
    EXPECT_EQ(assistantImageStripHeight({ file }, LinearTextScaler(1.5)), 65);

    struct Label {
        QString name;
        QString mime;
        QString label;
    };
    // The extension is upper-cased and cut to four characters, so "jpeg2000" becomes JPEG. One
    // with a hyphen or with ten letters is passed over in favour of the MIME type, whose
    // parameters are ignored. FILE is left when neither helps.
    const Label labels[] = {
        { u"x.Data"_s, {}, u"DATA"_s },
        { u"x.jpeg2000"_s, {}, u"JPEG"_s },
        { u"noext"_s, u"text/csv; charset=utf-8"_s, u"CSV"_s },
        { u"x.tar-gz"_s, u"application/zip"_s, u"ZIP"_s },
        { u"noext"_s, u"application/x-unknown"_s, u"FILE"_s },
        { u"x.toolongext"_s, u"application/pdf"_s, u"PDF"_s },
    };
    for (const Label& l : labels)
        EXPECT_EQ(assistantFileTypeLabel(l.name, l.mime), l.label) << l.name.toStdString();

    AssistantImageDraft sheet = file;
    // No extension here, so the MIME type alone has to identify the spreadsheet.
    sheet.file.name = u"报表"_s;
    sheet.file.mime = u"application/vnd.openxmlformats-officedocument.spreadsheetml.sheet"_s;
    EXPECT_TRUE(assistantIsSpreadsheetDraft(sheet));
    EXPECT_FALSE(assistantIsSpreadsheetDraft(file));
}

TEST(AssistantViewRules, SingleImageBoxes)
{
    // The width is fixed at 190 and the height follows the ratio, kept between 96 and 260: 400 by
    // 100 would give 47.5 and is raised, 100 by 400 would give 760 and is cut.
    EXPECT_EQ(assistantSingleImageSize(400, 100), QSizeF(190, 96));
    EXPECT_EQ(assistantSingleImageSize(100, 400), QSizeF(190, 260));
    // An unknown width or a zero height gives a square. A zero width does not: it ends at the
    // upper limit of 260.
    EXPECT_EQ(assistantSingleImageSize(std::nullopt, 100), QSizeF(190, 190));
    EXPECT_EQ(assistantSingleImageSize(100, 0), QSizeF(190, 190));
    EXPECT_EQ(assistantSingleImageSize(0, 100), QSizeF(190, 260));
    EXPECT_EQ(assistantSingleImageSize(190, 150), QSizeF(190, 150));
}

TEST(AssistantViewRules, MetadataPrefixAndTexts)
{
    // Milliseconds times 1000 gives the microseconds the label expects. 01:07 UTC is 09:07 in
    // Beijing, eight hours ahead.
    const qint64 t = QDateTime(QDate(2024, 3, 5), QTime(1, 7), Qt::UTC).toMSecsSinceEpoch() * 1000;
    EXPECT_EQ(assistantDataAsOfLabel(t), u"2024-03-05 09:07（北京时间）"_s);
    AssistantReplyMeta mock;
    mock.isMock = true;
    mock.dataAsOf = t;
    // The block is removed only if it matches what this reply's own metadata would produce,
    // together with the blank line after it.
    const QString prefix = u"> **演示数据 · 非真实经营数据**\n> 数据截止：2024-03-05 09:07（北京时间）\n\n"_s;
    EXPECT_EQ(stripKnownAssistantMetadataPrefix(prefix + u"正文"_s, mock), u"正文"_s);
    // Another time keeps the block; a real reply keeps everything.
    AssistantReplyMeta other = mock;
    // One minute later changes the label, so the block no longer matches and stays in the text.
    other.dataAsOf = t + 60 * 1000000LL;
    EXPECT_EQ(stripKnownAssistantMetadataPrefix(prefix + u"正文"_s, other), prefix + u"正文"_s);
    AssistantReplyMeta real = mock;
    real.isMock = false;
    EXPECT_EQ(stripKnownAssistantMetadataPrefix(prefix, real), prefix);

    // Labels are trimmed and blank ones dropped before joining. If none are left, as in the real
    // reply below, the source line is omitted.
    mock.sourceLabels = { u"  "_s, u" 销售 "_s, u"库存 "_s };
    EXPECT_EQ(assistantReplyMetadataLines(mock),
        (QStringList { u"演示数据 · 非真实经营数据"_s, u"数据来源：销售 · 库存"_s }));
    real.sourceLabels = { u""_s };
    EXPECT_TRUE(assistantReplyMetadataLines(real).isEmpty());

    EXPECT_EQ(assistantResultStateText(AssistantResultState::Empty), u"暂无符合条件的结果"_s);
    EXPECT_EQ(assistantResultStateText(AssistantResultState::Insufficient), u"数据不足，暂时无法完成分析"_s);
    EXPECT_EQ(assistantResultStateText(AssistantResultState::Unavailable), u"数据暂不可用，请稍后再试"_s);
    EXPECT_EQ(assistantBodyStyle(TargetPlatform::Android).size, 13.5);
    EXPECT_EQ(assistantBodyStyle(TargetPlatform::IOS).lineHeight, 1.55);
    EXPECT_EQ(assistantBodyStyle(TargetPlatform::Windows).size, 15);
    EXPECT_EQ(assistantBodyStyle(TargetPlatform::MacOS).lineHeight, 1.8);
}

TEST(AssistantViewRules, FingerprintFollowsStatusLengthStateAndArtifacts)
{
    AssistantMessage m;
    m.id = u"m1"_s;
    m.role = AssistantMessageRole::Assistant;
    m.status = AssistantMessageStatus::Pending;
    // The parts are id, status, request id, text length, result state and artifacts, with "null"
    // for a missing request or state. Messages are joined by a bar.
    EXPECT_EQ(assistantMessageFingerprint({ m }), u"m1:pending:null:0:null:"_s);
    m.requestId = u"r1"_s;
    m.markdown = u"甲乙"_s;
    m.status = AssistantMessageStatus::Completed;
    m.replyMeta = AssistantReplyMeta {};
    const QString before = assistantMessageFingerprint({ m, m });
    EXPECT_EQ(before, u"m1:completed:r1:2:success:|m1:completed:r1:2:success:"_s);
    AssistantMessage sameLength = m;
    // Only the length of the text counts, so different words of equal length leave the fingerprint
    // unchanged.
    sameLength.markdown = u"丙丁"_s;
    EXPECT_EQ(assistantMessageFingerprint({ sameLength, m }), before);
}

TEST(AssistantViewRules, CardPrecedenceIsReportThenDocumentsThenArtifacts)
{
    AssistantMessage m;
    EXPECT_EQ(assistantAnswerCards(m), AssistantAnswerCards::none);
    // Each kind is added without removing the one before, so every check shows the newcomer
    // winning over what is already there.
    m.artifacts = { ArtifactDescriptorV1(u"a1"_s, u"a.csv"_s, u"text/csv"_s, 3, QString(64, u'a'), ArtifactRenderType::Text, { ArtifactCapability::Download }) };
    EXPECT_EQ(assistantAnswerCards(m), AssistantAnswerCards::artifacts);
    m.assistantFiles = { AssistantDocFileV1(u"d1"_s, u"a.pdf"_s, u"application/pdf"_s, 9, QString(64, u'a'),
        u"https://docs.orbel.example/a.pdf"_s) };
    EXPECT_EQ(assistantAnswerCards(m), AssistantAnswerCards::documents);
    // An empty reference is enough: its presence decides, not its content.
    m.reportRef = ReportRefV1 {};
    EXPECT_EQ(assistantAnswerCards(m), AssistantAnswerCards::report);
}

TEST(AssistantViewRules, FollowThresholds)
{
    // A distance of 79 from the end still counts as near, 80 does not.
    EXPECT_TRUE(assistantIsNearBottom(1000, 921));
    EXPECT_FALSE(assistantIsNearBottom(1000, 920));
    // A second step is needed only strictly between 0.5 and 240; both limits themselves are
    // excluded.
    EXPECT_FALSE(assistantFollowNeedsSecondStep(0.5));
    EXPECT_TRUE(assistantFollowNeedsSecondStep(0.6));
    EXPECT_TRUE(assistantFollowNeedsSecondStep(239));
    EXPECT_FALSE(assistantFollowNeedsSecondStep(240));
}

} // namespace
} // namespace pelican
