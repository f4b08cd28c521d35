// Artifacts of an assistant answer on the main road: an answer of the Beacon hub carries a
// spreadsheet and a document; previewing the spreadsheet resolves its converted preview over the
// hub and downloads it, and a download cut off halfway goes on from where it broke with a range.

#include "road_harness.h"
#include "stand_in/stand_in_artifacts.h"
#include "state/artifact/artifact_preview_controller.h"
#include "state/assistant/desktop_assistant_session.h"
#include "ui/artifact/artifact_file_card.h"
#include "ui/desktop/desktop_assistant_composer.h"
#include "ui/desktop/desktop_assistant_panel.h"

#include <QAbstractButton>
#include <QFile>
#include <QTest>

#include <gtest/gtest.h>

using namespace Qt::StringLiterals;

namespace pelican::artifact_road {
namespace {

using test::Road;
using test::StandInArtifacts;

constexpr int kGuardMs = 60000;

TEST(ArtifactRoadTest, ASpreadsheetOfAnAnswerPreviewsAfterItsDownloadResumesWithARange)
{
    Road road;
    ASSERT_NO_FATAL_FAILURE(road.signInToShell());
    DesktopAssistantPanel* panel = nullptr;
    ASSERT_NO_FATAL_FAILURE(test::openAssistant(road, panel));
    // The composer waits for the hub's connection, which follows virtual time.
    ASSERT_TRUE(road.advanceUntil([&] { return panel->composer()->field()->isEnabled(); }, 60000, 1000))
        << road.describe();
    test::typeText(panel->composer()->field(), u"把面料到货的附件发我"_s);
    QTest::keyClick(panel->composer()->field(), Qt::Key_Return);

    const QString sheetId = QString::fromLatin1(StandInArtifacts::kSpreadsheetId);
    ArtifactFileCard* sheet = nullptr;
    ArtifactFileCard* memo = nullptr;
    ASSERT_TRUE(test::runUntil([&] {
        sheet = road.window().findChild<ArtifactFileCard*>(artifactFileCardKey(sheetId));
        memo = road.window().findChild<ArtifactFileCard*>(
            artifactFileCardKey(QString::fromLatin1(StandInArtifacts::kDocumentId)));
        return sheet && memo && sheet->isVisible();
    }, kGuardMs)) << road.describe();
    road.shot(u"artifact_01_cards"_s);

    test::StandInArtifacts& artifacts = road.server().artifacts();
    artifacts.breakNextDownload(sheetId);
    // The hub's contract, first asked for before the link was up, is asked for again as the
    // link comes up: the card offers its preview without the clock moving on.
    const auto previewTarget = [&]() -> QAbstractButton* {
        for (ArtifactFileCard* card : road.window().findChildren<ArtifactFileCard*>(artifactFileCardKey(sheetId))) {
            auto* t = card->findChild<QAbstractButton*>(u"artifact-file-preview-target"_s);
            if (card->isVisible() && t && t->isEnabled())
                return t;
        }
        return nullptr;
    };
    QAbstractButton* target = nullptr;
    ASSERT_TRUE(test::runUntil([&] { return (target = previewTarget()) != nullptr; }, kGuardMs))
        << "the card offers a preview once the hub's artifact contract is known";
    QTest::mouseClick(target, Qt::LeftButton, {}, target->rect().center());

    ArtifactPreviewController* preview = panel->session().artifactPreview();
    ASSERT_TRUE(test::runUntil([&] {
        const ArtifactPreviewSnapshot shown = preview->selectedPreviewSnapshot();
        return shown.phase == ArtifactPreviewPhase::PreviewReady && shown.localPath;
    }, kGuardMs)) << "phase " << int(preview->selectedPreviewSnapshot().phase) << " error "
                  << int(preview->selectedPreviewSnapshot().errorKind.value_or(ArtifactTransportErrorKind(99)))
                  << " downloads " << artifacts.downloads(sheetId) << " ranged " << artifacts.rangedDownloads(sheetId);
    const ArtifactPreviewSnapshot shown = preview->selectedPreviewSnapshot();
    EXPECT_EQ(artifacts.downloads(sheetId), 2);
    EXPECT_EQ(artifacts.rangedDownloads(sheetId), 1) << "the rest came with a range, not from the start";
    QFile file(*shown.localPath);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    EXPECT_EQ(file.readAll(), artifacts.previewBytes(sheetId)) << "both halves joined into the hub's preview";
    road.shot(u"artifact_02_preview"_s);
}

} // namespace
} // namespace pelican::artifact_road
