#include "cornice/platform/local_time.h"

namespace cornice::platform {

std::optional<LocalTime> LocalTimeAt(std::time_t t) {
    LocalTime local;
#ifdef _WIN32
    if (localtime_s(&local.fields, &t) != 0) return std::nullopt;
    // The local fields read as UTC are ahead of t by the zone's offset.
    std::tm copy = local.fields;
    std::time_t asUTC = _mkgmtime(&copy);
    if (asUTC == static_cast<std::time_t>(-1)) return std::nullopt;
    local.utcOffsetSeconds = static_cast<long>(asUTC - t);
#else
    if (localtime_r(&t, &local.fields) == nullptr) return std::nullopt;
    local.utcOffsetSeconds = local.fields.tm_gmtoff;
#endif
    return local;
}

}  // namespace cornice::platform
