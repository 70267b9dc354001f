// Entry points of the host services that this build does not carry yet:
// each one reports on the status line that its service is not available
// and does nothing else, so the agenda goes on with its next line.
#include <cstdio>

#include "morvane/core/globals.h"
#include "morvane/services/services.h"

namespace {

// Shows the status line for a service this build lacks.
int NotAvailable(const char* service) {
    char text[80];
    std::snprintf(text, sizeof text, "%s - service not available", service);
    PutStatus(text, 0, 0);
    return 0;
}

}  // namespace

// Script files: not in this build.
int RunScript(const char*) { return NotAvailable("Script file"); }
// Archie searches: not in this build.
int Archie(const char*) { return NotAvailable("Archie"); }
// Mass mail: not in this build.
int MailSend(const char*) { return NotAvailable("Mass mail"); }
