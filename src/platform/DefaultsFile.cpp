/*
 * Turns settings into JSON text and back, and moves that text to and from disk. Reading checks the
 * file's kind and size, then passes the text through checkBounds and parse, and problems with the
 * file end as text in the result. Writing builds the whole text first, fills and flushes a
 * temporary file beside the target, then renames it over the target. The write and the cleanup of
 * leftovers share writeTarget and temporaryPrefix, so both use the same folder and name pattern.
 */
#include "platform/DefaultsFile.h"

#include <array>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <limits>
#include <nlohmann/json.hpp>
#include <pwd.h>
#include <signal.h>
#include <stdexcept>
#include <sys/stat.h>
#include <system_error>
#include <unistd.h>

namespace orvane::platform {

namespace {

using nlohmann::json;

constexpr std::string_view base64Alphabet =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// Packs three bytes into 24 bits and cuts these into four 6-bit digits. The bytes 4D 61 become
// "TWE=", the single byte 4D becomes "TQ==", and no bytes give an empty text.
std::string encodeBase64(const Defaults::Bytes& bytes) {
    std::string out;
    out.reserve((bytes.size() + 2) / 3 * 4);
    std::size_t i = 0;
    // Written as i + 2 < size because size - 2 would wrap around for inputs shorter than two
    // bytes.
    for (; i + 2 < bytes.size(); i += 3) {
        std::uint32_t n = (bytes[i] << 16) | (bytes[i + 1] << 8) | bytes[i + 2];
        out += base64Alphabet[(n >> 18) & 63];
        out += base64Alphabet[(n >> 12) & 63];
        out += base64Alphabet[(n >> 6) & 63];
        out += base64Alphabet[n & 63];
    }
    if (i + 1 == bytes.size()) {
        std::uint32_t n = bytes[i] << 16;
        out += base64Alphabet[(n >> 18) & 63];
        out += base64Alphabet[(n >> 12) & 63];
        out += "==";
    } else if (i + 2 == bytes.size()) {
        std::uint32_t n = (bytes[i] << 16) | (bytes[i + 1] << 8);
        out += base64Alphabet[(n >> 18) & 63];
        out += base64Alphabet[(n >> 12) & 63];
        out += base64Alphabet[(n >> 6) & 63];
        out += '=';
    }
    return out;
}

// Strict: the length is a multiple of 4, padding only at the end, no other characters.
std::optional<Defaults::Bytes> decodeBase64(std::string_view text) {
    // An empty text passes and decodes to no bytes, so an empty value survives a round trip.
    if (text.size() % 4 != 0) {
        return std::nullopt;
    }
    std::array<int, 256> index{};
    // The table covers all 256 byte values, so any character can be looked up; -1 marks those
    // outside the alphabet, '=' among them.
    index.fill(-1);
    for (std::size_t i = 0; i < base64Alphabet.size(); ++i) {
        index[static_cast<unsigned char>(base64Alphabet[i])] = static_cast<int>(i);
    }
    Defaults::Bytes out;
    out.reserve(text.size() / 4 * 3);
    for (std::size_t i = 0; i < text.size(); i += 4) {
        bool last = i + 4 == text.size();
        std::uint32_t n = 0;
        int padding = 0;
        for (std::size_t j = 0; j < 4; ++j) {
            char c = text[i + j];
            // Padding counts only in the last two places of the last group; elsewhere '=' fails
            // the lookup below. The shift keeps the earlier digits in position: "TQ==" has digits
            // 19 and 16, which end as 4D0000, and only the top byte is output.
            if (c == '=' && last && j >= 2) {
                ++padding;
                n <<= 6;
                continue;
            }
            int v = index[static_cast<unsigned char>(c)];
            // The padding test refuses a digit after '=', as in "TQ=A".
            if (v < 0 || padding > 0) {
                return std::nullopt;
            }
            n = (n << 6) | static_cast<std::uint32_t>(v);
        }
        out.push_back(static_cast<std::uint8_t>(n >> 16));
        if (padding < 2) {
            out.push_back(static_cast<std::uint8_t>(n >> 8));
        }
        if (padding < 1) {
            out.push_back(static_cast<std::uint8_t>(n));
        }
    }
    return out;
}

// Gives none for a member with no typed form, which makes parse keep it as raw JSON text instead.
std::optional<Defaults::Value> toValue(const json& member) {
    if (member.is_boolean()) {
        return Defaults::Value(std::in_place_type<bool>, member.get<bool>());
    }
    // Must come before is_number_integer, which is also true for unsigned numbers:
    // 9223372036854775808 would otherwise reach the signed conversion and not fit.
    if (member.is_number_unsigned()) {
        auto n = member.get<std::uint64_t>();
        if (n > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
            return std::nullopt;
        }
        return Defaults::Value(std::in_place_type<std::int64_t>, static_cast<std::int64_t>(n));
    }
    if (member.is_number_integer()) {
        return Defaults::Value(std::in_place_type<std::int64_t>, member.get<std::int64_t>());
    }
    if (member.is_string()) {
        return Defaults::Value(std::in_place_type<std::string>, member.get<std::string>());
    }
    // The object must hold base64 and nothing else. With a second member, or text that does not
    // decode, it falls through to none and is kept as it stands.
    if (member.is_object() && member.size() == 1 && member.contains("base64") &&
        member["base64"].is_string()) {
        if (auto bytes = decodeBase64(member["base64"].get<std::string>())) {
            return Defaults::Value(std::in_place_type<Defaults::Bytes>, std::move(*bytes));
        }
    }
    return std::nullopt;
}

json toJson(const Defaults::Value& value) {
    return std::visit(
        [](const auto& v) -> json {
            using T = std::decay_t<decltype(v)>;
            // Without this branch bytes would become a JSON array of numbers, which toValue does
            // not read back.
            if constexpr (std::is_same_v<T, Defaults::Bytes>) {
                return json{{"base64", encodeBase64(v)}};
            } else {
                return json(v);
            }
        },
        value);
}

// An empty HOME counts as unset; the user database comes next, then the root folder, so the result
// is a usable base for location.
std::filesystem::path homeFolder() {
    if (const char* home = std::getenv("HOME"); home != nullptr && *home != '\0') {
        return home;
    }
    if (const passwd* entry = getpwuid(getuid()); entry != nullptr && entry->pw_dir != nullptr) {
        return entry->pw_dir;
    }
    return "/";
}

// Takes the code from errno, so nothing may disturb errno between the failed call and this one.
[[noreturn]] void throwErrno(const std::string& what) {
    throw std::system_error(errno, std::generic_category(), what);
}

void writeAll(int fd, const std::string& text, const std::filesystem::path& path) {
    std::size_t done = 0;
    // One write may accept only part of the text, so the loop goes on from what is done; an
    // interrupted call is simply repeated.
    while (done < text.size()) {
        auto n = ::write(fd, text.data() + done, text.size() - done);
        if (n < 0) {
            if (errno == EINTR) {
                continue;
            }
            throwErrno("Cannot write " + path.string());
        }
        done += static_cast<std::size_t>(n);
    }
}

// Where a write of path goes: through a symbolic link to its target, so that a user's link (to a
// file kept elsewhere) stays a link. A link to anything but a regular file (nothing, a device, a
// FIFO) is replaced by the file.
std::filesystem::path writeTarget(const std::filesystem::path& path) {
    // lstat looks at the link itself, then stat overwrites status with what the link leads to, so
    // the last test is about the target.
    struct stat status {};
    if (::lstat(path.c_str(), &status) != 0 || !S_ISLNK(status.st_mode) ||
        ::stat(path.c_str(), &status) != 0 || !S_ISREG(status.st_mode)) {
        return path;
    }
    std::error_code error;
    auto target = std::filesystem::canonical(path, error);
    return error ? path : target;
}

std::string temporaryPrefix(const std::filesystem::path& path) {
    return "." + path.filename().string() + ".tmp-";
}

} // namespace

// A relative ORVANE_CONFIG_HOME is accepted and gets no orvane subfolder; a relative
// XDG_CONFIG_HOME is ignored.
std::filesystem::path DefaultsFile::location() {
    if (const char* own = std::getenv("ORVANE_CONFIG_HOME"); own != nullptr && *own != '\0') {
        return std::filesystem::path(own) / "defaults.json";
    }
    if (const char* xdg = std::getenv("XDG_CONFIG_HOME"); xdg != nullptr && *xdg == '/') {
        return std::filesystem::path(xdg) / "orvane" / "defaults.json";
    }
    return homeFolder() / ".config" / "orvane" / "defaults.json";
}

void DefaultsFile::checkBounds(std::string_view text) {
    if (text.size() > maximumBytes) {
        throw std::runtime_error("it is larger than " + std::to_string(maximumBytes / 1024 / 1024) + " MiB");
    }
    // Counts brackets outside strings only, so {"a":"[\"["} reaches depth 1. Whether brackets pair
    // up is left to the parser.
    int depth = 0;
    bool inString = false;
    bool escaped = false;
    for (char c : text) {
        if (inString) {
            if (escaped) {
                escaped = false;
            } else if (c == '\\') {
                escaped = true;
            } else if (c == '"') {
                inString = false;
            }
        } else if (c == '"') {
            inString = true;
        } else if (c == '[' || c == '{') {
            // Depth 64 still passes; the 65th open bracket throws.
            if (++depth > maximumDepth) {
                throw std::runtime_error("it nests deeper than " + std::to_string(maximumDepth) + " levels");
            }
        } else if (c == ']' || c == '}') {
            --depth;
        }
    }
}

DefaultsFile::Contents DefaultsFile::parse(std::string_view text) {
    checkBounds(text);
    json document;
    try {
        document = json::parse(text.begin(), text.end());
    } catch (const json::exception& error) {
        // json::exception is not a std::runtime_error, so it is converted to the type that callers
        // are promised.
        throw std::runtime_error(error.what());
    }
    if (!document.is_object()) {
        throw std::runtime_error("the file does not hold a JSON object");
    }
    Contents contents;
    // Each key lands in exactly one of the two maps, depending on whether toValue can represent
    // its member.
    for (const auto& [key, member] : document.items()) {
        if (auto value = toValue(member)) {
            contents.values.emplace(key, std::move(*value));
        } else {
            contents.others.emplace(key, member.dump());
        }
    }
    return contents;
}

std::string DefaultsFile::serialize(const Contents& contents) {
    json document = json::object();
    for (const auto& [key, raw] : contents.others) {
        document[key] = json::parse(raw, nullptr, false);
    }
    // Typed values go in after the raw members, so a key present in both maps is written with its
    // typed value.
    for (const auto& [key, value] : contents.values) {
        document[key] = toJson(value);
    }
    // The replace handler writes U+FFFD for bytes that are not valid UTF-8, where the default
    // handler would throw and the settings could not be saved.
    return document.dump(2, ' ', false, json::error_handler_t::replace) + "\n";
}

DefaultsFile::ReadResult DefaultsFile::read(const std::filesystem::path& path) {
    ReadResult result;
    struct stat status {};
    if (::stat(path.c_str(), &status) != 0) {
        // These two codes mean there is no such path, which is no problem by itself; any other
        // code means the file may exist but cannot be examined.
        if (errno != ENOENT && errno != ENOTDIR) {
            result.exists = true;
            result.problem = std::strerror(errno);
        } else if (::lstat(path.c_str(), &status) == 0) {
            result.exists = true; // a dangling symbolic link
            result.problem = "it is a symbolic link to nothing";
        }
        return result;
    }
    result.exists = true;
    // A FIFO would block the open and the read, a device could be endless: only regular files.
    if (!S_ISREG(status.st_mode)) {
        result.problem = "it is not a regular file";
        return result;
    }
    if (static_cast<std::uint64_t>(status.st_size) > maximumBytes) {
        result.problem = "it is larger than " + std::to_string(maximumBytes / 1024 / 1024) + " MiB";
        return result;
    }
    // O_NONBLOCK: whatever was swapped in between the look and the open, the open returns.
    int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    struct stat opened {};
    // The path may name another file by now, so the kind is checked again on the descriptor. Only
    // a failed open is marked as possibly unfinished.
    if (fd < 0 || ::fstat(fd, &opened) != 0 || !S_ISREG(opened.st_mode)) {
        result.problem = fd < 0 ? std::strerror(errno) : "it is not a regular file";
        result.mayBeUnfinished = fd < 0;
        if (fd >= 0) {
            ::close(fd);
        }
        return result;
    }
    std::string text;
    std::array<char, 8192> buffer{};
    // The file can grow after the size check, so the limit holds here too: the text exceeds it by
    // at most one 8192-byte buffer before the loop stops.
    while (text.size() <= maximumBytes) {
        auto n = ::read(fd, buffer.data(), buffer.size());
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n < 0) {
            result.problem = std::strerror(errno);
            result.mayBeUnfinished = true;
            ::close(fd);
            return result;
        }
        if (n == 0) {
            break;
        }
        text.append(buffer.data(), static_cast<std::size_t>(n));
    }
    ::close(fd);
    if (text.size() > maximumBytes) {
        result.problem = "it is larger than " + std::to_string(maximumBytes / 1024 / 1024) + " MiB";
        return result;
    }
    try {
        // parse repeats this check, but a failure here must not set mayBeUnfinished: too deep is
        // final, while text that does not parse may be half written.
        checkBounds(text);
    } catch (const std::exception& problem) {
        result.problem = problem.what();
        return result;
    }
    try {
        result.contents = parse(text);
    } catch (const std::exception& problem) {
        result.problem = problem.what();
        result.mayBeUnfinished = true;
    }
    return result;
}

void DefaultsFile::write(const std::filesystem::path& path, const Contents& contents) {
    // Atomic, so writes from several threads of one process get different temporary names.
    static std::atomic<unsigned> counter{0};
    // The link is resolved first because rename would replace the link itself, and because the
    // temporary file must share the target's file system.
    const auto target = writeTarget(path);
    auto folder = target.parent_path();
    if (!folder.empty()) {
        std::filesystem::create_directories(folder);
    }
    // Done before the temporary file exists, so a failure here leaves nothing to remove.
    auto text = serialize(contents);
    auto temporary =
        folder / (temporaryPrefix(target) + std::to_string(getpid()) + "-" + std::to_string(counter++));
    // O_EXCL refuses an existing name instead of writing into it. Mode 0644, less the umask, stays
    // only when there is no old file to copy from.
    int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    if (fd < 0) {
        throwErrno("Cannot create " + temporary.string());
    }
    try {
        // The new file takes the old one's permissions (a user who made it private keeps it so).
        struct stat old {};
        if (::stat(target.c_str(), &old) == 0 && S_ISREG(old.st_mode)) {
            // Ownership goes before the mode because changing it can clear mode bits. Failure is
            // tolerated, since an ordinary user may not give files away.
            if (old.st_uid != ::geteuid() || old.st_gid != ::getegid()) {
                [[maybe_unused]] int ignored = ::fchown(fd, old.st_uid, old.st_gid);
            }
            if (::fchmod(fd, old.st_mode & 07777) != 0) {
                throwErrno("Cannot set the permissions of " + temporary.string());
            }
        }
        writeAll(fd, text, temporary);
        // Must precede the rename, or a crash could leave the final name on incomplete contents.
        if (::fsync(fd) != 0) {
            throwErrno("Cannot flush " + temporary.string());
        }
    } catch (...) {
        ::close(fd);
        ::unlink(temporary.c_str());
        throw;
    }
    // close can still report a write error, so the old file is not replaced until it succeeds.
    // errno is saved because unlink may change it.
    if (::close(fd) != 0) {
        int error = errno;
        ::unlink(temporary.c_str());
        errno = error;
        throwErrno("Cannot write " + temporary.string());
    }
    if (::rename(temporary.c_str(), target.c_str()) != 0) {
        int error = errno;
        ::unlink(temporary.c_str());
        errno = error;
        throwErrno("Cannot replace " + target.string());
    }
    // Make the rename itself durable; a failure here leaves a complete file either way.
    int folderFd = ::open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (folderFd >= 0) {
        ::fsync(folderFd);
        ::close(folderFd);
    }
}

int DefaultsFile::removeStaleTemporaries(const std::filesystem::path& path) {
    const auto target = writeTarget(path);
    const auto prefix = temporaryPrefix(target);
    std::error_code error;
    std::filesystem::directory_iterator entries(target.parent_path().empty() ? "." : target.parent_path(),
                                                error);
    int removed = 0;
    // A folder that cannot be opened sets error, so the loop is skipped and the result is 0.
    for (; !error && entries != std::filesystem::directory_iterator(); entries.increment(error)) {
        const auto name = entries->path().filename().string();
        if (name.rfind(prefix, 0) != 0) {
            continue;
        }
        // The writer's process identifier follows the prefix; a running writer keeps its file.
        const auto rest = name.substr(prefix.size());
        char* end = nullptr;
        const long pid = std::strtol(rest.c_str(), &end, 10);
        // For ".defaults.json.tmp-4242-0" the rest is "4242-0": the number is 4242 and parsing
        // stops at the '-'. Zero and negative numbers are refused because kill would take them as
        // process groups.
        if (end == rest.c_str() || *end != '-' || pid <= 0 || pid > std::numeric_limits<pid_t>::max()) {
            continue;
        }
        // Signal 0 only tests for existence. Another error, such as EPERM, means that the process
        // exists, so only ESRCH lets the file go; this process's own files may be in use by
        // another thread.
        if (static_cast<pid_t>(pid) == ::getpid() || ::kill(static_cast<pid_t>(pid), 0) == 0 ||
            errno != ESRCH) {
            continue;
        }
        struct stat status {};
        // lstat does not follow links, so only a regular file with a matching name is removed, and
        // it counts only once unlink succeeds.
        if (::lstat(entries->path().c_str(), &status) == 0 && S_ISREG(status.st_mode) &&
            ::unlink(entries->path().c_str()) == 0) {
            ++removed;
        }
    }
    return removed;
}

} // namespace orvane::platform
