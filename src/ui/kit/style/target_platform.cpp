/*
 * Answers which platform's rules apply to an object by looking for the nearest
 * TargetPlatformScope, and gives platforms their short names.
 */
#include "ui/kit/style/target_platform.h"

#include "core/scope_lookup.h"

namespace pelican {

bool isMobilePlatform(TargetPlatform platform)
{
    return platform == TargetPlatform::Android || platform == TargetPlatform::IOS;
}

QString targetPlatformName(TargetPlatform platform)
{
    switch (platform) {
    case TargetPlatform::Windows:
        return QStringLiteral("windows");
    case TargetPlatform::MacOS:
        return QStringLiteral("macos");
    case TargetPlatform::Linux:
        return QStringLiteral("linux");
    case TargetPlatform::Android:
        return QStringLiteral("android");
    case TargetPlatform::IOS:
        return QStringLiteral("ios");
    }
    // Reached when the value matches no enumerator, such as a cast integer; the result is a null
    // string.
    return QString();
}

// The node becomes the QObject parent, so it deletes the scope along with itself.
TargetPlatformScope::TargetPlatformScope(TargetPlatform platform, QObject* node)
    : QObject(node)
    , m_platform(platform)
{
}

TargetPlatform targetPlatformOf(const QObject* context)
{
    if (auto* scope = findScope<TargetPlatformScope>(context))
        return scope->platform();
    return TargetPlatform::Windows;
}

} // namespace pelican
