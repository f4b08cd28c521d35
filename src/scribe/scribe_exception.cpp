#include "scribe/scribe_exception.h"

namespace pelican {

ScribeException::ScribeException(QString message)
    : DomainException(std::move(message))
{
}

} // namespace pelican
