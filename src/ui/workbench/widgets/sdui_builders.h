#pragma once

#include "protocol/workbench/sdui_node.h"
#include "state/workbench/sdui_render_context.h"

#include <QHash>
#include <QString>
#include <QWidget>

#include <functional>

namespace pelican {

using SduiBuilderFn = std::function<QWidget*(QWidget*, const SduiNode&, const SduiRenderContext&)>;

/// The builders of the workbench node types, by type name (all but "header").
QHash<QString, SduiBuilderFn> sduiBuiltinNodeBuilders();

// Layout nodes.
QWidget* sduiColumn(QWidget* parent, const SduiNode& node, const SduiRenderContext& rc);
QWidget* sduiRow(QWidget* parent, const SduiNode& node, const SduiRenderContext& rc);
QWidget* sduiStack(QWidget* parent, const SduiNode& node, const SduiRenderContext& rc);
QWidget* sduiCard(QWidget* parent, const SduiNode& node, const SduiRenderContext& rc);
QWidget* sduiGrid(QWidget* parent, const SduiNode& node, const SduiRenderContext& rc);
QWidget* sduiList(QWidget* parent, const SduiNode& node, const SduiRenderContext& rc);
QWidget* sduiFields(QWidget* parent, const SduiNode& node, const SduiRenderContext& rc);
QWidget* sduiDivider(QWidget* parent, const SduiNode& node, const SduiRenderContext& rc);
QWidget* sduiIconTile(QWidget* parent, const SduiNode& node, const SduiRenderContext& rc);
QWidget* sduiSpacer(QWidget* parent, const SduiNode& node, const SduiRenderContext& rc);
QWidget* sduiEmpty(QWidget* parent, const SduiNode& node, const SduiRenderContext& rc);

// Content nodes.
QWidget* sduiText(QWidget* parent, const SduiNode& node, const SduiRenderContext& rc);
QWidget* sduiTag(QWidget* parent, const SduiNode& node, const SduiRenderContext& rc);
QWidget* sduiIcon(QWidget* parent, const SduiNode& node, const SduiRenderContext& rc);
QWidget* sduiImage(QWidget* parent, const SduiNode& node, const SduiRenderContext& rc);
QWidget* sduiAvatar(QWidget* parent, const SduiNode& node, const SduiRenderContext& rc);
QWidget* sduiButton(QWidget* parent, const SduiNode& node, const SduiRenderContext& rc);
QWidget* sduiLink(QWidget* parent, const SduiNode& node, const SduiRenderContext& rc);
QWidget* sduiNote(QWidget* parent, const SduiNode& node, const SduiRenderContext& rc);
QWidget* sduiStat(QWidget* parent, const SduiNode& node, const SduiRenderContext& rc);
QWidget* sduiField(QWidget* parent, const SduiNode& node, const SduiRenderContext& rc);
QWidget* sduiListItem(QWidget* parent, const SduiNode& node, const SduiRenderContext& rc);
QWidget* sduiAppIcon(QWidget* parent, const SduiNode& node, const SduiRenderContext& rc);

// Data nodes.
QWidget* sduiSteps(QWidget* parent, const SduiNode& node, const SduiRenderContext& rc);
QWidget* sduiTimeline(QWidget* parent, const SduiNode& node, const SduiRenderContext& rc);
QWidget* sduiPeople(QWidget* parent, const SduiNode& node, const SduiRenderContext& rc);
QWidget* sduiAttachments(QWidget* parent, const SduiNode& node, const SduiRenderContext& rc);
QWidget* sduiProgress(QWidget* parent, const SduiNode& node, const SduiRenderContext& rc);
QWidget* sduiLottie(QWidget* parent, const SduiRenderContext& rc);
QWidget* sduiChart(QWidget* parent, const SduiNode& node, const SduiRenderContext& rc);
/// "1023 B", "1.5 KB", "4768.4 MB"; a value that is no number as its text.
QString sduiReadableSize(const Json& value);

// Page furniture and switching nodes.
QWidget* sduiHeader(QWidget* parent, const SduiNode& node, const SduiRenderContext& rc,
    const QString& fallbackTitle, std::function<void()> onBack);
QWidget* sduiStickyBottom(QWidget* parent, const SduiNode& node, const SduiRenderContext& rc);
QWidget* sduiSegmented(QWidget* parent, const SduiNode& node, const SduiRenderContext& rc);
QWidget* sduiTabs(QWidget* parent, const SduiNode& node, const SduiRenderContext& rc);
QWidget* sduiTab(QWidget* parent, const SduiNode& node, const SduiRenderContext& rc);
QWidget* sduiCollapse(QWidget* parent, const SduiNode& node, const SduiRenderContext& rc);
/// The view key of a selected segment: "sdui-segment-on:" + its label.
QString sduiSegmentOnKey(const QString& label);

// The form node.
QWidget* sduiForm(QWidget* parent, const SduiNode& node, const SduiRenderContext& rc);

} // namespace pelican
