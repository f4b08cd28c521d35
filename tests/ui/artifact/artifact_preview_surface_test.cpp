/*
 * Exercises the artifact preview UI from its pure helpers up to the desktop pane that follows a
 * controller. The surface either shows a state view for a phase or picks a ready view from the
 * content type; text and image views start in Loading and finish later, so tests run the event
 * loop before looking at content. Media tests put a `FakePlayer` behind a `LocalMediaPlayerScope`
 * and emit its signals by hand. Pane tests join a real controller, cache and transfer controller
 * to a fake access object and a fake HTTPS server. The gallery tests mainly render widgets, after
 * waiting for them to reach the wanted state.
 */
#include "activity/activity_registry.h"
#include "core/spawn.h"
#include "media/upload/im_media_upload_client.h"
#include "state/artifact/artifact_preview_controller.h"
#include "state/artifact/artifact_test_fixtures.h"
#include "state/artifact/artifact_transfer_controller.h"
#include "state/artifact/managed_artifact_cache.h"
#include "support/fake_clock.h"
#include "support/event_loop.h"
#include "support/fake_http_server.h"
#include "support/gallery.h"
#include "support/test_images.h"
#include "ui/artifact/artifact_preview_glyphs.h"
#include "ui/artifact/artifact_preview_renderers.h"
#include "ui/artifact/artifact_preview_state_view.h"
#include "ui/artifact/artifact_preview_surface.h"
#include "ui/artifact/desktop_artifact_preview_pane.h"
#include "ui/artifact/local_media_player.h"

#include <QAbstractButton>
#include <QCoreApplication>
#include <QGridLayout>
#include <QLabel>
#include <QListView>
#include <QTextEdit>
#include <QSlider>
#include <QTest>

#include <gtest/gtest.h>

using namespace Qt::StringLiterals;

namespace pelican {
namespace {

using Phase = ArtifactPreviewPhase;
using Kind = ArtifactRendererKind;

// The size and the digest are fixed and describe no file on disk. Surface tests hand over the real
// file through the snapshot's path, so only the name and the MIME type matter here.
ArtifactDescriptorV1 descriptorOf(QString name, QString mime = u"application/octet-stream"_s,
    ArtifactRenderType type = ArtifactRenderType::Document)
{
    return ArtifactDescriptorV1(u"a1"_s, std::move(name), std::move(mime), 2048, QString(64, u'a'), type,
        { ArtifactCapability::Download, ArtifactCapability::Preview });
}

// Both values are optional so that a test can leave out the path, which the surface turns into a
// failure, or the content type, which makes the descriptor's MIME type decide.
ArtifactPreviewSnapshot ready(std::optional<QString> path, std::optional<QString> contentType)
{
    auto s = ArtifactPreviewSnapshot::of(Phase::DirectReady);
    s.localPath = std::move(path);
    s.contentType = std::move(contentType);
    return s;
}

// Gives null when the surface holds a view of another class, so a non-null result also proves
// which renderer was chosen.
template <typename View> View* readyAs(const ArtifactPreviewSurface& surface)
{
    return qobject_cast<View*>(surface.readyView());
}

/// Runs the loop, deleting what was left for deletion, until `done()` holds.
bool runDeletingUntil(const std::function<bool()>& done)
{
    // Qt holds deferred deletes back until control returns to a suitable loop level, which may not
    // happen while a test polls. Sending them before each check lets conditions that wait for a
    // destructor come true.
    return test::runUntil([&] {
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        return done();
    });
}

// A failed view counts as settled too, so callers still have to assert which state was reached. A
// null view is never settled, which makes a wait on the wrong view class fail instead of crash.
bool settled(ArtifactReadyView* view) { return view && view->state() != ArtifactReadyView::State::Loading; }

TEST(ArtifactPreviewPureTest, ProgressDecodeWidthAndLines)
{
    // Progress is received over total, held to the range 0 to 1: 450 of 1000 is 0.45, 5000 of 1000
    // is cut to 1 and -3 is raised to 0. A total of zero or an absent total gives no value at all,
    // which is different from a progress of 0.
    EXPECT_EQ(artifactPreviewProgress(450, 1000), 0.45);
    EXPECT_EQ(artifactPreviewProgress(5000, 1000), 1.0);
    EXPECT_EQ(artifactPreviewProgress(-3, 1000), 0.0);
    EXPECT_FALSE(artifactPreviewProgress(10, 0));
    EXPECT_FALSE(artifactPreviewProgress(10, std::nullopt));

    // The decode width is the logical width times the pixel ratio, made whole and held to a range.
    // 1366 x 1.25 is 1707.5 and becomes 1708, 5120 x 2 is 10240 and is held at 6324, and 0 x 2 is
    // raised to 1 so that a view without a size still asks for a valid width.
    const struct {
        qreal width, dpr;
        int expected;
    } widths[] = { { 1920, 1, 1920 }, { 1280, 2.5, 3200 }, { 1366, 1.25, 1708 }, { 5120, 2, 6324 }, { 0, 2, 1 },
        { 0.3, 1, 1 } };
    for (const auto& w : widths)
        EXPECT_EQ(artifactImageDecodeWidth(w.width, w.dpr), w.expected) << w.width << " x " << w.dpr;

    // "\n", "\r\n" and a lone "\r" each end one line. A terminator at the very end opens no
    // further line, so "a\n\nb\n" has three entries, "\r\n" has one empty entry and the empty text
    // has none.
    EXPECT_EQ(*splitArtifactTextLines(u"a\nb\r\nc\rd"_s), (QStringList { u"a"_s, u"b"_s, u"c"_s, u"d"_s }));
    EXPECT_EQ(*splitArtifactTextLines(u"a\n\nb\n"_s), (QStringList { u"a"_s, u""_s, u"b"_s }));
    EXPECT_EQ(*splitArtifactTextLines(u"\r\n"_s), QStringList { u""_s });
    EXPECT_TRUE(splitArtifactTextLines(QString())->isEmpty());
    // The second argument is the highest allowed number of lines. Three lines pass a limit of 3,
    // but a limit of 2 gives no value rather than the first two lines, and the closing newline
    // makes no difference to that.
    EXPECT_EQ(splitArtifactTextLines(u"a\nb\nc"_s, 3)->size(), 3);
    EXPECT_FALSE(splitArtifactTextLines(u"a\nb\nc\n"_s, 2));
    EXPECT_FALSE(splitArtifactTextLines(u"a\nb\nc"_s, 2));
}

TEST(ArtifactPreviewPureTest, TextReadingIsBoundedAndStrict)
{
    test::TempDir dir;
    // The byte limit is inclusive. One byte more and the file is refused as a whole, not cut to
    // the limit.
    const QString atLimit = dir.writeFile(u"limit.txt"_s, QByteArray(kArtifactTextMaxBytes, 'x'));
    const QString overLimit = dir.writeFile(u"over.txt"_s, QByteArray(kArtifactTextMaxBytes + 1, 'x'));
    EXPECT_EQ(readArtifactPreviewText(atLimit, false)->text.size(), kArtifactTextMaxBytes);
    EXPECT_FALSE(readArtifactPreviewText(overLimit, false));
    // `\xC3` opens a two-byte UTF-8 sequence, but `\x28` is a plain "(" and cannot continue it.
    // `\xED\xA0\x80` would encode the surrogate U+D800, which UTF-8 forbids. Both files are
    // refused instead of being shown with replacement characters, and a missing file ends the same
    // way.
    EXPECT_FALSE(readArtifactPreviewText(dir.writeFile(u"bad.txt"_s, "ok \xC3\x28 no"), false));
    EXPECT_FALSE(readArtifactPreviewText(dir.writeFile(u"surrogate.txt"_s, "\xED\xA0\x80"), false));
    EXPECT_FALSE(readArtifactPreviewText(dir.filePath(u"missing.txt"_s), false));
    EXPECT_EQ(readArtifactPreviewText(dir.writeFile(u"zh.txt"_s, "报价\n"), false)->text, u"报价\n"_s);

    QByteArray lines;
    for (int i = 0; i < kArtifactTextMaxLines; ++i)
        lines += "1,2\n";
    // Passing true asks for the text split into lines, which brings in the line limit. The newline
    // after the last "1,2" adds no line, so this file sits exactly at the limit; the unterminated
    // "3,4" below is enough to go one over.
    const auto listed = readArtifactPreviewText(dir.writeFile(u"max.csv"_s, lines), true);
    ASSERT_TRUE(listed);
    EXPECT_EQ(listed->lines.size(), kArtifactTextMaxLines);
    EXPECT_FALSE(readArtifactPreviewText(dir.writeFile(u"more.csv"_s, lines + "3,4"), true));
}

TEST(ArtifactPreviewSurfaceTest, StateViewPerPhase)
{
    // Every case gets a retry callback, so a missing button is the phase's doing: Failed, Expired
    // and Offline offer a retry, while Unsupported, Blocked and Denied do not, nor do the two busy
    // phases.
    const struct {
        Phase phase;
        const char* text;
        bool retry;
        std::optional<ArtifactGlyph> glyph; // none: busy
    } cases[] = {
        { Phase::Checking, "正在检查预览", false, std::nullopt },
        { Phase::Converting, "正在生成预览", false, std::nullopt },
        { Phase::Unsupported, "此格式暂不支持预览", false, ArtifactGlyph::EyeOff },
        { Phase::Failed, "预览失败，可下载原件", true, ArtifactGlyph::Error },
        { Phase::Blocked, "文件已被安全策略拦截", false, ArtifactGlyph::ShieldCross },
        { Phase::Denied, "无权访问此文件", false, ArtifactGlyph::Lock },
        { Phase::Expired, "访问已过期，请重试", true, ArtifactGlyph::TimerOff },
        { Phase::Offline, "当前离线，无法验证权限", true, ArtifactGlyph::CloudOff },
    };
    for (const auto& c : cases) {
        int retries = 0;
        ArtifactPreviewSurface surface(descriptorOf(u"a.pdf"_s), ArtifactPreviewSnapshot::of(c.phase), [&] { ++retries; });
        EXPECT_EQ(surface.objectName(), u"artifact-preview-surface"_s);
        ArtifactPreviewStateView* state = surface.stateView();
        ASSERT_TRUE(state) << c.text;
        EXPECT_FALSE(surface.readyContent());
        EXPECT_EQ(state->text(), QString::fromUtf8(c.text));
        EXPECT_EQ(state->accessibleName(), QString::fromUtf8(c.text));
        EXPECT_EQ(state->isBusy(), !c.glyph) << c.text;
        if (c.glyph) {
            ASSERT_TRUE(state->icon());
            EXPECT_EQ(state->icon()->glyph(), *c.glyph) << c.text;
        } else {
            // These snapshots carry no byte counts, so the ring exists but has no progress to
            // show.
            ASSERT_TRUE(state->ring());
            EXPECT_FALSE(state->ring()->progress());
        }
        EXPECT_EQ(bool(state->retryButton()), c.retry) << c.text;
        if (c.retry) {
            EXPECT_EQ(state->retryButton()->objectName(), u"artifact-preview-retry"_s);
            EXPECT_EQ(state->retryButton()->toolTip(), u"重新检查预览"_s);
            EXPECT_EQ(state->retryButton()->text(), u"重试"_s);
            // The size hint is read before the surface is resized, so the minimum height of 44
            // does not depend on the layout.
            EXPECT_GE(state->retryButton()->sizeHint().height(), 44);
            // The button needs real geometry before a simulated click can land on it, hence the
            // size and the show first.
            surface.resize(400, 300);
            surface.show();
            QTest::mouseClick(state->retryButton(), Qt::LeftButton);
            EXPECT_EQ(retries, 1);
            // Qt buttons outside dialogs commonly react to Space but not to Return, so keyboard
            // activation is checked separately from the click.
            state->retryButton()->setFocus();
            QTest::keyClick(state->retryButton(), Qt::Key_Return);
            EXPECT_EQ(retries, 2);
        }
    }

    // With both byte counts present the ring shows 450 / 1000 = 0.45. Turning is read only after
    // show(), when an animation would have a reason to run, because a ring with known progress has
    // to stand still.
    auto checking = ArtifactPreviewSnapshot::of(Phase::Checking);
    checking.receivedBytes = 450;
    checking.totalBytes = 1000;
    ArtifactPreviewSurface determinate(descriptorOf(u"a.png"_s), checking);
    ASSERT_TRUE(determinate.stateView()->ring());
    EXPECT_EQ(determinate.stateView()->ring()->progress(), 0.45);
    determinate.show();
    EXPECT_FALSE(determinate.stateView()->ring()->isTurning());
}

TEST(ArtifactPreviewSurfaceTest, ReadyContentByKind)
{
    test::TempDir dir;
    // One small text file serves every kind below. The kind follows from the types alone, and no
    // case waits for the file to be read or decoded.
    const QString text = dir.writeFile(u"a.txt"_s, "hello");

    // Ready without a file: failed, with retry.
    for (const auto& path : { std::optional<QString>(), std::optional<QString>(QString()) }) {
        // An absent path and an empty one are treated alike: although the snapshot's phase is
        // DirectReady, the surface falls back to its own state view.
        ArtifactPreviewSurface surface(descriptorOf(u"a.png"_s), ready(path, u"image/png"_s), [] {});
        ASSERT_TRUE(surface.stateView());
        EXPECT_EQ(surface.stateView()->phase(), Phase::Failed);
        EXPECT_TRUE(surface.stateView()->retryButton());
    }

    // The snapshot's content type wins over the descriptor's MIME type, so application/zip is
    // Unsupported even where the descriptor says text/plain. The comparison ignores case, as
    // "text/CSV" shows.
    const struct {
        std::optional<QString> contentType;
        QString mime;
        Kind kind;
    } cases[] = {
        { u"application/pdf"_s, u"application/pdf"_s, Kind::Pdf },
        { u"application/zip"_s, u"text/plain"_s, Kind::Unsupported },
        { std::nullopt, u"text/plain"_s, Kind::Text }, // the descriptor's type stands in
        { u"text/CSV"_s, u"text/plain"_s, Kind::Csv },
        { u"image/png"_s, u"text/plain"_s, Kind::Image },
        { u"audio/mpeg"_s, u"text/plain"_s, Kind::Audio },
        { u"video/mp4"_s, u"text/plain"_s, Kind::Video },
    };
    for (const auto& c : cases) {
        ArtifactPreviewSurface surface(descriptorOf(u"a"_s, c.mime), ready(text, c.contentType), [] {});
        EXPECT_EQ(surface.readyKind(), c.kind) << c.mime.toStdString();
        ASSERT_TRUE(surface.readyContent());
        EXPECT_EQ(surface.readyContent()->objectName(), u"artifact-preview-ready-content"_s);
        EXPECT_FALSE(surface.stateView());
        // These two kinds still count as ready content. The message is a state view placed where
        // the ready view goes, which is why `surface.stateView()` is null while `readyView()` is a
        // state view, and it has no retry button although a callback was given.
        if (c.kind == Kind::Pdf || c.kind == Kind::Unsupported) {
            auto* state = readyAs<ArtifactPreviewStateView>(surface);
            ASSERT_TRUE(state);
            EXPECT_EQ(state->text(), u"此格式暂不支持预览"_s);
            EXPECT_FALSE(state->retryButton());
        }
    }
}

/// `size` bytes of text in lines of 80.
QByteArray lined(qsizetype size)
{
    // The newlines overwrite bytes instead of adding any, so the result is exactly `size` bytes
    // long. For 200 bytes they land at 79 and 159, leaving a last line of 40 without a newline.
    QByteArray bytes(size, 'a');
    for (qsizetype i = 79; i < size; i += 80)
        bytes[i] = '\n';
    return bytes;
}

TEST(ArtifactPreviewSurfaceTest, TextAndLinesAtTheirLimits)
{
    test::TempDir dir;
    QByteArray lines;
    for (int i = 0; i < kArtifactTextMaxLines; ++i)
        lines += "id,名称\n";
    // The text files straddle the byte limit and the CSV files the line limit, where a single
    // unterminated "x" makes one line too many. In "latin1.txt" the byte 0xE9 would open a
    // three-byte UTF-8 sequence but nothing follows it, so the file is refused as invalid.
    const struct {
        QString path;
        QString type;
        bool shown;
    } cases[] = {
        { dir.writeFile(u"limit.txt"_s, lined(kArtifactTextMaxBytes)), u"text/plain"_s, true },
        { dir.writeFile(u"over.txt"_s, lined(kArtifactTextMaxBytes + 1)), u"text/plain"_s, false },
        { dir.writeFile(u"latin1.txt"_s, "caf\xE9"), u"text/plain"_s, false },
        { dir.writeFile(u"max.csv"_s, lines), u"text/csv"_s, true },
        { dir.writeFile(u"more.csv"_s, lines + "x"), u"text/csv"_s, false },
    };
    for (const auto& c : cases) {
        ArtifactPreviewSurface surface(descriptorOf(u"f"_s), ready(c.path, c.type), [] {});
        auto* view = readyAs<SafeTextPreview>(surface);
        ASSERT_TRUE(view);
        // No event has been processed since the view was made, so the result of the read cannot
        // have arrived yet. Until it does, the view shows the same Checking state as the surface
        // would.
        EXPECT_EQ(view->state(), ArtifactReadyView::State::Loading);
        EXPECT_EQ(view->stateView()->phase(), Phase::Checking);
        ASSERT_TRUE(test::runUntil([&] { return settled(view); })) << c.path.toStdString();
        if (!c.shown) {
            EXPECT_EQ(view->state(), ArtifactReadyView::State::Failed) << c.path.toStdString();
            EXPECT_EQ(view->stateView()->phase(), Phase::Failed);
            EXPECT_FALSE(view->stateView()->retryButton()) << "the fallback inside a ready view has no retry";
            continue;
        }
        EXPECT_EQ(view->state(), ArtifactReadyView::State::Shown);
        // CSV goes to a list with one row per line, plain text to a single read-only text block.
        // Only the accessor that belongs to the chosen form is looked at.
        if (view->isByLine()) {
            ASSERT_TRUE(view->list());
            EXPECT_EQ(view->list()->model()->rowCount(), kArtifactTextMaxLines);
            EXPECT_EQ(view->list()->model()->index(0, 0).data().toString(), u"id,名称"_s);
        } else {
            ASSERT_TRUE(view->block());
            EXPECT_TRUE(view->block()->isReadOnly());
            // QTextDocument counts a closing paragraph separator that is not in the file, hence
            // the minus one. The file is pure ASCII and each newline counts as one character, so
            // characters and bytes agree.
            EXPECT_EQ(view->block()->document()->characterCount() - 1, kArtifactTextMaxBytes);
        }
    }
}

TEST(ArtifactPreviewSurfaceTest, SameKindTakesTheNewFile)
{
    test::TempDir dir;
    const QString first = dir.writeFile(u"1.txt"_s, "first");
    const QString second = dir.writeFile(u"2.txt"_s, "second");
    ArtifactPreviewSurface surface(descriptorOf(u"t"_s), ready(first, u"text/plain"_s));
    auto* view = readyAs<SafeTextPreview>(surface);
    ASSERT_TRUE(test::runUntil([&] { return settled(view); }));
    EXPECT_EQ(view->block()->toPlainText(), u"first"_s);
    // Markdown is shown by the same text view as plain text, so the view object stays and only its
    // file and content change.
    surface.setPreview(descriptorOf(u"t"_s), ready(second, u"text/markdown"_s));
    EXPECT_EQ(readyAs<SafeTextPreview>(surface), view) << "the same view reads the new file";
    // Waiting for Shown alone would not be enough, since the view was already Shown with the first
    // file. The text has to match as well, and `block()` is checked for null because it need not
    // exist at every poll.
    ASSERT_TRUE(test::runUntil([&] { return view->state() == ArtifactReadyView::State::Shown && view->block()
                                             && view->block()->toPlainText() == u"second"_s; }));
    // The view is fetched again from here on and the old `view` pointer is left alone, because a
    // change of kind may replace the object.
    surface.setPreview(descriptorOf(u"t"_s), ready(second, u"text/csv"_s));
    EXPECT_NE(readyAs<SafeTextPreview>(surface), nullptr);
    EXPECT_TRUE(readyAs<SafeTextPreview>(surface)->isByLine());
}

TEST(ArtifactPreviewSurfaceTest, ImagesDecodeOffTheUiThreadAndZoomWithinBounds)
{
    test::TempDir dir;
    const QString png = dir.writeFile(u"a.png"_s, test::pngBytes(QSize(800, 400), Qt::darkCyan));
    const QString broken = dir.writeFile(u"b.png"_s, "not a picture");

    ArtifactPreviewSurface surface(descriptorOf(u"a.png"_s), ready(png, u"image/png"_s));
    auto* view = readyAs<ManagedImagePreview>(surface);
    ASSERT_TRUE(view);
    // The width follows from the view and the screen, so only its range can be checked, and it is
    // already valid before decoding ends.
    EXPECT_GE(view->decodeWidth(), 1);
    EXPECT_LE(view->decodeWidth(), kArtifactImageMaxDecodeWidth);
    ASSERT_TRUE(test::runUntil([&] { return settled(view); }));
    ASSERT_TRUE(view->imageView());
    // Decoding shrinks but never enlarges: the 800 pixel wide picture keeps its width unless the
    // decode width is smaller.
    EXPECT_EQ(view->imageView()->image().width(), std::min(800, view->decodeWidth()));
    ArtifactZoomableImage* image = view->imageView();
    // Unbounded, twenty steps of 1.5 would multiply the zoom by more than 3000; it stops at 6. On
    // the way down it passes 3 and 1.5, and the next halving to 0.75 is held at 0.8, where the
    // remaining steps leave it.
    for (int i = 0; i < 20; ++i)
        image->zoomBy(1.5, QPointF(10, 10));
    EXPECT_DOUBLE_EQ(image->zoom(), 6);
    for (int i = 0; i < 40; ++i)
        image->zoomBy(0.5, QPointF(10, 10));
    EXPECT_DOUBLE_EQ(image->zoom(), 0.8);
    image->resetZoom();
    EXPECT_DOUBLE_EQ(image->zoom(), 1);

    // The height follows the aspect ratio, so 800 x 400 at width 200 becomes 200 x 100. A width of
    // 6000 leaves the picture at its own size.
    EXPECT_EQ(decodeArtifactPreviewImage(png, 200).size(), QSize(200, 100));
    EXPECT_EQ(decodeArtifactPreviewImage(png, 6000).size(), QSize(800, 400));

    ArtifactPreviewSurface failed(descriptorOf(u"b.png"_s), ready(broken, u"image/png"_s), [] {});
    auto* bad = readyAs<ManagedImagePreview>(failed);
    ASSERT_TRUE(test::runUntil([&] { return settled(bad); }));
    EXPECT_EQ(bad->state(), ArtifactReadyView::State::Failed);
    EXPECT_FALSE(bad->stateView()->retryButton());
}

/// A player the test drives: it records what the view asked of it.
class FakePlayer final : public LocalMediaPlayer {
public:
    // Each player enters itself in the test's vector and takes itself out when destroyed, so the
    // vector's size is the number of live players. The vector therefore has to outlive them all.
    explicit FakePlayer(bool video, std::vector<FakePlayer*>* made)
        : m_video(video)
        , m_made(made)
    {
        made->push_back(this);
    }
    ~FakePlayer() override { std::erase(*m_made, this); }
    void open(const QString& path) override { opened.append(path); }
    void play() override
    {
        // The flag is set before the signal goes out, so a slot that asks `isPlaying()` already
        // gets the new answer. The same order holds in `pause()`.
        playing = true;
        ++plays;
        Q_EMIT playingChanged(true);
    }
    void pause() override
    {
        playing = false;
        Q_EMIT playingChanged(false);
    }
    // A seek is only recorded and no position is reported back, so the slider hears about
    // positions from the test alone.
    void seek(qint64 ms) override { seeks.append(ms); }
    bool isPlaying() const override { return playing; }
    QWidget* videoView(QWidget* parent) override
    {
        if (!m_video)
            return nullptr;
        // The widget is created once and handed out again on later calls. It belongs to the parent
        // it was given, and the QPointer turns null when that parent deletes it.
        if (!view) {
            view = new QLabel(u"video"_s, parent);
            view->setStyleSheet(u"background: black; color: white;"_s);
        }
        return view;
    }

    QStringList opened;
    QList<qint64> seeks;
    bool playing = false;
    int plays = 0;
    QPointer<QWidget> view;

private:
    bool m_video;
    std::vector<FakePlayer*>* m_made;
};

// The media runtime's availability is state outside the fixture, which a view consults without
// being handed it. Each test therefore starts with it available and leaves it unavailable.
struct MediaPreviewTest : ::testing::Test {
    void SetUp() override { setRuntime(true); }
    void TearDown() override
    {
        // Players the views let go of are deleted later; they must go while `players` lives.
        test::drainEvents();
        setRuntime(false);
    }
    static void setRuntime(bool available)
    {
        // The callable stands for starting the runtime: returning normally makes it available,
        // throwing makes it unavailable. The task is awaited so that the state is settled before a
        // view is built.
        test::await(initializeImMediaRuntime({}, [available] {
            if (!available)
                throw std::runtime_error("no runtime");
        }));
    }
    /// A surface inside a player scope, shown.
    std::unique_ptr<QWidget> host(ArtifactPreviewSnapshot preview, ArtifactPreviewSurface** surface)
    {
        // The root owns both the scope and the surface, so the pointer written through `surface`
        // is valid only as long as the caller keeps the returned widget.
        auto root = std::make_unique<QWidget>();
        // The scope has to exist before the surface, because the surface's view asks for its
        // player while it is being constructed.
        new LocalMediaPlayerScope([this](bool video) { return std::make_unique<FakePlayer>(video, &players); }, root.get());
        auto* layout = new QVBoxLayout(root.get());
        *surface = new ArtifactPreviewSurface(descriptorOf(u"m"_s), std::move(preview), {}, root.get());
        layout->addWidget(*surface);
        root->resize(420, 320);
        root->show();
        return root;
    }
    std::vector<FakePlayer*> players;
};

TEST_F(MediaPreviewTest, AudioOpensWithoutPlayingAndFollowsThePlayer)
{
    ArtifactPreviewSurface* surface = nullptr;
    // The file need not exist, since the fake only records the path it is asked to open.
    const auto root = host(ready(u"/tmp/a.mp3"_s, u"audio/mpeg"_s), &surface);
    auto* view = readyAs<ManagedMediaPreview>(*surface);
    ASSERT_TRUE(view);
    ASSERT_EQ(players.size(), 1u);
    FakePlayer* player = players[0];
    EXPECT_EQ(player->opened, QStringList { u"/tmp/a.mp3"_s });
    EXPECT_EQ(view->state(), ArtifactReadyView::State::Loading);
    // The view stays in Loading until the player reports that the file is loaded; opening it is
    // not enough.
    Q_EMIT player->loaded();
    ASSERT_EQ(view->state(), ArtifactReadyView::State::Shown);
    EXPECT_EQ(player->plays, 0) << "never plays by itself";

    // Duration not known yet: the slider is disabled, play still toggles.
    QSlider* slider = view->slider();
    ASSERT_TRUE(slider);
    EXPECT_FALSE(slider->isEnabled());
    EXPECT_EQ(slider->maximum(), 1);
    EXPECT_EQ(view->playButton()->toolTip(), u"播放"_s);
    QTest::mouseClick(view->playButton(), Qt::LeftButton);
    EXPECT_TRUE(player->playing);
    EXPECT_EQ(view->playButton()->toolTip(), u"暂停"_s);
    QTest::mouseClick(view->playButton(), Qt::LeftButton);
    EXPECT_FALSE(player->playing);

    // A duration of 0 is treated like an unknown one and keeps the slider disabled. Only the 90000
    // that follows enables it and replaces the placeholder maximum of 1.
    Q_EMIT player->durationChanged(0);
    EXPECT_FALSE(slider->isEnabled());
    Q_EMIT player->durationChanged(90000);
    Q_EMIT player->positionChanged(120000);
    EXPECT_TRUE(slider->isEnabled());
    EXPECT_EQ(slider->maximum(), 90000);
    EXPECT_EQ(slider->value(), 90000) << "the position is clamped to the duration";
    // If position reports came back as seeks, the player would keep being sent to its own
    // position. A value set on the slider itself does seek, as the next step shows.
    EXPECT_TRUE(player->seeks.isEmpty()) << "following the player does not seek";
    slider->setValue(30000);
    EXPECT_EQ(player->seeks, QList<qint64> { 30000 });

    // An error is honoured even after the media was shown: the view falls back to Failed and lets
    // go of its player. The player's destruction may be deferred, hence the loop below.
    Q_EMIT player->errorOccurred();
    EXPECT_EQ(view->state(), ArtifactReadyView::State::Failed);
    EXPECT_FALSE(view->stateView()->retryButton());
    ASSERT_TRUE(runDeletingUntil([&] { return players.empty(); })) << "a failed player is disposed";
}

TEST_F(MediaPreviewTest, AnotherFileReopensThePlayerAndTheViewDisposesIt)
{
    ArtifactPreviewSurface* surface = nullptr;
    auto root = host(ready(u"/tmp/a.mp4"_s, u"video/mp4"_s), &surface);
    auto* view = readyAs<ManagedMediaPreview>(*surface);
    ASSERT_EQ(players.size(), 1u);
    Q_EMIT players[0]->loaded();
    EXPECT_EQ(view->state(), ArtifactReadyView::State::Shown);
    EXPECT_TRUE(players[0]->view);
    EXPECT_TRUE(view->isVideo());

    // Audio and video share one view class, so the view survives the switch and drops its video
    // mode.
    surface->setPreview(descriptorOf(u"m"_s), ready(u"/tmp/b.mp3"_s, u"audio/mpeg"_s));
    EXPECT_EQ(readyAs<ManagedMediaPreview>(*surface), view);
    EXPECT_FALSE(view->isVideo());
    // The player is replaced, not reused, since a reused one would list both paths. The size is
    // back at 1 only once the old player has really been destroyed.
    ASSERT_TRUE(runDeletingUntil([&] { return players.size() == 1 && players[0]->opened == QStringList { u"/tmp/b.mp3"_s }; }));
    EXPECT_EQ(view->state(), ArtifactReadyView::State::Loading);

    // The views go with the root, and no player may outlive them.
    root.reset();
    EXPECT_TRUE(runDeletingUntil([&] { return players.empty(); }));
}

TEST_F(MediaPreviewTest, UnavailableRuntimeFailsAtOnce)
{
    // The runtime has to be switched off before the surface is made, because the view decides
    // during construction. It then fails without even asking the scope for a player.
    setRuntime(false);
    ArtifactPreviewSurface* surface = nullptr;
    const auto root = host(ready(u"/tmp/a.mp3"_s, u"audio/mpeg"_s), &surface);
    auto* view = readyAs<ManagedMediaPreview>(*surface);
    EXPECT_EQ(view->state(), ArtifactReadyView::State::Failed);
    EXPECT_TRUE(players.empty());
}

using test::FakeHttpReply;
using test::FakeHttpServer;

// Fixture for a pane with a working controller behind it. Previews and originals resolve to the
// same URL, so a test tells them apart by the order of requests and by the controller's snapshots.
class ArtifactPreviewPaneTest : public ::testing::Test {
protected:
    const QString kPath = u"/v1/artifact/content/tok"_s;
    const QByteArray kPng = test::pngBytes(QSize(320, 200), Qt::darkYellow);

    void SetUp() override
    {
        const QString url = server.url(kPath).toString();
        // The answer echoes the purpose of the request, so one handler serves both `openPreview()`
        // and `downloadOriginal()`. The size comes from `kPng`, the body that the tests'
        // successful replies send.
        access->answer = [url, this](const ArtifactResolveRequestV1& request) {
            return ResolveResultV1::fromJson(test::readyData(url, kPng.size(), false, "original", "image/png",
                request.purpose == ArtifactPurpose::Preview ? "preview" : "download"));
        };
        // The controller receives factories instead of finished objects. Each call for a cache
        // makes a new object over the same temporary directory, so stored files are shared through
        // the disk.
        controller = std::make_unique<ArtifactPreviewController>(
            [this]() -> std::shared_ptr<ArtifactAccess> { return access; },
            []() -> std::optional<ArtifactTransferContext> {
                return ArtifactTransferContext { BusinessProviderCode::Crm, u"provider:crm:staff:7"_s,
                    ArtifactScope::conversation(u"c-1"_s) };
            },
            [this]() -> Task<std::shared_ptr<ManagedArtifactCache>> {
                co_return std::make_shared<ManagedArtifactCache>(dir.path());
            },
            [this](std::shared_ptr<ArtifactAccess> a, std::shared_ptr<ManagedArtifactCache> c, ArtifactTransferContext context) {
                // The registry is passed as a bare pointer. It is declared before `controller` and
                // is thus destroyed after it.
                return std::make_shared<ArtifactTransferController>(std::move(a), &registry, std::move(c), std::move(context));
            });
    }
    // Disposing here stops the controller while the server, the registry and the directory are all
    // still alive.
    void TearDown() override { controller->dispose(); }

    FakeHttpServer server { FakeHttpServer::Scheme::Https };
    test::TempDir dir;
    ActivityRegistry registry;
    std::shared_ptr<test::FakeArtifactAccess> access = std::make_shared<test::FakeArtifactAccess>();
    std::unique_ptr<ArtifactPreviewController> controller;
    ArtifactDescriptorV1 descriptor = test::descriptorFor(kPng);
};

TEST_F(ArtifactPreviewPaneTest, FollowsTheControllerAndRetries)
{
    // The reply is held until `release()`, which keeps the states in between stable enough to
    // check.
    auto held = FakeHttpReply::text(200, kPng, "image/png");
    held.holdBeforeAnswer = true;
    server.route("GET", kPath, held);
    int closes = 0;
    int downloads = 0;
    DesktopArtifactPreviewPane pane(controller.get(), descriptor, [&] { ++closes; }, [&] { ++downloads; });
    pane.resize(420, 560);
    pane.show();
    EXPECT_EQ(pane.objectName(), u"desktop-artifact-preview-pane"_s);
    EXPECT_EQ(pane.title()->text(), u"图.png"_s);
    EXPECT_EQ(pane.title()->toolTip(), u"图.png"_s);
    // Nothing has been opened yet, and the pane already shows Checking instead of an empty
    // surface.
    ASSERT_TRUE(pane.surface()->stateView());
    EXPECT_EQ(pane.surface()->stateView()->phase(), Phase::Checking);

    // The preview is fetched: the image shows.
    spawn(controller->openPreview(descriptor));
    // Wait for the request to reach the server, so that `release()` has something to let go.
    ASSERT_TRUE(test::runUntil([&] { return server.waiting() == 1; }));
    server.release();
    // Two waits are needed: the surface turns to the image kind as soon as the file is there,
    // while decoding still goes on inside the view.
    ASSERT_TRUE(test::runUntil([&] { return pane.surface()->readyKind() == Kind::Image; }));
    auto* image = readyAs<ManagedImagePreview>(*pane.surface());
    ASSERT_TRUE(test::runUntil([&] { return settled(image); }));
    EXPECT_EQ(image->state(), ArtifactReadyView::State::Shown);

    // While the original downloads: a spinner, no second download, close still works.
    EXPECT_TRUE(pane.downloadButton()->isEnabled());
    EXPECT_EQ(pane.downloadButton()->toolTip(), u"下载原件"_s);
    // The pane only reports the click through its callback and starts nothing itself, so the
    // download is begun on the controller by hand.
    QTest::mouseClick(pane.downloadButton(), Qt::LeftButton);
    EXPECT_EQ(downloads, 1);
    spawn(controller->downloadOriginal(descriptor));
    ASSERT_TRUE(test::runUntil([&] {
        return controller->downloadSnapshotOf(descriptor.artifactId()).phase == ArtifactDownloadPhase::Downloading;
    }));
    EXPECT_FALSE(pane.downloadButton()->isEnabled());
    EXPECT_TRUE(pane.downloadButton()->isBusy());
    test::renderToGallery(pane, u"artifact_preview_pane_downloading"_s);
    QTest::mouseClick(pane.downloadButton(), Qt::LeftButton);
    EXPECT_EQ(downloads, 1);
    EXPECT_TRUE(pane.closeButton()->isEnabled());
    EXPECT_EQ(pane.closeButton()->objectName(), u"desktop-artifact-preview-close"_s);
    EXPECT_EQ(pane.closeButton()->toolTip(), u"关闭文件预览"_s);
    QTest::mouseClick(pane.closeButton(), Qt::LeftButton);
    EXPECT_EQ(closes, 1);
    // The original is fetched with a request of its own, although the preview came from the same
    // URL, and it meets the same held route.
    ASSERT_TRUE(test::runUntil([&] { return server.waiting() == 1; }));
    server.release();
    ASSERT_TRUE(test::runUntil([&] {
        return controller->downloadSnapshotOf(descriptor.artifactId()).phase == ArtifactDownloadPhase::Ready;
    }));
    EXPECT_TRUE(pane.downloadButton()->isEnabled());
    EXPECT_FALSE(pane.downloadButton()->isBusy());
}

TEST_F(ArtifactPreviewPaneTest, RetryAsksForThePreviewAgain)
{
    server.route("GET", kPath, FakeHttpReply::text(500, "down"));
    DesktopArtifactPreviewPane pane(controller.get(), descriptor, [] {}, [] {});
    pane.resize(420, 560);
    pane.show();
    spawn(controller->openPreview(descriptor));
    // The state view is fetched anew at each poll, because the surface may replace it as the phase
    // changes.
    ASSERT_TRUE(test::runUntil([&] {
        auto* state = pane.surface()->stateView();
        return state && state->retryButton();
    }));
    // The count is taken after the first failure, so the comparison at the end shows that a retry
    // resolves access again and does not just repeat the HTTP request.
    const int resolves = access->resolves;
    // The route has to answer with the picture before the click, since the retry starts from
    // there.
    server.route("GET", kPath, FakeHttpReply::text(200, kPng, "image/png"));
    QTest::mouseClick(pane.surface()->stateView()->retryButton(), Qt::LeftButton);
    ASSERT_TRUE(test::runUntil([&] { return pane.surface()->readyKind() == Kind::Image; }));
    EXPECT_GT(access->resolves, resolves);
}

TEST(ArtifactPreviewGalleryTest, PhasesAndReadyViews)
{
    test::TempDir dir;
    QWidget states;
    auto* grid = new QGridLayout(&states);
    grid->setSpacing(8);
    const Phase phases[] = { Phase::Checking, Phase::Converting, Phase::Unsupported, Phase::Failed, Phase::Blocked,
        Phase::Denied, Phase::Expired, Phase::Offline };
    int cell = 0;
    for (Phase phase : phases) {
        auto snapshot = ArtifactPreviewSnapshot::of(phase);
        // Only Checking gets byte counts, so the picture shows a ring at 0.3 beside the ring
        // without progress of Converting.
        if (phase == Phase::Checking) {
            snapshot.receivedBytes = 300;
            snapshot.totalBytes = 1000;
        }
        auto* surface = new ArtifactPreviewSurface(descriptorOf(u"a.pdf"_s), snapshot, [] {}, &states);
        surface->setFixedSize(260, 220);
        // Cells fill rows of four: the eight phases make two rows, and cell 5 lands in row 1,
        // column 1.
        grid->addWidget(surface, cell / 4, cell % 4);
        ++cell;
    }
    states.resize(1080, 460);
    test::renderToGallery(states, u"artifact_preview_phases"_s);

    QString text;
    for (int i = 0; i < 40; ++i)
        text += u"第 %1 行：预览的文本内容 lorem ipsum dolor sit amet\n"_s.arg(i + 1);
    const QString textPath = dir.writeFile(u"a.txt"_s, text.toUtf8());
    const QString csvPath = dir.writeFile(u"a.csv"_s, "id,name,amount\n1,报价,100\n2,合同,250\n3,发票,75\n");
    const QString pngPath = dir.writeFile(u"a.png"_s, test::pngBytes(QSize(640, 400), QColor(0x5B9DFF)));
    QWidget readyViews;
    auto* row = new QHBoxLayout(&readyViews);
    QList<ArtifactReadyView*> views;
    for (const auto& [path, type] : { std::pair { textPath, u"text/plain"_s }, std::pair { csvPath, u"text/csv"_s },
             std::pair { pngPath, u"image/png"_s } }) {
        auto* surface = new ArtifactPreviewSurface(descriptorOf(u"f"_s), ready(path, type), {}, &readyViews);
        surface->setFixedSize(340, 300);
        row->addWidget(surface);
        views.append(qobject_cast<ArtifactReadyView*>(surface->readyView()));
    }
    // Rendering earlier would catch views still in Loading. A view that failed the cast is null
    // and makes this wait fail.
    ASSERT_TRUE(test::runUntil([&] { return std::all_of(views.begin(), views.end(), settled); }));
    readyViews.resize(1060, 320);
    test::renderToGallery(readyViews, u"artifact_preview_ready"_s);
}

TEST_F(MediaPreviewTest, GalleryAudioAndVideo)
{
    QWidget page;
    new LocalMediaPlayerScope([this](bool video) { return std::make_unique<FakePlayer>(video, &players); }, &page);
    auto* row = new QHBoxLayout(&page);
    for (const auto& [path, type] : { std::pair { u"/tmp/a.mp3"_s, u"audio/mpeg"_s }, std::pair { u"/tmp/a.mp4"_s, u"video/mp4"_s } }) {
        auto* surface = new ArtifactPreviewSurface(descriptorOf(u"m"_s), ready(path, type), {}, &page);
        surface->setFixedSize(360, 300);
        row->addWidget(surface);
    }
    page.resize(760, 320);
    page.show();
    // Both players exist as soon as the surfaces are built; without them the loop below would have
    // nothing to drive.
    ASSERT_EQ(players.size(), 2u);
    for (FakePlayer* player : players) {
        Q_EMIT player->loaded();
        // The duration has to come before the position, which is clamped to it. 60000 of 180000
        // puts the slider at one third.
        Q_EMIT player->durationChanged(180000);
        Q_EMIT player->positionChanged(60000);
    }
    test::renderToGallery(page, u"artifact_preview_media"_s);
}

TEST_F(ArtifactPreviewPaneTest, GalleryPane)
{
    server.route("GET", kPath, FakeHttpReply::text(200, kPng, "image/png"));
    // Size and digest belong to `kPng`, which the server sends, so the download matches the
    // descriptor. The long name tests the title in a pane only 420 pixels wide.
    const ArtifactDescriptorV1 longName(u"a1"_s, QString(30, u'报') + u".png"_s, u"image/png"_s, kPng.size(),
        descriptor.sha256(), ArtifactRenderType::Image, { ArtifactCapability::Download, ArtifactCapability::Preview });
    DesktopArtifactPreviewPane pane(controller.get(), longName, [] {}, [] {});
    pane.resize(420, 480);
    // Taken before the preview is opened, while the pane still shows Checking.
    test::renderToGallery(pane, u"artifact_preview_pane_checking"_s);
    spawn(controller->openPreview(longName));
    ASSERT_TRUE(test::runUntil([&] { return pane.surface()->readyKind() == Kind::Image; }));
    ASSERT_TRUE(test::runUntil([&] { return settled(readyAs<ManagedImagePreview>(*pane.surface())); }));
    test::renderToGallery(pane, u"artifact_preview_pane_image"_s);
}

} // namespace
} // namespace pelican
