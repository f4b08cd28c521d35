#pragma once

#include "core/errors.h"

namespace pelican {

/// A meeting-minutes failure the user should read: `message()` is a finished Chinese sentence
/// that screens show unchanged. It carries no code and no cause.
class ScribeException : public DomainException {
public:
    explicit ScribeException(QString message);

    /// "账号已切换，请重新打开奥贝笔录": the client closed or its session is no longer the current one.
    static ScribeException sessionEnded();
};

} // namespace pelican
