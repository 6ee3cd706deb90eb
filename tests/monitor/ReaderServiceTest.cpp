// The reader service failing under the running monitor, through the real PC/SC backend on a scripted
// service: a service that is gone shows as no access (with the command that starts it), not as a
// reader to plug in, and the monitor takes up the readers again when it returns.
#include <gtest/gtest.h>

#include "MonitorFixture.hpp"
#include "ScriptedPCSC.hpp"
#include "lumid/card/PCSC.hpp"

namespace lumid::monitor::test {
namespace {

using Status = CardMonitor::Status;
using scriptedPCSC::Call;

const std::string readerName = "Scripted Reader";

class ReaderService : public MonitorTest {
protected:
    ReaderService() { scriptedPCSC::reset({readerName}); }

    // The monitor on the PC/SC backend, once it has taken up the empty reader.
    CardMonitor& startOnPCSC() {
        std::shared_ptr<card::SlotManager> readers = card::makePCSCSlotManager();
        EXPECT_NE(readers, nullptr);
        auto& monitor = start(std::move(readers));
        EXPECT_TRUE(waitUntil([&] { return monitor.status() == Status::noCard(); }));
        EXPECT_EQ(monitor.readerName(), readerName);
        return monitor;
    }
};

struct FailureCase {
    const char* name;
    Call call;
    LONG result;
    Status status;
};

class ReaderServiceFailure : public ReaderService, public ::testing::WithParamInterface<FailureCase> {};

TEST_P(ReaderServiceFailure, ShowsAs) {
    const auto& c = GetParam();
    auto& monitor = startOnPCSC();
    scriptedPCSC::fail(c.call, c.result);
    EXPECT_TRUE(waitUntil([&] { return monitor.status() == c.status; }))
        << ::testing::PrintToString(monitor.status());
    EXPECT_EQ(monitor.readerName(), std::nullopt);
}

INSTANTIATE_TEST_SUITE_P(Results, ReaderServiceFailure,
                         ::testing::Values(FailureCase{"StoppedWhileWaiting", Call::getStatusChange,
                                                       SCARD_E_SERVICE_STOPPED, Status::noAccess()},
                                           FailureCase{"GoneWhileWaiting", Call::getStatusChange,
                                                       SCARD_E_NO_SERVICE, Status::noAccess()},
                                           FailureCase{"GoneWhenListing", Call::listReaders,
                                                       SCARD_E_NO_SERVICE, Status::noAccess()},
                                           FailureCase{"ContextLostWithTheService", Call::listReaders,
                                                       SCARD_E_INVALID_HANDLE, Status::noAccess()},
                                           FailureCase{"OtherFailureWhileWaiting", Call::getStatusChange,
                                                       SCARD_F_INTERNAL_ERROR, Status::noReader()}),
                         [](const auto& test) { return std::string(test.param.name); });

// pcscd answering that no reader is left is not a service gone.
TEST_F(ReaderService, LastReaderUnpluggedIsNoReader) {
    auto& monitor = startOnPCSC();
    scriptedPCSC::setReaders({});
    EXPECT_TRUE(waitUntil([&] { return monitor.status() == Status::noReader() && !monitor.readerName(); }))
        << ::testing::PrintToString(monitor.status());
}

TEST_F(ReaderService, ReadersAreTakenUpAgainWhenTheServiceReturns) {
    auto& monitor = startOnPCSC();
    scriptedPCSC::fail(Call::establishContext, SCARD_E_NO_SERVICE);
    scriptedPCSC::fail(Call::getStatusChange, SCARD_E_NO_SERVICE);
    ASSERT_TRUE(waitUntil([&] { return monitor.status() == Status::noAccess(); }));

    scriptedPCSC::answerNormally();
    EXPECT_TRUE(waitUntil([&] { return monitor.status() == Status::noCard(); }))
        << ::testing::PrintToString(monitor.status());
    EXPECT_EQ(monitor.readerName(), readerName);
}

}  // namespace
}  // namespace lumid::monitor::test
