/*
 * Computes the outlines of four ribbons orbiting the body at a given moment, as closed paths ready
 * to fill. Each ribbon is sampled along 2.5 radians of a tilted ellipse, given an edge on either
 * side, and cut where it passes between front and back. Nothing is kept between calls, so the same
 * time gives the same sections.
 */
#include "ui/starfish/starfish_ribbon.h"

#include <algorithm>
#include <cmath>
#include <numbers>
#include <vector>

namespace pelican {

namespace {

struct StarfishRibbonSample {
    double angle;
    QPointF centre;
    QPointF unitTangent;
    double halfWidth;
    QPointF a;
    QPointF b;
};

} // namespace

QList<StarfishRibbonSection> StarfishRibbon::sections(double time)
{
    constexpr double pi = std::numbers::pi;
    // Non-finite time falls back to 1.2 s and negative time to 0; the daily wrap keeps the sine
    // arguments small.
    const double t = std::isfinite(time) ? std::fmod(std::max(time, 0.0), 86400.0) : 1.2;
    const double phi = 0.32 * std::sin(0.65 * t) - 0.42;
    const double cp = std::cos(phi);
    const double sp = std::sin(phi);
    QList<StarfishRibbonSection> out;
    for (int i = 0; i < 4; ++i) {
        const double r = 37 + 2.3 * i;
        const double k = 0.27 + 0.025 * i;
        const double head = 2.2 * t - 0.24 * i;
        const double tail = head - 2.5;
        std::vector<double> angles;
        angles.reserve(40);
        for (int j = 0; j <= 32; ++j)
            angles.push_back(tail + 2.5 * j / 32);
        // The band turns front to back where cos changes sign; a sample there keeps the seam exact.
        for (double n = std::ceil((tail - pi / 2) / pi); n * pi + pi / 2 < head; n += 1) {
            const double a = n * pi + pi / 2;
            if (a > tail)
                angles.push_back(a);
        }
        // A crossing is appended last, but the walk below needs rising angles.
        std::sort(angles.begin(), angles.end());

        std::vector<StarfishRibbonSample> samples;
        samples.reserve(angles.size());
        for (const double th : angles) {
            const QPointF c(50 + r * std::sin(th) * cp + k * r * std::cos(th) * sp,
                48 + r * std::sin(th) * sp - k * r * std::cos(th) * cp);
            const QPointF tangent(r * std::cos(th) * cp - k * r * std::sin(th) * sp,
                r * std::cos(th) * sp + k * r * std::sin(th) * cp);
            const double g = std::max(std::hypot(tangent.x(), tangent.y()), 0.001);
            // The half-width grows from 0.65 at the tail to 1.8 at the head; halfway along it is
            // 1.225.
            const double w = 0.65 + 1.15 * (th - tail) / 2.5;
            const QPointF n = QPointF(-tangent.y(), tangent.x()) * (w / g);
            samples.push_back({ th, c, tangent / g, w, c + n, c - n });
        }

        const int last = int(samples.size()) - 1;
        int s = 0;
        while (s < last) {
            // The midpoint decides the side because cos at the crossing itself is zero up to
            // rounding.
            const bool front = std::cos((samples[s].angle + samples[s + 1].angle) / 2) >= 0;
            int e = s + 1;
            while (e < last && (std::cos((samples[e].angle + samples[e + 1].angle) / 2) >= 0) == front)
                ++e;
            QPainterPath path(samples[s].a);
            for (int q = s + 1; q <= e; ++q)
                path.lineTo(samples[q].a);
            // The control point lies two half-widths out, so the rounded head reaches one
            // half-width past its centre; a cut gets a straight edge instead.
            if (e == last)
                path.quadTo(samples[e].centre + samples[e].unitTangent * (2 * samples[e].halfWidth), samples[e].b);
            else
                path.lineTo(samples[e].b);
            for (int q = e - 1; q >= s; --q)
                path.lineTo(samples[q].b);
            if (s == 0)
                path.quadTo(samples[s].centre - samples[s].unitTangent * (2 * samples[s].halfWidth), samples[s].a);
            path.closeSubpath();
            // Both sections carry the whole ribbon's ends, so a gradient continues unbroken across
            // the cut.
            out.push_back({ path, front, i, samples.front().centre, samples.back().centre });
            s = e;
        }
    }
    return out;
}

} // namespace pelican
