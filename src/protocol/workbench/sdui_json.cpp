#include "protocol/workbench/sdui_json.h"

#include "core/json_object.h"

namespace pelican {

SduiJson::SduiJson(const Json& value)
    : m_value(std::make_shared<const Json>(value))
{
}

SduiJson::SduiJson(Json&& value)
    : m_value(std::make_shared<const Json>(std::move(value)))
{
}

SduiJson SduiJson::emptyObject()
{
    static const SduiJson empty { Json::object() };
    return empty;
}

const Json& SduiJson::get() const
{
    static const Json none;
    return m_value ? *m_value : none;
}

} // namespace pelican
