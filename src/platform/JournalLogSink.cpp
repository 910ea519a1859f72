/*
 * Hands each log line to journald as one structured entry when built with systemd. Without it
 * available() is false and write() drops the line, which is why the default sink is chosen by
 * asking available() first.
 */
#include "platform/JournalLogSink.h"

#include <string>
#include <sys/stat.h>
#include <syslog.h>

#if ORVANE_HAVE_SYSTEMD
#include <systemd/sd-journal.h>
#endif

namespace orvane::platform {

bool JournalLogSink::available() {
#if ORVANE_HAVE_SYSTEMD
    struct stat info {};
    return stat("/run/systemd/journal/socket", &info) == 0;
#else
    return false;
#endif
}

void JournalLogSink::write(LogCategory category, LogLevel level, std::string_view message) {
#if ORVANE_HAVE_SYSTEMD
    int priority = LOG_INFO;
    if (level == LogLevel::error) {
        priority = LOG_ERR;
    } else if (level == LogLevel::debug) {
        priority = LOG_DEBUG;
    }
    // A string_view need not end in a null byte and %s needs one, so both texts are copied into
    // strings.
    std::string text(message);
    std::string categoryField(categoryName(category));
    sd_journal_send("MESSAGE=%s", text.c_str(), "PRIORITY=%d", priority, "SYSLOG_IDENTIFIER=orvane",
                    "CATEGORY=%s", categoryField.c_str(), "SUBSYSTEM=org.orvane.Orvane", nullptr);
#else
    (void)category;
    (void)level;
    (void)message;
#endif
}

} // namespace orvane::platform
