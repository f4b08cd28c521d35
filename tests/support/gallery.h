#pragma once

#include <QString>

class QWidget;

namespace pelican::test {

/// Shows `widget` offscreen and grabs it: the picture must not be one flat colour. With
/// PELICAN_GALLERY_DIR set it is written there as "<name>.png" for a person to look at.
void renderToGallery(QWidget& widget, const QString& name);

} // namespace pelican::test
