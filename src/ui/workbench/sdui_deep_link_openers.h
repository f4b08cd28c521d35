#pragma once

#include <QString>

class QWidget;

namespace pelican {

/// Opens a workbench deep link ("pelican://page/…"): the native route table decides first for
/// the page id's first segment, else a workbench page opens. False for links that are none
/// and when nothing could be opened.
bool openSduiDeepLink(QWidget* context, const QString& link);

/// A workbench link tapped in a chat message or an answer: opens it, or tells the user to sign
/// in to the internal staff account ("请先登录 CRM 内部员工账号后打开工作台").
void openSduiChatLink(QWidget* context, const QString& link);

} // namespace pelican
