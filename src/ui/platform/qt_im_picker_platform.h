#pragma once

#include "media/files/im_file_pickers.h"

class QWidget;

namespace pelican {

/// The desktop's picker: the system file dialog serves the file dialog and the gallery. A
/// desktop has no system camera dialog, so a camera pick answers none (the in-app camera is
/// used there). The dialogs open modal over `parent` (the active window when null).
class QtImPickerPlatform final : public ImPickerPlatform {
public:
    explicit QtImPickerPlatform(QWidget* parent = nullptr);

    Task<QList<ImPickedFile>> openFiles(std::optional<ImFileTypeGroup> group) override;
    Task<QList<ImPickedFile>> pickGallery(bool withVideos) override;
    Task<std::optional<ImPickedFile>> pickImage(ImImageSource source, int maxDimension) override;

private:
    QWidget* m_parent;
};

} // namespace pelican
