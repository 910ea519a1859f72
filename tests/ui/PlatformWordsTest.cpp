// Every text a user or a log reader meets speaks of "computer", "laptop" and "DNS-SD": another
// platform's names read wrong on a Linux desktop. The texts live in string literals all over the
// sources, in the desktop files, the man pages and the guide, so the test reads them where they
// are written, and also asks the text functions for what they produce.
#include "link/WireError.h"
#include "platform/ComputerName.h"
#include "session/ReceiverSession.h"
#include "ui/StatusText.h"

#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

namespace orvane::ui {
namespace {

namespace fs = std::filesystem;

const std::regex& platformWord() {
    static const std::regex word(R"(\b(Macs?|MacBooks?|Bonjour|macOS|Metal|ScreenCaptureKit|Finder)\b)");
    return word;
}

std::string readFile(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// The string literals of a C++ file with the line each starts on; comments, character literals
// and #include names are skipped (class and file names are not texts).
std::vector<std::pair<int, std::string>> stringLiterals(const std::string& source) {
    std::vector<std::pair<int, std::string>> literals;
    int line = 1;
    bool lineStart = true;
    for (std::size_t i = 0; i < source.size();) {
        const char c = source[i];
        if (c == '\n') {
            ++line;
            lineStart = true;
            ++i;
            continue;
        }
        if (lineStart && c == '#') {
            // Preprocessor lines hold names, not texts; skip to the end of the line.
            while (i < source.size() && source[i] != '\n') {
                ++i;
            }
            continue;
        }
        if (c != ' ' && c != '\t') {
            lineStart = false;
        }
        if (source.compare(i, 2, "//") == 0) {
            while (i < source.size() && source[i] != '\n') {
                ++i;
            }
            continue;
        }
        if (source.compare(i, 2, "/*") == 0) {
            const std::size_t end = source.find("*/", i + 2);
            const std::size_t stop = end == std::string::npos ? source.size() : end + 2;
            for (; i < stop; ++i) {
                line += source[i] == '\n' ? 1 : 0;
            }
            continue;
        }
        if (c == 'R' && i + 1 < source.size() && source[i + 1] == '"') {
            const std::size_t open = source.find('(', i + 2);
            if (open != std::string::npos) {
                const std::string close = ")" + source.substr(i + 2, open - i - 2) + "\"";
                const std::size_t end = source.find(close, open);
                const std::size_t stop = end == std::string::npos ? source.size() : end;
                literals.emplace_back(line, source.substr(open + 1, stop - open - 1));
                for (; i < stop + close.size() && i < source.size(); ++i) {
                    line += source[i] == '\n' ? 1 : 0;
                }
                continue;
            }
        }
        if (c == '"' || c == '\'') {
            std::string text;
            const int startLine = line;
            for (++i; i < source.size() && source[i] != c && source[i] != '\n'; ++i) {
                if (source[i] == '\\' && i + 1 < source.size()) {
                    text += source[++i];
                    continue;
                }
                text += source[i];
            }
            ++i;
            if (c == '"') {
                literals.emplace_back(startLine, text);
            }
            continue;
        }
        ++i;
    }
    return literals;
}

struct Place {
    const char* folder;
    std::vector<std::string> endings;
    bool literalsOnly; // C++: only string literals are texts; other files are texts throughout
};

TEST(PlatformWordsTest, NoTextNamesAnotherPlatform) {
    const fs::path root = ORVANE_SOURCE_DIR;
    const std::vector<Place> places{
        {"src", {".cpp", ".h"}, true},
        {"tools", {".cpp", ".h"}, true},
        {"packaging", {".desktop", ".in", ".1", ".nmconnection", "postinst", "postrm"}, false},
        {"docs", {".md"}, false},
    };
    int filesRead = 0;
    for (const auto& place : places) {
        ASSERT_TRUE(fs::is_directory(root / place.folder)) << (root / place.folder);
        for (const auto& entry : fs::recursive_directory_iterator(root / place.folder)) {
            const std::string name = entry.path().filename().string();
            const bool wanted =
                std::any_of(place.endings.begin(), place.endings.end(), [&](const std::string& e) {
                    return name.size() >= e.size() && name.compare(name.size() - e.size(), e.size(), e) == 0;
                });
            if (!entry.is_regular_file() || !wanted) {
                continue;
            }
            ++filesRead;
            const std::string text = readFile(entry.path());
            const fs::path shown = fs::relative(entry.path(), root);
            if (place.literalsOnly) {
                for (const auto& [line, literal] : stringLiterals(text)) {
                    EXPECT_FALSE(std::regex_search(literal, platformWord()))
                        << shown.string() << ":" << line << ": \"" << literal << "\"";
                }
            } else {
                std::istringstream lines(text);
                std::string line;
                for (int number = 1; std::getline(lines, line); ++number) {
                    EXPECT_FALSE(std::regex_search(line, platformWord()))
                        << shown.string() << ":" << number << ": " << line;
                }
            }
        }
    }
    EXPECT_GT(filesRead, 100); // the walk found the tree, not an empty folder
}

// The reader above must see what the compiler sees; these are the cases that fooled simpler ones.
TEST(PlatformWordsTest, LiteralReaderFindsTextsAndSkipsNames) {
    const std::string source = "#include \"discovery/BonjourBrowser.h\"\n"
                               "// \"the other Mac\" in a comment\n"
                               "/* \"Bonjour\"\n */ auto a = \"How will you use this Mac?\";\n"
                               "char q = '\"'; auto b = \"say \\\"Bonjour\\\"\";\n"
                               "auto c = R\"x(raw \"MacBook\")x\";\n";
    const auto literals = stringLiterals(source);
    ASSERT_EQ(literals.size(), 3u);
    EXPECT_EQ(literals[0], (std::pair<int, std::string>{4, "How will you use this Mac?"}));
    EXPECT_EQ(literals[1], (std::pair<int, std::string>{5, "say \"Bonjour\""}));
    EXPECT_EQ(literals[2], (std::pair<int, std::string>{6, "raw \"MacBook\""}));
}

// What the text functions give, as a user sees it.
TEST(PlatformWordsTest, ProducedTextsUseTheLinuxWords) {
    using Sender = session::SenderSession::Status;
    using Receiver = session::ReceiverSession::Status;
    const std::vector<std::string> texts{
        StatusText::sender(Sender::searching()),    StatusText::receiver(Receiver::listening()),
        link::WireError::versionMismatch(3).what(), platform::ComputerName::fallback,
        session::ReceiverSession::activityReason,
    };
    for (const auto& text : texts) {
        EXPECT_FALSE(std::regex_search(text, platformWord())) << text;
        EXPECT_TRUE(text.find("computer") != std::string::npos) << text;
    }
}

} // namespace
} // namespace orvane::ui
