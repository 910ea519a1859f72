#include "platform/qt/UserDefaultsStore.h"

#include "platform/Log.h"

#include <QDateTime>
#include <QMetaObject>
#include <sys/stat.h>
#include <system_error>

namespace orvane::platform {

namespace {

// Long enough for a writer that rewrites the file in place to finish, short enough to feel
// immediate.
constexpr int settleMilliseconds = 100;

// The stamp counts whole seconds, so a name already taken gets a suffix: the second file within
// one second ends in -2, the third in -3. An error from exists() counts as a free name and ends
// the search.
std::filesystem::path asideName(const std::filesystem::path& path) {
    auto stamp = QDateTime::currentDateTimeUtc().toString("yyyyMMdd'T'HHmmss'Z'").toStdString();
    auto base = path.string() + ".corrupt-" + stamp;
    std::filesystem::path candidate = base;
    std::error_code ignored;
    for (int n = 2; std::filesystem::exists(candidate, ignored); ++n) {
        candidate = base + "-" + std::to_string(n);
    }
    return candidate;
}

// Whether the file has been left alone for a while: a writer that rewrites it in place (or
// stopped midway) has finished with it.
bool settled(const std::filesystem::path& path, std::chrono::milliseconds quiet) {
    struct stat status {};
    if (::lstat(path.c_str(), &status) != 0) {
        return true;
    }
    const auto modified =
        std::chrono::seconds(status.st_mtim.tv_sec) + std::chrono::nanoseconds(status.st_mtim.tv_nsec);
    const auto now = std::chrono::system_clock::now().time_since_epoch();
    return now - modified >= quiet;
}

} // namespace

UserDefaultsStore::UserDefaultsStore(std::filesystem::path path, QObject* parent)
    : QObject(parent)
    , path_(std::move(path)) {
    std::error_code error;
    std::filesystem::create_directories(path_.parent_path(), error);
    if (error) {
        reportOnce("Cannot create the settings folder " + path_.parent_path().string() + ": " +
                   error.message());
    }
    if (int removed = DefaultsFile::removeStaleTemporaries(path_); removed > 0) {
        Log::info(LogCategory::app, "Removed " + std::to_string(removed) +
                                        " temporary settings file(s) left by an interrupted write");
    }
    settle_.setSingleShot(true);
    settle_.setInterval(settleMilliseconds);
    connect(&settle_, &QTimer::timeout, this, [this] { reload(); });
    lookAgain_.setSingleShot(true);
    lookAgain_.setInterval(lookInterval);
    connect(&lookAgain_, &QTimer::timeout, this, [this] { reload(); });
    connect(&watcher_, &QFileSystemWatcher::directoryChanged, this, [this] { settle_.start(); });
    connect(&watcher_, &QFileSystemWatcher::fileChanged, this, [this] { settle_.start(); });
    reload();
    notificationPending_ = false; // the first read is the starting state, not a change
}

UserDefaultsStore::~UserDefaultsStore() = default;

std::optional<Defaults::Value> UserDefaultsStore::value(std::string_view key) const {
    auto found = contents_.values.find(key);
    if (found == contents_.values.end()) {
        return std::nullopt;
    }
    return found->second;
}

void UserDefaultsStore::setValue(std::string_view key, std::optional<Value> value) {
    if (auto other = contents_.others.find(key); other != contents_.others.end()) {
        contents_.others.erase(other);
    }
    if (lookAgain_.isActive()) {
        heldBack_.insert_or_assign(std::string(key), value);
    }
    if (value) {
        contents_.values.insert_or_assign(std::string(key), std::move(*value));
    } else if (auto found = contents_.values.find(key); found != contents_.values.end()) {
        contents_.values.erase(found);
    }
    persist();
    scheduleNotification();
}

void UserDefaultsStore::reload() {
    auto result = DefaultsFile::read(path_);
    if (result.problem && result.mayBeUnfinished && ++looks_ < maximumLooks && !settled(path_, settledFor)) {
        // Perhaps another program's write in progress: keep what we have and look again.
        lookAgain_.start();
        watch();
        return;
    }
    lookAgain_.stop();
    looks_ = 0;
    if (result.problem) {
        // The values in use (none at start) stay and are saved again: a bad file costs nothing.
        setAside(*result.problem);
        heldBack_.clear();
        watch();
        if (!contents_.values.empty() || !contents_.others.empty()) {
            persist();
        }
        return;
    }
    saveBlocked_ = false;
    watch();
    for (auto& [key, value] : heldBack_) {
        result.contents.others.erase(key);
        if (value) {
            result.contents.values.insert_or_assign(key, std::move(*value));
        } else {
            result.contents.values.erase(key);
        }
    }
    const bool ownChanges = !heldBack_.empty();
    heldBack_.clear();
    if (result.contents != contents_) {
        contents_ = std::move(result.contents);
        scheduleNotification();
    }
    if (ownChanges) {
        persist();
    }
}

void UserDefaultsStore::setAside(const std::string& problem) {
    const bool inUse = !contents_.values.empty() || !contents_.others.empty();
    std::error_code error;
    auto aside = asideName(path_);
    std::filesystem::rename(path_, aside, error);
    if (error) {
        saveBlocked_ = true;
        reportOnce("The settings file " + path_.string() + " cannot be used (" + problem +
                   ") nor moved aside (" + error.message() + "); settings " +
                   (inUse ? "stay as they were" : "start empty") + " and are not saved");
    } else {
        saveBlocked_ = false;
        reportOnce("The settings file " + path_.string() + " cannot be used (" + problem +
                   "); it was kept as " + aside.string() +
                   (inUse ? " and the settings in use were saved again" : " and settings start empty"));
    }
}

void UserDefaultsStore::persist() {
    if (saveBlocked_ || lookAgain_.isActive()) {
        return;
    }
    try {
        DefaultsFile::write(path_, contents_);
    } catch (const std::exception& error) {
        reportOnce(std::string("Cannot save the settings: ") + error.what());
    }
    watch();
}

void UserDefaultsStore::watch() {
    auto folder = QString::fromStdString(path_.parent_path().string());
    auto file = QString::fromStdString(path_.string());
    if (!watcher_.directories().contains(folder)) {
        watcher_.addPath(folder);
    }
    // A replaced file is a new file: watch it again (the folder's watch sees renames, the
    // file's watch sees writes in place).
    if (watcher_.files().contains(file)) {
        watcher_.removePath(file);
    }
    std::error_code ignored;
    // A file that does not exist cannot be watched; the folder's watch reports it when it appears.
    if (std::filesystem::exists(path_, ignored)) {
        watcher_.addPath(file);
    }
}

void UserDefaultsStore::scheduleNotification() {
    if (notificationPending_) {
        return;
    }
    notificationPending_ = true;
    QMetaObject::invokeMethod(
        this,
        [this] {
            // The constructor may clear the flag after this call was queued, and the call then
            // ends here.
            if (!notificationPending_) {
                return;
            }
            // Cleared before observers run, so that a setValue() from one of them queues another
            // notification.
            notificationPending_ = false;
            emit changed();
            notifyObservers();
        },
        Qt::QueuedConnection);
}

void UserDefaultsStore::reportOnce(const std::string& message) {
    // Compares with the last message only: A, A, B, A is logged as A, B, A.
    if (message == lastReport_) {
        return;
    }
    lastReport_ = message;
    Log::error(LogCategory::app, message);
}

} // namespace orvane::platform
