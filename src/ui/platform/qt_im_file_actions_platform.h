#pragma once

#include "media/file_cache/im_file_actions.h"

class QWidget;

namespace pelican {

/// The desktop's file actions: the system save dialog, modal over `parent` (the active window
/// when null), and the default applications through `QDesktopServices`.
class QtImFileActionsPlatform final : public ImFileActionsPlatform {
public:
    explicit QtImFileActionsPlatform(QWidget* parent = nullptr);

    Task<std::optional<QString>> pickSaveDestination(std::optional<QString> startFolder,
        QString suggestedName, QString typeLabel, QString extension) override;
    bool launch(const QUrl& url) override;

private:
    QWidget* m_parent;
};

} // namespace pelican
