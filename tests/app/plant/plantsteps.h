// What the plant draws from a seed: its layouts, the steps of a plant
// floor and the plant's own changes, and how each is told in a trail.
#pragma once

#include <QtGlobal>

#include <cstdint>
#include <random>
#include <string>
#include <vector>

namespace plant {

constexpr int kDoor = 0b10;     // input 2, high while the safety door is closed
constexpr int kInput3 = 0b100;  // the semi-automatic layouts' start of the inspection
constexpr int kInput4 = 0b1000; // where it holds no mould, the release of "i_input3NoCheck"
// Each station's mould signal: the left (or only) mould on input 1, the
// turntable's right mould on input 4.
constexpr int kStationInput[2] = {0b1, 0b1000};
// The input a station's mould signal is wired to: with "i_backup_input_sub"
// 1 the left mould's is input 4, standing in for input 1.
inline int stationBit(bool backupInput, int station)
{
    return station == 0 && backupInput ? kInput4 : kStationInput[station];
}

// The optional process parameters a seed puts in force at its set-up.
struct PlantConfig {
    int debounceMs = 0;            // "i_shakeerase_time"
    bool trig2redetect = false;    // "i_ng_trig2redetect": an opening under an NG stop looks again
    bool sportCorrection = false;  // "s_sport_correction"
    // "h_use_ngtemp": the templates are pictures of NG parts. The plant
    // teaches every step with the part in the mould (its set-up samples
    // them again so, and every later sample is armed with the part in).
    bool ngTemplates = false;
    // "i_isNG1OK2": no stop at all; an NG pulses O1 and O3 for
    // "i_thimble_pulse" s, an OK pulses O2 for "i_closemold_pulse" s.
    bool ngPulses = false;
    int thimblePulseMs = 0;    // "i_thimble_pulse"
    int closemoldPulseMs = 0;  // "i_closemold_pulse"
    // "i_isAllSafeDoor": closing the safety door starts the mould step as
    // its trigger would.
    bool allSafeDoor = false;
    // "i_input3NoCheck": input 4 rising lets the held step's mould pass
    // unchecked, as noactionmold (drawn where input 4 holds no mould).
    bool input4NoCheck = false;
    // "i_isNG1CutT": O1 is not held at the trigger, only on a mould NG.
    bool ngCut = false;
    // "i_precut": O1 is not held at the trigger but this long before the
    // mould step's picture (0: held at the trigger).
    int precutMs = 0;
    // "i_backup_input_sub" 1: the left mould's signal is wired to input 4,
    // which stands in for input 1 (drawn where input 4 is nothing else).
    bool backupInput = false;
    // "i_isNG1Pulse_Muti": a mould NG sets no stop; 1 pulses O1 for
    // "i_closemold_pulse" s, 2 O1 and O3, 3 pulses nothing and holds O1
    // until the station's next inspected pass (clear_warn, setstatus
    // "stop"). O1 is not held at the trigger. 0: the NG stop. On the
    // turntable only 1 acts (2 and 3 keep the NG stop).
    int mouldNgPulse = 0;
};

enum class Layout { Standard, ProductDetection, SemiAutomatic, Turntable, TurntableSemiAutomatic, UserFlow, Group };

struct LayoutInfo {
    Layout layout;
    const char* name;
    int stations;
    bool semi;
    bool product;
    bool turntable;
    bool userFlow;
    // A group: the standard layout on a main camera with a sub camera (played
    // by the sub-camera simulator) whose answers come `subReplyMs` late.
    bool group;
    // The suite's seed: its steps reach a state where O1 must hold, in
    // which a fault that frees the machine shows (the test checks it).
    uint32_t suiteSeed;
    int subReplyMs = 0;  // drawn from the seed
    // The flow (the user flow or the standard layout) kept through a change
    // of the process parameters ("i_program_logic_custom" 1: no rebuild, a
    // cycle in flight goes on): drawn from the seed (odd seeds).
    bool keptFlow = false;
    // The turntable's right station starts with its regions but without a
    // template (untaught) until the plant samples it: drawn from the seed.
    bool rightUntaught = false;
    PlantConfig config{};  // drawn from the seed
};

inline const LayoutInfo kLayouts[] = {
    {Layout::Standard, "Standard", 1, false, false, false, false, false, 34},
    {Layout::ProductDetection, "ProductDetection", 1, false, true, false, false, false, 19},
    {Layout::SemiAutomatic, "SemiAutomatic", 1, true, false, false, false, false, 17},
    {Layout::Turntable, "Turntable", 2, false, false, true, false, false, 18},
    {Layout::TurntableSemiAutomatic, "TurntableSemiAutomatic", 2, true, false, true, false, false, 34},
    {Layout::UserFlow, "UserFlow", 1, false, false, false, true, false, 20},
    {Layout::Group, "Group", 1, false, false, false, false, true, 2},
};

// Steps count absolutely: a station's product step 2s, its mould step 2s+1.
inline int mouldStep(int station) { return 2 * station + 1; }
inline int stationOf(int step) { return step / 2; }
inline bool isMouldStep(int step) { return step % 2 == 1; }

// ---- What the plant draws ----

enum class Kind {
    Open,
    Close,
    IgnoreHold,  // the mould closes and opens again while O1 holds
    DoorOpen,
    DoorClose,
    Input3,
    PartIn,
    PartOut,
    LinkLost,
    LinkBack,
    WorkStop,
    WorkStart,
    ClearWarn,
    Release,
    ManualCatch,
    ParamTaken,
    ParamRefused,
    Terminate,
    Kill,
    ReleaseRace,  // the stopped mould closes and opens again around its release
    // Drawn beside the floor's own steps (drawPlantChanges):
    RestLevel,     // the rest level of O1, O2, O3 or O4 changed (choice 0-3)
    LayoutSwitch,  // "i_program_logic" switched between the standard layout and the turntable, or the user flow
    Teach,         // the steps in use the plant never taught get regions and a sample armed
    Resample,      // a sample armed: the next opening of each step in use is sampled
    ForceRestore,
    SubLost,  // the Group layout's sub camera loses its answer to the next work-event request
    Regions,  // a step in use gets no region, location regions only, or its taught regions back
    Cover,    // the sensor shows a covered lens, a corner lit away from the regions, the light out, or its scene again
    Stall,    // the sensor delivers no frame (choice 0), or delivers frames again (1)
    ShutUp,   // shutup_alarm
    SubLink,  // the Group layout's sub camera stops answering (choice 0: its link lost; 2: it restarts), or answers again (1)
    // The camera's main thread stands still for delayMs (choice 1: the
    // mould of `station` opens halfway through).
    MainStall,
    // A parameter the seed put in force changed: "i_shakeerase_time"
    // (choice 0), "s_sport_correction" (1), "i_ng_trig2redetect" (2); or a
    // mode turned over: "i_isNG1OK2" (3), "h_use_ngtemp" (4, the steps in
    // use taught again for it).
    ConfigChange,
    Defaults,         // restoredefaultparameters (the image parameters)
    ProjectSwitch,    // the working set kept as a project, switched to, and the camera restarted
    TemplateFromNg,   // settemp_fromng: NG picture `choice` of the mould step of `station`
    RemoveTemplates,  // removeobject: every template of the mould step of `station` but its master
    Input4,           // input 4 rises and falls again ("i_input3NoCheck")
    // system_initialize: the camera put back to its factory state and
    // started again, then set up again as at the start of the run.
    Initialize,
};

inline const char* const kReleaseRoutes[] = {"/dide/action/noactionmold", "/dide/action/redetect",
                                      "/dide/action/addtemplate"};
inline const char* const kTakenParams[] = {"s_filtersize", "s_moulding_delaytime", "i_isCloseAllow"};

struct Step {
    Kind kind = Kind::Open;
    int station = 0;        // Open, Close, IgnoreHold; ManualCatch's station when not aimed at the stop
    int choice = 0;         // Release: the route; ParamTaken: the key
    bool atStopped = true;  // Release, ManualCatch: aimed at the stopped step, else at another
    bool toggle = true;     // Open, Close: an open mould is closed, a closed one opened
    // Open, Close: both moulds change in one datagram of the module (the
    // moulds of the other station that are not yet as asked).
    bool together = false;
    // The next step comes `delayMs` after this one, without waiting for
    // what it set going: it lands during its cycles, releases and settles.
    bool quick = false;
    // ReleaseRace: when the mould opens again, relative to the release's
    // answer (negative: before the release is sent).
    int delayMs = 0;
};

// The optional parameters of seed `seed` (a stream of their own), and how
// they are told.
PlantConfig drawConfig(uint32_t seed, const LayoutInfo& layout);
std::string describeConfig(const PlantConfig& c);

// How a step is told in a trail.
std::string describe(const Step& s);

// The steps of seed `seed` on `layout`: the floor's, with the races, the
// plant's changes and the episodes drawn beside them from streams of
// their own.
std::vector<Step> drawSteps(uint32_t seed, const LayoutInfo& layout, int count);

}  // namespace plant
