// TAVERO's help screens (F1): a general page of each list screen's keys
// and a page for each command, shown in the help area.
#pragma once

// The pages, each a block of texts as WriteLines takes it: zero-terminated
// texts ended by a text whose first byte is 1.
extern const char DirectoryListHelp[];
extern const char FileListHelp[];
extern const char SelectHelp[];
extern const char FindHelp[];
extern const char NextHelp[];
extern const char WriteHelp[];
extern const char CloseHelp[];
extern const char ColorHelp[];

// Shows the general page, then the page of each function key pressed,
// with "ESC-Quit" on the legend line at `legend_column` (over "F10-Exit").
// Returns at Esc; the caller redraws its screen in full.
void HelpScreens(const char* general_page, int legend_column);
