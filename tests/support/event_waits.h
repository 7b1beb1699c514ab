#pragma once

// Waits on an event. QtTest's QTRY_* macros without a limit of their own give
// up after 5 s, a limit that real work (rclone, a process started by the
// test, the database worker) has to beat, and a loaded machine does not
// always beat it. Here they wait for the event itself, with a limit that is
// only there against a hang. A wait that holds costs nothing more; only a
// wait that fails takes longer to say so. Limits a test gives on purpose
// (the *_WITH_TIMEOUT forms) stay as they are.
#include <QtTest/QTest>

namespace TarnTest {
inline constexpr int kEventWaitMs = 30000;
}

#undef QTRY_VERIFY
#define QTRY_VERIFY(expr) QTRY_VERIFY_WITH_TIMEOUT(expr, TarnTest::kEventWaitMs)
#undef QTRY_VERIFY2
#define QTRY_VERIFY2(expr, messageExpression) \
    QTRY_VERIFY2_WITH_TIMEOUT(expr, messageExpression, TarnTest::kEventWaitMs)
#undef QTRY_COMPARE
#define QTRY_COMPARE(expr, expected) QTRY_COMPARE_WITH_TIMEOUT(expr, expected, TarnTest::kEventWaitMs)
#undef QTRY_COMPARE_EQ
#define QTRY_COMPARE_EQ(left, right) QTRY_COMPARE_EQ_WITH_TIMEOUT(left, right, TarnTest::kEventWaitMs)
#undef QTRY_COMPARE_NE
#define QTRY_COMPARE_NE(left, right) QTRY_COMPARE_NE_WITH_TIMEOUT(left, right, TarnTest::kEventWaitMs)
#undef QTRY_COMPARE_LT
#define QTRY_COMPARE_LT(left, right) QTRY_COMPARE_LT_WITH_TIMEOUT(left, right, TarnTest::kEventWaitMs)
#undef QTRY_COMPARE_LE
#define QTRY_COMPARE_LE(left, right) QTRY_COMPARE_LE_WITH_TIMEOUT(left, right, TarnTest::kEventWaitMs)
#undef QTRY_COMPARE_GT
#define QTRY_COMPARE_GT(left, right) QTRY_COMPARE_GT_WITH_TIMEOUT(left, right, TarnTest::kEventWaitMs)
#undef QTRY_COMPARE_GE
#define QTRY_COMPARE_GE(left, right) QTRY_COMPARE_GE_WITH_TIMEOUT(left, right, TarnTest::kEventWaitMs)
