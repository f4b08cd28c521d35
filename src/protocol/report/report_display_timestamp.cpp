/*
 * Shortens a time text to date, hours and minutes by position, after an optional move to local
 * time.
 */
#include "protocol/report/report_display_timestamp.h"

#include <QDateTime>

namespace pelican {

namespace {

bool digitsAt(const QString& text, qsizetype from, qsizetype count)
{
    // Running past the end counts as a mismatch, so callers may ask before they know the length.
    for (qsizetype i = from; i < from + count; ++i) {
        if (i >= text.size() || text[i] < u'0' || text[i] > u'9')
            return false;
    }
    return true;
}

QString toLocalIso(const QString& text)
{
    QString normalised = text;
    if (normalised.size() > 10 && normalised[10] == u' ')
        normalised[10] = u'T';
    const QDateTime parsed = QDateTime::fromString(normalised, Qt::ISODateWithMs);
    if (!parsed.isValid())
        return text;
    // In a UTC+8 zone "2025-03-01T23:30:00Z" becomes "2025-03-02T07:30:00.000", so the date can
    // change too.
    return parsed.toLocalTime().toString(Qt::ISODateWithMs);
}

} // namespace

QString reportDisplayTimestamp(const QString& text, bool localTime)
{
    const QString source = localTime ? toLocalIso(text) : text;
    // YYYY-MM-DD, "T" or a blank, HH:MM at the start.
    const bool matches = digitsAt(source, 0, 4) && source.size() >= 16 && source[4] == u'-'
        && digitsAt(source, 5, 2) && source[7] == u'-' && digitsAt(source, 8, 2)
        && (source[10] == u'T' || source[10] == u' ') && digitsAt(source, 11, 2)
        && source[13] == u':' && digitsAt(source, 14, 2);
    // The caller's own `text` goes back, not the converted `source`.
    if (!matches)
        return text;
    return source.left(10) + u' ' + source.mid(11, 5);
}

} // namespace pelican
