/*
 * Checks how a download snapshot of an assistant document turns into status text, a type label and
 * a card that reacts to clicks. The text functions are compared with tables, while the card test
 * builds one card per snapshot and works it through its body: an image bubble, a download-only
 * card or a spreadsheet card with a preview area. Clicks on the different bodies all end in one
 * action callback whose counter is shared, so the expected totals run on from card to card. The
 * last test only renders the variants.
 */
#include "support/gallery.h"
#include "ui/artifact/artifact_file_card.h"
#include "ui/artifact/assistant_doc_file_card.h"
#include "ui/assistant/assistant_button.h"
#include "ui/image/chat_image_bubble.h"

#include <QVBoxLayout>

#include <QTest>

#include <gtest/gtest.h>

using namespace Qt::StringLiterals;

namespace pelican {
namespace {

// The id "d1" reappears at the end of the object names checked below, and the default size of 3072
// bytes is what the texts print as "3.0 KB".
AssistantDocFileV1 docNamed(const QString& name, const QString& mime, qint64 size = 3072)
{
    return AssistantDocFileV1(u"d1"_s, name, mime, size, QString(64, u'a'), u"https://docs.orbel.example/d1"_s);
}

// An absent total means that the length of the download is unknown, and an absent failure is
// allowed even in the failed phase.
AssistantDocDownloadSnapshot snapshotOf(AssistantDocDownloadPhase phase, qint64 received = 0,
    std::optional<qint64> total = std::nullopt, std::optional<AssistantDocDownloadFailure> failure = std::nullopt)
{
    AssistantDocDownloadSnapshot s;
    s.phase = phase;
    s.receivedBytes = received;
    s.totalBytes = total;
    s.failure = failure;
    return s;
}

TEST(AssistantDocFileCard, StatusTextsAndTypeLabels)
{
    const AssistantDocFileV1 doc = docNamed(u"周报.pdf"_s, u"application/pdf"_s);
    using P = AssistantDocDownloadPhase;
    using F = AssistantDocDownloadFailure;
    struct Case {
        AssistantDocDownloadSnapshot snapshot;
        QString text;
    };
    // The percentage comes from the snapshot alone: 1536 of 3072 is 50%, and 9000 of 3072 is held
    // at 100%. Without a total it is left out, although the document's size is known. Failure
    // texts drop the size, and a failure without a reason reads like a storage failure.
    const Case cases[] = {
        { snapshotOf(P::idle), u"3.0 KB · 点击下载"_s },
        { snapshotOf(P::downloading, 1536, 3072), u"3.0 KB · 正在下载 50%"_s },
        { snapshotOf(P::downloading, 10), u"3.0 KB · 正在下载"_s },
        { snapshotOf(P::downloading, 9000, 3072), u"3.0 KB · 正在下载 100%"_s },
        { snapshotOf(P::ready), u"3.0 KB · 已保存，点击打开"_s },
        { snapshotOf(P::failed, 0, {}, F::untrusted), u"无权下载此文件"_s },
        { snapshotOf(P::failed, 0, {}, F::offline), u"当前离线，联网后重试"_s },
        { snapshotOf(P::failed, 0, {}, F::oversize), u"文件超出可下载大小"_s },
        { snapshotOf(P::failed, 0, {}, F::integrity), u"文件校验未通过 · 点击重试"_s },
        { snapshotOf(P::failed, 0, {}, F::storage), u"下载失败 · 点击重试"_s },
        { snapshotOf(P::failed), u"下载失败 · 点击重试"_s },
    };
    for (const Case& c : cases)
        EXPECT_EQ(assistantDocStatusText(doc, c.snapshot), c.text);
    // A total of zero gives no progress, so there is never a division by it.
    EXPECT_EQ(assistantDocDownloadProgress(snapshotOf(P::downloading, 5, 0)), std::nullopt);

    struct Label {
        QString name;
        QString mime;
        QString label;
    };
    // The last extension is used when it is fit for a label. The name ".env" has nothing before
    // the dot, "toolongext" is too long and "b-c" contains a hyphen, so these fall back to the
    // last part of the MIME subtype: "x-zip" gives ZIP.
    const Label labels[] = {
        { u"data.tar.gz"_s, u"application/gzip"_s, u"GZ"_s },
        { u".env"_s, u"text/plain"_s, u"PLAIN"_s },
        { u"a.xlsx"_s, u"application/octet-stream"_s, u"XLSX"_s },
        { u"noext"_s, u"application/vnd.openxmlformats-officedocument.spreadsheetml.sheet"_s, u"SHEET"_s },
        { u"a.toolongext"_s, u"application/pdf"_s, u"PDF"_s },
        { u"a.b-c"_s, u"application/x-zip"_s, u"ZIP"_s },
    };
    for (const Label& l : labels)
        EXPECT_EQ(assistantDocTypeLabel(docNamed(l.name, l.mime)), l.label) << l.name.toStdString();
}

TEST(AssistantDocFileCard, KindsActionsAndTheUntrustedFailure)
{
    int actions = 0;
    int previews = 0;
    const auto action = [&] { ++actions; };
    const auto preview = [&] { ++previews; };

    AssistantDocFileCard image(docNamed(u"图.png"_s, u"image/png"_s), snapshotOf(AssistantDocDownloadPhase::idle), action);
    EXPECT_EQ(image.objectName(), u"assistant-doc-image-d1"_s);
    auto* bubble = qobject_cast<ChatImageBubble*>(image.body());
    ASSERT_NE(bubble, nullptr);
    EXPECT_EQ(bubble->options().maxSize, QSizeF(190, 260));
    EXPECT_FALSE(bubble->options().scaleDown);
    ASSERT_TRUE(bubble->options().onSave && bubble->options().onCopy);
    // Saving from the bubble runs the same action as a click on a file card.
    bubble->options().onSave();
    EXPECT_EQ(actions, 1);

    AssistantDocFileCard plain(docNamed(u"a.pdf"_s, u"application/pdf"_s),
        snapshotOf(AssistantDocDownloadPhase::downloading, 1536, 3072), action);
    EXPECT_EQ(plain.objectName(), u"assistant-doc-file-card-d1"_s);
    auto* card = qobject_cast<ArtifactDownloadOnlyCard*>(plain.body());
    ASSERT_NE(card, nullptr);
    EXPECT_EQ(card->tone(), ArtifactDownloadOnlyTone::Progress);
    EXPECT_EQ(card->progress(), 0.5);
    // A click during a download still runs the action; what it means in that phase is up to the
    // callback.
    card->click();
    EXPECT_EQ(actions, 2);

    AssistantDocFileCard refused(docNamed(u"a.pdf"_s, u"application/pdf"_s),
        snapshotOf(AssistantDocDownloadPhase::failed, 0, {}, AssistantDocDownloadFailure::untrusted), action);
    auto* refusedCard = qobject_cast<ArtifactDownloadOnlyCard*>(refused.body());
    ASSERT_NE(refusedCard, nullptr);
    EXPECT_EQ(refusedCard->statusText(), u"无权下载此文件"_s);
    // After an untrusted failure the click is swallowed, so the count stays at 2.
    refusedCard->click();
    EXPECT_EQ(actions, 2);

    // A spreadsheet with a preview action: the preview area works, the download button is
    // disabled for an untrusted source.
    AssistantDocFileCard sheet(docNamed(u"周报.xlsx"_s, u"application/octet-stream"_s),
        snapshotOf(AssistantDocDownloadPhase::failed, 0, {}, AssistantDocDownloadFailure::untrusted), action, preview);
    sheet.show();
    sheet.activateWindow();
    // Keyboard focus takes effect only in an active window, so the key press has to wait for that.
    ASSERT_TRUE(QTest::qWaitForWindowActive(&sheet));
    ASSERT_TRUE(sheet.previewArea() && sheet.downloadButton());
    EXPECT_FALSE(sheet.downloadButton()->isEnabled());
    EXPECT_EQ(sheet.downloadButton()->objectName(), u"assistant-doc-download-d1"_s);
    sheet.previewArea()->setFocus(Qt::TabFocusReason);
    QTest::keyClick(sheet.previewArea(), Qt::Key_Space);
    EXPECT_EQ(previews, 1);
    EXPECT_LE(sheet.body()->width(), 360);

    // With a preview action the card has a separate download button. While downloading its tooltip
    // offers to cancel, yet it calls the same action, which brings the count to 3.
    AssistantDocFileCard downloading(docNamed(u"周报.xlsx"_s, u"application/octet-stream"_s),
        snapshotOf(AssistantDocDownloadPhase::downloading, 1, 3), action, preview);
    EXPECT_EQ(downloading.downloadButton()->toolTip(), u"取消下载"_s);
    QTest::mouseClick(downloading.downloadButton(), Qt::LeftButton);
    EXPECT_EQ(actions, 3);
    AssistantDocFileCard ready(docNamed(u"周报.xlsx"_s, u"application/octet-stream"_s),
        snapshotOf(AssistantDocDownloadPhase::ready), action, preview);
    EXPECT_EQ(ready.downloadButton()->toolTip(), u"3.0 KB · 已保存，点击打开"_s);
    EXPECT_TRUE(ready.previewArea()->accessibleName().contains(u"已保存 · 点击预览"_s));
}

TEST(AssistantDocFileCard, Gallery)
{
    using P = AssistantDocDownloadPhase;
    QWidget page;
    page.setStyleSheet(u"background: #FCFCFC"_s);
    auto* column = new QVBoxLayout(&page);
    column->setSpacing(10);
    const AssistantDocFileV1 pdf = docNamed(u"华东区周销售分析报告（第十九周）终稿.pdf"_s, u"application/pdf"_s, 2411724);
    const AssistantDocFileV1 sheet = docNamed(u"门店库存明细.xlsx"_s, u"application/octet-stream"_s, 52000);
    column->addWidget(new AssistantDocFileCard(pdf, snapshotOf(P::idle), [] { }));
    // 1205862 is exactly half of 2411724, so this card shows 50%.
    column->addWidget(new AssistantDocFileCard(pdf, snapshotOf(P::downloading, 1205862, 2411724), [] { }));
    column->addWidget(new AssistantDocFileCard(pdf, snapshotOf(P::ready), [] { }));
    column->addWidget(new AssistantDocFileCard(
        pdf, snapshotOf(P::failed, 0, {}, AssistantDocDownloadFailure::untrusted), [] { }));
    column->addWidget(new AssistantDocFileCard(sheet, snapshotOf(P::idle), [] { }, [] { }));
    column->addWidget(new AssistantDocFileCard(sheet, snapshotOf(P::downloading, 1, 4), [] { }, [] { }));
    column->addWidget(new AssistantDocFileCard(sheet, snapshotOf(P::ready), [] { }, [] { }));
    // The stretch takes any spare height, so the cards are not pulled apart.
    column->addStretch(1);
    // The height is read after the last card was added, so the page fits them all at a fixed width
    // of 420.
    page.resize(420, page.sizeHint().height());
    test::renderToGallery(page, u"assistant_doc_file_cards"_s);
}

} // namespace
} // namespace pelican
