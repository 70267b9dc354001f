// The four built-in list requests: an Internet list asked for by mail,
// today's statistics and the MAGNUS newsletter by finger, and the list of
// whois servers from an anonymous-FTP host. Their endpoints are settings
// of the environment, each with a default.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "morvane/agenda/agenda.h"
#include "morvane/core/core.h"
#include "morvane/core/globals.h"
#include "morvane/modem/modem.h"
#include "morvane/services/host_jobs.h"
#include "morvane/services/services.h"

namespace {

// Characters of a mail or finger address, and of a host name: nothing the
// account's shell takes apart.
constexpr const char* kAddressChars = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789._+-@%";
constexpr const char* kHostChars = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789.-";
constexpr std::size_t kEndpointLongest = 63;

// One endpoint: the variable that may set it, its default, the
// characters it may hold.
struct Endpoint {
    const char* variable;
    const char* fallback;
    const char* allowed;
};
constexpr Endpoint kListServer{"MORVANE_LIST_SERVER", "lists@orlane.example", kAddressChars};
constexpr Endpoint kStatsFinger{"MORVANE_STATS_FINGER", "today@stats.example", kAddressChars};
constexpr Endpoint kWhoisHost{"MORVANE_WHOIS_HOST", "ftp.whois.example", kHostChars};
constexpr Endpoint kNewsletterFinger{"MORVANE_NEWSLETTER_FINGER", "magnus@magnus.example", kAddressChars};

// The endpoint's value: the variable's when set, else the default. A
// value that could not be typed to the account as it stands is refused
// with a status line; null then.
const char* EndpointValue(const Endpoint& e) {
    const char* value = std::getenv(e.variable);
    if (!value || !value[0]) return e.fallback;
    if (services::PlainWord(value, e.allowed, kEndpointLongest)) return value;
    char text[kStatusLineSize];
    std::snprintf(text, sizeof text, "%s unusable - request not sent", e.variable);
    PutStatus(text, 0, 0);
    return nullptr;
}

// Sends the three texts one after the other.
void Send(const char* a, const char* b, const char* c) {
    async_tx_str(a);
    async_tx_str(b);
    async_tx_str(c);
}

// 1: a request letter to the list server, which mails its list back.
void InternetList() {
    const char* address = EndpointValue(kListServer);
    if (!address) return;
    PutStatus("Obtaining Orlane's Internet list...", 0, 0);
    Send("mail ", address, "\r");
    if (!services::AwaitMailSubject(szTIMEOUT)) return;
    async_tx_str("MORVANE is Great!\r");
    services::MailPause(3);
    async_tx_str("Gimme the list...\r");
    Pause(2);
    // mail says "EOT" as soon as the letter ends (or, Mailutils, nothing
    // before the shell's prompt): the wait begins with the letter's end.
    async_tx_str(".\r");
    if (!services::AwaitMailEnd(11)) return;
    PutStatus("Success - List will be mailed to you within 48 hours", 0, 0);
}

// 2 and 4: a finger address whose answer is captured for 15 seconds of
// silence. The capture opens after the command: what came meanwhile is
// still in the receive buffer.
void FingerList(const Endpoint& e, const char* status, const char* file, bool status_first) {
    const char* address = EndpointValue(e);
    if (!address) return;
    if (status_first) PutStatus(status, 0, 0);
    Send("finger ", address, "\r");
    if (!status_first) PutStatus(status, 0, 0);
    services::OpenCapture(file);
    Pause(15, kListPause);
    services::EndCapture();
}

// 3: the whois server list, fetched by the remote ftp client to the
// terminal and captured. The steps' outcomes are not examined; the FTP
// task engine reports its own failures.
void WhoisList() {
    const char* host = EndpointValue(kWhoisHost);
    if (!host) return;
    PutStatus("Obtaining WHO-IS list...", 0, 0);
    std::snprintf(Todo, sizeof Todo, "ftp %s\r", host);
    CURRENT_TASK = TASK_FTP;
    PerformTask(0);
    std::snprintf(Todo, sizeof Todo, "cd /pub/whois\r");
    CURRENT_TASK = TASK_CD;
    PerformTask(0);
    services::OpenCapture("WHO-IS.LST");
    async_tx_str("get whois-servers.list -\r");
    Pause(15, kListPause);
    services::EndCapture();
    async_tx_str("bye\r\r");
    Pause(2);
    CURRENT_TASK = TASK_NONE;
}

}  // namespace

// Carries out list request Type (1 to 4); other types do nothing.
int SpecialFunction(const char*, int Type, int) {
    switch (Type) {
    case 1: InternetList(); break;
    case 2: FingerList(kStatsFinger, "Obtaining today's stats + schedule...", "TODAY.CAP", false); break;
    case 3: WhoisList(); break;
    case 4: FingerList(kNewsletterFinger, "Obtaining Magnus Newsletter...", "MAGNUS.CAP", true); break;
    default: return 0;
    }
    return 1;
}
