#pragma once

#include <memory>
#include <string>

#include "PCSCContext.hpp"
#include "lumid/card/SmartCard.hpp"

namespace lumid::card::pcsc {

class PCSCCard final : public SmartCard {
public:
    // Connects in shared mode; throws TransmissionError when there is no card to talk to.
    explicit PCSCCard(const std::string& readerName);
    ~PCSCCard() override;

protected:
    Bytes transmit(ByteView command) override;
    void beginSession() override;
    void endSession(SessionEnd end) noexcept override;

private:
    void reconnect();

    Context context_;
    SCARDHANDLE handle_ = 0;
    DWORD protocol_ = 0;
};

}  // namespace lumid::card::pcsc
