#pragma once

#include "measurement/ReceiverSnapshot.h"
#include "measurement/SenderSnapshot.h"

#include <QObject>
#include <cstdint>
#include <string>

namespace orvane::session {
class ReceiverSession;
class SenderSession;
} // namespace orvane::session

namespace orvane::program {

// The sessions' statistics over the whole run, for --print-statistics: each second's snapshot
// only counts what happened in that second (a still picture sends nothing), so the frames of
// every snapshot are added up as well.
class StatisticsTotals : public QObject {
    Q_OBJECT

public:
    StatisticsTotals(session::SenderSession& sender, session::ReceiverSession& receiver,
                     QObject* parent = nullptr);

    const measurement::SenderSnapshot& lastSender() const { return lastSender_; }
    const measurement::ReceiverSnapshot& lastReceiver() const { return lastReceiver_; }
    std::int64_t sentFrames() const { return sentFrames_; }
    std::int64_t presentedFrames() const { return presentedFrames_; }

    // Four lines: "sender statistics: …", "sender totals: …", "receiver statistics: …",
    // "receiver totals: …".
    std::string text() const;
    static std::string senderLine(const measurement::SenderSnapshot& s);
    static std::string receiverLine(const measurement::ReceiverSnapshot& r);

private:
    measurement::SenderSnapshot lastSender_;
    measurement::ReceiverSnapshot lastReceiver_;
    std::int64_t capturedFrames_ = 0;
    std::int64_t sentFrames_ = 0;
    std::int64_t sentBytes_ = 0;
    std::int64_t receivedFrames_ = 0;
    std::int64_t presentedFrames_ = 0;
};

} // namespace orvane::program
