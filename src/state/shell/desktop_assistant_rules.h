#pragma once

#include <QPointF>
#include <QString>

#include <optional>

namespace pelican {

/// A double click told from raw pointer events, so that single clicks are never delayed: a
/// click is a down and up of the primary button at most 100 px and 300 ms apart; two clicks
/// 40 to 300 ms apart (up to up), within 100 px and of the same device, are a double click.
/// Times are in microseconds.
class DesktopImmediateDoubleClick {
public:
    static constexpr qint64 kClickMaxUs = 300000;
    static constexpr qint64 kDoubleMinUs = 40000;
    static constexpr qint64 kDoubleMaxUs = 300000;
    static constexpr double kSlop = 100;

    struct Pointer {
        int pointer = 0;
        int device = 0;
        QPointF position;
        qint64 timeUs = 0;
    };

    void down(const Pointer& event, bool primaryOnly);
    void cancel();
    /// True when this up completes a double click.
    bool up(const Pointer& event);

private:
    std::optional<Pointer> m_down;
    std::optional<Pointer> m_previousUp;
};

/// What `validatePersonalSignature` gives.
struct PersonalSignatureValidation {
    /// The trimmed text; none when blank.
    std::optional<QString> normalized;
    /// Code points of the trimmed text.
    int count = 0;
    std::optional<QString> error;
    bool operator==(const PersonalSignatureValidation&) const = default;
};

inline constexpr int kPersonalSignatureMaxLength = 60;

/// No line breaks or control characters anywhere (ends included), at most 60 code points.
PersonalSignatureValidation validatePersonalSignature(const QString& text);

/// The archived dialog's list frame: n rows of 75 with 1 px between, at most 420; 88 when empty.
int desktopArchivedListHeight(int count);

/// "MM-dd" of a time in µs since the epoch, local time.
QString desktopHistoryDateLabel(qint64 updatedAtUs);
/// "2026年1月5日 09:07", local time.
QString desktopArchivedTimeLabel(qint64 timeUs);

} // namespace pelican
