#pragma once

#include <QByteArray>
#include <QString>

namespace pelican {

/// An image staged as bytes for an agent-session message or a workbench form field.
struct PendingImage {
    /// The encoded image.
    QByteArray bytes;
    /// "<epoch ms>-<index in its batch>.<ext>".
    QString fileName;
    /// Lower-case extension without the dot.
    QString ext;

    bool operator==(const PendingImage&) const = default;
};

} // namespace pelican
