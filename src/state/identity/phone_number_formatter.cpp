/*
 * Turns whatever is typed or pasted into a grouped mobile number by dropping all but the digits
 * and rebuilding the blanks from scratch, then places the caret by counting digits rather than
 * characters.
 */
#include "state/identity/phone_number_formatter.h"

#include <algorithm>

namespace pelican::PhoneNumberFormatter {

namespace {

// Counts the digits before `offset` and adds the blanks that precede that many digits. With
// "13800138000" and the caret at 4, d is 4 and the result is 5, just after "138 0" in "138 0013
// 8000".
int mapOffset(int offset, const QString& text, const QString& result)
{
    // A negative offset, meaning no selection, puts the caret at the end.
    if (offset < 0)
        return int(result.size());
    const int clamped = std::clamp(offset, 0, int(text.size()));
    int d = 0;
    for (int i = 0; i < clamped && d < kMaxDigits; ++i)
        d += text.at(i).isDigit() && text.at(i) >= u'0' && text.at(i) <= u'9' ? 1 : 0;
    int mapped = d + (d > 3 ? 1 : 0) + (d > 7 ? 1 : 0);
    // A blank the person typed keeps the caret after the group's blank.
    if (clamped > 0 && text.at(clamped - 1) == u' ' && mapped < result.size() && result.at(mapped) == u' ')
        ++mapped;
    return std::clamp(mapped, 0, int(result.size()));
}

} // namespace

QString digits(const QString& text)
{
    QString out;
    out.reserve(text.size());
    for (const QChar c : text) {
        if (c >= u'0' && c <= u'9')
            out.append(c);
    }
    return out;
}

QString format(const QString& text)
{
    const QString all = digits(text).left(kMaxDigits);
    QString out;
    out.reserve(kMaxLength);
    for (int i = 0; i < all.size(); ++i) {
        // The blank goes in only when a 4th or 8th digit follows, so "138" gets no trailing blank
        // that would block deleting backwards.
        if (i == 3 || i == 7)
            out.append(u' ');
        out.append(all.at(i));
    }
    return out;
}

TextEditingValue formatEditUpdate(const TextEditingValue&, const TextEditingValue& newValue)
{
    // Rewriting the text under an open composition would disturb the input method; a collapsed
    // range counts as none.
    if (newValue.composingStart >= 0 && newValue.composingEnd >= 0
        && newValue.composingStart != newValue.composingEnd)
        return newValue;
    TextEditingValue result;
    result.text = format(newValue.text);
    result.selectionBase = mapOffset(newValue.selectionBase, newValue.text, result.text);
    result.selectionExtent = mapOffset(newValue.selectionExtent, newValue.text, result.text);
    return result;
}

} // namespace pelican::PhoneNumberFormatter
