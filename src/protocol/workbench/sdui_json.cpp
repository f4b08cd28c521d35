/*
 * Holds a JSON value and its member index in one reference-counted block. Copying the handle
 * shares the block, so the JSON is not duplicated and the copies use the same index.
 */
#include "protocol/workbench/sdui_json.h"

#include "protocol/workbench/sdui_member_index.h"

#include "core/json_object.h"

namespace pelican {

struct SduiJson::Shared {
    explicit Shared(Json v)
        : value(std::move(v))
    {
    }

    // Const, so no holder can change what the other copies read or what the index refers to.
    const Json value;
    SduiMemberIndex index;
};

SduiJson::SduiJson(const Json& value)
    : m_shared(std::make_shared<const Shared>(value))
{
}

SduiJson::SduiJson(Json&& value)
    : m_shared(std::make_shared<const Shared>(std::move(value)))
{
}

SduiJson SduiJson::emptyObject()
{
    static const SduiJson empty { Json::object() };
    return empty;
}

const Json& SduiJson::get() const
{
    // A static null gives an empty handle something to return by reference. Otherwise the
    // reference lasts as long as some copy keeps the block.
    static const Json none;
    return m_shared ? m_shared->value : none;
}

const SduiMemberIndex& SduiJson::index() const
{
    static const SduiMemberIndex none;
    return m_shared ? m_shared->index : none;
}

} // namespace pelican
