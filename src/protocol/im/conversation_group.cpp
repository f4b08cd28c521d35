/*
 * Decodes the conversation group document and works out the next order number above the existing
 * groups. Groups are read before assignments, because the ids collected from them decide which
 * assignments survive. Faults in the revision or in a group's id or name throw, while faults in an
 * assignment are skipped.
 */
#include "protocol/im/conversation_group.h"

#include "core/errors.h"
#include "core/json_object.h"
#include "core/json_read.h"
#include "protocol/im/im_decode.h"

#include <QSet>

namespace pelican {

ConversationGroupSnapshot ConversationGroupSnapshot::fromJson(const Json& json)
{
    if (!json.is_object())
        throw FormatError(QStringLiteral("Invalid conversation group snapshot"));
    const auto revision = im::integerLiteralAt(json, "revision");
    if (!revision || *revision < 0)
        throw FormatError(QStringLiteral("Invalid conversation group snapshot"));
    ConversationGroupSnapshot s;
    s.revision = *revision;

    QSet<QString> known;
    auto groups = json.find("groups");
    // A missing or non-array value counts as no groups; known then stays empty and no assignment
    // is kept.
    if (groups != json.end() && groups->is_array()) {
        for (const auto& g : *groups) {
            const auto invalid = [] { return FormatError(QStringLiteral("Invalid conversation group")); };
            if (!g.is_object())
                throw invalid();
            auto id = g.find("id");
            auto name = g.find("name");
            if (id == g.end() || !id->is_string() || name == g.end() || !name->is_string())
                throw invalid();
            ConversationGroup group { json::stringText(*id),
                json::stringText(*name), 0 };
            // A repeated id would make the assignments ambiguous, so it fails the whole snapshot
            // instead of being dropped.
            if (group.name.isEmpty() || known.contains(group.id))
                throw invalid();
            // A group without a readable order is still accepted and gets 0, so several groups can
            // share an order.
            group.order = im::integerLiteralAt(g, "order").value_or(0);
            known.insert(group.id);
            s.groups.push_back(std::move(group));
        }
    }

    auto assignments = json.find("assignments");
    if (assignments != json.end() && assignments->is_object()) {
        for (auto it = assignments->begin(); it != assignments->end(); ++it) {
            const QString room = json::toQString(it.key());
            if (room.isEmpty() || !it.value().is_array())
                continue;
            QStringList ids;
            for (const auto& element : it.value()) {
                if (!element.is_string())
                    continue;
                const QString id = json::stringText(element);
                // With g1 and g2 known, ["g1","x","g1","g2"] becomes ["g1","g2"], in the order
                // given.
                if (known.contains(id) && !ids.contains(id))
                    ids.append(id);
            }
            if (!ids.isEmpty())
                s.assignments.insert(room, ids);
        }
    }
    return s;
}

qint64 ConversationGroupSnapshot::nextOrder() const
{
    if (groups.empty())
        return 0;
    // Starting from a real order instead of 0 keeps negative values right: -5 and -3 give -2.
    qint64 top = groups.front().order;
    for (const auto& g : groups)
        top = std::max(top, g.order);
    return top + 1;
}

} // namespace pelican
