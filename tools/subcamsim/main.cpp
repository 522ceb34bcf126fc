// subcamsim: a simulated sub camera for the camera-pair link, as a program a
// person can run next to a main camera. It listens on 8765 (and a stand-in
// HTTP service on 10414), answers the pairing check of its configured main
// and work-event requests, and prints every frame and GET it receives.
//
//   subcamsim --id SUB-1 --main MAIN [--port 8765] [--rest-port 10414]
//             [--script TOKENS]...     one per connection, the last repeats
//
// TOKENS, comma-separated: right | wrong | silent (the pairing answer),
// late=MS (answer the check MS late), otheruuid, nopong (stop reading after
// the check), reply=ok|ng|empty|wronguuid|twice|silent|junk, replylate=MS.
//
// Commands on standard input, one per line: die, back, block (hang without
// closing anything, as a sub whose link is stuck), unblock, status, quit.
#include "tools/common/tooloptions.h"
#include "tools/subcamsim/subcamerasimulator.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QSocketNotifier>
#include <QTextStream>
#include <QTimer>

#include <unistd.h>

namespace {

// Applies the comma-separated tokens from left to right to a script that starts with the defaults.
// When two tokens set the same field the later one wins, so "right,wrong" ends as Wrong. Returns
// false at the first bad token and leaves *out as it was; an empty text is accepted and gives the
// default script.
bool parseScript(const QString& text, SubConnectionScript* out)
{
    using Reply = SubConnectionScript::Reply;
    // The words accepted after "reply=". The chain below asks contains() before value(), because
    // value() of an unlisted word would give the enum's zero value, Ok, and hide a typing mistake.
    const QMap<QString, Reply> replies{{"ok", Reply::Ok},         {"ng", Reply::Ng},         {"empty", Reply::Empty},
                                       {"wronguuid", Reply::WrongUuid}, {"twice", Reply::Twice}, {"silent", Reply::Silent},
                                       {"junk", Reply::Junk}};
    SubConnectionScript s;
    for (const QString& token : text.split(QLatin1Char(','), Qt::SkipEmptyParts)) {
        // The key is the text before the first "=" and the value is all that follows: "late=500"
        // gives "late" and "500", while "nopong" has an empty value. Spaces around both are
        // dropped, so "wrong, late=500" is read too.
        const QString key = token.section(QLatin1Char('='), 0, 0).trimmed();
        const QString value = token.section(QLatin1Char('='), 1).trimmed();
        // Turns false when toInt() cannot read the milliseconds, as in "late=abc" or a bare
        // "late", or when no branch takes the token, as with an unknown key or reply word.
        bool ok = true;
        if (key == "right")
            s.check = SubConnectionScript::Check::Right;
        else if (key == "wrong")
            s.check = SubConnectionScript::Check::Wrong;
        else if (key == "silent")
            s.check = SubConnectionScript::Check::Silent;
        else if (key == "late")
            s.checkDelayMs = value.toInt(&ok);
        else if (key == "otheruuid")
            s.otherUuid = true;
        else if (key == "nopong")
            s.stopReadingAfterCheck = true;
        else if (key == "reply" && replies.contains(value))
            s.reply = replies.value(value);
        else if (key == "replylate")
            s.replyDelayMs = value.toInt(&ok);
        else
            ok = false;
        if (!ok)
            return false;
    }
    *out = s;
    return true;
}

}  // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("subcamsim"));

    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral(
        "Simulated sub camera of a camera group: answers its main camera's pairing check and work events, and\n"
        "prints every frame and GET it receives.\n\n"
        "--script TOKENS, one per connection (the last one repeats), comma-separated:\n"
        "  right | wrong | silent   the answer to the pairing check (default right)\n"
        "  late=MS                  answer the check MS late\n"
        "  otheruuid                answer under another device id\n"
        "  nopong                   stop reading after the check\n"
        "  reply=ok|ng|empty|wronguuid|twice|silent|junk   how work events are answered\n"
        "  replylate=MS             answer work events MS late\n\n"
        "Commands on standard input, one per line: die, back, block (hang without closing anything, as a sub\n"
        "whose link is stuck), unblock, status, quit.\n\n"
        "Ports: the camera-pair link on --port (tcp, default 8765), a stand-in HTTP API on --rest-port (tcp,\n"
        "default 10414).\nEnvironment: none read."));
    parser.addHelpOption();
    const QCommandLineOption id(QStringLiteral("id"), QStringLiteral("Own device id."), QStringLiteral("id"),
                                QStringLiteral("SUB-1"));
    const QCommandLineOption mainId(QStringLiteral("main"), QStringLiteral("Device id of the main camera it answers."),
                                    QStringLiteral("id"), QStringLiteral("MAIN"));
    const QCommandLineOption port(QStringLiteral("port"), QStringLiteral("Link port (default 8765)."),
                                  QStringLiteral("port"), QStringLiteral("8765"));
    const QCommandLineOption restPort(QStringLiteral("rest-port"),
                                      QStringLiteral("Stand-in HTTP port (default 10414, 0: none)."),
                                      QStringLiteral("port"), QStringLiteral("10414"));
    const QCommandLineOption script(QStringLiteral("script"), QStringLiteral("How one connection is played."),
                                    QStringLiteral("tokens"));
    parser.addOptions({id, mainId, port, restPort, script});
    tooloptions::process(parser, app,
                         QStringLiteral("0 quit or the end of its input (or --help, --version); 1 a port cannot be "
                                        "bound; 2 a bad option or script."));

    SubCameraSimulator::Config cfg;
    cfg.ownId = parser.value(id);
    cfg.mainId = parser.value(mainId);
    cfg.port = tooloptions::port(parser, port);
    // 0 is allowed because it switches the HTTP service off in start(); the upper limit keeps the
    // value within quint16.
    cfg.restPort = quint16(tooloptions::number(parser, restPort, 0, 65535));
    // Each --script adds one entry in the order given, and the simulator picks by connection
    // number. Without the option the list stays empty and every connection plays the default
    // script.
    for (const QString& s : parser.values(script)) {
        SubConnectionScript one;
        if (!parseScript(s, &one)) {
            QTextStream(stderr) << "subcamsim: bad script: " << s << "\n";
            return 2;
        }
        cfg.scripts.append(one);
    }

    // Made after the application object and kept in main's frame, so leaving main destroys it,
    // which runs die() and aborts the connections still open.
    SubCameraSimulator sim(cfg);
    QTextStream out(stdout);
    if (!sim.start()) {
        QTextStream(stderr) << "subcamsim: " << sim.errorString() << "\n";
        return 1;
    }
    out << "subcamsim " << cfg.ownId << " listening on " << cfg.port << Qt::endl;

    // How many entries have been printed. The records only grow, so this is also the index of the
    // next one to print: with 3 shown and 5 recorded, entries 3 and 4 are printed and the count
    // becomes 5.
    int shownFrames = 0, shownGets = 0;
    QTimer print;
    // The simulator has no signal for new records, so they are polled every 100 ms. The number in
    // brackets is that of the connection which brought the frame.
    QObject::connect(&print, &QTimer::timeout, [&] {
        const auto frames = sim.frames();
        for (; shownFrames < frames.size(); ++shownFrames)
            out << "[" << frames.at(shownFrames).connection << "] " << frames.at(shownFrames).text << Qt::endl;
        const auto gets = sim.httpGets();
        for (; shownGets < gets.size(); ++shownGets)
            out << "GET " << gets.at(shownGets) << Qt::endl;
    });
    print.start(100);

    QSocketNotifier input(STDIN_FILENO, QSocketNotifier::Read);
    QTextStream in(stdin);
    // Runs on the thread that made the simulator, which die(), comeBack(), block() and unblock()
    // need because they work on its sockets directly.
    QObject::connect(&input, &QSocketNotifier::activated, [&] {
        const QString line = in.readLine().trimmed();
        // readLine() gives a null string at the end of the input but an empty one for a blank
        // line, so closing the input quits while a blank line does nothing.
        if (line.isNull() || line == "quit")
            app.quit();
        else if (line == "die")
            sim.die();
        else if (line == "block")
            sim.block();
        else if (line == "unblock")
            sim.unblock();
        else if (line == "back")
            out << (sim.comeBack() ? "listening" : sim.errorString()) << Qt::endl;
        else if (line == "status")
            out << "connections " << sim.connections() << ", checks " << sim.checkRequests()
                << (sim.blocked() ? ", blocked" : "") << Qt::endl;
        else if (!line.isEmpty())
            out << "commands: die, back, block, unblock, status, quit" << Qt::endl;
    });
    return app.exec();
}
