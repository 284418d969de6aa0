#include "installer-app/telemetry/transport.h"

#include <curl/curl.h>
#include <gtest/gtest.h>

#include <chrono>
#include <future>

#include "installer-app/telemetry/dsn.h"
#include "tests/support/hung_name_lookup.h"

using namespace std::chrono_literals;
using app::telemetry::Dsn;
using app::telemetry::Transport;

namespace {

TEST(TransportTest, StopEndsPromptlyWhileTheNameLookupHangs) {
    curl_global_init(CURL_GLOBAL_DEFAULT);
    std::optional<Dsn> dsn = Dsn::parse("https://key@" + std::string(testsupport::kHungHostName) + "/1");
    ASSERT_TRUE(dsn);
    // Declared before the lookups and the transport, so that on every path the lookups are
    // released before the stop is awaited.
    std::future<void> stopped;
    testsupport::HungNameLookups lookups;
    Transport transport(*dsn);
    transport.send("{}\n");
    EXPECT_TRUE(lookups.waitForBlockedLookup(5s));
    // What the application's exit does: stop delivery, with the transfer still looking up its name.
    stopped = std::async(std::launch::async, [&] { transport.stop(); });
    EXPECT_EQ(stopped.wait_for(1s), std::future_status::ready) << "the stop waited for the name lookup";
    lookups.release();
    stopped.get();
}

}  // namespace
