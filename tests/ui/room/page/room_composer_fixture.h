#pragma once

#include "media/files/clipboard_access.h"
#include "media/files/im_screen_capture.h"
#include "state/im/im_store.h"
#include "state/room/room_upload_fakes.h"
#include "state/voice/composer_voice.h"
#include "ui/im/inline_image_text_edit.h"
#include "ui/room/info/room_cursor_sink.h"
#include "ui/room/page/room_composer_host.h"
#include "ui/room/page/room_page_fixture.h"

#include <QApplication>
#include <QBuffer>
#include <QKeyEvent>
#include <QDir>
#include <QImage>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#include <deque>

namespace pelican::test {

/// A clipboard serving what the test put there.
class ComposerClipboard final : public ImClipboard {
public:
    QByteArray imageBytes() override { return bytes; }
    QStringList filePaths() override { return paths; }
    void setImageBytes(const QByteArray& b) override { bytes = b; }
    QByteArray bytes;
    QStringList paths;
};

/// A screen capturer answering the queued results in turn.
class ComposerCapturer final : public ImScreenCapturer {
public:
    Task<ImScreenCaptureResult> captureRegion() override
    {
        ++captures;
        if (results.empty())
            co_return ImScreenCaptureResult {};
        auto r = results.front();
        results.pop_front();
        co_return r;
    }
    Task<> openPermissionSettings() override { co_return; }
    std::deque<ImScreenCaptureResult> results;
    int captures = 0;
};

/// A recorder that only tells whether it records and counts cancels.
class ComposerVoice final : public ComposerVoiceMessages {
public:
    VoiceMessagePhase phase() const override { return recording ? VoiceMessagePhase::Recording : VoiceMessagePhase::Idle; }
    std::optional<qint64> startedAtMicros() const override { return std::nullopt; }
    Task<bool> start() override { co_return false; }
    Task<std::optional<VoiceMessageRecording>> stop() override { co_return std::nullopt; }
    void cancel() override
    {
        ++cancels;
        recording = false;
    }
    bool recording = false;
    int cancels = 0;
};

/// A PNG of `w` by `h` pixels.
inline QByteArray composerPng(int w = 40, int h = 20)
{
    QImage image(w, h, QImage::Format_ARGB32);
    image.fill(Qt::red);
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return bytes;
}

/// The room page with its composer over the real controller, a real IM store, scripted uploads
/// and a temporary folder that holds every file the test makes.
class RoomComposerFixture : public RoomPageFixture {
protected:
    RoomComposerFixture()
    {
        store = std::make_unique<ImStore>(rooms, rooms, std::make_shared<RoomInfoCursorSink>(), QStringLiteral("staff:1"), [] {});
    }
    ~RoomComposerFixture() override
    {
        delete view;
        drainEvents();
        if (store)
            store->dispose();
    }

    /// The controller of "r1" over the scripted uploads, the page with its composer.
    /// `attach` false: the test attaches the controller, so it outlives the page.
    RoomComposerHost* openComposer(bool desktop = true, bool isGroup = true, bool attach = true)
    {
        make().setUploadersFactory(uploads.factory());
        auto p = params(desktop);
        p.attachController = attach;
        p.isGroup = isGroup;
        p.isGroupChatScene = isGroup;
        p.store = store.get();
        open(p, [&] { return controller->historyLoaded() && !controller->loading() && controller->connected(); });
        host = installRoomComposer(view, services());
        frames();
        return host;
    }

    RoomComposerInputs services()
    {
        RoomComposerInputs s;
        s.clipboard = clipboard;
        s.screenCapturer = capturer;
        s.voiceMessages = &voice;
        s.previewImage = [](QWidget*, QString) -> Task<> { co_return; };
        return s;
    }

    /// An owned image file in the test folder, as paste and screenshots make them.
    LocalFile ownedImage(const QString& name = QStringLiteral("shot.png"), const QByteArray& bytes = composerPng())
    {
        LocalFile f;
        f.path = dir.filePath(QString::number(++made) + QStringLiteral("-") + name);
        QFile out(f.path);
        EXPECT_TRUE(out.open(QIODevice::WriteOnly));
        out.write(bytes);
        f.name = name;
        f.size = bytes.size();
        f.mime = QStringLiteral("image/png");
        f.ownedTemporary = true;
        return f;
    }
    bool stage(const LocalFile& f) { return await(host->stageOwnedDraftImage(f)); }

    /// The files the test folder holds now.
    QStringList folderFiles() const { return QDir(dir.path()).entryList(QDir::Files); }

    InlineImageTextEdit* editor() const { return host->composer()->editor(); }
    /// Types `text` key by key; characters without a key arrive as the key event's text.
    void type(const QString& text)
    {
        editor()->setFocus();
        for (const QChar c : text) {
            if (c.unicode() < 128) {
                QTest::keyClick(editor(), char(c.unicode()));
                continue;
            }
            QKeyEvent press(QEvent::KeyPress, 0, Qt::NoModifier, QString(c));
            QApplication::sendEvent(editor(), &press);
            QKeyEvent release(QEvent::KeyRelease, 0, Qt::NoModifier, QString(c));
            QApplication::sendEvent(editor(), &release);
        }
        drainEvents();
    }
    void key(Qt::Key k, Qt::KeyboardModifiers mods = Qt::NoModifier)
    {
        QTest::keyClick(editor(), k, mods);
        drainEvents();
    }

    void finishDoc(std::size_t i, const QString& id)
    {
        uploads.docs[i]->done.complete(DocUploadResult { id, QStringLiteral("https://docs.orbel.example/") + id });
        drainEvents();
    }

    std::unique_ptr<ImStore> store;
    FakeRoomUploads uploads;
    QTemporaryDir dir;
    int made = 0;
    std::shared_ptr<ComposerClipboard> clipboard = std::make_shared<ComposerClipboard>();
    std::shared_ptr<ComposerCapturer> capturer = std::make_shared<ComposerCapturer>();
    ComposerVoice voice;
    QPointer<RoomComposerHost> host;
};

} // namespace pelican::test
