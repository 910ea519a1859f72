#include "platform/ThreadName.h"

#include <pthread.h>

namespace orvane::platform {

void ThreadName::setCurrent(std::string_view name) {
    // pthread_setname_np refuses a longer name instead of shortening it, so without the cut the
    // thread would keep its old name.
    std::string cut(name.substr(0, 15));
    pthread_setname_np(pthread_self(), cut.c_str());
}

std::string ThreadName::current() {
    char buffer[16] = {};
    pthread_getname_np(pthread_self(), buffer, sizeof buffer);
    return buffer;
}

} // namespace orvane::platform
