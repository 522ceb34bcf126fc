#include "plantsteps.h"

#include <algorithm>

namespace plant {

namespace {

// The plant's changes, beside the floor's steps.
std::string describeDrawn(const Step& s)
{
    switch (s.kind) {
    case Kind::RestLevel:
        return "setparams \"i_output" + std::to_string(s.choice + 1) + "_init_status\" (the rest level of O" +
               std::to_string(s.choice + 1) + " turned over)";
    case Kind::LayoutSwitch:
        return "setparams \"i_program_logic\" or \"s_action_productdetect\" (the layout switched: the turntable, the product "
               "step, the user flow" +
               std::string(s.choice == 1 ? ", an open mould that owes nothing as it stands)" : ")");
    case Kind::Teach: return "teach the steps in use the plant never taught (their regions, a sample armed)";
    case Kind::Resample: return std::string("resample \"remove_template\" ") + (s.choice == 1 ? "true" : "false");
    case Kind::ForceRestore: return "forcerestore";
    case Kind::SubLost: return "the sub camera loses its answer to the next work-event request";
    case Kind::Cover:
        return s.choice == 0   ? "the lens is covered"
               : s.choice == 1 ? "only a corner away from the regions is lit"
               : s.choice == 2 ? "the light goes out"
                               : "the camera sees its scene again";
    case Kind::ShutUp: return "shutup_alarm";
    case Kind::MainStall:
        return "the camera's main thread stands still for " + std::to_string(s.delayMs) + " ms" +
               (s.choice == 1 ? ", mould " + std::to_string(s.station + 1) + " opening halfway through" : std::string());
    case Kind::SubLink:
        return s.choice == 0   ? "the sub camera stops answering (its link is lost)"
               : s.choice == 2 ? "the sub camera restarts (its link is lost until it is back)"
                               : "the sub camera answers again";
    case Kind::Stall:
        return s.choice == 0 ? "the sensor stalls (it delivers no frame)" : "the sensor delivers frames again";
    case Kind::ConfigChange:
        return std::string("setparams ") +
               (s.choice == 0   ? "\"i_shakeerase_time\" (the debounce time changed)"
                : s.choice == 1 ? "\"s_sport_correction\" (turned over)"
                : s.choice == 2 ? "\"i_ng_trig2redetect\" (turned over)"
                : s.choice == 3 ? "\"i_isNG1OK2\" (turned over: no stop at all, NG and OK pulses)"
                                : "\"h_use_ngtemp\" (turned over: the templates pictures of NG parts, or of the scene "
                                  "that passes; every step in use taught again so)");
    case Kind::Defaults: return "restoredefaultparameters";
    case Kind::ProjectSwitch: return "chgproj_operate: the working set kept as a project and switched to (a restart)";
    case Kind::TemplateFromNg:
        return "settemp_fromng: NG picture " + std::to_string(s.choice) + " of step " +
               std::to_string(mouldStep(s.station)) + " as a template";
    case Kind::RemoveTemplates:
        return "removeobject: every template of step " + std::to_string(mouldStep(s.station)) + " but its master";
    case Kind::Initialize:
        return "system_initialize: the factory reset, the camera started again and set up again as at the start";
    case Kind::Regions:
        return std::string("setallparams: the regions of the step in use number ") + std::to_string(s.station + 1) +
               (s.choice == 0 ? " removed" : s.choice == 1 ? " cut to its location regions (nothing inspects)"
                                                         : " set back as taught");
    default: return "?";
    }
}

// A step of an episode: a mould opened stays open, one closed stays closed.
Step episodeStep(Kind kind, int station = 0)
{
    Step s;
    s.kind = kind;
    s.station = station;
    s.toggle = false;
    return s;
}

// A short run of steps that single draws rarely reach: a stop named when
// work starts or the link comes back, on a mould (or both) opened with a
// part in while nothing inspected, then the other station's manual_catch
// or a release of the stopped step. The stop is the only hold on the
// machine then: no cycle's own hold stands behind it. With both turntable
// moulds stopped, a release aimed at the stop named second comes first.
// Or, before the release, the stopped mould opens again (the part taken
// out first, or not), as a machine that ignores the hold does: a
// noactionmold then releases the stop, never that opening.
std::vector<Step> drawEpisode(std::mt19937& rng, const LayoutInfo& layout)
{
    const bool linkLost = rng() % 2 != 0;
    const int first = int(rng() % uint32_t(layout.stations));
    const bool both = layout.stations > 1 && rng() % 2 != 0;
    std::vector<Step> out;
    out.push_back(episodeStep(linkLost ? Kind::LinkLost : Kind::WorkStop));
    out.push_back(episodeStep(Kind::PartIn));
    out.push_back(episodeStep(Kind::Open, first));
    if (both)
        out.push_back(episodeStep(Kind::Open, 1 - first));
    out.push_back(episodeStep(linkLost ? Kind::LinkBack : Kind::WorkStart));
    Step last;
    if (rng() % 3 == 0) {
        if (rng() % 2 != 0)
            out.push_back(episodeStep(Kind::PartOut));
        out.push_back(episodeStep(Kind::IgnoreHold, first));
        last.kind = Kind::Release;
        last.choice = 0;
        last.atStopped = true;
    } else if (rng() % 2 != 0) {
        last.kind = Kind::ManualCatch;
        last.atStopped = false;
    } else {
        last.kind = Kind::Release;
        // noactionmold or redetect: a stop no NG set keeps no picture to
        // add as a template.
        last.choice = rng() % 3 == 0 ? 1 : 0;
        last.atStopped = true;
        // With both stations stopped, the release is aimed at the stop
        // named second, then a noactionmold at the one the run state names.
        if (both) {
            last.atStopped = false;
            out.push_back(last);
            last.choice = 0;
            last.atStopped = true;
        }
    }
    out.push_back(last);
    return out;
}

// The plant's changes, drawn between the floor's steps from a stream of
// their own (the floor's steps of a seed stay as they were): a rest level
// turned over, a sample armed, the forced restore, and on the standard and
// turntable layouts a switch between the two (the product step switched off
// and on in its layout), followed a few steps later
// by the teaching of the steps it brought into use. Meanwhile those steps
// meet openings untaught.
void drawPlantChanges(uint32_t seed, const LayoutInfo& layout, std::vector<Step>* steps)
{
    std::mt19937 rng(seed * 2246822519u + 97u * uint32_t(layout.layout) + 1u);
    // A kept flow is not rebuilt by a change of the layout either. Not on a
    // group: docs/api.md does not say what a change of the layout on the
    // main camera does to its sub camera (the steps its work events ask of
    // it, what it holds for the turntable's right station).
    const bool switches = !layout.semi && !layout.userFlow && !layout.group && !layout.keptFlow;
    std::vector<Step> out;
    int teachIn = -1;  // floor steps left until the teaching after a switch
    for (const Step& floor : *steps) {
        if (teachIn == 0) {
            Step t;
            t.kind = Kind::Teach;
            out.push_back(t);
        }
        if (teachIn >= 0)
            --teachIn;
        if (rng() % 8 == 0) {
            Step s;
            const uint32_t pick = rng() % (switches ? 12u : 9u);
            s.choice = int(rng() % 2);
            if (pick < 3) {
                s.kind = Kind::RestLevel;
            } else if (pick < 6) {
                s.kind = Kind::Resample;
            } else if (pick < 9) {
                s.kind = Kind::ForceRestore;
            } else {
                s.kind = Kind::LayoutSwitch;
                if (teachIn < 0)
                    teachIn = 1 + int(rng() % 4);
            }
            out.push_back(s);
        }
        out.push_back(floor);
    }
    *steps = out;
}

// On the Group layout, now and then (a stream of its own, so that the
// other layouts draw what they drew before): the sub camera loses its
// answer to the next work-event request, so that the work event loses its
// result, and the operator gives the forced restore a few steps later.
void drawLostAnswers(uint32_t seed, const LayoutInfo& layout, std::vector<Step>* steps)
{
    if (!layout.group)
        return;
    std::mt19937 rng(seed * 2246822519u + 3144134277u);
    std::vector<Step> out;
    int restoreIn = -1;  // steps left until the forced restore after a loss
    for (const Step& drawn : *steps) {
        if (restoreIn == 0) {
            Step restore;
            restore.kind = Kind::ForceRestore;
            out.push_back(restore);
        }
        if (restoreIn >= 0)
            --restoreIn;
        if (rng() % 22 == 0) {
            Step lost;
            lost.kind = Kind::SubLost;
            out.push_back(lost);
            if (restoreIn < 0)
                restoreIn = 3 + int(rng() % 8);
        }
        out.push_back(drawn);
    }
    *steps = out;
}

// On the turntable, now and then (a stream of its own): the left mould
// stopped by a part, the right mould opening during that stop (kept for
// the right station), the turntable switched to the standard layout, and
// the left stop released: the right mould's opening is owed still, by the
// standard layout's mould step.
void drawSwitchEpisodes(uint32_t seed, const LayoutInfo& layout, std::vector<Step>* steps)
{
    if (layout.layout != Layout::Turntable)
        return;
    std::mt19937 rng(seed * 2246822519u + 2654435761u);
    Step release = episodeStep(Kind::Release);
    release.choice = 0;
    release.atStopped = true;
    std::vector<Step> out;
    for (const Step& drawn : *steps) {
        if (rng() % 40 == 0)
            for (const Step& e : {episodeStep(Kind::PartIn), episodeStep(Kind::Open, 0), episodeStep(Kind::Open, 1),
                                  episodeStep(Kind::LayoutSwitch), release})
                out.push_back(e);
        out.push_back(drawn);
    }
    out.resize(steps->size());
    *steps = out;
}

// Now and then (a stream of its own; not on a group): a step in use loses the regions
// that inspect (none left, or its location regions alone), so that its
// openings are inspected by nothing, and a few steps later gets its
// taught regions back.
void drawRegionChanges(uint32_t seed, const LayoutInfo& layout, std::vector<Step>* steps)
{
    // On a group the sub camera played here answers for its own regions,
    // which the plant does not see: the main camera's regions stay.
    if (layout.group)
        return;
    std::mt19937 rng(seed * 2246822519u + uint32_t(layout.layout) * 668265263u + 2654435769u);
    std::vector<Step> out;
    int backIn = -1;  // steps left until the regions are set back
    Step back;
    back.kind = Kind::Regions;
    back.choice = 2;
    for (const Step& drawn : *steps) {
        if (backIn == 0)
            out.push_back(back);
        if (backIn >= 0)
            --backIn;
        if (backIn < 0 && rng() % 20 == 0) {
            Step cut;
            cut.kind = Kind::Regions;
            cut.station = int(rng() % 2);
            cut.choice = int(rng() % 2);
            back.station = cut.station;
            out.push_back(cut);
            backIn = 2 + int(rng() % 8);
        }
        out.push_back(drawn);
    }
    *steps = out;
}

// A step the plant draws beside the floor's: `kind`, with `choice`.
Step drawnStep(Kind kind, int choice)
{
    Step s;
    s.kind = kind;
    s.choice = choice;
    return s;
}

// Now and then (one drawn step in `every`, by `rng`) the step `begin`
// gives, and 2 to 1 + `spread` steps later `end`.
template <class Begin>
void insertEpisodes(std::mt19937& rng, uint32_t every, uint32_t spread, const Step& end, std::vector<Step>* steps,
                    Begin begin)
{
    std::vector<Step> out;
    int endIn = -1;  // steps left until `end`
    for (const Step& drawn : *steps) {
        if (endIn == 0)
            out.push_back(end);
        if (endIn >= 0)
            --endIn;
        if (endIn < 0 && rng() % every == 0) {
            out.push_back(begin());
            endIn = 2 + int(rng() % spread);
        }
        out.push_back(drawn);
    }
    *steps = out;
}

// Now and then (a stream of its own): the camera sees nothing where its
// regions look (the lens covered, a corner lit away from them, the light
// out), and a few steps later its scene again.
void drawCovers(uint32_t seed, const LayoutInfo& layout, std::vector<Step>* steps)
{
    std::mt19937 rng(seed * 2246822519u + uint32_t(layout.layout) * 374761393u + 668265263u);
    insertEpisodes(rng, 25, 6, drawnStep(Kind::Cover, 3), steps,
                   [&rng] { return drawnStep(Kind::Cover, int(rng() % 3)); });
}

// Now and then (a stream of its own): the sensor stalls, delivering no
// frame, and a few steps later delivers frames again.
void drawStalls(uint32_t seed, const LayoutInfo& layout, std::vector<Step>* steps)
{
    std::mt19937 rng(seed * 3266489917u + uint32_t(layout.layout) * 2246822519u + 1181783497u);
    insertEpisodes(rng, 40, 5, drawnStep(Kind::Stall, 1), steps, [] { return drawnStep(Kind::Stall, 0); });
}

// On the Group layout, now and then (a stream of its own): the sub camera
// stops answering, and a few steps later answers again.
void drawSubLinks(uint32_t seed, const LayoutInfo& layout, std::vector<Step>* steps)
{
    if (!layout.group)
        return;
    std::mt19937 rng(seed * 668265263u + 374761393u);
    // Half the time the sub camera restarts instead (a stream of its own,
    // so that the episodes stay where they were).
    std::mt19937 how(seed * 374761393u + 1181783497u);
    insertEpisodes(rng, 30, 5, drawnStep(Kind::SubLink, 1), steps,
                   [&how] { return drawnStep(Kind::SubLink, how() % 2 == 0 ? 0 : 2); });
}

// Before one drawn step in `every` (by `rng`), the step `make` gives.
template <class Make>
void insertNowAndThen(std::mt19937& rng, uint32_t every, std::vector<Step>* steps, Make make)
{
    std::vector<Step> out;
    for (const Step& drawn : *steps) {
        if (rng() % every == 0)
            out.push_back(make());
        out.push_back(drawn);
    }
    *steps = out;
}

// After one drawn step in `every` (by `rng`), the steps `add` appends.
template <class Add>
void appendNowAndThen(std::mt19937& rng, uint32_t every, std::vector<Step>* steps, Add add)
{
    std::vector<Step> out;
    for (const Step& drawn : *steps) {
        out.push_back(drawn);
        if (rng() % every == 0)
            add(&out);
    }
    *steps = out;
}

// noactionmold aimed at the stop the run state names, once for each
// station's.
void releaseTheNamedStops(std::vector<Step>* out)
{
    Step release = episodeStep(Kind::Release);
    release.choice = 0;
    release.atStopped = true;
    out->push_back(release);
    out->push_back(release);
}

// Now and then (a stream of its own) the rest level of O3 or O4 turns
// over.
void drawOtherRestLevels(uint32_t seed, const LayoutInfo& layout, std::vector<Step>* steps)
{
    std::mt19937 rng(seed * 374761393u + uint32_t(layout.layout) * 668265263u + 2246822519u);
    insertNowAndThen(rng, 35, steps, [&rng] { return drawnStep(Kind::RestLevel, 2 + int(rng() % 2)); });
}

// Now and then (a stream of its own) the operator silences the alarm.
void drawShutUps(uint32_t seed, const LayoutInfo& layout, std::vector<Step>* steps)
{
    std::mt19937 rng(seed * 1181783497u + uint32_t(layout.layout) * 2654435761u + 3266489917u);
    insertNowAndThen(rng, 30, steps, [] { return drawnStep(Kind::ShutUp, 0); });
}

// Now and then (a stream of its own) the camera's main thread stands
// still for a while, not long enough for a link to count as lost; half the
// time a mould opens meanwhile.
void drawMainStalls(uint32_t seed, const LayoutInfo& layout, std::vector<Step>* steps)
{
    std::mt19937 rng(seed * 1597334677u + uint32_t(layout.layout) * 3266489917u + 668265263u);
    insertNowAndThen(rng, 30, steps, [&rng, &layout] {
        Step stall;
        stall.kind = Kind::MainStall;
        stall.delayMs = 300 + int(rng() % 1201);
        stall.choice = int(rng() % 2);
        stall.station = int(rng() % uint32_t(layout.stations));
        return stall;
    });
}

// Now and then (a stream of its own) a setting changes: a parameter the
// seed put in force (the debounce time, motion correction, the re-detect
// of an opening under a stop), the image parameters put back to their
// defaults, the working set switched to as a project (the camera
// restarts); and the teaching of a mould step in use: an NG picture added
// as a template, or every template but the master removed. Not where the
// templates are pictures of NG parts (an NG picture there is what they
// show already), nor on a group, whose sub camera keeps its own.
void drawSettingChanges(uint32_t seed, const LayoutInfo& layout, std::vector<Step>* steps)
{
    std::mt19937 rng(seed * 3266489917u + uint32_t(layout.layout) * 1181783497u + 2654435769u);
    const bool teaches = !layout.config.ngTemplates && !layout.group;
    insertNowAndThen(rng, 18, steps, [&rng, &layout, teaches] {
        const uint32_t pick = rng() % (teaches ? 6u : 4u);
        Step s;
        s.station = int(rng() % uint32_t(layout.stations));
        s.choice = int(rng() % 3);
        s.kind = pick == 0   ? Kind::ConfigChange
                 : pick == 1 ? Kind::Defaults
                 : pick == 2 ? Kind::ProjectSwitch
                 : pick == 3 ? Kind::ConfigChange
                 : pick == 4 ? Kind::TemplateFromNg
                             : Kind::RemoveTemplates;
        // The oldest NG picture kept (index 0) is there once the step has
        // had an NG since the start; now and then the next.
        if (s.kind == Kind::TemplateFromNg)
            s.choice = s.choice == 2 ? 1 : 0;
        return s;
    });
}

// Now and then (a stream of its own, rarer than the changes above) a mode
// the seed drew at its set-up turns over: "i_isNG1OK2" (choice 3), not
// on the user flow, which refuses it, nor on a flow kept through changes
// (not rebuilt, it would not take the mode), nor beside "i_isNG1CutT" or
// "i_precut", which take O1 from the trigger as well, nor on the suite's
// seed, which is there to reach a hold; "h_use_ngtemp" (choice 4), not on
// a group nor where the turntable's right station starts untaught (as
// drawConfig says). Where both may turn over, one of the two.
void drawModeChanges(uint32_t seed, const LayoutInfo& layout, std::vector<Step>* steps)
{
    const bool pulses = !layout.userFlow && !layout.keptFlow && !layout.config.ngCut && layout.config.precutMs == 0 &&
                        layout.config.mouldNgPulse == 0 && seed != layout.suiteSeed;
    const bool ngTemplates = !layout.group && !layout.rightUntaught;
    if (!pulses && !ngTemplates)
        return;
    std::mt19937 rng(seed * 668265263u + uint32_t(layout.layout) * 2246822519u + 1013904223u);
    insertNowAndThen(rng, 30, steps, [&rng, pulses, ngTemplates] {
        const bool first = rng() % 2 == 0;
        return drawnStep(Kind::ConfigChange, pulses && (first || !ngTemplates) ? 3 : 4);
    });
}

// Where input 4 lets the held step pass unchecked, now and then (a stream
// of its own) it rises.
void drawInput4Releases(uint32_t seed, const LayoutInfo& layout, std::vector<Step>* steps)
{
    if (!layout.config.input4NoCheck)
        return;
    std::mt19937 rng(seed * 1597334677u + uint32_t(layout.layout) * 374761393u + 3266489917u);
    insertNowAndThen(rng, 12, steps, [] { return drawnStep(Kind::Input4, 0); });
}

// On the semi-automatic layouts, now and then (a stream of its own, so
// that their seeds draw what they drew before): "i_program_logic" switched
// between the semi-automatic standard layout and the semi-automatic
// turntable ("s_semi_automatic" stays), followed a few steps later by the
// teaching of the steps it brought into use: the turntable's right
// station, until then, meets its openings untaught. On the turntable input
// 4 is the right mould: not where the seed makes it something else
// ("i_backup_input_sub" 1, "i_input3NoCheck"). On the semi-automatic
// standard layout, from its first switch on, one of four openings or
// closings the floor draws is the right mould's (a mould no step hears
// while the standard layout is in force).
void drawSemiSwitches(uint32_t seed, const LayoutInfo& layout, std::vector<Step>* steps)
{
    if (!layout.semi || layout.config.backupInput || layout.config.input4NoCheck)
        return;
    std::mt19937 rng(seed * 668265263u + uint32_t(layout.layout) * 2246822519u + 1013904223u);
    std::vector<Step> out;
    int teachIn = -1;  // steps left until the teaching after a switch
    bool switched = false;
    for (Step drawn : *steps) {
        if (teachIn == 0)
            out.push_back(drawnStep(Kind::Teach, 0));
        if (teachIn >= 0)
            --teachIn;
        if (rng() % 25 == 0) {
            out.push_back(drawnStep(Kind::LayoutSwitch, 0));
            switched = true;
            if (teachIn < 0)
                teachIn = 1 + int(rng() % 4);
        }
        if (switched && layout.stations == 1 && drawn.toggle && !drawn.together &&
            (drawn.kind == Kind::Open || drawn.kind == Kind::Close) && rng() % 4 == 0)
            drawn.station = 1;
        out.push_back(drawn);
    }
    *steps = out;
}

// On the user flow, now and then (a stream of its own, so that its seeds
// draw what they drew before): "i_program_logic" switched between the user
// flow (-1) and the standard layout (0). The user flow in force is the
// standard layout stored as it is (its steps in use are the standard
// layout's: nothing to teach after a switch). Half the time (choice 1) a
// mould open whose opening owes nothing is switched as it stands (under
// the user flow, its hold standing past its verdict); else (0) it is
// closed first. Not where the flow is kept through changes
// ("i_program_logic_custom" 1: a change of the layout rebuilds nothing
// either).
void drawUserFlowSwitches(uint32_t seed, const LayoutInfo& layout, std::vector<Step>* steps)
{
    if (!layout.userFlow || layout.keptFlow)
        return;
    std::mt19937 rng(seed * 3266489917u + uint32_t(layout.layout) * 374761393u + 1597334677u);
    insertNowAndThen(rng, 25, steps, [&rng] { return drawnStep(Kind::LayoutSwitch, int(rng() % 2)); });
}

// On the semi-automatic layouts where drawSemiSwitches draws, now and then
// (a stream of its own, drawn last over the steps of every stream above,
// so that each of those lands where it did): a switch while an opening
// waits for its input-3 inspection. The stops the run state names are
// released first (noactionmold, once per station), a mould opens (the
// turntable's either, or both), the layout is switched and input 3 comes;
// then the steps the switch brought into use are taught.
void drawWaitingSwitches(uint32_t seed, const LayoutInfo& layout, std::vector<Step>* steps)
{
    if (!layout.semi || layout.config.backupInput || layout.config.input4NoCheck)
        return;
    std::mt19937 rng(seed * 3266489917u + uint32_t(layout.layout) * 668265263u + 2654435761u);
    appendNowAndThen(rng, 20, steps, [&rng](std::vector<Step>* out) {
        const uint32_t which = rng() % 4;
        releaseTheNamedStops(out);
        if (which != 1)
            out->push_back(episodeStep(Kind::Open, 0));
        if (which != 0)
            out->push_back(episodeStep(Kind::Open, 1));
        out->push_back(episodeStep(Kind::LayoutSwitch));
        out->push_back(episodeStep(Kind::Input3));
        out->push_back(episodeStep(Kind::Teach));
    });
}

// On the layout with product detection, now and then (a stream of its
// own, drawn last): the product step's stop released by a manual_catch
// whose look passes. The link is up, work running, the sensor delivering
// frames, the stops the run state names are released first
// (noactionmold), the mould is closed and emptied, the lens covered and
// the mould opened (the product step's picture shows nothing: its NG names
// its stop, the mould step not yet inspected), the lens uncovered and a
// manual_catch aimed at the stopped step: its pass must run on into the
// mould step, which owes the opening its look. Only where the stop and the opening hold O1 (not in the modes
// that take O1 from the trigger or make an NG a pulse).
void drawProductReleases(uint32_t seed, const LayoutInfo& layout, std::vector<Step>* steps)
{
    const PlantConfig& c = layout.config;
    if (!layout.product || c.ngPulses || c.ngCut || c.precutMs > 0 || c.mouldNgPulse != 0)
        return;
    std::mt19937 rng(seed * 2654435761u + uint32_t(layout.layout) * 3266489917u + 1181783497u);
    appendNowAndThen(rng, 20, steps, [](std::vector<Step>* out) {
        out->push_back(episodeStep(Kind::LinkBack));
        out->push_back(episodeStep(Kind::WorkStart));
        out->push_back(drawnStep(Kind::Stall, 1));
        releaseTheNamedStops(out);
        out->push_back(episodeStep(Kind::Close));
        out->push_back(episodeStep(Kind::PartOut));
        out->push_back(drawnStep(Kind::Cover, 0));
        out->push_back(episodeStep(Kind::Open));
        out->push_back(drawnStep(Kind::Cover, 3));
        Step caught = episodeStep(Kind::ManualCatch);
        caught.atStopped = true;
        out->push_back(caught);
    });
}

// On about one seed in four (a stream of its own), once, at a step after
// the tenth: the operator's factory reset (system_initialize), after which
// the plant sets the camera up again as at its start.
void drawInitializations(uint32_t seed, const LayoutInfo& layout, std::vector<Step>* steps)
{
    std::mt19937 rng(seed * 1181783497u + uint32_t(layout.layout) * 1597334677u + 374761393u);
    if (rng() % 4 != 0 || steps->size() <= 10)
        return;
    const size_t at = 10 + rng() % (steps->size() - 10);
    steps->insert(steps->begin() + std::ptrdiff_t(at), drawnStep(Kind::Initialize, 0));
}

// Now and then (a stream of its own) where both moulds are drawn, an
// opening or a closing changes both in one datagram of the module.
void drawTogether(uint32_t seed, const LayoutInfo& layout, std::vector<Step>* steps)
{
    if (layout.stations < 2 && !(layout.layout == Layout::Standard && !layout.keptFlow))
        return;
    std::mt19937 rng(seed * 2654435761u + uint32_t(layout.layout) * 1597334677u + 2246822519u);
    for (Step& s : *steps)
        if ((s.kind == Kind::Open || s.kind == Kind::Close) && s.toggle && rng() % 8 == 0)
            s.together = true;
}

// Events that land at any moment, drawn from a stream of their own (the
// steps drawn above stay those of the seed): a share of the steps is
// followed at once (0-200 ms) by the next, so that openings, part in or
// out, link cuts, releases, restarts and parameter changes land during the
// cycles, releases and settles it set going. And now and then a stopped
// mould with a part in opens again around its release: before it, during
// its cycle (0-200 ms after its answer), or after it.
void drawRaces(uint32_t seed, const LayoutInfo& layout, int count, std::vector<Step>* steps)
{
    std::mt19937 rng(seed * 2246822519u + uint32_t(layout.layout) * 3266489917u + 374761393u);
    std::vector<Step> out;
    for (const Step& drawn : *steps) {
        if (rng() % 14 == 0) {
            Step back;
            back.kind = Kind::LinkBack;
            Step start;
            start.kind = Kind::WorkStart;
            Step race;
            race.kind = Kind::ReleaseRace;
            race.station = int(rng() % uint32_t(layout.stations));
            race.choice = rng() % 4 == 0 ? 1 : (rng() % 3 == 0 ? 2 : 0);
            const uint32_t when = rng() % 4;
            race.delayMs = when == 0 ? -300 : when == 3 ? 1500 : int(rng() % 201);  // 1500: 500 ms after its answer
            for (const Step& e : {back, start, race})
                out.push_back(e);
        }
        Step s = drawn;
        s.quick = rng() % 4 == 0;
        s.delayMs = int(rng() % 201);
        out.push_back(s);
    }
    // On the user flow, and where the flow is kept through a change of the
    // process parameters ("i_program_logic_custom" 1), now and then a
    // change lands during an opening's cycle: on a kept flow the cycle goes
    // on, interrupted by a stop named for its mould, and its pass, begun
    // before that stop, is no release of it. On a kept flow the mould is
    // closed first, so that the opening is one (an open mould's opening
    // would close it). A stream of its own, so that the steps above stay
    // those of the seed.
    if (layout.userFlow || layout.keptFlow) {
        std::mt19937 changes(seed * 2246822519u + 1013904223u);
        for (size_t i = 0; i + 1 < out.size(); ++i) {
            if (out[i].kind != Kind::Open || changes() % 6 != 0)
                continue;
            if (layout.keptFlow) {
                out[i].toggle = false;
                out.insert(out.begin() + std::ptrdiff_t(i), episodeStep(Kind::Close, out[i].station));
                ++i;
            }
            out[i].quick = true;
            out[i].delayMs = 30 + int(changes() % 200);
            // The mould's delay before the look turned over: a cycle that
            // waits 1 s before its look is long enough for the next one.
            Step change;
            change.kind = Kind::ParamTaken;
            change.choice = 1;
            out.insert(out.begin() + std::ptrdiff_t(i) + 1, change);
            ++i;
        }
    }
    if (int(out.size()) > count)
        out.resize(size_t(count));
    *steps = out;
}

}  // namespace

std::string describe(const Step& s)
{
    const std::string mould = " mould " + std::to_string(s.station + 1);
    const std::string aim = s.atStopped ? " aimed at the stopped step" : " aimed at another step";
    switch (s.kind) {
    case Kind::Open: return s.together ? std::string("open moulds 1 and 2 in one datagram") : "open" + mould;
    case Kind::Close: return s.together ? std::string("close moulds 1 and 2 in one datagram") : "close" + mould;
    case Kind::IgnoreHold: return "the machine ignores the hold: close and open again" + mould;
    case Kind::DoorOpen: return "open the safety door";
    case Kind::DoorClose: return "close the safety door";
    case Kind::Input3: return "input 3 (start the inspection)";
    case Kind::Input4: return "input 4 rises (\"i_input3NoCheck\": the held step passes unchecked)";
    case Kind::PartIn: return "a part falls in";
    case Kind::PartOut: return "the part is taken out";
    case Kind::LinkLost: return "the IO link is lost";
    case Kind::LinkBack: return "the IO link comes back";
    case Kind::WorkStop: return "setstatus \"stop\"";
    case Kind::WorkStart: return "setstatus \"start\"";
    case Kind::ClearWarn: return "clear_warn";
    case Kind::Release: return std::string(kReleaseRoutes[s.choice]).substr(13) + aim;
    case Kind::ManualCatch: return "manual_catch" + aim;
    case Kind::ParamTaken: return std::string("setparams ") + kTakenParams[s.choice] + " (taken)";
    case Kind::ParamRefused: return "setparams \"c_start_flawdetect\":\"yes\" (refused)";
    case Kind::Terminate: return "SIGTERM and restart";
    case Kind::Kill: return "SIGKILL and restart";
    case Kind::RestLevel:
    case Kind::LayoutSwitch:
    case Kind::Teach:
    case Kind::Resample:
    case Kind::ForceRestore:
    case Kind::SubLost:
    case Kind::Regions:
    case Kind::Cover:
    case Kind::Stall:
    case Kind::ShutUp:
    case Kind::SubLink:
    case Kind::MainStall:
    case Kind::ConfigChange:
    case Kind::Defaults:
    case Kind::ProjectSwitch:
    case Kind::TemplateFromNg:
    case Kind::RemoveTemplates:
    case Kind::Initialize: return describeDrawn(s);
    case Kind::ReleaseRace:
        return "mould " + std::to_string(s.station + 1) + " closes while held and opens again " +
               (s.delayMs < 0      ? std::to_string(-s.delayMs) + " ms before "
                : s.delayMs >= 1000 ? std::to_string(s.delayMs - 1000) + " ms after the answer to "
                                    : std::to_string(s.delayMs) + " ms after sending ") +
               std::string(kReleaseRoutes[s.choice]).substr(13) + " aimed at the stopped step";
    }
    return "?";
}

PlantConfig drawConfig(uint32_t seed, const LayoutInfo& layout)
{
    std::mt19937 rng(seed * 2246822519u + uint32_t(layout.layout) * 2654435761u + 3266489917u);
    PlantConfig c;
    const uint32_t debounce = rng() % 4;
    c.debounceMs = debounce == 2 ? 200 : debounce == 3 ? 500 : 0;
    c.trig2redetect = rng() % 3 == 0;
    c.sportCorrection = rng() % 4 == 0;
    // Drawn after the ones above, so that a seed keeps what it drew before.
    // The templates as NG pictures: not on a group (the sub camera played
    // here answers for its own regions, taught nothing by the plant), nor
    // where the turntable's right station starts untaught (the set-up's
    // sample of the part would teach it).
    const bool ngTemplates = rng() % 4 == 0;
    c.ngTemplates = ngTemplates && !layout.group && !layout.rightUntaught;
    // No stop at all: refused by the user flow, whose units have no
    // after-detect parts (docs/api.md: "refused are ..., "i_isNG1OK2", ...").
    // Not on the suite's seed either: it is there to reach a state where O1
    // must hold, and with no stop at all O1 never holds.
    const bool ngPulses = rng() % 4 == 0;
    c.ngPulses = ngPulses && !layout.userFlow && seed != layout.suiteSeed;
    // Pulses short beside the plant's settle (a second of quiet), so that
    // an O1 still active once the plant has settled is no pulse.
    c.thimblePulseMs = 200 + 100 * int(rng() % 4);
    c.closemoldPulseMs = 200 + 100 * int(rng() % 4);
    // The safety door's start, and input 4's release: not on the user
    // flow (they are options of the layouts), nor on a group (the sub
    // camera played here does not take part in them). Input 4 only where
    // it holds no mould: not on the turntable, nor on a standard layout
    // that may switch to it.
    const bool door = rng() % 4 == 0;
    const bool input4 = rng() % 4 == 0;
    c.allSafeDoor = door && !layout.userFlow && !layout.group;
    const bool input4Free = !layout.userFlow && !layout.group && !layout.turntable &&
                            !(layout.layout == Layout::Standard && !layout.keptFlow);
    c.input4NoCheck = input4 && input4Free;
    // O1 held only on a mould NG: refused by the user flow, as "i_isNG1OK2"
    // is, and not beside it; not on the suite's seed, which is there to
    // reach a hold from an opening.
    const bool cut = rng() % 5 == 0;
    c.ngCut = cut && !layout.userFlow && !c.ngPulses && seed != layout.suiteSeed;
    // The pre-cut: not on the user flow (its file holds its own starts),
    // not beside the two modes above, which take O1 from the trigger as
    // well, and not on the suite's seed.
    const bool precut = rng() % 5 == 0;
    const int precutMs = 200 + 100 * int(rng() % 4);
    if (precut && !layout.userFlow && !c.ngPulses && !c.ngCut && seed != layout.suiteSeed)
        c.precutMs = precutMs;
    // Input 4 standing in for input 1: only where input 4 holds no mould,
    // as above, and is not input 4's release.
    const bool backup = rng() % 5 == 0;
    c.backupInput = backup && input4Free && !c.input4NoCheck;
    // The mould's NG without a stop (1 an O1 pulse, 2 O1 and O3 pulses, 3
    // no pulse: the NG holds O1 as its cycle's hold until the station's
    // next inspected pass, clear_warn or setstatus "stop"): refused by the
    // user flow as "i_isNG1OK2" is; not beside the three modes above,
    // which take O1 as well, nor on the suite's seed. A stream of its own
    // turns the value drawn into 3 on about a third of the seeds, and lets
    // it stand on the turntable on about a third (the rest keep 1 there, as
    // before): there only 1 acts, another value keeps the NG stop and O1
    // held at the trigger.
    const bool ngPulse = rng() % 5 == 0;
    const int ngPulseValue = 1 + int(rng() % 2);
    std::mt19937 pulseRng(seed * 1597334677u + uint32_t(layout.layout) * 3812015801u + 2891336453u);
    const bool noPulse = pulseRng() % 3 == 0;
    const bool turntableStands = pulseRng() % 3 == 0;
    const int value = noPulse ? 3 : ngPulseValue;
    if (ngPulse && !layout.userFlow && !c.ngPulses && !c.ngCut && c.precutMs == 0 && seed != layout.suiteSeed)
        c.mouldNgPulse = layout.turntable && !turntableStands ? 1 : value;
    return c;
}

std::string describeConfig(const PlantConfig& c)
{
    return "\"i_shakeerase_time\" " + std::to_string(c.debounceMs / 1000.0).substr(0, 3) + ", \"i_ng_trig2redetect\" " +
           (c.trig2redetect ? "true" : "false") + ", \"s_sport_correction\" " + (c.sportCorrection ? "true" : "false") +
           ", \"h_use_ngtemp\" " + (c.ngTemplates ? "true" : "false") + ", \"i_isNG1OK2\" " +
           (c.ngPulses ? "true (\"i_thimble_pulse\" " + std::to_string(c.thimblePulseMs / 1000.0).substr(0, 3) +
                             ", \"i_closemold_pulse\" " + std::to_string(c.closemoldPulseMs / 1000.0).substr(0, 3) + ")"
                       : std::string("false")) +
           ", \"i_isAllSafeDoor\" " + (c.allSafeDoor ? "true" : "false") + ", \"i_input3NoCheck\" " +
           (c.input4NoCheck ? "true" : "false") + ", \"i_isNG1CutT\" " + (c.ngCut ? "true" : "false") +
           ", \"i_precut\" " + std::to_string(c.precutMs / 1000.0).substr(0, 3) + ", \"i_backup_input_sub\" " +
           (c.backupInput ? "1" : "0") + ", \"i_isNG1Pulse_Muti\" " + std::to_string(c.mouldNgPulse) +
           (c.mouldNgPulse != 0
                ? " (\"i_closemold_pulse\" " + std::to_string(c.closemoldPulseMs / 1000.0).substr(0, 3) + ")"
                : std::string());
}

std::vector<Step> drawSteps(uint32_t seed, const LayoutInfo& layout, int count)
{
    std::mt19937 rng(seed * 2654435761u + uint32_t(layout.layout));
    struct Weight {
        Kind kind;
        int weight;
    };
    std::vector<Weight> table = {
        {Kind::Open, 150},       {Kind::Close, 150},       {Kind::IgnoreHold, 20},  {Kind::DoorOpen, 20},
        {Kind::DoorClose, 25},   {Kind::PartIn, 90},       {Kind::PartOut, 90},     {Kind::LinkLost, 20},
        {Kind::LinkBack, 60},    {Kind::WorkStop, 20},     {Kind::WorkStart, 50},   {Kind::ClearWarn, 10},
        {Kind::Release, 150},    {Kind::ManualCatch, 70},  {Kind::ParamTaken, 15},  {Kind::ParamRefused, 10},
        {Kind::Terminate, 5},    {Kind::Kill, 5},
    };
    if (layout.semi)
        table.push_back({Kind::Input3, 110});
    int total = 0;
    for (const Weight& w : table)
        total += w.weight;
    std::vector<Step> steps;
    while (int(steps.size()) < count) {
        if (rng() % 12 == 0) {
            for (const Step& s : drawEpisode(rng, layout))
                if (int(steps.size()) < count)
                    steps.push_back(s);
            continue;
        }
        int pick = int(rng() % uint32_t(total));
        Step s;
        for (const Weight& w : table) {
            if (pick < w.weight) {
                s.kind = w.kind;
                break;
            }
            pick -= w.weight;
        }
        // Where the layout may switch to the turntable, its right mould is
        // drawn too (a mould no step hears until the switch).
        const uint32_t station = rng();
        s.station = layout.layout == Layout::Standard && !layout.keptFlow ? (station % 4 == 3 ? 1 : 0)
                                                                          : int(station % uint32_t(layout.stations));
        s.choice = int(rng() % 3);  // the release route or the parameter changed
        // A manual_catch aims at the stopped station or step half the
        // time, a release three times in four.
        s.atStopped = s.kind == Kind::ManualCatch ? rng() % 2 != 0 : rng() % 4 != 0;
        steps.push_back(s);
    }
    drawRaces(seed, layout, count, &steps);
    drawPlantChanges(seed, layout, &steps);
    drawLostAnswers(seed, layout, &steps);
    drawSwitchEpisodes(seed, layout, &steps);
    drawRegionChanges(seed, layout, &steps);
    drawCovers(seed, layout, &steps);
    drawStalls(seed, layout, &steps);
    drawTogether(seed, layout, &steps);
    drawShutUps(seed, layout, &steps);
    drawOtherRestLevels(seed, layout, &steps);
    drawSubLinks(seed, layout, &steps);
    drawMainStalls(seed, layout, &steps);
    drawSettingChanges(seed, layout, &steps);
    drawInput4Releases(seed, layout, &steps);
    // A right station left untaught is taught some steps in.
    if (layout.rightUntaught) {
        std::mt19937 teach(seed * 2246822519u + 1597334677u);
        size_t at = 5 + teach() % 30;
        // No sample is armed before that teaching: the untaught station's
        // openings until then meet the stand-in, not a sample.
        for (size_t i = 0; i < std::min(at, steps.size());) {
            if (steps[i].kind == Kind::Resample) {
                steps.erase(steps.begin() + std::ptrdiff_t(i));
                --at;
            } else {
                ++i;
            }
        }
        if (at < steps.size()) {
            Step t;
            t.kind = Kind::Teach;
            steps.insert(steps.begin() + std::ptrdiff_t(at), t);
        }
    }
    // Last, so that every step above lands where it did before.
    drawSemiSwitches(seed, layout, &steps);
    drawModeChanges(seed, layout, &steps);
    drawInitializations(seed, layout, &steps);
    drawUserFlowSwitches(seed, layout, &steps);
    drawWaitingSwitches(seed, layout, &steps);
    drawProductReleases(seed, layout, &steps);
    return steps;
}


}  // namespace plant
