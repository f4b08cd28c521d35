/*
 * Turns the kind of a load failure into the icon, Chinese texts and detail-box flag of the page
 * shown for it.
 */
#include "state/workbench/sdui_error_texts.h"

namespace pelican {

using namespace Qt::StringLiterals;

SduiErrorTexts sduiErrorTexts(SduiErrorKind kind)
{
    using Style = SduiMaterialIcon::Style;
    switch (kind) {
    case SduiErrorKind::Network:
        return { { u"wifi_off"_s, Style::Rounded }, u"暂时连不上工作台"_s,
            u"手机没有网络，或者当前网络访问不到公司服务。"_s,
            u"请确认 Wi-Fi 或流量正常；在公司外使用需要连上公司网络。"_s, false };
    case SduiErrorKind::Auth:
        return { { u"lock_clock"_s, Style::Outlined }, u"登录状态已失效"_s,
            u"为了安全，工作台需要重新确认你的身份。"_s, u"退出后重新登录鹈鹕，再回到这里。"_s, true };
    case SduiErrorKind::Server:
        return { { u"cloud_off"_s, Style::Rounded }, u"工作台服务暂时不可用"_s,
            u"服务正在维护或刚刚重启，稍等一下就好。"_s, u"如果持续几分钟都打不开，请联系管理员。"_s, true };
    case SduiErrorKind::Parse:
        return { { u"sync_problem"_s, Style::Rounded }, u"返回的数据有点问题"_s,
            u"服务响应了，但内容无法识别。"_s, u"多半是版本刚更新，稍后重试；一直如此请联系管理员。"_s, true };
    case SduiErrorKind::Other:
        // Goes on to the general texts after the switch, which also answer a value outside the
        // enumerators. Without a `default`, a compiler can warn when a new kind has no case.
        break;
    }
    return { { u"error_outline"_s, Style::Rounded }, u"这一页打不开"_s, u"服务拒绝了这次请求。"_s,
        std::nullopt, true };
}

} // namespace pelican
