#pragma once

#include "core/task.h"
#include "protocol/im/im_person_option.h"
#include "state/directory/person_picker_page_model.h"
#include "state/im/im_session_access.h"

#include <QList>
#include <QPointer>
#include <QString>

#include <memory>

namespace pelican {

class ImStore;
class VantorIdentityApi;

/// Where the person pickers of conversation starts find people: the identity directory and the
/// peers of recent direct chats. UI thread.
class ImPeopleLookup {
public:
    virtual ~ImPeopleLookup();

    /// A canonical staff principal asks for that one profile, any other query searches the
    /// directory. Empty once the identity moved; the API's failures pass through.
    virtual Task<QList<ImPersonOption>> searchImPeople(std::shared_ptr<VantorIdentityApi> api, QString query) = 0;
    /// The recent contacts of one picker: loaded once, at the first call, for every call.
    virtual PersonPickerPageModel::BrowseRecent makeBrowseRecentPeople(ImSessionClients client, QPointer<ImStore> store) = 0;
};

} // namespace pelican
