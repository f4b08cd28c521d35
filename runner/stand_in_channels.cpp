/*
 * Connects the desktop's implementations of file reveal, the text reader and updates to their
 * method channels, and adds image recognition. Each handler parses or matches the method, acts,
 * and answers with a task; refusals are thrown as platform or missing plugin exceptions.
 */
#include "stand_in_channels.h"

#include "core/method_channel.h"
#include "core/reader_call.h"
#include "core/reveal_call.h"

#include <QDesktopServices>
#include <QFileInfo>
#include <QUrl>

#include "image_text_channel.h"
#include "reader_window.h"

namespace pelican {

namespace {

// The file managers that could select the file differ per desktop; opening its folder is what
// every one of them does.
Task<CodecValue> reveal(QString method, CodecValue args)
{
    const QString path = RevealCall::parse(method, args);
    // The containing folder is opened, not the file: "/home/a/notes.txt" gives "/home/a".
    const QUrl folder = QUrl::fromLocalFile(QFileInfo(path).absolutePath());
    if (!QDesktopServices::openUrl(folder))
        throw PlatformException(QStringLiteral("reveal_failed"));
    co_return CodecValue(true);
}

// Wraps a value that is already known in a task, for handlers that do their work before returning.
Task<CodecValue> ready(CodecValue value) { co_return value; }

// Runs inline: the window is touched only on this thread, before the call returns.
CodecValue answerReader(ReaderWindow& reader, const QString& method, const CodecValue& args)
{
    const ReaderCall call = ReaderCall::parse(method, args);
    const bool done
        = call.action == ReaderCall::Action::Show ? reader.show(call.text) : reader.close();
    if (!done)
        throw PlatformException(QStringLiteral("reader_unavailable"));
    return CodecValue(true);
}

// The app can ask whether installing is possible and gets false; an install request is refused
// with "unsupported", while other methods count as missing.
Task<CodecValue> update(QString method, CodecValue args)
{
    Q_UNUSED(args);
    if (method == QLatin1String("canAutoInstall"))
        co_return CodecValue(false);
    if (method == QLatin1String("installUpdate"))
        throw PlatformException(QStringLiteral("unsupported"),
            QStringLiteral("installing updates is not supported on this platform"));
    throw MissingPluginException(QStringLiteral("update method not implemented"));
}

} // namespace

void registerStandInChannels(ChannelHost& host, ReaderWindow& reader)
{
    host.setNativeHandler(QStringLiteral("com.orbel.pelican/file_reveal"), &reveal);
    ReaderWindow* window = &reader;
    host.setNativeHandler(QStringLiteral("com.orbel.pelican/desktop_large_text_reader"),
        [window](QString method, CodecValue args) -> Task<CodecValue> {
            // answerReader() runs before the task is made, so what it throws leaves the handler
            // directly.
            return ready(answerReader(*window, method, args));
        });
    host.setNativeHandler(QStringLiteral("com.orbel.pelican/update"), &update);
    registerImageTextChannel(host);
}

} // namespace pelican
