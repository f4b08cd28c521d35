/*
 * Checks a reveal request and answers a cleaned path. Tests on the string come first, so the disk
 * is touched only for a non-empty absolute path without a NUL.
 */
#include "core/reveal_call.h"

#include "core/method_channel.h"

#include <QDir>
#include <QFileInfo>

namespace pelican {

namespace {

[[noreturn]] void invalidPath() { throw PlatformException(QStringLiteral("invalid_path")); }

} // namespace

QString RevealCall::parse(const QString& method, const CodecValue& args)
{
    if (method != QLatin1String("reveal"))
        throw MissingPluginException(QStringLiteral("reveal method not implemented"));
    const CodecValue* path = args.find(QStringLiteral("path"));
    if (!path || !path->isString())
        invalidPath();
    const QString& value = path->toString();
    if (value.isEmpty() || value.contains(QChar(u'\0')) || !QDir::isAbsolutePath(value))
        invalidPath();
    const QFileInfo info(value);
    if (!info.exists())
        throw PlatformException(QStringLiteral("file_not_found"));
    if (!info.isFile())
        invalidPath();
    // Cleaning works on the text alone: "/a/./b/../c.txt" becomes "/a/c.txt", and symbolic links
    // are not resolved.
    return QDir::cleanPath(info.absoluteFilePath());
}

} // namespace pelican
