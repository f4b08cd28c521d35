#pragma once

#include <QRectF>

class QPainter;

namespace pelican {

struct AssistantTokens;

/// The catalogue's hero picture: a pelican beside a small bar chart on a warm band, 3:1.
/// Needs Qt Gui only: the asset renderer draws "assets/pelican_hero.png" with it.
void paintAssistantHeroPicture(QPainter& p, const QRectF& picture, const AssistantTokens& tokens);

/// Where the 3:1 picture sits in `area`: fitted and centred.
QRectF assistantHeroBox(const QRectF& area);

} // namespace pelican
