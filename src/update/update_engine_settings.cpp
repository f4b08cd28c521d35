/*
 * Takes the feed address and package name from build-time macros, leaving timings and size limit
 * at their header defaults.
 */
#include "update/update_engine_settings.h"

#include "build_config.h"

namespace pelican {

UpdateEngineSettings UpdateEngineSettings::windows()
{
    UpdateEngineSettings settings;
    settings.feedUrl = QUrl(QStringLiteral(PELICAN_UPDATE_FEED_URL));
    settings.expectedPackageName = QStringLiteral(PELICAN_PACKAGE_NAME);
    return settings;
}

} // namespace pelican
