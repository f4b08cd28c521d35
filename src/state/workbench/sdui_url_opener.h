#pragma once

#include "core/task.h"

#include <QUrl>

#include <memory>

namespace pelican {

/// Opens a web address outside the app.
class SduiUrlOpener {
public:
    virtual ~SduiUrlOpener();
    /// Whether the address was handed to an application.
    virtual Task<bool> open(QUrl url) = 0;

    /// The system's default external application (the browser).
    static std::shared_ptr<SduiUrlOpener> system();
};

} // namespace pelican
