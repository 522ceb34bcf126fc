#include "io/vcam_io.h"

#include "foundation/logmanager.h"
#include "foundation/publictools.h"
#include "io/ioworkinfo.h"
#include "io/tm_zru_iodevice.h"

#include <QMutexLocker>
#include <QThread>

#include <climits>

VCam_IO::VCam_IO()
{
    const int trig[kIoPointCount] = {1, 3, 1, 1, 1, 1, 1, 1};
    setIO_TrigIn(trig);
}

VCam_IO::~VCam_IO()
{
    releaseReactor();
}

TM_ZRU_IODevice* VCam_IO::getReactor_Instance() const
{
    return qobject_cast<TM_ZRU_IODevice*>(reactor.data());
}

bool VCam_IO::sendUdpMessage_Timely(Skt_Session dst, const QByteArray& message) const
{
    TM_ZRU_IODevice* link = getReactor_Instance();
    return link && link->sendUdpMessage_Timely(dst, message);
}

bool VCam_IO::takesSingleOutputs() const
{
    return ioworkinfo::isMainCamera() && ioworkinfo::isRunning();
}

bool VCam_IO::drivesOutputs() const
{
    return ioworkinfo::isMainCamera();
}

bool VCam_IO::raisesTriggers() const
{
    return ioworkinfo::isRunning() && ioworkinfo::moduleState() == 3;
}

bool VCam_IO::runsWork() const
{
    return ioworkinfo::isRunning();
}

bool VCam_IO::outputsSettled() const
{
    const TM_ZRU_IODevice* link = getReactor_Instance();
    return !link || link->outputsSettled();
}

void VCam_IO::sendOutPut(int index, int level)
{
    if (!reactor || index < 0 || index >= kIoPointCount)
        return;
    reactor->flushOverdueWindow();
    ioworkinfo::storeOutputBit(index, level, getOutput_HoldWord());
    reactor->HasOutput(1);
}

void VCam_IO::slot_HasInput(int inputdata)
{
    const int old = ioworkinfo::exchangeInputBits(inputdata);
    checkIOInput(inputdata, old);
}

void VCam_IO::slot_InputsFound(int inputdata)
{
    // A door found closed or a mould found open at the start was not closed
    // or opened by anyone the camera saw: the start's settle reads these
    // levels (it names a mould found open), and a trigger from them would
    // act on what nobody did (a door's re-detect releasing the start's stop).
    ioworkinfo::exchangeInputBits(inputdata);
    qCInfo(level_1).noquote() << "[IO_INPUT] the module's first input word"
                              << ChgIO_Int2ASCII(inputdata)
                              << "holds the levels found at the start: no trigger is read from it";
}

void VCam_IO::updateIONoInputTip()
{
    if (QThread::currentThread() != thread()) {
        // The watchdog timer belongs to the frame's thread.
        QMetaObject::invokeMethod(this, [this] { updateIONoInputTip(); }, Qt::QueuedConnection);
        return;
    }
    ioworkinfo::setNoInputWarning(false);
    double limit = 0;
    {
        QMutexLocker lock(&params_mutex);
        limit = params.inputtimeout;
    }
    if (limit > 0) {
        // The limit may be up to 1e8 s; a timer cannot wait longer than INT_MAX ms.
        const double ms = limit * 1000.0;
        timer_noinput.start(ms >= double(INT_MAX) ? INT_MAX : int(ms));
    } else {
        timer_noinput.stop();
        ioworkinfo::setNoInputWarning(false);
    }
}

void VCam_IO::slot_TimerIO_NoInput()
{
    double limit = 0;
    {
        QMutexLocker lock(&params_mutex);
        limit = params.inputtimeout;
    }
    ioworkinfo::insertSystemRecord(tr("警告：长时间没有输入信号！"));
    ioworkinfo::setNoInputWarning(limit > 0);
}

int VCam_IO::RealTriggering()
{
    if (QThread::currentThread() != thread()) {
        QMetaObject::invokeMethod(this, [this] { RealTriggering(); }, Qt::QueuedConnection);
        return 0;
    }
    const QMap<int, ElectricLevel> levels = takeTriggerLevels();
    if (levels.isEmpty())
        return -1;
    ioworkinfo::clearWarningTip();
    updateIONoInputTip();
    if (raisesTriggers()) {
        // The IO side of a cycle's time, as [IO_OUTPUT] is of its end.
        QString text;
        for (auto it = levels.cbegin(); it != levels.cend(); ++it)
            text += QStringLiteral(" %1:%2").arg(it.key()).arg(int(it.value()));
        qCInfo(level_1).noquote() << "[IO_INPUT] trigger to the flow" << text.trimmed();
        emit sig_HasIOTrig(levels);
    } else if (ioworkinfo::isRunning() && locksAnEdgeOpening(levels)) {
        // A link went down between the edge and this reading: the opening
        // was heard and holds output 1 from its edge. It goes to the flow
        // all the same, which keeps it until the links are back.
        QString text;
        for (auto it = levels.cbegin(); it != levels.cend(); ++it)
            text += QStringLiteral(" %1:%2").arg(it.key()).arg(int(it.value()));
        qCInfo(level_1).noquote() << "[IO_INPUT] trigger to the flow" << text.trimmed()
                                  << "(a link is down: its opening, locked at its edge, waits for the links)";
        emit sig_HasIOTrig(levels);
    } else {
        // Work stopped since the edge, or a link is down and no opening
        // was locked at its edge: nothing reads this trigger, so a lock
        // placed at its edge goes (a stop of work, the cut and the settle
        // of the links hold instead).
        dropEdgeOpenings(levels, ioworkinfo::isRunning() ? QStringLiteral("a link is down")
                                                          : QStringLiteral("work is stopped"));
    }
    return 1;
}
