/*
 * Calls the text recogniser in a library loaded at run time and turns its callback answer into a
 * result object. The resolved entry for each path is cached behind a mutex, so concurrent workers
 * load a module once.
 */
#include "image_text_module.h"

#include "native/image_text_ocr_module.h"

#include <QHash>
#include <QLibrary>
#include <QLoggingCategory>
#include <QMutex>

namespace pelican {

namespace {

Q_LOGGING_CATEGORY(lcImageTextModule, "pelican.runner.image_text")

// Loaded modules stay for the process: a recognition may still run in one.
PelicanRecognizeImageText moduleEntry(const QString& modulePath)
{
    static QMutex mutex;
    static QHash<QString, PelicanRecognizeImageText> entries;
    QMutexLocker lock(&mutex);
    if (auto found = entries.constFind(modulePath); found != entries.cend())
        return *found;
    // Destroying a QLibrary does not unload the library, so the entry stays valid after this
    // returns.
    QLibrary library(modulePath);
    auto entry = reinterpret_cast<PelicanRecognizeImageText>(
        library.resolve(native::kImageTextModuleEntry));
    if (!entry)
        qCWarning(lcImageTextModule) << "text recognition module not loaded:"
                                     << library.errorString();
    // A null entry is cached too: later calls for this path fail at once, without another load or
    // warning.
    entries.insert(modulePath, entry);
    return entry;
}

void keepOutcome(void* context, const char* error, const char* text, const char* language)
{
    auto* out = static_cast<native::ImageTextOcrResult*>(context);
    // An empty error means success, so a null one must become a failure here.
    out->error = error ? error : "failed";
    out->text = text ? text : "";
    out->language = language ? language : "";
}

} // namespace

native::ImageTextOcrResult recognizeImageTextWithModule(const QString& modulePath,
    const std::vector<std::uint8_t>& encoded, const std::string& dataPath)
{
    native::ImageTextOcrResult out;
    const PelicanRecognizeImageText entry = moduleEntry(modulePath);
    if (!entry) {
        out.error = "module_unavailable";
        return out;
    }
    entry(encoded.data(), encoded.size(), dataPath.c_str(), &keepOutcome, &out);
    return out;
}

} // namespace pelican
