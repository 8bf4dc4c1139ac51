#pragma once
// Waiting checks for GoogleTest cases that drive Qt Quick.
//
// QTest's QTRY_* macros report to QTest's own result, which a GoogleTest run
// never reads: a wait that ran out returned from the case silently and the
// case passed. These wait the same way (the event loop runs meanwhile) and
// fail the case when the condition never holds.
#include <gtest/gtest.h>

#include <QTest>

#define KDS_TRY_VERIFY_WITH_TIMEOUT(expr, timeoutMs)                                              \
    ASSERT_TRUE(QTest::qWaitFor([&]() -> bool { return static_cast<bool>(expr); }, (timeoutMs))) \
        << "waited for: " #expr
#define KDS_TRY_VERIFY(expr) KDS_TRY_VERIFY_WITH_TIMEOUT(expr, 5000)

#define KDS_TRY_COMPARE_WITH_TIMEOUT(actual, expected, timeoutMs)                          \
    do {                                                                                   \
        (void)QTest::qWaitFor([&]() -> bool { return (actual) == (expected); }, (timeoutMs)); \
        ASSERT_EQ(actual, expected);                                                       \
    } while (0)
#define KDS_TRY_COMPARE(actual, expected) KDS_TRY_COMPARE_WITH_TIMEOUT(actual, expected, 5000)
