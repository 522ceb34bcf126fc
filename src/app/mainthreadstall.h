#pragma once
// Test hook: ORVALE_TEST_MAIN_STALL names a file; while it exists the main
// thread is held busy (it sleeps in a slot), as a long database wait or a
// slow operation would hold it, so that tests can drive what the camera's
// other threads do while the main loop stands still. Without the variable
// nothing is watched. The hold ends when the file goes, and after 120 s at
// the latest. The hook acts only in a simulated run (a data root other than
// "/"); on the device it is ignored and said (platform::TestHooks).
//
// Threads: created and run on the main thread.
#include <QObject>
#include <QString>
#include <QTimer>

class MainThreadStall : public QObject {
public:
    // Null when the variable is not set, or ignored on the device.
    static MainThreadStall* fromEnvironment(QObject* parent);

private:
    MainThreadStall(const QString& file, QObject* parent);
    void check();

    QString m_file;
    QTimer m_timer;
};
