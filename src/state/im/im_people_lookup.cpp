/*
 * Gives the interface its virtual destructor, defined out of line.
 */
#include "state/im/im_people_lookup.h"

namespace pelican {

ImPeopleLookup::~ImPeopleLookup() = default;

} // namespace pelican
