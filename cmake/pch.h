#pragma once
#include <QByteArray>
#include <QDateTime>
#include <QHash>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QUrl>
#include <QVariant>
#include <qcoro/qcorotask.h>
// nlohmann's header with Json's object type: once basic_json is defined, any use of Json
// instantiates it, and that needs JsonObject defined too.
#include "core/json_object.h"
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>
