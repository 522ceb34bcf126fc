#pragma once
// The operator's releases of a stop (a no-check, re-detect or add-template
// passport, the forced restore's no-check among them): whether a release
// can act on the stop it was given for, and the release acting on it now.
//
// Every rule about a release lives here: it acts on the stop it is aimed
// at, now, or it is refused with its reason in the log files and nothing
// is done; it is never queued for a later opening. Refused on a sub camera
// (the main camera holds and releases), while a link is down, while
// detection is stopped, while a unit works, when no stop holds the machine
// (the refusal names what holds output 1 or 2 then), when it is aimed at a
// step that is not a stopped one, for "addtemplate" when the stop has no
// picture to take, and for "noactionmold" when it names no camera whose NG
// it would let pass.
//
// Threads: a member of the flow manager, on the main thread with it.
#include "flow/flowunit_passport.h"

#include <QString>
#include <QStringList>

#include <functional>

class Product_Manager;

class OperatorReleases {
public:
    // Works on the manager's groups, run state and IO frame; the manager
    // owns this object.
    explicit OperatorReleases(Product_Manager& manager) : manager(manager) {}

    // Offers `passport` to the stopped unit at once, unless it is refused;
    // `whenTaken` is called once the unit took it (a route answers there,
    // once). Returns why it was refused; empty when the unit took it.
    QString take(const FlowUnit_Passport& passport, const std::function<void()>& whenTaken = {});
    // Why "addtemplate" for the cameras `cameras` cannot take a picture of
    // the stopped cycle of unit `unitAbs`: a stop named where nothing
    // inspected the mould (a start, a link's return, a start of work, an
    // interrupted cycle) has none; and of an NG stop, every camera named
    // passed (nothing to add), or a camera named that judged it NG cannot
    // store its picture: this camera no longer keeps one or keeps one that
    // shows no scene, or a sub camera said so with its NG. Names the
    // cameras, why, and the releases that can act. Empty when it can, or
    // when no stop holds the unit.
    QString addTemplateRefusal(int unitAbs, const QStringList& cameras);

private:
    // The absolute index of the unit that would take the operator release
    // `passport` now; -1 when none would. Starts nothing.
    int releaseTaker(const FlowUnit_Passport& passport) const;
    // Why the operator release `passport` cannot act now; empty when a unit
    // takes it.
    QString refusal(const FlowUnit_Passport& passport);
    // Why "noactionmold" for the cameras `cameras` would let nothing pass
    // on the NG stop of unit `unitAbs`: every camera of the group named has
    // a last verdict of the step, none of them judged it NG, and a camera
    // not named did. Names the cameras whose NG keeps the stop. Empty when
    // it can act.
    QString noCheckRefusal(int unitAbs, const QStringList& cameras);

    Product_Manager& manager;
};
