/*
 * Answers the package metadata from macros fixed at compile time, so this source always returns a
 * value.
 */
#include "update/package_info_source.h"

#include "build_config.h"

namespace pelican {

PackageInfoSource::~PackageInfoSource() = default;

std::optional<PackageInfo> BuildPackageInfoSource::read() const
{
    return PackageInfo {
        QStringLiteral(PELICAN_PACKAGE_NAME),
        QStringLiteral(PELICAN_VERSION),
        QStringLiteral(PELICAN_BUILD_NUMBER),
    };
}

} // namespace pelican
