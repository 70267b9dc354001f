// The uqwk line: the account's uqwk writes the mail into the files of a
// QWK packet, zip packs them into intnet.qwk and sz sends the packet,
// which the ZMODEM receiver takes in on the PC.
#include "morvane/agenda/agenda.h"
#include "morvane/core/core.h"
#include "morvane/modem/modem.h"
#include "morvane/services/host_jobs.h"
#include "morvane/services/services.h"

// Sends the line as read (its line feed included) and a carriage return,
// packs after 200 seconds of silence, sends after 60 more, and receives.
int MailPacket(const char* line) {
    async_tx_str(line);
    async_tx_str("\r");
    Pause(200, kPacketPause);
    async_tx_str("zip -m intnet.qwk *.ndx *.dat\r");
    Pause(60, kPacketPause);
    async_tx_str(SenderCommand());
    async_tx_str("intnet.qwk\r");
    RunZmodem();
    return 1;
}
