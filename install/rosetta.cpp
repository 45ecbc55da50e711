#include "rosetta.h"

#if defined(__APPLE__)
#include <sys/types.h>  // before sys/sysctl.h
#include <sys/sysctl.h>

#include <cstddef>
#endif

namespace quorvane {

#if defined(__APPLE__)
// Apple's "About the Rosetta translation environment": sysctlbyname gives
// 1 in a translated process and 0 in a native one, and fails with ENOENT
// where there is no Rosetta. Another failure says nothing either way: the
// installation goes on, as it does on a Mac whose version is unknown.
bool runsTranslated() {
    int translated = 0;
    std::size_t size = sizeof translated;
    if (::sysctlbyname("sysctl.proc_translated", &translated, &size, nullptr, 0) != 0) return false;
    return translated == 1;
}
#else
bool runsTranslated() { return false; }
#endif

}  // namespace quorvane
