#pragma once

#include <QString>
#include <QStringView>

#include <optional>

namespace pelican {

/// The staff id of a canonical staff principal: "staff:" followed by a positive integer in
/// plain decimal (no sign, no leading zeros, no blanks), e.g. "staff:42" gives 42. None for any
/// other text, and for ids beyond the signed 64-bit range.
std::optional<qint64> canonicalStaffId(QStringView principal);

/// The text after the first ":" of any principal ("staff:12" gives "12", later colons kept);
/// the whole principal when it has no ":" or its first ":" ends it. The short form people see
/// when no name is known.
QString principalTextAfterKind(const QString& principal);

} // namespace pelican
