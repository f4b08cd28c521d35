/*
 * Builds the meeting-minutes failures whose text reaches the user, with one fixed wording for an
 * ended session.
 */
#include "scribe/scribe_exception.h"

namespace pelican {

ScribeException::ScribeException(QString message)
    : DomainException(std::move(message))
{
}

ScribeException ScribeException::sessionEnded()
{
    return ScribeException(QStringLiteral("账号已切换，请重新打开奥贝笔录"));
}

} // namespace pelican
