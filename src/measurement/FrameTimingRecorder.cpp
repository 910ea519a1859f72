/*
 * Collects timing records from the capture, send and acknowledgement paths in fixed buffers and
 * joins them into CSV text with one line per captured frame. start() empties the buffers, sets the
 * deadline and opens recording; write() closes it, formats the text and saves it. The join goes
 * from capture to send by capture time and from send to display by frame ID, so a frame that got
 * no further than one stage has empty cells for the rest. Sender and receiver times are never
 * subtracted from each other: each side has its own zero point.
 */
#include "measurement/FrameTimingRecorder.h"

#include "measurement/StatisticsFolder.h"
#include "platform/Error.h"
#include "platform/HostTime.h"
#include "platform/Saturating.h"

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <system_error>
#include <unordered_map>
#include <vector>

namespace orvane::measurement {

namespace {

// Signed difference of two host times; later minus earlier is positive.
std::int64_t difference(std::uint64_t later, std::uint64_t earlier) {
    // The subtraction wraps as unsigned and the cast reads the result as signed, so 100 minus 130
    // gives -30 and not a huge number.
    return static_cast<std::int64_t>(later - earlier);
}

// Fixed-point text that does not depend on the process locale (Qt programs set one).
void appendFixed(std::string& out, double value, int decimals) {
    char buffer[64];
    // The buffer holds the widest values passed here: a float coverage has at most 39 digits
    // before the point, so with sign, point and four decimals it takes 45 characters.
    const auto result =
        std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::fixed, decimals);
    out.append(buffer, result.ptr);
}

void appendMillis(std::string& out, std::int64_t nanoseconds) {
    appendFixed(out, static_cast<double>(nanoseconds) / 1e6, 3);
}

template <typename Integer> void appendInteger(std::string& out, Integer value) {
    char buffer[32];
    const auto result = std::to_chars(buffer, buffer + sizeof buffer, value);
    out.append(buffer, result.ptr);
}

// The receiver's times come from the peer and may be anything: every sum and difference of them
// sticks at the end of the signed range instead of overflowing.
using platform::Saturating;

std::int64_t signedTime(std::uint64_t time) {
    return Saturating::difference(time, 0);
}

// When the receiver had the frame, on its clock.
std::int64_t receiptOf(const link::FrameTimingMessage& display) {
    // The message gives the receipt as a distance back from the draw: drawn at 5,000,000 ns and
    // received 2000 µs before gives 3,000,000 ns. The cast widens before the multiplication, which
    // could overflow in a narrower type.
    return Saturating::sub(signedTime(display.drawTime),
                           static_cast<std::int64_t>(display.receivedBeforeDrawMicros) * 1000);
}

} // namespace

FrameTimingRecorder::FrameTimingRecorder(Clock clock)
    : clock_(std::move(clock)) {}

std::uint64_t FrameTimingRecorder::now() const {
    return clock_ ? clock_() : platform::HostTime::now();
}

void FrameTimingRecorder::start(std::optional<double> seconds) {
    // Turned off first, so that record calls starting from here on return at their active() check
    // while the buffers and the deadline change.
    active_.store(false, std::memory_order_release);
    captures_.reset();
    sends_.reset();
    displays_.reset();
    std::uint64_t until = noDeadline;
    if (seconds) {
        // A negative duration counts as 0, which puts the deadline at the present moment: captures
        // and sends are then refused, but displays are still taken.
        const double nanos = std::trunc(std::max(*seconds, 0.0) * 1e9);
        const std::uint64_t base = now();
        // A duration beyond the clock's range means no deadline at all.
        if (nanos < static_cast<double>(noDeadline - base)) {
            // With a base of 1,000 ns and 2.5 seconds this gives 2,500,001,000. The check above
            // keeps both the cast and the sum within 64 bits.
            until = base + static_cast<std::uint64_t>(nanos);
        }
    }
    // Stored before active_, so a thread that sees the recorder active also sees this recording's
    // deadline and not the previous one.
    capturesUntil_.store(until, std::memory_order_release);
    active_.store(true, std::memory_order_release);
}

void FrameTimingRecorder::recordCapture(std::uint64_t captureTime, std::uint64_t submitTime,
                                        std::int32_t dirtyRects) {
    // The deadline is compared with the time of this call, not with captureTime: a frame captured
    // before it but submitted after it is left out.
    if (!active() || now() >= capturesUntil() || captures_.full()) {
        return;
    }
    captures_.append({captureTime, submitTime, dirtyRects});
}

void FrameTimingRecorder::recordSend(const Send& send) {
    // A send after the deadline is dropped even when its capture was recorded; that frame's CSV
    // line then has only the capture cells filled.
    if (!active() || now() >= capturesUntil() || sends_.full()) {
        return;
    }
    sends_.append(send);
}

void FrameTimingRecorder::recordDisplay(const link::FrameTimingMessage& display) {
    if (!active() || displays_.full()) {
        return;
    }
    displays_.append(display);
}

std::string FrameTimingRecorder::csv() const {
    return csv(captures(), sends(), displays());
}

std::string FrameTimingRecorder::csv(std::span<const Capture> captures, std::span<const Send> sends,
                                     std::span<const link::FrameTimingMessage> displays) {
    // A later record with the same key replaces an earlier one.
    std::unordered_map<std::uint64_t, const Send*> sendByCapture;
    sendByCapture.reserve(sends.size());
    for (const Send& send : sends) {
        // The maps point into the spans, so the records must stay where they are until the text is
        // finished.
        sendByCapture[send.captureTime] = &send;
    }
    std::unordered_map<std::uint64_t, const link::FrameTimingMessage*> displayByFrame;
    displayByFrame.reserve(displays.size());
    std::optional<std::int64_t> earliestReceipt;
    for (const link::FrameTimingMessage& display : displays) {
        displayByFrame[display.frameID] = &display;
        const std::int64_t receipt = receiptOf(display);
        // Displays need not come in order of receipt, so the zero point is the minimum over all of
        // them, including those that match no capture. No received_ms can then be negative.
        earliestReceipt = earliestReceipt ? std::min(*earliestReceipt, receipt) : receipt;
    }
    // The first record is the zero point, not the earliest time: a later record with an earlier
    // capture time gets a negative capture_ms.
    const std::uint64_t captureBase = captures.empty() ? 0 : captures.front().captureTime;
    const std::int64_t displayBase = earliestReceipt.value_or(0);

    std::string out;
    out.reserve(64 + captures.size() * 128);
    out += header;
    out += '\n';
    std::optional<std::uint64_t> previousCapture;
    std::optional<std::int64_t> previousGlass;
    for (const Capture& capture : captures) {
        appendMillis(out, difference(capture.captureTime, captureBase));
        out += ',';
        if (previousCapture) {
            appendMillis(out, difference(capture.captureTime, *previousCapture));
        }
        previousCapture = capture.captureTime;
        out += ',';
        appendMillis(out, difference(capture.submitTime, capture.captureTime));
        out += ',';
        appendInteger(out, capture.dirtyRects);

        const auto sent = sendByCapture.find(capture.captureTime);
        if (sent == sendByCapture.end()) {
            // Four cells are written and the header has 17 columns, so 13 commas add the empty
            // rest. This count and the one for a missing display must follow any change to the
            // header.
            out += ",,,,,,,,,,,,,\n";
            continue;
        }
        const Send& send = *sent->second;
        out += ',';
        appendInteger(out, send.frameID);
        out += ',';
        appendMillis(out, difference(send.startTime, send.captureTime));
        out += ',';
        appendMillis(out, difference(send.endTime, send.startTime));
        out += ',';
        appendInteger(out, send.bytes);
        out += ',';
        appendInteger(out, send.rects);
        out += ',';
        appendFixed(out, static_cast<double>(send.coverage), 4);

        const auto shown = displayByFrame.find(send.frameID);
        if (shown == displayByFrame.end()) {
            // Ten cells are written by now; seven commas complete the 17.
            out += ",,,,,,,\n";
            continue;
        }
        const link::FrameTimingMessage& display = *shown->second;
        const std::int64_t drawn = Saturating::sub(signedTime(display.drawTime), displayBase);
        out += ',';
        appendMillis(out, Saturating::sub(receiptOf(display), displayBase));
        out += ',';
        appendMillis(out, drawn);
        out += ',';
        // A negative value means there is no glass time, and both glass cells stay empty.
        // previousGlass is then kept, so the next gap reaches back to the last line that had a
        // glass time.
        if (display.glassAfterDrawMicros >= 0) {
            const std::int64_t glass =
                Saturating::add(drawn, static_cast<std::int64_t>(display.glassAfterDrawMicros) * 1000);
            appendMillis(out, glass);
            out += ',';
            if (previousGlass) {
                appendMillis(out, Saturating::sub(glass, *previousGlass));
            }
            previousGlass = glass;
        } else {
            out += ',';
        }
        out += ',';
        appendInteger(out, display.drawnTogether);
        out += ',';
        out += display.paced ? '1' : '0';
        out += ',';
        // Zero leaves the cell empty. Other values are tenths of a millisecond, 100,000 ns each,
        // so 83 puts the target 8.3 ms after the draw.
        if (display.targetAfterDrawTenths != 0) {
            appendMillis(out, Saturating::add(
                                  drawn, static_cast<std::int64_t>(display.targetAfterDrawTenths) * 100'000));
        }
        out += '\n';
    }
    return out;
}

std::filesystem::path FrameTimingRecorder::folder() {
    return StatisticsFolder::location();
}

std::string FrameTimingRecorder::fileName(std::time_t time) {
    return "frame-timing-" + StatisticsFolder::localStamp(time) + ".csv";
}

std::filesystem::path FrameTimingRecorder::write() {
    return write(folder());
}

std::filesystem::path FrameTimingRecorder::write(const std::filesystem::path& into) {
    // Recording stops before formatting. The records stay in the buffers until the next start(),
    // so csv() can still be called afterwards.
    active_.store(false, std::memory_order_release);
    std::error_code error;
    std::filesystem::create_directories(into, error);
    if (error) {
        throw platform::Error(into.string() + ": " + error.message());
    }
    const std::filesystem::path path = into / fileName(std::time(nullptr));
    // The text is complete before the file is opened, so a failure while formatting leaves no
    // empty file behind.
    const std::string text = csv();
    std::FILE* file = std::fopen(path.c_str(), "w");
    if (file == nullptr) {
        throw platform::Error(path.string() + ": " + std::generic_category().message(errno));
    }
    const bool written = std::fwrite(text.data(), 1, text.size(), file) == text.size();
    // Saved at once because fclose() may change errno, and the error of the failed write is the
    // one to report.
    const int writeError = errno;
    const bool closed = std::fclose(file) == 0;
    // Buffered output may reach the disk only in fclose(), so a full disk can show there first; a
    // failed close counts as a failed write.
    if (!written || !closed) {
        throw platform::Error(path.string() + ": " +
                              std::generic_category().message(written ? errno : writeError));
    }
    return path;
}

} // namespace orvane::measurement
