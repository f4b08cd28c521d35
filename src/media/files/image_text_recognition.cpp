/*
 * Prepares a picture for the platform's text recogniser and turns its reply, or whatever goes
 * wrong, into something to show. `recognize` wraps `recognizeUnmapped`, which awaits
 * `prepareImage`, asks whether the request is still current, calls the host and reads the reply
 * map. Preparing waits for a loading picture, then decodes, turns, scales and encodes it on a
 * worker. Inner steps may throw freely, since `recognize` maps their exceptions to user text. The
 * two stages have separate time limits.
 */
#include "media/files/image_text_recognition.h"

#include "core/method_channel.h"
#include "core/task_timeout.h"
#include "core/worker_pool.h"

#include <QBuffer>
#include <QFutureWatcher>
#include <QImageReader>
#include <QPainter>
#include <QtConcurrent/QtConcurrentRun>
#include <qcoro/qcorofuture.h>

#include <cmath>

using namespace Qt::StringLiterals;

namespace pelican {

namespace {

const QString kTextChineseWarning
    = u"当前系统缺少中文 OCR 语言包，仅识别已安装的语言。如需识别中文，请在系统语言设置中安装中文识别功能。"_s;
const QString kTextFailed = u"文字识别失败，请重试"_s;

/// What the worker hands back: the PNG, or why there is none.
struct ImageTextPrepared {
    enum class Status { Ok, Undecodable, NoOutput };
    Status status = Status::Ok;
    QByteArray png;
};

QImage imageTextDecode(const ImageTextSource& source)
{
    if (const auto* image = std::get_if<QImage>(&source))
        return *image;
    if (const auto* path = std::get_if<QString>(&source)) {
        QImageReader reader(*path);
        reader.setAutoTransform(true);
        return reader.read();
    }
    // A picture still loading gives a null image here; `renderWhenLoaded` resolves that case
    // before the worker starts.
    const auto* encoded = std::get_if<QByteArray>(&source);
    if (!encoded)
        return QImage();
    QByteArray bytes = *encoded;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::ReadOnly);
    QImageReader reader(&buffer);
    reader.setAutoTransform(true);
    return reader.read();
}

ImageTextPrepared imageTextRender(const ImageTextSource& source, int quarterTurns)
{
    QImage image = imageTextDecode(source);
    if (image.isNull())
        return { ImageTextPrepared::Status::Undecodable, {} };
    // Planned from the decoded size, after the recorded orientation has been applied, so the
    // requested turns come on top of it.
    const auto plan = planImageText(image.size(), quarterTurns);
    QImage out(plan.output, QImage::Format_RGB32);
    // An image that could not be allocated is null; it is reported apart from a decode failure
    // because the user is told something different.
    if (out.isNull())
        return { ImageTextPrepared::Status::NoOutput, {} };
    // A new image has undefined pixels, and the fill also shows through wherever the picture is
    // transparent.
    out.fill(Qt::white);
    {
        QPainter p(&out);
        p.setRenderHint(QPainter::SmoothPixmapTransform);
        // The last transform applies first: the picture's centre moves to the origin, is scaled
        // and turned there, then moves to the centre of the output. Another order would push a
        // turned picture off the canvas.
        p.translate(plan.output.width() / 2.0, plan.output.height() / 2.0);
        // The mask brings any count into 0 to 3: 5 turns act as 1, and -1 as 3, which is 270
        // degrees.
        p.rotate((quarterTurns & 3) * 90.0);
        p.scale(plan.scale, plan.scale);
        p.translate(-image.width() / 2.0, -image.height() / 2.0);
        p.drawImage(0, 0, image);
    }
    // Drops this reference to the source pixels before the PNG is encoded, as they are no longer
    // needed.
    image = QImage();
    QByteArray png;
    QBuffer buffer(&png);
    buffer.open(QIODevice::WriteOnly);
    if (!out.save(&buffer, "PNG") || png.isEmpty())
        return { ImageTextPrepared::Status::NoOutput, {} };
    return { ImageTextPrepared::Status::Ok, std::move(png) };
}

Task<ImageTextPrepared> imageTextRenderOnWorker(ImageTextSource source, int quarterTurns)
{
    auto rendering
        = QtConcurrent::run(workerPool(), imageTextRender, std::move(source), quarterTurns);
    co_return co_await rendering;
}

QString imageTextPlatformMessage(const QString& code)
{
    if (code == u"language_unavailable"_s)
        return u"系统未安装 OCR 语言包，请在系统语言设置中安装中文或英文识别功能后重试"_s;
    if (code == u"busy"_s)
        return u"上一张图片仍在识别，请稍后重试"_s;
    if (code == u"invalid_image"_s)
        return u"图片无法读取，请重新打开图片后重试"_s;
    return kTextFailed;
}

/// A loading picture is waited for here, on this thread; the drawing runs on a worker.
Task<ImageTextPrepared> renderWhenLoaded(ImageTextSource source, int quarterTurns)
{
    if (const auto* pending = std::get_if<ImageTextPending>(&source)) {
        auto loading = (*pending)();
        // The callback lives inside `source`, so `source` is replaced after the wait has ended;
        // replacing it destroys the callback. A null picture goes on and is reported as
        // undecodable.
        QImage loaded = co_await std::move(loading);
        source = std::move(loaded);
    }
    auto rendering = imageTextRenderOnWorker(std::move(source), quarterTurns);
    co_return co_await std::move(rendering);
}

} // namespace

ImageTextPlan planImageText(QSize size, int quarterTurns)
{
    // At least 1, so an empty size cannot cause a division by zero.
    const double w = std::max(1, size.width());
    const double h = std::max(1, size.height());
    // For 8000 x 6000 the side limit gives 0.512 and the area limit sqrt(12/48) = 0.5; the smaller
    // wins, for 4000 x 3000, or 3000 x 4000 after one turn.
    const double scale
        = std::min({ 4096.0 / std::max(w, h), std::sqrt(12000000.0 / (w * h)), 1.0 });
    const bool odd = (quarterTurns & 1) != 0;
    const auto side = [scale](double v) { return std::max(1, int(std::round(v * scale))); };
    return { odd ? QSize(side(h), side(w)) : QSize(side(w), side(h)), scale };
}

ImageTextRecognition::ImageTextRecognition(ChannelHost* host)
    : m_host(host)
{
}

Task<QByteArray> ImageTextRecognition::prepareImage(ImageTextSource source, int quarterTurns)
{
    // The limit wraps loading and drawing together, so a slow load leaves less time for the rest.
    auto rendering = withTimeout(renderWhenLoaded(std::move(source), quarterTurns), kPrepareTimeoutMs);
    const ImageTextPrepared prepared = co_await std::move(rendering);
    if (prepared.status == ImageTextPrepared::Status::Undecodable)
        throw FormatError(u"image decode failed"_s);
    if (prepared.status == ImageTextPrepared::Status::NoOutput || prepared.png.isEmpty()
        || prepared.png.size() > kMaxPngBytes)
        throw ImageTextException(u"图片过大或无法处理，请缩小图片后重试"_s);
    co_return prepared.png;
}

Task<ImageTextResult> ImageTextRecognition::recognize(
    ImageTextSource source, std::function<bool()> isCurrent, int quarterTurns) const
{
    std::optional<QString> failure;
    try {
        auto running
            = recognizeUnmapped(m_host, std::move(source), std::move(isCurrent), quarterTurns);
        // Awaited inside the `try`, as otherwise exceptions from the recognition would bypass the
        // mapping below.
        co_return co_await std::move(running);
    } catch (const ImageTextException&) {
        // Already carries its text to show, so it must be caught before the general handler
        // replaces that text.
        throw;
    } catch (const MissingPluginException&) {
        failure = u"当前版本暂不支持提取文字，请更新客户端"_s;
    } catch (const TimeoutError&) {
        failure = u"文字识别超时，请稍后重试"_s;
    } catch (const PlatformException& error) {
        failure = imageTextPlatformMessage(error.code());
    } catch (...) {
        failure = u"图片读取或文字识别失败，请重试"_s;
    }
    // Reached only from a handler, as success returns above, and each handler that gets here has
    // set `failure`.
    throw ImageTextException(*failure);
}

Task<ImageTextResult> ImageTextRecognition::recognizeUnmapped(
    ChannelHost* host, ImageTextSource source, std::function<bool()> isCurrent, int quarterTurns)
{
    auto preparing = prepareImage(std::move(source), quarterTurns);
    QByteArray png = co_await std::move(preparing);
    // Asked before the host call, so an outdated request does not occupy the recogniser. An empty
    // function counts as current.
    if (isCurrent && !isCurrent())
        throw ImageTextException(u"已取消文字识别"_s);
    // Tested after the picture is ready, so without a host an undecodable picture is still
    // reported as such.
    if (!host)
        throw MissingPluginException::forCall(kChannel, u"recognize"_s);
    CodecMap args;
    args.insert(CodecValue(u"bytes"_s), CodecValue(std::move(png)));
    // The host outlives every call; the recogniser object may not.
    auto calling
        = withTimeout(host->invokeNative(kChannel, u"recognize"_s, CodecValue(std::move(args))),
            kRecognizeTimeoutMs);
    const CodecValue reply = co_await std::move(calling);
    if (reply.isNull())
        throw ImageTextException(kTextFailed);
    if (!reply.isMap())
        throw FormatError(u"reply is not a map"_s);
    const auto& map = reply.toMap();
    const CodecValue* text = map.find(CodecValue(u"text"_s));
    if (!text || !text->isString())
        throw ImageTextException(kTextFailed);
    QString language;
    // The language is optional: missing or null leaves it empty, and then no warning is added. A
    // value of another type is an error.
    if (const CodecValue* lang = map.find(CodecValue(u"language"_s)); lang && !lang->isNull()) {
        if (!lang->isString())
            throw FormatError(u"language is not text"_s);
        language = lang->toString();
    }
    ImageTextResult result { text->toString().trimmed(), std::nullopt };
    // "zh-Hans" gives no warning, "en-US" does. The recognised text is returned either way.
    if (!language.isEmpty() && !language.startsWith(u"zh"_s))
        result.warning = kTextChineseWarning;
    co_return result;
}

} // namespace pelican
