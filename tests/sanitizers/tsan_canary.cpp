// Proof that the ThreadSanitizer suite still sees a race after the suppressions and the bridge to Qt: a
// thread that has run a child process (the case the bridge repairs) writes a variable that the main
// thread then writes too, with only a relaxed flag between them, which orders nothing. The test passes
// only when ThreadSanitizer reports the race.
#include <QCoreApplication>
#include <QProcess>
#include <QThread>

#include <atomic>

// External linkage and read at the end, so that the compiler keeps both writes.
long unguarded = 0;
std::atomic<bool> written{false};

int main(int argc, char* argv[]) {
    QCoreApplication app(argc, argv);
    QThread* worker = QThread::create([] {
        QProcess child;
        child.start(QStringLiteral("/bin/true"), {});
        child.waitForFinished();
        unguarded = 1;
        written.store(true, std::memory_order_relaxed);
    });
    worker->start();
    while (!written.load(std::memory_order_relaxed)) QThread::yieldCurrentThread();
    unguarded = 2;
    worker->wait();
    delete worker;
    return unguarded == 2 ? 0 : 1;
}
