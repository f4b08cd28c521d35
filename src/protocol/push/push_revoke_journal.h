#pragma once

#include <QMap>
#include <QString>
#include <QStringList>

#include <optional>

namespace pelican {

/// What the journal keeps for one identity: the revoke leases that may name its installation
/// on the server, the lease of the upsert being prepared, and the marker of a sign-out whose
/// revoke is not confirmed yet. Leases are secrets.
struct PushLeaseJournalEntry {
    QStringList candidateLeases; ///< oldest first, no duplicates
    std::optional<QString> preparedLease;
    std::optional<QString> pendingGeneration;

    bool isEmpty() const { return candidateLeases.isEmpty() && !preparedLease && !pendingGeneration; }
    /// `candidateLeases` with `lease` appended when it is not listed yet.
    PushLeaseJournalEntry withCandidate(const QString& lease) const;
    bool operator==(const PushLeaseJournalEntry&) const = default;
};

/// The crash-safe revoke journal of the push registration, one per app instance, stored as
/// {"version":3,"entries":{"<sha-256 hex of the identity>":{"leases":["<43 base64url>"],
///  "prepared_lease":"…","pending_generation":"<32 hex>"}}}.
struct PushRevokeJournal {
    static constexpr int kVersion = 3;

    QMap<QString, PushLeaseJournalEntry> entries; ///< by identity hash

    bool isEmpty() const { return entries.isEmpty(); }

    /// The stored journal; anything but a version-3 object reads as empty. Members whose name
    /// is not 64 lower-case hex digits, or whose value is not an object, are skipped; leases that
    /// are not 43 base64url characters are dropped, a valid prepared lease joins the leases, and
    /// an entry left with nothing is dropped.
    static PushRevokeJournal read(const std::optional<QString>& stored);
    /// The text to store; none for an empty journal (its key is deleted).
    std::optional<QString> write() const;

    /// Lower-case hex SHA-256 of the identity's UTF-8 bytes.
    static QString identityHash(const QString& identity);
    /// Exactly 43 characters of [A-Za-z0-9_-].
    static bool isRevokeLease(const QString& text);
};

} // namespace pelican
