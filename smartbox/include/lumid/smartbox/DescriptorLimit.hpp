#pragma once

#include <cstdint>

namespace lumid::smartbox {

// Raises this process's soft limit on open descriptors to its hard limit, where the system allows,
// and gives the soft limit then in force. Called once at the start of a program that runs the
// signing service: every page connection holds a descriptor, and the default soft limit of 1,024 is
// kept low only for programs that wait with select(); the service waits with epoll. Raising it
// before any thread starts means every part of the program sees the same limit.
std::uint64_t raiseDescriptorLimit();

}  // namespace lumid::smartbox
