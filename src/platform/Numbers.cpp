/*
 * Formats and parses numbers with a full stop as decimal separator, independent of the process's
 * locale. Both formatting functions meet in formatList, which switches only the calling thread's
 * locale through a scope object and restores it on return. Parsing uses from_chars, which never
 * consults a locale.
 */
#include "platform/Numbers.h"

#include <charconv>
#include <clocale>
#include <cstdio>
#include <locale.h>

namespace orvane::platform {

namespace {

// The C locale for numbers, made once; never freed, as threads may format until exit.
locale_t cNumbers() {
    static const locale_t made = newlocale(LC_NUMERIC_MASK, "C", static_cast<locale_t>(nullptr));
    return made;
}

// The calling thread formats under the C numeric locale while it lives.
class CNumbersHere {
public:
    // uselocale returns the thread's previous locale, kept for the destructor. If newlocale
    // failed, nothing is switched and the null previous_ tells the destructor to restore nothing.
    CNumbersHere()
        : previous_(cNumbers() != static_cast<locale_t>(nullptr) ? uselocale(cNumbers())
                                                                 : static_cast<locale_t>(nullptr)) {}
    ~CNumbersHere() {
        if (previous_ != static_cast<locale_t>(nullptr)) {
            uselocale(previous_);
        }
    }
    CNumbersHere(const CNumbersHere&) = delete;
    CNumbersHere& operator=(const CNumbersHere&) = delete;

private:
    locale_t previous_;
};

} // namespace

void Numbers::useFullStops() {
    std::setlocale(LC_NUMERIC, "C");
}

std::string Numbers::format(const char* pattern, ...) {
    std::va_list arguments;
    va_start(arguments, pattern);
    std::string text = formatList(pattern, arguments);
    va_end(arguments);
    return text;
}

std::string Numbers::formatList(const char* pattern, std::va_list arguments) {
    CNumbersHere here;
    std::va_list again;
    // The measuring pass uses up arguments, so the writing pass needs its own copy.
    va_copy(again, arguments);
    const int size = std::vsnprintf(nullptr, 0, pattern, arguments);
    std::string text;
    if (size > 0) {
        text.resize(static_cast<std::size_t>(size));
        std::vsnprintf(text.data(), text.size() + 1, pattern, again);
    }
    va_end(again);
    return text;
}

std::optional<double> Numbers::parse(std::string_view text) {
    double value = 0;
    const char* end = text.data() + text.size();
    const auto [stop, error] = std::from_chars(text.data(), end, value);
    // The number must reach the end of the text: "0,5" parses as 0 but stops at the comma, so it
    // gives none.
    if (text.empty() || error != std::errc() || stop != end) {
        return std::nullopt;
    }
    return value;
}

} // namespace orvane::platform
