/*
 * Prepares the environment before constructing QCoreApplication, then runs the tests without a
 * GUI.
 */
#include <gmock/gmock.h>

#include <QCoreApplication>

#include "support/test_env.h"

int main(int argc, char** argv) {
    quillet::test::PrepareTestEnvironment();
    QCoreApplication app(argc, argv);
    testing::InitGoogleMock(&argc, argv);
    return RUN_ALL_TESTS();
}
