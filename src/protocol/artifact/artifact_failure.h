#pragma once

#include "core/errors.h"
#include "protocol/artifact/artifact_kinds.h"

namespace pelican {

/// A malformed artifact record. The message is one failure code: "invalid:" followed by a field
/// name, "unknown_key:" or "missing:" followed by a key. A `FormatError`, so handlers of format
/// errors catch it too.
class ArtifactFormatException : public FormatError {
public:
    explicit ArtifactFormatException(QString code);
    const QString& code() const { return message(); }
};

/// A failure of artifact access: the kind and whether the same request may succeed later.
/// Text form "ArtifactAccessException(kind: ArtifactTransportErrorKind.expired, retriable: true)".
class ArtifactAccessException : public DomainException {
public:
    ArtifactAccessException(ArtifactTransportErrorKind kind, bool retriable);
    ArtifactTransportErrorKind kind() const { return m_kind; }
    bool retriable() const { return m_retriable; }
    QString toString() const override;

private:
    ArtifactTransportErrorKind m_kind;
    bool m_retriable;
};

} // namespace pelican
