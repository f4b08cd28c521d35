/*
 * Answers text recognition calls by checking the method and image on the calling thread, running
 * the recogniser module on a pool thread, and resuming to build the reply map. One gate, made at
 * registration and held by the handler, is shared by all calls and admits a single recognition at
 * a time. Refusals and recogniser errors leave as exceptions, so a reply map always means success.
 */
#include "image_text_channel.h"

#include "core/method_channel.h"

#ifdef PELICAN_HAS_OCR
#include "image_text_module.h"
#include "native/image_text_ocr_module.h"

#include <QCoreApplication>
#include <QtConcurrent/QtConcurrentRun>
#include <qcoro/qcorofuture.h>

#include <memory>
#endif

namespace pelican {

#ifdef PELICAN_HAS_OCR
namespace {

constexpr qsizetype kOcrMaxImageBytes = 32 * 1024 * 1024;

struct OcrGate {
    bool running = false;
};

Task<CodecValue> recognizeOnWorker(std::shared_ptr<OcrGate> gate, QString method, CodecValue args)
{
    if (method != QLatin1String("recognize"))
        throw MissingPluginException::forCall(
            QStringLiteral("com.orbel.pelican/image_text"), method);
    const CodecValue* bytes
        = args.isMap() ? args.toMap().find(CodecValue(QStringLiteral("bytes"))) : nullptr;
    if (!bytes || !bytes->isBytes() || bytes->toBytes().isEmpty()
        || bytes->toBytes().size() > kOcrMaxImageBytes)
        throw PlatformException(QStringLiteral("invalid_image"));
    // No co_await lies between this test and the set below, so two calls arriving on one thread
    // cannot both pass.
    if (gate->running)
        throw PlatformException(QStringLiteral("busy"));
    gate->running = true;
    const QByteArray& data = bytes->toBytes();
    std::vector<std::uint8_t> encoded(data.begin(), data.end());
    const QString module = QCoreApplication::applicationDirPath() + u'/'
        + QLatin1String(native::kImageTextModuleName);
    auto working = QtConcurrent::run([module, encoded = std::move(encoded)] {
        return recognizeImageTextWithModule(module, encoded);
    });
    const native::ImageTextOcrResult result = co_await working;
    // Released before the error checks, so a recognition that reports an error does not leave the
    // channel busy.
    gate->running = false;
    // A module that cannot be used looks to the caller like a channel without this method; other
    // errors keep their own code.
    if (result.error == "module_unavailable")
        throw MissingPluginException::forCall(
            QStringLiteral("com.orbel.pelican/image_text"), method);
    if (!result.error.empty())
        throw PlatformException(QString::fromStdString(result.error));
    CodecMap reply;
    reply.insert(CodecValue(QStringLiteral("text")), CodecValue(QString::fromUtf8(result.text)));
    reply.insert(CodecValue(QStringLiteral("language")),
        CodecValue(QString::fromStdString(result.language)));
    co_return CodecValue(std::move(reply));
}

} // namespace
#endif

void registerImageTextChannel(ChannelHost& host)
{
#ifdef PELICAN_HAS_OCR
    auto gate = std::make_shared<OcrGate>();
    host.setNativeHandler(
        QStringLiteral("com.orbel.pelican/image_text"), [gate](QString method, CodecValue args) {
            return recognizeOnWorker(gate, std::move(method), std::move(args));
        });
#else
    Q_UNUSED(host);
#endif
}

} // namespace pelican
