#pragma once

#include <QString>
#include <QStringView>

namespace pelican {

/// The masking of every log message: secret values and mainland mobile numbers become "***"
/// (quoted values `"***"`), keys and separators stay. The rules, all ASCII case-insensitive
/// except the last:
///  - a quoted key of letters, "_" and "-" ending in token, ticket or session id, or a quoted
///    key of word characters, "." and "-" holding session, password, passwd, pwd, captcha or
///    secret, then ":": its string value (escapes kept inside; an unterminated one to the end),
///    or its bare value (a number, say; null, true, false, objects and arrays stay);
///  - token= and ticket=: the value up to "&" or a blank;
///  - bearer and blanks: the next run of non-blanks;
///  - x-mock-token, then ":" or "=": the next run of non-blanks;
///  - session id (also session_id, session-id), then ":" or "=": the value up to "&", a blank,
///    a quote or ",";
///  - password, passwd, pwd, captcha, secret, then ":" or "=": the value up to "&", a blank or
///    a quote;
///  - "1", one of 3-9 and nine digits that no ASCII letter, digit or "_" touches.
/// Every rule reads the message as given, so one rule's value never hides another rule's key
/// ("Bearer abc,password: p" masks both values); overlapping values are masked as one.
/// Hand-written scanners: linear in the length of `text`, whatever it holds.
QString maskSecrets(QStringView text);

} // namespace pelican
