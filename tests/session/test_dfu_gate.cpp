// The batch's DFU gate: the first box goes through alone until it has learned whether the DFU devices
// can be told apart; then the others follow side by side, or one at a time.
#include "session/dfu_gate.h"

#include <QTest>

#include <atomic>
#include <thread>

using namespace orvi;

class TestDfuGate : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void learns_parallel_from_the_first_box();
    void one_at_a_time_after_a_doubt();
    void a_box_without_location_goes_alone();
    void a_waiting_box_stops_when_asked();
};

namespace {
// Whether a box would get in now.
bool gets_in(const DfuGate& gate, bool location_known) { return gate.wait_reason(location_known).isEmpty(); }
}  // namespace

void TestDfuGate::learns_parallel_from_the_first_box() {
    DfuGate gate;
    QVERIFY(gate.enter(true, {}));
    QVERIFY(!gets_in(gate, true));  // learning: the first is alone
    QVERIFY(!gate.wait_reason(true).isEmpty());
    gate.learned(true);
    QCOMPARE(gate.mode(), DfuGate::Mode::parallel);
    QVERIFY(gate.enter(true, {}));
    QVERIFY(gate.enter(true, {}));
    QCOMPARE(gate.inside(), 3);
    gate.leave();
    gate.leave();
    gate.leave();
    QCOMPARE(gate.inside(), 0);
}

void TestDfuGate::one_at_a_time_after_a_doubt() {
    DfuGate gate;
    QVERIFY(gate.enter(true, {}));
    gate.learned(false);
    QCOMPARE(gate.mode(), DfuGate::Mode::one_at_a_time);
    // A second box waits on another thread until the first leaves.
    std::atomic<bool> second_in{false};
    std::thread second([&] {
        gate.enter(true, {});
        second_in = true;
    });
    QTest::qWait(100);
    QVERIFY(!second_in.load());
    gate.leave();
    QTRY_VERIFY(second_in.load());
    second.join();
    QVERIFY(!gets_in(gate, true));
    gate.leave();
    // A later "safe" word from one box does not reopen a gate that saw a doubt.
    QVERIFY(gate.enter(true, {}));
    gate.learned(true);
    QCOMPARE(gate.mode(), DfuGate::Mode::one_at_a_time);
    gate.leave();
}

void TestDfuGate::a_box_without_location_goes_alone() {
    DfuGate gate;
    QVERIFY(gate.enter(true, {}));
    gate.learned(true);
    QVERIFY(!gets_in(gate, false));  // others inside: it waits
    gate.leave();
    QVERIFY(gate.enter(false, {}));
    QVERIFY(!gets_in(gate, true));  // it is alone: nobody joins it
    gate.leave();
    // A learner that leaves before it learned leaves the gate learning.
    DfuGate fresh;
    QVERIFY(fresh.enter(true, {}));
    fresh.leave();
    QCOMPARE(fresh.mode(), DfuGate::Mode::learning);
    QVERIFY(fresh.enter(true, {}));
    QVERIFY(!gets_in(fresh, true));
    fresh.leave();
}

void TestDfuGate::a_waiting_box_stops_when_asked() {
    DfuGate gate;
    QVERIFY(gate.enter(true, {}));
    std::atomic<bool> stop{false};
    std::atomic<int> entered{-1};
    std::thread waiter([&] { entered = gate.enter(true, [&] { return stop.load(); }, 10) ? 1 : 0; });
    QTest::qWait(50);
    QCOMPARE(entered.load(), -1);
    stop = true;
    QTRY_COMPARE(entered.load(), 0);
    waiter.join();
    QCOMPARE(gate.inside(), 1);
    gate.leave();
}

QTEST_GUILESS_MAIN(TestDfuGate)
#include "test_dfu_gate.moc"
