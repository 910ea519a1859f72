/*
 * Keeps a short queue of what recent draws changed and adds up the entries an older drawable has
 * missed. Ages are counted in entries from the newest end, so each draw needs exactly one entry,
 * even when it changed nothing. Partial changes and returned areas pass through simplify, which
 * may cover extra pixels to keep the lists short.
 */
#include "receiver/DamageHistory.h"

#include <algorithm>

namespace orvane::receiver {

std::vector<link::PixelRect> DamageHistory::simplify(std::vector<link::PixelRect> rects) {
    std::erase_if(rects, [](const link::PixelRect& rect) { return rect.empty(); });
    const auto box = [](const std::vector<link::PixelRect>& all) {
        link::PixelRect united;
        for (const link::PixelRect& rect : all) {
            united = united.united(rect);
        }
        return std::vector<link::PixelRect>{united};
    };
    if (rects.size() > 4 * mostRects) {
        // Comparing every pair would cost more than drawing the box.
        return box(rects);
    }
    // Drop what another rectangle already holds, then fall back to one box when too many remain.
    std::vector<link::PixelRect> kept;
    kept.reserve(rects.size());
    for (std::size_t i = 0; i < rects.size(); ++i) {
        bool covered = false;
        for (std::size_t j = 0; j < rects.size() && !covered; ++j) {
            // Of two equal rectangles the first is kept.
            covered = j != i && rects[j].contains(rects[i]) && (!(rects[j] == rects[i]) || j < i);
        }
        if (!covered) {
            kept.push_back(rects[i]);
        }
    }
    // An empty list stays empty here: the box is only built from more than mostRects rectangles.
    return kept.size() > mostRects ? box(kept) : kept;
}

std::optional<std::vector<link::PixelRect>>
DamageHistory::redrawArea(int age, const std::vector<link::PixelRect>& current) const {
    // With 8 entries, age 9 is still answered by adding all of them; age 10 would need a ninth.
    if (age <= 0 || static_cast<std::size_t>(age - 1) > entries_.size()) {
        return std::nullopt;
    }
    std::vector<link::PixelRect> area = current;
    // Age 1 adds nothing to current; age 3 with 5 entries adds indexes 3 and 4, the two draws
    // missed.
    for (std::size_t i = entries_.size() - static_cast<std::size_t>(age - 1); i < entries_.size(); ++i) {
        if (entries_[i].whole) {
            return std::nullopt;
        }
        area.insert(area.end(), entries_[i].changed.begin(), entries_[i].changed.end());
    }
    return simplify(std::move(area));
}

void DamageHistory::record(std::vector<link::PixelRect> changed) {
    entries_.push_back(Entry{simplify(std::move(changed)), false});
    if (entries_.size() > depth) {
        entries_.pop_front();
    }
}

void DamageHistory::recordWhole(int width, int height) {
    // Ages reaching back to this entry get no area: after two later partial draws, age 3 is
    // answered but age 4 is not.
    entries_.push_back(Entry{{link::PixelRect{0, 0, width, height}}, true});
    if (entries_.size() > depth) {
        entries_.pop_front();
    }
}

} // namespace orvane::receiver
