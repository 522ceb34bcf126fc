#include "flow/userflowfile.h"

#include "flow/flowbox_group.h"
#include "flow/flowframeworkbuilder.h"
#include "flow/flowpart_base.h"
#include "flow/flowpart_cond_io.h"
#include "flow/flowpart_cond_io_chgoper.h"
#include "flow/flowpart_cond_preresult.h"
#include "flow/flowpart_io.h"
#include "flow/flowunit_standard_detect.h"
#include "foundation/filereplacement.h"
#include "foundation/logmanager.h"
#include "foundation/qstring_tl.h"
#include "io/frameio.h"

#include <QFile>
#include <QFileInfo>
#include <QDir>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonParseError>
#include <QSaveFile>

QString UserFlowFile::path()
{
    return QStringLiteral("./workspace/userflow.json");
}

QJsonObject UserFlowFile::read()
{
    QFile file(path());
    if (!file.open(QIODevice::ReadOnly))
        return QJsonObject();
    const QByteArray data = file.readAll();
    file.close();
    QJsonParseError error;
    const QJsonDocument doc = QJsonDocument::fromJson(data, &error);
    if (error.error != QJsonParseError::NoError)
        return QJsonObject();
    return doc.object();  // an array at top level reads as empty
}

bool UserFlowFile::write(const QJsonObject& flow)
{
    const QString name = path();
    QDir().mkpath(QFileInfo(name).path());
    QString why;
    if (!replaceFileContent(name, QJsonDocument(flow).toJson(QJsonDocument::Indented), &why)) {
        qCWarning(level_1) << "<UserFlowFile::write>: cannot write" << name << why << ": the old file stays";
        return false;
    }
    return true;
}

namespace {

// The file's units into `group`: "<index>" of each unit built into `built`,
// "unit <index>: key, key" of what it does not read back into `ignored`.
// `say`: the skipped condition entries are logged.
void buildUnits(FlowBox_Group* group, const QJsonObject& flow, QStringList& built, QStringList& ignored, bool say)
{
    const QJsonArray units = flow.value(QStringLiteral("units")).toArray();
    for (int i = 0; i < units.size(); ++i) {
        const QJsonObject unitObj = units.at(i).toObject();
        const QString type = unitObj.value(QStringLiteral("type")).toString();
        const QString name = unitObj.value(QStringLiteral("name")).toString();
        const int index = unitObj.value(QStringLiteral("index")).toInt();
        if (index != i || type != QLatin1String("FlowUnit_Standard_Detect"))
            continue;

        built << QString::number(i);
        const QStringList notRead = FlowUnit_Standard_Detect::ignoredJsonKeys(unitObj);
        if (!notRead.isEmpty())
            ignored << QStringLiteral("unit %1: %2").arg(i).arg(notRead.join(QStringLiteral(", ")));
        auto* unit = new FlowUnit_Standard_Detect(group);
        group->append_FlowUnit(unit);
        // The operator wrote one name: it reads the same in either language.
        unit->set_user_describe(QString_TL(name, name));
        // A step the flow keeps out of use stays out: a layout saved with a
        // step off (the product step without product detection) would
        // otherwise wait on it for ever and never reach the next.
        unit->set_enable(FlowUnit_Standard_Detect::enabledInJson(unitObj));

        for (const QJsonValue& v : unitObj.value(QStringLiteral("part_cond")).toArray()) {
            const QJsonObject partObj = v.toObject();
            const QString partType = partObj.value(QStringLiteral("type")).toString();
            // An after-detect or detect part is no start condition: a unit
            // that asked it whether to start would misbehave.
            if (partType == QLatin1String("FlowPart_AftDect_NGStop") || partType == QLatin1String("FlowPart_Detect")) {
                if (say)
                    qCInfo(level_1).noquote()
                        << QStringLiteral("<create_UserFrame_UserFlow>: unit %1 skips \"%2\" in part_cond: not a condition")
                               .arg(i)
                               .arg(partType);
                continue;
            }
            if (FlowPart_Base* part = unit->Instance_Structure_FromJson(partObj))
                unit->addptr_2_part_cond(part);  // refuses and releases a non-condition
        }
        if (FlowPart_Base* part =
                unit->Instance_Structure_FromJson(unitObj.value(QStringLiteral("part_detect")).toObject()))
            unit->addptr_2_part_detect(part);  // refuses and releases a non-detect part
    }
}

// Why a unit in use would let the mould close before its verdict: a
// condition that starts an inspection (its needs-detection flag set) and
// drives the hold (output 1) or the ejector (output 2) active for a pulse
// only, so that the output rests by itself while the step still looks.
// Empty when none does. A condition that rests an output (a previous step's
// release) is no such case. Without an IO frame the active level cannot be
// told: any pulse on those outputs counts.
QString pulsedHold(const FlowBox_Group* group, const FrameIO* frame)
{
    for (FlowUnit_Base* u : group->get_unit_list()) {
        auto* unit = qobject_cast<FlowUnit_Standard_Detect*>(u);
        if (!unit || !unit->get_enable())
            continue;
        for (FlowPart_Base* part : unit->get_part_cond()) {
            auto* cond = qobject_cast<FlowPart_Condition*>(part);
            if (!cond || !cond->get_cond_flag(1))
                continue;
            for (FlowPart_IO* io : cond->get_list_action_iooutput()) {
                if (!io || io->get_pulse_ms() <= 0)
                    continue;
                for (const IO_IndexLevel& a : io->get_action_io()) {
                    if (a.index != 0 && a.index != 1)
                        continue;
                    if (frame && a.level != frame->getOutput_Rel2Abs_IOLevel(a.index, IOState_Rel_Active))
                        continue;
                    return QStringLiteral("unit %1: its condition \"%2\" drives output %3 active as a %4 ms pulse, "
                                          "so the machine would be freed before the verdict")
                        .arg(unit->get_detect_index())
                        .arg(cond->get_user_describe())
                        .arg(a.index + 1)
                        .arg(io->get_pulse_ms());
                }
            }
        }
    }
    return QString();
}

// An enabled unit with a detect part that an input trigger starts.
bool detectsOnATrigger(const FlowBox_Group* group)
{
    for (FlowUnit_Base* u : group->get_unit_list()) {
        auto* unit = qobject_cast<FlowUnit_Standard_Detect*>(u);
        if (!unit || !unit->get_enable() || !unit->get_part_detect())
            continue;
        for (FlowPart_Base* part : unit->get_part_cond()) {
            // A change operation (the safety door's release) starts no
            // inspection, and a previous step's result only follows one.
            auto* io = qobject_cast<FlowPart_Cond_IO*>(part);
            if (io && !qobject_cast<FlowPart_Cond_IO_ChgOper*>(part) && !qobject_cast<FlowPart_Cond_PreResult*>(part)
                && !io->get_trigger_list().isEmpty())
                return true;
        }
    }
    return false;
}

}  // namespace

QString UserFlowFile::buildFault(FlowFrameworkBuilder& builder)
{
    QFile file(path());
    if (!file.exists())
        return QStringLiteral("the user flow file %1 is missing").arg(path());
    if (!file.open(QIODevice::ReadOnly))
        return QStringLiteral("the user flow file %1 cannot be read (%2)").arg(path(), file.errorString());
    QJsonParseError error;
    const QJsonDocument doc = QJsonDocument::fromJson(file.readAll(), &error);
    if (error.error != QJsonParseError::NoError)
        return QStringLiteral("the user flow file %1 is not JSON (%2 at offset %3)")
            .arg(path(), error.errorString())
            .arg(error.offset);
    if (!doc.isObject())
        return QStringLiteral("the user flow file %1 holds no JSON object").arg(path());

    return flowFault(builder, doc.object(), QStringLiteral("the user flow file %1").arg(path()));
}

QString UserFlowFile::flowFault(FlowFrameworkBuilder& builder, const QJsonObject& flow, const QString& what)
{
    QList<FlowBox_Group*> preview;
    FlowBox_Group* group = builder.newGroup(builder.manager());
    if (!group)
        return QStringLiteral("no group could be made for the user flow");
    preview.append(group);
    QStringList built;
    QStringList ignored;
    buildUnits(group, flow, built, ignored, false);
    // Numbered as a build numbers them: the reasons name the units so.
    builder.chk_Frameworks(preview, false);
    const QString pulsed = pulsedHold(group, builder.frameIO());
    const bool detects = detectsOnATrigger(group);
    FlowFrameworkBuilder::destroyGroups(preview);
    if (!pulsed.isEmpty())
        return QStringLiteral("%1 builds no inspection: %2").arg(what, pulsed);
    if (!detects)
        return QStringLiteral("%1 builds no detect unit that an input trigger starts (%2)")
            .arg(what,
                 built.isEmpty() ? QStringLiteral("no unit built")
                                 : QStringLiteral("units built: %1").arg(built.join(QStringLiteral(", "))));
    return QString();
}

QString UserFlowFile::modelFault(Product_Manager& manager, int productModel)
{
    if (productModel != -1)
        return QString();
    FlowFrameworkBuilder builder(FlowFrameworkBuilder::hostOf(&manager));
    return buildFault(builder);
}

QString UserFlowFile::userFlowFault(Product_Manager& manager, const QJsonObject& flow)
{
    FlowFrameworkBuilder builder(FlowFrameworkBuilder::hostOf(&manager));
    return flowFault(builder, flow, QStringLiteral("the user flow sent"));
}

QJsonObject UserFlowFile::create_UserFrame_UserFlow(FlowFrameworkBuilder& builder, bool build)
{
    QList<FlowBox_Group*> preview;
    if (build)
        builder.clear_Frameworks();
    QList<FlowBox_Group*>& list = build ? builder.liveGroups() : preview;

    const QJsonObject flow = read();

    FlowBox_Group* group = builder.newGroup(builder.manager());
    if (!group) {
        qCWarning(level_1) << "<create_UserFrame_UserFlow>: no group could be made";
        return QJsonObject();
    }
    list.append(group);

    QStringList built;    // "<index>" of each unit built from the file
    QStringList ignored;  // "unit <index>: key, key" of what it does not read back
    buildUnits(group, flow, built, ignored, true);
    builder.chk_Frameworks(list, false);
    const QString pulsed = pulsedHold(group, builder.frameIO());
    if (!pulsed.isEmpty()) {
        // Not one step of it is built: with nothing to inspect, the start
        // and every link-up keep the machine held and say why.
        qCWarning(level_1).noquote() << QStringLiteral("<create_UserFrame_UserFlow>: %1 builds no inspection: %2")
                                            .arg(path(), pulsed);
        group->clear_frames();
        built.clear();
    }

    // The file's units run without after-detect parts: say so once per load,
    // with whatever the file holds that is not read back.
    if (!built.isEmpty()) {
        QString line = QStringLiteral("<create_UserFrame_UserFlow>: %1 built from %2 without after-detect parts "
                                      "(no NG stop, no OK/NG outputs)")
                           .arg(built.size() == 1 ? QStringLiteral("unit %1").arg(built.first())
                                                  : QStringLiteral("units %1").arg(built.join(QStringLiteral(", "))))
                           .arg(path());
        if (!ignored.isEmpty())
            line += QStringLiteral("; written but not read back: ") + ignored.join(QStringLiteral("; "));
        qCWarning(level_1).noquote() << line;
    }

    builder.chk_Frameworks(list, build);

    const QJsonObject result = group->get_FlowSerialize();
    if (!build)
        FlowFrameworkBuilder::destroyGroups(preview);
    return result;
}
