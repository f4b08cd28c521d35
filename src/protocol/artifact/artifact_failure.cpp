/*
 * Builds the artifact exceptions, whose text is made from a code or from kind and retry flag.
 */
#include "protocol/artifact/artifact_failure.h"

using namespace Qt::Literals::StringLiterals;

namespace pelican {

namespace {

// A free function, because the constructor must pass the finished text to its base before `m_kind`
// and `m_retriable` exist.
QString accessText(ArtifactTransportErrorKind kind, bool retriable)
{
    return u"ArtifactAccessException(kind: "_s + toString(kind) + u", retriable: "_s
        + (retriable ? u"true"_s : u"false"_s) + u')';
}

} // namespace

ArtifactFormatException::ArtifactFormatException(QString code)
    : FormatError(std::move(code))
{
}

ArtifactAccessException::ArtifactAccessException(ArtifactTransportErrorKind kind, bool retriable)
    : DomainException(accessText(kind, retriable))
    , m_kind(kind)
    , m_retriable(retriable)
{
}

QString ArtifactAccessException::toString() const { return accessText(m_kind, m_retriable); }

} // namespace pelican
