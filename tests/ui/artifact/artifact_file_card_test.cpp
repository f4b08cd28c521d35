/*
 * Checks the texts, enabled states, geometry and animation of the two artifact cards, together
 * with the formatting functions behind their labels. The cards are built directly from descriptors
 * and snapshots, with counters or empty lambdas as handlers, so no download or preview takes
 * place. A card's state is fixed by its constructor arguments here, and a new state means a new
 * card. The motion test replaces real time with a fake clock, and the last test lays out sample
 * cards for a picture.
 */
#include "support/fake_clock.h"
#include "support/gallery.h"
#include "ui/artifact/artifact_file_card.h"

#include <QApplication>
#include <QResizeEvent>
#include <QTest>
#include <QVBoxLayout>

#include <gtest/gtest.h>

using namespace Qt::StringLiterals;

namespace pelican {
namespace {

// Id, media type and the 64-character digest are the same for every descriptor; tests vary what
// affects the card. The default size of 2048 bytes is the "2.0 KB" in the expected labels.
ArtifactDescriptorV1 descriptor(QString name, QList<ArtifactCapability> capabilities,
    ArtifactRenderType type = ArtifactRenderType::Spreadsheet, qint64 size = 2048)
{
    return ArtifactDescriptorV1(u"a1"_s, std::move(name), u"application/octet-stream"_s, size, QString(64, u'a'),
        type, std::move(capabilities));
}

// An empty total means that the size is not known, which leads to a label without a percentage.
ArtifactDownloadSnapshot downloading(qint64 received, std::optional<qint64> total)
{
    auto s = ArtifactDownloadSnapshot::of(ArtifactDownloadPhase::Downloading);
    s.receivedBytes = received;
    s.totalBytes = total;
    return s;
}

TEST(ArtifactFormatTest, BytesNamesAndKeys)
{
    // Units step by 1024 with one decimal, so 1536 / 1024 gives 1.5 KB, while values below 1024,
    // negative ones included, stay whole bytes. The pair 1023 and 1024 pins the boundary.
    const std::pair<qint64, const char*> bytes[] = { { 0, "0 B" }, { -5, "-5 B" }, { 1023, "1023 B" },
        { 1024, "1.0 KB" }, { 1536, "1.5 KB" }, { 1048576, "1.0 MB" }, { 104857600, "100.0 MB" } };
    for (const auto& [n, text] : bytes)
        EXPECT_EQ(formatArtifactBytes(n), QString::fromUtf8(text)) << n;

    // 35 characters and a five-character extension make 40, above the default limit of 32. The
    // result keeps 16 in front, one ellipsis, 10 before the extension and the extension itself: 16
    // + 1 + 10 + 5 = 32.
    const QString long40 = QString(35, u'报') + u".xlsx"_s;
    const QString shortened = middleEllipsizeFileName(long40);
    EXPECT_EQ(shortened, QString(16, u'报') + u"…"_s + QString(10, u'报') + u".xlsx"_s);
    EXPECT_EQ(shortened.toUcs4().size(), 32);
    // 27 + 5 is exactly the limit, and a name that just fits is returned unchanged.
    const QString exact = QString(27, u'a') + u".xlsx"_s;
    EXPECT_EQ(middleEllipsizeFileName(exact), exact);
    // A limit of 4 has no room even for the five-character extension, so the name comes back whole
    // and the result may be longer than the limit.
    EXPECT_EQ(middleEllipsizeFileName(long40, 4), long40);
    // Code points, not UTF-16 units: 40 emoji keep 32 code points.
    QString emoji;
    for (int i = 0; i < 40; ++i)
        emoji += u"😀"_s;
    EXPECT_EQ(middleEllipsizeFileName(emoji).toUcs4().size(), 32);
    // A leading dot is no extension; neither is a trailing one.
    const QString hidden = u"."_s + QString(39, u'h');
    // With no extension to protect, the 31 characters left beside the ellipsis are split 18 to 13,
    // and not 16 to 15 as above.
    EXPECT_EQ(middleEllipsizeFileName(hidden), hidden.left(18) + u"…"_s + hidden.right(13));
    EXPECT_EQ(artifactFileCardKey(u"x9"_s), u"artifact-file-card-x9"_s);
    EXPECT_EQ(artifactRenderTypeBadge(ArtifactRenderType::Spreadsheet), u"SPRE"_s);
    EXPECT_EQ(artifactRenderTypeBadge(ArtifactRenderType::Pdf), u"PDF"_s);
}

TEST(ArtifactFormatTest, DownloadStatusAndPhaseTexts)
{
    // A percentage needs a total above zero: 450 of 1000 gives 45%, whereas a missing or zero
    // total leaves the bare text. Receiving more than the total, 2000 of 1000, stops at 100%. A
    // default snapshot has no text at all, which lets the card show something else instead.
    const struct {
        ArtifactDownloadSnapshot snapshot;
        const char* text;
    } cases[] = {
        { {}, "" },
        { downloading(450, 1000), "正在下载 45%" },
        { downloading(5, 1000), "正在下载 1%" }, // 0.5 rounds away from zero
        { downloading(2000, 1000), "正在下载 100%" },
        { downloading(10, std::nullopt), "正在下载" },
        { downloading(10, 0), "正在下载" },
        { ArtifactDownloadSnapshot::of(ArtifactDownloadPhase::Ready), "下载完成" },
        { ArtifactDownloadSnapshot::of(ArtifactDownloadPhase::Failed), "下载失败，请重试" },
        { ArtifactDownloadSnapshot::of(ArtifactDownloadPhase::Denied), "无权下载此文件" },
        { ArtifactDownloadSnapshot::of(ArtifactDownloadPhase::Oversize), "文件超过 100 MiB 读取上限" },
    };
    for (const auto& c : cases)
        EXPECT_EQ(artifactDownloadStatusLabel(c.snapshot), QString::fromUtf8(c.text));
    EXPECT_EQ(artifactPreviewPhaseText(ArtifactPreviewPhase::Checking), u"正在检查预览"_s);
    EXPECT_EQ(artifactPreviewPhaseText(ArtifactPreviewPhase::Offline), u"当前离线，无法验证权限"_s);
}

TEST(ArtifactFileCardTest, TargetsByCapabilitiesAndDownloadState)
{
    int previews = 0;
    int downloads = 0;
    // Both lambdas capture the counters by reference, so the counts add up over all cards of this
    // test and the counters must outlive them.
    const auto preview = [&] { ++previews; };
    const auto download = [&] { ++downloads; };
    const QList<ArtifactCapability> both { ArtifactCapability::Download, ArtifactCapability::Preview };
    const QList<ArtifactCapability> downloadOnly { ArtifactCapability::Download };

    // A preview handler is passed although the descriptor lacks the capability; the handler alone
    // must not enable the target.
    ArtifactFileCard only(descriptor(u"报价.xlsx"_s, downloadOnly), std::nullopt, {}, preview, download);
    EXPECT_EQ(only.status(), u"仅支持下载原件"_s);
    EXPECT_FALSE(only.previewTarget()->isEnabled());
    EXPECT_EQ(only.previewTarget()->accessibleName(), u"报价.xlsx 暂不可预览"_s);
    EXPECT_TRUE(only.downloadTarget()->isEnabled());
    EXPECT_EQ(only.downloadTarget()->toolTip(), u"下载原件"_s);
    EXPECT_EQ(only.accessibleName(), u"文件 报价.xlsx，2.0 KB，仅支持下载原件"_s);
    only.resize(360, 64);
    only.show();
    // A disabled widget drops mouse events, so the preview count stays at 0 while the same click
    // on the download target counts once.
    QTest::mouseClick(only.previewTarget(), Qt::LeftButton);
    QTest::mouseClick(only.downloadTarget(), Qt::LeftButton);
    EXPECT_EQ(previews, 0);
    EXPECT_EQ(downloads, 1);

    // A preview is ready and a download is running at once: the status line goes to the download,
    // and the preview stays on offer. The download target is disabled although capability and
    // handler are both there, so a running download cannot be started a second time.
    ArtifactFileCard running(descriptor(u"报价.xlsx"_s, both), ArtifactPreviewSnapshot::of(ArtifactPreviewPhase::PreviewReady),
        downloading(450, 1000), preview, download, artifactFileCardKey(u"a1"_s));
    EXPECT_EQ(running.objectName(), u"artifact-file-card-a1"_s);
    EXPECT_EQ(running.status(), u"正在下载 45%"_s);
    EXPECT_FALSE(running.downloadTarget()->isEnabled());
    EXPECT_EQ(running.downloadTarget()->toolTip(), u"当前不可下载"_s);
    EXPECT_EQ(running.previewTarget()->accessibleName(), u"预览 报价.xlsx"_s);

    // The rows fix which state wins the status line. A finished or denied download comes before
    // the preview's phase; with an idle download the preview's phase shows, and with neither the
    // card says that a preview is possible. The download target remains enabled after Ready and
    // Denied, and in the last row it is disabled only for want of a handler.
    const struct {
        std::optional<ArtifactPreviewSnapshot> preview;
        ArtifactDownloadSnapshot download;
        bool withDownload;
        const char* status;
        bool downloadEnabled;
    } cases[] = {
        { ArtifactPreviewSnapshot::of(ArtifactPreviewPhase::Failed), ArtifactDownloadSnapshot::of(ArtifactDownloadPhase::Ready), true, "下载完成", true },
        { std::nullopt, ArtifactDownloadSnapshot::of(ArtifactDownloadPhase::Denied), true, "无权下载此文件", true },
        { ArtifactPreviewSnapshot::of(ArtifactPreviewPhase::Converting), {}, true, "正在生成预览", true },
        { std::nullopt, {}, false, "可预览", false },
    };
    for (const auto& c : cases) {
        ArtifactFileCard card(descriptor(u"a.pdf"_s, both, ArtifactRenderType::Pdf), c.preview, c.download, preview,
            c.withDownload ? std::function<void()>(download) : std::function<void()>());
        EXPECT_EQ(card.status(), QString::fromUtf8(c.status));
        EXPECT_EQ(card.downloadTarget()->isEnabled(), c.downloadEnabled) << c.status;
    }
}

TEST(ArtifactDownloadOnlyCardTest, OneButtonWithStatusAndTone)
{
    int taps = 0;
    ArtifactDownloadOnlyCard card(u"方案.docx"_s, u"DOCUMENT"_s, u"点击下载"_s, ArtifactDownloadOnlyTone::Neutral,
        std::nullopt, [&] { ++taps; });
    // The spoken name puts the action first and the file after it, while the tooltip has the file
    // name on its first line.
    EXPECT_EQ(card.accessibleName(), u"点击下载：方案.docx"_s);
    EXPECT_EQ(card.toolTip(), u"方案.docx\n点击下载"_s);
    card.resize(360, 64);
    card.show();
    QTest::mouseClick(&card, Qt::LeftButton);
    EXPECT_EQ(taps, 1);
    // An empty handler disables the whole card, since the card itself is the button.
    ArtifactDownloadOnlyCard idle(u"a"_s, u"PDF"_s, u"无法下载"_s, ArtifactDownloadOnlyTone::Error, std::nullopt, {});
    EXPECT_FALSE(idle.isEnabled());
}

// The status and action parts are where the card shows them once it has its size, before any
// paint: tests and screen readers find them also on a card that is never painted.
TEST(ArtifactFileCardTest, PaintedPartsArePlacedWithTheSizeBeforeAnyPaint)
{
    const QList<ArtifactCapability> both { ArtifactCapability::Download, ArtifactCapability::Preview };
    ArtifactFileCard card(descriptor(u"报价.xlsx"_s, both), std::nullopt, {}, [] {}, [] {});
    // A share of 0.5 is given so that the card has a progress part to look up below.
    ArtifactDownloadOnlyCard only(u"方案.docx"_s, u"DOCUMENT"_s, u"正在下载"_s, ArtifactDownloadOnlyTone::Progress, 0.5, [] {});
    // The casts give both list elements one type, without which the loop could not deduce the
    // list.
    for (QWidget* w : { static_cast<QWidget*>(&card), static_cast<QWidget*>(&only) }) {
        w->setAttribute(Qt::WA_DontShowOnScreen);
        w->resize(360, 64);
        // Qt holds back the resize event of a hidden widget until it is shown. These cards are
        // never shown, so the event is sent by hand to make them place their parts.
        QResizeEvent resized(QSize(360, 64), QSize());
        QApplication::sendEvent(w, &resized);
    }
    // The status part is looked up below the preview target, not below the card. Its accessible
    // name joins size and status, whereas status() returns the status alone.
    auto* status = card.previewTarget()->findChild<QWidget*>(u"artifact-file-status"_s);
    ASSERT_NE(status, nullptr);
    EXPECT_FALSE(status->geometry().isEmpty());
    EXPECT_EQ(status->accessibleName(), u"2.0 KB · 可预览"_s);
    for (const char* key : { "artifact-download-only-status", "artifact-download-only-progress", "artifact-download-only-action" }) {
        auto* part = only.findChild<QWidget*>(QString::fromLatin1(key));
        ASSERT_NE(part, nullptr) << key;
        EXPECT_FALSE(part->geometry().isEmpty()) << key;
    }
    EXPECT_EQ(only.findChild<QWidget*>(u"artifact-download-only-status"_s)->accessibleName(), u"正在下载"_s);
}

TEST(ArtifactCardMotion, RunningDownloadsTurnOnTheClockWhileShown)
{
    // Declared before the cards, so it is destroyed after them and is there for as long as they
    // may use it.
    test::FakeClock clock;
    const QList<ArtifactCapability> both { ArtifactCapability::Download, ArtifactCapability::Preview };
    ArtifactFileCard running(descriptor(u"报价.xlsx"_s, both), std::nullopt, downloading(450, 1000), [] { }, [] { });
    running.resize(360, 64);
    EXPECT_FALSE(running.spinner().running()) << "nothing turns before the card is shown";
    running.show();
    ASSERT_TRUE(running.spinner().running());
    // The picture is taken before the clock moves, to be compared with one taken a quarter of a
    // period later. A whole period would bring the spinner back to where it started, and the two
    // could be equal.
    const QImage before = running.downloadTarget()->grab().toImage();
    clock.advance(ArtifactBusyMotion::kPeriodMs / 4);
    EXPECT_NE(running.downloadTarget()->grab().toImage(), before) << "the spinner moved";
    // Hiding must stop the spinner, so that a card out of view causes no further repaints.
    running.hide();
    EXPECT_FALSE(running.spinner().running());
    // Being shown is not enough: without a running download the spinner stays off.
    ArtifactFileCard idle(descriptor(u"报价.xlsx"_s, both), std::nullopt, {}, [] { }, [] { });
    idle.show();
    EXPECT_FALSE(idle.spinner().running());

    // No share is given, so this card has a moving segment in place of a filled part of the bar.
    ArtifactDownloadOnlyCard unknown(u"方案.docx"_s, u"DOC"_s, u"正在下载"_s, ArtifactDownloadOnlyTone::Progress,
        std::nullopt, [] { });
    unknown.resize(360, 64);
    unknown.show();
    ASSERT_TRUE(unknown.motion().running());
    // Position and picture are both compared: the first shows that the value moves with the clock,
    // the second that the change reaches the painting.
    const auto segment = unknown.indeterminateSegment();
    const QImage first = unknown.grab().toImage();
    clock.advance(ArtifactBusyMotion::kPeriodMs / 4);
    EXPECT_NE(unknown.indeterminateSegment(), segment) << "the bar's segment moved";
    EXPECT_NE(unknown.grab().toImage(), first);
    unknown.hide();
    EXPECT_FALSE(unknown.motion().running());
    // A known share is drawn as it stands: nothing to turn.
    ArtifactDownloadOnlyCard known(u"方案.docx"_s, u"DOC"_s, u"正在下载 40%"_s, ArtifactDownloadOnlyTone::Progress, 0.4,
        [] { });
    known.show();
    EXPECT_FALSE(known.motion().running());
}

TEST(ArtifactFileCardTest, GalleryPictures)
{
    QWidget page;
    page.setStyleSheet(u"background: #F6F4F1;"_s);
    // The layout belongs to the page and makes the page the parent of each card added, so the
    // cards created with new are deleted along with it.
    auto* column = new QVBoxLayout(&page);
    const QList<ArtifactCapability> both { ArtifactCapability::Download, ArtifactCapability::Preview };
    const auto nothing = [] {};
    column->addWidget(new ArtifactFileCard(descriptor(QString(35, u'报') + u".xlsx"_s, both), std::nullopt, {}, nothing, nothing));
    // 1536000 / 1048576 is about 1.46, so the size reads 1.5 MB. Preview and download are both
    // under way, and the download's text takes the status line.
    column->addWidget(new ArtifactFileCard(descriptor(u"合同.pdf"_s, both, ArtifactRenderType::Pdf, 1536000),
        ArtifactPreviewSnapshot::of(ArtifactPreviewPhase::Converting), downloading(450, 1000), nothing, nothing));
    // The handler for the download is empty, so this card is drawn with its download target
    // disabled beside the failure text.
    column->addWidget(new ArtifactFileCard(descriptor(u"日志.txt"_s, { ArtifactCapability::Download }, ArtifactRenderType::Text, 900),
        std::nullopt, ArtifactDownloadSnapshot::of(ArtifactDownloadPhase::Failed), nothing, {}));
    // These four cards differ mainly in tone, so that Neutral, Progress, Success and Error can be
    // compared one below the other.
    column->addWidget(new ArtifactDownloadOnlyCard(u"方案.docx"_s, u"DOC"_s, u"点击下载"_s, ArtifactDownloadOnlyTone::Neutral, std::nullopt, nothing));
    column->addWidget(new ArtifactDownloadOnlyCard(u"方案.docx"_s, u"DOC"_s, u"正在下载 60%"_s, ArtifactDownloadOnlyTone::Progress, 0.6, nothing));
    column->addWidget(new ArtifactDownloadOnlyCard(u"方案.docx"_s, u"DOC"_s, u"已下载，点击打开"_s, ArtifactDownloadOnlyTone::Success, std::nullopt, nothing));
    column->addWidget(new ArtifactDownloadOnlyCard(u"方案.docx"_s, u"DOC"_s, u"下载失败，请重试"_s, ArtifactDownloadOnlyTone::Error, std::nullopt, nothing));
    page.resize(400, 520);
    test::renderToGallery(page, u"artifact_file_cards"_s);
}

} // namespace
} // namespace pelican
