#pragma once

#include <QObject>

namespace pelican {

/// Scopes hand values down an object tree (widgets included): a scope is a QObject made a
/// direct child of the node it covers. Lookup walks from `context` up the parent chain and
/// answers the nearest scope of type `T`, or nullptr.
template<typename T>
T* findScope(const QObject* context)
{
    for (const QObject* node = context; node; node = node->parent()) {
        if (auto* scope = node->findChild<T*>(QString(), Qt::FindDirectChildrenOnly))
            return scope;
    }
    return nullptr;
}

} // namespace pelican
