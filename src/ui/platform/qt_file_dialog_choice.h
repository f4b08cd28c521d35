#pragma once

#include "core/task.h"

#include <QStringList>

class QFileDialog;

namespace pelican {

/// Opens `dialog` window-modal (it deletes itself once closed) and answers the paths chosen in
/// it: empty when it was cancelled or went away unanswered (its window closed).
Task<QStringList> qtFileDialogChoice(QFileDialog* dialog);

} // namespace pelican
