/*
 * Builds the text that sends a user to a store for an update.
 */
#include "update/update_store.h"

#include "core/text.h"

using namespace Qt::StringLiterals;

namespace pelican {

QString updateStoreName(UpdateStore store)
{
    return store == UpdateStore::AppStore ? u"App Store"_s : u"华为应用市场"_s;
}

QString foundTitle(UpdateStore store, const std::optional<QString>& version)
{
    QString title = u"发现新版本"_s;
    // A missing or blank version adds neither text nor the separating space, so the comma follows
    // the title directly.
    if (version && !isUnicodeBlank(*version))
        title += u' ' + *version;
    return title + u"，可前往 "_s + updateStoreName(store) + u" 更新"_s;
}

} // namespace pelican
