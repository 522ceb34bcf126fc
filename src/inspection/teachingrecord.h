#pragma once
// Whether this camera has been taught, kept outside PARAM.db, in two places:
//   - "taught.json" beside PARAM.db (the working directory, with the
//     template folders): {"regions": how many regions the last stored set
//     held, "stored_at": when}. It travels with the project groups (it is one
//     of the working entries that a group saves and brings back);
//   - the same record outside those files, "/userdata/taught.json" under the
//     data root, which also names the folder it vouches for ("folder", the
//     absolute path of PARAM.db's folder): a fault that takes the working
//     files together (PARAM.db and taught.json gone at once) leaves it.
// Both are written (replaced whole) when a region set with regions is first
// stored or loaded, and again whenever the stored count changes; a set
// stored without regions marks the camera untaught again. A project switch
// makes the outside record follow the project's own (followWorkingRecord);
// a factory reset removes both (forget).
//
// A taught camera whose regions come back from PARAM.db empty, unreadable
// or from a stand-in database must not run as a first start (which passes
// every cycle): the parameter store reads these records to tell the two
// apart. The camera counts as taught when either says so; a record that
// exists but cannot be read counts as taught. Main thread only, like the
// store.
#include <QString>

class TeachingRecord {
public:
    static constexpr char kFileName[] = "taught.json";

    // True when a record says the camera holds a taught region set.
    static bool taught();
    // A region set of `regions` regions was stored in PARAM.db: the records
    // follow it (nothing is written where one already says the same). A
    // write that fails is logged; that record keeps what it said.
    static void noteStored(int regions);
    // The outside record takes what the working folder's record says now
    // (removed when there is none): after a project switch.
    static void followWorkingRecord();
    // Removes both records (a factory reset). False when one stays (logged).
    static bool forget();
    // The outside record's path.
    static QString outsidePath();
};
