/*
 * Converts the revoke journal between its stored JSON text and a map keyed by identity hash. read
 * is forgiving: an unusable document gives an empty journal, while an unusable part is left out
 * and its neighbours stay. write does no checking, so whoever fills the map needs keys from
 * identityHash and leases that pass isRevokeLease, or the next read drops them.
 */
#include "protocol/push/push_revoke_journal.h"

#include "core/json.h"
#include "core/json_object.h"
#include "core/json_read.h"
#include "core/json_write.h"
#include "protocol/push/agent_notification_intent.h"

#include <QCryptographicHash>

namespace pelican {

PushLeaseJournalEntry PushLeaseJournalEntry::withCandidate(const QString& lease) const
{
    // The change is made on a copy. A lease already listed keeps its place: adding L1 to [L1, L2]
    // changes nothing, and adding L3 gives [L1, L2, L3].
    PushLeaseJournalEntry next = *this;
    if (!next.candidateLeases.contains(lease))
        next.candidateLeases.append(lease);
    return next;
}

bool PushRevokeJournal::isRevokeLease(const QString& text)
{
    if (text.size() != 43)
        return false;
    for (QChar c : text) {
        // The ranges admit ASCII only, so letters and digits of other scripts fail, as do '=', '+'
        // and '/'.
        const char16_t u = c.unicode();
        const bool ok = (u >= u'A' && u <= u'Z') || (u >= u'a' && u <= u'z') || (u >= u'0' && u <= u'9')
            || u == u'_' || u == u'-';
        if (!ok)
            return false;
    }
    return true;
}

QString PushRevokeJournal::identityHash(const QString& identity)
{
    // toHex writes two lower-case digits for each of the 32 digest bytes, which is the 64-digit
    // form that read demands of a member name.
    return QString::fromLatin1(QCryptographicHash::hash(identity.toUtf8(), QCryptographicHash::Sha256).toHex());
}

PushRevokeJournal PushRevokeJournal::read(const std::optional<QString>& stored)
{
    PushRevokeJournal journal;
    if (!stored || stored->isEmpty())
        return journal;
    const auto parsed = json::parseJsonText(*stored);
    if (!parsed || !parsed->is_object())
        return journal;
    const auto version = parsed->find("version");
    const auto entries = parsed->find("entries");
    // The version must match exactly: a journal of another version is not converted. The end test
    // has to come before the iterator is dereferenced.
    if (version == parsed->end() || json::integerLiteral(*version) != kVersion || entries == parsed->end()
        || !entries->is_object())
        return journal;
    for (const auto& [name, value] : entries->items()) {
        const QString hash = json::toQString(name);
        if (!isLowerHex(hash, 64) || !value.is_object())
            continue;
        PushLeaseJournalEntry entry;
        const auto leases = value.find("leases");
        if (leases != value.end() && leases->is_array()) {
            for (const auto& lease : *leases) {
                if (!lease.is_string())
                    continue;
                const QString text = json::stringText(lease);
                // Of repeated leases the first is kept, which preserves the oldest-first order.
                if (isRevokeLease(text) && !entry.candidateLeases.contains(text))
                    entry.candidateLeases.append(text);
            }
        }
        const auto prepared = value.find("prepared_lease");
        // This runs after the list is read, so the prepared lease lands last unless it is already
        // listed: leases [L1] with prepared L2 give [L1, L2].
        if (prepared != value.end() && prepared->is_string() && isRevokeLease(json::stringText(*prepared))) {
            entry.preparedLease = json::stringText(*prepared);
            entry = entry.withCandidate(*entry.preparedLease);
        }
        const auto pending = value.find("pending_generation");
        // The type test must come first, because get_ref throws on a value that is not a string.
        if (pending != value.end() && pending->is_string() && !pending->get_ref<const std::string&>().empty())
            entry.pendingGeneration = json::stringText(*pending);
        if (!entry.isEmpty())
            journal.entries.insert(hash, std::move(entry));
    }
    return journal;
}

std::optional<QString> PushRevokeJournal::write() const
{
    if (entries.isEmpty())
        return std::nullopt;
    Json out = Json::object();
    out["version"] = kVersion;
    Json members = Json::object();
    for (auto it = entries.begin(); it != entries.end(); ++it) {
        // "leases" is written even when empty, while an unset optional leaves its key out; read
        // takes a missing key as unset.
        Json entry = Json::object();
        Json leases = Json::array();
        for (const QString& lease : it->candidateLeases)
            leases.push_back(json::toStd(lease));
        entry["leases"] = std::move(leases);
        if (it->preparedLease)
            entry["prepared_lease"] = json::toStd(*it->preparedLease);
        if (it->pendingGeneration)
            entry["pending_generation"] = json::toStd(*it->pendingGeneration);
        members[json::toStd(it.key())] = std::move(entry);
    }
    out["entries"] = std::move(members);
    return QString::fromUtf8(json::writeCompact(out));
}

} // namespace pelican
