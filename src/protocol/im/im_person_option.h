#pragma once

#include <QString>

#include <optional>

namespace pelican {

/// A person offered by a picker or a people search. The principal is the row's identity.
struct ImPersonOption {
    /// An IM principal such as "staff:12".
    QString principal;
    /// May be empty.
    QString name;
    /// One secondary line (the department); empty when there is none.
    QString subtitle;
    std::optional<QString> avatarUrl;

    /// The trimmed name; else what follows the first ":" of the principal when not empty; else
    /// the principal.
    QString displayName() const;

    bool operator==(const ImPersonOption&) const = default;
};

} // namespace pelican
