#include "lumid/smartbox/DescriptorLimit.hpp"

#include <sys/resource.h>

namespace lumid::smartbox {

std::uint64_t raiseDescriptorLimit() {
    rlimit limit{};
    if (getrlimit(RLIMIT_NOFILE, &limit) != 0) return 0;
    if (limit.rlim_cur < limit.rlim_max) {
        rlimit raised = limit;
        raised.rlim_cur = limit.rlim_max;
        // Refused (an unlimited hard limit, say): the old limit stays, and so does the service.
        if (setrlimit(RLIMIT_NOFILE, &raised) == 0) limit = raised;
    }
    return limit.rlim_cur;
}

}  // namespace lumid::smartbox
