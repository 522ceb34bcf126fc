/*
 * Turns the raw holds of the output latch into records named in English and Chinese, and picks out
 * those that still need reporting. on() does the naming: it takes the holds of one output from the
 * FrameIO and settles ownership from the opening records and the caller's Context. outsideStops()
 * runs on() over the latched outputs and filters the result by that same Context, while
 * refusalText() joins the English names for one output. Nothing is stored between calls.
 */
#include "flow/holdnames.h"

#include "io/frameio.h"
#include "io/iotypes.h"

// The output stays zero-based here, unlike in refusalText(). A hold with token 7 of unit 1 on
// output 0 gives "0:", its kind as a number, then ":7:1"; the same hold on another output gets a
// different key.
QString HeldOutput::key() const
{
    return QStringLiteral("%1:%2:%3:%4").arg(output).arg(int(hold.kind)).arg(hold.token).arg(hold.unit);
}

QVector<HeldOutput> HoldNames::on(const FrameIO& io, int index, const Context& context)
{
    QVector<HeldOutput> out;
    const QList<FrameIO::KeptOpening> kept = io.keptOpenings();
    const QList<FrameIO::EdgeOpening> atEdge = io.edgeOpenings();
    for (const OutputHold& h : io.holdsOn(index)) {
        HeldOutput named;
        named.output = index;
        named.hold = h;
        switch (h.kind) {
        case OutputHold::Cycle:
            named.en = QStringLiteral("the hold of cycle %1 of unit %2, kept after its verdict by its flow (released "
                                      "by an inspected pass of its station, clear_warn or setstatus \"stop\")")
                           .arg(h.token)
                           .arg(h.unit);
            // The Chinese sentence names the unit before the cycle, so its markers stand in
            // reverse order while the arguments stay token first, then unit.
            named.zh = QStringLiteral("检测单元%2的第%1周期在判定后由其流程保持（解除：其工位的一次检测通过、clear_warn"
                                      "或setstatus \"stop\"）")
                           .arg(h.token)
                           .arg(h.unit);
            break;
        case OutputHold::Opening: {
            // Named as the record of openings has it: kept for its unit,
            // locked at its edge and not read yet, or owned by none.
            bool isKept = false;
            // Openings are matched by token alone, not by unit. A token found in both records
            // counts as kept, because isKept is tested first below.
            for (const FrameIO::KeptOpening& k : kept)
                isKept = isKept || k.token == h.token;
            bool isAtEdge = false;
            for (const FrameIO::EdgeOpening& e : atEdge)
                isAtEdge = isAtEdge || e.token == h.token;
            named.kept = isKept;
            if (isKept) {
                // One arg() call fills every %1 in the text, so the unit is passed once.
                named.en = QStringLiteral("the opening kept for unit %1 (released when unit %1 has inspected it, by "
                                          "clear_warn or setstatus \"stop\")")
                               .arg(h.unit);
                named.zh = QStringLiteral("为检测单元%1保留的开模（解除：检测单元%1检测此次开模、clear_warn或setstatus "
                                          "\"stop\"）")
                               .arg(h.unit);
            } else if (isAtEdge) {
                named.en = QStringLiteral("the opening of unit %1 locked at its edge, its trigger not read by the "
                                          "flow yet (released by the inspected pass of the cycle it starts, "
                                          "clear_warn or setstatus \"stop\")")
                               .arg(h.unit);
                named.zh = QStringLiteral("检测单元%1的开模在其边沿锁定，流程尚未读取其触发（解除：它启动的周期检测通过、"
                                          "clear_warn或setstatus \"stop\"）")
                               .arg(h.unit);
            } else {
                named.owned = false;
                named.en = QStringLiteral("the hold of an opening of unit %1 (token %2) that no kept opening owns, a "
                                          "fault (released by clear_warn or setstatus \"stop\")")
                               .arg(h.unit)
                               .arg(h.token);
                named.zh = QStringLiteral("检测单元%1的一次开模的保持（序号%2），没有保留的开模拥有它，这是故障（解除："
                                          "clear_warn或setstatus \"stop\"）")
                               .arg(h.unit)
                               .arg(h.token);
            }
            break;
        }
        case OutputHold::WorkStop:
            named.en = QStringLiteral("the stop of work (released by setstatus \"start\" with the mould closed, or "
                                      "clear_warn)");
            named.zh = QStringLiteral("停止检测（解除：模具关闭时setstatus \"start\"，或clear_warn）");
            break;
        case OutputHold::Cut:
            named.en = QStringLiteral("the cut of a lost link (released when the links are back with the mould "
                                      "closed, or clear_warn)");
            named.zh = QStringLiteral("连接中断的切断（解除：连接恢复且模具关闭，或clear_warn）");
            break;
        case OutputHold::Stop:
            // A negative unit marks the data-lost stop, which has no entry in the list of units
            // and is judged by its own flag.
            named.owned = h.unit < 0 ? context.dataLost : context.stops.contains(h.unit);
            if (named.owned) {
                named.en = QStringLiteral("the stop of unit %1 (released by its release_actions once the links are "
                                          "up and detection runs)")
                               .arg(h.unit);
                named.zh = QStringLiteral("检测单元%1的停机（连接正常且检测运行时用其release_actions解除）").arg(h.unit);
            } else {
                named.en = QStringLiteral("a stop of unit %1 no longer named (released by clear_warn or setstatus "
                                          "\"stop\")")
                               .arg(h.unit);
                named.zh = QStringLiteral("检测单元%1不再显示的停机，这是故障（解除：clear_warn或setstatus \"stop\"）")
                               .arg(h.unit);
            }
            break;
        }
        out << named;
    }
    return out;
}

QVector<HeldOutput> HoldNames::outsideStops(const FrameIO& io, const Context& context)
{
    QVector<HeldOutput> out;
    const int latched = io.latchedOutputs();
    for (int index = 0; index < kIoPointCount; ++index) {
        // Bit n stands for output n: with latched at 5, outputs 0 and 2 are looked at and output 1
        // is skipped.
        if (!((latched >> index) & 1))
            continue;
        const QVector<HeldOutput> holds = on(io, index, context);
        // The groups whose stop the flow names: a cycle's hold of such a
        // group goes with the stop's release.
        QList<int> stoppedGroups;
        // This needs a pass of its own, since a cycle's hold may come before the stop that
        // accounts for it in the list.
        for (const HeldOutput& h : holds) {
            if (h.hold.kind == OutputHold::Stop && h.owned)
                stoppedGroups << h.hold.group;
        }
        for (const HeldOutput& h : holds) {
            // An opening offered to its unit has left the record of openings
            // while its cycle runs and takes its hold over: the running
            // cycle's.
            if (!h.owned && !(context.working && h.hold.kind == OutputHold::Opening)) {
                // An unowned hold is reported whatever the context says. The one exception, an
                // opening while a cycle runs, falls through to the switch and is dropped there.
                out << h;
                continue;
            }
            // A continue in these cases moves on to the next hold and so drops this one; a break
            // reaches the append below.
            switch (h.hold.kind) {
            case OutputHold::Stop:
                // Named by the run state with its releases while detection runs.
                if (context.stopNamed)
                    continue;
                break;
            case OutputHold::Cycle:
                if (context.working)
                    continue;
                // With a stop of group 0 on this output, a cycle's hold of group 0 is dropped and
                // one of group 1 is reported. A stop with group -1 covers every group, and a
                // cycle's hold without a group is dropped as soon as any stop is named.
                if (context.stopNamed &&
                    (h.hold.group < 0 || stoppedGroups.contains(h.hold.group) || stoppedGroups.contains(-1)))
                    continue;
                break;
            case OutputHold::WorkStop:
            case OutputHold::Cut:
                // Any pass takes these off, the stop's release among them.
                if (context.stopNamed)
                    continue;
                break;
            // With no cycle running, only an opening still locked at its edge gets past this test,
            // as unowned ones were added above.
            case OutputHold::Opening:
                // A kept opening is named with its unit beside this.
                if (context.working || h.kept)
                    continue;
                break;
            }
            out << h;
        }
    }
    return out;
}

QString HoldNames::refusalText(const FrameIO* io, int index)
{
    // A null io gives the same empty text as an output without holds, so callers cannot tell the
    // two apart.
    if (!io)
        return {};
    QStringList named;
    for (const HeldOutput& h : on(*io, index, Context{}))
        named << h.en;
    if (named.isEmpty())
        return {};
    return QStringLiteral("output %1 is held by %2").arg(index + 1).arg(named.join(QStringLiteral(" and ")));
}
