/*
 * Runs tests under QApplication, which widgets need; the platform variables must be set first.
 */
#include <gmock/gmock.h>

#include <QApplication>

#include "support/test_env.h"

int main(int argc, char** argv) {
    quillet::test::PrepareTestEnvironment();
    QApplication app(argc, argv);
    testing::InitGoogleMock(&argc, argv);
    return RUN_ALL_TESTS();
}
