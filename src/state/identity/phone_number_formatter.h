#pragma once

#include "core/text_editing_value.h"

#include <QString>

namespace pelican {

/// The sign-in page's mobile number field: at most 11 digits, shown as groups of 3, 4 and 4
/// separated by single blanks.
namespace PhoneNumberFormatter {

/// The field never holds more: 11 digits and 2 blanks.
inline constexpr int kMaxLength = 13;
inline constexpr int kMaxDigits = 11;

/// The text without every character other than 0 to 9.
QString digits(const QString& text);
/// The first 11 digits, with a blank before the 4th and the 8th.
QString format(const QString& text);
/// The edit reformatted with both selection ends mapped onto the new text; an edit with an open
/// composing range (an input method at work) is returned unchanged.
TextEditingValue formatEditUpdate(const TextEditingValue& oldValue, const TextEditingValue& newValue);

} // namespace PhoneNumberFormatter

} // namespace pelican
