/*
 * Computes the pet's shape as a pure function of action and time: a few shared sine waves drive
 * the fields an action moves, and the fields it leaves alone keep their defaults. Because every
 * pose is a complete set of numbers, two of them can be mixed field by field, and a blink can then
 * narrow the eyes of the result. Nothing is kept between calls, so the same action and time give
 * the same pose.
 */
#include "model/starfish/starfish_pose.h"

#include <cmath>

namespace pelican {

StarfishPose StarfishPose::action(StarfishAction action, double t)
{
    // The shared waves repeat after about 2.6 s (a), 1.05 s (s) and 3.5 s (b), each between -1 and
    // 1. The last one, c, runs from 0 to 1 and back in about 3.1 s and starts at 0; at 1.2 s it is
    // about 0.87.
    const double a = std::sin(2.4 * t);
    const double s = std::sin(6 * t);
    const double b = std::sin(1.8 * t);
    const double c = (1 - std::cos(2 * t)) / 2;

    StarfishPose p;
    // Slow breathing between 0.982 and 1.018. It stays in force for each action that does not
    // assign its own stretch below.
    p.stretch = 1 + 0.018 * b;
    using A = StarfishAction;
    // There is no default label, which lets compilers warn when a new action has no case here.
    switch (action) {
    case A::Sleeping: p.rotation = -12; p.offsetY = b; p.eyeOpen = 0.08; break;
    case A::Waking:
        p.stretch = 1 + 0.09 * c; p.gazeY = -2; p.eyeOpen = 0.18 + c; p.mouthCurve = 7;
        p.mouthOpen = c;
        break;
    case A::Idle: p.rotation = 4 * b; p.gazeX = a; p.mouthCurve = 7; break;
    case A::Listening:
        p.rotation = 3 * a + 12; p.gazeX = 3; p.eyeOpen = 1.1; p.mouthCurve = 2;
        break;
    case A::Thinking:
        p.rotation = 3 * b - 12; p.gazeX = 3; p.gazeY = -4; p.mouthOpen = 0.2;
        break;
    case A::Searching:
        p.rotation = 7 * a; p.gazeX = 6 * a; p.eyeOpen = 0.85; p.mouthCurve = 1;
        break;
    case A::Working: p.rotation = 3 * s - 4; p.gazeY = 3; p.eyeOpen = 0.55; break;
    case A::Excited:
        // Taking the absolute value of a makes two hops per wave, one about every 1.3 s, and keeps
        // offsetY between -5 and 0.
        p.stretch = 1 + 0.04 * s; p.offsetY = -5 * std::abs(a); p.eyeOpen = 1.15;
        p.mouthCurve = 7; p.mouthOpen = 0.7;
        break;
    case A::Surprised:
        p.stretch = 1.07; p.offsetY = -2 - c; p.eyeOpen = 1.25; p.mouthOpen = 1.3;
        break;
    case A::Suspicious:
        // Only leftEye leaves its default of 1, so the two eyes differ while eyeOpen stays at 1
        // and can still be scaled by a blink.
        p.rotation = 8; p.gazeX = 4 * b; p.leftEye = 0.35; p.mouthCurve = -2; p.browTilt = -0.65;
        break;
    case A::Angry:
        p.rotation = 3 * s; p.stretch = 0.96; p.eyeOpen = 0.65; p.mouthCurve = -8; p.browTilt = 1;
        break;
    case A::Drowsy:
        p.rotation = 8 * b - 6; p.offsetY = 2 * c; p.eyeOpen = 0.1 + 0.3 * c; p.mouthOpen = c;
        break;
    case A::Happy: p.rotation = 6 * a; p.offsetY = -c; p.eyeSmile = 1; p.mouthCurve = 12; break;
    case A::Curious:
        p.rotation = 3 * b - 15; p.gazeX = 3; p.gazeY = -4; p.leftEye = 1.15; p.mouthCurve = 7;
        p.mouthOpen = 0.25;
        break;
    case A::Confused: p.rotation = 13 * b; p.gazeX = -a; p.leftEye = 0.55; p.mouthCurve = -3; break;
    case A::Bored:
        p.rotation = 6; p.stretch = 0.96; p.gazeX = 4 * std::sin(t); p.eyeOpen = 0.35;
        p.mouthCurve = -1;
        break;
    case A::Proud:
        p.rotation = -6; p.stretch = 1.05; p.offsetY = -c; p.gazeY = -4; p.eyeOpen = 0.65;
        p.mouthCurve = 10;
        break;
    case A::Shy:
        p.rotation = 3 * b + 10; p.scale = 0.94; p.gazeX = -2; p.gazeY = 4; p.eyeOpen = 0.6;
        p.mouthCurve = 7; p.blush = 0.8;
        break;
    case A::Sad:
        p.rotation = -7; p.stretch = 0.95; p.gazeY = 4; p.eyeOpen = 0.55; p.mouthCurve = -9;
        p.browTilt = -0.7;
        break;
    case A::Laughing:
        p.rotation = 4 * s; p.stretch = 0.96 + 0.04 * s; p.eyeSmile = 1; p.mouthCurve = 12;
        p.mouthOpen = 1.2;
        break;
    case A::Scared:
        // A tremor of about three shakes per second, much faster than the shared waves, so it has
        // its own sine.
        p.offsetX = 1.3 * std::sin(19 * t); p.scale = 0.86; p.eyeOpen = 1.2; p.mouthOpen = 0.8;
        p.browTilt = -1;
        break;
    case A::Playful:
        p.rotation = 15 * a; p.gazeX = -3; p.leftEye = 0.12; p.mouthCurve = 10; p.mouthOpen = 0.6;
        break;
    case A::Celebrate:
        p.rotation = 9 * a; p.offsetY = -6 * std::abs(a); p.scale = 0.88; p.eyeSmile = 1;
        p.mouthCurve = 12; p.mouthOpen = 0.7;
        break;
    case A::Orbit:
        // Rotation and gaze use the same speed but sine and cosine, so the gaze is at its extreme
        // when the rotation passes through 0.
        p.rotation = 7 * std::sin(2.2 * t); p.scale = 0.84; p.gazeX = 3 * std::cos(2.2 * t);
        p.eyeOpen = 0.65; p.mouthCurve = 2;
        break;
    // Setting stretch to 1 switches the breathing off for this action.
    case A::Radar: p.stretch = 1; p.scale = 0.73; p.eyeOpen = 0.65; break;
    case A::Progress: p.scale = 0.73; p.eyeSmile = c; p.mouthCurve = 4 + 6 * c; break;
    case A::Spawning:
        // Follows c from a tilted, small and faint pet (scale 0.55, opacity 0.55) to an upright
        // one (0.95 and 1) after about 1.6 s, then runs back, since c is periodic.
        p.rotation = -15 * (1 - c); p.scale = 0.55 + 0.4 * c; p.opacity = 0.55 + 0.45 * c;
        p.eyeOpen = 0.4 + 0.6 * c; p.mouthCurve = 7;
        break;
    case A::Humming: p.rotation = 9 * b; p.eyeOpen = 0.7; p.mouthOpen = 0.5 + 0.3 * a; break;
    case A::Loading: p.rotation = 3 * a; p.scale = 0.9; p.gazeY = 4; break;
    case A::Dictating:
        p.rotation = 7; p.scale = 0.88; p.eyeOpen = 1.1; p.mouthCurve = 7;
        p.mouthOpen = 0.3 + 0.3 * std::abs(s);
        break;
    case A::Writing:
        p.rotation = 3 * a - 6; p.scale = 0.88; p.gazeX = 3 * a; p.gazeY = 5; p.eyeOpen = 0.65;
        p.mouthCurve = 7;
        break;
    case A::Sending:
        p.rotation = 12 * c; p.offsetX = 3 * a; p.scale = 0.88; p.gazeX = 4; p.mouthCurve = 9;
        break;
    case A::Receiving:
        p.rotation = -5 * a; p.scale = 0.88; p.gazeY = -4; p.eyeOpen = 1.1; p.mouthCurve = 7;
        p.mouthOpen = 0.4;
        break;
    case A::Uploading:
        p.stretch = 1 + 0.06 * a; p.offsetY = -2 * c; p.scale = 0.85; p.gazeY = -5;
        p.mouthCurve = 7;
        break;
    case A::Notifying:
        p.rotation = 8 * s; p.scale = 0.9; p.gazeX = 3; p.eyeSmile = 0.6; p.mouthCurve = 7;
        break;
    case A::Alerting: p.rotation = 3 * s; p.scale = 0.9; p.eyeOpen = 1.2; p.mouthOpen = 0.4; break;
    case A::Dragging:
        p.rotation = -15 * a; p.stretch = 1 - 0.08 * std::abs(a); p.offsetX = 5 * a;
        p.scale = 0.92; p.gazeX = 4 * a;
        break;
    case A::Bouncing:
        // Stretch and height share one wave: 0.92 at offset 0, and 1.08 at the far point of -8.
        p.stretch = 0.92 + 0.16 * std::abs(a); p.offsetY = -8 * std::abs(a); p.scale = 0.92;
        p.mouthCurve = 7; p.mouthOpen = 0.5;
        break;
    case A::PoweringDown:
        p.rotation = -10 * c; p.scale = 1 - 0.3 * c; p.opacity = 1 - 0.4 * c;
        p.eyeOpen = 1 - 0.93 * c;
        break;
    }
    return p;
}

StarfishPose StarfishPose::interpolate(const StarfishPose& from, const StarfishPose& to, double t)
{
    // A t of 0 gives a and 1 gives b up to rounding; rotations of -12 and 12 at 0.5 give 0. Each
    // field of the pose needs its own line below, because one left out would fall back to its
    // default during a fade.
    const auto mix = [t](double a, double b) { return a + (b - a) * t; };
    StarfishPose p;
    p.rotation = mix(from.rotation, to.rotation);
    p.stretch = mix(from.stretch, to.stretch);
    p.offsetY = mix(from.offsetY, to.offsetY);
    p.offsetX = mix(from.offsetX, to.offsetX);
    p.scale = mix(from.scale, to.scale);
    p.opacity = mix(from.opacity, to.opacity);
    p.gazeX = mix(from.gazeX, to.gazeX);
    p.gazeY = mix(from.gazeY, to.gazeY);
    p.eyeOpen = mix(from.eyeOpen, to.eyeOpen);
    p.leftEye = mix(from.leftEye, to.leftEye);
    p.rightEye = mix(from.rightEye, to.rightEye);
    p.eyeSmile = mix(from.eyeSmile, to.eyeSmile);
    p.mouthCurve = mix(from.mouthCurve, to.mouthCurve);
    p.mouthOpen = mix(from.mouthOpen, to.mouthOpen);
    p.browTilt = mix(from.browTilt, to.browTilt);
    p.blush = mix(from.blush, to.blush);
    return p;
}

// Works on a copy and scales eyeOpen alone, so differences between leftEye and rightEye survive;
// 0.55 with a factor of 0.1 becomes 0.055.
StarfishPose StarfishPose::blink(double factor) const
{
    StarfishPose p = *this;
    p.eyeOpen *= factor;
    return p;
}

} // namespace pelican
