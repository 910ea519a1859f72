#pragma once

#include "link/SharedSettings.h"
#include "platform/MemoryDefaults.h"

#include <filesystem>
#include <optional>
#include <string>

namespace orvane::settings {

// A snapshot of the application's user defaults as stored in their file, for programs that read
// them without the live store (the command-line tools): the shared settings by the application's
// own rules, and the other keys for whoever needs them. A missing file reads as empty defaults; an
// unreadable or malformed one too, with the reason kept for the program to show.
class StoredDefaults {
public:
    // Reads the application's file (DefaultsFile::location()).
    StoredDefaults();
    explicit StoredDefaults(const std::filesystem::path& path);

    const platform::MemoryDefaults& defaults() const { return defaults_; }
    // Why an existing file could not be used; none when it was read or does not exist.
    const std::optional<std::string>& problem() const { return problem_; }
    // A fresh machine gives smoothMotion and fixedRefreshRate on, statistics off, floor 20.
    link::SharedSettings sharedSettings() const;

private:
    struct File;
    explicit StoredDefaults(File file);

    std::optional<std::string> problem_;
    platform::MemoryDefaults defaults_;
};

} // namespace orvane::settings
