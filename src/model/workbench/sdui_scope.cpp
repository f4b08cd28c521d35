/*
 * Resolves variable names for expressions across layered JSON documents, the most local first.
 * Each document is searched through its own member index.
 */
#include "model/workbench/sdui_scope.h"

#include "protocol/workbench/sdui_member_index.h"

#include "core/json_object.h"

namespace pelican {

SduiScope::SduiScope()
    : m_data(SduiJson::emptyObject())
    , m_extra(SduiJson::emptyObject())
{
}

SduiScope::SduiScope(SduiJson data, SduiJson extra, std::vector<SduiJson> locals)
    : m_data(std::move(data))
    , m_extra(std::move(extra))
    , m_locals(std::move(locals))
{
}

SduiScope SduiScope::withLocal(SduiJson local) const
{
    // The new object goes in front because `find` walks from the front. This scope stays
    // unchanged.
    std::vector<SduiJson> locals;
    locals.reserve(m_locals.size() + 1);
    locals.push_back(std::move(local));
    locals.insert(locals.end(), m_locals.begin(), m_locals.end());
    return SduiScope(m_data, m_extra, std::move(locals));
}

// The result holds references, so it must not outlive the documents it points into.
SduiScope::Found SduiScope::find(const std::string& name) const
{
    for (const auto& local : m_locals) {
        if (const Json* value = local.index().find(*local, name))
            return { *value, local.index() };
    }
    if (const Json* value = m_data.index().find(*m_data, name))
        return { *value, m_data.index() };
    if (const Json* value = m_extra.index().find(*m_extra, name))
        return { *value, m_extra.index() };
    // Static, so the returned reference stays valid. The index beside it only fills the field.
    static const Json none;
    return { none, m_extra.index() };
}

const Json& SduiScope::lookup(const std::string& name) const { return find(name).value; }

const Json& SduiScope::lookup(const QString& name) const
{
    const QByteArray utf8 = name.toUtf8();
    // Passing the size keeps embedded NUL characters.
    return lookup(std::string(utf8.constData(), std::size_t(utf8.size())));
}

} // namespace pelican
