#pragma once

#include "core/json.h"
#include "protocol/workbench/sdui_json.h"

#include <QString>

#include <string>
#include <vector>

namespace pelican {

class SduiMemberIndex;

/// The variables a workbench expression sees: the page's data, further values of the
/// evaluating context (an action's follow-up sees {"resp": answer}) and one object per
/// enclosing repeat clause, innermost first.
class SduiScope {
public:
    SduiScope();
    explicit SduiScope(SduiJson data, SduiJson extra = SduiJson::emptyObject(),
        std::vector<SduiJson> locals = {});

    const Json& data() const { return *m_data; }
    const Json& extra() const { return *m_extra; }
    const std::vector<SduiJson>& locals() const { return m_locals; }

    /// The same scope with `local` as the new innermost repeat object.
    SduiScope withLocal(SduiJson local) const;

    /// The value of `name`: the innermost local object that has the key (even when the value is
    /// null), else `data`, else `extra`; null when none has it.
    const Json& lookup(const std::string& name) const;
    const Json& lookup(const QString& name) const;

    /// What `lookup` finds, with the member index of the document that holds it, for stepping
    /// further into the value.
    struct Found {
        const Json& value;
        const SduiMemberIndex& index;
    };
    Found find(const std::string& name) const;

private:
    SduiJson m_data;
    SduiJson m_extra;
    std::vector<SduiJson> m_locals;
};

} // namespace pelican
