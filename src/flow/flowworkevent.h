#pragma once
// What a camera-group work event gives back to the flow: one camera's result
// of one detection step (SCollect_Unit) and the answer of the whole event
// (FlowWork_WorkEvent_Back). Plain copyable values.
#include <QMap>
#include <QMetaType>
#include <QString>
#include <QVariantMap>

// One camera's result of one detect step. Its map form (toMap) carries the
// keys "is_valid", "detect_model", "detect", "result", "inspected",
// "calculate_time", "calculate_times" and "collect_time".
struct SCollect_Unit {
    bool is_valid = false;
    int detect_model = 0;
    int detect = -1;
    bool result = false;  // true = OK
    // The camera ran a spot or flaw region with a detector on the step: its
    // OK is an inspection. False for a step without such a region (its OK
    // inspected nothing), a sample, a cleared or an old result, and a unit
    // from a camera that does not say (the key missing).
    bool inspected = false;
    int calculate_time = -1;  // ms
    int calculate_times = 0;
    qint64 collect_time = -1;  // epoch ms
    // Why the camera's picture of the step, as this cycle left it, cannot
    // become a template ("the picture shows no scene: …", "no detection of
    // step 2 has taken a picture …"), said by the camera itself at the end
    // of its part of the cycle; empty when it can, or when the camera does
    // not say (the key missing: a camera that does not say is taken as
    // before, and refuses the template itself when it is asked). The main
    // camera reads a sub camera's from its answer: an addtemplate naming
    // that sub is refused, and not offered, while its picture cannot be
    // stored. In the map form only when not empty ("picture_refusal").
    QString picture_refusal;

    SCollect_Unit() = default;
    // From the map form: every field from its key, converted to the field's
    // type; a missing key converts as an empty value (false or 0), not as the
    // field's default.
    explicit SCollect_Unit(const QVariantMap& map);
    // The map form with all eight keys, and "picture_refusal" where the
    // camera said why its picture cannot be a template.
    QVariantMap toMap() const;

    bool operator==(const SCollect_Unit& o) const;
    bool operator!=(const SCollect_Unit& o) const { return !(*this == o); }
};

// The answer of one work event. A new record stands for "no event ran":
// work error 5, result -1, no units.
struct FlowWork_WorkEvent_Back {
    int work_error = 5;  // 0 when the event ran
    int result = -1;  // 1 when every camera is OK, 0 otherwise
    QMap<QString, SCollect_Unit> collectlist;  // per camera, keyed by device id
};

Q_DECLARE_METATYPE(SCollect_Unit)
Q_DECLARE_METATYPE(FlowWork_WorkEvent_Back)
