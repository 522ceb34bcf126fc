#pragma once
// The camera's IO frame: its IO lives on the UDP IO module (TM_ZRU_IODevice).
// It keeps the current input and output bits in the work information, sends
// outputs only on the main camera of the group and only while work runs,
// raises trigger events in the main thread, and records a machine that has
// stopped sending input changes (the no-input watchdog).
//
// Threads: created in the main thread and lives there (the watchdog timer,
// output requests, raising of triggers). slot_HasInput and the debounce path
// run in the transport thread.
#include "io/frameio.h"
#include "io/iomodule_protocol.h"

class TM_ZRU_IODevice;

class VCam_IO : public FrameIO {
    Q_OBJECT
public:
    // No parent; default trigger flags: input 0 rising, input 1 both edges,
    // every other input rising. No transport yet.
    VCam_IO();
    ~VCam_IO() override;

    // The transport if it is the UDP link, else null.
    TM_ZRU_IODevice* getReactor_Instance() const;
    // Raw protocol text to a peer through the link; false without a link.
    bool sendUdpMessage_Timely(Skt_Session dst, const QByteArray& message) const;

public slots:
    void updateIONoInputTip() override;
    void slot_HasInput(int inputdata) override;
    void slot_InputsFound(int inputdata) override;
    void slot_TimerIO_NoInput() override;
    int RealTriggering() override;

protected:
    void sendOutPut(int index, int level) override;
    // Single outputs only on the main camera of the group, while work runs.
    bool takesSingleOutputs() const override;
    bool drivesOutputs() const override;
    // Work runs and the module's link is up: a trigger goes to the flow.
    bool raisesTriggers() const override;
    bool runsWork() const override;
    bool outputsSettled() const override;
};
