#pragma once

#include "platform/Defaults.h"
#include "platform/DefaultsFile.h"

#include <QFileSystemWatcher>
#include <QObject>
#include <QTimer>
#include <chrono>
#include <filesystem>
#include <map>
#include <string>

namespace orvane::platform {

// The application's user-defaults store: the JSON file of DefaultsFile (by default at
// DefaultsFile::location()), kept in memory and written through on every change.
//
// - Every write replaces the file atomically, so a crash never leaves a torn file.
// - Observers (and the changed signal) are told on a later turn of the main thread's event
//   loop after each write; several writes in one turn give one notification.
// - Changes another process makes to the file are noticed (the folder and the file are
//   watched; events are gathered for a short moment so that a half-written file is not read),
//   and are notified the same way when they change what this store holds.
// - A file that does not parse may be another program's write in progress: the store keeps
//   the values it has, holds its own writes back (in memory, nothing lost) and looks again
//   every 300 ms until the file parses or has not changed for settledFor (a writer that stopped
//   midway), at most maximumLooks times.
// - A file that stays bad (or is no regular file, is too large or nests too deep; see
//   DefaultsFile) is reported once in the "app" log category, treated as empty, and kept beside
//   the store as "defaults.json.corrupt-<UTC time>" rather than overwritten. If it cannot be
//   moved aside, changes stay in memory and are not saved.
// - A symbolic link stays a link and the file keeps its permissions when rewritten;
//   temporary files left by a writer that was killed are removed at start.
//
// Main thread only.
class UserDefaultsStore : public QObject, public Defaults {
    Q_OBJECT
public:
    explicit UserDefaultsStore(std::filesystem::path path = DefaultsFile::location(),
                               QObject* parent = nullptr);
    ~UserDefaultsStore() override;

    std::optional<Value> value(std::string_view key) const override;
    void setValue(std::string_view key, std::optional<Value> value) override;

    const std::filesystem::path& path() const { return path_; }

    static constexpr std::chrono::milliseconds lookInterval{300};
    static constexpr std::chrono::milliseconds settledFor{2000};
    static constexpr int maximumLooks = 30;

signals:
    void changed();

private:
    void reload();
    void setAside(const std::string& problem);
    void persist();
    void watch();
    void scheduleNotification();
    void reportOnce(const std::string& message);

    std::filesystem::path path_;
    DefaultsFile::Contents contents_;
    QFileSystemWatcher watcher_;
    QTimer settle_;
    QTimer lookAgain_;
    int looks_ = 0; // looks at a file that did not parse, since it last parsed
    // This process's changes while the file is in doubt, applied again once it is settled.
    std::map<std::string, std::optional<Value>, std::less<>> heldBack_;
    bool notificationPending_ = false;
    bool saveBlocked_ = false;
    std::string lastReport_;
};

} // namespace orvane::platform
