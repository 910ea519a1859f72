#pragma once

#include "platform/Defaults.h"
#include "platform/DefaultsFile.h"

#include <QFileSystemWatcher>
#include <QObject>
#include <QTimer>
#include <filesystem>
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
// - A file that cannot be read or parsed is reported once in the "app" log category, treated
//   as empty, and kept beside the store as "defaults.json.corrupt-<UTC time>" rather than
//   overwritten. If it cannot be moved aside, changes stay in memory and are not saved.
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

signals:
    void changed();

private:
    void reload();
    void persist();
    void watch();
    void scheduleNotification();
    void reportOnce(const std::string& message);

    std::filesystem::path path_;
    DefaultsFile::Contents contents_;
    QFileSystemWatcher watcher_;
    QTimer settle_;
    bool notificationPending_ = false;
    bool saveBlocked_ = false;
    std::string lastReport_;
};

} // namespace orvane::platform
