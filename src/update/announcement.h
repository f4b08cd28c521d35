#pragma once

#include <QByteArrayView>
#include <QString>

#include <optional>

namespace pelican {

/// One validated entry of the update feed:
/// {"version":"2.4.0","buildNumber":60,"changelog":"…","forceUpdate":false,
///  "windows":{"url":"https://…/pelican-setup-60.exe","sha256":"<64 hex digits>"}}
struct Announcement {
    /// Trimmed, never blank.
    QString version;
    /// At least 1.
    qint64 buildNumber = 0;
    /// An http or https address.
    QString url;
    /// 64 hexadecimal digits, either case.
    QString sha256;
    bool forceUpdate = false;

    /// The announcement of a feed body, or none unless every rule holds: a JSON object,
    /// "version" a non-blank text, "buildNumber" an integer literal of at least 1, "changelog"
    /// a text, "forceUpdate" a boolean, "windows" an object with an http(s) "url" and a
    /// 64-digit hexadecimal "sha256". Other keys are ignored. Never throws.
    static std::optional<Announcement> parse(QByteArrayView body);
};

} // namespace pelican
