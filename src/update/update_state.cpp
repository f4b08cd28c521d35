/*
 * Converts update states to names and back through one table indexed by the enum's numeric value.
 */
#include "update/update_state.h"

#include <array>

using namespace Qt::StringLiterals;

namespace pelican {

namespace {

// Entry i must name the state with value i, as "downloading" at 3 does; a state inserted into the
// enum needs its name at the same position.
constexpr std::array kStateNames {
    u"idle",
    u"checking",
    u"found",
    u"downloading",
    u"readyToInstall",
    u"latest",
    u"checkFailed",
    u"verifyFailed",
};

} // namespace

bool isBusyUpdateState(UpdateState state)
{
    return state >= UpdateState::Checking && state <= UpdateState::ReadyToInstall;
}

QString updateStateName(UpdateState state)
{
    // `at` throws for a value beyond the table instead of reading past it.
    return QString::fromUtf16(kStateNames.at(std::size_t(state)));
}

std::optional<UpdateState> parseUpdateState(const QString& name)
{
    for (std::size_t i = 0; i < kStateNames.size(); ++i) {
        if (name == QStringView(kStateNames[i]))
            return UpdateState(i);
    }
    return std::nullopt;
}

QString updateAvailabilityName(UpdateAvailability availability)
{
    return availability == UpdateAvailability::Available ? u"available"_s : u"unavailable"_s;
}

} // namespace pelican
