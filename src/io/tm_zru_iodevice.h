#pragma once
// The UDP link to the IO module of the machine, to the configuration app and
// to the other cameras of the group. It listens on ports 10412 (IO module)
// and 10410 (discovery and configuration), cuts what it receives into
// protocol messages, answers them, and sends the output frames to port 10411
// of the IO module.
//
// Threads: a FrameIO_Reactor, so it lives on the IO transport thread; the
// listening sockets, the parsing and every handler run there. The two send
// operations use a socket of their own and may be called from any thread.
#include "io/frameio_reactor.h"
#include "foundation/zrc_deviceinfos.h"
#include "io/iomodule_protocol.h"

#include <QByteArray>
#include <QList>
#include <QMutex>
#include <QString>

#include <atomic>
#include <optional>

class QUdpSocket;

class TM_ZRU_IODevice : public FrameIO_Reactor {
    Q_OBJECT
public:
    TM_ZRU_IODevice();
    ~TM_ZRU_IODevice() override;

    // Whether a message is meant for this camera (see the .cpp for the rules).
    bool chkPermitID(const ZRU_IODevice_P6l_Head& head) const;

    // Parses and handles one message cut from a datagram; returns the status
    // word ("format_error", "discard", "ignore", "fail", "success", "sucess"
    // or "main thread stop"). Runs in the transport thread.
    Q_INVOKABLE QString AnalysisRecvMessage(Skt_Session src, const QByteArray& message);

    // Replies, one per answered code; each sends through sendUdpMessage_Timely.
    bool do_req_s2c03_heartbeat(ZRU_IODevice_P6l_Head head);
    bool do_req_s2c04_needrepair(ZRU_IODevice_P6l_Head head);
    bool do_req_s2c05_inputstate(ZRU_IODevice_P6l_Head head);
    bool do_req_a2c10_apidiscover(ZRU_IODevice_P6l_Head head);
    bool do_req_a2c21_discover(ZRU_IODevice_P6l_Head head);
    bool do_req_a2c22_modifycells(ZRU_IODevice_P6l_Head head);
    // The output frame with the stored output bits, to the IO module; only
    // the main camera sends, and while unsettled (the program's start, or
    // made main again) only once the module's first heartbeat was heard,
    // and then never resting an output the module last reported active.
    bool do_snd_c2s06_OutputIO();
    // The output word the module reported in the first heartbeat this
    // transport believed: what the module held when the program started
    // (the link watch cuts nothing before the module was heard). -1 until a
    // heartbeat came. A new group that makes this camera the main camera
    // again arms it anew and unsettles the outputs: the word it kept from
    // before it was a sub camera is never sent again, and the module's own
    // word is read as at a start.
    int firstHeardOutputWord() const { return first_output_word.load(); }
    // Until the program has settled its outputs (the first time every link
    // is up), a heartbeat whose outputs differ from the wanted ones is not
    // answered with them: the word the camera keeps is not decided yet, and
    // sending it could rest a hold the module keeps from before the start.
    // A transport starts settled; the program unsettles it at its start.
    void setOutputsSettled(bool settled) { outputs_settled.store(settled); }
    bool outputsSettled() const { return outputs_settled.load(); }

signals:
    // The module was heard for the first time since the transport started
    // or this camera was made main again (firstHeardOutputWord is set).
    void sig_ModuleFirstHeard();

public:

    // Ports listened on so far (tests and the liveness report).
    QList<int> listeningPorts() const;

public slots:
    void on_HasOutput() override;
    bool Start() override;
    // Listens on `port`: 1 bound, -1 not bound; 0 when posted to the transport thread.
    int addListen(int port);
    // Sends one datagram from a fresh socket; false when it could not be sent.
    bool sendUdpMessage_Timely(Skt_Session dstinfo, QByteArray message) const;
    // Sends one datagram and collects every answer that comes back to its
    // socket within `timeout` ms (the wait is always the full time).
    QByteArray sendUdpMessage_Timely_Sync(Skt_Session dstinfo, QByteArray message, int timeout) const;

private:
    void readPending(QUdpSocket* socket);
    void logReceived(const QUdpSocket* socket, const Skt_Session& src, const QByteArray& message);
    void logDropped(const Skt_Session& src, const QString& status, const QString& why) const;

    QString dispatch(const Skt_Session& src, const iomodule::IoMessageParse& parse);
    QString handleHeartbeat(const iomodule::IoMessage& m);
    QString handleNeedRepair(const iomodule::IoMessage& m);
    QString handleInputState(const iomodule::IoMessage& m);
    QString handleApiDiscover(const iomodule::IoMessage& m);
    QString handleDiscover(const iomodule::IoMessage& m);
    QString handleCameraAnswer(const iomodule::IoMessage& m);
    QString handleModifyCells(const iomodule::IoMessage& m);

    // Output frames follow the IO module's address as a need-repair (code 4)
    // or a new group (code 22) gives it. Such a move is said (level_1 and a
    // "system" record naming both addresses) and watched: while the module
    // at the old address keeps sending heartbeats and none has come from the
    // new one for longer than the link's contact limit, the address goes
    // back to the old one (said the same way), so that one stray datagram
    // cannot take the outputs away from a module that is still there.
    // `group` is the group to store, with the new address.
    void moveIoAddress(ZRC_DeviceInfos group, const QString& why);
    // Called with the sender of every heartbeat that is believed.
    void watchIoAddressMove(const QString& sender);

    struct IoAddressMove {
        QString previous;       // the address before the move
        QString adopted;        // the address moved to
        qint64 adoptedHeardMs;  // monotonic: the move, then the adopted address's last heartbeat
    };
    std::optional<IoAddressMove> io_move;  // transport thread only
    std::atomic<int> first_output_word{-1};
    // Whether an input word was heard since the program started (the first
    // one goes out as sig_InputsFound).
    std::atomic<bool> inputs_found{false};
    std::atomic<bool> outputs_settled{true};

    // The socket for sending from the transport thread: made on first use and
    // kept, so that a reply or an output frame does not pay for a new socket
    // (it sends from one ephemeral port; what comes back to it is dropped).
    QUdpSocket* sendSocketHere() const;
    mutable QUdpSocket* send_socket = nullptr;  // transport thread only

    QList<QUdpSocket*> sockets;  // transport thread only
    mutable QMutex ports_mutex;
    QList<int> ports;            // under ports_mutex
};
