/*
 * Keeps a settings file in memory, answers reads from that copy and writes the whole copy back
 * after each set. Events from the file and folder watches start a short timer, whose timeout reads
 * the file again and replaces the copy if it differs. Local sets and outside changes meet in one
 * queued notification. A file that cannot be used is renamed out of the way, and if that fails
 * saving stays off until a later read clears the block.
 */
#include "platform/qt/UserDefaultsStore.h"

#include "platform/Log.h"

#include <QDateTime>
#include <QMetaObject>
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
    settle_.setSingleShot(true);
    settle_.setInterval(settleMilliseconds);
    connect(&settle_, &QTimer::timeout, this, [this] { reload(); });
    // Each event restarts the single-shot timer, so a burst gives one reload: events at 0, 40 and
    // 90 ms lead to a read at about 190 ms.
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

// Leaves the key in at most one of the two maps: it goes from others, then is stored in values or,
// for nullopt, removed there too. An unchanged value is still written and notified.
void UserDefaultsStore::setValue(std::string_view key, std::optional<Value> value) {
    if (auto other = contents_.others.find(key); other != contents_.others.end()) {
        contents_.others.erase(other);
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
    if (result.problem) {
        std::error_code error;
        auto aside = asideName(path_);
        std::filesystem::rename(path_, aside, error);
        if (error) {
            // Makes persist() return early, so that the file left at this path is not overwritten.
            saveBlocked_ = true;
            reportOnce("The settings file " + path_.string() + " cannot be used (" + *result.problem +
                       ") nor moved aside (" + error.message() + "); settings start empty and are not saved");
        } else {
            saveBlocked_ = false;
            reportOnce("The settings file " + path_.string() + " cannot be used (" + *result.problem +
                       "); it was kept as " + aside.string() + " and settings start empty");
        }
    } else {
        saveBlocked_ = false;
    }
    watch();
    // The store's own writes also wake the watcher; when the file reads back equal to memory, no
    // second notification follows.
    if (result.contents != contents_) {
        contents_ = std::move(result.contents);
        scheduleNotification();
    }
}

void UserDefaultsStore::persist() {
    if (saveBlocked_) {
        return;
    }
    try {
        DefaultsFile::write(path_, contents_);
    } catch (const std::exception& error) {
        // A failed write does not reach the caller of setValue(); the new value stays in memory.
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
