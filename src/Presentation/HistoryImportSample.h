#pragma once

namespace velmora {

class HistoryImportCoordinator;

// Stages an import at its review, while it runs, or when it is done, with made-up meetings, so the
// gallery shows each step as a user sees it.
class HistoryImportSample final
{
public:
    static void review(HistoryImportCoordinator &import);
    static void importing(HistoryImportCoordinator &import);
    static void done(HistoryImportCoordinator &import);
};

} // namespace velmora
