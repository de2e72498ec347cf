#pragma once

namespace merovan {

// Plugs the program's windows into each other and loads the service
// configuration library: the factories of the registration, workspace,
// import and annex windows that the main window, the business list and the
// workspace open, the dialogs' icon hook, the OAuth client table, and the
// internet probe's address (MEROVAN_CONNECTIVITY_PROBE=host:port, for
// networks that block the public resolver, and for tests). Called once, on
// the UI thread, after the QApplication exists and before the start-up window.
class ProgramWindows {
public:
    static void install();
};

}  // namespace merovan
