#pragma once

#include "core/json.h"
#include "protocol/artifact/artifact_failure.h"

#include <QString>
#include <QStringView>

#include <initializer_list>
#include <string_view>

namespace pelican::artifact {

// Strict readers of artifact records. The key is known to be present (checked by
// `requireExactKeys` first); a value of another type fails with "invalid:" and the key.

/// Fails with "unknown_key:<key>" for the first key of `object` (in its order) outside `keys`,
/// then with "missing:<key>" for the first of `keys` (in their order) that is absent. A key
/// with the value null is present. A value that is no object fails with `notObjectCode`.
void requireExactKeys(const Json& object, std::initializer_list<std::string_view> keys,
    const QString& notObjectCode = QStringLiteral("invalid:descriptor"));

/// The string at `key`.
QString strictString(const Json& object, std::string_view key);
/// The integer literal at `key` (1.0 is refused).
qint64 strictInt(const Json& object, std::string_view key);
/// The boolean at `key`.
bool strictBool(const Json& object, std::string_view key);

/// "invalid:" followed by `key`.
ArtifactFormatException invalidField(std::string_view key);

/// The enumeration value named exactly by the string at `key`.
template<typename E>
E strictEnum(const Json& object, std::string_view key)
{
    const auto value = artifactValueByName<E>(strictString(object, key));
    if (!value)
        throw invalidField(key);
    return *value;
}

/// Matches "^[A-Za-z0-9_-]{1,64}$".
bool isArtifactId(QStringView text);
/// Matches "^[0-9a-f]{64}$".
bool isSha256Hex(QStringView text);
/// A media type "type/subtype" of at most 127 UTF-8 bytes; each part begins with a lower-case
/// ASCII letter or digit followed by lower-case ASCII letters, digits and "!#$&^_.+-": no
/// capitals, blanks or parameters.
bool isArtifactMime(QStringView text);

} // namespace pelican::artifact
