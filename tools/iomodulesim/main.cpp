// iomodulesim: the IO-module simulator as a program a person can run next to
// a camera program. It prints what the camera sends it (heartbeat replies
// only counted unless asked for), says after each output frame which
// outputs are active and what they mean, and at the end of each cycle
// whether the camera released the machine or held it. It takes commands,
// one per line, on standard input (listed by --help and by "help").
#include "tools/common/tooloptions.h"
#include "tools/iomodulesim/iomodulesimulator.h"
#include "tools/iomodulesim/outputnarrator.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QFile>
#include <QRegularExpression>
#include <QSocketNotifier>
#include <QTextStream>

#include <functional>

#include <unistd.h>

namespace {

// Used in three places: the --help description, the help command and the answer to an unknown
// command. Nothing ties it to the branches of command in main, so a command added there needs its
// line here too. The text ends without a newline because each user adds its own ending.
const char* const kCommands =
    "Commands, one per line on standard input:\n"
    "  rise N | fall N        set or clear input N (1..8); rise 1 opens the mould\n"
    "  in 10000000 | in 5     set all inputs (eight 0/1 characters, input 1 first, or 0..255)\n"
    "  part in | part out     leave a part in a cavity of the simulated mould, or take it out\n"
    "                         (needs --part-file, the file the camera's simulated sensor watches)\n"
    "  hb on | hb off         send heartbeats, or stop them (a silent module)\n"
    "  show hb | hide hb      print the camera's heartbeat replies, or only count them\n"
    "  repair                 send a need-repair request\n"
    "  raw TEXT               send TEXT as one datagram to the camera\n"
    "  status                 inputs, outputs and what they mean, counts\n"
    "  help                   this list\n"
    "  quit";

// Input or output 1 is bit 0 and stands leftmost, the reverse of the usual way to write binary: 5
// gives 10100000. parseInputs reads the same order, so a printed word can be typed back after
// "in".
QString bitsWord(int bits)
{
    QString w;
    for (int i = 0; i < 8; ++i)
        w += (bits & (1 << i)) ? QLatin1Char('1') : QLatin1Char('0');
    return w;
}

// Exactly eight 0/1 characters are read as a word, first character into bit 0, so 10100000 gives
// 5. Other text is read as a decimal number: 101 is one hundred and one, not three inputs. Look at
// ok before using the result, since 300 is returned as 300 with ok false.
int parseInputs(const QString& text, bool* ok)
{
    if (text.size() == 8 && QRegularExpression(QStringLiteral("^[01]{8}$")).match(text).hasMatch()) {
        *ok = true;
        int bits = 0;
        for (int i = 0; i < 8; ++i)
            bits |= (text.at(i) == QLatin1Char('1')) ? (1 << i) : 0;
        return bits;
    }
    const int v = text.toInt(ok);
    *ok = *ok && v >= 0 && v <= 255;
    return v;
}

}  // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("iomodulesim"));

    QCommandLineParser parser;
    parser.setApplicationDescription(
        QStringLiteral("Simulated IO module of the moulding machine.\n\n") + QLatin1String(kCommands) +
        QStringLiteral("\n\nPorts: it listens on --address:--port (udp, default 127.0.0.2:10411) and sends to the "
                       "camera's --camera:--camera-port (udp 10412).\nEnvironment: none read."));
    parser.addHelpOption();
    using tooloptions::valueOption;
    const QCommandLineOption address =
        valueOption(QStringLiteral("address"), QStringLiteral("Own address"), QStringLiteral("ip"),
                    QStringLiteral("127.0.0.2"));
    const QCommandLineOption port =
        valueOption(QStringLiteral("port"), QStringLiteral("Own port"), QStringLiteral("port"),
                    QStringLiteral("10411"));
    const QCommandLineOption camera = valueOption(QStringLiteral("camera"), QStringLiteral("Camera address"),
                                                  QStringLiteral("ip"), QStringLiteral("127.0.0.1"));
    const QCommandLineOption cameraPort = valueOption(QStringLiteral("camera-port"), QStringLiteral("Camera port"),
                                                      QStringLiteral("port"), QStringLiteral("10412"));
    const QCommandLineOption id =
        valueOption(QStringLiteral("id"), QStringLiteral("Module id"), QStringLiteral("id"), QStringLiteral("IOM-SIM"));
    const QCommandLineOption heartbeat =
        valueOption(QStringLiteral("heartbeat-ms"), QStringLiteral("Heartbeat interval in ms, 0 for none"),
                    QStringLiteral("ms"), QStringLiteral("500"));
    const QCommandLineOption showHeartbeats(QStringLiteral("show-heartbeats"),
                                            QStringLiteral("Print the camera's heartbeat replies too."));
    const QCommandLineOption outputRest = valueOption(
        QStringLiteral("output-rest"),
        QStringLiteral("Rest levels of the outputs, O1 first, as the camera's /dide/io/getparams gives them"),
        QStringLiteral("word"), QStringLiteral("00000000"));
    const QCommandLineOption partFile(
        QStringLiteral("part-file"),
        QStringLiteral("File that \"part in\" creates and \"part out\" removes: the camera's simulated sensor "
                       "(ORVALE_SENSOR_PART) shows a part left in a cavity while it exists."),
        QStringLiteral("path"));
    parser.addOptions({address, port, camera, cameraPort, id, heartbeat, showHeartbeats, outputRest, partFile});
    tooloptions::process(parser, app,
                         QStringLiteral("0 quit or the end of its input (or --help, --version); 1 its port cannot be "
                                        "bound; 2 a bad option."));

    // Each field of Config is set from an option here, so the defaults written in the Config
    // struct have no effect on this program; the ones that count are in the options above.
    IoModuleSimulator::Config cfg;
    cfg.address = tooloptions::address(parser, address);
    cfg.port = tooloptions::port(parser, port);
    cfg.camera = tooloptions::address(parser, camera);
    cfg.cameraPort = tooloptions::port(parser, cameraPort);
    cfg.moduleId = parser.value(id);
    cfg.heartbeatMs = int(tooloptions::number(parser, heartbeat, 0, 3600000));
    bool restOk = false;
    const int restBits = parseInputs(parser.value(outputRest), &restOk);
    // parseInputs also accepts a plain number such as 5, which is fine for "in" but not for this
    // option, so the length is checked as well.
    if (!restOk || parser.value(outputRest).size() != 8)
        tooloptions::refuse(
            QStringLiteral("--output-rest \"%1\" is not eight 0/1 characters").arg(parser.value(outputRest)));
    // Empty when the option is not given; "part in" and "part out" then only print a message.
    const QString part = parser.value(partFile);

    // Each message written here ends with Qt::endl, which flushes, so a line shows at once even
    // when standard output is a pipe.
    QTextStream out(stdout);

    IoModuleSimulator sim(cfg);
    // Binding before the signal is connected loses nothing: datagrams are read from the event
    // loop, which first runs at app.exec().
    if (!sim.start()) {
        out << "cannot bind " << cfg.address.toString() << ":" << cfg.port << ": " << sim.errorString() << Qt::endl;
        return 1;
    }
    out << "IO module " << cfg.moduleId << " on " << cfg.address.toString() << ":" << cfg.port << ", camera "
        << cfg.camera.toString() << ":" << cfg.cameraPort << " (type help for the commands)" << Qt::endl;

    // Heartbeat replies come twice a second: counted, printed only on request.
    bool printHeartbeats = parser.isSet(showHeartbeats);
    int hiddenHeartbeats = 0;
    OutputNarrator narrator(restBits);
    // Called directly from the simulator's readPending, after handle has worked through the whole
    // datagram. A datagram with two output frames therefore gives one report, on the outputs left
    // by the second.
    QObject::connect(&sim, &IoModuleSimulator::datagramReceived, [&](const IoModuleSimulator::Datagram& d) {
        // Nothing here reads the received list back: a run of days keeps
        // no history.
        sim.clearReceived();
        // d refers to readPending's own copy, not to an element of the list just cleared, so it is
        // still valid here.
        if (d.data.startsWith("<C;3;") && !printHeartbeats) {
            ++hiddenHeartbeats;
            return;
        }
        out << "<- " << d.from.toString() << ":" << d.fromPort << " " << QString::fromUtf8(d.data) << Qt::endl;
        // Searched for anywhere, not just at the start, because one datagram can carry several
        // messages and the output frame may follow another one.
        if (!d.data.contains("<C;6;"))
            return;
        // The simulator has applied the frame: its outputs are the camera's answer.
        const int bits = sim.outputs();
        out << "   outputs " << bitsWord(bits) << ": " << narrator.describe(bits) << Qt::endl;
        const QString verdict = narrator.take(bits);
        if (!verdict.isEmpty())
            out << "== " << verdict << Qt::endl;
    });

    // Standard input is read as raw bytes and cut into lines here: a
    // buffered reader would take several piped lines at once and leave all
    // but the first waiting for a notification that never comes.
    QByteArray pending;
    QSocketNotifier notifier(STDIN_FILENO, QSocketNotifier::Read);
    // Declared ahead of the notifier's handler, which captures it by reference, and filled in
    // further down. It must be set before app.exec(), as calling an empty std::function throws.
    std::function<void(const QString&)> command;
    QObject::connect(&notifier, &QSocketNotifier::activated, [&] {
        char chunk[4096];
        const ssize_t n = ::read(STDIN_FILENO, chunk, sizeof chunk);
        if (n <= 0) {
            // At the end of input the descriptor stays readable, so an enabled notifier would keep
            // firing until the loop has ended.
            notifier.setEnabled(false);
            app.quit();  // end of input
            return;
        }
        pending.append(chunk, int(n));
        // One read can hold several lines or only part of one. With "rise 1\nfa" the first line is
        // run and "fa" stays in pending until a later read brings the rest.
        for (int end = pending.indexOf('\n'); end >= 0; end = pending.indexOf('\n')) {
            // Decoded only once the line is complete, so a UTF-8 character split between two reads
            // is put together again first.
            const QString line = QString::fromUtf8(pending.left(end));
            // The newline goes too: for "rise 1\nfa" end is 6 and seven bytes are removed.
            pending.remove(0, end + 1);
            command(line);
        }
    });
    // Runs one line. Most branches test the number of words in their condition, so "in" alone ends
    // up as an unknown command, while "in 300" reaches its branch and gets the message about the
    // range.
    command = [&](const QString& line) {
        const QStringList words = line.trimmed().split(QLatin1Char(' '), Qt::SkipEmptyParts);
        if (words.isEmpty())
            return;
        const QString cmd = words.first();
        bool ok = false;
        if (cmd == QLatin1String("quit")) {
            // Only asks the event loop to end. Control comes back here, so further lines from the
            // same read are still carried out before main returns.
            app.quit();
        } else if (cmd == QLatin1String("in") && words.size() == 2) {
            const int bits = parseInputs(words.at(1), &ok);
            if (ok)
                sim.setInputs(bits);
            else
                out << "inputs: eight 0/1 characters or 0..255" << Qt::endl;
        } else if ((cmd == QLatin1String("rise") || cmd == QLatin1String("fall")) && words.size() == 2) {
            const int n = words.at(1).toInt(&ok);
            if (ok && n >= 1 && n <= 8) {
                const int bit = 1 << (n - 1);
                // setInputs replaces all eight inputs, so the other seven are carried over from
                // inputs(). With inputs 1 and 3 set (5), "fall 3" clears bit 2 (4) and leaves 1.
                // An input state is sent even when the value does not change, for example on a
                // second "rise 1".
                sim.setInputs(cmd == QLatin1String("rise") ? (sim.inputs() | bit) : (sim.inputs() & ~bit));
            } else {
                out << "input number 1..8" << Qt::endl;
            }
        } else if (cmd == QLatin1String("hb") && words.size() == 2 &&
                   (words.at(1) == QLatin1String("on") || words.at(1) == QLatin1String("off"))) {
            sim.setHeartbeatEnabled(words.at(1) == QLatin1String("on"));
            out << "heartbeats " << words.at(1) << Qt::endl;
        } else if ((cmd == QLatin1String("show") || cmd == QLatin1String("hide")) && words.size() == 2 &&
                   words.at(1) == QLatin1String("hb")) {
            printHeartbeats = cmd == QLatin1String("show");
        } else if (cmd == QLatin1String("part") && words.size() == 2 &&
                   (words.at(1) == QLatin1String("in") || words.at(1) == QLatin1String("out"))) {
            if (part.isEmpty()) {
                out << "part: no --part-file given" << Qt::endl;
            } else if (words.at(1) == QLatin1String("in")) {
                // Opening for writing is enough to create the file, and f closes it at the end of
                // this block. Nothing is written, as only the file's existence matters.
                QFile f(part);
                if (f.open(QIODevice::WriteOnly))
                    out << "part left in a cavity: the mould is not empty (next cycle: fall 1, then rise 1)"
                        << Qt::endl;
                else
                    out << "part: cannot create " << part << ": " << f.errorString() << Qt::endl;
            } else {
                QFile::remove(part);
                out << "part taken out: the mould is empty" << Qt::endl;
            }
        } else if (cmd == QLatin1String("repair")) {
            sim.sendNeedRepair();
        } else if (cmd == QLatin1String("raw") && words.size() >= 2) {
            // Cuts "raw " off the trimmed line instead of joining words again, so runs of spaces
            // inside TEXT are sent as typed. The first word is "raw" and a second follows, so the
            // fourth character is sure to be a space.
            sim.sendRaw(line.trimmed().mid(4).toUtf8());
        } else if (cmd == QLatin1String("help")) {
            out << kCommands << Qt::endl;
        } else if (cmd == QLatin1String("status")) {
            out << "inputs " << bitsWord(sim.inputs()) << " outputs " << bitsWord(sim.outputs()) << ": "
                << narrator.describe(sim.outputs()) << Qt::endl;
            // Output frames are counted one by one in the simulator, heartbeat replies by datagram
            // and only while they are hidden; "show hb" stops that count without resetting it.
            out << "  " << sim.outputFrames() << " output frames, cycles " << narrator.releasedCycles() << " released, "
                << narrator.ngCycles() << " held (NG), " << hiddenHeartbeats << " heartbeat replies not shown"
                << Qt::endl;
        } else {
            out << "unknown command \"" << line.trimmed() << "\"; " << kCommands << Qt::endl;
        }
    };

    // The handlers above hold references to local variables of main, which stay alive because the
    // loop runs inside this call.
    return app.exec();
}
