/*
 * Maps the reason a preview failed to the text shown to the user, which the constructor passes to
 * its base class.
 */
#include "media/spreadsheet/spreadsheet_preview_workbook.h"

using namespace Qt::Literals::StringLiterals;

namespace pelican {

SpreadsheetPreviewException::SpreadsheetPreviewException(Kind kind)
    : DomainException(messageOf(kind))
    , m_kind(kind)
{
}

QString SpreadsheetPreviewException::messageOf(Kind kind)
{
    switch (kind) {
    case Kind::Refused:
        return u"此表格包含不受支持的加密或外部引用，请下载原件查看。"_s;
    case Kind::OverLimit:
        return u"此表格超出安全预览限制，请下载原件查看。"_s;
    // Damaged leaves the switch for the shared last return.
    case Kind::Damaged:
        break;
    }
    return u"无法预览此表格：文件损坏或格式不受支持，请下载原件查看。"_s;
}

} // namespace pelican
