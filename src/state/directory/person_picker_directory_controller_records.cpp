#include "state/directory/person_picker_directory_controller_records.h"

#include "core/errors.h"
#include "core/text.h"
#include "protocol/im/staff_principal.h"

#include <algorithm>

using namespace Qt::StringLiterals;

namespace pelican {

namespace {

constexpr qsizetype kPickerMaxDepartmentIdCodePoints = 256;
constexpr qsizetype kPickerMaxFailureCodeLength = 64;

bool pickerIsSafeFailureCode(const QString& code)
{
    if (code.isEmpty() || code.size() > kPickerMaxFailureCodeLength)
        return false;
    const QChar first = code.front();
    if (first < u'A' || first > u'Z')
        return false;
    for (const QChar c : code) {
        const bool ok = (c >= u'A' && c <= u'Z') || (c >= u'0' && c <= u'9') || c == u'_';
        if (!ok)
            return false;
    }
    return true;
}

} // namespace

QStringList canonicalStaffPrincipals(const QSet<QString>& principals, qsizetype max)
{
    QList<std::pair<qint64, QString>> staff;
    QSet<QString> seen;
    for (const QString& p : principals) {
        QString key = unicodeTrim(p);
        const auto id = canonicalStaffId(key);
        if (!id || seen.contains(key))
            continue;
        seen.insert(key);
        staff.append({ *id, std::move(key) });
    }
    std::sort(staff.begin(), staff.end());
    QStringList out;
    for (auto& [id, key] : staff) {
        if (max >= 0 && out.size() >= max)
            break;
        out.append(std::move(key));
    }
    return out;
}

void requireCanonicalStaffPrincipal(const QString& principal)
{
    if (!canonicalStaffId(principal))
        throw ArgumentError(
            u"principal"_s, u"must be canonical staff:<positive integer>"_s, principal);
}

PersonPickerPrincipal PersonPickerPrincipal::make(QString principal, QString name, QString subtitle)
{
    const auto staffId = canonicalStaffId(principal);
    if (!staffId)
        throw ArgumentError(
            u"principal"_s, u"must be canonical staff:<positive integer>"_s, principal);
    QString trimmed = unicodeTrim(name);
    if (trimmed.isEmpty())
        trimmed = u"员工 "_s + QString::number(*staffId);
    return PersonPickerPrincipal { std::move(principal), std::move(trimmed), std::move(subtitle) };
}

PersonPickerDepartmentIntent PersonPickerDepartmentIntent::make(QString departmentId, QString name)
{
    QString id = unicodeTrim(departmentId);
    if (id.isEmpty() || codePointCount(id) > kPickerMaxDepartmentIdCodePoints)
        throw ArgumentError(u"departmentId"_s, u"must be non-empty"_s);
    return PersonPickerDepartmentIntent { std::move(id), std::move(name) };
}

PersonPickerDepartmentIntent PersonPickerDepartmentIntent::fromDirectory(
    const DirectoryDepartment& department)
{
    return make(department.departmentId, department.name);
}

PersonPickerSubmissionFailure PersonPickerSubmissionFailure::make(QString principal, QString code)
{
    requireCanonicalStaffPrincipal(principal);
    QString trimmed = unicodeTrim(code);
    if (!pickerIsSafeFailureCode(trimmed))
        throw ArgumentError(u"code"_s, u"must be a safe machine code"_s);
    return PersonPickerSubmissionFailure { std::move(principal), std::move(trimmed) };
}

} // namespace pelican
