#pragma once

#include <QtTest/QtTest>

namespace vanti::test {

// How long a test waits for a condition before it gives up. A wait ends as soon as its
// condition holds, so this only decides when a wait that never ends is reported: long enough
// for a page that starts a worker or a web view on a machine that a parallel build keeps busy.
inline constexpr int kWaitMs = 60000;

} // namespace vanti::test

// Qt Test's own waits without a time-out give up after 5 s; here they take the one above.
#undef QTRY_VERIFY
#define QTRY_VERIFY(expr) QTRY_VERIFY_WITH_TIMEOUT(expr, ::vanti::test::kWaitMs)
#undef QTRY_VERIFY2
#define QTRY_VERIFY2(expr, messageExpression)                                                      \
    QTRY_VERIFY2_WITH_TIMEOUT(expr, messageExpression, ::vanti::test::kWaitMs)
#undef QTRY_COMPARE
#define QTRY_COMPARE(expr, expected)                                                               \
    QTRY_COMPARE_WITH_TIMEOUT(expr, expected, ::vanti::test::kWaitMs)
#undef QTRY_COMPARE_EQ
#define QTRY_COMPARE_EQ(left, right)                                                               \
    QTRY_COMPARE_EQ_WITH_TIMEOUT(left, right, ::vanti::test::kWaitMs)
#undef QTRY_COMPARE_NE
#define QTRY_COMPARE_NE(left, right)                                                               \
    QTRY_COMPARE_NE_WITH_TIMEOUT(left, right, ::vanti::test::kWaitMs)
#undef QTRY_COMPARE_LT
#define QTRY_COMPARE_LT(left, right)                                                               \
    QTRY_COMPARE_LT_WITH_TIMEOUT(left, right, ::vanti::test::kWaitMs)
#undef QTRY_COMPARE_LE
#define QTRY_COMPARE_LE(left, right)                                                               \
    QTRY_COMPARE_LE_WITH_TIMEOUT(left, right, ::vanti::test::kWaitMs)
#undef QTRY_COMPARE_GT
#define QTRY_COMPARE_GT(left, right)                                                               \
    QTRY_COMPARE_GT_WITH_TIMEOUT(left, right, ::vanti::test::kWaitMs)
#undef QTRY_COMPARE_GE
#define QTRY_COMPARE_GE(left, right)                                                               \
    QTRY_COMPARE_GE_WITH_TIMEOUT(left, right, ::vanti::test::kWaitMs)
