#pragma once
// Whether this camera has been taught, kept outside PARAM.db: the file
// "taught.json" beside PARAM.db (the working directory, with the template
// folders), {"regions": how many regions the last stored set held,
// "stored_at": when}. It is written (replaced whole) when a region set with
// regions is first stored or loaded, and again whenever the stored count
// changes; a set stored without regions marks the camera untaught again.
//
// A taught camera whose regions come back from PARAM.db empty, unreadable
// or from a stand-in database must not run as a first start (which passes
// every cycle): the parameter store reads this record to tell the two
// apart. A record that exists but cannot be read counts as taught.
//
// The file travels with the project groups (it is one of the working
// entries that a group saves and brings back). Main thread only, like the
// store.
#include <QString>

class TeachingRecord {
public:
    static constexpr char kFileName[] = "taught.json";

    // True when the record says the camera holds a taught region set.
    static bool taught();
    // A region set of `regions` regions was stored in PARAM.db: the record
    // follows it (nothing is written when it already says the same). A write
    // that fails is logged; the record keeps what it said.
    static void noteStored(int regions);
};
