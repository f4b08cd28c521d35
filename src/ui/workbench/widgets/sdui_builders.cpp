#include "ui/workbench/widgets/sdui_builders.h"

namespace pelican {

using namespace Qt::StringLiterals;

QHash<QString, SduiBuilderFn> sduiBuiltinNodeBuilders()
{
    return {
        { u"column"_s, sduiColumn }, { u"row"_s, sduiRow }, { u"stack"_s, sduiStack }, { u"card"_s, sduiCard },
        { u"grid"_s, sduiGrid }, { u"list"_s, sduiList }, { u"fields"_s, sduiFields }, { u"divider"_s, sduiDivider },
        { u"icon_tile"_s, sduiIconTile }, { u"spacer"_s, sduiSpacer }, { u"empty"_s, sduiEmpty },
        { u"text"_s, sduiText }, { u"tag"_s, sduiTag }, { u"icon"_s, sduiIcon }, { u"image"_s, sduiImage },
        { u"avatar"_s, sduiAvatar }, { u"button"_s, sduiButton }, { u"link"_s, sduiLink }, { u"note"_s, sduiNote },
        { u"stat"_s, sduiStat }, { u"field"_s, sduiField }, { u"list_item"_s, sduiListItem },
        { u"app_icon"_s, sduiAppIcon }, { u"steps"_s, sduiSteps }, { u"timeline"_s, sduiTimeline },
        { u"people"_s, sduiPeople }, { u"attachments"_s, sduiAttachments }, { u"progress"_s, sduiProgress },
        { u"lottie"_s, [](QWidget* parent, const SduiNode&, const SduiRenderContext& rc) { return sduiLottie(parent, rc); } },
        { u"chart"_s, sduiChart }, { u"sticky_bottom"_s, sduiStickyBottom }, { u"segmented"_s, sduiSegmented },
        { u"tabs"_s, sduiTabs }, { u"tab"_s, sduiTab }, { u"collapse"_s, sduiCollapse }, { u"form"_s, sduiForm },
    };
}

} // namespace pelican
