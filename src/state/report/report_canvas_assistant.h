#pragma once

#include "core/change_notifier.h"
#include "protocol/report/report_ref_v1.h"

#include <QString>

#include <optional>
#include <vector>

namespace pelican {

/// What the report canvas reads of the assistant: its current conversation, the messages of it
/// and their report references. The assistant controller implements it.
class ReportCanvasAssistant {
public:
    enum class Role { user, assistant };
    /// A reply is `pending` while it is being generated.
    enum class Status { pending, completed, failed };

    struct Message {
        QString id;
        QString conversationId;
        Role role = Role::user;
        Status status = Status::completed;
        std::optional<ReportRefV1> reportRef;
    };

    virtual ~ReportCanvasAssistant();

    /// The object whose `changed()` tells the canvas to look again.
    virtual ChangeNotifier* changes() = 0;
    /// Throws `StateError` while no current conversation is chosen.
    virtual QString currentConversationId() const = 0;
    /// Oldest first. Throws `StateError` while no current conversation is held.
    virtual std::vector<Message> currentMessages() const = 0;
    /// The current conversation's messages were loaded. Throws `StateError` like above.
    virtual bool currentMessagesLoaded() const = 0;
    /// True from construction until the first load of the stored history was applied.
    virtual bool isLoadingInitialHistory() const = 0;
    /// Images of that conversation are uploading or its answer runs.
    virtual bool isConversationSending(const QString& conversationId) const = 0;
};

} // namespace pelican
