#pragma once

#include "Models/Persistence/HistoryImportBatch.h"

namespace velmora {

// The import sheet's state holder. Until the sheet and its runs exist, only what a finished run
// hands to the store is here.
class HistoryImportCoordinator final
{
public:
    // What one run did; the batch records it for the undo.
    struct Outcome
    {
        HistoryImportBatch batch;
        int created = 0;
        int merged = 0;
        int chats = 0;
        int skipped = 0;
        int failed = 0;
        bool cancelled = false;
    };
};

} // namespace velmora
