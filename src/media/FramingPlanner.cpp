/*
 * Plans where a crop window narrower than the picture stands over a clip, from per-frame face
 * boxes and colour histograms. Frames split into shots where consecutive histograms differ by more
 * than a threshold. In each shot buildTracks links boxes into tracks, and one track becomes the
 * subject the window eases towards through a dead zone and a speed limit: the largest lasting one,
 * the one nearest a user correction, or one face of a pair. planPath writes the result as keys,
 * splitShots gives each shot's layout, and planSplitPicture splices the left and right half paths
 * into the one-picture path.
 */
#include "FramingPlanner.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <optional>
#include <utility>

namespace {

// One face followed through the frames of a shot.
struct Track
{
    // Parallel lists, one entry per frame the face was found in; samples holds ascending indices
    // into the whole analysis, not the shot.
    QList<int> samples;
    QList<double> centres;
    QList<double> widths;
    QList<double> rows;    // vertical centres
    QList<double> heights;
};

// Sorts a copy; an even count gives the upper middle value ([0.2, 0.4, 0.6, 0.8] gives 0.6), none
// gives 0.
double median(QList<double> values)
{
    if (values.isEmpty())
        return 0.0;
    std::sort(values.begin(), values.end());
    return values.at(values.size() / 2);
}

// Links each frame's faces to the nearest face of the frames before it (largest faces first).
QList<Track> buildTracks(const QList<FramingSample> &samples, int from, int to, double maxStep)
{
    QList<Track> tracks;
    for (int i = from; i < to; ++i) {
        QList<FaceBox> faces = samples.at(i).faces;
        // Larger faces choose first, so when two could continue one track the larger keeps it.
        std::sort(faces.begin(), faces.end(), [](const FaceBox &a, const FaceBox &b) { return a.w > b.w; });
        QList<bool> taken(tracks.size(), false);
        for (const FaceBox &face : std::as_const(faces)) {
            int best = -1;
            double bestDistance = 0.0;
            for (int k = 0; k < tracks.size(); ++k) {
                const Track &track = tracks.at(k);
                // A track takes at most one face per frame.
                if (taken.at(k) || track.samples.constLast() >= i)
                    continue;
                // The allowed move grows with the frames since the track was last seen, capped at
                // four. With maxStep 0.05, a face last at 0.40 two frames ago accepts 0.48 (0.08 ≤
                // 0.10); after six frames the limit is 0.20, not 0.30.
                const int gap = std::min(i - track.samples.constLast(), 4);
                const double distance = std::abs(track.centres.constLast() - face.cx);
                if (distance <= maxStep * gap && (best < 0 || distance < bestDistance)) {
                    best = k;
                    bestDistance = distance;
                }
            }
            if (best < 0) {
                tracks.append(Track{});
                taken.append(false);
                best = int(tracks.size()) - 1;
            }
            taken[best] = true;
            tracks[best].samples.append(i);
            tracks[best].centres.append(face.cx);
            tracks[best].widths.append(face.w);
            tracks[best].rows.append(face.cy);
            tracks[best].heights.append(face.h);
        }
    }
    return tracks;
}

// Frames of a shot of `count` a face must be found in to count as there.
int framesNeeded(int count, double persistence)
{
    // 10 frames at persistence 0.3 need 3; 3 frames need 2, the floor for any shot longer than one
    // frame.
    return count == 1 ? 1 : std::max(2, int(std::ceil(persistence * count)));
}

// Where shot s (of `starts`) begins and ends in clip time: halfway between the frames either side
// of a cut (or where the analysis placed the cut to the frame); the first begins at 0, the last
// never ends.
double cutBetween(const FramingAnalysis &analysis, int before, int after)
{
    // A recorded cut in (a, b] wins; otherwise the midpoint: frames at 2.0 s and 2.2 s give 2.1 s.
    const double a = analysis.samples.at(before).time;
    const double b = analysis.samples.at(after).time;
    for (const double cut : analysis.cuts) {
        if (cut > a && cut <= b)
            return cut;
    }
    return (a + b) / 2.0;
}

std::pair<double, double> shotSpan(const FramingAnalysis &analysis, const QList<int> &starts, int s)
{
    const int from = starts.at(s);
    const bool last = s + 1 >= starts.size();
    const int to = last ? int(analysis.samples.size()) : starts.at(s + 1);
    // The first shot starts at 0 and the last never ends, so every clip time falls in some shot.
    const double begin = s == 0 ? 0.0 : cutBetween(analysis, from - 1, from);
    const double end = last ? std::numeric_limits<double>::infinity() : cutBetween(analysis, to - 1, to);
    return {begin, end};
}

// The layout the user forced on the shot [shotStart, shotEnd): the last correction inside it.
FramingCorrection::Layout forcedLayout(const QList<FramingCorrection> &corrections, double clipStart,
                                       double shotStart, double shotEnd)
{
    // Corrections carry absolute times, so clipStart is subtracted; the last one in list order
    // inside the shot wins, AsFound when none.
    FramingCorrection::Layout layout = FramingCorrection::Layout::AsFound;
    for (const FramingCorrection &correction : corrections) {
        const double at = correction.time - clipStart;
        if (at >= shotStart && at < shotEnd)
            layout = correction.layout;
    }
    return layout;
}

// The two faces a split shot shows, left and right: the two largest of those found in at least
// `needed` frames (the more often found first among equals), when their usual boxes do not overlap.
struct FacePair
{
    const Track *left = nullptr;
    const Track *right = nullptr;
};

std::optional<FacePair> splitPair(const QList<Track> &tracks, int needed,
                                  FramingCorrection::Layout forced = FramingCorrection::Layout::AsFound)
{
    if (forced == FramingCorrection::Layout::OneFace)
        return std::nullopt;
    if (forced == FramingCorrection::Layout::Split) {
        // The user's word: the two faces found most often, side by side whatever their boxes.
        QList<const Track *> all;
        for (const Track &track : tracks)
            all.append(&track);
        if (all.size() < 2)
            return std::nullopt;
        // The sort is stable, so ties in frame count keep creation order; the pair is then put
        // left to right by median centre.
        std::stable_sort(all.begin(), all.end(),
                         [](const Track *a, const Track *b) { return a->samples.size() > b->samples.size(); });
        const Track *a = all.at(0);
        const Track *b = all.at(1);
        if (median(a->centres) > median(b->centres))
            std::swap(a, b);
        return FacePair{a, b};
    }
    // Unforced, only tracks seen in at least `needed` frames count, and the two widest by median
    // width (ties: more frames) are tried.
    QList<const Track *> stayed;
    for (const Track &track : tracks) {
        if (track.samples.size() >= needed)
            stayed.append(&track);
    }
    if (stayed.size() < 2)
        return std::nullopt;
    std::stable_sort(stayed.begin(), stayed.end(), [](const Track *a, const Track *b) {
        const double wa = median(a->widths);
        const double wb = median(b->widths);
        return wa != wb ? wa > wb : a->samples.size() > b->samples.size();
    });
    const Track *a = stayed.at(0);
    const Track *b = stayed.at(1);
    // Boxes overlap when they overlap across and down.
    const bool across = std::abs(median(a->centres) - median(b->centres)) < (median(a->widths) + median(b->widths)) / 2.0;
    const bool down = std::abs(median(a->rows) - median(b->rows)) < (median(a->heights) + median(b->heights)) / 2.0;
    if (across && down)
        return std::nullopt;
    if (median(a->centres) > median(b->centres))
        std::swap(a, b);
    return FacePair{a, b};
}

} // namespace

double FramingPlanner::windowWidth(int sourceW, int sourceH, int outW, int outH)
{
    // A non-positive size gives 1.0, a window as wide as the picture, which the planner treats as
    // nothing to follow.
    if (sourceW <= 0 || sourceH <= 0 || outW <= 0 || outH <= 0)
        return 1.0;
    // The export's crop: min(iw, ih * outW / outH) wide.
    const double width = double(sourceH) * outW / outH;
    // 1920×1080 to 1080×1920 gives 1080·1080/1920 = 607.5 px, about 0.316 of the width; a wider
    // target clamps to 1.
    return std::clamp(width / sourceW, 0.0, 1.0);
}

double FramingPlanner::histogramDistance(const QVector<float> &a, const QVector<float> &b)
{
    if (a.isEmpty() || b.isEmpty() || a.size() != b.size())
        return 0.0;
    double sum = 0.0;
    for (qsizetype i = 0; i < a.size(); ++i)
        sum += std::abs(double(a.at(i)) - double(b.at(i)));
    // Half the L1 distance: for histograms that each sum to 1 it lies in 0..1. Histograms that
    // cannot be compared give 0, so they never start a shot.
    return sum / 2.0;
}

QList<int> FramingPlanner::shotStarts(const QList<FramingSample> &samples, double threshold)
{
    QList<int> starts;
    if (samples.isEmpty())
        return starts;
    starts.append(0);
    for (int i = 1; i < samples.size(); ++i) {
        if (histogramDistance(samples.at(i - 1).histogram, samples.at(i).histogram) > threshold)
            starts.append(i);
    }
    return starts;
}

FramingPath FramingPlanner::plan(const FramingAnalysis &analysis, double windowWidth,
                                 const QList<FramingCorrection> &corrections, double clipStart)
{
    return plan(analysis, windowWidth, corrections, clipStart, Params{});
}

FramingPath FramingPlanner::plan(const FramingAnalysis &analysis, double windowWidth,
                                 const QList<FramingCorrection> &corrections, double clipStart,
                                 const Params &params)
{
    return planPath(analysis, windowWidth, corrections, clipStart, params, Follow::Subject);
}

FramingPlanner::SplitPaths FramingPlanner::planSplit(const FramingAnalysis &analysis, double windowWidth)
{
    return planSplit(analysis, windowWidth, Params{});
}

FramingPlanner::SplitPaths FramingPlanner::planSplit(const FramingAnalysis &analysis, double windowWidth,
                                                     const Params &params,
                                                     const QList<FramingCorrection> &corrections, double clipStart)
{
    // Two passes over the same analysis, one following the left face of each split shot, one the
    // right.
    return {planPath(analysis, windowWidth, corrections, clipStart, params, Follow::LeftOfTwo),
            planPath(analysis, windowWidth, corrections, clipStart, params, Follow::RightOfTwo)};
}

namespace {

// The value of a path just before time b (the value before a jump at b).
double valueBefore(const FramingPath &path, double b)
{
    const QList<FramingKeyframe> &keys = path.keys;
    if (keys.isEmpty())
        return 0.5;
    // The first key at or after b is interpolated towards from the key before it, so at a jump at
    // b this gives the value before the jump, where positionAt gives the one after.
    qsizetype next = 0;
    while (next < keys.size() && keys.at(next).time < b)
        ++next;
    if (next == 0)
        return keys.constFirst().position;
    if (next >= keys.size())
        return keys.constLast().position;
    const FramingKeyframe &a = keys.at(next - 1);
    const FramingKeyframe &c = keys.at(next);
    const double span = c.time - a.time;
    return span <= 0.0 ? c.position : a.position + (c.position - a.position) * (b - a.time) / span;
}

// One half's window over the whole clip: `half` in the split shots, `single` in the others.
QList<FramingKeyframe> splice(const FramingPath &single, const FramingPath &half, const QList<SplitShot> &shots)
{
    QList<FramingKeyframe> out;
    for (qsizetype s = 0; s < shots.size(); ++s) {
        const double a = shots.at(s).start;
        const bool last = s + 1 >= shots.size();
        const double b = last ? std::numeric_limits<double>::infinity() : shots.at(s + 1).start;
        const FramingPath &from = shots.at(s).split ? half : single;
        // Each shot takes its source's value at its start, the source's keys strictly inside it
        // and, unless last, the value just before the next start; the next shot's start key at the
        // same time turns a change of source into a jump.
        out.append({a, from.positionAt(a)});
        for (const FramingKeyframe &key : from.keys) {
            if (key.time > a && key.time < b)
                out.append(key);
        }
        if (!last)
            out.append({b, valueBefore(from, b)});
    }
    return out;
}

} // namespace

FramingPath FramingPlanner::planSplitPicture(const FramingAnalysis &analysis, double windowWidth,
                                             const QList<FramingCorrection> &corrections, double clipStart)
{
    return planSplitPicture(analysis, windowWidth, corrections, clipStart, Params{});
}

FramingPath FramingPlanner::planSplitPicture(const FramingAnalysis &analysis, double windowWidth,
                                             const QList<FramingCorrection> &corrections, double clipStart,
                                             const Params &params)
{
    // An empty one-picture path, the centred crop, is returned as it is without computing a
    // layout.
    FramingPath path = plan(analysis, windowWidth, corrections, clipStart, params);
    if (path.isEmpty())
        return path;
    const QList<SplitShot> shots = splitShots(analysis, params, corrections, clipStart);
    // The layout is kept even with no shot split: the strip offers to force one.
    path.layout = shots;
    // With no split shot topKeys and bottomKeys stay empty, which cropFilter reads as one picture.
    if (std::none_of(shots.cbegin(), shots.cend(), [](const SplitShot &s) { return s.split; }))
        return path;
    const SplitPaths halves = planSplit(analysis, windowWidth, params, corrections, clipStart);
    path.topKeys = splice(path, halves.top, shots);
    path.bottomKeys = splice(path, halves.bottom, shots);
    return path;
}

FramingPath FramingPlanner::planPath(const FramingAnalysis &analysis, double windowWidth,
                                     const QList<FramingCorrection> &corrections, double clipStart,
                                     const Params &params, Follow follow)
{
    FramingPath path;
    path.windowWidth = std::clamp(windowWidth, 0.0, 1.0);
    const QList<FramingSample> &samples = analysis.samples;
    if (!analysis.ok || samples.isEmpty() || path.windowWidth >= 1.0 - 1e-6 || path.windowWidth <= 0.0)
        return path;

    const double w = path.windowWidth;
    // The centre must stay in [w/2, 1 - w/2] for the window to stay inside; toPosition maps that
    // onto 0..1. With w = 0.3, centre 0.5 gives 0.5 and centre 0.1 clamps to 0.15, giving 0.
    const double lowest = w / 2.0;
    const double highest = 1.0 - w / 2.0;
    const auto inside = [&](double centre) { return std::clamp(centre, lowest, highest); };
    const auto toPosition = [&](double centre) { return (inside(centre) - lowest) / (1.0 - w); };

    const QList<int> starts = shotStarts(samples, params.shotThreshold);
    QList<FramingKeyframe> centres; // keys in centre space first
    // Carried across shots: a shot with no subject keeps the window where the last one left it.
    double centre = 0.5;
    for (int s = 0; s < starts.size(); ++s) {
        const int from = starts.at(s);
        const int to = s + 1 < starts.size() ? starts.at(s + 1) : int(samples.size());
        const int count = to - from;
        const auto [shotStart, shotEnd] = shotSpan(analysis, starts, s);
        path.shotStarts.append(shotStart);

        // The user's word for this shot, if any: the last correction that falls inside it (one
        // that only forces the split names no face).
        std::optional<double> corrected;
        // Only corrections naming a place count here, not those forcing a split; the last in list
        // order wins.
        for (const FramingCorrection &correction : corrections) {
            const double at = correction.time - clipStart;
            if (at >= shotStart && at < shotEnd && correction.layout != FramingCorrection::Layout::Split)
                corrected = std::clamp(correction.centre, 0.0, 1.0);
        }
        const FramingCorrection::Layout forced = forcedLayout(corrections, clipStart, shotStart, shotEnd);

        // The subject: one of the two faces of a shot split for two, when this path follows one;
        // otherwise a face found in enough of the shot's frames, the largest, or the one nearest
        // the user's correction.
        const QList<Track> tracks = buildTracks(samples, from, to, params.trackDistance);
        const int needed = framesNeeded(count, params.minPersistence);
        const Track *subject = nullptr;
        // Only the half paths look for a pair; the one-picture path always takes the ordinary
        // choice below.
        const std::optional<FacePair> pair =
            follow == Follow::Subject ? std::nullopt : splitPair(tracks, needed, forced);
        // A split forced on a shot with fewer than two faces: the picture's left and right quarters.
        std::optional<double> fixed;
        // A pair gives each half its own face; a forced split with fewer than two tracks gives
        // fixed quarters; otherwise, a half path included, the ordinary one-picture choice
        // applies.
        if (pair) {
            subject = follow == Follow::LeftOfTwo ? pair->left : pair->right;
        } else if (follow != Follow::Subject && forced == FramingCorrection::Layout::Split) {
            fixed = follow == Follow::LeftOfTwo ? 0.25 : 0.75;
        } else {
            double best = 0.0;
            // Among tracks seen often enough: with a correction, the nearest by median centre
            // within half a window; without, the widest median box, ties to the more often seen.
            // None qualifying leaves subject null.
            for (const Track &track : tracks) {
                if (track.samples.size() < needed)
                    continue;
                if (corrected) {
                    const double distance = std::abs(median(track.centres) - *corrected);
                    if (distance <= w / 2.0 && (!subject || distance < best)) {
                        subject = &track;
                        best = distance;
                    }
                } else {
                    const double size = median(track.widths);
                    if (!subject || size > best
                        || (size == best && track.samples.size() > subject->samples.size())) {
                        subject = &track;
                        best = size;
                    }
                }
            }
        }

        // Where the window wants to be at each frame of the shot.
        QList<std::optional<double>> targets(count);
        // Each sighting sets its frame's target; gaps take the last value and frames before the
        // first sighting take the first. find_if always succeeds, since the subject was seen at
        // least once in this shot.
        if (subject) {
            for (int k = 0; k < subject->samples.size(); ++k)
                targets[subject->samples.at(k) - from] = subject->centres.at(k);
            std::optional<double> last;
            for (auto &target : targets) {
                if (target)
                    last = target;
                else
                    target = last;
            }
            const std::optional<double> first = *std::find_if(targets.cbegin(), targets.cend(),
                                                              [](const auto &t) { return t.has_value(); });
            for (auto &target : targets) {
                if (!target)
                    target = first;
            }
        } else if (fixed || corrected) {
            // A fixed quarter or correction holds for the whole shot; with neither and no subject,
            // targets stay empty and the window stays put.
            for (auto &target : targets)
                target = fixed ? fixed : corrected;
        }

        // The shot opens on its subject (a jump after a cut); without one it keeps the last place.
        const double before = centre;
        // The window jumps to the first target at the shot's start; from the second shot on, two
        // keys at shotStart, the old centre then the new, make that jump.
        if (targets.constFirst())
            centre = inside(*targets.constFirst());
        if (s > 0)
            centres.append({shotStart, before});
        centres.append({shotStart, centre});
        bool moving = false;
        for (int k = 0; k < count; ++k) {
            const int i = from + k;
            // Frame 0 is already on target. Later frames follow with hysteresis: a move starts
            // once the target is over deadZone·w away and stops within settle·w, each step at most
            // maxSpeed·dt. With w 0.3, deadZone 0.1, maxSpeed 0.2/s and frames 0.2 s apart, a
            // target 0.1 away (over 0.03) starts a move of 0.04 per frame.
            if (k > 0 && targets.at(k)) {
                const double dt = std::max(samples.at(i).time - samples.at(i - 1).time, 0.0);
                const double distance = inside(*targets.at(k)) - centre;
                if (std::abs(distance) > params.deadZone * w)
                    moving = true;
                if (moving) {
                    const double reach = params.maxSpeed * dt;
                    centre = inside(centre + std::clamp(distance, -reach, reach));
                    if (std::abs(inside(*targets.at(k)) - centre) <= params.settle * w)
                        moving = false;
                }
            }
            // Clamping to shotStart keeps every key at or after the shot's start keys, so times
            // ascend.
            centres.append({std::max(samples.at(i).time, shotStart), centre});
        }
    }

    // Into positions of the free width, dropping points that lie on the line through their
    // neighbours (jumps are kept).
    for (const FramingKeyframe &key : std::as_const(centres)) {
        // Exact repeats are dropped; while the last two keys and the new point are collinear the
        // middle one goes: (0, 0.2), (1, 0.3), then (2, 0.4) give cross 0.1·2 - 0.2·1 = 0. A
        // zero-length segment stops this, keeping jumps.
        FramingKeyframe point{key.time, toPosition(key.position)};
        if (!path.keys.isEmpty() && path.keys.constLast() == point)
            continue;
        while (path.keys.size() >= 2) {
            const FramingKeyframe &a = path.keys.at(path.keys.size() - 2);
            const FramingKeyframe &b = path.keys.constLast();
            const double ab = b.time - a.time;
            const double bc = point.time - b.time;
            if (ab <= 1e-9 || bc <= 1e-9)
                break;
            const double cross = (b.position - a.position) * (point.time - a.time)
                                 - (point.position - a.position) * ab;
            if (std::abs(cross) > 1e-6)
                break;
            path.keys.removeLast();
        }
        path.keys.append(point);
    }
    return path;
}

QList<SplitShot> FramingPlanner::splitShots(const FramingAnalysis &analysis)
{
    return splitShots(analysis, Params{});
}

QList<SplitShot> FramingPlanner::splitShots(const FramingAnalysis &analysis, const Params &params,
                                            const QList<FramingCorrection> &corrections, double clipStart)
{
    QList<SplitShot> shots;
    const QList<FramingSample> &samples = analysis.samples;
    if (!analysis.ok || samples.isEmpty())
        return shots;
    const QList<int> starts = shotStarts(samples, params.shotThreshold);
    for (int s = 0; s < starts.size(); ++s) {
        const int from = starts.at(s);
        const int to = s + 1 < starts.size() ? starts.at(s + 1) : int(samples.size());
        SplitShot shot;
        const auto [shotStart, shotEnd] = shotSpan(analysis, starts, s);
        shot.start = shotStart;
        const FramingCorrection::Layout forced = forcedLayout(corrections, clipStart, shotStart, shotEnd);

        const QList<Track> tracks = buildTracks(samples, from, to, params.trackDistance);
        // A found or forced pair splits the shot around each face's median box; a split forced
        // with fewer than two tracks uses the quarters and leaves rows at 0.5.
        if (const std::optional<FacePair> pair =
                splitPair(tracks, framesNeeded(to - from, params.minPersistence), forced)) {
            shot.split = true;
            shot.topCentre = median(pair->left->centres);
            shot.bottomCentre = median(pair->right->centres);
            shot.topRow = median(pair->left->rows);
            shot.bottomRow = median(pair->right->rows);
        } else if (forced == FramingCorrection::Layout::Split) {
            shot.split = true;
            shot.topCentre = 0.25;
            shot.bottomCentre = 0.75;
        }
        shots.append(shot);
    }
    return shots;
}
