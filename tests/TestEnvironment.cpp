#include <cstdlib>
#include <filesystem>
#include <string>
#include <system_error>
#include <unistd.h>
#include <vector>

// Every test binary runs as scripts/test runs it, also when ctest or the binary is started by
// hand: on Qt's offscreen platform unless another is named (widget tests pick their own), with a
// runtime folder closed to others when there is none, and with settings and state folders of
// its own, never the user's. A variable the caller has set is kept. The folders made here are
// removed when the process that made them ends (not by a forked child that exits).
namespace {

class TestEnvironment {
public:
    TestEnvironment() {
        ::setenv("QT_QPA_PLATFORM", "offscreen", 0);
        ownFolder("XDG_RUNTIME_DIR", "orvane-runtime");
        ownFolder("ORVANE_CONFIG_HOME", "orvane-config");
        ownFolder("XDG_STATE_HOME", "orvane-state");
    }

    ~TestEnvironment() {
        if (::getpid() != owner_) {
            return;
        }
        for (const std::string& folder : made_) {
            std::error_code ignored;
            std::filesystem::remove_all(folder, ignored);
        }
    }

    TestEnvironment(const TestEnvironment&) = delete;
    TestEnvironment& operator=(const TestEnvironment&) = delete;

private:
    void ownFolder(const char* variable, const char* prefix) {
        const char* set = std::getenv(variable);
        if (set != nullptr && *set != '\0') {
            return;
        }
        const char* tmp = std::getenv("TMPDIR");
        std::string path =
            std::string(tmp != nullptr && *tmp == '/' ? tmp : "/tmp") + "/" + prefix + ".XXXXXX";
        // mkdtemp makes the folder with mode 0700, as a runtime folder must be.
        if (::mkdtemp(path.data()) == nullptr) {
            return;
        }
        made_.push_back(path);
        ::setenv(variable, path.c_str(), 1);
    }

    pid_t owner_ = ::getpid();
    std::vector<std::string> made_;
};

const TestEnvironment testEnvironment;

} // namespace
