/*
 * Checks that Cancellation::check() passes until cancel() is called, that calling cancel() twice
 * is allowed, that every later check() throws CancellationError, and that InstallerFailure gives
 * back a non-ASCII message unchanged from both what() and message().
 */
#include "install-engine/cancellation.h"

#include <gtest/gtest.h>

#include "install-engine/installer_failure.h"

using engine::InstallerFailure;

TEST(CancellationTest, ChecksPassUntilCancelledAndThrowForeverAfter) {
    engine::Cancellation cancellation;
    EXPECT_FALSE(cancellation.isCancelled());
    EXPECT_NO_THROW(cancellation.check());
    cancellation.cancel();
    cancellation.cancel();
    EXPECT_TRUE(cancellation.isCancelled());
    EXPECT_THROW(cancellation.check(), engine::CancellationError);
    EXPECT_THROW(cancellation.check(), engine::CancellationError);
}

TEST(InstallerFailureTest, DescriptionIsTheMessageByteForByte) {
    InstallerFailure failure("설치 실패: 원인…");
    EXPECT_STREQ(failure.what(), "설치 실패: 원인…");
    EXPECT_EQ(failure.message(), "설치 실패: 원인…");
}
